/*
 * Turns the program's arguments into a project argument and, in a separate step, into the path to
 * open.
 */
#include "carddebugger/CommandLine.h"

#include "platform/ArgumentList.h"
#include "projects/ProjectPath.h"

namespace carddbg {

std::string ProjectPathFromArgument(const std::string& argument, const std::string& currentFolder) {
    return projects::ProjectPathFromArgument(argument, currentFolder, ".VQC");
}

CardCommandLine ReadCardCommandLine(int argc, const char* const* argv) {
    platform::ArgumentList list(argc, argv);
    CardCommandLine line;
    if (const char* first = list.Next(true)) {
        line.project = first;
        // Asked only after a first argument, so an empty command line leaves project unset.
        line.tooManyParameters = list.Next(true) != nullptr;
    }
    return line;
}

}  // namespace carddbg
