// The IDEA (0xC6), AES (0xC7), OMAC (0xCA) and EAX (0xCB) libraries of terminal programs.
// Arguments in push order; the last one lies on top of the stack. OMAC and EAX keep no state in
// the machine between calls: the program holds it in a string (34 or 87 bytes) without the key,
// and passes the key again at every step.
#include <cstring>

#include "cardcomm/Eax.h"
#include "cardcomm/Omac.h"
#include "cardcomm/Rijndael.h"
#include "cardcomm/SecureWipe.h"
#include "crypto/Idea.h"
#include "cryptolib/LibraryFrame.h"

using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

// Slots of a call with one to four arguments: the last argument at SP-4, the others below.
constexpr uint32_t kTop = 4;
constexpr uint32_t kSecond = 8;

// The bytes of the string argument at SP-n, writable in place.
uint8_t* StringInPlace(machine::TerminalMachine& m, uint32_t n, uint16_t& length) {
    const machine::ResolvedString s = m.GetString(SlotAddress(m, n));
    length = s.length;
    return m.Mem(s.address, s.length);
}

// Key size argument of 128, 192 or 256 bits to 4, 6 or 8 words; 0 for anything else.
unsigned KeyWords(int16_t bits) {
    switch (bits) {
        case 128: return 4;
        case 192: return 6;
        case 256: return 8;
        default: return 0;
    }
}

// The key string at SP-n when it holds at least 4 * words bytes.
bool ReadKey(machine::TerminalMachine& m, uint32_t n, unsigned words, uint8_t (&key)[32]) {
    uint16_t length = 0;
    const uint8_t* bytes = GetStringSlot(m, n, length);
    if (length < 4 * words) return false;
    std::memcpy(key, bytes, 4 * words);
    return true;
}

// Library error numbers shared by OMAC and EAX.
enum : uint8_t { errBadKeySize = 1, errShortKey = 2, errBadState = 3 };

// The key-size sub-codes: the key size at SP-sizeSlot, the key at SP-keySlot. Keys the primitive with OMAC::Init; false after setting LibError.
bool InitFromKeySize(machine::TerminalMachine& m, cardcomm::OMAC& omac, uint8_t prefix, uint32_t sizeSlot, uint32_t keySlot) {
    const unsigned words = KeyWords(GetIntegerSlot(m, sizeSlot));
    if (words == 0) {
        SetLibError(m, prefix, errBadKeySize);
        return false;
    }
    uint8_t key[32];
    const bool ok = ReadKey(m, keySlot, words, key);
    if (ok) {
        omac.Init(key, words);
    } else {
        SetLibError(m, prefix, errShortKey);
    }
    cardcomm::SecureWipe(key, sizeof key);
    return ok;
}

// The state sub-codes: restores the primitive from the state string at SP-stateSlot and, unless
// keySlot is 0, keys it with the state's word count. A state of the wrong length, or one whose
// fields are out of range, is refused as a wrong state. False after setting LibError.
template <typename Primitive>
bool Restore(machine::TerminalMachine& m, Primitive& p, uint8_t prefix, uint32_t stateSlot, uint32_t keySlot) {
    uint16_t length = 0;
    const uint8_t* state = GetStringSlot(m, stateSlot, length);
    if (length != Primitive::kRecordSize || !p.RestoreState(state)) {
        SetLibError(m, prefix, errBadState);
        return false;
    }
    if (keySlot == 0) return true;
    uint8_t key[32];
    const bool ok = ReadKey(m, keySlot, p.omacKeyWords, key);
    if (ok) {
        p.SetKey(key, p.omacKeyWords);
    } else {
        SetLibError(m, prefix, errShortKey);
    }
    cardcomm::SecureWipe(key, sizeof key);
    return ok;
}

// Writes the primitive's state back over the bytes of the state string at SP-n (its length was
// checked when it was restored).
template <typename Primitive>
void SaveInPlace(machine::TerminalMachine& m, const Primitive& p, uint32_t n) {
    uint16_t length = 0;
    uint8_t* state = StringInPlace(m, n, length);
    if (length == Primitive::kRecordSize) p.SaveState(state);
}

// Sub-code 1 of OMAC and EAX (result, key size, key): a keyed primitive's first state into the
// result string.
template <typename Primitive>
void NewState(machine::TerminalMachine& m, Primitive& p, uint8_t prefix) {
    if (!InitFromKeySize(m, p, prefix, 6, kTop)) return;
    uint8_t state[Primitive::kRecordSize];
    p.SaveState(state);
    StoreBytes(m, 10, state, sizeof state);
    cardcomm::SecureWipe(state, sizeof state);
}

void StoreTag(machine::TerminalMachine& m, uint32_t n, uint8_t (&tag)[16]) {
    StoreBytes(m, n, tag, 16);
    cardcomm::SecureWipe(tag, sizeof tag);
}

