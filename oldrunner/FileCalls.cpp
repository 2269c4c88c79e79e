// System calls 0x80-0xAA: folders, host files with typed input and output, printing, and file 0
// (the screen and the keyboard's line editor). Names that address the card's file system, and the
// files opened there, go to the card (CardFiles.cpp).
#include "oldrunner/NumberText.h"
#include "oldrunner/TerminalMachine.h"

#include "platform/FileNames.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace oldrunner {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
// PrintTab moves to the next of the columns 1, 15, 29, 43 and so on.
constexpr int kZoneWidth = 14;

// These values come from the mode byte of the open calls: the mode in bits 4 to 7 and the access
// in bits 2 and 3. 0x34, for example, is kInput with kRead.
enum Mode : uint8_t { kBinary = 2, kInput = 3, kOutput = 4, kRandom = 5, kAppend = 6 };
// The values are bit flags, so a read-write file passes the test for either direction in Use.
enum Access : uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

using cardcomm::feBadFilenum;
using cardcomm::feFileNotFound;
using cardcomm::feFileNotOpen;
using cardcomm::feSeekError;
using cardcomm::feWriteError;
using cardcomm::feCloseError;
using cardcomm::feInvalidMode;
using cardcomm::feInvalidAccess;
using cardcomm::feRenameError;
using cardcomm::feAccessDenied;
using cardcomm::feFileAlreadyExists;
using cardcomm::feFileOpen;
using cardcomm::feNameTooLong;
using cardcomm::feRecordTooLong;
using cardcomm::feTooManyOpenFiles;
using cardcomm::feRemoteFile;
using cardcomm::feNotRemoteFile;
using cardcomm::feInvalidFromKeyboard;
using cardcomm::feBadParameter;
using cardcomm::feUnexpectedError;


uint8_t HostError(int error) {
    if (error == ENOENT || error == ENOTDIR) return feFileNotFound;
    if (error == EACCES || error == EPERM) return feAccessDenied;
    return feUnexpectedError;
}

bool Sequential(uint8_t mode) { return mode == kInput || mode == kOutput || mode == kAppend; }

}  // namespace

// ---- names and entries ----

void TerminalMachine::PopName(std::string& name, bool& card) {
    // The name arrives in stringBuffer, which the next GetCString overwrites, so it is copied at
    // once. A prefix "@:" selects the card, and any other letter with a colon selects the host
    // even while the card is the current drive. Without a prefix, cardDrive_ decides. Just the
    // host names go through ResolveExistingPath.
    const uint8_t n = GetCString(PopString());
    name.assign(reinterpret_cast<const char*>(stringBuffer.data()), n);
    card = false;
    if (name.size() > 1 && name[1] == ':') {
        card = name[0] == '@';
        name.erase(0, 2);  // the card's drive, or the host's one drive
        if (card) return;
    } else if (cardDrive_) {
        card = true;
        return;
    }
    name = platform::ResolveExistingPath(name);
}

// False means that the name belongs to the card; path then still holds the name without its drive
// prefix, ready for a card command.
bool TerminalMachine::PopHostName(std::string& path) {
    bool card;
    PopName(path, card);
    return !card;
}

// File numbers start at 1, so file 1 is files_[0]. The error is already set when null comes back,
// and the caller has just to keep the program's stack in shape.
TerminalMachine::FileEntry* TerminalMachine::Entry(uint16_t file) {
    if (file < 1 || file > files_.size()) {
        SetFileError(feBadFilenum);
        return nullptr;
    }
    FileEntry& entry = files_[file - 1u];
    if (!entry.IsOpen()) {
        SetFileError(feFileNotOpen);
        return nullptr;
    }
    return &entry;
}

// Checks the access for a read or a write and switches a read-write file's direction.
bool TerminalMachine::Use(FileEntry& entry, bool write) {
    if (!(entry.access & (write ? kWrite : kRead))) {
        SetFileError(feInvalidAccess);
        return false;
    }
    const uint8_t direction = write ? 2 : 1;
    // C streams need a positioning call between reading and writing, so a change of direction
    // seeks by 0 bytes. Card entries have no stream and just record the direction.
    if (entry.file && entry.direction != 0 && entry.direction != direction &&
        std::fseek(entry.file, 0, SEEK_CUR) != 0) {
        SetFileError(feWriteError);
        return false;
    }
    entry.direction = direction;
    return true;
}

void TerminalMachine::CloseAllFiles() {
    for (auto& entry : files_) {
        // Card entries are forgotten here without a command to the card; call 0x8B is the one that
        // closes them there.
        if (entry.file) std::fclose(entry.file);
        entry = FileEntry{};
    }
}

// ---- the dispatcher ----

