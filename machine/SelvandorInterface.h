// The card operating system's commands (class 0xC0), one method each, built and checked through
// the format engine of ProcessorCardInterface; and the card file-system commands (INS 0x18)
// with a table of up to 100 open card files.
//
// Card states as the terminal numbers them: 1 LOAD, 2 PERS, 3 TEST, 4 RUN. Operating systems of
// major version 3 and lower have no PERS state and number their states 1 LOAD, 2 TEST, 3 RUN;
// the interface learns the generation from GetState and translates both ways.
//
// Command failures are CommsExceptions recorded in lastStatus. Card-file failures are
// FileExceptions; a failure of the card or the exchange is feCommsError (26), with the card's
// status word, or the card error found in its answer, left in lastStatus.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "machine/ProcessorCardInterface.h"

namespace machine {

class SelvandorInterface : public ProcessorCardInterface {
public:
    static constexpr int kUnknownGeneration = 255;
    static constexpr int kCardFiles = 100;

    // Forgets the OS generation, resets the card and frees the card files of this reader.
    void ResetCard() override;

    // ---- Life cycle, EEPROM, identification --------------------------------------------------
    // The card state in the terminal's numbering. In: length is the room in text (at most its
    // size); out: the number of version-text bytes stored, zero-terminated when room remains.
    int GetState(std::span<uint8_t> text, int32_t& length);
    void GetEepromSize(uint16_t& start, uint16_t& size);
    void ClearEeprom(uint16_t address, uint16_t length);
    void ClearAllEeprom();
    void WriteEeprom(uint16_t address, std::span<const uint8_t> bytes);
    // Reads buffer.size() (0-255) bytes.
    void ReadEeprom(uint16_t address, std::span<uint8_t> buffer);
    uint16_t EepromCrc16(uint16_t address, uint16_t length);
    uint32_t EepromCrcLong(uint16_t address, uint16_t length);
    void SetState(int state);
    // The application id text, zero-terminated.
    void GetApplicationId(std::span<char> text);
    // The answer's bytes into buffer when it has a size; returns the answer length.
    int32_t GetApplicationIdBytes(uint8_t p1, uint8_t p2, std::span<uint8_t> buffer);

    // ---- Command encryption and authentication -----------------------------------------------
    int32_t StartEncryption(uint8_t algorithm, uint8_t keyNumber, uint32_t random);
    // The random part has 4 bytes (algorithms below 0x31) or 8; the caller's bytes fill it as far
    // as they go, the process-wide generator the rest.
    int32_t StartEncryptionRandom(uint8_t algorithm, uint8_t keyNumber, std::span<const uint8_t> random);
    // As above with the key number in P1 P2 and no random part for algorithms above 0x80.
    int32_t StartEncryptionKey16(uint8_t algorithm, uint16_t keyNumber, std::span<const uint8_t> random);
    void EndEncryption();
    // Sends count bytes of bytes; the expectedCount bytes of the answer replace them.
    void Echo(uint8_t p1, std::span<uint8_t> bytes, int count, int expectedCount);
    void AssignNad(uint8_t nodeAddress);
    // Asks for buffer.size() bytes; returns how many the card gave.
    int32_t GetChallenge(std::span<uint8_t> buffer);
    void ExternalAuthenticate(uint8_t algorithm, uint16_t keyNumber, std::span<const uint8_t> cryptogram);
    // The answer replaces the challenge; returns its length.
    int32_t InternalAuthenticate(uint8_t algorithm, uint16_t keyNumber, std::span<uint8_t> challenge);
    void Verify(uint16_t keyNumber, std::span<const uint8_t> bytes);

