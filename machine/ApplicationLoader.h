// The application loader of multi-application cards: interprets the load sequence in the LOAD
// section of an application image against the card in the reader, one action after the other.
//
// The section starts with one byte that the loader skips; then come action records: action code,
// sub-code, the source position (file index, line, offset; debug images only) and the action's
// parameters. Numbers in the section are little-endian, numbers sent to the card big-endian.
//   0x20 component action, sub-code the component type: create, check or update a file,
//        directory, flag, privilege, access rule (ACR) or key;
//   0xC0 built-in loader command (encryption, authentication, privileges, file authentication,
//        the card's load-sequence phases, Secure Transport, serial-number check);
//   0x10 system action (key file, change and restore the card's current directory).
//
// Every problem inside a sequence is reported as two Error lines (the section offset, then the
// message); an active load sequence on the card is aborted, and the run ends with CommsException
// swAppLoadFailure. A section that ends inside a record, or a record that reaches past the
// section's end, is FileException feReadError, which passes on unreported. Every length read
// from the image is checked against the section before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/AppLoaderMessage.h"
#include "machine/SelvandorInterface.h"

namespace machine {

class ImageFileReader;

// One component that the sequence has used, by the reference the compiler gave it.
struct ComponentEntry {
    uint32_t reference = 0;
    uint16_t cardId = 0;          // 0 while the card's id is not known
    bool found = false;           // FindComponent found it on the card
    bool attributesRead = false;  // attributes hold the card's values
    // As the card keeps them: bytes 0-1 the lock (big-endian); files and directories: byte 2
    // the attribute byte (bit 7 a directory), bytes 3-4 a file's block length; flags: byte 2
    // the attribute; access rules: byte 2 the rule type; keys: bytes 2-3 the usage, 4-5 the
    // algorithms, 6 the error counter, 7 its reset value.
    uint8_t attributes[8] = {};
    std::string name;
    std::vector<uint8_t> keyBytes;
};

class ApplicationLoader : public SelvandorInterface {
public:
    static constexpr int kDirectoryStackSize = 128;

    // Loads one application image into the card of the reader number: opens the image, checks
    // that it is a multi-application image, and runs its LOAD section. FileException for the
    // image's faults; CommsException swAppLoadFailure after a reported load error.
    void LoadApplicationFile(const std::string& path, AppLoaderMessage* sink);

    // Binds the load sequence: the file positioned at the first byte of the LOAD section, its
    // length, the sink (may be null) and whether every action carries a source position.
    void SetLoadSequence(ImageFileReader& file, uint32_t sectionLength, AppLoaderMessage* sink,
                         bool sourcePositions);
    // Runs the bound sequence.
    void RunLoadSequence();

    // The component table of the last run (for inspection; emptied at the start of a run).
    const std::vector<ComponentEntry>& Components() const { return components_; }

    // True: a ReadKeyFile action may name an absolute path or a path through "..". Otherwise
    // only files in or below the application image's folder are read. Starts from the DWORD
    // "AllowKeyFilesOutsideImage" under HKEY_CURRENT_USER "Software\Velmora\SelvandorV7" at
    // each ReadKeyFile action when not set here.
    int allowKeyFilesOutsideImage = -1;

private:
    // One component action of the sequence as read: its header, then the fields of its kind
    // (the bytes of a key and a file's content follow later, as the action needs them).
    struct ComponentRecord {
        uint8_t type = 0;
        uint32_t reference = 0;
        uint8_t mode = 0;  // 0 create, 1 create or use, 2 create or update, 3 use
        bool nameFromTable = false;
        std::string name;
        uint32_t lockReference = 0;
        uint16_t lock = 0;  // the card's id of the lock
        uint8_t specified = 0;  // which of the fields below the action sets or checks
        uint16_t blockLength = 0, contentLength = 0;  // files
        uint8_t attribute = 0;  // flags
        uint8_t ruleType = 0;  // access rules
        std::vector<uint8_t> ruleData;  // access rules: the references as card ids
        uint16_t usage = 0, algorithms = 0;  // keys
        uint8_t errorCounter = 0, resetValue = 0;  // keys
    };
    struct SourcePosition {
        uint32_t file = 0, line = 0, offset = 0;
    };

