#include "crypto/LibraryState.h"

#include <memory>

#include "crypto/LibraryFrame.h"
#include "machine/SystemCalls.h"

void ShaLibrary(TerminalMachine& machine, uint8_t subCode);
void Md5Library(TerminalMachine& machine, uint8_t subCode);
void BigIntLibrary(TerminalMachine& machine, uint8_t subCode);

CryptoLibraryState::CryptoLibraryState() {
    Sha1Init(&sha1);
    sha256.Init();
    SHA224::Init(sha224);
    SHA384::Init(sha384);
    sha512.Init();
    md5.Init();
}

CryptoLibraryState& LibraryState(TerminalMachine& machine, uint8_t library) {
    return machine.LibraryStateOf<CryptoLibraryState>(library);
}

void RegisterCryptoLibraries() {
    RegisterLibraryCall(libSHA, ShaLibrary);
    RegisterLibraryCall(libMD5, Md5Library);
    RegisterLibraryCall(libBigInt, BigIntLibrary);
}
