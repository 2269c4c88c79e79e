/*
 * Carries out the load sequence of an application image, a run of binary actions, on a
 * multi-application card. LoadApplicationFile opens the image, SetLoadSequence stores the source
 * and the sink, and RunLoadSequence reads action after action until the section is used up,
 * handing each to ComponentAction, BuiltInAction or SystemAction. A table of components links the
 * sequence's references to card ids, cached attributes and key bytes, so a component must be dealt
 * with before a later action refers to it. Failures found here go through LoadError, which reports
 * them, aborts a running sequence on the card and throws.
 */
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

// The first byte of an action picks the handler; the byte after it is that handler's own type or
// subcode.
enum ActionCode : uint8_t {
    kSystemAction = 0x10,
    kComponentAction = 0x20,
    kBuiltInAction = 0xC0,
};

// Apart from kDirectory, these values also go to the card as its component types. The card keeps a
// directory as a file whose third attribute byte has bit 0x80 set, so kDirectory is turned into
// kFile before a search or a creation.
enum ComponentType : uint8_t {
    kFile = 0x10,
    kAcr = 0x20,
    kPrivilege = 0x30,
    kFlag = 0x40,
    kDirectory = 0x50,
    kKey = 0x70,
};

// The tag byte in front of a parameter. The readers below check it before they take the value, so
// a sequence whose parameters are out of step stops at the first wrong tag.
enum ParameterType : uint8_t {
    kByteParameter = 0x00,
    kStringParameter = 0x04,
    kFileReference = 0x10,
    kPrivilegeReference = 0x30,
    kKeyReference = 0x70,  // 0x70-0x73
    kBinaryString = 0x80,
};

// The second tag of a binary string, after 0x80, which tells where its bytes come from: the
// section itself, a key, the card's serial number or a derivation.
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
constexpr uint32_t kTagLength = 16;  // the tag of an item of Secure Transport

// The words of a component type in the loader's messages.
const char* KindWord(uint8_t type) {
    // The default may stand for keys because ReadComponentRecord refuses unknown types before it
    // asks for a word.
    switch (type) {
    case kFile: return "File";
    case kDirectory: return "Directory";
    case kFlag: return "Flag";
    case kPrivilege: return "Privilege";
    case kAcr: return "ACR";
    default: return "Key";
    }
}

// Card attributes and ids are big-endian, while numbers in the section are little-endian. 0x1234
// becomes 12 34 here, but ReadLe16 expects it as 34 12.
void PutBigEndian16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
uint16_t BigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string VFormat(const char* format, va_list arguments) {
    char text[1024];
    // A text longer than 1023 characters is cut, and vsnprintf still ends it with a null.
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
    // The setting counts only as a full DWORD other than zero. A missing value, another type or
    // another size leaves the answer at false, as a missing key does above.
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
    // Actions of a debug image carry a source position after their two code bytes. The flag must
    // match the image, or the twelve position bytes would be taken for parameters, or the reverse.
    SetLoadSequence(image, length, sink, image.fileType == ImageFormat::ftDebugImage);
    try {
        RunLoadSequence();
    } catch (...) {
        // source_ points at the local image reader, so it is cleared on the failing path as well
        // as on the normal one before the reader goes out of scope.
        source_ = nullptr;
        throw;
    }
    source_ = nullptr;
    if (sink) {
        char text[256];
        // The path is held to 200 characters so that the closing word still fits: 12 + 200 + 7
        // characters and the null take 220 of the 256 bytes.
        std::snprintf(text, sizeof text, "Application %.200s loaded", path.c_str());
        sink->Command(text);
    }
}

void ApplicationLoader::SetLoadSequence(ImageFileReader& file, uint32_t sectionLength,
                                        AppLoaderMessage* sink, bool sourcePositions) {
    // Only pointers are stored, so the reader and the sink must live until RunLoadSequence has
    // ended. The reader must stand at the section's first byte, because position_ merely counts
    // what is read and never moves the reader there.
    source_ = &file;
    sectionLength_ = sectionLength;
    sink_ = sink;
    sourcePositions_ = sourcePositions;
    // A file and line that a real position is not expected to have, so that the first known
    // position differs and gets reported.
    reported_ = SourcePosition{0xFFFF, 0, 0};
    serialNumber_.clear();
    secureTransport_ = false;
    active_ = false;
}

