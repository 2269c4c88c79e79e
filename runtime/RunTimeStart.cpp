/*
 * Fills the run-time environment in one fixed sequence: first the registrations that every host
 * program shares, then the card sources chosen by its parts.
 */
#include "runtime/RunTimeStart.h"

#include "cardcomm/CardReaderManager.h"
#include "cryptolib/LibraryState.h"
#include "machine/CardFileCommand.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "machine/Xmit.h"

namespace runtime {

void StartRunTime(const RunTimeParts& parts) {
    crypto::RegisterCryptoLibraries();
    machine::RegisterXmit();
    machine::RegisterFileCalls();
    machine::RegisterCardFiles();
    machine::RegisterTerminalCalls();
    machine::RegisterMiscMathLibraries();
    machine::RegisterComponentLibrary();
    // A null pointer means the program carries no simulated cards.
    if (parts.simulatedCards) parts.simulatedCards();
    if (parts.hostReaders) cardcomm::InstallHostReaders();
}

}  // namespace runtime