    // ---- Reading the section -------------------------------------------------------------------
    void Read(void* bytes, uint32_t count);
    uint8_t ReadByte();
    uint16_t ReadLe16();
    uint32_t ReadLe32();
    void SkipBytes(uint32_t count);
    // A length byte and that many bytes; as a text it may hold no zero byte.
    std::vector<uint8_t> ReadCounted();
    std::string ReadText();

    // ---- Typed parameters ----------------------------------------------------------------------
    uint8_t ByteParameter();
    std::string StringParameter();
    std::vector<uint8_t> StringBytesParameter();
    uint32_t KeyParameter();
    std::vector<uint8_t> BinaryParameter();
    std::vector<uint8_t> BinaryValue();  // after the 0x80
    const std::vector<uint8_t>& KeyBytesOf(uint32_t reference);

    // ---- Reporting -------------------------------------------------------------------------------
    void Progress(const char* format, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void LoadError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- Components ------------------------------------------------------------------------------
    ComponentEntry* FindEntry(uint32_t reference);
    ComponentEntry& EntryFor(uint32_t reference, const std::string& name);
    uint16_t CardIdOf(uint32_t reference);
    void ReadAttributes(ComponentEntry& entry);
    const std::vector<uint8_t>& SerialNumber();

    // ---- Actions -------------------------------------------------------------------------------
    void ComponentAction(uint8_t type);
    ComponentRecord ReadComponentRecord(uint8_t type);
    void ReadRuleData(ComponentRecord& record);
    // The table entry of the record's component, with the card's id when the card has it.
    ComponentEntry& ResolveComponent(const ComponentRecord& record);
    void FileAction(const ComponentRecord& record, ComponentEntry& entry, bool exists, bool update);
    void DirectoryAction(const ComponentRecord& record, ComponentEntry& entry, bool exists, bool update);
    void FlagAction(const ComponentRecord& record, ComponentEntry& entry, bool exists, bool update);
    void PrivilegeAction(const ComponentRecord& record, ComponentEntry& entry, bool exists, bool update);
    void AcrAction(const ComponentRecord& record, ComponentEntry& entry, bool exists, bool update);
    void KeyAction(const ComponentRecord& record, ComponentEntry& entry, bool exists, bool update);
    void CheckLock(const ComponentRecord& record, const ComponentEntry& entry);
    void WriteLock(const ComponentRecord& record, ComponentEntry& entry, const char* message);
    void BuiltInAction(uint8_t subCode);
    void SystemAction(uint8_t subCode);
    void WriteFileContent(const ComponentRecord& record, uint16_t length);
    // The content of a file that is not written; under Secure Transport the card is told the tag
    // of the sealed item the sequence passes over.
    void SkipContent(const ComponentRecord& record);
    void PassSealedItem(std::span<const uint8_t> tag);
    void ExtraKeyFor(uint16_t keyId, const uint8_t*& bytes, uint16_t& length);
    void CheckCount(uint8_t count, uint8_t expected, const char* command);
    std::string ReadKeyFilePath(const std::string& path);

    ImageFileReader* source_ = nullptr;
    uint32_t sectionLength_ = 0;
    uint32_t position_ = 0;
    AppLoaderMessage* sink_ = nullptr;
    bool sourcePositions_ = false;
    SourcePosition current_;
    bool positionKnown_ = false;  // an action has given its source position
    SourcePosition reported_;
    bool active_ = false;
    bool secureTransport_ = false;
    uint16_t transportKey_ = 0;  // the key and algorithm of the running Secure Transport
    uint8_t transportAlgorithm_ = 0;
    std::vector<uint8_t> serialNumber_;  // empty until asked for
    std::vector<ComponentEntry> components_;
    std::vector<std::string> directories_;  // saved directories, "" for none
    int derivationDepth_ = 0;
};

}  // namespace machine
