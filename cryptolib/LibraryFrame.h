// The frame shared by the run-time libraries of terminal programs (SYSTEM 0xC0-0xD0): argument
// slots below the stack pointer, strings and big numbers crossing between the program's memory
// and the library code, and the LibError system variable.
//
// A slot is named by the distance n of its first byte below SP: an Integer at SP-n occupies
// SP-n (high byte) and SP-n+1; a Long or a string reference SP-n to SP-n+3. All big-endian.
// Library routines never move SP.
#pragma once

#include <cstdint>
#include <vector>

#include "cardcomm/SecureWipe.h"
#include "machine/TerminalMachine.h"
#include "pcode/SystemCallTable.h"

namespace crypto {

class BigNumber;

// Library numbers: the second byte of SYSTEM, from the system-call table. TMLib is known to the
// compiler only.
inline constexpr uint8_t libMISC = pcode::LibraryNumber("MISC");
inline constexpr uint8_t libMATH = pcode::LibraryNumber("MATH");
inline constexpr uint8_t libSHA = pcode::LibraryNumber("SHA");
inline constexpr uint8_t libEC161 = pcode::LibraryNumber("EC161");
inline constexpr uint8_t libRSA = pcode::LibraryNumber("RSA");
inline constexpr uint8_t libMD5 = pcode::LibraryNumber("MD5");
inline constexpr uint8_t libIDEA = pcode::LibraryNumber("IDEA");
inline constexpr uint8_t libAES = pcode::LibraryNumber("AES");
inline constexpr uint8_t libEC167 = pcode::LibraryNumber("EC167");
inline constexpr uint8_t libCOMPONENT = pcode::LibraryNumber("COMPONENT");
inline constexpr uint8_t libOMAC = pcode::LibraryNumber("OMAC");
inline constexpr uint8_t libEAX = pcode::LibraryNumber("EAX");
inline constexpr uint8_t libEC211 = pcode::LibraryNumber("EC211");
inline constexpr uint8_t libECp = pcode::LibraryNumber("ECp");
inline constexpr uint8_t libTLVLib = pcode::LibraryNumber("TLVLib");
inline constexpr uint8_t libBigInt = pcode::LibraryNumber("BigInt");
inline constexpr uint8_t libCrypto = pcode::LibraryNumber("Crypto");
inline constexpr uint8_t libTMLib = pcode::LibraryNumber("TMLib");

// High byte of LibError per library; fixed per library, not derived from its number.
enum LibErrorPrefix : uint8_t {
    lePrefixIDEA = 0x43,
    lePrefixRSA = 0x44,
    lePrefixEC161 = 0x45,
    lePrefixAES = 0x46,
    lePrefixEC167 = 0x47,
    lePrefixOMAC = 0x4A,
    lePrefixEAX = 0x4B,
    lePrefixEC211 = 0x4C,
    lePrefixECp = 0x4D,
    lePrefixTLVLib = 0x4E,
    lePrefixBigInt = 0x4F,
};

// Longest big number a library stores: more significant bytes give LibError 0x4F02 and 0.
constexpr int MaxBigNumberBytes = 16384;

// Address of the slot at SP-n; raises pcStackUnderflow when it would lie below the stack.
uint16_t SlotAddress(machine::TerminalMachine& machine, uint32_t n);
int16_t GetIntegerSlot(machine::TerminalMachine& machine, uint32_t n);
void SetIntegerSlot(machine::TerminalMachine& machine, uint32_t n, int16_t value);
// The text of the string argument whose reference is at SP-n, checked against the memory.
const uint8_t* GetStringSlot(machine::TerminalMachine& machine, uint32_t n, uint16_t& length);
// A copy of the text of the string argument at SP-n.
std::vector<uint8_t> GetStringBytes(machine::TerminalMachine& machine, uint32_t n);
// A copy of the text of a key string argument, wiped when it goes.
struct SecretString {
    std::vector<uint8_t> bytes;
    SecretString(machine::TerminalMachine& m, uint32_t n) : bytes(GetStringBytes(m, n)) {}
    ~SecretString() { cardcomm::SecureWipe(bytes.data(), bytes.size()); }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    uint8_t* data() { return bytes.empty() ? nullptr : bytes.data(); }
    int size() const { return int(bytes.size()); }
};
// Stores bytes into the string variable whose reference is at SP-n (through the work buffer; a
// fixed-length string takes exactly its length, zero-filled or cut).
void StoreBytes(machine::TerminalMachine& machine, uint32_t n, const uint8_t* bytes, uint32_t length);

// The big number held (big-endian) in the string argument at SP-n.
void GetBigNumber(machine::TerminalMachine& machine, uint32_t n, BigNumber& number);
// Stores the number into the string variable at SP-n: a fixed-length string of L bytes receives
// exactly L bytes, right-aligned (zeros on the left, or only the L low-order bytes); a dynamic
// string receives the significant bytes. A number too long for the variable kind sets LibError
// 0x4F02 (whichever library stores) and stores 0.
void StoreBigNumber(machine::TerminalMachine& machine, const BigNumber& number, uint32_t n);
// LibError := prefix * 256 + code. Libraries never clear it.
void SetLibError(machine::TerminalMachine& machine, uint8_t prefix, uint8_t code);

}  // namespace crypto
