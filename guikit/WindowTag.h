// The tag word of a main window of the kit's GUI programs: a fixed 24-bit tag in bits 8-31 that
// marks the window as one of the kit's main windows, the program kind in bits 4-7 and the close
// state in bits 0-3. Halvery writes state 1 to ask a debugger to close; the debugger answers 0
// (closed) or 2 (refused).
#pragma once

#include <cstdint>

namespace guikit {

// The same value in Halvery, Brolwick and Tovanel.
inline constexpr uint32_t kWindowTag = 0x5356'4Bu;  // "SVK"

enum class ProgramKind : uint32_t { halvery = 1, brolwick = 2, tovanel = 3 };

enum CloseStateBits : uint32_t { closeNone = 0, closeRequested = 1, closeRefused = 2 };

constexpr uint32_t MakeTagWord(ProgramKind kind, uint32_t state = closeNone) {
    return (kWindowTag << 8) | ((static_cast<uint32_t>(kind) & 0xF) << 4) | (state & 0xF);
}
constexpr bool HasKitTag(uint32_t word) { return (word >> 8) == kWindowTag; }
constexpr uint32_t KindOf(uint32_t word) { return (word >> 4) & 0xF; }
constexpr uint32_t StateOf(uint32_t word) { return word & 0xF; }
// The word with bits 0-3 replaced; tag and kind stay as they are.
constexpr uint32_t WithState(uint32_t word, uint32_t state) { return (word & ~0xFu) | (state & 0xF); }

}  // namespace guikit
