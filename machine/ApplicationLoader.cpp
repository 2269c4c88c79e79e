#include "machine/ApplicationLoader.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cardcomm/Encryptor.h"
#include "cardcomm/Random.h"
#include "errors/Errors.h"
#include "machine/ImageFileFormat.h"
#include "machine/ImageFileReader.h"
#include "platform/DrivePaths.h"
#include "platform/Registry.h"

namespace machine {

using cardcomm::CommsException;
using cardcomm::FileException;

namespace {

enum ActionCode : uint8_t {
    kSystemAction = 0x10,
    kComponentAction = 0x20,
    kBuiltInAction = 0xC0,
};

enum ComponentType : uint8_t {
    kFile = 0x10,
    kAcr = 0x20,
    kPrivilege = 0x30,
    kFlag = 0x40,
    kDirectory = 0x50,
    kKey = 0x70,
};

enum ParameterType : uint8_t {
    kByteParameter = 0x00,
    kStringParameter = 0x04,
    kFileReference = 0x10,
    kPrivilegeReference = 0x30,
    kKeyReference = 0x70,  // 0x70-0x73
    kBinaryString = 0x80,
};

enum BinarySource : uint8_t {
    kLiteral = 0x81,
    kIndexedKey = 0x82,
    kSerialNumber = 0x83,
    kDerivedKey = 0x84,
    kKeyValue = 0x85,
};

// A derived key's derivation data may itself be derived; a deeper chain than any program
// writes is refused instead of recursing as far as the section would allow.
constexpr int kMaxDerivationDepth = 16;

// The words of a component type in the loader's messages.
const char* KindWord(uint8_t type) {
    switch (type) {
    case kFile: return "File";
    case kDirectory: return "Directory";
    case kFlag: return "Flag";
    case kPrivilege: return "Privilege";
    case kAcr: return "ACR";
    default: return "Key";
    }
}

void PutBigEndian16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
uint16_t BigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string VFormat(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    return text;
}

// The DWORD that lets ReadKeyFile actions leave the image's folder.
bool KeyFilesOutsideAllowed() {
    platform::RegKey key = nullptr;
    if (platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser), "Software\\Velmora\\SelvandorV7",
                             platform::RegQueryValueAccess, &key) != platform::RegSuccess)
        return false;
    uint32_t type = 0, value = 0, size = sizeof value;
    const bool allowed = platform::RegQueryValue(key, "AllowKeyFilesOutsideImage", &type, &value, &size) ==
                             platform::RegSuccess &&
                         type == platform::REG_DWORD && size == sizeof value && value != 0;
    platform::RegCloseKey(key);
    return allowed;
}

}  // namespace

// ---- Loading an image --------------------------------------------------------------------------

void ApplicationLoader::LoadApplicationFile(const std::string& path, AppLoaderMessage* sink) {
    if (sink) sink->Command("Loading application " + path);
    ImageFileReader image;
    const uint32_t length = image.OpenApplicationImage(path);
    SetLoadSequence(image, length, sink, image.fileType == ImageFormat::ftDebugImage);
    try {
        RunLoadSequence();
    } catch (...) {
        source_ = nullptr;
        throw;
    }
    source_ = nullptr;
    if (sink) {
        char text[256];
        std::snprintf(text, sizeof text, "Application %.200s loaded", path.c_str());
        sink->Command(text);
    }
}

void ApplicationLoader::SetLoadSequence(ImageFileReader& file, uint32_t sectionLength,
                                        AppLoaderMessage* sink, bool sourcePositions) {
    source_ = &file;
    sectionLength_ = sectionLength;
    sink_ = sink;
    sourcePositions_ = sourcePositions;
    reported_ = SourcePosition{0xFFFF, 0, 0};
    serialNumber_.clear();
    secureTransport_ = false;
    active_ = false;
}

