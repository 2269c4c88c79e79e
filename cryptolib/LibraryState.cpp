/*
 * Connects the crypto library numbers to their handler functions and gives handlers access to
 * state kept by the machine. RegisterCryptoLibraries enters the handlers in the system-call
 * registry; a handler then receives the machine and a sub-code, and the hash handlers fetch their
 * contexts through LibraryState. That state outlives a single call and is wiped when it is
 * destroyed.
 */
#include "cryptolib/LibraryState.h"

#include "cardcomm/SecureWipe.h"

#include <memory>

#include "cryptolib/LibraryFrame.h"
#include "machine/SystemCalls.h"

namespace crypto {

// These declarations must match the definitions in namespace crypto exactly. A changed parameter
// list would declare a separate overload, and the registration below would then fail to link.
void ShaLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void Md5Library(machine::TerminalMachine& machine, uint8_t subCode);
void BigIntLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void ECpLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void RsaLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void TlvLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void IdeaLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void AesLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void OmacLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void EaxLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void CryptoLibrary(machine::TerminalMachine& machine, uint8_t subCode);
void EC161Library(machine::TerminalMachine& machine, uint8_t subCode);
void EC167Library(machine::TerminalMachine& machine, uint8_t subCode);
void EC211Library(machine::TerminalMachine& machine, uint8_t subCode);

// The hash contexts start themselves when they are built.
CryptoLibraryState::CryptoLibraryState() = default;

// Runs before the members' own destructors and overwrites the objects' raw bytes. This suits
// contexts that hold their data inside themselves; one that owned heap memory would lose its
// pointer here before it could free it. A new member holding key or message data needs its own
// line.
CryptoLibraryState::~CryptoLibraryState() {
    cardcomm::SecureWipe(&sha1, sizeof sha1);
    cardcomm::SecureWipe(&sha256, sizeof sha256);
    cardcomm::SecureWipe(&sha224, sizeof sha224);
    cardcomm::SecureWipe(&sha384, sizeof sha384);
    cardcomm::SecureWipe(&sha512, sizeof sha512);
    cardcomm::SecureWipe(&md5, sizeof md5);
    cardcomm::SecureWipe(macSecondKey, sizeof macSecondKey);
}

// Returns a reference, so that Init, Update and Final, which arrive as separate calls, work on the
// same context. SHA and MD5 ask under their own library numbers, while the EC167, EC211 and ECp
// handlers request their own state types directly from the machine.
CryptoLibraryState& LibraryState(machine::TerminalMachine& machine, uint8_t library) {
    return machine.LibraryStateOf<CryptoLibraryState>(library);
}

// Each number must be paired with its own handler: the EC167 handler, for one, uses libEC167 again
// to find its state. MISC, MATH, COMPONENT and TMLib have numbers too but get no handler here.
void RegisterCryptoLibraries() {
    machine::RegisterLibraryCall(libSHA, ShaLibrary);
    machine::RegisterLibraryCall(libMD5, Md5Library);
    machine::RegisterLibraryCall(libBigInt, BigIntLibrary);
    machine::RegisterLibraryCall(libECp, ECpLibrary);
    machine::RegisterLibraryCall(libRSA, RsaLibrary);
    machine::RegisterLibraryCall(libTLVLib, TlvLibrary);
    machine::RegisterLibraryCall(libIDEA, IdeaLibrary);
    machine::RegisterLibraryCall(libAES, AesLibrary);
    machine::RegisterLibraryCall(libOMAC, OmacLibrary);
    machine::RegisterLibraryCall(libEAX, EaxLibrary);
    machine::RegisterLibraryCall(libCrypto, CryptoLibrary);
    machine::RegisterLibraryCall(libEC161, EC161Library);
    machine::RegisterLibraryCall(libEC167, EC167Library);
    machine::RegisterLibraryCall(libEC211, EC211Library);
}

}  // namespace crypto