int TerminalMachine::FileCall(uint8_t number) {
    // These calls carry one more byte in the code after the call number. The length is set before
    // the pending check, so it also holds when the call is resumed.
    if (number == 0x88 || number == 0x89 || number == 0xA7) instructionLength = 3;
    // A call that waits for its card command comes back here. Its arguments were popped the first
    // time, so it must finish before the switch can pop anything again.
    if (pending == kPendingCardFile) return FinishCardFileCommand();
    switch (number) {
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
    case 0xA9: case 0xAA:
        return FolderCall(number);
    case 0x88: case 0x89: return OpenFile(number);
    case 0x8A: {
        const uint16_t file = PopWord();
        FileEntry* entry = Entry(file);
        if (!entry) return kStepDone;
        if (entry->card)
            return SendCardFileCommand(0x8A, entry->cardHandle, {}, 1, file, [this, file](const uint8_t*, size_t) -> int {
                files_[file - 1u] = FileEntry{};
                return kStepDone;
            });
        // The stream is gone even when fclose reports an error, so the slot is freed either way. A
        // card file's slot is freed in the answer's handler instead.
        if (std::fclose(entry->file) != 0) SetFileError(feCloseError);
        *entry = FileEntry{};
        return kStepDone;
    }
    case 0x8B: {
        // Host files close here; the card's open files close with one command.
        bool cardFiles = false;
        for (auto& entry : files_) {
            if (entry.file) std::fclose(entry.file);
            if (entry.card) cardFiles = true;
            else entry = FileEntry{};
        }
        if (!cardFiles) return kStepDone;
        return SendCardFileCommand(0x8B, 0, {}, 1, 0, [this](const uint8_t*, size_t) -> int {
            for (auto& entry : files_) entry = FileEntry{};
            return kStepDone;
        });
    }
    case 0x8C: {
        // Returns the lowest free number without reserving it: two calls in a row give the same
        // number unless a file is opened between them.
        const auto free =
            std::find_if(files_.begin(), files_.end(), [](const FileEntry& e) { return !e.IsOpen(); });
        if (free == files_.end()) {
            SetFileError(feTooManyOpenFiles);
            PushWord(0xFFFF);
        } else {
            PushWord(uint16_t(free - files_.begin() + 1));
        }
        return kStepDone;
    }
    case 0x8D: case 0x8E: case 0x8F: case 0x90: case 0x91: case 0x92: case 0x93: case 0x94:
        return RecordCall(number);
    case 0x95: {  // StartInput, file +
        // The file number is read but stays on the stack for the item calls that follow, until
        // EndInput takes it off. For a file, Entry is called just for the error it sets.
        const uint16_t file = Word(uint16_t(sp - 2));
        inputState_ = 0;
        if (file == 0) return LineEditor();
        Entry(file);
        return kStepDone;
    }
    case 0x96: {  // EndInput
        PopWord();
        // The file number is replaced by the count of items read since StartInput.
        PushWord(uint16_t(inputState_));
        return kStepDone;
    }
    case 0x97: case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: case 0x9E: case 0x9F:
        return TypedCall(number);
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA6:
        return PrintCall(number);
    case 0xA7: {  // LockFile (lock byte): card files only
        NeedCode(pc, 3);
        const uint8_t lock = code[pc + 2u];
        if (lock == 3) return Raise(pcBadSystemCall);
        std::string name;
        bool card;
        PopName(name, card);
        // The two bytes were pushed in the order first, second, so they pop in reverse; the
        // command sends them in their pushed order, ahead of the name.
        const uint8_t second = PopByte();
        const uint8_t first = PopByte();
        if (!card) {
            SetFileError(feNotRemoteFile);
            return kStepDone;
        }
        std::vector<uint8_t> data = {first, second};
        const auto nameData = NameData(name);
        data.insert(data.end(), nameData.begin(), nameData.end());
        return SendCardFileCommand(0xA7, lock, data, 1, 0);
    }
    case 0xA8: {  // GetLocks: card files only; 7 bytes at the address
        const uint16_t address = PopWord();
        std::string name;
        bool card;
        PopName(name, card);
        // The program's 7 bytes are cleared before anything can fail, so an error leaves zeros
        // there instead of old contents.
        const uint8_t none[7] = {};
        CopyToMemory(address, none, sizeof none);
        if (!card) {
            SetFileError(feNotRemoteFile);
            return kStepDone;
        }
        return SendCardFileCommand(0xA8, 0, NameData(name), 8, 0, [this, address](const uint8_t* data, size_t length) -> int {
            if (length < 7) return ShortCardAnswer();
            CopyToMemory(address, data, 7);
            return kStepDone;
        });
    }
    default: return Raise(pcBadSystemCall);
    }
}

// ---- folders and names ----

