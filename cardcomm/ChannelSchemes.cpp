// The secure-channel schemes: five that the card chooses in its answer to the start-encryption
// command (DES, AES, EAX, OMAC, shrinking generator) and three that the terminal opens alone
// (the MAC-chained EMV format and the ISO/IEC 7816-4 data-object format with a send sequence
// counter, with two-key or three-key triple DES).
//
// Wrapping grows a command in place: by at most 16 bytes of data plus the change to the
// extended form; the reader's send path checks its buffer against CommandOverhead first.
#include "cardcomm/Crc.h"
#include "cardcomm/Des.h"
#include "cardcomm/Eax.h"
#include "cardcomm/Encryptor.h"
#include "cardcomm/Omac.h"
#include "cardcomm/Random.h"
#include "cardcomm/Reader.h"
#include "cardcomm/Rijndael.h"
#include "cardcomm/SecureWipe.h"
#include "cardcomm/ShrinkingGenerator.h"
#include "errors/Errors.h"

#include <cstring>
#include <vector>

namespace cardcomm {

namespace {

// 61xx counts as success because it announces that response bytes are waiting.
bool IsSuccess(uint8_t sw1, uint8_t sw2) { return (sw1 == 0x90 && sw2 == 0x00) || sw1 == 0x61; }

void PutWord(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

uint32_t GetWord(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Adds one to a big-endian counter, wrapping.
void Increment(uint8_t* counter, int length) {
    // The carry stops at the first byte that does not roll over to zero: 00 FF becomes 01 00.
    for (int i = length - 1; i >= 0; --i) {
        if (++counter[i] != 0) break;
    }
}

// The key of a start command: an extra key by P1 * 256 + P2, or the key numbered P2.
struct StartKey {
    // Points at key bytes owned elsewhere; it is used only while a Start method runs.
    const uint8_t* bytes = nullptr;
    uint16_t length = 0;
};

StartKey FindStartKey(EncryptionParameters& parameters, const uint8_t* command, bool extra) {
    StartKey key;
    if (extra) {
        // P1 0x71 with P2 0x05 looks up extra key 0x7105.
        const auto* found = parameters.FindExtraKey(command[2] * 256u + command[3]);
        if (found) {
            key.bytes = found->bytes;
            key.length = found->length;
        }
    } else {
        key.bytes = parameters.GetKey(command[3], key.length);
    }
    // A key of length zero is treated like a missing one, so callers only have to compare the
    // length with what their algorithm needs.
    if (!key.bytes || key.length == 0) throw CommsException(swKeyNotLoaded);
    return key;
}

void WriteChannel(EncryptionParameters& parameters, uint8_t id, uint8_t p1, uint8_t p2) {
    *parameters.AlgorithmByte() = id;
    uint8_t* number = parameters.KeyNumberBytes();
    number[0] = p1;
    number[1] = p2;
}

// A command in the form in which the schemes rebuild it: the header, the data and Le.
struct Command {
    uint8_t header[4];
    std::vector<uint8_t> data;
    int le = -1;  // as coded; -1 absent
    bool extended = false;

    // Analyses the APDU, changing it to the extended form when Lc or Le reaches `limit`.
    Command(uint8_t* apdu, uint16_t& length, int limit) {
        // Everything is copied out of the APDU because Emit later writes the rebuilt command over
        // the same buffer. The limit is 256 minus the bytes a scheme adds: with 8 added, an Lc of
        // 248 would become 256 and no longer fit one byte. A limit of 0 switches the conversion
        // off.
        ApduInfo info;
        AnalyseCommandApdu(apdu, length, info);
        if (limit > 0 && (info.Lc >= limit || info.Le >= limit)) MakeExtendedApdu(apdu, length, info);
        std::memcpy(header, apdu, 4);
        if (info.Lc) data.assign(info.data, info.data + info.Lc);
        le = info.Le;
        extended = info.extended;
    }
    // The length field for n data bytes: one byte, or 00 hh ll.
    void PutLc(std::vector<uint8_t>& out, size_t n) const {
        if (extended) {
            out.push_back(0);
            out.push_back(uint8_t(n >> 8));
        }
        // In the short form only the low 8 bits are written, so the caller has to keep n below
        // 256, through the limit or a check of its own.
        out.push_back(uint8_t(n));
    }
    void PutLe(std::vector<uint8_t>& out, int value) const {
        if (extended) out.push_back(uint8_t(value >> 8));
        out.push_back(uint8_t(value));
    }
    // The new Le of a scheme that adds `grow` bytes to the response.
    int GrownLe(int grow) const { return le < 0 ? grow : le == 0 ? 0 : le + grow; }
};

void Emit(const std::vector<uint8_t>& command, uint8_t* apdu, uint16_t& length) {
    // Knows nothing of the buffer's capacity: the room for the grown command must have been
    // ensured before the scheme is called.
    std::memcpy(apdu, command.data(), command.size());
    length = uint16_t(command.size());
}

// ---- Card-negotiated schemes -------------------------------------------------------------------

// The common start of the DES, AES, EAX and OMAC schemes.
struct StartInfo {
    // ra and rc point into the start command and the card's answer. For OMAC they may point at no
    // share at all, because its start command may end after five bytes, and they must not be read.
    uint8_t id = 0;
    StartKey key;
    const uint8_t* ra = nullptr;  // the terminal's random share
    const uint8_t* rc = nullptr;  // the card's random share
};

enum class Family { Des, Aes, Eax, Omac };

int FamilyKeyLength(Family family, uint8_t id) {
    if (family == Family::Des) return AlgorithmKeyLength(id);
    // The two low bits select 16, 24 or 32 bytes for 1, 2 and 3. The schemes pass the same size as
    // 2 + 2 * n words of 32 bits, so both formulas have to change together.
    return 8 + 8 * (id & 0x03);
}

bool FamilyHasId(Family family, uint8_t id) {
    switch (family) {
        case Family::Des: return id >= 0x21 && id <= 0x25;
        case Family::Aes: return id >= 0x31 && id <= 0x33;
        case Family::Eax: return id >= 0x41 && id <= 0x43;
        default: return id >= 0x81 && id <= 0x83;
    }
}

// Checks the start command and the card's answer and settles algorithm, key and random shares. P1
// either names the wanted algorithm (0 leaves the choice to the card) or marks an extra key; then
// the first data byte names the algorithm and the share starts one byte later. The channel is
// recorded at the very end, so a failed start leaves the parameters as they were.
StartInfo CommonStart(Family family, EncryptionParameters& parameters, const uint8_t* command,
                      uint16_t length, const uint8_t* answer, uint16_t answerLength) {
    StartInfo s;
    const uint8_t p1 = command[2];
    // EAX and OMAC test for 0x70 to 0x7F only: the OMAC identifiers 0x81 to 0x83 lie above 0x70
    // and would otherwise be taken for extra keys.
    const bool extra = (family == Family::Des || family == Family::Aes) ? p1 >= 0x70
                                                                          : (p1 & 0xF0) == 0x70;
    // True for header, Lc, data and Le with matching lengths. DES with a four-byte share gives 4 +
    // 1 + 4 + 1 = 10 bytes, or 11 with the algorithm byte of an extra key.
    const bool case4 = length >= 6 && length == command[4] + 6;
    const int shareLength = family == Family::Des ? 4 : 8;
    if (family == Family::Omac) {
        // OMAC uses no random shares, so five bytes without data are enough; an extra key still
        // needs one data byte to name the algorithm.
        if (extra ? !(case4 && length > 6) : !(length == 5 || case4))
            throw CommsException(swLcLeError);
    } else if (!case4 || length < 6 + shareLength + (extra ? 1 : 0)) {
        throw CommsException(swLcLeError);
    }
    const uint8_t wanted = extra ? command[5] : p1;
    s.ra = command + 5 + (extra ? 1 : 0);
    s.key = FindStartKey(parameters, command, extra);

    bool shortDes = false;
    switch (family) {
        case Family::Des:
            // Answer lengths include SW1 SW2: 7 is identifier, four share bytes and status, 6 the
            // same without the identifier, 11 has an eight-byte share, and the 3 of OMAC has none.
            shortDes = answerLength == 6;
            if (answerLength != 7 && !shortDes) throw CommsException(swCardError);
            break;
        case Family::Omac:
            if (answerLength != 3) throw CommsException(swCardError);
            break;
        default:
            if (answerLength != 11) throw CommsException(swCardError);
            break;
    }
    if (shortDes) {
        // The short answer names no algorithm, so P1 decides, and when P1 is 0 the key length
        // does: below 16 bytes 0x21, otherwise 0x22.
        s.id = p1 != 0 ? p1 : s.key.length < 16 ? 0x21 : 0x22;
        s.rc = answer;
    } else {
        s.id = answer[0];
        s.rc = answer + 1;
    }
    // A card that answers with another algorithm than the one demanded is refused.
    if (wanted != 0 && wanted != s.id) throw CommsException(swCardError);
    if (!FamilyHasId(family, s.id)) throw CommsException(swCardError);
    // A longer key is accepted; the schemes then use only its leading bytes.
    if (s.key.length < FamilyKeyLength(family, s.id)) throw CommsException(swKeyTooShort);
    WriteChannel(parameters, s.id, family == Family::Omac || !extra ? 0x00 : p1, command[3]);
    return s;
}

// The data field of the CRC schemes: data, Le flag, Le, zero fill, CRC-32.
std::vector<uint8_t> CrcField(const Command& c, int zeros) {
    // The checksum covers the header, the original Lc (left out when there is no data), the data,
    // the Le flag and Le, but not the zeros. It uses the Lc from before the growth, not the one
    // that is sent.
    uint32_t crc = 0;
    Crc32Update(&crc, c.header, 4);
    if (!c.data.empty()) {
        std::vector<uint8_t> lc;
        c.PutLc(lc, c.data.size());
        Crc32Update(&crc, lc.data(), lc.size());
        Crc32Update(&crc, c.data.data(), c.data.size());
    }
    std::vector<uint8_t> field = c.data;
    const size_t leAt = field.size();
    // The flag keeps an absent Le, written as 0, apart from a coded Le of 0.
    field.push_back(c.le >= 0 ? 1 : 0);
    c.PutLe(field, c.le < 0 ? 0 : c.le);
    Crc32Update(&crc, field.data() + leAt, field.size() - leAt);
    // The caller picks the number of zeros so that the growth is constant. For DES it is 1 + 1 + 2
    // + 4 = 8 in the short form and 1 + 2 + 1 + 4 = 8 in the extended one; for AES 10 or 9 zeros
    // make it 16.
    field.insert(field.end(), size_t(zeros), 0);
    field.resize(field.size() + 4);
    PutWord(field.data() + field.size() - 4, crc);
    return field;
}

// Checks and removes the trailer of a DES or AES response: inner SW1 SW2, zeros, and for the
// CRC forms a CRC-32 over data and inner SW.
void CheckTrailer(uint8_t* response, uint16_t& length, int block, bool withCrc, int failure) {
    // The last `block` plaintext bytes are the trailer, followed by the clear SW1 SW2. The callers
    // must have made sure that the response holds at least block + 2 bytes.
    const int plain = length - 2;
    const uint8_t* trailer = response + plain - block;
    // The status inside the cryptogram must equal the one sent in clear, which binds the clear
    // status to the protected response.
    bool good = trailer[0] == response[length - 2] && trailer[1] == response[length - 1];
    const int zeros = withCrc ? block - 6 : block - 2;
    for (int i = 0; i < zeros; ++i) good = good && trailer[2 + i] == 0;
    if (withCrc) {
        // Data and inner status lie next to each other, so one run covers both; plain - block + 2
        // is the data length plus two.
        const uint32_t crc = Crc32(response, size_t(plain - block + 2));
        good = good && GetWord(trailer + 2 + zeros) == crc;
    }
    if (!good) throw CommsException(failure);
    const int data = plain - block;
    // Puts the status directly behind the data, so that the caller sees an ordinary response.
    response[data] = trailer[0];
    response[data + 1] = trailer[1];
    length = uint16_t(data + 2);
}

// A bare status word: a successful one should have come protected.
bool BareStatus(const uint8_t* response, uint16_t length) {
    // An error status passes through unchanged and leaves the cipher state untouched, because
    // nothing was deciphered.
    if (length != 2) return false;
    if (IsSuccess(response[0], response[1])) throw CommsException(swCardError);
    return true;
}

// DES and triple DES in CBC with ciphertext stealing. Identifiers below 0x23 encipher the whole
// command with a zero-filled trailer, those from 0x23 on the data with a CRC-32. Commands and
// responses work on the same chaining value, which Start seeds from both random shares, so they
// must pass through in the order in which they are exchanged.
class DesEncryptor : public EncryptionAlgorithm, public DES {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;
    ~DesEncryptor() override {
        SecureWipe(key, sizeof key);
        SecureWipe(chain, sizeof chain);
    }

    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t length,
               const uint8_t* answer, uint16_t answerLength) override {
        const StartInfo s = CommonStart(Family::Des, parameters, command, length, answer, answerLength);
        algorithmId = s.id;
        std::memcpy(key, s.key.bytes, size_t(AlgorithmKeyLength(s.id)));
        // The terminal's share encloses the card's: ra0 ra1 rc0 rc1 rc2 rc3 ra2 ra3. The card has
        // to build the same order, or the first block already differs.
        const uint8_t c[8] = {s.ra[0], s.ra[1], s.rc[0], s.rc[1], s.rc[2], s.rc[3], s.ra[2], s.ra[3]};
        std::memcpy(chain, c, 8);
    }

    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        const Command c(apdu, length, 248);
        const bool withCrc = algorithmId >= 0x23;
        std::vector<uint8_t> out(c.header, c.header + 4);
        std::vector<uint8_t> field;
        if (!withCrc) {
            // Command turns an APDU with Lc or Le of 248 or more into the extended form, so this
            // also refuses a short command that asks for that many bytes.
            if (c.extended) throw CommsException(swCommandTooLong);
            // The whole command (with Lc 00 when it had no data) and zeros to Lc + 8 bytes.
            field.assign(c.header, c.header + 4);
            field.push_back(uint8_t(c.data.size()));
            field.insert(field.end(), c.data.begin(), c.data.end());
            if (c.le >= 0) field.push_back(uint8_t(c.le));
            // Ten data bytes with Le give 4 + 1 + 10 + 1 = 16 bytes, filled to 18. At least two
            // zeros are left, and the field is 8 bytes longer than the data.
            field.resize(c.data.size() + 8, 0);
        } else {
            if (c.extended && c.data.size() > 9968) throw CommsException(swCommandTooLong);
            field = CrcField(c, c.extended ? 1 : 2);
        }
        // Ciphertext stealing keeps the field's length, so no padding is needed and Lc grows by
        // exactly 8.
        EncryptCbcCts(key, unsigned(AlgorithmKeyLength(algorithmId)), chain, field.data(), field.size());
        c.PutLc(out, field.size());
        out.insert(out.end(), field.begin(), field.end());
        if (!withCrc) {
            // These forms leave Le as it was, or absent; the CRC forms send one that includes the
            // 8 added response bytes.
            if (c.le >= 0) out.push_back(uint8_t(c.le));
        } else {
            c.PutLe(out, c.GrownLe(8));
        }
        Emit(out, apdu, length);
    }

    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        if (BareStatus(response, length)) return true;
        // The smallest protected response is the 8-byte trailer and the clear status, which is
        // left out of the deciphering below.
        if (length < 10) throw CommsException(swCardError);
        DecryptCbcCts(key, unsigned(AlgorithmKeyLength(algorithmId)), chain, response, length - 2u);
        CheckTrailer(response, length, 8, algorithmId >= 0x23, swBadDesResponse);
        return true;
    }

