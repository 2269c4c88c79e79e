/*
 * Tracks a secure channel across pairs of command and response. EncryptCommand recognises the
 * start and end commands: a local start opens the channel at once and is answered without the
 * card, while a card-negotiated start is saved, sent unchanged and completed by DecryptResponse
 * from the card's answer. While algorithm is set, other traffic passes through it. startPending
 * and endPending carry the state from a command to its response, so each transmitted command needs
 * its DecryptResponse call before the next one. The free functions at the end map algorithm ids to
 * strength, key length and block size.
 */
#include "cardcomm/Encryptor.h"

#include "cardcomm/Reader.h"
#include "cardcomm/Des.h"
#include "errors/Errors.h"
#include "cardcomm/Rijndael.h"
#include "cardcomm/SecureWipe.h"
#include "platform/Registry.h"

#include <cstring>

namespace cardcomm {

// ---- EncryptionAlgorithm: the defaults of the optional operations ----------------------------

EncryptionAlgorithm::~EncryptionAlgorithm() = default;
int EncryptionAlgorithm::CommandOverhead(uint16_t, uint16_t) { return 0; }
int EncryptionAlgorithm::ResponseOverhead(uint16_t) { return 0; }
bool EncryptionAlgorithm::HasLocalEnd() { return false; }
int EncryptionAlgorithm::LocalEndData(uint8_t*) { return 0; }
bool EncryptionAlgorithm::SetModes(const uint16_t*, int) { return false; }
uint8_t EncryptionAlgorithm::ResponseProtection() { return 0; }

// ---- Encryptor ---------------------------------------------------------------------------------

namespace {

constexpr uint8_t kClaSelvandor = 0xC0;
constexpr uint8_t kInsStartEncryption = 0x10;
constexpr uint8_t kInsEndEncryption = 0x12;

bool IsLocalScheme(uint8_t p1) { return ChannelSchemeName(p1, true) != nullptr; }

// The algorithm ids that a card may answer to a start command.
bool IsCardScheme(uint8_t id) { return ChannelSchemeName(id, false) != nullptr; }

}  // namespace

Encryptor::~Encryptor() { SecureWipe(savedStart, sizeof savedStart); }

void Encryptor::EndEncryption(EncryptionParameters& parameters) {
    algorithm.reset();
    uint8_t* number = parameters.KeyNumberBytes();
    number[0] = 0;
    number[1] = 0;
    *parameters.AlgorithmByte() = 0;
}

// Replaces the current scheme before the new one starts. When Start throws a CommsException the
// channel is closed again, so no half-opened scheme stays in algorithm.
void Encryptor::OpenChannel(EncryptionParameters& parameters, uint8_t id, bool local,
                            const uint8_t* command, uint16_t commandLength,
                            const uint8_t* response, uint16_t responseLength) {
    algorithm = createScheme ? createScheme(id, local) : nullptr;
    if (!algorithm) throw CommsException(swUnknownAlgorithm);
    try {
        algorithm->Start(parameters, command, commandLength, response, responseLength);
    } catch (const CommsException&) {
        EndEncryption(parameters);
        throw;
    }
}

void Encryptor::EncryptCommand(EncryptionParameters& parameters, uint8_t* apdu,
                               uint16_t& length) {
    answeredLocally = false;
    // The answer to the previous start command never came through.
    if (startPending) EndEncryption(parameters);
    endPending = false;
    startPending = false;

    bool dropLe = false;
    if (parameters.autoEncryption && length >= 4 && apdu[0] == kClaSelvandor) {
        const uint8_t p1 = apdu[2], p2 = apdu[3];
        // With a channel already open, a start command is not intercepted but wrapped like other
        // commands.
        if (apdu[1] == kInsStartEncryption && !algorithm) {
            uint16_t keyLength;
            // P1 from 0x70 to 0x7F selects an extra key: P1 0x71 with P2 0x05 looks up 0x7105.
            // Other values of P1 take P2 alone as the key number.
            if ((p1 & 0xF0) == 0x70) {
                const auto* key = parameters.FindExtraKey(p1 * 256u + p2);
                if (!key) throw CommsException(swKeyNotLoaded);
                keyLength = key->length;
            } else {
                keyLength = parameters.GetKeyLength(p2);
            }
            // The key is checked before anything is sent, so the card does not begin a negotiation
            // that the terminal has no key for.
            if (keyLength == 0) throw CommsException(swKeyNotLoaded);
            if (keyLength < 8) throw CommsException(swKeyTooShort);
            if (IsLocalScheme(p1)) {
                OpenChannel(parameters, p1, true, apdu, length, nullptr, 0);
                apdu[0] = 0x90;
                apdu[1] = 0x00;
                length = 2;
                answeredLocally = true;
                return;
            }
            // The copy must outlive this call: DecryptResponse reads P1 and P2 from it and hands
            // it to the scheme's Start.
            if (length > sizeof savedStart) throw CommsException(swLcLeError);
            std::memcpy(savedStart, apdu, length);
            savedStartLength = length;
            startPending = true;
            return;  // goes to the card unchanged
        }
        if (apdu[1] == kInsEndEncryption) {
            // Without a channel the end command goes on unchanged.
            if (!algorithm) return;
            if (algorithm->HasLocalEnd()) {
                if (length > 5) throw CommsException(swLcLeError);
                // A length of 5 means that Le is present and data is wanted. If LocalEndData
                // returns 8, SW1 SW2 land in bytes 8 and 9 and the length becomes 10; without Le
                // the answer is 90 00 alone.
                const int n = length == 5 ? algorithm->LocalEndData(apdu) : 0;
                apdu[n] = 0x90;
                apdu[n + 1] = 0x00;
                length = static_cast<uint16_t>(n + 2);
                EndEncryption(parameters);
                answeredLocally = true;
                return;
            }
            // Only the bare 4-byte form sets endPending; a longer end command is wrapped and its
            // response unwrapped like any other.
            if (length == 4) {
                endPending = true;
                dropLe = !protocolIsT1;
            }
        }
    }

    if (algorithm) {
        algorithm->protocolIsT1 = protocolIsT1 ? 1 : 0;
        algorithm->EncryptCommand(apdu, length);
    }

    // T=0 cannot carry Le on a command with data: the wrapped end command goes without it.
    if (dropLe) {
        // Analysed after wrapping, because the Le to drop is the one at the end of the wrapped
        // command: two bytes in extended form, one in short form.
        ApduInfo info;
        AnalyseCommandApdu(apdu, length, info);
        if (info.Le >= 0) length = static_cast<uint16_t>(length - (info.extended ? 2 : 1));
    }
}

void Encryptor::DecryptResponse(EncryptionParameters& parameters, uint8_t* response,
                                uint16_t& length) {
    if (!algorithm && !startPending) return;
    if (length < 2) {
        startPending = false;
        throw CommsException(swResponseTooShort);
    }
    const uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
    // SW1 0x61 also means success: in T=0 it announces response data still waiting in the card.
    const bool success = (sw1 == 0x90 && sw2 == 0x00) || sw1 == 0x61;

    if (algorithm) {
        // The answer to a pending end command is not unwrapped. Success closes the channel; a
        // failure leaves it open and is thrown as one number, so 69 82 becomes 0x6982.
        if (!endPending) {
            if (!algorithm->DecryptResponse(response, length)) EndEncryption(parameters);
        } else if (success) {
            EndEncryption(parameters);
        } else {
            throw CommsException((sw1 << 8) | sw2);
        }
        return;
    }

    startPending = false;
    if (!success) return;
    // Success without data gives no algorithm id to open a channel with.
    if (length == 2) throw CommsException(swLcLeError);
    // An answer of 4 data bytes carries no id: the start command's P1 names the scheme.
    const uint8_t id = length == 6 ? savedStart[2] : response[0];
    if (!IsCardScheme(id)) throw CommsException(swUnknownAlgorithm);
    // Only id 0x00 has a strength that depends on the key, so the other ids need no length.
    const uint16_t keyLength = id == 0x00 ? parameters.GetKeyLength(savedStart[3]) : 0;
    const int minimum = minimumStrength >= 0 ? minimumStrength : MinimumChannelStrength();
    // Compared before OpenChannel, so a refused choice never becomes the active channel. A minimum
    // of 2 refuses 0x21 (class 1) and accepts 0x22 (class 2).
    if (ChannelStrength(id, keyLength) < minimum) throw CommsException(swUnknownAlgorithm);
    OpenChannel(parameters, id, false, savedStart, savedStartLength, response, length);
}

// ---- By algorithm id ---------------------------------------------------------------------------

int ChannelStrength(uint8_t id, uint16_t keyLength) {
    switch (id) {
    case 0x00: return keyLength < 16 ? 1 : 2;
    case 0x11:
    case 0x12: return 0;
    case 0x21:
    case 0x23: return 1;
    case 0x22:
    case 0x24: return 2;
    case 0x25: return 3;
    default: return 4;
    }
}

int MinimumChannelStrength() {
    platform::RegKey key = nullptr;
    uint32_t value = 0;
    if (platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser),
                             "Software\\Velmora\\SelvandorV7", platform::RegRead, &key) ==
        platform::RegSuccess) {
        uint32_t type = 0, size = sizeof value;
        // A value of another type or size counts as not set, as does a missing one.
        if (platform::RegQueryValue(key, "MinimumChannelStrength", &type, &value, &size) !=
                platform::RegSuccess ||
            type != platform::REG_DWORD || size != sizeof value)
            value = 0;
        platform::RegCloseKey(key);
    }
    // Anything above the strongest class refuses every card-chosen channel.
    return int(value > 5 ? 5 : value);
}