    // ---- Components and load sequences of multi-application cards -----------------------------
    void NamedComponentCommand(std::string_view name);
    uint16_t CreateComponent(uint8_t type, std::string_view name, std::span<const uint8_t> attributes,
                             std::span<const uint8_t> data);
    void ComponentIdCommand(uint16_t id);
    void WriteComponentAttributes(uint16_t id, std::span<const uint8_t> bytes);
    int32_t ReadComponentAttributes(uint16_t id, std::span<uint8_t> buffer);
    void WriteComponentData(uint16_t id, std::span<const uint8_t> bytes);
    int32_t ReadComponentData(uint16_t id, std::span<uint8_t> buffer);
    uint16_t FindComponent(uint8_t type, std::string_view name);
    // The name, zero-terminated; returns its length.
    int32_t ComponentName(uint16_t id, std::span<char> text);
    void GrantPrivilege(uint16_t privilegeId, std::string_view fileName);
    void AuthenticateFile(uint16_t keyId, uint8_t algorithm, std::string_view fileName,
                          std::span<const uint8_t> signature);
    // Up to maxCount ids from the start index into values (host order); returns their number.
    int32_t ComponentList(uint8_t startIndex, std::string_view name, std::span<uint16_t> values,
                          int maxCount);
    // 1 start, 2 end, 3 abort.
    void LoadSequence(uint8_t phase);
    void SecureTransport(uint16_t keyNumber, uint8_t algorithm, std::span<const uint8_t> bytes);

    // ---- Card files (numbers 1-100 of the table) ---------------------------------------------
    int OpenCardFile(std::string_view name, uint8_t mode, uint16_t recordLength);
    void CloseCardFile(int number);
    void CloseAllCardFiles();
    void PutCardFile(int number, std::span<const uint8_t> bytes);
    void PutPosCardFile(int number, uint32_t position, std::span<const uint8_t> bytes);
    bool CardFileEof(int number);
    void SetCardFilepos(int number, uint32_t position);
    uint32_t GetCardFilepos(int number);
    uint32_t CardFileLength(int number);
    // Each reads exactly buffer.size() bytes.
    void ReadCardFile(int number, std::span<uint8_t> buffer);
    void GetCardFile(int number, std::span<uint8_t> buffer);
    void GetPosCardFile(int number, uint32_t position, std::span<uint8_t> buffer);
    void LockCardFile(std::string_view name, uint16_t value);
    void LockCardFile(std::string_view name, uint8_t lockMode, uint8_t first, uint8_t second);
    uint16_t GetCardFileAttr(std::string_view name);
    void GetCardFileLocks(std::string_view name, std::span<uint8_t, 7> locks);
    void RenameCardFile(std::string_view oldName, std::string_view newName);
    void EraseCardFile(std::string_view name);
    std::string CardDirFile(std::string_view pattern, int index);
    uint16_t CardDirCount(std::string_view pattern);
    std::string CardCurDir();
    void CardChDir(std::string_view name);
    void CardRmDir(std::string_view name);
    void CardMkDir(std::string_view name);

    // The major version of the card OS last seen by GetState (1, 3-7), or kUnknownGeneration.
    int osGeneration = kUnknownGeneration;

    // An open card file: the card's handle (0 = free entry) and the reader it is open on.
    struct CardFile {
        uint8_t handle = 0;
        uint16_t reader = 0;
    };
    std::array<CardFile, kCardFiles> cardFiles{};

private:
    // The answer of a start-encryption command must have between fewest and most bytes.
    void CheckAnswerLength(int32_t fewest, int32_t most);
    // Sends C0 18 subCommand p2 [Lc data] Le and checks the answer; returns the answer data
    // length (the status byte removed; the data at the start of the buffer). p2IsHandle: a
    // status byte feFileNotOpen frees the entries of the current reader with that handle.
    size_t CardFileCommand(uint8_t subCommand, uint8_t p2, std::span<const uint8_t> data, int le,
                           bool p2IsHandle);
    // As CardFileCommand; the answer must have exactly `expected` data bytes.
    void CardFileExchange(uint8_t subCommand, uint8_t p2, std::span<const uint8_t> data, int le,
                          size_t expected, bool p2IsHandle);
    // A card error: into lastStatus unless it already holds a failure, then feCommsError.
    [[noreturn]] void CardError(int32_t status);
    // The handle of an open card file; its reader becomes the current one.
    uint8_t UseCardFile(int number);
    // The Le of a read of `length` bytes (one more under T=0, which counts the status byte).
    int ReadLe(size_t length);
    void FreeCardFiles(int reader, int handle);  // handle -1: every handle
};

}  // namespace machine