    int CommandOverhead(uint16_t, uint16_t) override { return 8; }
    int ResponseOverhead(uint16_t) override { return 8; }

    uint8_t key[24] = {};
    uint8_t chain[8] = {};
};

class AesEncryptor : public EncryptionAlgorithm, public Rijndael {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;
    ~AesEncryptor() override { SecureWipe(chain, sizeof chain); }

    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t length,
               const uint8_t* answer, uint16_t answerLength) override {
        const StartInfo s = CommonStart(Family::Aes, parameters, command, length, answer, answerLength);
        algorithmId = s.id;
        // Identifier 0x32 gives 2 + 2 * 2 = 6 words, a 24-byte key; CommonStart has already
        // checked that the key is that long.
        keyWords = 2 + 2 * (s.id & 0x03);
        SetKey(s.key.bytes, keyWords);
        // The starting value is the first half of the terminal's share, the card's eight bytes,
        // then the terminal's second half.
        std::memcpy(chain, s.ra, 4);
        std::memcpy(chain + 4, s.rc, 8);
        std::memcpy(chain + 12, s.ra + 4, 4);
    }

    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        const Command c(apdu, length, 240);
        if (c.data.size() > 9968) throw CommsException(swCommandTooLong);
        std::vector<uint8_t> field = CrcField(c, c.extended ? 9 : 10);
        EncryptCbcCts(chain, field.data(), field.size());
        std::vector<uint8_t> out(c.header, c.header + 4);
        c.PutLc(out, field.size());
        out.insert(out.end(), field.begin(), field.end());
        // Le is always sent, even when the command had none, because the response brings at least
        // the 16-byte trailer.
        c.PutLe(out, c.GrownLe(16));
        Emit(out, apdu, length);
    }

    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        if (BareStatus(response, length)) return true;
        if (length < 18) throw CommsException(swCardError);
        DecryptCbcCts(chain, response, length - 2u);
        CheckTrailer(response, length, 16, true, swBadAesResponse);
        return true;
    }

    int CommandOverhead(uint16_t, uint16_t) override { return 16; }
    int ResponseOverhead(uint16_t) override { return 16; }

    uint8_t chain[16] = {};
};