int AlgorithmKeyLength(int id) {
    switch (id & 0xFF) {
    case 0x21:
    case 0x23:
        return 8;
    case 0x22:
    case 0x24:
    case 0x31:
        return 16;
    case 0x25:
    case 0x32:
        return 24;
    case 0x33:
        return 32;
    default:
        throw CommsException(swUnknownAlgorithm);
    }
}

int AlgorithmBlockSize(int id) {
    const int low = id & 0xFF;
    if (low >= 0x21 && low <= 0x25) return 8;
    if (low >= 0x31 && low <= 0x33) return 16;
    throw CommsException(swUnknownAlgorithm);
}

// Both lookups throw on an unknown id before the block is touched.
void EncryptBlockWithKey(int id, const uint8_t* key, uint8_t* block) {
    const int keyLength = AlgorithmKeyLength(id);
    if (AlgorithmBlockSize(id) == 8) {
        DES des;
        des.SetKey(key, static_cast<unsigned>(keyLength));
        des.EncryptBlock(block);
    } else {
        Rijndael aes;
        // This SetKey counts 32-bit words, so 16, 24 and 32 bytes become 4, 6 and 8; the DES one
        // above takes bytes.
        aes.SetKey(key, static_cast<unsigned>(keyLength / 4));
        aes.EncryptBlock(block);
    }
}

}  // namespace cardcomm