int TerminalMachine::FolderCall(uint8_t number) {
    std::string path;
    auto fail = [&](uint8_t code) {
        SetFileError(code);
        return kStepDone;
    };
    switch (number) {
    case 0x80: case 0x81: case 0x82: case 0x86: {
        // Any of these calls can change what a pattern matches, and a change of folder gives a
        // relative pattern another meaning, so the cached listing is dropped.
        dirListValid_ = false;
        if (!PopHostName(path)) return CardFolderCall(number, path, {}, 0);
        const int r = number == 0x80 ? ::mkdir(path.c_str(), 0777)
                      : number == 0x81 ? ::rmdir(path.c_str())
                      : number == 0x82 ? ::chdir(path.c_str())
                                       : ::unlink(path.c_str());
        return r == 0 ? kStepDone : fail(HostError(errno));
    }
    case 0x83: {  // CurDir: dest, drive
        const StringRef dest = PopString();
        const uint8_t n = GetCString(PopString());
        // A drive starting with "@" asks for the card, and an empty one for whichever drive is
        // current. The length is tested first, as stringBuffer holds old bytes when the string is
        // empty.
        if ((n > 0 && stringBuffer[0] == '@') || (n == 0 && cardDrive_)) return CardFolderCall(number, "", dest, 0);
        std::error_code error;
        const std::string folder = std::filesystem::current_path(error).string();
        const size_t length = std::min<size_t>(folder.size(), 255);
        std::memcpy(stringBuffer.data(), folder.data(), length);
        return StoreString(dest, length) ? kStepDone : Raise(pcOutOfMemory);
    }
    case 0x84: case 0x85: {
        StringRef dest{};
        // Arguments pop in reverse order: destination, pattern, index. Call 0x84, which returns
        // the number of matches, has just the pattern.
        if (number == 0x85) dest = PopString();
        const bool host = PopHostName(path);
        const int16_t index = number == 0x85 ? int16_t(PopWord()) : 0;
        if (!host) {
            dirListValid_ = false;
            return CardFolderCall(number, path, dest, index);
        }
        // A count call reads the folder afresh. The calls for single names reuse that list while
        // the pattern is the same, so indexes 1 to count refer to one unchanging list even if the
        // folder changes meanwhile.
        if (number == 0x84 || !dirListValid_ || path != dirPattern_) {
            // The entries of the pattern's folder that match its last part ("." and ".." left out).
            dirList_.clear();
            dirPattern_ = path;
            dirListValid_ = true;
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
            const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
            std::error_code error;
            // A folder that cannot be opened yields no entries and sets no file error, so the
            // count is then 0.
            for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
                const std::string name = item.path().filename().string();
                if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) dirList_.push_back(name);
            }
            // The order in which a folder is read is unspecified; sorting gives each index a
            // predictable name.
            std::sort(dirList_.begin(), dirList_.end());
        }
        if (number == 0x84) {
            PushWord(uint16_t(dirList_.size()));
            return kStepDone;
        }
        size_t length = 0;
        // Indexes start at 1. One outside the list sets an error and stores an empty string,
        // because length is still 0.
        if (index >= 1 && size_t(index) <= dirList_.size()) {
            const std::string& name = dirList_[size_t(index) - 1];
            length = std::min<size_t>(name.size(), 255);
            std::memcpy(stringBuffer.data(), name.data(), length);
        } else {
            SetFileError(feBadFilenum);
        }
        return StoreString(dest, length) ? kStepDone : Raise(pcOutOfMemory);
    }
    case 0x87: {  // RenameFile: new name, old name
        std::string target, source;
        const bool hostTarget = PopHostName(target);
        const bool hostSource = PopHostName(source);
        dirListValid_ = false;
        // A rename cannot move a file between the host and the card. Both names are popped before
        // this test, so the stack is clean when it fails.
        if (hostTarget != hostSource) return fail(feRenameError);
        if (!hostTarget) {
            // The card command takes the old name first and then the new one, the reverse of the
            // order in which they were popped.
            std::vector<uint8_t> data = NameData(source);
            const auto to = NameData(target);
            data.insert(data.end(), to.begin(), to.end());
            return SendCardFileCommand(0x87, 0, data, 1, 0);
        }
        // A new name ending in a slash names a folder and keeps the old file name: "old/a.txt"
        // renamed to "new/" becomes "new/a.txt".
        if (!target.empty() && target.back() == '/') {
            const size_t slash = source.rfind('/');
            target += slash == std::string::npos ? source : source.substr(slash + 1);
            if (target.size() > 255) return fail(feNameTooLong);
        }
        if (std::rename(source.c_str(), target.c_str()) == 0) return kStepDone;
        const int e = errno;
        return fail(e == ENOENT ? feFileNotFound : e == EACCES || e == EPERM || e == EEXIST || e == ENOTEMPTY
                                                       ? feFileAlreadyExists
                                                   : e == EXDEV ? feRenameError
                                                                : feUnexpectedError);
    }
    case 0xA9: {  // GetAttr: the host's attributes (read-only 0x01, hidden 0x02, folder 0x10, archive 0x20)
        if (!PopHostName(path)) return CardFolderCall(number, path, {}, 0);
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            SetFileError(feFileNotFound);
            // The program expects a word on the stack after this call, so a failure pushes 0 too.
            PushWord(0);
            return kStepDone;
        }
        const size_t slash = path.rfind('/');
        // stat has succeeded, so path is not empty here. If it ends in a slash, the index equals
        // its size, where std::string gives a zero character, and the result is not hidden.
        const bool hidden = path[slash == std::string::npos ? 0 : slash + 1] == '.';
        // A writable file whose name starts with a dot gives 0x20 | 0x02 = 0x22; a read-only
        // folder gives 0x10 | 0x01 = 0x11.
        const uint16_t attributes = uint16_t((S_ISDIR(st.st_mode) ? 0x10 : 0x20) |
                                             ((st.st_mode & S_IWUSR) ? 0 : 0x01) | (hidden ? 0x02 : 0));
        PushWord(attributes);
        return kStepDone;
    }
    default: {  // 0xAA SetAttr: attributes, name; only the read-only bit has a host meaning
        const uint16_t attributes = PopWord();
        if (!PopHostName(path)) return fail(feRemoteFile);
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return fail(HostError(errno));
        // Setting read-only removes write permission for everyone, while clearing it gives write
        // permission back to the owner alone: 0644 becomes 0444 and then 0644 again, but 0664 ends
        // as 0644. The mask in the chmod call drops the file type bits that stat returned.
        const mode_t mode = (attributes & 0x01) ? st.st_mode & ~mode_t(0222) : st.st_mode | S_IWUSR;
        return ::chmod(path.c_str(), mode & 07777) == 0 ? kStepDone : fail(HostError(errno));
    }
    }
}