// The tagged schemes: the command keeps its data (OMAC) or enciphers it (EAX) and carries a
// 16-byte tag after it; under T=0 the new Le also stands in the tag's last byte(s).
template <typename Context, Family kFamily>
class TaggedEncryptor : public EncryptionAlgorithm, public Context {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;

    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t length,
               const uint8_t* answer, uint16_t answerLength) override {
        const StartInfo s = CommonStart(kFamily, parameters, command, length, answer, answerLength);
        algorithmId = s.id;
        this->Init(s.key.bytes, unsigned(2 + 2 * (s.id & 0x03)));
        if constexpr (kFamily == Family::Eax) {
            uint8_t nonce[16];
            std::memcpy(nonce, s.ra, 4);
            std::memcpy(nonce + 4, s.rc, 8);
            std::memcpy(nonce + 12, s.ra + 4, 4);
            // The qualified name is needed because the class's own Start hides the one of the EAX
            // context.
            this->EAX::Start(nonce, 16);
        }
    }

    // The tag covers the header with the new Lc, the data and the new Le, so all three are built
    // before it is computed. For 20 data bytes in the short form Lc becomes 36 and the command 4 +
    // 1 + 36 + 1 = 42 bytes long.
    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        const Command c(apdu, length, 240);
        if (c.data.size() > 9968) throw CommsException(swCommandTooLong);
        std::vector<uint8_t> out(c.header, c.header + 4);
        c.PutLc(out, c.data.size() + 16);
        std::vector<uint8_t> newLe;
        c.PutLe(newLe, c.GrownLe(16));
        std::vector<uint8_t> data = c.data;
        uint8_t tag[16];
        if constexpr (kFamily == Family::Eax) {
            this->AddHeader(out.data(), out.size());
            this->AddHeader(newLe.data(), newLe.size());
            this->Encrypt(data.data(), data.size());
            this->GetTag(tag);
            // The command's tag becomes the nonce for the response, so each message depends on the
            // one before. It is the full tag, taken before the T=0 form below overwrites its end
            // in the output.
            this->EAX::Start(tag, 16);
        } else {
            // OMAC starts afresh for every message and keeps no chain between command and
            // response.
            this->Reset();
            this->Update(out.data(), out.size());
            this->Update(data.data(), data.size());
            this->Update(newLe.data(), newLe.size());
            this->Final(tag);
        }
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), tag, tag + 16);
        if (!protocolIsT1) std::memcpy(out.data() + out.size() - newLe.size(), newLe.data(), newLe.size());
        out.insert(out.end(), newLe.begin(), newLe.end());
        Emit(out, apdu, length);
    }

    // The response is laid out as data, 16-byte tag, SW1 SW2, and the tag also covers the status.
    // EAX deciphers in place before the tag can be compared, so the buffer must not be used after
    // an exception.
    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        if (BareStatus(response, length)) return true;
        if (length < 18) throw CommsException(swCardError);
        const int data = length - 18;
        uint8_t* received = response + data;
        const uint8_t* sw = response + length - 2;
        uint8_t tag[16];
        if constexpr (kFamily == Family::Eax) {
            this->Decrypt(response, size_t(data));
            this->AddHeader(sw, 2);
            this->GetTag(tag);
        } else {
            this->Reset();
            this->Update(response, size_t(data));
            this->Update(sw, 2);
            this->Final(tag);
        }
        if (std::memcmp(tag, received, 16) != 0) throw CommsException(swBadAesResponse);
        // Has to come before the status is moved: `received` points to the place right behind the
        // data, and the next two lines overwrite its first two bytes.
        if constexpr (kFamily == Family::Eax) this->EAX::Start(received, 16);
        response[data] = sw[0];
        response[data + 1] = sw[1];
        length = uint16_t(data + 2);
        return true;
    }

    int CommandOverhead(uint16_t, uint16_t) override { return 16; }
    int ResponseOverhead(uint16_t) override { return 16; }
};