// IDEA words are big-endian byte pairs.
void ToWords(const uint8_t* bytes, uint16_t* words, int count) {
    for (int i = 0; i < count; ++i) words[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

}  // namespace

void IdeaLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    if (subCode != 100 && subCode != 200) m.RaisePCodeError(pcBadLibraryCall);
    // result at SP-12, key at SP-8, data at SP-4
    uint16_t keyLength = 0, dataLength = 0;
    const uint8_t* key = GetStringSlot(m, kSecond, keyLength);
    const uint8_t* data = GetStringSlot(m, kTop, dataLength);
    if (keyLength < 16 || dataLength < 8) {
        SetLibError(m, lePrefixIDEA, 1);
        return;
    }
    uint16_t keyWords[8], block[4];
    ToWords(key, keyWords, 8);
    ToWords(data, block, 4);
    IDEA::Context context;
    if (subCode == 100) {
        IDEA::EncryptBlock(context, keyWords, block, block);
    } else {
        IDEA::DecryptBlock(context, keyWords, block, block);
    }
    uint8_t out[8];
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = uint8_t(block[i] >> 8);
        out[2 * i + 1] = uint8_t(block[i]);
    }
    StoreBytes(m, 12, out, 8);
    cardcomm::SecureWipe(keyWords, sizeof keyWords);
    cardcomm::SecureWipe(block, sizeof block);
    cardcomm::SecureWipe(out, sizeof out);
}

void AesLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    if (subCode != 0) m.RaisePCodeError(pcBadLibraryCall);
    // result at SP-14, key size at SP-10, key at SP-8, data at SP-4
    const int16_t size = GetIntegerSlot(m, 10);
    const unsigned words = KeyWords(size < 0 ? int16_t(-size) : size);
    if (words == 0) {
        SetLibError(m, lePrefixAES, 1);
        return;
    }
    uint8_t key[32];
    if (!ReadKey(m, kSecond, words, key)) {
        SetLibError(m, lePrefixAES, 3);
        return;
    }
    cardcomm::Rijndael aes;
    aes.mode = cardcomm::Rijndael::ECB;
    aes.SetKey(key, words);
    cardcomm::SecureWipe(key, sizeof key);
    uint8_t block[16] = {};
    uint16_t length = 0;
    const uint8_t* data = GetStringSlot(m, kTop, length);
    std::memcpy(block, data, length < 16 ? length : 16);
    if (size < 0) {
        aes.DecryptBlockInMode(block);
    } else {
        aes.EncryptBlockInMode(block);
    }
    StoreBytes(m, 14, block, 16);
    cardcomm::SecureWipe(block, sizeof block);
}

void OmacLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    // A scratch context for this call only; it wipes itself.
    cardcomm::OMAC omac;
    uint8_t tag[16];
    switch (subCode) {
        case 1:
            NewState(m, omac, lePrefixOMAC);
            return;
        case 2: {  // result, key size, key, data
            if (!InitFromKeySize(m, omac, lePrefixOMAC, 10, kSecond)) return;
            uint16_t length = 0;
            const uint8_t* data = GetStringSlot(m, kTop, length);
            omac.Compute(tag, data, length);
            StoreTag(m, 14, tag);
            return;
        }
        case 3:  // state
            if (!Restore(m, omac, lePrefixOMAC, kTop, 0)) return;
            omac.Reset();
            SaveInPlace(m, omac, kTop);
            return;
        case 4: {  // state, key, data
            if (!Restore(m, omac, lePrefixOMAC, 12, kSecond)) return;
            uint16_t length = 0;
            const uint8_t* data = GetStringSlot(m, kTop, length);
            omac.Update(data, length);
            SaveInPlace(m, omac, 12);
            return;
        }
        case 5:  // result, state, key
            if (!Restore(m, omac, lePrefixOMAC, kSecond, kTop)) return;
            omac.Final(tag);
            StoreTag(m, 12, tag);
            return;
        default:
            m.RaisePCodeError(pcBadLibraryCall);
    }
}

void EaxLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    // A fresh scratch context for each call: a new state carries no fields of an earlier message.
    cardcomm::EAX eax;
    if (subCode == 1) {
        NewState(m, eax, lePrefixEAX);
        return;
    }
    if (subCode == 6) {  // result, state, key
        if (!Restore(m, eax, lePrefixEAX, kSecond, kTop)) return;
        uint8_t tag[16];
        eax.GetTag(tag);
        StoreTag(m, 12, tag);
        return;
    }
    if (subCode < 2 || subCode > 5) m.RaisePCodeError(pcBadLibraryCall);
    // state, key, and the nonce, header or data at SP-4
    if (!Restore(m, eax, lePrefixEAX, 12, kSecond)) return;
    uint16_t length = 0;
    switch (subCode) {
        case 2: {
            const uint8_t* nonce = GetStringSlot(m, kTop, length);
            eax.Start(nonce, length);
            break;
        }
        case 3: {
            const uint8_t* header = GetStringSlot(m, kTop, length);
            eax.AddHeader(header, length);
            break;
        }
        case 4: {
            uint8_t* data = StringInPlace(m, kTop, length);
            eax.Encrypt(data, length);
            break;
        }
        default: {
            uint8_t* data = StringInPlace(m, kTop, length);
            eax.Decrypt(data, length);
            break;
        }
    }
    SaveInPlace(m, eax, 12);
}

}  // namespace crypto