int TerminalMachine::OpenFile(uint8_t number) {
    NeedCode(pc, 3);
    instructionLength = 3;
    const uint8_t modeByte = code[pc + 2u];
    std::string path;
    const bool host = PopHostName(path);
    const int16_t recordLength = int16_t(PopWord());
    uint16_t file = 0;
    if (number == 0x88) {
        file = PopWord();
    } else {
        const auto free =
            std::find_if(files_.begin(), files_.end(), [](const FileEntry& e) { return !e.IsOpen(); });
        // Call 0x89 picks the number itself and returns it. 0xFFFF goes on the stack first as the
        // failure value, and a successful open overwrites it in place, so every error path can
        // simply return.
        PushWord(0xFFFF);
        if (free == files_.end()) {
            SetFileError(feTooManyOpenFiles);
            return kStepDone;
        }
        file = uint16_t(free - files_.begin() + 1);
    }
    auto result = [&](bool opened) {
        if (number == 0x89 && opened) SetWord(uint16_t(sp - 2), file);
        return kStepDone;
    };
    if (file < 1 || file > files_.size()) return SetFileError(feBadFilenum), result(false);
    FileEntry& entry = files_[file - 1u];
    if (entry.IsOpen()) return SetFileError(feFileOpen), result(false);
    const uint8_t mode = modeByte >> 4, access = (modeByte >> 2) & 3;
    if (mode < kBinary || mode > kAppend) return SetFileError(feInvalidMode), result(false);
    // Binary and random files take any access but 0, input needs read and output needs write.
    // Append takes write or read-write, not read alone.
    const bool accessOk = mode == kBinary || mode == kRandom ? access != 0
                          : mode == kInput                   ? access == kRead
                          : mode == kOutput                  ? access == kWrite
                                                             : access == kWrite || access == kReadWrite;
    if (!accessOk) return SetFileError(feInvalidAccess), result(false);
    // The length is signed, so a word of 0x8000 or more counts as negative and is refused here.
    // The upper limit of 254 has its own error code.
    if (mode == kRandom && recordLength <= 0) return SetFileError(feBadParameter), result(false);
    if (mode == kRandom && recordLength > 254) return SetFileError(feRecordTooLong), result(false);
    if (!host) {
        // The card gets the mode byte as it stands, the record length with its high byte first,
        // and then the name. Both open calls send command 0x89; the difference between them is
        // handled in the answer.
        std::vector<uint8_t> data = {modeByte, uint8_t(uint16_t(recordLength) >> 8), uint8_t(recordLength)};
        const auto name = NameData(path);
        data.insert(data.end(), name.begin(), name.end());
        const uint16_t kept = mode == kRandom ? uint16_t(recordLength) : 0;
        return SendCardFileCommand(0x89, 0, data, 2, 0, [this, number, file, mode, access, kept](const uint8_t* data, size_t length) -> int {
            if (length < 1) return ShortCardAnswer();
            // The first answer byte is the card's handle for the file. The entry is filled in just
            // now, so a failed open leaves the slot free. The handler captures by value because it
            // runs after this method has returned.
            files_[file - 1u] = FileEntry{nullptr, mode, access, 0, kept, 1, true, data[0]};
            if (number == 0x89) SetWord(uint16_t(sp - 2), file);
            return kStepDone;
        });
    }
    FILE* f = nullptr;
    if (access == kRead) {
        f = std::fopen(path.c_str(), "rb");
    } else if (access == kWrite) {
        // Write-only access empties an existing file, in binary and random mode as well.
        // Read-write access keeps the contents: "r+b" is tried first, and "w+b" creates the file
        // when that fails.
        f = std::fopen(path.c_str(), mode == kAppend ? "ab" : "wb");
    } else {
        f = std::fopen(path.c_str(), mode == kAppend ? "a+b" : "r+b");
        if (!f && mode != kAppend) f = std::fopen(path.c_str(), "w+b");
    }
    if (!f) return SetFileError(access == kRead ? feFileNotFound : feOpenError), result(false);
    entry = FileEntry{f, mode, access, 0, uint16_t(mode == kRandom ? recordLength : 0), 1};
    return result(true);
}

// ---- positions and records ----