void ApplicationLoader::RunLoadSequence() {
    // What an earlier run learned is dropped: references, card ids and the serial number could
    // belong to another image or another card.
    serialNumber_.clear();
    secureTransport_ = false;
    active_ = false;
    components_.clear();
    directories_.clear();
    position_ = 0;
    positionKnown_ = false;
    // The section's first byte is read and not used; the actions start at offset 1.
    uint8_t skipped;
    Read(&skipped, 1);

    Progress("LoadSequence start");
    // active_ is still false here and the try block has not begun, so a card that refuses the
    // start is sent no abort and its exception goes straight to the caller.
    LoadSequence(1);
    active_ = true;
    try {
        // There is no count of actions. The loop ends when the handlers have used up the section
        // exactly, so each handler must read its whole record, including the parts it does not
        // need.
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
        // This status means that LoadError has already reported the failure and sent the abort.
        // Any other status comes from a card command and goes through LoadError now, so that it
        // gets the same report and abort.
        if (e.status == cardcomm::swAppLoadFailure) throw;
        LoadError("Comms error %s", cardcomm::StatusWordText(e.status));
    }
    // An LCLoadSequence action may already have ended or aborted the sequence and cleared active_;
    // then no second end is sent.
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
    // source_ is null outside a load, so a read then fails with an exception instead of going
    // through a null pointer.
    if (!source_) throw FileException(cardcomm::feReadError);
    source_->ReadBytes(bytes, count);
    // The position moves on after the read has succeeded, so the offset in an error report counts
    // the bytes really taken.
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
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void ApplicationLoader::SkipBytes(uint32_t count) {
    // The count is compared with what is left instead of being added to the position, so a huge
    // count cannot wrap round. With a length of 100 and a position of 98, a skip of 2 passes and
    // one of 3 throws.
    if (count > sectionLength_ - std::min(position_, sectionLength_)) throw FileException(cardcomm::feReadError);
    source_->Skip(count);
    position_ += count;
}

std::vector<uint8_t> ApplicationLoader::ReadCounted() {
    // The length is a single byte, so the result holds 0 to 255 bytes; an empty result is valid
    // here and left to the caller to judge.
    std::vector<uint8_t> bytes(ReadByte());
    Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

std::string ApplicationLoader::ReadText() {
    const std::vector<uint8_t> bytes = ReadCounted();
    // Names are passed on as C strings in messages and to some commands, where an inner null would
    // silently cut them short.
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
    // Shares the string tag with StringParameter but allows null bytes, because it carries binary
    // data such as a signature or a serial number.
    if (ReadByte() != kStringParameter) LoadError("String parameter expected");
    return ReadCounted();
}

uint32_t ApplicationLoader::KeyParameter() {
    // The low two bits of the tag are ignored, so 0x73 & 0xFC gives 0x70 and passes. The result is
    // the sequence's reference, not a card id: callers turn it into one with CardIdOf or fetch the
    // bytes with KeyBytesOf.
    if ((ReadByte() & 0xFC) != kKeyReference) LoadError("Key parameter expected");
    return ReadLe32();
}

std::vector<uint8_t> ApplicationLoader::BinaryParameter() {
    if (ReadByte() != kBinaryString) LoadError("Binary String parameter expected");
    return BinaryValue();
}

std::vector<uint8_t> ApplicationLoader::BinaryValue() {
    // Calls itself through BinaryParameter for a derived key, whose derivation data can come from
    // any of these sources too.
    const uint8_t source = ReadByte();
    switch (source) {
    case kLiteral: return ReadCounted();
    case kIndexedKey: {
        const uint8_t number = ReadByte();
        uint16_t length = 0;
        const uint8_t* key = GetKey(number, length);
        if (!key || length == 0) LoadError("Indexed Key %d not found", int(number));
        // The bytes are copied, so the result does not depend on how long the key's own storage
        // lives.
        return std::vector<uint8_t>(key, key + length);
    }
    case kSerialNumber: return SerialNumber();
    case kDerivedKey: {
        const uint32_t reference = KeyParameter();
        const uint8_t size = ByteParameter();
        // The outermost derived key arrives with a depth of 0, so sixteen may be nested and the
        // seventeenth, arriving with 16, is refused.
        if (derivationDepth_ >= kMaxDerivationDepth) LoadError("Derived key nested too deeply");
        std::vector<uint8_t> derivation;
        ++derivationDepth_;
        try {
            derivation = BinaryParameter();
        } catch (...) {
            // The depth is a member and outlives the exception. Without this step each failure
            // inside a derivation would lower the limit for later loads with the same object.
            --derivationDepth_;
            throw;
        }
        --derivationDepth_;
        // The key is looked up after the derivation data has been read, so the record is consumed
        // in its written order: reference, size, derivation data.
        const std::vector<uint8_t>& key = KeyBytesOf(reference);
        KeyBuilder builder;
        builder.Build(key.data(), key.size(), derivation.data(), derivation.size(), size);
        return std::vector<uint8_t>(builder.Data(), builder.Data() + builder.Length());
    }
    // Here the reference follows directly, without the key tag that KeyParameter expects for a
    // derived key.
    case kKeyValue: return KeyBytesOf(ReadLe32());
    default: LoadError("Unrecognised parameter type 0x%02X", source);
    }
}

const std::vector<uint8_t>& ApplicationLoader::KeyBytesOf(uint32_t reference) {
    const ComponentEntry* entry = FindEntry(reference);
    // An entry without bytes is a key the sequence has only named or found on the card. Its value
    // is not known here, so it can't serve as a value or for a derivation.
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
    // A position is reported when the file or the line changes, not when only the offset does, so
    // several messages from one source line share one report. positionKnown_ holds this back until
    // the first action has been read.
    if (sourcePositions_ && positionKnown_ &&
        (current_.file != reported_.file || current_.line != reported_.line)) {
        sink_->SourcePosition(current_.file, current_.line, current_.offset);
        reported_ = current_;
    }
    sink_->Message(text);
}

// Does not return: it ends in a throw whether or not there is a sink. Callers rely on that, for
// instance when they use a pointer right after testing it for null.
void ApplicationLoader::LoadError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = VFormat(format, arguments);
    va_end(arguments);
    if (sink_) {
        char offset[40];
        // The offset is where reading has got to, usually just past the value that was refused, in
        // at least four hex digits: 42 is shown as 002A.
        std::snprintf(offset, sizeof offset, "ERROR at section offset %04lX", static_cast<unsigned long>(position_));
        sink_->Error(offset);
        sink_->Error(text);
    }
    if (active_) {
        Progress("LoadSequence abort");
        // Cleared before the abort goes out, so that the same sequence is not aborted a second
        // time.
        active_ = false;
        // The error being reported is the one that counts; a card that refuses the abort too
        // adds nothing to it.
        try {
            LoadSequence(3);
        } catch (const CommsException&) {
        }
    }
    // The status that RunLoadSequence lets through unchanged, which keeps the error from being
    // reported twice.
    throw CommsException(cardcomm::swAppLoadFailure);
}

// ---- Components ------------------------------------------------------------------------------------

ComponentEntry* ApplicationLoader::FindEntry(uint32_t reference) {
    for (ComponentEntry& entry : components_)
        if (entry.reference == reference) return &entry;
    return nullptr;
}

ComponentEntry& ApplicationLoader::EntryFor(uint32_t reference, const std::string& name) {
    // A known reference keeps the name it was first given; the name passed in is used just for a
    // new entry.
    if (ComponentEntry* entry = FindEntry(reference)) return *entry;
    ComponentEntry& entry = components_.emplace_back();
    entry.reference = reference;
    entry.name = name;
    return entry;
}

uint16_t ApplicationLoader::CardIdOf(uint32_t reference) {
    // Reference 0 stands for no component and gives id 0, which as a lock means no lock. Any other
    // reference must be in the table with a card id, so a key that was carried but is missing from
    // the card is refused here.
    if (reference == 0) return 0;
    const ComponentEntry* entry = FindEntry(reference);
    if (!entry) LoadError("ComponentRef 0x%08X not found", reference);
    if (entry->cardId == 0) LoadError("ComponentRef 0x%08X: key not present in card", reference);
    return entry->cardId;
}

void ApplicationLoader::ReadAttributes(ComponentEntry& entry) {
    // The attributes are fetched from the card once per entry. After that the actions below keep
    // this copy in step with what they write, and later comparisons use it.
    if (entry.attributesRead) return;
    // Zeroed first, because the kinds have attributes of different lengths and bytes that are not
    // filled in should read as zero.
    std::memset(entry.attributes, 0, sizeof entry.attributes);
    ReadComponentAttributes(entry.cardId, std::span<uint8_t>(entry.attributes, sizeof entry.attributes));
    entry.attributesRead = true;
}

const std::vector<uint8_t>& ApplicationLoader::SerialNumber() {
    // The card is asked once per run, and later uses take the stored copy. An answer that is not 8
    // bytes long is refused and not stored.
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
    // The mode decides what may happen. Mode 0 creates and fails if the component exists; 1
    // creates it or compares it; 2 creates it or updates it; 3 demands that it exists and compares
    // it. The kind's own action then gets just exists and update.
    const ComponentRecord r = ReadComponentRecord(type);
    ComponentEntry& entry = ResolveComponent(r);
    const char* kind = KindWord(r.type);
    const char* name = r.name.c_str();
    uint8_t mode = r.mode;
    // A directory that this sequence created itself has not been marked as found. When the table
    // entry is first used again with mode 1, the record updates the directory instead of being
    // compared with it; found is then set, so later uses compare.
    if (r.type == kDirectory && r.nameFromTable && mode == 1 && !entry.found) {
        mode = 2;
        entry.found = true;
    }
    // A key's bytes follow its record: a derivation may use the keys found so far.
    if (r.type == kKey && (r.specified & 0x20)) entry.keyBytes = BinaryParameter();

    const bool exists = entry.cardId != 0;
    if (exists && mode == 0) LoadError("%s \"%s\" already exists", kind, name);
    // A key let through here stays in the table with card id 0: KeyBytesOf can use its value,
    // while CardIdOf still refuses it.
    if (!exists && mode == 3) {
        // A key whose bytes the sequence carries may be missing from the card.
        if (r.type == kKey && !entry.keyBytes.empty()) return;
        LoadError("%s \"%s\" not found", kind, name);
    }
    const bool update = exists && mode == 2;
    // The kind's action compares with and merges into entry.attributes, so they must be loaded
    // before it is called.
    if (exists) ReadAttributes(entry);

    switch (r.type) {
    case kFile: FileAction(r, entry, exists, update); break;
    case kDirectory: DirectoryAction(r, entry, exists, update); break;
    case kFlag: FlagAction(r, entry, exists, update); break;
    case kPrivilege: PrivilegeAction(r, entry, exists, update); break;
    case kAcr: AcrAction(r, entry, exists, update); break;
    case kKey: KeyAction(r, entry, exists, update); break;
    default: break;
    }
}

ApplicationLoader::ComponentRecord ApplicationLoader::ReadComponentRecord(uint8_t type) {
    switch (type) {
    case kFile: case kDirectory: case kFlag: case kPrivilege: case kAcr: case kKey: break;
    default:
        // Only the count goes back, not the reader, which does no harm because LoadError throws.
        // In an image without source positions the reported offset is then that of the type byte.
        --position_;
        LoadError("Unrecognised ComponentAction type 0x%02X", type);
    }
    const char* kind = KindWord(type);

    // The header: reference, mode, name (or the name of the table entry), lock.
    ComponentRecord r;
    r.type = type;
    r.reference = ReadLe32();
    const uint8_t modeByte = ReadByte();
    // The top bit says that the name comes from the table, the rest is the mode: 0x81 is mode 1
    // with a name from the table.
    r.nameFromTable = (modeByte & 0x80) != 0;
    r.mode = modeByte & 0x7F;
    if (!r.nameFromTable) {
        r.name = ReadText();
    } else {
        // ResolveComponent relies on this check when it uses the entry without testing it for
        // null.
        const ComponentEntry* entry = FindEntry(r.reference);
        if (!entry) LoadError("ComponentRef 0x%08X not found", r.reference);
        r.name = entry->name;
    }
    r.lockReference = ReadLe32();
    // The lock is turned into a card id at once, so the component it refers to must come earlier
    // in the sequence.
    r.lock = CardIdOf(r.lockReference);
    // Checked after the name and the lock have been read, so that the message can give the name.
    if (r.mode > 3) LoadError("Unrecognised mode %d in %s \"%s\"", int(r.mode), kind, r.name.c_str());

    // The kind's own fields.
    r.specified = ReadByte();
    switch (type) {
    case kFile:
        r.blockLength = ReadLe16();
        // The content itself is still unread after this record; FileAction has to consume exactly
        // this many bytes.
        r.contentLength = ReadLe16();
        break;
    case kFlag: r.attribute = ReadByte(); break;
    case kPrivilege:
        if (r.specified & ~1) LoadError("Invalid Specified byte in PrivilegeAction");
        break;
    case kAcr:
        if (r.specified & 2) ReadRuleData(r);
        break;
    case kKey:
        r.usage = ReadLe16();
        r.algorithms = ReadLe16();
        r.errorCounter = ReadByte();
        r.resetValue = ReadByte();
        break;
    default: break;
    }
    return r;
}

// An access rule's type and its data, the references turned into the card's ids (big-endian).
void ApplicationLoader::ReadRuleData(ComponentRecord& r) {
    r.ruleType = ReadByte();
    auto putId = [&](uint32_t reference) {
        const uint16_t id = CardIdOf(reference);
        r.ruleData.push_back(uint8_t(id >> 8));
        r.ruleData.push_back(uint8_t(id));
    };
    // Types 3 and 4 carry a counted list of references, type 5 a counted list of a byte and a
    // reference, types 1, 2 and 16 nothing, and the others one reference. The count is not passed
    // on: type 3 with the ids 0x0102 and 0x0304 gives just 01 02 03 04.
    if (r.ruleType == 3 || r.ruleType == 4) {
        for (uint16_t n = ReadLe16(); n > 0; --n) putId(ReadLe32());
    } else if (r.ruleType == 5) {
        for (uint16_t n = ReadLe16(); n > 0; --n) {
            r.ruleData.push_back(ReadByte());
            putId(ReadLe32());
        }
    } else if (r.ruleType != 1 && r.ruleType != 2 && r.ruleType != 16) {
        putId(ReadLe32());
    }
    // Name and data share one limit. A name of 10 characters leaves 240 bytes, which is 120 plain
    // ids or 80 entries of type 5.
    if (r.ruleData.size() + r.name.size() > 250) LoadError("ACR name + data too long");
}

ComponentEntry& ApplicationLoader::ResolveComponent(const ComponentRecord& r) {
    // A component without a name can't be searched for on the card, so a reference to it works
    // only if an earlier action has given its entry a card id.
    if (r.nameFromTable && r.name.empty()) {
        ComponentEntry* entry = FindEntry(r.reference);
        if (entry->cardId == 0) LoadError("ComponentRef 0x%08X: key not present in card", r.reference);
        return *entry;
    }
    ComponentEntry& entry = EntryFor(r.reference, r.name);
    // The search runs only while the card id is unknown, so components found or created earlier
    // cost no further command.
    if (entry.cardId == 0 && !r.name.empty()) {
        Progress("Find %s \"%s\"", r.type == kDirectory ? "File" : KindWord(r.type), r.name.c_str());
        try {
            const uint16_t id = FindComponent(r.type == kDirectory ? uint8_t(kFile) : r.type, r.name);
            if (id != 0) {
                entry.cardId = id;
                entry.found = true;
            }
        } catch (const CommsException& e) {
            // The card's "not found" is an ordinary answer: the id stays 0 and ComponentAction
            // decides by the mode whether that is allowed. Other errors go on to the caller.
            if (e.status != cardcomm::swComponentNotFound) throw;
        }
    }
    return entry;
}

void ApplicationLoader::CheckLock(const ComponentRecord& r, const ComponentEntry& entry) {
    // In all kinds the first two attribute bytes are the lock's id. A lock the record does not
    // specify is not compared.
    if ((r.specified & 1) && BigEndian16(entry.attributes) != r.lock)
        LoadError("Lock mismatch in %s \"%s\"", KindWord(r.type), r.name.c_str());
}

void ApplicationLoader::WriteLock(const ComponentRecord& r, ComponentEntry& entry, const char* message) {
    // The message is a format with one %s for the name. The cached lock is changed last, once the
    // card has accepted the new one.
    Progress(message, r.name.c_str());
    uint8_t lockBytes[2];
    PutBigEndian16(lockBytes, r.lock);
    WriteComponentAttributes(entry.cardId, lockBytes);
    PutBigEndian16(entry.attributes, r.lock);
}

void ApplicationLoader::FileAction(const ComponentRecord& r, ComponentEntry& entry, bool exists, bool update) {
    const char* name = r.name.c_str();
    uint8_t* attributes = entry.attributes;
    // Each way through this action must either write or skip the content bytes behind the record.
    // Otherwise the next action code would be read from the middle of the content.
    const bool writeContent = (r.specified & 4) != 0;
    if (exists) {
        if (attributes[2] & 0x80) LoadError("\"%s\" is a directory", name);
        // Checked even for an update, because an update writes only content and lock; a different
        // block length can't be applied to an existing file.
        if ((r.specified & 2) && BigEndian16(attributes + 3) != r.blockLength)
            LoadError("BlockLen mismatch in File \"%s\"", name);
        if (!update) {
            CheckLock(r, entry);
            SkipContent(r);
            return;
        }
        // The content goes first, so a new lock is not yet in force while the file is being
        // written.
        if (writeContent) WriteFileContent(r, r.contentLength);
        else SkipContent(r);
        if (r.specified & 1) WriteLock(r, entry, "Update File \"%s\"");
        return;
    }
    const bool withContent = writeContent && r.contentLength > 0;
    Progress("Create File \"%s\"", name);
    // Two bytes of lock, a zero byte that marks a data file, two bytes of block length. Lock
    // 0x0123 and block length 128 give 01 23 00 00 80 for a file without content; with content the
    // lock starts as 00 00.
    uint8_t created[5] = {0, 0, 0x00, 0, 0};
    if (!withContent) PutBigEndian16(created, r.lock);
    PutBigEndian16(created + 3, r.blockLength);
    entry.cardId = CreateComponent(kFile, r.name, created, {});
    // The cached copy takes the final lock at once, although a file with content gets it on the
    // card only after the writing below.
    PutBigEndian16(created, r.lock);
    std::memcpy(attributes, created, sizeof created);
    entry.attributesRead = true;
    if (!withContent) {
        SkipContent(r);
        return;
    }
    WriteFileContent(r, r.contentLength);
    // The file was created with lock 0, so a record without a lock needs no further command.
    if (r.lock != 0) {
        Progress("LockFile \"%s\"", name);
        uint8_t lockBytes[2];
        PutBigEndian16(lockBytes, r.lock);
        WriteComponentAttributes(entry.cardId, lockBytes);
    }
}

void ApplicationLoader::DirectoryAction(const ComponentRecord& r, ComponentEntry& entry, bool exists, bool update) {
    const char* name = r.name.c_str();
    uint8_t* attributes = entry.attributes;
    uint8_t lockBytes[2];
    PutBigEndian16(lockBytes, r.lock);
    if (exists) {
        if (!(attributes[2] & 0x80)) LoadError("\"%s\" is a data file", name);
        if (!update) {
            CheckLock(r, entry);
        } else if (r.specified != 0) {
            // If the lock is not among the specified fields, the present one is written back and
            // so stays as it was.
            if (!(r.specified & 1)) std::memcpy(lockBytes, attributes, 2);
            Progress("Update Directory \"%s\"", name);
            WriteComponentAttributes(entry.cardId, lockBytes);
            std::memcpy(attributes, lockBytes, 2);
        }
        return;
    }
    Progress("Create Directory \"%s\"", name);
    // The third byte, 0x80, is what makes this file a directory; the check for an existing one
    // above tests the same bit.
    const uint8_t created[3] = {lockBytes[0], lockBytes[1], 0x80};
    entry.cardId = CreateComponent(kFile, r.name, created, {});
    std::memcpy(attributes, created, sizeof created);
    entry.attributesRead = true;
}

void ApplicationLoader::FlagAction(const ComponentRecord& r, ComponentEntry& entry, bool exists, bool update) {
    const char* name = r.name.c_str();
    uint8_t* attributes = entry.attributes;
    uint8_t lockBytes[2];
    PutBigEndian16(lockBytes, r.lock);
    if (exists) {
        if (!update) {
            CheckLock(r, entry);
            if ((r.specified & 2) && attributes[2] != r.attribute) LoadError("Attribute mismatch in Flag \"%s\"", name);
        } else if (r.specified & 3) {
            // The specified fields are merged into the cached copy and all three bytes are
            // written, so a field that is not specified keeps its value. With 00 05 01 on the
            // card, specified 2 and attribute 3, the card gets 00 05 03.
            if (r.specified & 1) std::memcpy(attributes, lockBytes, 2);
            if (r.specified & 2) attributes[2] = r.attribute;
            Progress("Update Flag \"%s\"", name);
            WriteComponentAttributes(entry.cardId, std::span<const uint8_t>(attributes, 3));
        }
        return;
    }
    Progress("Create Flag \"%s\"", name);
    const uint8_t created[3] = {lockBytes[0], lockBytes[1], r.attribute};
    entry.cardId = CreateComponent(kFlag, r.name, created, {});
    std::memcpy(attributes, created, sizeof created);
    entry.attributesRead = true;
}

void ApplicationLoader::PrivilegeAction(const ComponentRecord& r, ComponentEntry& entry, bool exists, bool update) {
    if (exists) {
        // A privilege has no attribute besides its lock, so that is all there is to compare or
        // update.
        if (!update) CheckLock(r, entry);
        else if (r.specified & 1) WriteLock(r, entry, "Update Privilege \"%s\"");
        return;
    }
    Progress("Create Privilege \"%s\"", r.name.c_str());
    uint8_t lockBytes[2];
    PutBigEndian16(lockBytes, r.lock);
    entry.cardId = CreateComponent(kPrivilege, r.name, lockBytes, {});
    std::memcpy(entry.attributes, lockBytes, 2);
    entry.attributesRead = true;
}

void ApplicationLoader::AcrAction(const ComponentRecord& r, ComponentEntry& entry, bool exists, bool update) {
    const char* name = r.name.c_str();
    if (exists) {
        // The rule type of an existing ACR is fixed: a differing type is refused in an update too,
        // which may replace the rule's data but not its kind.
        if ((r.specified & 2) && entry.attributes[2] != r.ruleType) LoadError("Illegal redefinition of ACR \"%s\"", name);
        if (!update) {
            CheckLock(r, entry);
            return;
        }
        // The data is replaced before the lock, so the new lock does not yet apply to this
        // command.
        if ((r.specified & 2) && !r.ruleData.empty()) WriteComponentData(entry.cardId, r.ruleData);
        if (r.specified & 1) WriteLock(r, entry, "Update ACR \"%s\"");
        return;
    }
    // An ACR can't be created without its rule. This is also where a record that only refers to a
    // missing ACR ends up in modes 1 and 2.
    if (!(r.specified & 2)) LoadError("Undefined ACR");
    // An anonymous ACR can be reached later only by its reference, through the card id stored in
    // the entry.
    if (r.name.empty()) Progress("Create anonymous ACR");
    else Progress("Create ACR \"%s\"", name);
    uint8_t created[3] = {0, 0, r.ruleType};
    PutBigEndian16(created, r.lock);
    entry.cardId = CreateComponent(kAcr, r.name, created, r.ruleData);
    std::memcpy(entry.attributes, created, sizeof created);
    entry.attributesRead = true;
}

void ApplicationLoader::KeyAction(const ComponentRecord& r, ComponentEntry& entry, bool exists, bool update) {
    const char* name = r.name.c_str();
    uint8_t* attributes = entry.attributes;
    // The attributes the record gives, as the card keeps them.
    uint8_t given[8] = {0, 0, 0, 0, 0, 0, r.errorCounter, r.resetValue};
    // The layout is lock, usage and algorithms as two big-endian bytes each, then error counter
    // and reset value. Lock 5, usage 3, algorithms 0x0100 and twice 4 give 00 05 00 03 01 00 04
    // 04.
    PutBigEndian16(given, r.lock);
    PutBigEndian16(given + 2, r.usage);
    PutBigEndian16(given + 4, r.algorithms);
    if (exists && !update) {
        // A sealed value (every mode but Never) that is not sent: the card's nonce moves on.
        if (r.mode != 3 && entry.keyBytes.size() >= kTagLength)
            PassSealedItem(std::span<const uint8_t>(entry.keyBytes).last(kTagLength));
        // Only specified fields are compared. The error counter, bit 8, is not compared at all;
        // its reset value is.
        CheckLock(r, entry);
        if ((r.specified & 2) && BigEndian16(attributes + 2) != r.usage) LoadError("Usage mismatch in Key \"%s\"", name);
        if ((r.specified & 4) && BigEndian16(attributes + 4) != r.algorithms)
            LoadError("Algorithm mismatch in Key \"%s\"", name);
        if ((r.specified & 0x10) && attributes[7] != r.resetValue)
            LoadError("Error counter reset value mismatch in Key \"%s\"", name);
    } else if (exists) {
        // The new key value is sent before the attributes, so a changed lock or usage does not yet
        // apply to this write.
        if (r.specified & 0x20) WriteComponentData(entry.cardId, entry.keyBytes);
        if (r.specified & 1) std::memcpy(attributes, given, 2);
        if (r.specified & 2) std::memcpy(attributes + 2, given + 2, 2);
        if (r.specified & 4) std::memcpy(attributes + 4, given + 4, 2);
        if (r.specified & 8) attributes[6] = r.errorCounter;
        if (r.specified & 0x10) attributes[7] = r.resetValue;
        // 0x1F covers the five attribute bits. A record that specifies only the key bytes, 0x20,
        // has been dealt with by the write above and needs no attribute command.
        if (r.specified & 0x1F) {
            Progress("Update Key \"%s\"", name);
            WriteComponentAttributes(entry.cardId, std::span<const uint8_t>(attributes, 8));
        }
    } else {
        Progress("Create Key \"%s\"", name);
        entry.cardId = CreateComponent(kKey, r.name, given, entry.keyBytes);
        std::memcpy(attributes, given, sizeof given);
        entry.attributesRead = true;
    }
    // The loader's own authentication commands and the reader's encryption find the key
    // among the extra keys under its card id.
    if (!entry.keyBytes.empty()) {
        ExtraKey key;
        key.number = entry.cardId;
        key.bytes = entry.keyBytes.data();
        key.length = uint16_t(entry.keyBytes.size());
        AddExtraKey(key);
    }
}

void ApplicationLoader::SkipContent(const ComponentRecord& r) {
    // A sealed content: its length (2 bytes), the enciphered bytes, the tag.
    if (!secureTransport_ || r.contentLength < 2 + kTagLength) {
        SkipBytes(r.contentLength);
        return;
    }
    // The tag is the last 16 bytes of the content: of 50 bytes, 34 are skipped and 16 are read.
    SkipBytes(r.contentLength - kTagLength);
    uint8_t tag[kTagLength];
    Read(tag, kTagLength);
    PassSealedItem(tag);
}

// Each sealed item's nonce is the tag of the one before it, and the card moves its nonce on only
// with an item it receives. For an item the sequence carries but does not send, the transport is
// started again with that item's tag as its nonce, so that the next item opens on the card.
void ApplicationLoader::PassSealedItem(std::span<const uint8_t> tag) {
    // Without secure transport there is no nonce to keep in step, so callers need not check first.
    if (!secureTransport_) return;
    SecureTransport(0, 0, {});
    // The key and algorithm are those LCStartSecureTransport stored after the card accepted them;
    // only the nonce is new.
    SecureTransport(transportKey_, transportAlgorithm_, tag);
}

void ApplicationLoader::WriteFileContent(const ComponentRecord& h, uint16_t length) {
    Progress("Write File \"%s\"", h.name.c_str());
    // Turns a card file error into a LoadError, so that it is reported and aborts the sequence.
    // Works for operations with and without a result, because LoadError does not return.
    auto cardFile = [&](auto&& operation) {
        try {
            return operation();
        } catch (const FileException& e) {
            LoadError("FileException %s", cardcomm::FileErrorName(unsigned(e.code)));
        }
    };
    const int number = cardFile([&] { return OpenCardFile(h.name, 0x28, 0); });
    uint8_t piece[128];
    // The content passes through in pieces of at most 128 bytes: 300 bytes go as 128, 128 and 44.
    // A length of 0 just opens and closes the file.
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
    // The count stands before the parameters, so a command with the wrong number is refused before
    // its parameters are read and before anything is sent for it.
    if (count != expected) LoadError("Parameter count mismatch in %s", command);
}

void ApplicationLoader::ExtraKeyFor(uint16_t keyId, const uint8_t*& bytes, uint16_t& length) {
    // A card id alone is not enough for the commands that compute with a key or send it: the key's
    // bytes must be among the extra keys, where KeyAction puts those the sequence carries.
    const ExtraKey* key = FindExtraKey(keyId);
    if (!key) LoadError("Key 0x%04X not found", unsigned(keyId));
    bytes = key->bytes;
    length = key->length;
}

void ApplicationLoader::BuiltInAction(uint8_t subCode) {
    switch (subCode) {
    // Unknown subcodes are refused before the parameter count is read, so that the reported offset
    // still refers to the subcode.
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
        // The algorithm and the key number, as two big-endian bytes, are set in the members before
        // encryption is started with the same values.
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
        // EncryptBlockWithKey gets only a pointer to the key, so a key shorter than the algorithm
        // needs must be stopped here, or the cipher would read past its end.
        if (keyLength < cardcomm::AlgorithmKeyLength(algorithmId)) LoadError("Key 0x%04X too short", unsigned(keyId));
        const size_t n = size_t(cardcomm::AlgorithmBlockSize(algorithmId));
        std::vector<uint8_t> block(n);
        // In the external case the card supplies a random block and checks our encryption of it.
        // In the internal case we supply the block and check the card's encryption.
        if (external) {
            Progress("GetChallenge");
            if (size_t(GetChallenge(block)) != n) LoadError("GET CHALLENGE response length error");
            cardcomm::EncryptBlockWithKey(algorithmId, key, block.data());
            Progress("ExternalAuthenticate");
            ExternalAuthenticate(algorithmId, keyId, block);
        } else {
            cardcomm::ProcessRandomGetBytes(block.data(), n);
            // A copy is encrypted, because block still has to go to the card as it is and is
            // compared with this expected value afterwards.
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
        // Passes the key's bytes themselves to the command, unlike the two authentications, which
        // use the key to encrypt a block.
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
        // The sequence refers to the file by reference, but GrantPrivilege takes a name, so the
        // name is looked up from the card id.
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
        // active_ follows the phases a sequence sends itself. After an end or abort,
        // RunLoadSequence sends no end of its own and LoadError no abort; after a new start both
        // do so again.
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
        // Set only after the card has accepted the start. From here on SkipContent and
        // PassSealedItem treat skipped content and keys as sealed.
        secureTransport_ = true;
        transportKey_ = keyId;
        transportAlgorithm_ = algorithmId;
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
        // The length is checked first, so a malformed parameter fails without a command to the
        // card.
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
    // Both kinds of slash become one, so that the tests below see every separator.
    std::replace(name.begin(), name.end(), '\\', '/');
    // A leading slash or a drive letter with a colon counts as absolute, so "C:keys.txt" does as
    // well as "C:\\keys.txt".
    const bool absolute = (!name.empty() && name[0] == '/') ||
                          (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
    bool up = false;
    // Compares whole path parts: "a/../b" is caught, while "a..b" is an ordinary name. The <= lets
    // an empty last part through the loop, which then ends because start has passed the size.
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        up = up || name.compare(start, end - start, "..") == 0;
        start = end + 1;
    }
    // A negative member value leaves the decision to the registry setting; 0 forbids and a
    // positive value allows without asking it.
    const bool allowed = allowKeyFilesOutsideImage >= 0 ? allowKeyFilesOutsideImage != 0 : KeyFilesOutsideAllowed();
    if ((absolute || up) && !allowed)
        LoadError("ReadKeyFile \"%s\": the key file must lie in the application's folder", path.c_str());
    if (absolute) return platform::HostPath(path).value_or(name);
    // A relative name starts at the image's folder, not at the process's current one: "keys/a.txt"
    // for the image /apps/demo/app.img becomes /apps/demo/keys/a.txt.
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
    // Card file errors while changing directory become load errors here, as they do when file
    // content is written.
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
            // The current directory is saved before the change, so that PopCurrentDir can return
            // to it. Nested changes are undone in reverse order.
            directories_.push_back(CardCurDir());
            CardChDir(name);
        });
        break;
    }
    case 0x83: {  // PopCurrentDir
        if (directories_.empty()) LoadError("Directory stack underflow");
        // The name is moved out first, because pop_back destroys the element it lived in.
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