using OMACEncryptor = TaggedEncryptor<OMAC, Family::Omac>;
using EAXEncryptor = TaggedEncryptor<EAX, Family::Eax>;

// A stream cipher over the data field. Identifier 0x11 only enciphers; 0x12 also adds two random
// bytes and a CRC-16, so its data grow by 4 bytes. Header, Le and the response's status stay in
// clear.
class SG_LFSR_Encryptor : public EncryptionAlgorithm, public SG_LFSR {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;

    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t length,
               const uint8_t* answer, uint16_t answerLength) override {
        if (length != 10 || command[4] != 4) throw CommsException(swLcLeError);
        if (answerLength != 6) throw CommsException(swCardError);
        algorithmId = command[2];
        const StartKey key = FindStartKey(parameters, command, false);
        if (key.length < 8) throw CommsException(swKeyTooShort);
        const uint32_t a = GetWord(parameters.PolynomialABytes());
        const uint32_t b = GetWord(parameters.PolynomialBBytes());
        // A polynomial of all ones counts as not loaded.
        if (a == 0xFFFFFFFF || b == 0xFFFFFFFF) throw CommsException(swPolyNotLoaded);
        polynomialA = a;
        polynomialB = b;
        const uint8_t* ra = command + 5;
        const uint8_t* rc = answer;
        // Both register fills depend on key and shares: the first takes key bytes 0 to 3 with ra0
        // ra1 rc0 rc1, the second key bytes 4 to 7 with rc2 rc3 ra2 ra3. Later key bytes are not
        // used.
        const uint8_t mixA[4] = {ra[0], ra[1], rc[0], rc[1]};
        const uint8_t mixB[4] = {rc[2], rc[3], ra[2], ra[3]};
        Init(GetWord(key.bytes) ^ GetWord(mixA), GetWord(key.bytes + 4) ^ GetWord(mixB));
    }

    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        // A zero at this place with more bytes behind it marks the extended form, which this
        // scheme does not handle.
        if (length > 6 && apdu[4] == 0) throw CommsException(swFunctionNotSupported);
        if (algorithmId == 0x12) {
            if (length <= 5) {
                // A command without data gets an Lc of 0 inserted so that the steps below find one
                // layout. Le moves one place back first, as its old place becomes Lc.
                if (length == 5) apdu[5] = apdu[4];
                apdu[4] = 0;
                ++length;
            } else if (apdu[4] >= 252) {
                throw CommsException(swCommandTooLong);
            }
            const int lc = apdu[4];
            if (length != lc + 5 && length != lc + 6) throw CommsException(swLcLeError);
            const bool hasLe = length == lc + 6;
            // Le has to be saved here because the random bytes are written over its place.
            const uint8_t le = hasLe ? apdu[length - 1] : 0;
            uint8_t* end = apdu + 5 + lc;
            ProcessRandomGetBytes(end, 2);
            // The CRC is computed with an Lc that counts the random bytes but not the CRC itself;
            // the final Lc is set afterwards. Ten data bytes are checked with Lc 12 and sent with
            // Lc 14.
            apdu[4] = uint8_t(lc + 2);
            uint16_t crc = 0;
            Crc16Update(&crc, apdu, size_t(5 + lc + 2));
            if (hasLe) Crc16Update(&crc, &le, 1);
            end[2] = uint8_t(crc >> 8);
            end[3] = uint8_t(crc);
            apdu[4] = uint8_t(lc + 4);
            length = uint16_t(5 + lc + 4);
            if (hasLe) apdu[length++] = le;
        }
        // Covers data, random bytes and CRC. A plain 0x11 command of four or five bytes has no
        // data field and goes out unchanged.
        if (length >= 6) KeyStream(apdu + 5, apdu[4]);
    }

    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        if (length < 2) throw CommsException(swCardError);
        if (length == 2 && !IsSuccess(response[0], response[1])) return true;
        KeyStream(response, length - 2u);
        if (algorithmId == 0x12) {
            if (length < 6) throw CommsException(swBadResponseCRC);
            // With 0x12 the deciphered part ends in two extra bytes and the CRC. The CRC covers
            // the data, the two bytes and the clear status, which then moves up behind the data.
            const int data = length - 6;
            uint16_t crc = 0;
            Crc16Update(&crc, response, size_t(data + 2));
            Crc16Update(&crc, response + length - 2, 2);
            if (crc != (response[data + 2] << 8 | response[data + 3]))
                throw CommsException(swBadResponseCRC);
            response[data] = response[length - 2];
            response[data + 1] = response[length - 1];
            length = uint16_t(data + 2);
        }
        return true;
    }

    int CommandOverhead(uint16_t, uint16_t) override { return algorithmId == 0x12 ? 4 : 0; }
    int ResponseOverhead(uint16_t) override { return algorithmId == 0x12 ? 4 : 0; }