int TerminalMachine::RecordCall(uint8_t number) {
    // Arguments: Get: dest, count, file; GetPos: dest, count, position, file; Put: string, file;
    // PutPos: string, position, file; SetFilepos: position, file; the others: file.
    StringRef ref{};
    int16_t count = 0;
    int32_t position = 0;
    const bool get = number == 0x91 || number == 0x92, put = number == 0x93 || number == 0x94;
    const bool seek = number == 0x8F || number == 0x92 || number == 0x94;
    if (get || put) ref = PopString();
    if (get) count = int16_t(PopWord());
    if (seek) position = int32_t(PopLong());
    const uint16_t file = PopWord();
    // Size and position return a long and the end-of-file test a word, while the other calls
    // return nothing on the stack. Failures go through the same function, so the stack has the
    // same shape either way.
    auto pushResult = [&](uint32_t v) {
        if (number == 0x8D || number == 0x8E) PushLong(v);
        if (number == 0x90) PushWord(uint16_t(v));
    };
    auto fail = [&](uint8_t code, uint32_t value) -> int {
        SetFileError(code);
        pushResult(value);
        // A failed read still assigns its destination, which becomes an empty string.
        if (get) return StoreString(ref, 0) ? kStepDone : Raise(pcOutOfMemory);
        return kStepDone;
    };
    // A failed size call returns -1, which cannot be mistaken for an empty file; the other calls
    // return 0.
    const uint32_t errorValue = number == 0x8D ? 0xFFFFFFFFu : 0;
    FileEntry* entry = Entry(file);
    if (!entry) return fail(0, errorValue);
    const bool records = entry->mode == kBinary || entry->mode == kRandom;
    if (entry->card) {
        if ((get || put) && !records) return fail(feInvalidMode, 0);
        if (get && count >= 255) return fail(feRecordTooLong, 0);
        // The limits are checked before anything is sent, so a request that breaks them costs no
        // card command.
        if (get && entry->mode == kRandom && count > entry->recordLength) return fail(feReadError, 0);
        if ((get || put) && !Use(*entry, put)) return fail(0, 0);
        if (put && entry->mode == kRandom) {
            uint16_t at;
            uint8_t length;
            GetString(ref, at, length);
            if (length > entry->recordLength) return fail(feWriteError, 0);
        }
        if (get && !StoreString(ref, 0)) return Raise(pcOutOfMemory);
        return CardRecordCall(number, file, ref, std::max<int16_t>(count, 0), position);
    }
    // Positions count records in a random file and bytes in the other modes.
    const long recordLength = entry->mode == kRandom ? entry->recordLength : 1;
    struct stat st{};
    const long size = ::fstat(::fileno(entry->file), &st) == 0 ? long(st.st_size) : -1;
    if (number == 0x8D) {
        // Written bytes may still be in the stream's buffer, where fstat does not see them.
        std::fflush(entry->file);
        const long now = ::fstat(::fileno(entry->file), &st) == 0 ? long(st.st_size) : -1;
        return now < 0 ? fail(feUnexpectedError, errorValue) : (pushResult(uint32_t(now)), kStepDone);
    }
    if (number == 0x8E) {
        const long at = std::ftell(entry->file);
        // Positions start at 1: offset 64 in a file of 32-byte records is position 3. An offset
        // inside a record gives that record's number.
        return at < 0 ? fail(feSeekError, 0) : (pushResult(uint32_t(at / recordLength + 1)), kStepDone);
    }
    if (number == 0x90) {
        std::fflush(entry->file);
        const long at = std::ftell(entry->file);
        const long now = ::fstat(::fileno(entry->file), &st) == 0 ? long(st.st_size) : size;
        // The end is found by comparing the offset with the size, not by a read that failed, so an
        // empty file is at its end from the start.
        pushResult(at >= now ? 0xFFFF : 0);
        return kStepDone;
    }
    if (seek) {
        const long target = (long(position) - 1) * recordLength;
        // Binary and random files open for writing may be positioned beyond their end, and a later
        // write fills the gap. Elsewhere the furthest position is the one just after the last
        // byte.
        const bool extend = records && (entry->access & kWrite);
        if (position < 1 || (target > size && !extend) || std::fseek(entry->file, target, SEEK_SET) != 0)
            return fail(feSeekError, 0);
        // The seek has already met the streams' rule about changing direction, so the next read or
        // write needs no second one.
        entry->direction = 0;
        if (number == 0x8F) return kStepDone;
    }
    if (!records) return fail(feInvalidMode, 0);
    if (get) {
        if (count >= 255) return fail(feRecordTooLong, 0);
        if (entry->mode == kRandom && count > entry->recordLength) return fail(feReadError, 0);
        if (!Use(*entry, false)) return fail(0, 0);
        const size_t n = std::fread(stringBuffer.data(), 1, size_t(std::max<int16_t>(count, 0)), entry->file);
        // A short read sets the error and still hands over the bytes that were there.
        if (n < size_t(std::max<int16_t>(count, 0))) SetFileError(feReadError);
        // The next read starts at the next record even when fewer bytes were asked for: 10 bytes
        // from a 32-byte record skip 22 more.
        if (entry->mode == kRandom) std::fseek(entry->file, long(entry->recordLength) - long(n), SEEK_CUR);
        return StoreString(ref, n) ? kStepDone : Raise(pcOutOfMemory);
    }
    // Put
    uint16_t at;
    uint8_t length;
    GetString(ref, at, length);
    if (entry->mode == kRandom && length > entry->recordLength) return fail(feWriteError, 0);
    if (!Use(*entry, true)) return fail(0, 0);
    // A random record is written at its full length: a 5-byte string in a 32-byte record is
    // followed by 27 zeros. Binary files get the bytes of the string alone.
    std::vector<uint8_t> bytes(entry->mode == kRandom ? entry->recordLength : length, 0);
    CopyFromMemory(at, bytes.data(), length);
    if (std::fwrite(bytes.data(), 1, bytes.size(), entry->file) != bytes.size()) SetFileError(feWriteError);
    return kStepDone;
}

// ---- typed items, raw reads and lines ----

bool TerminalMachine::ReadItem(FileEntry& entry, uint8_t& tag, uint8_t* value, std::string& text) {
    // An item is a tag byte and its value: 1 an unsigned byte, 2 a 16-bit and 3 a 32-bit integer,
    // 4 a single, 5 a length byte and text. Numbers have their high byte first. The end of the
    // file, an unknown tag and a cut-off value all return false.
    const int t = std::fgetc(entry.file);
    if (t == EOF) return false;
    tag = uint8_t(t);
    const size_t sizes[] = {0, 1, 2, 4, 4};
    if (tag >= 1 && tag <= 4) return std::fread(value, 1, sizes[tag], entry.file) == sizes[tag];
    if (tag != 5) return false;
    const int n = std::fgetc(entry.file);
    if (n == EOF) return false;
    text.resize(size_t(n));
    return std::fread(text.data(), 1, text.size(), entry.file) == text.size();
}

