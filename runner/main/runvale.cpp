// runvale: runs the terminal program carried in its own executable.
#include "cardcomm/CardReaderManager.h"
#include "crypto/LibraryState.h"
#include "machine/CardFileCommand.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "machine/Xmit.h"
#include "runner/Runner.h"

int main(int argc, char** argv) {
    crypto::RegisterCryptoLibraries();
    machine::RegisterXmit();
    machine::RegisterFileCalls();
    machine::RegisterCardFiles();
    machine::RegisterTerminalCalls();
    machine::RegisterMiscMathLibraries();
    machine::RegisterComponentLibrary();
    cardcomm::InstallHostReaders();
    return runner::RunnerMain(argc, argv);
}