private:
    // A polynomial B that lets register B die would send the rest in clear: refused.
    void KeyStream(uint8_t* data, size_t length) {
        if (!Crypt(data, length)) throw CommsException(swPolyNotLoaded);
    }
};

// ---- Terminal-side schemes ---------------------------------------------------------------------

// The retail MAC (ISO/IEC 9797-1 algorithm 3, padding method 2) under a 16- or 24-byte key,
// from a starting value (null: zeros) that is first enciphered with single DES when asked.
void RetailMac(const uint8_t* key, unsigned keyLength, const uint8_t* start, bool encipherStart,
               const uint8_t* data, size_t length, uint8_t* out) {
    DES des;
    des.Mac(key, keyLength, start, data, length, true, encipherStart, true, nullptr, out);
}

// Pads with 0x80 and zeros to a multiple of 8 and enciphers in CBC from `iv` (null: zeros).
std::vector<uint8_t> PadAndEncipher(const uint8_t* key, unsigned keyLength, const uint8_t* iv,
                                    const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> data = plain;
    data.push_back(0x80);
    // Padding is always added, so data that already fill their blocks gain one more: 5 bytes
    // become 8, and 8 become 16.
    data.resize((data.size() + 7) / 8 * 8, 0);
    DES des;
    des.mode = DES::CBC;
    des.Encrypt(key, keyLength, iv, data.data(), data.size());
    return data;
}