int TerminalMachine::TypedCall(uint8_t number) {
    // File 0: the keyboard's typed line (and the screen for ReadLine's editor).
    if (number == 0x9C && Word(uint16_t(sp - 5)) == 0) {
        const int result = LineEditor();
        if (pending == kPendingLineInput) return result;
        const StringRef dest = PopString();
        PopWord();
        const size_t n = std::min<size_t>(typedLine_.size(), 255);
        std::memcpy(stringBuffer.data(), typedLine_.data(), n);
        // The whole line has been handed over, so later item reads find nothing left in it.
        typedPos_ = typedLine_.size();
        if (!StoreString(dest, n)) return Raise(pcOutOfMemory);
        return result;
    }
    if ((number == 0x98 || number == 0x99) && Word(uint16_t(sp - 2)) == 0) return ReadFromLine(number);

    StringRef dest{};
    uint16_t address = 0;
    uint8_t blockCount = 0;
    uint32_t value = 0;
    int16_t rawCount = 0;
    if (number == 0x97 || number == 0x9A || number == 0x9C) dest = PopString();
    if (number == 0x9B) {
        address = PopWord();
        blockCount = PopByte();
    }
    if (number == 0x9D || number == 0x9E) value = PopLong();
    if (number == 0x9F) dest = PopString();  // the string to write
    const uint16_t file = PopWord();
    if (number == 0x97) rawCount = int16_t(PopWord());
    // These calls leave the file number on the stack for the next item of the same statement. The
    // raw read 0x97 and the line read 0x9C take it off.
    const bool plus = number >= 0x98 && number <= 0x9F && number != 0x9C;
    if (plus) PushWord(file);
    const bool writing = number >= 0x9D;
    const bool storesText = number == 0x97 || number == 0x9A || number == 0x9C;
    // Error 0 means that Entry or Use has already set one. The number calls then still push a
    // value and the text calls still assign their string.
    auto finish = [&](uint8_t error) -> int {
        if (error) SetFileError(error);
        if (number == 0x98 || number == 0x99) PushLong(0);
        if (storesText) return StoreString(dest, 0) ? kStepDone : Raise(pcOutOfMemory);
        return kStepDone;
    };
    if (file == 0) {
        // From the keyboard a string item is the rest of the typed line; a block cannot be read
        // from it, and the screen and keyboard take no typed writes or raw reads.
        if (number == 0x9A) {
            std::string_view rest = std::string_view(typedLine_).substr(std::min(typedPos_, typedLine_.size()));
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            const size_t n = std::min<size_t>(rest.size(), 255);
            std::memcpy(stringBuffer.data(), rest.data(), n);
            typedPos_ = typedLine_.size();
            ++inputState_;
            return StoreString(dest, n) ? kStepDone : Raise(pcOutOfMemory);
        }
        return finish(number == 0x9B ? feInvalidFromKeyboard : feBadFilenum);
    }
    FileEntry* entry = Entry(file);
    if (!entry) return finish(0);
    if (!Sequential(entry->mode)) return finish(feInvalidMode);
    if (!Use(*entry, writing)) return finish(0);
    if (writing) {
        std::vector<uint8_t> item;
        if (number == 0x9D) {
            // The smallest form that fits is written: 200 is 1, C8; -5 is 2, FF, FB; 70000 is 3,
            // 00, 01, 11, 70. The one-byte form is unsigned, so negative values take at least two
            // bytes.
            const int32_t v = int32_t(value);
            if (v >= 0 && v <= 255) item = {1, uint8_t(v)};
            else if (v >= -32768 && v <= 32767) item = {2, uint8_t(v >> 8), uint8_t(v)};
            else item = {3, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        } else if (number == 0x9E) {
            item = {4, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        } else {
            const uint8_t n = GetCString(dest);
            item.push_back(5);
            item.push_back(n);
            item.insert(item.end(), stringBuffer.begin(), stringBuffer.begin() + n);
        }
        if (entry->card) return CardWrite(file, std::move(item));
        if (std::fwrite(item.data(), 1, item.size(), entry->file) != item.size()) SetFileError(feWriteError);
        return kStepDone;
    }
    if (entry->card) {
        if (number == 0x97 && rawCount >= 255) return finish(feRecordTooLong);
        if (storesText && !StoreString(dest, 0)) return Raise(pcOutOfMemory);
        return CardTypedCall(number, file, dest, address, number == 0x97 ? uint8_t(std::max<int16_t>(rawCount, 0)) : blockCount);
    }
    if (number == 0x97) {  // raw read
        if (rawCount >= 255) return finish(feRecordTooLong);
        const size_t n = std::fread(stringBuffer.data(), 1, size_t(std::max<int16_t>(rawCount, 0)), entry->file);
        if (n < size_t(std::max<int16_t>(rawCount, 0))) SetFileError(feReadError);
        return StoreString(dest, n) ? kStepDone : Raise(pcOutOfMemory);
    }
    if (number == 0x9C) {  // a text line without its CR and LF
        std::string line;
        int c;
        bool any = false;
        // CR characters are dropped wherever they stand, and characters after the first 255 are
        // read and discarded up to the LF. The flag tells an empty line, which is valid, from the
        // end of the file, which is an error.
        while ((c = std::fgetc(entry->file)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (c != '\r' && line.size() < 255) line.push_back(char(c));
        }
        if (!any) return finish(feReadError);
        std::memcpy(stringBuffer.data(), line.data(), line.size());
        return StoreString(dest, line.size()) ? kStepDone : Raise(pcOutOfMemory);
    }
    uint8_t tag = 0;
    uint8_t bytes[4] = {};
    std::string text;
    if (!ReadItem(*entry, tag, bytes, text)) return finish(feReadError);
    // The item counts as read before its type is checked, so one of the wrong type is consumed and
    // counted too.
    ++inputState_;
    if (number == 0x9A || number == 0x9B) {
        // A block must be stored as a string of exactly the requested size, so the copy cannot run
        // past the program's variable.
        if (tag != 5 || (number == 0x9B && text.size() != blockCount)) return finish(feReadError);
        if (number == 0x9B) {
            CopyToMemory(address, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            return kStepDone;
        }
        std::memcpy(stringBuffer.data(), text.data(), text.size());
        return StoreString(dest, text.size()) ? kStepDone : Raise(pcOutOfMemory);
    }
    if (tag == 5) return finish(feReadError);
    // The one-byte form extends with zeros and the two-byte form with its sign: FF is 255, while
    // FF, FB is -5.
    const uint32_t raw = tag == 1 ? bytes[0]
                         : tag == 2 ? uint32_t(int32_t(int16_t(bytes[0] << 8 | bytes[1])))
                                    : uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    if (number == 0x98) {
        // A single item is truncated towards zero.
        const float f = std::bit_cast<float>(raw);
        const double t = std::trunc(double(f));
        // NaN, infinities and values of 2147483648 or more in size give 0 instead of reaching the
        // cast.
        PushLong(tag == 4 ? (std::isfinite(t) && std::fabs(t) < 2147483648.0 ? uint32_t(int32_t(t)) : 0u) : raw);
    } else {
        PushLong(tag == 4 ? raw : std::bit_cast<uint32_t>(float(int32_t(raw))));
    }
    return kStepDone;
}

// ---- printing ----

int TerminalMachine::WriteHostText(FileEntry& entry, std::string_view text) {
    if (entry.card) {
        const size_t lf = text.rfind('\n');
        // The column is the one where the next character will go. "ab" LF "cd" has size 5 and its
        // LF at index 2, which gives 3. The CR added for host files is not counted.
        entry.column = lf == std::string_view::npos ? entry.column + uint32_t(text.size()) : uint32_t(text.size() - lf);
        // The card gets the text without added CRs. The file number is worked out from the entry's
        // place in files_.
        return CardWrite(uint16_t(&entry - files_.data() + 1), std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    const size_t lf = text.rfind('\n');
    entry.column = lf == std::string_view::npos ? entry.column + uint32_t(text.size()) : uint32_t(text.size() - lf);
    if (std::fwrite(out.data(), 1, out.size(), entry.file) != out.size()) SetFileError(feWriteError);
    return kStepDone;
}

int TerminalMachine::PrintCall(uint8_t number) {
    std::string text;
    uint16_t file;
    int16_t column = 0;
    switch (number) {
    case 0xA0: {
        const int32_t v = int32_t(PopLong());
        file = PopWord();
        // A number has a leading space in place of a plus sign and a trailing space: 5 prints as "
        // 5 " and -5 as "-5 ".
        text = (v >= 0 ? " " : "") + std::to_string(v) + " ";
        break;
    }
    case 0xA1: {
        const uint32_t bits = PopLong();
        file = PopWord();
        // An exponent of all ones is infinity or NaN, which has no printed form and stops the
        // program.
        if ((bits & 0x7F800000u) == 0x7F800000u) return Raise(pcInvalidReal);
        const std::string body = FormatSingle(std::bit_cast<float>(bits));
        text = (body[0] == '-' ? "" : " ") + body + " ";
        break;
    }
    case 0xA2: {
        const uint8_t n = GetCString(PopString());
        file = PopWord();
        text.assign(reinterpret_cast<const char*>(stringBuffer.data()), n);
        break;
    }
    case 0xA3: {
        const int16_t n = int16_t(PopWord());
        file = PopWord();
        text.assign(size_t(std::clamp<int>(n, 0, 255)), ' ');
        break;
    }
    case 0xA5:
        column = int16_t(std::clamp<int>(int16_t(PopWord()), 1, 255));
        file = PopWord();
        break;
    default:  // 0xA4 PrintTab, 0xA6 PrintNewLine
        file = PopWord();
        break;
    }
    // The number goes back on the stack for the next item of the same print statement.
    PushWord(file);
    if (file == 0) {
        const int x = std::max<int>(Var(kVarCursorX), 1);
        // The screen starts a new row for PrintNewLine, for a tab from the last column, and for a
        // target column that the cursor has already passed. In the last case, the new row is then
        // filled up to the target.
        if (number == 0xA6 || (number == 0xA4 && x >= kScreenColumns) || (number == 0xA5 && x > column)) {
            ScreenNewLine();
            if (number == 0xA5) text.assign(size_t(column - 1), ' ');
        } else if (number == 0xA4) {
            // From column 1 the next zone starts at 15, and from 15 at 29. From 71 it would be 85,
            // so it is cut to 81, which gives 10 spaces and fills the row to its end.
            const int next = std::min(((x - 1) / kZoneWidth + 1) * kZoneWidth + 1, kScreenColumns + 1);
            text.assign(size_t(next - x), ' ');
        } else if (number == 0xA5) {
            text.assign(size_t(column - x), ' ');
        }
        for (const char c : text) PutScreenChar(uint8_t(c));
        return kStepDone;
    }
    FileEntry* entry = Entry(file);
    if (!entry) return kStepDone;
    if (!Sequential(entry->mode)) {
        SetFileError(feInvalidMode);
        return kStepDone;
    }
    if (!Use(*entry, true)) return kStepDone;
    const int x = int(entry->column);
    if (number == 0xA5 && entry->card) {
        // The card moves to the column itself, so the entry's column is set here instead of being
        // counted from text.
        entry->column = uint32_t(column);
        return SendCardFileCommand(0xA5, entry->cardHandle, {uint8_t(uint16_t(column) >> 8), uint8_t(column)}, 1, file);
    }
    if (number == 0xA6) {
        text = "\n";
    } else if (number == 0xA4) {
        text.assign(size_t(((x - 1) / kZoneWidth + 1) * kZoneWidth + 1 - x), ' ');
    } else if (number == 0xA5) {
        // Going to column 10 from column 4 takes 6 spaces; from column 20 it takes a line feed and
        // 9 spaces.
        text = x > column ? "\n" + std::string(size_t(column - 1), ' ') : std::string(size_t(column - x), ' ');
    }
    return WriteHostText(*entry, text);
}

// ---- the keyboard's line editor ----

int TerminalMachine::LineEditor() {
    // The editor handles one key per call and returns to the run loop. This part runs when a line
    // begins; later calls find pending set and go straight to the next key.
    if (pending != kPendingLineInput) {
        int x = Var(kVarCursorX), y = Var(kVarCursorY);
        if (x == 0) x = 1;
        if (y == 0) y = 1;
        SetVar(kVarCursorX, uint8_t(x));
        SetVar(kVarCursorY, uint8_t(std::min(y, kScreenRows)));
        if (x > kScreenColumns || y > kScreenRows) ScreenNewLine();
        const size_t row = size_t(Var(kVarCursorY) - 1) * kScreenColumns * 2;
        // The row under the input is kept, two bytes per cell for character and colour, so that
        // backspace can restore what the typed text covered.
        std::memcpy(savedRow_.data(), screen.data() + row, savedRow_.size());
        typedLine_.clear();
        typedPos_ = 0;
        pending = kPendingLineInput;
    }
    if (keyCount == 0) return kStepWaitKey;
    const uint8_t key = keys[0];
    // A function key is a 0 followed by its code; both bytes leave the queue together, or the code
    // would be taken for a typed character.
    const size_t take = (key == 0 && keyCount > 1) ? 2 : 1;
    std::memmove(keys.data(), keys.data() + take, keyCount - take);
    keyCount = uint16_t(keyCount - take);
    if (key == 0) return kStepScreenPending;  // function keys are not part of a line
    if (key == kEnter) {
        ScreenNewLine();
        // typedLine_ keeps the finished line, from which the following item calls read.
        pending = kPendingNone;
        return kStepScreen;
    }
    if (key == kBackspace) {
        if (!typedLine_.empty()) {
            typedLine_.pop_back();
            const int x = Var(kVarCursorX) - 1;
            // The cell left of the cursor gets its saved character and colour back, and
            // currentLine is shortened to match the screen.
            if (x >= 1) {
                SetVar(kVarCursorX, uint8_t(x));
                const size_t cell = size_t((Var(kVarCursorY) - 1) * kScreenColumns + (x - 1)) * 2;
                screen[cell] = savedRow_[size_t(x - 1) * 2];
                screen[cell + 1] = savedRow_[size_t(x - 1) * 2 + 1];
                if (currentLine.size() >= size_t(x)) currentLine.resize(size_t(x - 1));
            }
        }
        return kStepScreenPending;
    }
    // Input stays on one row: after column 80 the cursor stands at 81 and further keys are taken
    // from the queue but ignored. Backspace still works there.
    if (Var(kVarCursorX) <= kScreenColumns && typedLine_.size() < 255) {
        typedLine_.push_back(char(key));
        const int x = Var(kVarCursorX);
        const size_t cell = size_t((Var(kVarCursorY) - 1) * kScreenColumns + (x - 1)) * 2;
        screen[cell] = key;
        // Background in the high four bits, foreground in the low four: 1 and 7 give 0x17.
        screen[cell + 1] = uint8_t(Var(kVarBgCol) * 16 + (Var(kVarFgCol) & 15));
        if (currentLine.size() < size_t(x)) currentLine.resize(size_t(x), ' ');
        currentLine[size_t(x - 1)] = char(key);
        SetVar(kVarCursorX, uint8_t(x + 1));
    }
    return kStepScreenPending;
}

int TerminalMachine::ReadFromLine(uint8_t number) {
    const uint16_t file = PopWord();
    const std::string_view rest = std::string_view(typedLine_).substr(std::min(typedPos_, typedLine_.size()));
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::string_view item = rest.substr(i);
    uint32_t bits = 0;
    size_t used = 0;
    if (number == 0x98) {
        // An optional minus sign and digits; anything else reads as 0.
        size_t k = 0;
        bool negative = false;
        if (k < item.size() && item[k] == '-') negative = true, ++k;
        int64_t v = 0;
        const size_t digits = k;
        // The loop stops once the value reaches 2^32, long before the 64-bit number could
        // overflow.
        while (k < item.size() && item[k] >= '0' && item[k] <= '9' && v < 0x100000000ll)
            v = v * 10 + (item[k++] - '0');
        // A minus sign without digits uses no text, so the result is 0 and the sign stays in the
        // line for the next read.
        used = k > digits ? k : 0;
        bits = uint32_t(negative ? -v : v);
    } else {
        const SingleValue v = ValSingle(item);
        used = v.used;
        bits = std::bit_cast<uint32_t>(v.value);
    }
    // Spaces and one comma after the item are skipped with it. From "12, 34" the first read gives
    // 12 and stops after the comma; the next skips the space and gives 34.
    size_t end = i + used;
    while (end < rest.size() && rest[end] == ' ') ++end;
    if (end < rest.size() && rest[end] == ',') ++end;
    typedPos_ += end;
    ++inputState_;
    // The file number goes back under the value, as it does for items read from a file.
    PushWord(file);
    PushLong(bits);
    return kStepDone;
}

}  // namespace oldrunner