void ApplicationLoader::RunLoadSequence() {
    serialNumber_.clear();
    secureTransport_ = false;
    active_ = false;
    components_.clear();
    directories_.clear();
    position_ = 0;
    positionKnown_ = false;
    uint8_t skipped;
    Read(&skipped, 1);

    Progress("LoadSequence start");
    LoadSequence(1);
    active_ = true;
    try {
        while (position_ < sectionLength_) {
            const uint8_t code = ReadByte();
            const uint8_t subCode = ReadByte();
            if (sourcePositions_) {
                current_.file = ReadLe32();
                current_.line = ReadLe32();
                current_.offset = ReadLe32();
                positionKnown_ = true;
            }
            switch (code) {
            case kComponentAction: ComponentAction(subCode); break;
            case kBuiltInAction: BuiltInAction(subCode); break;
            case kSystemAction: SystemAction(subCode); break;
            default:
                --position_;
                LoadError("Unrecognised Action Code 0x%02X", code);
            }
        }
        if (sink_) sink_->Command("");
        Progress("LoadSequence end");
    } catch (const CommsException& e) {
        if (e.status == cardcomm::swAppLoadFailure) throw;
        LoadError("Comms error %s", cardcomm::StatusWordText(e.status));
    }
    if (active_) {
        active_ = false;
        LoadSequence(2);
    }
    components_.clear();
    directories_.clear();
}

// ---- Reading the section -------------------------------------------------------------------------

void ApplicationLoader::Read(void* bytes, uint32_t count) {
    // Bytes past the section's end belong to other sections: a record that needs them is cut
    // short.
    if (count > sectionLength_ - std::min(position_, sectionLength_)) throw FileException(cardcomm::feReadError);
    if (!source_) throw FileException(cardcomm::feReadError);
    source_->ReadBytes(bytes, count);
    position_ += count;
}

uint8_t ApplicationLoader::ReadByte() {
    uint8_t b;
    Read(&b, 1);
    return b;
}

