// The project file that a debugger's command-line argument names.
#pragma once

#include <string>

namespace projects {

// The path under which a project argument is opened: the argument's absolute folder (relative
// to currentFolder; "\" also separates folders), "/" and its name without the last extension;
// the extension (".VQC", ".VQT") is appended when that text differs from the argument. So an
// absolute path with "/" separators and without extension stays as it is, and every other form
// ends in the extension.
std::string ProjectPathFromArgument(const std::string& argument, const std::string& currentFolder,
                                    const std::string& extension);

}  // namespace projects