// Deciphers a CBC cryptogram and removes its padding; false when the length or the padding is
// wrong.
bool DecipherAndUnpad(const uint8_t* key, unsigned keyLength, const uint8_t* iv, uint8_t* data,
                      size_t& length) {
    // Excluding zero also keeps length - 8 from wrapping in the unsigned arithmetic below.
    if (length == 0 || length % 8) return false;
    DES des;
    des.mode = DES::CBC;
    des.Decrypt(key, keyLength, iv, data, length);
    size_t i = length;
    while (i > length - 8 && data[i - 1] == 0) --i;
    // The search stays within the last block, since the padding is at most 8 bytes long. A last
    // block of 41 42 80 and five zeros stops at i = 3 and gives a length of 2; a block of zeros
    // only has no marker and fails.
    if (i == length - 8 || data[i - 1] != 0x80) return false;
    length = i - 1;
    return true;
}

StartKey LocalKey(EncryptionParameters& parameters, const uint8_t* command, uint16_t needed) {
    const StartKey key = FindStartKey(parameters, command, false);
    if (key.length < needed) throw CommsException(swKeyTooShort);
    return key;
}

// Each MAC enters the next one, across commands and responses, so both sides must process every
// protected message once and in order. The card is not asked at the start: Start takes only a
// four-byte header and loads a cipher key and a MAC key from one 32-byte key.
class EMVEncryptor : public EncryptionAlgorithm, public DES {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;
    ~EMVEncryptor() override {
        SecureWipe(cipherKey, sizeof cipherKey);
        SecureWipe(macKey, sizeof macKey);
    }

    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t length,
               const uint8_t*, uint16_t) override {
        if (length != 4) throw CommsException(swLcLeError);
        const uint8_t p1 = command[2];
        if (p1 < 0xC0 || p1 > 0xC2) throw CommsException(swUnknownAlgorithm);
        const StartKey key = LocalKey(parameters, command, 32);
        std::memcpy(cipherKey, key.bytes, 16);
        std::memcpy(macKey, key.bytes + 16, 16);
        algorithmId = p1;
        firstCommand = true;
        WriteChannel(parameters, p1, 0x00, command[3]);
    }

    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        const Command c(apdu, length, 0);
        const size_t plainLc = c.data.size() + 8;
        if (!c.extended && plainLc >= 256) throw CommsException(swCommandTooLong);
        std::vector<uint8_t> input;
        // The first command after Start has no predecessor; later ones put the previous MAC in
        // front as an extra block.
        if (!firstCommand) input.assign(macChain, macChain + 8);
        input.insert(input.end(), c.header, c.header + 4);
        // The MAC is taken over the plain data with the Lc they would have unenciphered, and Le is
        // not included. Ten data bytes are checked with Lc 18, though under 0xC1 they go out
        // padded to 16 with Lc 24.
        c.PutLc(input, plainLc);
        input.insert(input.end(), c.data.begin(), c.data.end());
        RetailMac(macKey, 16, nullptr, false, input.data(), input.size(), macChain);

        std::vector<uint8_t> data = c.data;
        // Under 0xC1 the first command is sent with its data in clear and only a MAC; enciphering
        // starts with the second.
        if (algorithmId == 0xC1 && !firstCommand) {
            data = PadAndEncipher(cipherKey, 16, nullptr, c.data);
            if (!c.extended && data.size() + 8 >= 256) throw CommsException(swCommandTooLong);
        }
        firstCommand = false;
        std::vector<uint8_t> out(c.header, c.header + 4);
        c.PutLc(out, data.size() + 8);
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), macChain, macChain + 8);
        if (c.le >= 0) c.PutLe(out, c.le);
        Emit(out, apdu, length);
    }

    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        // A bare status is accepted whatever its value and leaves the MAC chain where it was.
        if (length == 2) return true;
        if (length < 10) throw CommsException(swBadDesResponse);
        const uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
        size_t data = length - 10u;
        uint8_t received[8];
        std::memcpy(received, response + data, 8);
        if (algorithmId == 0xC1 && !DecipherAndUnpad(cipherKey, 16, nullptr, response, data))
            throw CommsException(swBadDesResponse);
        // The response's MAC covers the previous MAC and the deciphered data, so deciphering has
        // to come first. The result replaces the chain and serves the next command.
        std::vector<uint8_t> input(macChain, macChain + 8);
        input.insert(input.end(), response, response + data);
        RetailMac(macKey, 16, nullptr, false, input.data(), input.size(), macChain);
        if (std::memcmp(macChain, received, 8) != 0) throw CommsException(swBadDesResponse);
        response[data] = sw1;
        response[data + 1] = sw2;
        length = uint16_t(data + 2);
        return true;
    }

    bool HasLocalEnd() override { return true; }
    int LocalEndData(uint8_t* buffer) override {
        std::memcpy(buffer, macChain, 8);
        return 8;
    }

    uint8_t cipherKey[16] = {};
    uint8_t macKey[16] = {};
    bool firstCommand = false;
    uint8_t macChain[8] = {};
};

