// The Crypto library (0xD0) of terminal programs: DES key parity, MACs with DES or AES,
// encipherment of data, wrapping and unwrapping of commands for secure messaging, and the
// secure-messaging layer of the reader of ComPort. Operands lie at fixed distances below SP and
// stay there; mode words are Integers, keys and IVs strings, a mode list the address of the
// descriptor of a one-dimensional Integer array. Failures end in LibError (and SW1SW2 for the
// reader), never in a P-code error.
#include <cstring>
#include <memory>
#include <vector>

#include "cardcomm/Reader.h"
#include "cardcomm/SecureWipe.h"
#include "cryptolib/LibraryFrame.h"
#include "cryptolib/LibraryState.h"
#include "cryptolib/SecureMessaging.h"
#include "pcode/MachineModel.h"

using cardcomm::CommsException;
using cardcomm::pcBadLibraryCall;

namespace crypto {

namespace {

namespace sv = pcode::SystemVariables;

enum : uint16_t {
    leNoMac = 0x5009,
    leBadModeList = 0x5081,
    leModesRefused = 0x5088,
    leReaderError = 0x508B,
};

// Limits a mode list to 16384 bytes, two per word; ReadModeList refuses a longer array before it
// touches the words.
constexpr int kMaxModeWords = 8192;
constexpr int kCapacity = int(machine::TerminalMachine::WorkBufferSize);

// Takes the whole 16-bit LibError word, unlike the form that is called with a prefix and a code.
void SetLibError(machine::TerminalMachine& m, uint16_t value) { m.SetSysWord(sv::LibError, value); }

// The mode list whose descriptor address is the Integer at SP-n. A descriptor that is not one
// of a one-dimensional Integer array sets LibError 0x5081 and gives an empty list.
std::vector<uint16_t> ReadModeList(machine::TerminalMachine& m, uint32_t n) {
    const uint16_t descriptor = uint16_t(GetIntegerSlot(m, n));
    const uint8_t* head = m.Mem(descriptor, 4);
    // The descriptor starts with the data address, high byte first; 0 there counts as no array.
    // The next byte must be 2, and the byte after it 1 once its top bit is masked off, so 0x81
    // passes as 0x01 does.
    const uint16_t data = uint16_t(head[0] << 8 | head[1]);
    if (data == 0 || head[2] != 2 || (head[3] & 0x7F) != 1) {
        SetLibError(m, leBadModeList);
        return {};
    }
    // Both bounds are signed 16-bit numbers, inclusive and widened to int. Bounds of -1 and 2 give
    // 4 words; -32768 and 32767 give 65536 without overflow, which the limit then refuses.
    const uint8_t* bounds = m.Mem(uint32_t(descriptor) + 4, 4);
    const int lower = int16_t(bounds[0] << 8 | bounds[1]);
    const int upper = int16_t(bounds[2] << 8 | bounds[3]);
    // An array without elements is a valid empty list, so LibError stays as it is.
    if (upper < lower) return {};
    const int count = upper - lower + 1;
    if (count > kMaxModeWords) {
        SetLibError(m, leBadModeList);
        return {};
    }
    const uint8_t* words = m.Mem(data, uint32_t(2 * count));
    std::vector<uint16_t> list(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) list[size_t(i)] = uint16_t(words[2 * i] << 8 | words[2 * i + 1]);
    return list;
}

// The four key strings of a wrap, unwrap or install, from SP-first down in steps of 4.
struct KeyStrings {
    SecretString keyA, ivA, keyB, ivB;
    KeyStrings(machine::TerminalMachine& m, uint32_t first)
        : keyA(m, first), ivA(m, first - 4), keyB(m, first - 8), ivB(m, first - 12) {}
    // The record holds bare pointers into the four strings, so this object must outlive each use
    // of it.
    SMKeyRecord Record() {
        return {keyA.data(), keyA.size(), ivA.data(), ivA.size(),
                keyB.data(), keyB.size(), ivB.data(), ivB.size()};
    }
};

bool OddParity(uint8_t byte) { return __builtin_popcount(byte) % 2 == 1; }

// ---- MACs ---------------------------------------------------------------------------------------

int ModeOf(uint16_t mode) { return (mode >> 8) & 0x0F; }
bool IsAes(uint16_t mode) { return (mode & 0x20) != 0; }

// Checks the parameters and starts the MAC of the mode word in the state.
void MacStart(CryptoLibraryState& s, uint16_t mode, SecretString& key, SecretString& iv) {
    // The check comes first because the code below reads key and iv through bare pointers, with
    // lengths taken from the mode alone. A refusal arrives as an exception, before any of the
    // state is written.
    SecureMessaging::CheckMacParameters(mode, key.size(), iv.size());
    const int k = SecureMessaging::KeyLength(mode);
    // In mode 4 the key string holds two keys of k bytes, one after the other. The second is
    // needed only by MacFinal, so it waits in the state.
    if (ModeOf(mode) == 4) std::memcpy(s.macSecondKey, key.data() + k, size_t(k));
    // Bits 12 to 14 choose the start value: 3 means none, so iv is not read, and 2 is handed to
    // the DES and AES MACs as a flag. Mode 0x3420, for instance, is AES, mode 4, no start value.
    const int source = (mode >> 12) & 0x07;
    const uint8_t* start = source == 3 ? nullptr : iv.data();
    if (!IsAes(mode)) {
        s.macDes.MacInit(key.data(), unsigned(k), start, ModeOf(mode) == 2, source == 2);
    } else if (ModeOf(mode) == 3) {
        // Init counts the key in 4-byte words: a 16-byte key is passed as 4.
        s.macOmac.Init(key.data(), unsigned(k / 4));
        // Init takes no start value here, so the 16 bytes of iv go in as the first block of the
        // message.
        if (start) s.macOmac.Update(start, 16);
    } else {
        s.macAes.MacInit(key.data(), unsigned(k), start, source == 2);
    }
    // Set last, since a non-zero macMode is what marks a MAC as in progress and tells MacUpdate
    // and MacFinal which engine was started.
    s.macMode = mode;
}

void MacUpdate(CryptoLibraryState& s, const uint8_t* data, size_t length) {
    if (!IsAes(s.macMode))
        s.macDes.MacUpdate(data, length);
    else if (ModeOf(s.macMode) == 3)
        s.macOmac.Update(data, length);
    else
        s.macAes.MacUpdate(data, length);
}

// Finishes the MAC into out; returns its length (8 or 16) and clears the MAC in progress.
int MacFinal(CryptoLibraryState& s, uint8_t* out) {
    const uint16_t mode = s.macMode;
    // Bit 15 set switches padding off. The flag reaches the DES and AES MACs; the mode 3 AES MAC
    // is finished without it.
    const bool pad = (mode & 0x8000) == 0;
    const uint8_t* secondKey = ModeOf(mode) == 4 ? s.macSecondKey : nullptr;
    int length = 16;
    if (!IsAes(mode)) {
        s.macDes.MacFinal(pad, secondKey, out);
        length = 8;
    } else if (ModeOf(mode) == 3) {
        s.macOmac.Final(out);
    } else {
        s.macAes.MacFinal(pad, secondKey, out);
    }
    // From here sub-codes 0x13 and 0x14 report leNoMac until a new start, and the copy of the
    // second key is gone.
    s.macMode = 0;
    cardcomm::SecureWipe(s.macSecondKey, sizeof s.macSecondKey);
    return length;
}

void StoreMac(machine::TerminalMachine& m, CryptoLibraryState& s, uint32_t n) {
    uint8_t mac[16];
    const int length = MacFinal(s, mac);
    StoreBytes(m, n, mac, uint32_t(length));
}

// ---- Data and messages --------------------------------------------------------------------------

void Cipher(machine::TerminalMachine& m, bool decrypt) {
    const uint16_t mode = uint16_t(GetIntegerSlot(m, 14));
    SecretString key(m, 12), iv(m, 8);
    // Must precede the cipher calls, which get key and iv as bare pointers without their lengths.
    SecureMessaging::CheckCipherParameters(mode, key.size(), iv.size());
    uint16_t length = 0;
    const uint8_t* data = GetStringSlot(m, 4, length);
    uint8_t* buffer = m.libraryWorkBuffer;
    // The work happens in the machine's buffer because enciphered data may outgrow the string;
    // kCapacity tells EncryptData where to stop. The string at SP-4 is replaced only after
    // success, so an exception leaves it unchanged.
    std::memmove(buffer, data, length);
    const int result =
        decrypt ? SecureMessaging::DecryptData(mode, key.data(), iv.data(), buffer, length)
                : SecureMessaging::EncryptData(mode, key.data(), iv.data(), buffer, length, kCapacity);
    StoreBytes(m, 4, buffer, uint32_t(result));
}

void Wrap(machine::TerminalMachine& m) {
    const std::vector<uint16_t> list = ReadModeList(m, 28);
    KeyStrings keys(m, 26);
    // The four header bytes CLA, INS, P1 and P2 lie in the frame itself, from SP-10 to SP-7.
    const uint16_t header = SlotAddress(m, 10);
    uint8_t cla = m.ReadByte(header);
    const uint8_t ins = m.ReadByte(header + 1u);
    const uint16_t p1p2 = uint16_t(m.ReadByte(header + 2u) << 8 | m.ReadByte(header + 3u));
    const int le = GetIntegerSlot(m, 2);
    uint16_t length = 0;
    const uint8_t* data = GetStringSlot(m, 6, length);
    uint8_t* buffer = m.libraryWorkBuffer;
    std::memmove(buffer, data, length);
    SecureMessaging sm;
    // Any negative Le is passed as -1, so -5 and -1 mean the same, while 0 stays a real value.
    const int wrapped = sm.WrapCommand(list.data(), int(list.size()), keys.Record(), &cla, ins,
                                       p1p2, length, buffer, kCapacity, le < 0 ? -1 : le);
    // CLA is the one header byte that WrapCommand can change. It is written back, like the data,
    // only when wrapping did not throw.
    m.WriteByte(header, cla);
    StoreBytes(m, 6, buffer, uint32_t(wrapped));
}

void Unwrap(machine::TerminalMachine& m) {
    const std::vector<uint16_t> list = ReadModeList(m, 24);
    KeyStrings keys(m, 22);
    const uint16_t sw = uint16_t(GetIntegerSlot(m, 2));
    uint16_t length = 0;
    const uint8_t* data = GetStringSlot(m, 6, length);
    uint8_t* buffer = m.libraryWorkBuffer;
    std::memmove(buffer, data, length);
    SecureMessaging sm;
    uint8_t protection = 0;
    const int plain =
        sm.UnwrapResponse(list.data(), int(list.size()), keys.Record(), buffer, length, sw, &protection);
    StoreBytes(m, 6, buffer, uint32_t(plain));
    // The result byte lies in the frame just below the mode list address at SP-24.
    m.WriteByte(SlotAddress(m, 25), protection);
}

// ---- The reader's layer ---------------------------------------------------------------------------

cardcomm::ProcessorCardReader& CheckedReader(machine::TerminalMachine& m) {
    cardcomm::ProcessorCardReader* reader = m.cardReaders.OpenProcessorReader(m.SysByte(sv::ComPort));
    reader->CheckCard();
    return *reader;
}

// Handles reader failures itself; an SMException passes through to the handler in CryptoLibrary.
void ReaderCall(machine::TerminalMachine& m, uint8_t subCode) {
    try {
        if (subCode == 0x41) {
            const std::vector<uint16_t> list = ReadModeList(m, 18);
            KeyStrings keys(m, 16);
            cardcomm::ProcessorCardReader& reader = CheckedReader(m);
            // The new layer is fully built before it replaces the old one, so if its constructor
            // throws, the reader keeps the layer it had.
            reader.encryptor.algorithm = std::make_unique<SMEncryptor>(
                list.data(), int(list.size()), keys.keyA.data(), keys.keyA.size(), keys.ivA.data(),
                keys.ivA.size(), keys.keyB.data(), keys.keyB.size(), keys.ivB.data(), keys.ivB.size());
        } else if (subCode == 0x42) {
            const std::vector<uint16_t> list = ReadModeList(m, 2);
            cardcomm::ProcessorCardReader& reader = CheckedReader(m);
            // No layer at all is refused like a layer that refuses the list.
            cardcomm::EncryptionAlgorithm* layer = reader.encryptor.algorithm.get();
            if (!layer || !layer->SetModes(list.data(), int(list.size())))
                SetLibError(m, leModesRefused);
        } else {
            // Removing a layer that was never installed is harmless, but the reader and card are
            // still checked first.
            CheckedReader(m).encryptor.algorithm.reset();
        }
    } catch (const CommsException& e) {
        m.SetSysWord(sv::SW1SW2, uint16_t(e.status));
        SetLibError(m, leReaderError);
    }
}

}  // namespace

void CryptoLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    // The state outlives the call, which lets 0x12 start a MAC, 0x13 feed it in as many pieces as
    // needed and 0x14 finish it.
    CryptoLibraryState& state = LibraryState(m, libCrypto);
    try {
        switch (subCode) {
            case 0x01: {
                uint16_t length = 0;
                const uint8_t* text = GetStringSlot(m, 4, length);
                // An empty string counts as having odd parity and gives -1.
                bool odd = true;
                for (uint16_t i = 0; i < length; ++i) odd = odd && OddParity(text[i]);
                SetIntegerSlot(m, 6, odd ? -1 : 0);
                return;
            }
            case 0x02: {
                std::vector<uint8_t> text = GetStringBytes(m, 4);
                for (uint8_t& b : text) {
                    // Flipping the lowest bit changes the bit count by one: 0x03 becomes 0x02 and
                    // 0x00 becomes 0x01, while 0x07 already has three bits set and stays.
                    if (!OddParity(b)) b ^= 0x01;
                }
                StoreBytes(m, 4, text.data(), uint32_t(text.size()));
                return;
            }
            case 0x11: {
                // A scratch state: a one-call MAC leaves the MAC in progress alone.
                CryptoLibraryState scratch;
                SecretString key(m, 16), iv(m, 12);
                MacStart(scratch, uint16_t(GetIntegerSlot(m, 18)), key, iv);
                uint16_t length = 0;
                const uint8_t* data = GetStringSlot(m, 8, length);
                MacUpdate(scratch, data, length);
                StoreMac(m, scratch, 4);
                return;
            }
            case 0x12: {
                SecretString key(m, 8), iv(m, 4);
                // Drops any earlier MAC before the parameters are checked. If MacStart throws, a
                // later 0x13 reports leNoMac instead of adding data to the old MAC.
                state.macMode = 0;
                MacStart(state, uint16_t(GetIntegerSlot(m, 10)), key, iv);
                return;
            }
            case 0x13: {
                if (state.macMode == 0) return SetLibError(m, leNoMac);
                uint16_t length = 0;
                const uint8_t* data = GetStringSlot(m, 4, length);
                MacUpdate(state, data, length);
                return;
            }
            case 0x14:
                if (state.macMode == 0) return SetLibError(m, leNoMac);
                // MacFinal clears macMode, so a second 0x14 without a new start ends in leNoMac.
                StoreMac(m, state, 4);
                return;
            case 0x21: return Cipher(m, false);
            case 0x22: return Cipher(m, true);
            case 0x31: return Wrap(m);
            case 0x32: return Unwrap(m);
            case 0x41:
            case 0x42:
            case 0x43: return ReaderCall(m, subCode);
            default: m.RaisePCodeError(pcBadLibraryCall);
        }
    } catch (const SMException& e) {
        // Refused parameters from the MAC, cipher, wrap and unwrap routines end here, with the
        // exception's code translated into a LibError value.
        SetLibError(m, cardcomm::SMLibError(e.code));
    }
}

}  // namespace crypto
