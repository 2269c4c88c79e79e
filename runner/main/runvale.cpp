// runvale: runs the terminal program carried in its own executable.
#include "cardcomm/IFDPipeReader.h"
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
    cardcomm::InstallPipeReaders();
    return runner::RunnerMain(argc, argv);
}