// The ISO/IEC 7816-4 format: DO87 (01 and the cryptogram), DO97 (Le), DO8E (retail MAC) in
// commands; DO99 or DO87 and DO8E in responses. With two-key triple DES one send sequence
// counter serves the MAC and the cipher runs from zero; with three-key triple DES the cipher
// and the MAC each have a counter.
template <bool kThreeKey>
class SequenceCounterEncryptor : public EncryptionAlgorithm, public DES {
public:
    static constexpr unsigned kKeyLength = kThreeKey ? 24 : 16;
    static constexpr uint8_t kP1 = kThreeKey ? 0xC3 : 0xC2;

    using EncryptionAlgorithm::EncryptionAlgorithm;
    ~SequenceCounterEncryptor() override {
        SecureWipe(cipherKey, sizeof cipherKey);
        SecureWipe(macKey, sizeof macKey);
    }

    void Start(EncryptionParameters& parameters, const uint8_t* command, uint16_t length,
               const uint8_t*, uint16_t) override {
        if (length < 4 || command[2] != kP1) throw CommsException(swUnknownAlgorithm);
        // The start data hold one 8-byte counter or two, the cipher's before the MAC's, and no Le
        // may follow. The key must be twice the cipher's key length: 32 or 48 bytes.
        const unsigned counters = kThreeKey ? 16 : 8;
        if (length != 5 + counters || command[4] != counters) throw CommsException(swLcLeError);
        const StartKey key = LocalKey(parameters, command, uint16_t(2 * kKeyLength));
        std::memcpy(cipherKey, key.bytes, kKeyLength);
        std::memcpy(macKey, key.bytes + kKeyLength, kKeyLength);
        if (kThreeKey) {
            std::memcpy(cipherCounter, command + 5, 8);
            std::memcpy(macCounter, command + 13, 8);
        } else {
            std::memcpy(macCounter, command + 5, 8);
        }
        WriteChannel(parameters, kP1, 0x00, command[3]);
    }

    void EncryptCommand(uint8_t* apdu, uint16_t& length) override {
        // Marks secure messaging with an authenticated header in the class byte. It is set before
        // the copy is taken, so that the MAC and the sent header both contain it.
        apdu[0] |= 0x0C;
        const Command c(apdu, length, 0);
        std::vector<uint8_t> objects;
        if (!c.data.empty()) {
            const std::vector<uint8_t> cryptogram = PadAndEncipher(cipherKey, kKeyLength, CipherStart(), c.data);
            objects.push_back(0x87);
            // The length includes the 01 in front of the cryptogram: five data bytes give 87 09 01
            // and eight cipher bytes.
            PutBerLength(objects, cryptogram.size() + 1);
            objects.push_back(0x01);
            objects.insert(objects.end(), cryptogram.begin(), cryptogram.end());
        }
        if (c.le >= 0) {
            objects.push_back(0x97);
            if (!c.extended) {
                objects.push_back(1);
            } else if (!c.data.empty()) {
                // An extended Le has two bytes when an Lc precedes it and three, with a leading
                // 00, when it stands alone; the object repeats that coding.
                objects.push_back(2);
                objects.push_back(uint8_t(c.le >> 8));
            } else {
                objects.push_back(3);
                objects.push_back(0);
                objects.push_back(uint8_t(c.le >> 8));
            }
            objects.push_back(uint8_t(c.le));
        }
        std::vector<uint8_t> input(c.header, c.header + 4);
        if (!objects.empty()) {
            // Fills the four header bytes to one block. Without objects this is left out, because
            // the padding of the MAC itself then gives the same block.
            const uint8_t pad[4] = {0x80, 0, 0, 0};
            input.insert(input.end(), pad, pad + 4);
            input.insert(input.end(), objects.begin(), objects.end());
        }
        uint8_t mac[8];
        Mac(input, mac);
        objects.push_back(0x8E);
        objects.push_back(0x08);
        objects.insert(objects.end(), mac, mac + 8);

        std::vector<uint8_t> out(c.header, c.header + 4);
        c.PutLc(out, objects.size());
        out.insert(out.end(), objects.begin(), objects.end());
        // The real Le travels in its data object; the outer one asks for the maximum.
        c.PutLe(out, 0);
        if (!c.extended && out.size() > 260) throw CommsException(swCommandTooLong);
        Emit(out, apdu, length);
    }

