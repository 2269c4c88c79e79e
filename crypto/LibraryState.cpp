#include "crypto/LibraryState.h"

#include <memory>

#include "cardcomm/Random.h"
#include "crypto/LibraryFrame.h"
#include "machine/RandomSource.h"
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

CryptoLibraryState& LibraryState(TerminalMachine& machine) {
    if (!machine.libraryState) machine.libraryState = std::make_unique<CryptoLibraryState>();
    return static_cast<CryptoLibraryState&>(*machine.libraryState);
}

void RegisterCryptoLibraries() {
    // One generator for the whole process: the machine's seeding and RAND then draw from the
    // same SHA-1 based generator as the big-number and key routines.
    SetRandomSource({[](const uint8_t* seed, size_t length) { ProcessRandomInit(seed, length); },
                     [](uint8_t* out, size_t length) { ProcessRandomGetBytes(out, length); }});
    RegisterLibraryCall(libSHA, ShaLibrary);
    RegisterLibraryCall(libMD5, Md5Library);
    RegisterLibraryCall(libBigInt, BigIntLibrary);
}