uint16_t ApplicationLoader::ReadLe16() {
    uint8_t b[2];
    Read(b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t ApplicationLoader::ReadLe32() {
    uint8_t b[4];
    Read(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void ApplicationLoader::SkipBytes(uint32_t count) {
    if (count > sectionLength_ - std::min(position_, sectionLength_)) throw FileException(cardcomm::feReadError);
    source_->Skip(count);
    position_ += count;
}

std::vector<uint8_t> ApplicationLoader::ReadCounted() {
    std::vector<uint8_t> bytes(ReadByte());
    Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

std::string ApplicationLoader::ReadText() {
    const std::vector<uint8_t> bytes = ReadCounted();
    if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) LoadError("Null character in string");
    return std::string(bytes.begin(), bytes.end());
}

// ---- Typed parameters ------------------------------------------------------------------------------

uint8_t ApplicationLoader::ByteParameter() {
    if (ReadByte() != kByteParameter) LoadError("Byte parameter expected");
    return ReadByte();
}

std::string ApplicationLoader::StringParameter() {
    if (ReadByte() != kStringParameter) LoadError("String parameter expected");
    return ReadText();
}

std::vector<uint8_t> ApplicationLoader::StringBytesParameter() {
    if (ReadByte() != kStringParameter) LoadError("String parameter expected");
    return ReadCounted();
}

uint32_t ApplicationLoader::KeyParameter() {
    if ((ReadByte() & 0xFC) != kKeyReference) LoadError("Key parameter expected");
    return ReadLe32();
}

std::vector<uint8_t> ApplicationLoader::BinaryParameter() {
    if (ReadByte() != kBinaryString) LoadError("Binary String parameter expected");
    return BinaryValue();
}

std::vector<uint8_t> ApplicationLoader::BinaryValue() {
    const uint8_t source = ReadByte();
    switch (source) {
    case kLiteral: return ReadCounted();
    case kIndexedKey: {
        const uint8_t number = ReadByte();
        uint16_t length = 0;
        const uint8_t* key = GetKey(number, length);
        if (!key || length == 0) LoadError("Indexed Key %d not found", int(number));
        return std::vector<uint8_t>(key, key + length);
    }
    case kSerialNumber: return SerialNumber();
    case kDerivedKey: {
        const uint32_t reference = KeyParameter();
        const uint8_t size = ByteParameter();
        if (derivationDepth_ >= kMaxDerivationDepth) LoadError("Derived key nested too deeply");
        std::vector<uint8_t> derivation;
        ++derivationDepth_;
        try {
            derivation = BinaryParameter();
        } catch (...) {
            --derivationDepth_;
            throw;
        }
        --derivationDepth_;
        const std::vector<uint8_t>& key = KeyBytesOf(reference);
        KeyBuilder builder;
        builder.Build(key.data(), key.size(), derivation.data(), derivation.size(), size);
        return std::vector<uint8_t>(builder.Data(), builder.Data() + builder.Length());
    }
    case kKeyValue: return KeyBytesOf(ReadLe32());
    default: LoadError("Unrecognised parameter type 0x%02X", source);
    }
}

const std::vector<uint8_t>& ApplicationLoader::KeyBytesOf(uint32_t reference) {
    const ComponentEntry* entry = FindEntry(reference);
    if (!entry || entry->keyBytes.empty()) LoadError("Key 0x%08X not available", reference);
    return entry->keyBytes;
}

// ---- Reporting -------------------------------------------------------------------------------------

void ApplicationLoader::Progress(const char* format, ...) {
    if (!sink_) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = VFormat(format, arguments);
    va_end(arguments);
    if (sourcePositions_ && positionKnown_ &&
        (current_.file != reported_.file || current_.line != reported_.line)) {
        sink_->SourcePosition(current_.file, current_.line, current_.offset);
        reported_ = current_;
    }
    sink_->Message(text);
}

void ApplicationLoader::LoadError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = VFormat(format, arguments);
    va_end(arguments);
    if (sink_) {
        char offset[40];
        std::snprintf(offset, sizeof offset, "ERROR at section offset %04lX", static_cast<unsigned long>(position_));
        sink_->Error(offset);
        sink_->Error(text);
    }
    if (active_) {
        Progress("LoadSequence abort");
        active_ = false;
        // The error being reported is the one that counts; a card that refuses the abort too
        // adds nothing to it.
        try {
            LoadSequence(3);
        } catch (const CommsException&) {
        }
    }
    throw CommsException(cardcomm::swAppLoadFailure);
}

// ---- Components ------------------------------------------------------------------------------------

ComponentEntry* ApplicationLoader::FindEntry(uint32_t reference) {
    for (ComponentEntry& entry : components_)
        if (entry.reference == reference) return &entry;
    return nullptr;
}

ComponentEntry& ApplicationLoader::EntryFor(uint32_t reference, const std::string& name) {
    if (ComponentEntry* entry = FindEntry(reference)) return *entry;
    ComponentEntry& entry = components_.emplace_back();
    entry.reference = reference;
    entry.name = name;
    return entry;
}

uint16_t ApplicationLoader::CardIdOf(uint32_t reference) {
    if (reference == 0) return 0;
    const ComponentEntry* entry = FindEntry(reference);
    if (!entry) LoadError("ComponentRef 0x%08X not found", reference);
    if (entry->cardId == 0) LoadError("ComponentRef 0x%08X: key not present in card", reference);
    return entry->cardId;
}

void ApplicationLoader::ReadAttributes(ComponentEntry& entry) {
    if (entry.attributesRead) return;
    std::memset(entry.attributes, 0, sizeof entry.attributes);
    ReadComponentAttributes(entry.cardId, std::span<uint8_t>(entry.attributes, sizeof entry.attributes));
    entry.attributesRead = true;
}

const std::vector<uint8_t>& ApplicationLoader::SerialNumber() {
    if (serialNumber_.empty()) {
        Progress("GetCardSerialNumber");
        uint8_t answer[256];
        const int32_t length = GetApplicationIdBytes(0, 3, answer);
        if (length != 8) LoadError("Bad Serial Number returned from card");
        serialNumber_.assign(answer, answer + 8);
    }
    return serialNumber_;
}

void ApplicationLoader::ComponentAction(uint8_t type) {
    switch (type) {
    case kFile: case kDirectory: case kFlag: case kPrivilege: case kAcr: case kKey: break;
    default:
        --position_;
        LoadError("Unrecognised ComponentAction type 0x%02X", type);
    }
    const char* kind = KindWord(type);

    // The header: reference, mode, name (or the name of the table entry), lock.
    ComponentHeader& h = header_;
    h = ComponentHeader{};
    h.type = type;
    h.reference = ReadLe32();
    const uint8_t modeByte = ReadByte();
    h.nameFromTable = (modeByte & 0x80) != 0;
    h.mode = modeByte & 0x7F;
    if (!h.nameFromTable) {
        h.name = ReadText();
    } else {
        const ComponentEntry* entry = FindEntry(h.reference);
        if (!entry) LoadError("ComponentRef 0x%08X not found", h.reference);
        h.name = entry->name;
    }
    h.lockReference = ReadLe32();
    h.lock = CardIdOf(h.lockReference);
    if (h.mode > 3) LoadError("Unrecognised mode %d in %s \"%s\"", int(h.mode), kind, h.name.c_str());
    const char* name = h.name.c_str();

    // The type's own fields.
    const uint8_t specified = ReadByte();
    uint16_t blockLength = 0, contentLength = 0, usage = 0, algorithms = 0;
    uint8_t attribute = 0, errorCounter = 0, resetValue = 0, ruleType = 0;
    std::vector<uint8_t> ruleData;
    switch (type) {
    case kFile:
        blockLength = ReadLe16();
        contentLength = ReadLe16();
        break;
    case kFlag: attribute = ReadByte(); break;
    case kPrivilege:
        if (specified & ~1) LoadError("Invalid Specified byte in PrivilegeAction");
        break;
    case kAcr:
        if (specified & 2) {
            ruleType = ReadByte();
            auto putId = [&](uint32_t reference) {
                const uint16_t id = CardIdOf(reference);
                ruleData.push_back(uint8_t(id >> 8));
                ruleData.push_back(uint8_t(id));
            };
            if (ruleType == 3 || ruleType == 4) {
                for (uint16_t n = ReadLe16(); n > 0; --n) putId(ReadLe32());
            } else if (ruleType == 5) {
                for (uint16_t n = ReadLe16(); n > 0; --n) {
                    ruleData.push_back(ReadByte());
                    putId(ReadLe32());
                }
            } else if (ruleType != 1 && ruleType != 2 && ruleType != 16) {
                putId(ReadLe32());
            }
            if (ruleData.size() + h.name.size() > 250) LoadError("ACR name + data too long");
        }
        break;
    case kKey:
        usage = ReadLe16();
        algorithms = ReadLe16();
        errorCounter = ReadByte();
        resetValue = ReadByte();
        break;
    default: break;
    }

    // Resolve the component: the table entry of the reference, and the card's id of it.
    ComponentEntry* entry = nullptr;
    if (h.nameFromTable && h.name.empty()) {
        entry = FindEntry(h.reference);
        if (entry->cardId == 0) LoadError("ComponentRef 0x%08X: key not present in card", h.reference);
    } else {
        entry = &EntryFor(h.reference, h.name);
        if (entry->cardId == 0 && !h.name.empty()) {
            Progress("Find %s \"%s\"", type == kDirectory ? "File" : kind, name);
            try {
                const uint16_t id = FindComponent(type == kDirectory ? uint8_t(kFile) : type, h.name);
                if (id != 0) {
                    entry->cardId = id;
                    entry->found = true;
                }
            } catch (const CommsException& e) {
                if (e.status != cardcomm::swComponentNotFound) throw;
            }
        }
    }
    uint8_t mode = h.mode;
    if (type == kDirectory && h.nameFromTable && mode == 1 && !entry->found) {
        mode = 2;
        entry->found = true;
    }
    if (type == kKey && (specified & 0x20)) entry->keyBytes = BinaryParameter();

    const bool exists = entry->cardId != 0;
    if (exists && mode == 0) LoadError("%s \"%s\" already exists", kind, name);
    if (!exists && mode == 3) {
        // A key whose bytes the sequence carries may be missing from the card.
        if (type == kKey && !entry->keyBytes.empty()) return;
        LoadError("%s \"%s\" not found", kind, name);
    }
    const bool update = exists && mode == 2;
    uint8_t* attributes = entry->attributes;
    uint8_t lockBytes[2];
    PutBigEndian16(lockBytes, h.lock);
    auto checkLock = [&] {
        if ((specified & 1) && BigEndian16(attributes) != h.lock) LoadError("Lock mismatch in %s \"%s\"", kind, name);
    };
    auto writeLock = [&](const char* message) {
        Progress(message, name);
        WriteComponentAttributes(entry->cardId, lockBytes);
        PutBigEndian16(attributes, h.lock);
    };
    if (exists) ReadAttributes(*entry);

    switch (type) {
    case kFile: {
        const bool writeContent = (specified & 4) != 0;
        if (exists) {
            if (attributes[2] & 0x80) LoadError("\"%s\" is a directory", name);
            if ((specified & 2) && BigEndian16(attributes + 3) != blockLength)
                LoadError("BlockLen mismatch in File \"%s\"", name);
            if (!update) {
                checkLock();
                SkipBytes(contentLength);
                break;
            }
            if (writeContent) WriteFileContent(h, contentLength);
            else SkipBytes(contentLength);
            if (specified & 1) writeLock("Update File \"%s\"");
            break;
        }
        const bool withContent = writeContent && contentLength > 0;
        Progress("Create File \"%s\"", name);
        uint8_t created[5] = {0, 0, 0x00, 0, 0};
        if (!withContent) PutBigEndian16(created, h.lock);
        PutBigEndian16(created + 3, blockLength);
        entry->cardId = CreateComponent(kFile, h.name, created, {});
        PutBigEndian16(created, h.lock);
        std::memcpy(attributes, created, sizeof created);
        entry->attributesRead = true;
        if (!withContent) {
            SkipBytes(contentLength);
        } else {
            WriteFileContent(h, contentLength);
            if (h.lock != 0) {
                Progress("LockFile \"%s\"", name);
                WriteComponentAttributes(entry->cardId, lockBytes);
            }
        }
        break;
    }
    case kDirectory:
        if (exists) {
            if (!(attributes[2] & 0x80)) LoadError("\"%s\" is a data file", name);
            if (!update) {
                checkLock();
            } else if (specified != 0) {
                if (!(specified & 1)) std::memcpy(lockBytes, attributes, 2);
                Progress("Update Directory \"%s\"", name);
                WriteComponentAttributes(entry->cardId, lockBytes);
                std::memcpy(attributes, lockBytes, 2);
            }
            break;
        } else {
            Progress("Create Directory \"%s\"", name);
            const uint8_t created[3] = {lockBytes[0], lockBytes[1], 0x80};
            entry->cardId = CreateComponent(kFile, h.name, created, {});
            std::memcpy(attributes, created, sizeof created);
            entry->attributesRead = true;
        }
        break;
    case kFlag:
        if (exists) {
            if (!update) {
                checkLock();
                if ((specified & 2) && attributes[2] != attribute) LoadError("Attribute mismatch in Flag \"%s\"", name);
            } else if (specified & 3) {
                if (specified & 1) std::memcpy(attributes, lockBytes, 2);
                if (specified & 2) attributes[2] = attribute;
                Progress("Update Flag \"%s\"", name);
                WriteComponentAttributes(entry->cardId, std::span<const uint8_t>(attributes, 3));
            }
        } else {
            Progress("Create Flag \"%s\"", name);
            const uint8_t created[3] = {lockBytes[0], lockBytes[1], attribute};
            entry->cardId = CreateComponent(kFlag, h.name, created, {});
            std::memcpy(attributes, created, sizeof created);
            entry->attributesRead = true;
        }
        break;
    case kPrivilege:
        if (exists) {
            if (!update) checkLock();
            else if (specified & 1) writeLock("Update Privilege \"%s\"");
        } else {
            Progress("Create Privilege \"%s\"", name);
            entry->cardId = CreateComponent(kPrivilege, h.name, lockBytes, {});
            std::memcpy(attributes, lockBytes, 2);
            entry->attributesRead = true;
        }
        break;
    case kAcr:
        if (exists) {
            if ((specified & 2) && attributes[2] != ruleType) LoadError("Illegal redefinition of ACR \"%s\"", name);
            if (!update) {
                checkLock();
                break;
            }
            if ((specified & 2) && !ruleData.empty()) WriteComponentData(entry->cardId, ruleData);
            if (specified & 1) writeLock("Update ACR \"%s\"");
        } else {
            if (!(specified & 2)) LoadError("Undefined ACR");
            if (h.name.empty()) Progress("Create anonymous ACR");
            else Progress("Create ACR \"%s\"", name);
            const uint8_t created[3] = {lockBytes[0], lockBytes[1], ruleType};
            entry->cardId = CreateComponent(kAcr, h.name, created, ruleData);
            std::memcpy(attributes, created, sizeof created);
            entry->attributesRead = true;
        }
        break;
    case kKey: {
        uint8_t given[8] = {lockBytes[0], lockBytes[1], 0, 0, 0, 0, errorCounter, resetValue};
        PutBigEndian16(given + 2, usage);
        PutBigEndian16(given + 4, algorithms);
        if (exists && !update) {
            checkLock();
            if ((specified & 2) && BigEndian16(attributes + 2) != usage) LoadError("Usage mismatch in Key \"%s\"", name);
            if ((specified & 4) && BigEndian16(attributes + 4) != algorithms)
                LoadError("Algorithm mismatch in Key \"%s\"", name);
            if ((specified & 0x10) && attributes[7] != resetValue)
                LoadError("Error counter reset value mismatch in Key \"%s\"", name);
        } else if (exists) {
            if (specified & 0x20) WriteComponentData(entry->cardId, entry->keyBytes);
            if (specified & 1) std::memcpy(attributes, given, 2);
            if (specified & 2) std::memcpy(attributes + 2, given + 2, 2);
            if (specified & 4) std::memcpy(attributes + 4, given + 4, 2);
            if (specified & 8) attributes[6] = errorCounter;
            if (specified & 0x10) attributes[7] = resetValue;
            if (specified & 0x1F) {
                Progress("Update Key \"%s\"", name);
                WriteComponentAttributes(entry->cardId, std::span<const uint8_t>(attributes, 8));
            }
        } else {
            Progress("Create Key \"%s\"", name);
            entry->cardId = CreateComponent(kKey, h.name, given, entry->keyBytes);
            std::memcpy(attributes, given, sizeof given);
            entry->attributesRead = true;
        }
        // The loader's own authentication commands and the reader's encryption find the key
        // among the extra keys under its card id.
        if (!entry->keyBytes.empty()) {
            ExtraKey key;
            key.number = entry->cardId;
            key.bytes = entry->keyBytes.data();
            key.length = uint16_t(entry->keyBytes.size());
            AddExtraKey(key);
        }
        break;
    }
    default: break;
    }
}

void ApplicationLoader::WriteFileContent(const ComponentHeader& h, uint16_t length) {
    Progress("Write File \"%s\"", h.name.c_str());
    auto cardFile = [&](auto&& operation) {
        try {
            return operation();
        } catch (const FileException& e) {
            LoadError("FileException %s", cardcomm::FileErrorName(unsigned(e.code)));
        }
    };
    const int number = cardFile([&] { return OpenCardFile(h.name, 0x28, 0); });
    uint8_t piece[128];
    for (uint32_t left = length; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, sizeof piece);
        Read(piece, n);  // a section cut short passes on as it is
        cardFile([&] { PutCardFile(number, std::span<const uint8_t>(piece, n)); });
        left -= n;
    }
    cardFile([&] { CloseCardFile(number); });
}

// ---- Loader commands -------------------------------------------------------------------------------

void ApplicationLoader::CheckCount(uint8_t count, uint8_t expected, const char* command) {
    if (count != expected) LoadError("Parameter count mismatch in %s", command);
}

void ApplicationLoader::ExtraKeyFor(uint16_t keyId, const uint8_t*& bytes, uint16_t& length) {
    const ExtraKey* key = FindExtraKey(keyId);
    if (!key) LoadError("Key 0x%04X not found", unsigned(keyId));
    bytes = key->bytes;
    length = key->length;
}

void ApplicationLoader::BuiltInAction(uint8_t subCode) {
    switch (subCode) {
    case 0x10: case 0x12: case 0x42: case 0x44: case 0x46: case 0x92: case 0x94: case 0x98: case 0x9A:
    case 0x9B: case 0x9C: break;
    default:
        --position_;
        LoadError("Unrecognised BuiltInAction subcode 0x%02X", subCode);
    }
    const uint8_t count = ReadByte();
    switch (subCode) {
    case 0x10: {  // LCStartEncryption
        CheckCount(count, 2, "LCStartEncryption");
        const uint16_t keyId = CardIdOf(KeyParameter());
        const uint8_t algorithmId = ByteParameter();
        Progress("LCStartEncryption");
        algorithm = algorithmId;
        PutBigEndian16(keyNumber, keyId);
        StartEncryptionKey16(algorithmId, keyId, {});
        break;
    }
    case 0x12:  // LCEndEncryption
        CheckCount(count, 0, "LCEndEncryption");
        Progress("LCEndEncryption");
        EndEncryption();
        break;
    case 0x42:    // LCExternalAuthenticate
    case 0x44: {  // LCInternalAuthenticate
        const bool external = subCode == 0x42;
        CheckCount(count, 2, external ? "LCExternalAuthenticate" : "LCInternalAuthenticate");
        const uint16_t keyId = CardIdOf(KeyParameter());
        const uint8_t algorithmId = ByteParameter();
        Progress(external ? "LCExternalAuthenticate" : "LCInternalAuthenticate");
        const uint8_t* key = nullptr;
        uint16_t keyLength = 0;
        ExtraKeyFor(keyId, key, keyLength);
        if (keyLength < cardcomm::AlgorithmKeyLength(algorithmId)) LoadError("Key 0x%04X too short", unsigned(keyId));
        const size_t n = size_t(cardcomm::AlgorithmBlockSize(algorithmId));
        std::vector<uint8_t> block(n);
        if (external) {
            Progress("GetChallenge");
            if (size_t(GetChallenge(block)) != n) LoadError("GET CHALLENGE response length error");
            cardcomm::EncryptBlockWithKey(algorithmId, key, block.data());
            Progress("ExternalAuthenticate");
            ExternalAuthenticate(algorithmId, keyId, block);
        } else {
            cardcomm::ProcessRandomGetBytes(block.data(), n);
            std::vector<uint8_t> expected = block;
            cardcomm::EncryptBlockWithKey(algorithmId, key, expected.data());
            Progress("InternalAuthenticate");
            if (size_t(InternalAuthenticate(algorithmId, keyId, block)) != n)
                LoadError("INTERNAL AUTHENTICATE response length error");
            if (block != expected) LoadError("INTERNAL AUTHENTICATE failed");
        }
        break;
    }
    case 0x46: {  // LCVerify
        CheckCount(count, 1, "LCVerify");
        const uint16_t keyId = CardIdOf(KeyParameter());
        Progress("LCVerify");
        const uint8_t* key = nullptr;
        uint16_t keyLength = 0;
        ExtraKeyFor(keyId, key, keyLength);
        Verify(keyId, std::span<const uint8_t>(key, keyLength));
        break;
    }
    case 0x92: {  // LCGrantPrivilege
        CheckCount(count, 2, "LCGrantPrivilege");
        if (ReadByte() != kPrivilegeReference) LoadError("Parameter mismatch in LCGrantPrivilege");
        const uint16_t privilegeId = CardIdOf(ReadLe32());
        if (ReadByte() != kFileReference) LoadError("Parameter mismatch in LCGrantPrivilege");
        const uint16_t fileId = CardIdOf(ReadLe32());
        char fileName[256] = {};
        ComponentName(fileId, fileName);
        Progress("LCGrantPrivilege \"%s\"", fileName);
        GrantPrivilege(privilegeId, fileName);
        break;
    }
    case 0x94: {  // LCAuthenticateFile
        CheckCount(count, 4, "LCAuthenticateFile");
        const uint16_t keyId = CardIdOf(KeyParameter());
        const uint8_t algorithmId = ByteParameter();
        if (ReadByte() != kFileReference) LoadError("Parameter mismatch in LCAuthenticateFile");
        const uint16_t fileId = CardIdOf(ReadLe32());
        const std::vector<uint8_t> signature = StringBytesParameter();
        char fileName[256] = {};
        ComponentName(fileId, fileName);
        Progress("LCAuthenticateFile \"%s\"", fileName);
        AuthenticateFile(keyId, algorithmId, fileName, signature);
        break;
    }
    case 0x98: {  // LCLoadSequence
        CheckCount(count, 1, "LCLoadSequence");
        const uint8_t phase = ByteParameter();
        switch (phase) {
        case 1: Progress("LCLoadSequence (Start)"); active_ = true; break;
        case 2: Progress("LCLoadSequence (End)"); active_ = false; break;
        case 3: Progress("LCLoadSequence (Abort)"); active_ = false; break;
        default: Progress("LCLoadSequence (%d)", int(phase));
        }
        LoadSequence(phase);
        break;
    }
    case 0x9A: {  // LCStartSecureTransport
        CheckCount(count, 3, "LCStartSecureTransport");
        const uint16_t keyId = CardIdOf(KeyParameter());
        const uint8_t algorithmId = ByteParameter();
        const std::vector<uint8_t> data = StringBytesParameter();
        Progress("LCStartSecureTransport");
        SecureTransport(keyId, algorithmId, data);
        secureTransport_ = true;
        break;
    }
    case 0x9B:  // LCEndSecureTransport
        CheckCount(count, 0, "LCEndSecureTransport");
        Progress("LCEndSecureTransport");
        SecureTransport(0, 0, {});
        secureTransport_ = false;
        break;
    case 0x9C: {  // LCCheckSerialNumber
        CheckCount(count, 1, "LCCheckSerialNumber");
        const std::vector<uint8_t> expected = StringBytesParameter();
        if (expected.size() != 8) LoadError("Serial Number length mismatch");
        Progress("LCCheckSerialNumber");
        if (SerialNumber() != expected) LoadError("Selvandor Serial Number mismatch");
        break;
    }
    default: break;
    }
}

// ---- System actions --------------------------------------------------------------------------------

std::string ApplicationLoader::ReadKeyFilePath(const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool absolute = (!name.empty() && name[0] == '/') ||
                          (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
    bool up = false;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        up = up || name.compare(start, end - start, "..") == 0;
        start = end + 1;
    }
    const bool allowed = allowKeyFilesOutsideImage >= 0 ? allowKeyFilesOutsideImage != 0 : KeyFilesOutsideAllowed();
    if ((absolute || up) && !allowed)
        LoadError("ReadKeyFile \"%s\": the key file must lie in the application's folder", path.c_str());
    if (absolute) return platform::HostPath(path).value_or(name);
    const std::filesystem::path image(source_ ? source_->imagePath : std::string());
    return (image.parent_path() / name).lexically_normal().string();
}

void ApplicationLoader::SystemAction(uint8_t subCode) {
    switch (subCode) {
    case 0x49: case 0x82: case 0x83: break;
    default:
        --position_;
        LoadError("Unrecognised SystemAction subcode 0x%02X", subCode);
    }
    const uint8_t count = ReadByte();
    auto cardFiles = [&](auto&& operation) {
        try {
            operation();
        } catch (const FileException& e) {
            LoadError("FileException %s", cardcomm::FileErrorName(unsigned(e.code)));
        }
    };
    switch (subCode) {
    case 0x49: {  // ReadKeyFile
        CheckCount(count, 1, "ReadKeyFile");
        const std::string path = ReadKeyFilePath(StringParameter());
        Progress("ReadKeyFile \"%s\"", path.c_str());
        ReadKeyFile(path);
        break;
    }
    case 0x82: {  // ChDir
        CheckCount(count, 1, "ChDir");
        const std::string name = StringParameter();
        Progress("ChDir \"%s\"", name.c_str());
        if (directories_.size() >= kDirectoryStackSize) LoadError("Directory stack overflow");
        cardFiles([&] {
            directories_.push_back(CardCurDir());
            CardChDir(name);
        });
        break;
    }
    case 0x83: {  // PopCurrentDir
        if (directories_.empty()) LoadError("Directory stack underflow");
        const std::string name = std::move(directories_.back());
        directories_.pop_back();
        Progress("PopCurrentDir (\"%s\")", name.c_str());
        CheckCount(count, 0, "PopCurrentDir");
        cardFiles([&] { CardChDir(name); });
        break;
    }
    default: break;
    }
}

}  // namespace machine
