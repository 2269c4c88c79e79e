/*
 * Connects the SHA, MD5 and BigInt handlers to the machine's library table and looks up the state
 * kept per machine and library code, whose hash contexts are cleared on destruction.
 */
#include "crypto/LibraryState.h"

#include <string.h>

#include <memory>

#include "crypto/LibraryFrame.h"
#include "machine/SystemCalls.h"

namespace crypto {

void ShaLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void Md5Library(machine::TerminalMachine& machine, uint8_t subCode);
void BigIntLibrary(machine::TerminalMachine& machine, uint8_t subCode);

// The hash contexts start themselves when they are built.
CryptoLibraryState::CryptoLibraryState() = default;

// Runs before the members' own destructors. explicit_bzero is used because a plain memset on dying
// objects may be optimised away.
CryptoLibraryState::~CryptoLibraryState() {
    explicit_bzero(&sha1, sizeof sha1);
    explicit_bzero(&sha256, sizeof sha256);
    explicit_bzero(&sha224, sizeof sha224);
    explicit_bzero(&sha384, sizeof sha384);
    explicit_bzero(&sha512, sizeof sha512);
    explicit_bzero(&md5, sizeof md5);
}

CryptoLibraryState& LibraryState(machine::TerminalMachine& machine, uint8_t library) {
    return machine.LibraryStateOf<CryptoLibraryState>(library);
}

void RegisterCryptoLibraries() {
    machine::RegisterLibraryCall(libSHA, ShaLibrary);
    machine::RegisterLibraryCall(libMD5, Md5Library);
    machine::RegisterLibraryCall(libBigInt, BigIntLibrary);
}

}  // namespace crypto