    bool DecryptResponse(uint8_t* response, uint16_t& length) override {
        if (length == 2) {
            // A bare success is refused. A bare error gives false, where the other schemes return
            // true, and moves no counter.
            if (IsSuccess(response[0], response[1])) throw CommsException(swBadDesResponse);
            return false;
        }
        // From the end: two status bytes, eight MAC bytes, then 8E 08. The minimum of 16 leaves
        // room for a four-byte status object in front.
        if (length < 16 || response[length - 12] != 0x8E || response[length - 11] != 0x08)
            throw CommsException(swBadDesResponse);
        const uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
        const size_t objects = length - 12u;
        uint8_t mac[8];
        // Response and command each advance the MAC counter once, so a response that is skipped or
        // checked twice puts both sides out of step.
        Mac(std::vector<uint8_t>(response, response + objects), mac);
        if (std::memcmp(mac, response + length - 10, 8) != 0) throw CommsException(swBadDesResponse);

        if (objects == 4 && response[0] == 0x99 && response[1] == 0x02) {
            if (response[2] != sw1 || response[3] != sw2) throw CommsException(swBadDesResponse);
            response[0] = sw1;
            response[1] = sw2;
            length = 2;
            return true;
        }
        // One DO87 that fills the rest exactly.
        if (objects < 3 || response[0] != 0x87) throw CommsException(swBadDesResponse);
        // Lengths below 0x80 stand alone; 81 and 82 announce one or two length bytes. A cut-off 81
        // or 82 falls through to the last branch and is refused. For 87 81 89 the value is 137,
        // its first byte is at 3, and the objects must be 140 bytes long.
        size_t at = 1, value = response[at++];
        if (value == 0x81 && objects > at) {
            value = response[at++];
        } else if (value == 0x82 && objects > at + 1) {
            value = size_t(response[at] << 8 | response[at + 1]);
            at += 2;
        } else if (value >= 0x80) {
            throw CommsException(swBadDesResponse);
        }
        if (at + value != objects || value < 1 || response[at] != 0x01)
            throw CommsException(swBadDesResponse);
        size_t plain = value - 1;
        // Moves the cryptogram to the start of the buffer, where it is deciphered in place; source
        // and target may overlap. The status was saved earlier because later writes can reach its
        // place.
        std::memmove(response, response + at + 1, plain);
        if (!DecipherAndUnpad(cipherKey, kKeyLength, CipherStart(), response, plain))
            throw CommsException(swBadDesResponse);
        response[plain] = sw1;
        response[plain + 1] = sw2;
        length = uint16_t(plain + 2);
        return true;
    }

    bool HasLocalEnd() override { return true; }

    uint8_t cipherKey[kKeyLength] = {};
    uint8_t cipherCounter[8] = {};
    uint8_t macKey[kKeyLength] = {};
    uint8_t macCounter[8] = {};  // the send sequence counter of the two-key form

private:
    static void PutBerLength(std::vector<uint8_t>& out, size_t length) {
        // 0x89 is written as 81 89, 0x109 as 82 01 09.
        if (length >= 0x100) {
            out.push_back(0x82);
            out.push_back(uint8_t(length >> 8));
        } else if (length >= 0x80) {
            out.push_back(0x81);
        }
        out.push_back(uint8_t(length));
    }
    // The CBC starting value: zeros, or the incremented cipher counter.
    const uint8_t* CipherStart() {
        if (!kThreeKey) return nullptr;
        // Counted up before use, so the value handed over at the start is not itself used. It
        // moves only for messages that carry a cryptogram, while the MAC counter moves for each
        // protected message.
        Increment(cipherCounter, 8);
        return cipherCounter;
    }
    void Mac(const std::vector<uint8_t>& input, uint8_t* out) {
        Increment(macCounter, 8);
        RetailMac(macKey, kKeyLength, macCounter, true, input.data(), input.size(), out);
    }
};

using eGKEncryptor = SequenceCounterEncryptor<false>;
using eGK3TDESEncryptor = SequenceCounterEncryptor<true>;

}  // namespace

// Must give the name of the class that CreateChannelScheme makes for the same arguments, so a new
// identifier has to be added to both.
const char* ChannelSchemeName(uint8_t id, bool local) {
    if (local) {
        switch (id) {
        case 0xC0:
        case 0xC1: return "EMVEncryptor";
        case 0xC2: return "eGKEncryptor";
        case 0xC3: return "eGK3TDESEncryptor";
        default: return nullptr;
        }
    }
    if (id == 0x00 || (id >= 0x21 && id <= 0x25)) return "DesEncryptor";
    if (id == 0x11 || id == 0x12) return "SG_LFSR_Encryptor";
    if (id >= 0x31 && id <= 0x33) return "AesEncryptor";
    if (id >= 0x41 && id <= 0x43) return "EAXEncryptor";
    if (id >= 0x81 && id <= 0x83) return "OMACEncryptor";
    return nullptr;
}

// The local flag selects the table: 0xC0 to 0xC3 exist only with it, the card-negotiated
// identifiers only without it. An unknown identifier gives null, which the caller has to test. The
// object has no keys until Start has run; for DES, Start also replaces the identifier with the one
// agreed with the card.
std::unique_ptr<EncryptionAlgorithm> CreateChannelScheme(uint8_t id, bool local) {
    if (local) {
        switch (id) {
        case 0xC0:
        case 0xC1: return std::make_unique<EMVEncryptor>(id);
        case 0xC2: return std::make_unique<eGKEncryptor>(id);
        case 0xC3: return std::make_unique<eGK3TDESEncryptor>(id);
        default: return nullptr;
        }
    }
    if (id == 0x00 || (id >= 0x21 && id <= 0x25)) return std::make_unique<DesEncryptor>(id);
    if (id == 0x11 || id == 0x12) return std::make_unique<SG_LFSR_Encryptor>(id);
    if (id >= 0x31 && id <= 0x33) return std::make_unique<AesEncryptor>(id);
    if (id >= 0x41 && id <= 0x43) return std::make_unique<EAXEncryptor>(id);
    if (id >= 0x81 && id <= 0x83) return std::make_unique<OMACEncryptor>(id);
    return nullptr;
}

}  // namespace cardcomm
