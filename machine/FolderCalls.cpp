// Folder and file-management calls of terminal programs: folders, the current drive and folder,
// listings, erasing, renaming, attributes and the locks of card files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "machine/FileCallsCommon.h"
#include "machine/SystemCalls.h"
#include "pcode/MachineModel.h"
#include "pcode/SystemCallTable.h"
#include "platform/DrivePaths.h"
#include "platform/FileNames.h"

namespace SystemVariables = pcode::SystemVariables;

namespace machine::filecalls {

namespace {

using namespace cardcomm;  // the fe codes

// The largest value a signed 16-bit word can hold. DirFileCall reads its index as int16_t, so
// every entry that BuildListing keeps can still be reached by a positive index.
constexpr size_t kMaxListing = 32767;  // the count is an Integer

// Windows file attributes.
constexpr uint16_t kReadOnly = 0x01;
constexpr uint16_t kHidden = 0x02;
constexpr uint16_t kDirectory = 0x10;
constexpr uint16_t kArchive = 0x20;
constexpr uint16_t kDevice = 0x40;

// Returns a copy because workBuffer is shared: RenameFileCall pops two names in a row, and the
// first has to survive the second pop.
std::string PopName(TerminalMachine& m) {
    const uint32_t length = m.PopStringToBuffer();
    return std::string(reinterpret_cast<const char*>(m.workBuffer), length);
}

// The Linux path of a PC name, found without regard to case when it exists.
std::optional<std::string> PcPath(const std::string& name) {
    // An empty result means the name has no host path at all. The callers turn that into
    // feFileNotFound before they use the path.
    const std::optional<std::string> host = platform::HostPath(name);
    if (!host) return std::nullopt;
    return platform::ResolveExistingPath(*host);
}

// The file error of a failed PC operation by its errno.
[[noreturn]] void FailErrno(int error) {
    // Takes the error as a value because platform::ChangeFolder returns its code, while the direct
    // system calls leave theirs in errno. Codes not listed, such as ENOTEMPTY from rmdir on a
    // filled folder, end as feUnexpectedError.
    if (error == ENOENT || error == ENOTDIR || error == ENODEV) Fail(feFileNotFound);
    if (error == EACCES || error == EPERM || error == EROFS) Fail(feAccessDenied);
    Fail(feUnexpectedError);
}

// Places bytes at the start of the command buffer; a text the command cannot carry is the card
// error swCommandTooLong.
uint32_t PlaceData(TerminalMachine& m, uint32_t at, const std::string& bytes) {
    // Checked before the copy so that nothing is written past the buffer; nine bytes behind the
    // data must stay free as well.
    if (at + bytes.size() + 9 > TerminalMachine::CommandBufferSize)
        CardError(m, swCommandTooLong);
    std::memcpy(m.commandBuffer + at, bytes.data(), bytes.size());
    // The end offset serves both as the data length for CardCommand and as the start of a
    // following piece. Five bytes placed at 1 return 6, and three more placed there return 9.
    return at + uint32_t(bytes.size());
}

// A card command whose data is the name and whose answer is empty.
void CardNameCommand(TerminalMachine& m, uint8_t subCommand, const std::string& name) {
    // CardCommand takes its data from the command buffer, and the answer comes back in the same
    // buffer, so the name has to be placed first and is gone afterwards.
    const uint32_t length = PlaceData(m, 0, StripCardPrefix(name));
    CardCommand(m, ComPortReader(m), subCommand, 1, 0, length);
    // After CardCommand, commandLength is the length of the answer. The calls with a fixed answer
    // ask for one byte more than they accept: 1 for none here, 3 for two bytes, 8 for seven.
    if (m.commandLength != 0) CardError(m, swCardError);
}

// MkDir, RmDir, ChDir and EraseFile.
template <uint8_t SubCommand>
void NameCall(TerminalMachine& m) {
    // SubCommand is both the command byte sent to the card and the selector of the PC operation,
    // so the values in the registration table must agree with the tests below.
    FileCallState& state = State(m);
    const std::string name = PopName(m);
    // Set before anything can fail, so the next DirFile reads the folder again. ChDir needs this
    // too: the same pattern text without a folder then means another place.
    state.listingStale = true;
    if (IsCardName(state, name)) return CardNameCommand(m, SubCommand, name);
    if (SubCommand == 0x82) {
        const int error = platform::ChangeFolder(name);
        if (error != 0) FailErrno(error);
        return;
    }
    const std::optional<std::string> path = PcPath(name);
    if (!path || name.empty()) Fail(feFileNotFound);
    // Exactly one of the three operations runs in each remaining instantiation. rmdir removes only
    // an empty folder, and unlink does not remove folders on Linux.
    int result = 0;
    if (SubCommand == 0x80) result = mkdir(path->c_str(), 0777);
    if (SubCommand == 0x81) result = rmdir(path->c_str());
    if (SubCommand == 0x86) result = unlink(path->c_str());
    if (result != 0) FailErrno(errno);
}

void CurDirCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const StringReference destination = m.PopStringRef();
    const std::string drive = PopName(m);
    // The destination is emptied before the first step that can raise an error, so a failed call
    // leaves an empty string and not the old text. The drive was already copied out by then.
    m.StoreString(destination, 0);
    // Only the first character counts here, so "@" without a colon also selects the card, unlike
    // in IsCardName. An empty drive means the current one.
    if ((!drive.empty() && drive[0] == '@') || (drive.empty() && state.cardDrive)) {
        CardCommand(m, ComPortReader(m), 0x83, 0, 0, 0);
        StoreBytes(m, destination, m.commandBuffer, m.commandLength);
        return;
    }
    // Zero stands for the current PC drive and is kept when no drive is given; letters count from
    // 1, so "c" becomes 3.
    int number = 0;
    if (!drive.empty()) {
        const unsigned char letter = static_cast<unsigned char>(drive[0]);
        if (!std::isalpha(letter)) Fail(feInvalidDrive);
        number = std::toupper(letter) - 'A' + 1;
        if (!platform::DriveFolder(number)) Fail(feInvalidDrive);
    }
    const std::optional<std::string> folder = platform::CurrentFolderText(number);
    if (!folder) Fail(feUnexpectedError);
    StoreText(m, destination, *folder);
}

// Rebuilds the listing of a PC pattern: the matching names of its folder, "." and ".." left
// out, sorted without regard to case.
void BuildListing(FileCallState& state, const std::string& pattern) {
    // The listing is marked current before the folder is read. A folder that cannot be mapped or
    // opened therefore gives an empty listing and a count of 0, not a file error.
    state.listing.clear();
    state.listingPattern = pattern;
    state.listingStale = false;
    // The last separator of either kind divides folder and name pattern: "C:\docs\*.txt" gives the
    // folder "C:\docs\" and the pattern "*.txt".
    const size_t split = pattern.find_last_of("\\/");
    std::string folder = split == std::string::npos ? "" : pattern.substr(0, split + 1);
    const std::string namePattern = split == std::string::npos ? pattern : pattern.substr(split + 1);
    if (folder.empty() && pattern.size() >= 2 && pattern[1] == ':') {
        folder = pattern.substr(0, 2);
    }
    // Without a folder part the process's current folder is read. An empty host path is turned
    // into "." as well, since opendir fails on an empty name.
    std::optional<std::string> path = folder.empty() ? std::optional<std::string>(".")
                                                     : platform::HostPath(folder);
    if (!path) return;
    if (path->empty()) *path = ".";
    DIR* dir = opendir(platform::ResolveExistingPath(*path).c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!platform::MatchesPattern(namePattern, name)) continue;
        // Leaves the loop and does not return, so the folder is still closed and the names found
        // so far are sorted. Subfolders are listed like files, as no entry type is tested.
        if (state.listing.size() >= kMaxListing) break;
        state.listing.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting gives the indexes of DirFile a predictable meaning.
    std::sort(state.listing.begin(), state.listing.end(),
              [](const std::string& a, const std::string& b) {
                  return strcasecmp(a.c_str(), b.c_str()) < 0;
              });
}

void DirCountCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const std::string pattern = PopName(m);
    // Reserves the result word on the stack. If a later step raises a file error the program finds
    // 0 there; otherwise the count overwrites it at sp - 2.
    m.PushWord(0);
    uint16_t count;
    if (IsCardName(state, pattern)) {
        const uint32_t length = PlaceData(m, 0, StripCardPrefix(pattern));
        CardCommand(m, ComPortReader(m), 0x84, 3, 0, length);
        ExpectAnswer(m, 2);
        count = TerminalMachine::GetWord(m.commandBuffer);
    } else {
        // Rebuilt on every count, even for an unchanged pattern, so DirCount is how a program gets
        // a fresh view of the folder.
        BuildListing(state, pattern);
        count = uint16_t(state.listing.size());
    }
    m.WriteWord(uint32_t(m.sp) - 2, count);
}

void DirFileCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const StringReference destination = m.PopStringRef();
    const std::string pattern = PopName(m);
    const int index = int16_t(m.PopWord());
    m.StoreString(destination, 0);
    // Indexes start at 1. Words above 32767 turn negative in the cast and are refused here too,
    // which keeps the size_t conversions below valid.
    if (index <= 0) Fail(feBadFilenum);
    if (IsCardName(state, pattern)) {
        // The card gets the index with its high byte first, then the pattern from offset 2: index
        // 300 is sent as 0x01, 0x2C.
        m.commandBuffer[0] = uint8_t(index >> 8);
        m.commandBuffer[1] = uint8_t(index);
        const uint32_t length = PlaceData(m, 2, StripCardPrefix(pattern));
        CardCommand(m, ComPortReader(m), 0x85, 0, 0, length);
        StoreBytes(m, destination, m.commandBuffer, m.commandLength);
        return;
    }
    // Fetching names 1 to n of one pattern reads the folder once, so the numbering does not shift
    // between calls when other programs add or delete files. A different pattern or a call that
    // set listingStale forces a new read.
    if (state.listingStale || pattern != state.listingPattern) BuildListing(state, pattern);
    if (size_t(index) > state.listing.size()) Fail(feBadFilenum);
    StoreText(m, destination, state.listing[size_t(index - 1)]);
}

void RenameFileCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    // The new name lies on top of the stack, so it is popped before the old one.
    std::string newName = PopName(m);
    const std::string oldName = PopName(m);
    state.listingStale = true;
    if (oldName.empty() || newName.empty()) Fail(feBadFilename);
    const bool newOnCard = newName.size() >= 2 && newName[0] == '@' && newName[1] == ':';
    if (IsCardName(state, oldName)) {
        // A card file cannot be renamed onto a PC drive. A new name without a drive is taken to be
        // on the card, whichever drive is current.
        if (!newOnCard && newName.size() >= 2 && newName[1] == ':') Fail(feRenameError);
        const std::string from = StripCardPrefix(oldName);
        const std::string to = StripCardPrefix(newName);
        // With the length byte in front, the data come to at most 255 bytes; the limit also lets
        // the old name's length fit in that one byte.
        if (from.size() + to.size() > 254) CardError(m, swCommandTooLong);
        // The data are the old name's length, the old name and the new name without a separator:
        // "AB" to "XYZ" is 2, A, B, X, Y, Z, six bytes in all.
        m.commandBuffer[0] = uint8_t(from.size());
        const uint32_t length = PlaceData(m, PlaceData(m, 1, from), to);
        CardCommand(m, ComPortReader(m), 0x87, 1, 0, length);
        if (m.commandLength != 0) CardError(m, swCardError);
        return;
    }
    if (newOnCard) Fail(feRenameError);
    if (newName.back() == '\\' || newName.back() == '/') {
        // A folder: the file keeps its own name in it.
        const size_t slash = oldName.find_last_of("\\/");
        newName += slash == std::string::npos ? oldName : oldName.substr(slash + 1);
        // Checked after joining, because two names of allowed length can together exceed the
        // limit.
        if (newName.size() > TerminalMachine::MaxStringLength) Fail(feNameTooLong);
    }
    const std::optional<std::string> from = PcPath(oldName);
    // The target is not looked up without regard to case as the source is. Otherwise a rename that
    // changes only the case would find the old file and be refused as existing.
    const std::optional<std::string> to = platform::HostPath(newName);
    if (!from) Fail(feFileNotFound);
    if (!to) Fail(feRenameError);
    // An existing target is never replaced: the rename is refused as on Windows.
    if (renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    if (error == ENOENT) Fail(feFileNotFound);
    // Permission errors count as an existing target here, unlike in FailErrno, which is why this
    // call maps errno itself. EXDEV means two file systems: rename cannot cross them, and no copy
    // is attempted.
    if (error == EEXIST || error == EACCES || error == EPERM || error == ENOTEMPTY)
        Fail(feFileAlreadyExists);
    if (error == EXDEV) Fail(feRenameError);
    Fail(feUnexpectedError);
}

void LockFileCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    // The mode byte is an operand in the program code, not a stack value; the cast wraps the
    // address at 64 KB. It goes to the card unchanged as P2.
    const uint8_t modeByte = m.code[uint16_t(m.pc + 2)];
    const std::string name = PopName(m);
    const uint8_t second = m.PopByte();
    const uint8_t first = m.PopByte();
    // Both low bits set is a P-code error and not a file error, and is raised before the name is
    // examined.
    if ((modeByte & 3) == 3) m.RaisePCodeError(cardcomm::pcBadSystemCall);
    if (!IsCardName(state, name)) Fail(feNotRemoteFile);
    const std::string cardName = StripCardPrefix(name);
    // Two bytes precede the name, so 253 is the longest name that keeps the data within 255 bytes.
    if (cardName.size() > 253) CardError(m, swCommandTooLong);
    m.commandBuffer[0] = first;
    m.commandBuffer[1] = second;
    const uint32_t length = PlaceData(m, 2, cardName);
    CardCommand(m, ComPortReader(m), 0xA7, 1, modeByte, length);
    if (m.commandLength != 0) CardError(m, swCardError);
}

void GetLocksCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const uint16_t address = m.PopWord();
    const std::string name = PopName(m);
    uint8_t* to = m.Mem(address, 7);
    // Cleared before the name is checked, so the program reads seven zero bytes after any failure.
    // The answer is copied only once its length is confirmed.
    std::memset(to, 0, 7);
    if (!IsCardName(state, name)) Fail(feNotRemoteFile);
    const uint32_t length = PlaceData(m, 0, StripCardPrefix(name));
    CardCommand(m, ComPortReader(m), 0xA8, 8, 0, length);
    ExpectAnswer(m, 7);
    std::memcpy(to, m.commandBuffer, 7);
}

void GetAttrCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const std::string name = PopName(m);
    m.PushWord(0);
    uint16_t attributes = 0;
    if (IsCardName(state, name)) {
        const uint32_t length = PlaceData(m, 0, StripCardPrefix(name));
        CardCommand(m, ComPortReader(m), 0xA9, 3, 0, length);
        ExpectAnswer(m, 2);
        attributes = TerminalMachine::GetWord(m.commandBuffer);
    } else {
        const std::optional<std::string> path = PcPath(name);
        struct stat info {};
        // The tests run from left to right: the path is used only when it exists. Every stat
        // failure is reported as not found, whatever its errno.
        if (!path || name.empty() || stat(path->c_str(), &info) != 0) Fail(feFileNotFound);
        attributes = S_ISDIR(info.st_mode) ? kDirectory : kArchive;
        // Only the owner's write bit decides, the same bit SetAttrCall gives back.
        if (!(info.st_mode & S_IWUSR)) attributes |= kReadOnly;
        const size_t slash = path->find_last_of('/');
        const std::string last = slash == std::string::npos ? *path : path->substr(slash + 1);
        // Names with a leading dot count as hidden, except "." and "..". A write-protected file
        // ".env" gives 0x20 + 0x01 + 0x02 = 0x23.
        if (last.size() > 1 && last[0] == '.' && last != "..") attributes |= kHidden;
        attributes &= uint16_t(~kDevice);
    }
    m.WriteWord(uint32_t(m.sp) - 2, attributes);
}

void SetAttrCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const uint16_t attributes = m.PopWord();
    const std::string name = PopName(m);
    if (IsCardName(state, name)) Fail(feRemoteFile);
    const std::optional<std::string> path = PcPath(name);
    struct stat info {};
    if (!path || name.empty() || stat(path->c_str(), &info) != 0) Fail(feFileNotFound);
    // Only the read-only bit has a Linux counterpart: the write permission.
    mode_t mode = info.st_mode & 07777;
    // Setting the bit removes write permission for everyone, but clearing it restores only the
    // owner's: 0664 becomes 0444 and then 0644.
    if (attributes & kReadOnly)
        mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    if (chmod(path->c_str(), mode) != 0) FailErrno(errno);
}

void ChDriveCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    const std::string drive = PopName(m);
    state.listingStale = true;
    // The PC drive stays as it was underneath; only the flag changes, and names without a drive
    // now go to the card.
    if (!drive.empty() && drive[0] == '@') {
        state.cardDrive = true;
        return;
    }
    if (drive.empty() || !std::isalpha(static_cast<unsigned char>(drive[0]))) Fail(feInvalidDrive);
    const int number = std::toupper(static_cast<unsigned char>(drive[0])) - 'A' + 1;
    // The card stays current when the PC drive is refused, because the flag is cleared only after
    // the change succeeded.
    if (!platform::SetCurrentDrive(number)) Fail(feInvalidDrive);
    state.cardDrive = false;
}

void CurDriveCall(TerminalMachine& m) {
    const StringReference destination = m.PopStringRef();
    // The reverse of the letter conversion in ChDriveCall: drive 3 gives 'A' + 3 - 1, which is
    // 'C'.
    const char drive = State(m).cardDrive ? '@' : char('A' + platform::CurrentDrive() - 1);
    StoreText(m, destination, std::string(1, drive));
}

}  // namespace

// Binds each handler to the number that the system call table holds for its name, so the names
// here must be spelled as in that table. The handlers for 0x80, 0x81, 0x82 and 0x86 are
// instantiations of one template.
void RegisterFolderCalls() {
    const struct {
        const char* name;
        SystemCallHandler handler;
    } calls[] = {
        {"MkDir", NameCall<0x80>},     {"RmDir", NameCall<0x81>},
        {"ChDir", NameCall<0x82>},     {"CurDir", CurDirCall},
        {"DirCount", DirCountCall},    {"DirFile", DirFileCall},
        {"EraseFile", NameCall<0x86>}, {"RenameFile", RenameFileCall},
        {"LockFile", LockFileCall},    {"GetLocks", GetLocksCall},
        {"GetAttr", GetAttrCall},      {"SetAttr", SetAttrCall},
        {"ChDrive", ChDriveCall},      {"CurDrive", CurDriveCall},
    };
    for (const auto& call : calls)
        RegisterSystemCall(uint8_t(pcode::SystemCallNumber(call.name)), call.handler);
}

}  // namespace machine::filecalls
