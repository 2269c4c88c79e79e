/*
 * Turns plain command data into tagged secure messaging objects and response objects back into
 * plain data, steered by a list of 16-bit words: one header word, then entries that are handled in
 * order. WrapCommand and UnwrapResponse both call SetUp, then MacStart, then walk the list,
 * passing finished objects to a running MAC until a MAC entry closes it. The key record, the
 * header's counter flags and the MAC's mode and alignment are shared state that lasts for one such
 * pass, while the IV bytes behind the record's pointers carry over to the next. SMEncryptor owns
 * the list and the key storage and fits this to whole APDUs. Violations of the list, keys or data
 * are thrown as SMException.
 */
#include "cryptolib/SecureMessaging.h"

#include <algorithm>
#include <cstring>

#include "cardcomm/Reader.h"
#include "cardcomm/SecureWipe.h"
#include "machine/BerTlv.h"

namespace crypto {

namespace {

// These bits are the high byte of an entry's first word; the low byte is the tag. Several of them
// announce that a further word follows, so ReadEntry must test them in a fixed order.
enum EntryFlag : uint8_t {
    efKindMask = 0x03,
    efNotForResponses = 0x04,
    efNotForCommands = 0x08,
    efLength = 0x10,
    efIndicator = 0x20,
    efOutsideMac = 0x40,
    efOptions = 0x80,
};

// Kind 0 is valid only when the whole flag byte is 0, which marks an empty entry; with other flags
// set it is malformed.
enum EntryKind { ekData = 1, ekMac = 2, ekLengthOrStatus = 3 };

enum EntryOption : uint16_t {
    eoOptional = 0x01,
    eoMayBeLonger = 0x02,
    eoMayBeShorter = 0x04,
    eoOnlyWithoutData = 0x08,
    eoOnlyWithData = 0x10,
};

// The bits from 0x10 up are copied into working_, where the counter bits are cleared once used;
// the header word itself stays unchanged, and MAC chaining is read from there.
enum HeaderBit : uint16_t {
    hbMacHeader = 0x01,
    hbMacChaining = 0x10,
    hbIvACounter = 0x20,
    hbIvBCounter = 0x40,
    hbOneIv = 0x80,
};

// A mode word holds the algorithm in its low byte, the chaining or MAC mode in bits 8-11, the IV
// source in bits 12-14 and "no padding" in bit 15. For example 0xB112 gives a 16-byte DES key,
// mode 1, IV source 3 and no padding.
int ModeOf(uint16_t mode) { return (mode >> 8) & 0x0F; }
int IvSourceOf(uint16_t mode) { return (mode >> 12) & 0x07; }
bool NoPadding(uint16_t mode) { return (mode & 0x8000) != 0; }
bool IsAes(uint16_t mode) { return (mode & 0x20) != 0; }

// One entry of a mode list.
struct Entry {
    uint8_t flags = 0;
    uint32_t tag = 0;
    uint16_t options = 0;
    uint16_t mode = 0;
    bool hasLength = false;
    uint16_t length = 0;
    bool hasIndicator = false;
    uint16_t indicator = 0;

