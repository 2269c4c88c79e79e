// brolwick, the card-program debugger. Until its main window exists it reads its command line
// (one card project, @ response files) and refuses everything that needs the window.
#include <cstdio>

#include "carddebugger/CommandLine.h"
#include "errors/Errors.h"

int main(int argc, char** argv) {
    try {
        const carddbg::CardCommandLine line = carddbg::ReadCardCommandLine(argc, argv);
        if (line.tooManyParameters) std::fprintf(stderr, "brolwick: Too many parameters\n");
    } catch (const cardcomm::FatalError& e) {
        std::fprintf(stderr, "brolwick: %s\n", e.text);
        return 1;
    }
    std::fprintf(stderr, "brolwick: not implemented: the main window\n");
    return 1;
}
