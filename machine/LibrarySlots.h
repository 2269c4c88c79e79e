// The operand slots of the machine's own run-time libraries (MISC, MATH) and of the terminal calls
// that read their operands in place: a slot is named by the distance n of its first byte below
// SP, so an Integer at SP-n occupies SP-n (high byte) and SP-n+1, a Long or a string reference
// SP-n to SP-n+3. Values are big-endian. Library routines never move SP.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "machine/TerminalMachine.h"

namespace machine::slots {

// Address of the slot at SP-n; raises pcStackUnderflow when it would lie below the stack.
inline uint16_t Address(TerminalMachine& m, uint32_t n) {
    if (n > m.sp) m.RaisePCodeError(cardcomm::pcStackUnderflow);
    return uint16_t(m.sp - n);
}
inline int16_t Integer(TerminalMachine& m, uint32_t n) { return int16_t(m.ReadWord(Address(m, n))); }
inline void SetInteger(TerminalMachine& m, uint32_t n, int16_t v) {
    m.WriteWord(Address(m, n), uint16_t(v));
}
inline int32_t Long(TerminalMachine& m, uint32_t n) { return int32_t(m.ReadLong(Address(m, n))); }
inline void SetLong(TerminalMachine& m, uint32_t n, int32_t v) {
    m.WriteLong(Address(m, n), uint32_t(v));
}
inline float Single(TerminalMachine& m, uint32_t n) {
    return std::bit_cast<float>(m.ReadLong(Address(m, n)));
}
inline void SetSingle(TerminalMachine& m, uint32_t n, float v) {
    m.WriteLong(Address(m, n), std::bit_cast<uint32_t>(v));
}
// The text of the string whose reference is at SP-n, checked against the memory.
inline const uint8_t* String(TerminalMachine& m, uint32_t n, uint16_t& length) {
    const ResolvedString s = m.GetString(Address(m, n));
    length = s.length;
    return m.Mem(s.address, s.length);
}
// Stores bytes into the string variable whose reference is at SP-n, through the work buffer (cut
// to its size).
inline void StoreBytes(TerminalMachine& m, uint32_t n, const uint8_t* bytes, uint32_t length) {
    const StringReference destination = m.ReadStringDescriptor(Address(m, n));
    if (length > TerminalMachine::WorkBufferSize) length = TerminalMachine::WorkBufferSize;
    std::memmove(m.workBuffer, bytes, length);
    m.StoreString(destination, length);
}

}  // namespace machine::slots
