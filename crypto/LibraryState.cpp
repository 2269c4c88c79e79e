#include "crypto/LibraryState.h"

#include <memory>

#include "crypto/LibraryFrame.h"
#include "machine/SystemCalls.h"

void ShaLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void Md5Library(machine::TerminalMachine& machine, uint8_t subCode);
void BigIntLibrary(machine::TerminalMachine& machine, uint8_t subCode);

CryptoLibraryState::CryptoLibraryState() {
    Sha1Init(&sha1);
    sha256.Init();
    SHA224::Init(sha224);
    SHA384::Init(sha384);
    sha512.Init();
    md5.Init();
}

CryptoLibraryState& LibraryState(machine::TerminalMachine& machine, uint8_t library) {
    return machine.LibraryStateOf<CryptoLibraryState>(library);
}

void RegisterCryptoLibraries() {
    machine::RegisterLibraryCall(libSHA, ShaLibrary);
    machine::RegisterLibraryCall(libMD5, Md5Library);
    machine::RegisterLibraryCall(libBigInt, BigIntLibrary);
}
