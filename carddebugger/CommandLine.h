// Brolwick's command line: at most one argument, a card project file; an argument that begins
// with "@" stands for the arguments of that response file.
#pragma once

#include <optional>
#include <string>

namespace carddbg {

// The path under which a project argument is opened: the argument's absolute folder (relative
// to currentFolder; "\" also separates folders), "/" and its name without the last extension;
// ".VQC" is appended when that text differs from the argument. So an absolute path with "/"
// separators and without extension stays as it is, and every other form ends in ".VQC".
std::string ProjectPathFromArgument(const std::string& argument, const std::string& currentFolder);

struct CardCommandLine {
    std::optional<std::string> project;  // the first argument, as given
    bool tooManyParameters = false;      // a second argument followed
};

// Reads the arguments (argument 0 skipped) with response-file expansion. FatalError when a
// response file cannot be read.
CardCommandLine ReadCardCommandLine(int argc, const char* const* argv);

}  // namespace carddbg
