/*
 * Carries arguments and results between a terminal program's memory and the native library
 * routines. Each slot access first turns a distance below SP into a checked address, and SP itself
 * is only read. String arguments are resolved to an address and length and read in place or
 * copied. Results take the opposite path: the destination descriptor is read from the slot, the
 * bytes go into the machine's shared work buffer, and StoreString delivers them. Fixed-length
 * big-number results bypass that buffer.
 */
#include "cryptolib/LibraryFrame.h"

#include <cstring>

#include "crypto/BigNumber.h"

using cardcomm::pcStackUnderflow;

namespace SystemVariables = pcode::SystemVariables;

namespace crypto {

uint16_t SlotAddress(machine::TerminalMachine& machine, uint32_t n) {
    // Checked before subtracting, since the 16-bit result would wrap: SP 3 with n 4 would give
    // 0xFFFF. The return relies on the raise not coming back. n equal to SP passes and gives
    // address 0.
    if (n > machine.sp) machine.RaisePCodeError(pcStackUnderflow);
    return uint16_t(machine.sp - n);
}

int16_t GetIntegerSlot(machine::TerminalMachine& machine, uint32_t n) {
    return int16_t(machine.ReadWord(SlotAddress(machine, n)));
}

void SetIntegerSlot(machine::TerminalMachine& machine, uint32_t n, int16_t value) {
    machine.WriteWord(SlotAddress(machine, n), uint16_t(value));
}

// The pointer refers to the machine's own memory, so a later store may change the bytes behind it.
// A routine that still needs its input after storing takes GetStringBytes instead.
const uint8_t* GetStringSlot(machine::TerminalMachine& machine, uint32_t n, uint16_t& length) {
    const machine::ResolvedString s = machine.GetString(SlotAddress(machine, n));
    length = s.length;
    return machine.Mem(s.address, s.length);
}

std::vector<uint8_t> GetStringBytes(machine::TerminalMachine& machine, uint32_t n) {
    uint16_t length = 0;
    const uint8_t* bytes = GetStringSlot(machine, n, length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

void StoreBytes(machine::TerminalMachine& machine, uint32_t n, const uint8_t* bytes, uint32_t length) {
    const machine::StringReference destination = machine.ReadStringDescriptor(SlotAddress(machine, n));
    if (length > machine::TerminalMachine::WorkBufferSize) length = machine::TerminalMachine::WorkBufferSize;
    // The source may itself lie in the work buffer, hence memmove; a zero length skips the call,
    // so bytes may then be null.
    if (length != 0) std::memmove(machine.workBuffer, bytes, length);
    machine.StoreString(destination, length);
}

void GetBigNumber(machine::TerminalMachine& machine, uint32_t n, BigNumber& number) {
    uint16_t length = 0;
    const uint8_t* bytes = GetStringSlot(machine, n, length);
    number.SetBytes(bytes, length);
}

void StoreBigNumber(machine::TerminalMachine& machine, const BigNumber& number, uint32_t n) {
    const machine::StringReference destination = machine.ReadStringDescriptor(SlotAddress(machine, n));
    // A dynamic string keeps at most MaxDynamicString bytes; a number that does not fit is not
    // cut (that would drop its low-order bytes) but reported.
    const int limit = destination.IsDynamic() ? int(machine::TerminalMachine::MaxDynamicString) : MaxBigNumberBytes;
    const BigNumber zero;
    const BigNumber* value = &number;
    if (number.ByteCount() > limit) {
        SetLibError(machine, lePrefixBigInt, 2);
        // The zero goes through the same storing path, so the variable does not keep its old value
        // beside the error.
        value = &zero;
    }
    if (!destination.IsDynamic()) {
        // Written in place, so that a fixed-length string longer than the work buffer is still
        // right-aligned.
        if (destination.address == 0) return;
        // The length passed is that of the string, not of the number: 5 in a 4-byte string becomes
        // 00 00 00 05, and 0x012345 in a 2-byte string becomes 23 45 with no error.
        value->GetBytes(machine.Mem(destination.address, destination.word1), destination.word1);
        return;
    }
    const int count = value->ByteCount();
    value->GetBytes(machine.workBuffer, size_t(count));
    machine.StoreString(destination, uint32_t(count));
}

void SetLibError(machine::TerminalMachine& machine, uint8_t prefix, uint8_t code) {
    // Prefix 0x4F with code 2 gives 0x4F02. A later error replaces an earlier one.
    machine.SetSysWord(SystemVariables::LibError, uint16_t(prefix << 8 | code));
}

}  // namespace crypto