    int Kind() const { return flags & efKindMask; }
    // An empty entry (flags 0) is excluded in both directions, so it can stand in a list as a
    // filler.
    bool ExcludedFor(bool response) const {
        return flags == 0 || (flags & (response ? efNotForResponses : efNotForCommands)) != 0;
    }
};

// Reads the entry at list[i] and moves i past it; a malformed entry or one that runs past the
// count throws 0.
Entry ReadEntry(const uint16_t* list, int count, int& i) {
    // Each optional word is fetched through this lambda, so the bound is checked at every step and
    // i ends just past the entry.
    auto next = [&]() -> uint16_t {
        if (i >= count) throw SMException(smMalformedList);
        return list[i++];
    };
    Entry e;
    const uint16_t first = next();
    e.flags = uint8_t(first >> 8);
    e.tag = first & 0xFF;
    if (e.flags == 0) return e;
    if (e.Kind() == 0) throw SMException(smMalformedList);
    // A zero tag byte means that the tag fills a word of its own, which leaves room for two-byte
    // tags. The words then follow as options, mode, length, indicator: 0x9187 is a data entry with
    // tag 0x87 followed by options, mode and length words.
    if (e.tag == 0) e.tag = next();
    if (e.flags & efOptions) e.options = next();
    if (e.Kind() == ekData || e.Kind() == ekMac) e.mode = next();
    if (e.flags & efLength) {
        e.hasLength = true;
        e.length = next();
    }
    if (e.flags & efIndicator) {
        e.hasIndicator = true;
        e.indicator = next();
    }
    return e;
}

// Calls f(entry) for every entry of the list after the header word.
template <typename F>
void ForEachEntry(const uint16_t* list, int count, F f) {
    // Index 0 is the header word. Entries are parsed one at a time, so a malformed entry throws
    // only after f has run for those before it.
    int i = 1;
    while (i < count) f(ReadEntry(list, count, i));
}

uint16_t HeaderOf(const uint16_t* list, int count) { return count > 0 ? list[0] : 0; }

// The plain bytes that a data entry takes from `remaining`.
int TakenLength(const Entry& e, int remaining, bool check) {
    if (!e.hasLength) return remaining;
    int t = e.length;
    // A length word with the top bit set is negative and counts from the end: with 20 bytes
    // remaining, 0xFFF8 (-8) takes 12 and leaves 8 for later entries. It is clipped at 0 when
    // fewer than 8 remain.
    if (t & 0x8000) t = std::max(0, remaining + int(int16_t(e.length)));
    // Only a positive length can get here. A size estimate (check false) accepts the shortage,
    // while wrapping refuses it unless the entry allows shorter data.
    if (remaining < t) {
        if (check && !(e.options & eoMayBeShorter)) throw SMException(smDataTooShort);
        return remaining;
    }
    return t;
}

// A MAC object's length: its length word, else the MAC's block; never more than the block.
int MacLength(const Entry& e) {
    const int block = SecureMessaging::BlockSize(e.mode);
    if (!e.hasLength) return block;
    if (e.length > block) throw SMException(smMalformedList);
    return e.length;
}

// Adds one to a big-endian number, wrapping.
void Increment(uint8_t* value, int length) {
    // The carry moves left only while a byte wraps to 0: 00 FF becomes 01 00, and FF FF becomes 00
    // 00.
    for (int i = length - 1; i >= 0; --i) {
        if (++value[i] != 0) break;
    }
}

// The IV rule shared by MACs and ciphers.
void CheckIv(uint16_t mode, int ivLength) {
    // Sources 1 and 2 read a full block from the IV, so a shorter one is refused here before
    // anything copies it. Source 3 uses no IV, and other values are not allowed.
    switch (IvSourceOf(mode)) {
        case 1:
        case 2:
            if (ivLength < SecureMessaging::BlockSize(mode)) throw SMException(smIvTooShort);
            return;
        case 3: return;
        default: throw SMException(smModeNotAllowed);
    }
}

int PutHeader(uint8_t* out, int capacity, uint32_t tag, int length) {
    // A TLV error is translated so that callers meet a single exception type; a negative capacity
    // counts as no room at all.
    try {
        return machine::TlvPutHeader(out, uint32_t(std::max(0, capacity)), tag, uint32_t(length));
    } catch (const machine::TLVException&) {
        throw SMException(smBufferTooSmall);
    }
}

}  // namespace

SecureMessaging::~SecureMessaging() = default;

// A result of 0 means an unknown algorithm byte, which both parameter checks turn into
// smModeNotAllowed.
int SecureMessaging::KeyLength(uint16_t mode) {
    switch (mode & 0xFF) {
        case 0x11: return 8;
        case 0x12: return 16;
        case 0x13: return 24;
        case 0x21: return 16;
        case 0x22: return 24;
        case 0x23: return 32;
        default: return 0;
    }
}

int SecureMessaging::MacKeyLength(uint16_t mode) {
    // Mode 4 needs two keys of equal length, the second directly behind the first; MacFinal finds
    // it at that offset.
    return ModeOf(mode) == 4 ? 2 * KeyLength(mode) : KeyLength(mode);
}

void SecureMessaging::CheckMacParameters(uint16_t mode, int keyLength, int ivLength) {
    if (KeyLength(mode) == 0) throw SMException(smModeNotAllowed);
    const int needed = MacKeyLength(mode);
    if (keyLength < needed) throw SMException(smKeyTooShort);
    // Only mode 4 can exceed 32: two 16-byte keys just fit, two 24-byte keys need 48. The supplied
    // length is tested first, so a caller holding fewer than 48 bytes gets smKeyTooShort instead.
    if (needed > 32) throw SMException(smSecondKeyTooLong);
    const int alg = mode & 0xFF;
    switch (ModeOf(mode)) {
        case 1:
        case 4: CheckIv(mode, ivLength); return;
        case 2:
            if (alg != 0x12 && alg != 0x13) throw SMException(smModeNotAllowed);
            CheckIv(mode, ivLength);
            return;
        case 3:
            // OMAC takes its IV as the first message block, which has the effect of an enciphered
            // IV on the chain. Source 2 therefore works and the plain IV of source 1 is refused.
            // OMAC pads by its own rule, so "no padding" is refused too.
            if (!IsAes(mode) || IvSourceOf(mode) == 1 || NoPadding(mode))
                throw SMException(smBadOmacMode);
            CheckIv(mode, ivLength);
            return;
        default: throw SMException(smModeNotAllowed);
    }
}

void SecureMessaging::CheckCipherParameters(uint16_t mode, int keyLength, int ivLength) {
    const int needed = KeyLength(mode);
    if (needed == 0) throw SMException(smModeNotAllowed);
    if (keyLength < needed) throw SMException(smKeyTooShort);
    const int m = ModeOf(mode);
    // The mode number is handed unchanged to the cipher classes as their chaining mode, so only 1
    // to 3 may pass.
    if (m < 1 || m > 3) throw SMException(smModeNotAllowed);
    CheckIv(mode, ivLength);
}

int SecureMessaging::PaddedLength(uint16_t mode, int n) {
    const int b = BlockSize(mode);
    if (NoPadding(mode)) {
        if (n % b) throw SMException(smNotBlockMultiple);
        return n;
    }
    // Padding adds at least one byte, so a full block grows by another: with 8-byte blocks, 5
    // becomes 8 and 8 becomes 16. DecryptData relies on the marker byte being there.
    return (n / b + 1) * b;
}

namespace {

// The starting value of a cipher: the IV, the IV enciphered under the key, or zeros.
void CipherIv(uint16_t mode, const uint8_t* key, const uint8_t* iv, uint8_t* out) {
    const int b = SecureMessaging::BlockSize(mode);
    // The caller's buffer must hold 16 bytes whatever the block size. Zeroing it first also
    // supplies the starting value when there is no IV.
    std::memset(out, 0, 16);
    const int source = IvSourceOf(mode);
    if (source == 3 || !iv) return;
    std::memcpy(out, iv, size_t(b));
    // Source 2 enciphers the IV copy under the data key; the stored IV stays as it was, so a
    // counter can go on from it.
    if (source != 2) return;
    const unsigned keyLength = unsigned(SecureMessaging::KeyLength(mode));
    if (IsAes(mode)) {
        cardcomm::Rijndael aes;
        aes.SetKey(key, keyLength / 4);
        aes.EncryptBlock(out);
    } else {
        cardcomm::DES des;
        des.SetKey(key, keyLength);
        des.EncryptBlock(out);
    }
}

void Cipher(uint16_t mode, const uint8_t* key, const uint8_t* iv, uint8_t* buffer, int n,
            bool decrypt) {
    uint8_t start[16];
    CipherIv(mode, key, iv, start);
    const unsigned keyLength = unsigned(SecureMessaging::KeyLength(mode));
    const uint32_t chaining = uint32_t(ModeOf(mode));
    if (IsAes(mode)) {
        cardcomm::Rijndael aes;
        aes.mode = chaining;
        if (decrypt)
            aes.Decrypt(key, keyLength, start, buffer, size_t(n));
        else
            aes.Encrypt(key, keyLength, start, buffer, size_t(n));
    } else {
        cardcomm::DES des;
        des.mode = chaining;
        if (decrypt)
            des.Decrypt(key, keyLength, start, buffer, size_t(n));
        else
            des.Encrypt(key, keyLength, start, buffer, size_t(n));
    }
    // The starting value may be an enciphered IV, so it is not left on the stack.
    cardcomm::SecureWipe(start, sizeof start);
}

}  // namespace

int SecureMessaging::EncryptData(uint16_t mode, const uint8_t* key, const uint8_t* iv,
                                 uint8_t* buffer, int n, int capacity) {
    const int padded = PaddedLength(mode, n);
    // Tested before the padding is written, because the padded text may be longer than the n bytes
    // the caller put there.
    if (padded > capacity) throw SMException(smBufferTooSmall);
    if (padded > n) {
        // The padding is 0x80 and then zeros: 5 bytes in an 8-byte block get 80 00 00. With "no
        // padding" the lengths are equal and nothing is added.
        buffer[n] = 0x80;
        std::memset(buffer + n + 1, 0, size_t(padded - n - 1));
    }
    Cipher(mode, key, iv, buffer, padded, false);
    return padded;
}

// Deciphers in place and returns the plain length; the buffer has already been overwritten when
// bad padding throws.
int SecureMessaging::DecryptData(uint16_t mode, const uint8_t* key, const uint8_t* iv,
                                 uint8_t* buffer, int n) {
    const int b = BlockSize(mode);
    if (n % b) throw SMException(smBadCryptogram);
    // Padded text is at least one block long, so an empty cryptogram cannot be valid.
    if (!NoPadding(mode) && n == 0) throw SMException(smBadCryptogram);
    Cipher(mode, key, iv, buffer, n, true);
    if (NoPadding(mode)) return n;
    // Steps back over zeros within the last block only and must then meet 0x80. For 11 22 33 80 00
    // 00 00 00 it stops at index 3, which is also the plain length.
    int i = n - 1;
    while (i >= n - b && buffer[i] == 0) --i;
    if (i < n - b || buffer[i] != 0x80) throw SMException(smBadCryptogram);
    return i;
}

// Follows the same entry rules as WrapCommand but only adds up sizes, so a change to how objects
// are written must be made in both. For a response it gives the size that n plain bytes would
// take.
int SecureMessaging::WrappedLength(const uint16_t* list, int count, int n, int le,
                                   bool response) {
    int total = 0;
    int remaining = n;
    ForEachEntry(list, count, [&](const Entry& e) {
        if (e.ExcludedFor(response)) return;
        // The two data-dependent options are applied to responses only, as in UnwrapResponse;
        // WrapCommand does not look at them.
        if (response && (e.options & (n != 0 ? eoOnlyWithoutData : eoOnlyWithData))) return;
        const int tagSize = machine::TlvTagSize(e.tag);
        switch (e.Kind()) {
            case ekMac: {
                const int length = MacLength(e);
                total += tagSize + machine::TlvLengthSize(uint32_t(length)) + length;
                break;
            }
            case ekLengthOrStatus:
                if (response)
                    total += tagSize + 3;
                else if (le >= 0)
                    total += tagSize + 1 + (le <= 255 ? 1 : 2);
                break;
            default: {
                const int taken = TakenLength(e, remaining, false);
                remaining -= taken;
                if (taken == 0 && (e.options & eoOptional)) break;
                int v = taken;
                // The indicator byte is part of the value but not of the cipher text: 5 bytes with
                // 8-byte blocks and an indicator give a value of 9, or 11 bytes with a one-byte
                // tag and length.
                if (e.mode != 0) v = PaddedLength(e.mode, taken) + (e.hasIndicator ? 1 : 0);
                total += tagSize + machine::TlvLengthSize(uint32_t(v)) + v;
                break;
            }
        }
    });
    return total;
}

// ---- The running MAC ---------------------------------------------------------------------------

void SecureMessaging::SetUp(const uint16_t* list, int count, const SMKeyRecord& keys) {
    // Only the pointer is kept, so the list must stay in place for the whole pass.
    list_ = list;
    count_ = count;
    // The record holds pointers, so counting or chaining an IV through this copy changes the
    // caller's bytes. That is how a counter continues from one message to the next.
    keys_ = keys;
    macMode_ = 0;
    macAligned_ = true;
    const uint16_t header = HeaderOf(list, count);
    working_ = uint8_t(header & 0xF0);
    // With one shared IV both pointers are made to name the same buffer, IV A winning when both
    // are given.
    if (header & hbOneIv) {
        if (keys_.ivA) {
            keys_.ivB = keys_.ivA;
            keys_.ivBLength = keys_.ivALength;
        } else {
            keys_.ivA = keys_.ivB;
            keys_.ivALength = keys_.ivBLength;
        }
        // Sets the shared-IV bit and both counter bits, whatever the header's counter bits say.
        // Whichever comes first, the MAC or the encipherment, then does the counting.
        working_ = 0xE0;
    }
}

void SecureMessaging::MacStart(bool response) {
    macMode_ = 0;
    macAligned_ = true;
    const Entry* found = nullptr;
    Entry mac;
    ForEachEntry(list_, count_, [&](const Entry& e) {
        if (!found && !e.ExcludedFor(response) && e.Kind() == ekMac) {
            // The entry passed in is a temporary, so it is copied. Only the first MAC entry for
            // this direction counts.
            mac = e;
            found = &mac;
        }
    });
    // Without a MAC entry macMode_ stays 0, and FeedObject then refuses objects not marked as
    // outside the MAC. IV B's counter bit survives, so a shared IV is still counted at the first
    // encipherment.
    if (!found) {
        working_ &= uint8_t(~hbOneIv);
        return;
    }
    const uint16_t mode = mac.mode;
    CheckMacParameters(mode, keys_.keyALength, keys_.ivALength);
    const int block = BlockSize(mode);
    if (working_ & hbIvACounter) {
        // A counter needs its block; a MAC without an IV has nothing to count.
        if (keys_.ivALength < block) throw SMException(smIvTooShort);
        // The counter is raised before use and is not put back if a later step throws.
        Increment(keys_.ivA, block);
        // The shared IV has just been counted for this message; clearing B's bit keeps
        // IncrementIvB from counting it again.
        if (working_ & hbOneIv) working_ &= uint8_t(~hbIvBCounter);
    }
    const int keyLength = KeyLength(mode);
    const uint8_t* iv = IvSourceOf(mode) == 3 ? nullptr : keys_.ivA;
    const bool encryptIv = IvSourceOf(mode) == 2;
    if (!IsAes(mode)) {
        des_.MacInit(keys_.keyA, unsigned(keyLength), iv, ModeOf(mode) == 2, encryptIv);
    } else if (ModeOf(mode) == 3) {
        omac_.Init(keys_.keyA, unsigned(keyLength / 4));
        if (iv) omac_.Update(iv, 16);
    } else {
        aes_.MacInit(keys_.keyA, unsigned(keyLength), iv, encryptIv);
    }
    // Set last, so that a refused key or IV leaves macMode_ at 0, meaning no MAC in progress.
    macMode_ = mode;
}

// Must only run while macMode_ is set: mode 0 would count as DES here, so callers test it first.
void SecureMessaging::MacUpdate(const uint8_t* data, int length) {
    if (!IsAes(macMode_))
        des_.MacUpdate(data, size_t(length));
    else if (ModeOf(macMode_) == 3)
        omac_.Update(data, size_t(length));
    else
        aes_.MacUpdate(data, size_t(length));
}

void SecureMessaging::MacUpdateByte(uint8_t byte) { MacUpdate(&byte, 1); }

void SecureMessaging::MacPad() {
    if (!IsAes(macMode_))
        des_.MacPad();
    else if (ModeOf(macMode_) == 3)
        omac_.PadBlock();
    else
        aes_.MacPad();
}

// Writes a whole block, so out needs 16 bytes; callers cut it to the entry's length. The caller
// also clears macMode_, as the MAC cannot continue after this.
void SecureMessaging::MacFinal(uint8_t* out) {
    const bool pad = !NoPadding(macMode_);
    const int keyLength = KeyLength(macMode_);
    const uint8_t* secondKey = ModeOf(macMode_) == 4 ? keys_.keyA + keyLength : nullptr;
    if (!IsAes(macMode_))
        des_.MacFinal(pad, secondKey, out);
    else if (ModeOf(macMode_) == 3)
        omac_.UpdateFinal(out, nullptr, 0);
    else
        aes_.MacFinal(pad, secondKey, out);
}

// An object that was written or read: outside the MAC it breaks the MAC's run of objects;
// inside, the MAC pads first when something else came between.
void SecureMessaging::FeedObject(const uint8_t* object, int length, uint8_t flags) {
    if (flags & efOutsideMac) {
        macAligned_ = false;
        return;
    }
    if (macMode_ == 0) throw SMException(smMalformedList);
    // Adjacent objects run together without padding between them. After the command header or an
    // outside object, the MAC is first filled up to a block boundary.
    if (!macAligned_) MacPad();
    MacUpdate(object, length);
    macAligned_ = true;
}

void SecureMessaging::IncrementIvB(int blockSize) {
    if (working_ & hbIvBCounter) {
        if (keys_.ivBLength < blockSize) throw SMException(smIvTooShort);
        Increment(keys_.ivB, blockSize);
        // Clearing the bit limits counting to once per message; further enciphered objects of the
        // same message use the same IV value.
        working_ &= uint8_t(~hbIvBCounter);
    }
}

// ---- Commands and responses --------------------------------------------------------------------

int SecureMessaging::WrapCommand(const uint16_t* list, int count, const SMKeyRecord& keys,
                                 uint8_t* cla, uint8_t ins, uint16_t p1p2, int lc, uint8_t* data,
                                 int capacity, int le) {
    if (lc > kMaxSMCommandData) throw SMException(smBufferTooSmall);
    // Checked before SetUp and MacStart, so a command that will not fit, or a malformed list,
    // leaves the IV counters untouched.
    if (capacity < WrappedLength(list, count, lc, le, false)) throw SMException(smBufferTooSmall);
    SetUp(list, count, keys);
    // The objects are written over the input in the same buffer, so the plain data is read from a
    // copy.
    const std::vector<uint8_t> plain(data, data + lc);
    const uint16_t header = HeaderOf(list, count);

    MacStart(false);
    // The class byte is changed before it enters the MAC, because the card computes over the byte
    // it receives. By ISO 7816-4, 0x0C announces an authenticated header and 0x08 one that is not.
    if (macMode_ && (header & hbMacHeader)) {
        *cla |= 0x0C;
        const uint8_t h[4] = {*cla, ins, uint8_t(p1p2 >> 8), uint8_t(p1p2)};
        MacUpdate(h, 4);
        // Forces the four header bytes to be padded to a full block before the first object
        // follows.
        macAligned_ = false;
    } else {
        *cla |= 0x08;
    }

    int out = 0;
    int position = 0;
    ForEachEntry(list, count, [&](const Entry& e) {
        if (e.ExcludedFor(false)) return;
        const int start = out;
        switch (e.Kind()) {
            case ekData: {
                const int taken = TakenLength(e, lc - position, true);
                if (taken == 0 && (e.options & eoOptional)) return;
                if (e.mode == 0) {
                    out += PutHeader(data + out, capacity - out, e.tag, taken);
                    std::memcpy(data + out, plain.data() + position, size_t(taken));
                    out += taken;
                } else {
                    const int block = BlockSize(e.mode);
                    // A shared IV serves both algorithms, so their block sizes must agree while a
                    // MAC is running.
                    if ((working_ & hbOneIv) && macMode_ && BlockSize(macMode_) != block)
                        throw SMException(smBlockSizeMismatch);
                    // The parameters are checked before IV B is counted, so a refused key does not
                    // advance it.
                    CheckCipherParameters(e.mode, keys_.keyBLength, keys_.ivBLength);
                    IncrementIvB(block);
                    const int padded = PaddedLength(e.mode, taken);
                    // The header goes in front of the cipher text, so the padded length is worked
                    // out before enciphering.
                    out += PutHeader(data + out, capacity - out, e.tag,
                                     padded + (e.hasIndicator ? 1 : 0));
                    if (e.hasIndicator) data[out++] = uint8_t(e.indicator);
                    std::memcpy(data + out, plain.data() + position, size_t(taken));
                    out += EncryptData(e.mode, keys_.keyB, keys_.ivB, data + out, taken,
                                       capacity - out);
                }
                position += taken;
                break;
            }
            case ekLengthOrStatus:
                // A negative le means the command expects no data, so there is no length object;
                // an le of 256 is written as 01 00.
                if (le < 0) return;
                if (le <= 255) {
                    out += PutHeader(data + out, capacity - out, e.tag, 1);
                    data[out++] = uint8_t(le);
                } else {
                    out += PutHeader(data + out, capacity - out, e.tag, 2);
                    data[out++] = uint8_t(le >> 8);
                    data[out++] = uint8_t(le);
                }
                break;
            default: {
                // Reached when an earlier entry has already closed the MAC, since macMode_ is
                // cleared below.
                if (macMode_ == 0) throw SMException(smUnexpectedMac);
                const int length = MacLength(e);
                out += PutHeader(data + out, capacity - out, e.tag, length);
                uint8_t mac[16];
                MacFinal(mac);
                std::memcpy(data + out, mac, size_t(length));
                out += length;
                // The next IV A is the whole computed block, even when the object carries only its
                // first bytes.
                if ((header & hbMacChaining) && keys_.ivALength >= BlockSize(macMode_))
                    std::memcpy(keys_.ivA, mac, size_t(BlockSize(macMode_)));
                macMode_ = 0;
                // Returning here skips FeedObject, so the MAC object never becomes part of a MAC.
                return;
            }
        }
        FeedObject(data + start, out - start, e.flags);
    });
    return out;
}

namespace {

// The data objects of a response, one after the other.
class ObjectReader {
public:
    // The first object is read at once, so AtObject and Tag are valid straight after construction.
    ObjectReader(const uint8_t* data, int n) : data_(data), n_(n) { Next(); }

