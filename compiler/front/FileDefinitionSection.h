// The File Definition Section of card programs with a file system (Dir ... End Dir).
#pragma once

namespace compiler {

class Compilation;

// A program statement that begins with Dir: the whole section, up to its End Dir. A terminal
// program is message 78, a card without a file system 271.
void ParseFileDefinitionSection(Compilation& c);

}  // namespace compiler
