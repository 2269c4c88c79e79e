// Command encryption: the secure channel between the start-encryption (CLA 0xC0, INS 0x10) and
// the end-encryption (CLA 0xC0, INS 0x12) commands. A reader passes every command through
// Encryptor::EncryptCommand and every response through Encryptor::DecryptResponse; the
// Encryptor watches for the two commands, creates the channel scheme and hands every command
// and response of the open channel to it.
#pragma once

#include "cardcomm/EncryptionParameters.h"

#include <cstdint>
#include <memory>

namespace cardcomm {

// The scheme of an open channel. Start, EncryptCommand and DecryptResponse report failures as
// CommsException.
class EncryptionAlgorithm {
public:
    explicit EncryptionAlgorithm(uint8_t id) : algorithmId(id) {}
    EncryptionAlgorithm(const EncryptionAlgorithm&) = delete;
    EncryptionAlgorithm& operator=(const EncryptionAlgorithm&) = delete;
    virtual ~EncryptionAlgorithm();

    // Opens the channel. A card-negotiated scheme gets the start command that went to the card
    // and the card's answer (data, then SW1 SW2); a local scheme gets the start command itself,
    // a null response and length 0.
    virtual void Start(EncryptionParameters& parameters, const uint8_t* startCommand,
                       uint16_t startLength, const uint8_t* response,
                       uint16_t responseLength) = 0;
    // Wraps a command in place; the buffer must have room for the growth.
    virtual void EncryptCommand(uint8_t* apdu, uint16_t& length) = 0;
    // Unwraps a response (data, then SW1 SW2) in place; false closes the channel.
    virtual bool DecryptResponse(uint8_t* response, uint16_t& length) = 0;
    // Bytes that wrapping adds to a command and to a response.
    virtual int CommandOverhead(uint16_t first, uint16_t second);
    virtual int ResponseOverhead(uint16_t length);
    // True: the end-encryption command closes the channel on the terminal side.
    virtual bool HasLocalEnd();
    // Data of the local answer to an end-encryption command with Le, written at the start of
    // the buffer; returns its length.
    virtual int LocalEndData(uint8_t* buffer);
    virtual bool SetModes(const uint16_t* modes, int count);
    // Bit set of the protections that the last response carried.
    virtual uint8_t ResponseProtection();

    uint8_t algorithmId;       // the card's algorithm id, or the P1 of a local scheme
    uint8_t protocolIsT1 = 1;  // copied from the Encryptor before every command is wrapped
};

// Creates the scheme object for an algorithm id that the card answered (local false: 0x00,
// 0x11, 0x12, 0x21-0x25, 0x31-0x33, 0x41-0x43, 0x81-0x83) or for the P1 of a local start
// command (local true: 0xC0-0xC3); null when no scheme serves the id.
std::unique_ptr<EncryptionAlgorithm> CreateChannelScheme(uint8_t id, bool local);
// The class name of the scheme that serves an id (as CreateChannelScheme), or null.
const char* ChannelSchemeName(uint8_t id, bool local);

// Strength classes of the channels that a card chooses, weakest first: 0 the shrinking
// generator, 1 single DES, 2 two-key triple DES, 3 three-key triple DES, 4 AES (with EAX and
// OMAC). Id 0x00 (DES chosen by the key) is class 1 for keys of fewer than 16 bytes, else 2.
int ChannelStrength(uint8_t id, uint16_t keyLength);
// The weakest class that a card may choose: the DWORD "MinimumChannelStrength" under
// HKEY_CURRENT_USER "Software\Velmora\SelvandorV7"; 0 when it is not set, so that cards that
// know only the weak schemes keep working.
int MinimumChannelStrength();

class Encryptor {
public:
    using SchemeFactory = std::unique_ptr<EncryptionAlgorithm> (*)(uint8_t id, bool local);

    Encryptor() = default;
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;
    // Wipes the saved start command.
    virtual ~Encryptor();

    // Before transmission. Unless answeredLocally is then true, the caller transmits the
    // (possibly wrapped) command and passes the answer to DecryptResponse.
    void EncryptCommand(EncryptionParameters& parameters, uint8_t* apdu, uint16_t& length);
    // After transmission; the response ends with SW1 SW2.
    void DecryptResponse(EncryptionParameters& parameters, uint8_t* response, uint16_t& length);
    // Closes the channel and clears the algorithm byte and the key number.
    void EndEncryption(EncryptionParameters& parameters);

    std::unique_ptr<EncryptionAlgorithm> algorithm;  // null = no channel
    bool startPending = false;  // a start command went to the card; its answer is awaited
    bool endPending = false;    // a 4-byte end command was wrapped for the card
    bool protocolIsT1 = false;  // set by the owner before every EncryptCommand
    uint8_t savedStart[100] = {};
    uint16_t savedStartLength = 0;
    bool answeredLocally = false;  // the command was replaced by the local answer
    // Where the scheme objects come from.
    SchemeFactory createScheme = CreateChannelScheme;
    // The weakest channel class that a card may choose (ChannelStrength); -1 reads the setting
    // (MinimumChannelStrength) when a card answers a start command. A weaker choice is refused
    // with swUnknownAlgorithm.
    int minimumStrength = -1;

private:
    void OpenChannel(EncryptionParameters& parameters, uint8_t id, bool local,
                     const uint8_t* command, uint16_t commandLength, const uint8_t* response,
                     uint16_t responseLength);
};

// By algorithm id (only the low 8 bits count); other ids throw swUnknownAlgorithm.
int AlgorithmKeyLength(int id);
int AlgorithmBlockSize(int id);
// Enciphers one block in place in ECB mode under the first AlgorithmKeyLength(id) key bytes.
void EncryptBlockWithKey(int id, const uint8_t* key, uint8_t* block);

}  // namespace cardcomm
