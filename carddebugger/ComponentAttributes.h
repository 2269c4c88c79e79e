// The component attribute page of the file-system viewer: a short HTML page about the selected
// component (what it is and its name, its CID, where it lies, how it is locked, the attributes of
// its kind), built from the nodes of the card file-system image. CID links on it
// (<a href="XXXX">) lead the attribute browser to other components. The page operations of the
// nodes are declared with them in CardFileSystem.h; the tables and lock classes are here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace carddbg {

struct BitName {
    uint32_t mask;
    const char* name;
};

// The bit-set tables, in the order in which their names are written.
std::span<const BitName> KeyUsageBits();
std::span<const BitName> KeyAlgorithmBits();
std::span<const BitName> FlagAttributeBits();

// The names of the set bits in table order, ", " between them; bits of no entry as
// "???? (&H%04lX)"; "None" for no bits.
std::string FlagsText(uint32_t bits, std::span<const BitName> table);

// A lock of the single-application layout: a pair of header bytes (first key, second key) in one
// of four classes, with the key pair kept for comparing two locks.
struct LockKeys {
    enum Class { unlocked, locked, oneKey, twoKeys } kind;
    uint8_t first = 0;
    uint8_t second = 0;
    bool operator==(const LockKeys&) const = default;
};
// `singleKeyRule`: a second key of 0xFF means one key (Ambrel cards of minor version 3 to 6).
LockKeys ClassifyLock(uint8_t firstKey, uint8_t secondKey, bool singleKeyRule);
bool SingleKeyRule(int vmType, int minorVersion);

// The link to a component by its CID: the browser turns a click on it back into the CID.
std::string CidLink(uint16_t cid, const std::string& caption);

}  // namespace carddbg
