#include "crypto/LibraryState.h"

#include <string.h>

#include <memory>

#include "crypto/LibraryFrame.h"
#include "machine/SystemCalls.h"

namespace crypto {

void ShaLibrary(TerminalMachine& machine, uint8_t subCode);
void Md5Library(TerminalMachine& machine, uint8_t subCode);
void BigIntLibrary(TerminalMachine& machine, uint8_t subCode);

// The hash contexts start themselves when they are built.
CryptoLibraryState::CryptoLibraryState() = default;

CryptoLibraryState::~CryptoLibraryState() {
    explicit_bzero(&sha1, sizeof sha1);
    explicit_bzero(&sha256, sizeof sha256);
    explicit_bzero(&sha224, sizeof sha224);
    explicit_bzero(&sha384, sizeof sha384);
    explicit_bzero(&sha512, sizeof sha512);
    explicit_bzero(&md5, sizeof md5);
}

CryptoLibraryState& LibraryState(TerminalMachine& machine) {
    if (!machine.libraryState) machine.libraryState = std::make_unique<CryptoLibraryState>();
    return static_cast<CryptoLibraryState&>(*machine.libraryState);
}

void RegisterCryptoLibraries() {
    RegisterLibraryCall(libSHA, ShaLibrary);
    RegisterLibraryCall(libMD5, Md5Library);
    RegisterLibraryCall(libBigInt, BigIntLibrary);
}

}  // namespace crypto