    bool AtObject() const { return present_; }
    uint32_t Tag() const { return tag_; }
    int Start() const { return start_; }
    int ValueStart() const { return int(value_.position); }
    int ValueLength() const { return int(value_.count); }
    int End() const { return ValueStart() + ValueLength(); }
    void Next() {
        TlvCursor cursor{uint32_t(end_), uint32_t(n_ - end_)};
        // Zero bytes between objects are padding.
        while (cursor.count > 0 && data_[cursor.position] == 0) {
            ++cursor.position;
            --cursor.count;
        }
        // Taken after the padding zeros are skipped, so they do not enter the MAC along with the
        // object.
        start_ = int(cursor.position);
        try {
            present_ = machine::TlvGetHeader(data_, cursor, tag_);
        } catch (const machine::TLVException&) {
            throw SMException(smBadResponse);
        }
        value_ = cursor;
        if (present_) end_ = End();
    }

private:
    using TlvCursor = machine::TlvCursor;
    const uint8_t* data_;
    int n_;
    int end_ = 0;
    int start_ = 0;
    bool present_ = false;
    uint32_t tag_ = 0;
    TlvCursor value_;
};

}  // namespace

// Works in place: the plain data is gathered at the front of the buffer and its length returned. A
// throw can leave the buffer partly rewritten, so it is usable only when the call returns.
int SecureMessaging::UnwrapResponse(const uint16_t* list, int count, const SMKeyRecord& keys,
                                    uint8_t* data, int n, uint16_t sw1sw2,
                                    uint8_t* protection) {
    *protection = 0;
    SetUp(list, count, keys);
    const uint16_t header = HeaderOf(list, count);
    MacStart(true);

    // Whether the response carries a data object: the entries in order, each object matched.
    bool carriesData = false;
    {
        // A trial pass is needed because some entries apply only with or only without data, which
        // must be known before the first of them is judged. It decides nothing else; mismatches
        // are left to the second pass.
        ObjectReader objects(data, n);
        int i = 1;
        while (i < count && !carriesData) {
            const Entry e = ReadEntry(list, count, i);
            if (e.ExcludedFor(true) || !objects.AtObject() || e.tag != objects.Tag()) continue;
            if (e.Kind() == ekData)
                carriesData = true;
            else
                objects.Next();
        }
    }

    ObjectReader objects(data, n);
    int out = 0;
    ForEachEntry(list, count, [&](const Entry& e) {
        if (e.ExcludedFor(true)) return;
        if (e.options & (carriesData ? eoOnlyWithoutData : eoOnlyWithData)) return;
        // Objects must come in list order. Only a data entry can be optional; a missing MAC gets
        // its own error code.
        if (!objects.AtObject() || e.tag != objects.Tag()) {
            if (e.Kind() == ekData && (e.options & eoOptional)) return;
            throw SMException(e.Kind() == ekMac ? smMacMissing : smBadResponse);
        }
        uint8_t* value = data + objects.ValueStart();
        int length = objects.ValueLength();
        if (e.Kind() == ekMac) {
            if (macMode_ == 0) throw SMException(smUnexpectedMac);
            const int expected = MacLength(e);
            uint8_t mac[16];
            MacFinal(mac);
            // The length must match exactly: with a length word of 4, the first 4 computed bytes
            // are compared and an 8-byte object is refused.
            if (length != expected || std::memcmp(mac, value, size_t(expected)) != 0)
                throw SMException(smWrongMac);
            *protection |= smpMac;
            if ((header & hbMacChaining) && keys_.ivALength >= BlockSize(macMode_))
                std::memcpy(keys_.ivA, mac, size_t(BlockSize(macMode_)));
            macMode_ = 0;
            objects.Next();
            return;
        }
        // Must come before deciphering, which overwrites the value in place, because the MAC
        // covers the object as it was received.
        FeedObject(data + objects.Start(), objects.End() - objects.Start(), e.flags);
        if (e.Kind() == ekLengthOrStatus) {
            const uint16_t got = length == 2 ? uint16_t(value[0] << 8 | value[1]) : 0;
            // The protected status must equal the one outside, except that 90 00 inside also goes
            // with any 61xx outside, which only says that more bytes are waiting.
            const bool match =
                length == 2 && (got == sw1sw2 || (got == 0x9000 && (sw1sw2 >> 8) == 0x61));
            if (!match) throw SMException(smBadResponse);
            *protection |= smpStatusWord;
            objects.Next();
            return;
        }
        if (e.mode != 0) {
            if (e.hasIndicator) {
                if (length == 0 || value[0] != uint8_t(e.indicator))
                    throw SMException(smBadCryptogram);
                ++value;
                --length;
            }
            CheckCipherParameters(e.mode, keys_.keyBLength, keys_.ivBLength);
            const int block = BlockSize(e.mode);
            if ((working_ & hbOneIv) && macMode_ && BlockSize(macMode_) != block)
                throw SMException(smBlockSizeMismatch);
            IncrementIvB(block);
            length = DecryptData(e.mode, keys_.keyB, keys_.ivB, value, length);
            *protection |= smpEnciphered;
        } else {
            *protection |= smpPlain;
        }
        // Lengths counted from the end depend on the total size, so only fixed lengths are checked
        // against the plain data.
        if (e.hasLength && !(e.length & 0x8000)) {
            if (length > e.length && !(e.options & eoMayBeLonger))
                throw SMException(smBufferTooSmall);
            if (length < e.length && !(e.options & eoMayBeShorter))
                throw SMException(smDataTooShort);
        }
        // The plaintext never outgrows its object, so the output stays behind the reading.
        std::memmove(data + out, value, size_t(length));
        out += length;
        objects.Next();
    });
    // An object that no entry claimed is an error. The complete flag is set only after this, so it
    // appears only when the whole list was satisfied.
    if (objects.AtObject()) throw SMException(smBadResponse);
    *protection |= smpComplete;
    return out;
}

// ---- SMEncryptor -------------------------------------------------------------------------------

namespace {

// Copies up to `room` bytes of a key string into its storage place.
void Keep(uint8_t* place, int room, const uint8_t* bytes, int length, uint8_t*& pointer,
          int& kept) {
    // Longer input is cut to the room available, and empty input leaves a null pointer with length
    // 0.
    kept = std::clamp(length, 0, room);
    if (kept > 0) std::memcpy(place, bytes, size_t(kept));
    pointer = kept > 0 ? place : nullptr;
}

}  // namespace

SMEncryptor::SMEncryptor(const uint16_t* modes, int count, const uint8_t* keyA, int keyALength,
                         const uint8_t* ivA, int ivALength, const uint8_t* keyB, int keyBLength,
                         const uint8_t* ivB, int ivBLength)
    : cardcomm::EncryptionAlgorithm(0), modes_(modes, modes + std::max(0, count)) {
    // The storage is laid out as key A at 0, IV A at 32, key B at 48 and IV B at 80, up to byte
    // 96. The record points into it, so counted IVs last as long as this object.
    Keep(storage_, 32, keyA, keyALength, keys_.keyA, keys_.keyALength);
    Keep(storage_ + 32, 16, ivA, ivALength, keys_.ivA, keys_.ivALength);
    Keep(storage_ + 48, 32, keyB, keyBLength, keys_.keyB, keys_.keyBLength);
    Keep(storage_ + 80, 16, ivB, ivBLength, keys_.ivB, keys_.ivBLength);
}

SMEncryptor::~SMEncryptor() { cardcomm::SecureWipe(storage_, sizeof storage_); }

bool SMEncryptor::SetModes(const uint16_t* modes, int count) {
    // Only the list is replaced; keys and the current IV values carry on.
    modes_.assign(modes, modes + std::max(0, count));
    return true;
}

int SMEncryptor::CommandOverheadOf(int lc, int le) {
    return WrappedLength(modes_.data(), int(modes_.size()), lc, le, false) - lc;
}

int SMEncryptor::ResponseOverheadOf(int le) {
    const int n = std::max(0, le);
    return WrappedLength(modes_.data(), int(modes_.size()), n, le, true) - n;
}

// These unsigned arguments cannot express a missing Le, so 0 counts as present here, unlike -1 in
// the Of variants.
int SMEncryptor::CommandOverhead(uint16_t lc, uint16_t le) { return CommandOverheadOf(lc, le); }
int SMEncryptor::ResponseOverhead(uint16_t le) { return ResponseOverheadOf(le); }

void SMEncryptor::EncryptCommand(uint8_t* apdu, uint16_t& length) {
    const uint16_t* list = modes_.data();
    const int count = int(modes_.size());
    cardcomm::ApduInfo info;
    cardcomm::AnalyseCommandApdu(apdu, length, info);
    const int lc = info.Lc;
    const int le = info.Le;

    // When the list sends the expected length as an object, the outer Le can simply be 0.
    bool lengthObject = false;
    if (le >= 0) {
        ForEachEntry(list, count, [&](const Entry& e) {
            if (e.flags && e.Kind() == ekLengthOrStatus && !(e.flags & efNotForCommands))
                lengthObject = true;
        });
    }
    const int responseOverhead = ResponseOverheadOf(le);
    // Either direction outgrowing a one-byte length calls for the extended form: 240 data bytes
    // with 20 of overhead make 260.
    if (lc + CommandOverheadOf(lc, le) > 255 || (le >= 0 && le + responseOverhead > 255))
        cardcomm::MakeExtendedApdu(apdu, length, info);
    // Read only after the possible conversion, since the data offset below depends on it.
    const bool extended = info.extended;

    // Data starts after four header bytes and either a one-byte Lc (5) or a zero byte with a
    // two-byte Lc (7).
    uint8_t* data = apdu + (extended ? 7 : 5);
    if (lc > 0) std::memmove(data, info.data, size_t(lc));
    const int capacity = kMaxSMCommandData;
    const int wrapped = WrapCommand(list, count, keys_, &apdu[0], apdu[1],
                                    uint16_t(apdu[2] << 8 | apdu[3]), lc, data, capacity, le);

    int at = 4;
    if (extended) {
        apdu[at++] = 0;
        if (wrapped > 0) {
            apdu[at++] = uint8_t(wrapped >> 8);
            apdu[at++] = uint8_t(wrapped);
        }
    } else if (wrapped > 0) {
        apdu[at++] = uint8_t(wrapped);
    }
    if (at != data - apdu) std::memmove(apdu + at, data, size_t(wrapped));
    at += wrapped;

    // An explicit Le grows by the overhead, so 16 with 14 of overhead becomes 30. A command
    // without Le still gets Le 0 when the response will carry objects, as they could not be
    // returned otherwise.
    int newLe = -1;
    if (le >= 0)
        newLe = (lengthObject || le == 0) ? 0 : le + responseOverhead;
    else if (responseOverhead != 0)
        newLe = 0;
    if (newLe >= 0) {
        if (extended) apdu[at++] = uint8_t(newLe >> 8);
        apdu[at++] = uint8_t(newLe);
    }
    length = uint16_t(at);
}

bool SMEncryptor::DecryptResponse(uint8_t* response, uint16_t& length) {
    if (length < 2) throw cardcomm::CommsException(cardcomm::swResponseTooShort);
    const uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
    // A bare error status is passed on unchanged with false, before any IV is counted. A bare 90
    // 00 or 61xx still goes through unwrapping, so a required MAC that is absent is noticed.
    if (length == 2 && !((sw1 == 0x90 && sw2 == 0x00) || sw1 == 0x61)) return false;
    const int n = length - 2;
    const int plain = UnwrapResponse(modes_.data(), int(modes_.size()), keys_, response, n,
                                     uint16_t(sw1 << 8 | sw2), &protection_);
    // The plain data is never longer than the objects it came from, so the status word fits behind
    // it.
    response[plain] = sw1;
    response[plain + 1] = sw2;
    length = uint16_t(plain + 2);
    return true;
}

}  // namespace crypto
