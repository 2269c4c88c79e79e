// The numbered-file calls of terminal programs: opening and closing, typed values, text output
// with column tracking, input items, records and positions, on PC files and card files.
#include "machine/FileCalls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "machine/CardFileDevice.h"
#include "machine/FileCallsCommon.h"
#include "machine/RunTimeEnvironment.h"
#include "machine/SystemCalls.h"
#include "pcode/MachineModel.h"
#include "pcode/SystemCallTable.h"
#include "platform/DrivePaths.h"
#include "platform/FileNames.h"

using cardcomm::FileException;
namespace SystemVariables = pcode::SystemVariables;

namespace machine {

// ---- State --------------------------------------------------------------------------------------

FileCallState::~FileCallState() { CloseAll(); }

// Closes the PC streams and frees every entry. Card entries are just forgotten: no command goes to
// a card from here, since that needs a machine, and the destructor has none to offer.
void FileCallState::CloseAll() {
    for (OpenFileEntry& entry : files) {
        if (entry.file) std::fclose(entry.file);
        entry = OpenFileEntry{};
    }
}

CardFileDevice::~CardFileDevice() = default;

// Works on the default environment. The file calls themselves look up the device through the
// environment of the machine that runs them, see Device.
void RegisterCardFileDevice(CardFileDevice* device) {
    DefaultEnvironment().RegisterCardFileDevice(device);
}

CardFileDevice* FindCardFileDevice() { return DefaultEnvironment().FindCardFileDevice(); }

namespace filecalls {

using cardcomm::feBadFilenum;
using cardcomm::feBadParameter;
using cardcomm::feCloseError;
using cardcomm::feCommsError;
using cardcomm::feFileNotFound;
using cardcomm::feFileNotOpen;
using cardcomm::feFileOpen;
using cardcomm::feInvalidAccess;
using cardcomm::feInvalidFromKeyboard;
using cardcomm::feInvalidMode;
using cardcomm::feOpenError;
using cardcomm::feReadError;
using cardcomm::feRecordTooLong;
using cardcomm::feSeekError;
using cardcomm::feTooManyOpenFiles;
using cardcomm::feWriteError;
using cardcomm::swCardError;
using cardcomm::swCommandTooLong;
using cardcomm::swNoCardReader;


FileCallState& State(TerminalMachine& m) { return *m.fileCalls; }

// Reads the file number from the top word of the stack and leaves it there, so that a row of print
// or input items can share one number. Callers pop their own arguments first, or this would read
// one of those instead.
int16_t KeptFile(TerminalMachine& m) {
    m.CheckStack(-2);
    return int16_t(m.ReadWord(uint32_t(m.sp) - 2));
}

// Overwrites the same word in place. EndInputCall uses it to turn the file number into the count
// of items read.
void SetKeptFile(TerminalMachine& m, uint16_t value) {
    m.CheckStack(-2);
    m.WriteWord(uint32_t(m.sp) - 2, value);
}

// Fails with a communication error and makes sure that SW1SW2 shows a failure. A status that
// already tells of an error is kept, as it says more than the general one passed in; only the
// success values, 9000 and 61xx, are replaced.
[[noreturn]] void CardError(TerminalMachine& m, uint16_t statusWord) {
    const uint16_t now = m.SysWord(SystemVariables::SW1SW2);
    if (now == 0x9000 || (now >> 8) == 0x61) m.SetSysWord(SystemVariables::SW1SW2, statusWord);
    Fail(feCommsError);
}

// The prefix "@:" selects the card in any case. With cardDrive set, a name without a drive goes to
// the card too: "DATA" does, "C:DATA" does not.
bool IsCardName(const FileCallState& state, const std::string& name) {
    if (name.size() >= 2 && name[0] == '@' && name[1] == ':') return true;
    return state.cardDrive && !(name.size() >= 2 && name[1] == ':');
}

// Takes off only an explicit "@:"; a name that reached the card through cardDrive passes
// unchanged.
std::string StripCardPrefix(const std::string& name) {
    return name.size() >= 2 && name[0] == '@' && name[1] == ':' ? name.substr(2) : name;
}

namespace {

// Asks the machine's environment anew for each command. Callers need no null check, because a
// missing device ends in an exception here.
CardFileDevice& Device(TerminalMachine& m) {
    CardFileDevice* device = m.environment->FindCardFileDevice();
    if (!device) {
        // No card side: the same failure as a reader that cannot be opened.
        m.SetSysWord(SystemVariables::SW1SW2, swNoCardReader);
        Fail(feCommsError);
    }
    return *device;
}

}  // namespace

// Sends one file command. The caller places the data in m.commandBuffer beforehand and finds the
// answer in the same buffer afterwards, with its size in m.commandLength; so anything still needed
// from the data must be kept elsewhere. p2 carries the card's file handle, except on opening (the
// mode byte) and on closing all files (0).
void CardCommand(TerminalMachine& m, int reader, uint8_t subCommand, uint16_t le, uint8_t p2,
                 uint32_t dataLength, bool extended) {
    CardFileDevice& device = Device(m);
    // The command (header, Lc and Le of the extended form) must fit the command buffer.
    if (dataLength + 9 > TerminalMachine::CommandBufferSize) CardError(m, swCommandTooLong);
    // The one-byte length fields of the short form cannot hold 256, so longer data or answers
    // switch to the extended form even when the caller did not ask for it.
    extended = extended || dataLength >= 256 || le >= 256;
    try {
        device.SendFileCommand(m, reader, subCommand, le, p2, uint16_t(dataLength), extended);
    } catch (const FileException& e) {
        FileCallState& state = State(m);
        // The card no longer knows the file, so its number is released for a new open. fileInUse
        // is the number that Entry or Open recorded last; the range test covers the case that none
        // was recorded, and the card test keeps a PC entry, with its open stream, from being
        // overwritten. The program still gets the error.
        if (e.code == feFileNotOpen && state.fileInUse >= 1 &&
            state.fileInUse <= FileCallState::FileCount) {
            OpenFileEntry& entry = state.files[size_t(state.fileInUse - 1)];
            if (entry.IsCardFile()) entry = OpenFileEntry{};
        }
        throw;
    }
}

// Under T=0 one byte more than the wanted data is requested: 10 bytes give an Le of 11, under
// another protocol 10.
uint16_t DataLe(TerminalMachine& m, int reader, uint32_t length) {
    return uint16_t(length + (Device(m).UsesT0(m, reader) ? 1 : 0));
}

// The length must match exactly, even when the status word reported success. The commands with a
// fixed answer size ask for one byte more than they expect, such as Le 5 for a 4-byte value, so an
// answer that is too long can be noticed as well as a short one.
void ExpectAnswer(TerminalMachine& m, uint32_t length) {
    if (m.commandLength != length) CardError(m, swCardError);
}

// The current ComPort setting. Open stores it in the entry, so a program that changes ComPort
// later still reaches its open files on the reader where they were opened.
int ComPortReader(TerminalMachine& m) { return m.SysByte(SystemVariables::ComPort); }

// Stores bytes in a program string by way of the work buffer, where StoreString takes them from.
// Anything beyond MaxStringLength is cut off without an error, and the closing zero needs one more
// byte in the buffer than that limit.
void StoreBytes(TerminalMachine& m, StringReference destination, const uint8_t* bytes,
                uint32_t length) {
    if (length > TerminalMachine::MaxStringLength) length = TerminalMachine::MaxStringLength;
    std::memmove(m.workBuffer, bytes, length);
    m.workBuffer[length] = 0;
    m.StoreString(destination, length);
}

void StoreText(TerminalMachine& m, StringReference destination, const std::string& text) {
    StoreBytes(m, destination, reinterpret_cast<const uint8_t*>(text.data()),
               uint32_t(text.size()));
}

namespace {

// ---- Entries ------------------------------------------------------------------------------------

enum class Use { Read, Write, Any };
// Text covers the Input, Output and Append modes, Record the remaining ones, Binary and Random.
// Any skips the mode test, for calls such as closing or asking for the length.
enum class Kind { Text, Record, Any };

// The common gate of calls on an open file: it checks the number, that the file is open, the
// access and the mode, in that order, so the first failing test decides which error the program
// sees. Reads and writes are also noted in lastOperation, which steers the seek between them, the
// column and FlushAfterWriting.
OpenFileEntry& Entry(TerminalMachine& m, int file, Use use, Kind kind) {
    FileCallState& state = State(m);
    if (file < 1 || file > FileCallState::FileCount) Fail(feBadFilenum);
    // Recorded before the remaining tests, since CardCommand relies on it to find the entry of the
    // command that it sends.
    state.fileInUse = uint16_t(file);
    OpenFileEntry& entry = state.files[size_t(file - 1)];
    if (!entry.IsOpen()) Fail(feFileNotOpen);
    if (use == Use::Read && entry.access == faWrite) Fail(feInvalidAccess);
    if (use == Use::Write && entry.access == faRead) Fail(feInvalidAccess);
    const bool text = entry.mode == fmInput || entry.mode == fmOutput || entry.mode == fmAppend;
    if (kind == Kind::Text && !text) Fail(feInvalidMode);
    if (kind == Kind::Record && text) Fail(feInvalidMode);
    // Closing, position, length and end-of-file calls leave here, so they do not count as a change
    // between reading and writing and the column survives them.
    if (use == Use::Any) return entry;
    const int operation = use == Use::Read ? foRead : foWrite;
    if (entry.file && entry.lastOperation != foNone && entry.lastOperation != operation) {
        // The C library needs a seek between reading and writing one stream.
        if (std::fflush(entry.file) != 0 || std::fseek(entry.file, 0, SEEK_CUR) != 0)
            Fail(feWriteError);
    }
    // Writing that starts afresh, after the open or after a read, counts from column 1; a write
    // that follows a write goes on at the kept column.
    if (operation == foWrite && entry.lastOperation != foWrite) entry.column = 1;
    entry.lastOperation = operation;
    return entry;
}

// Reads exactly length bytes of a PC file; false on a short read.
bool ReadExactly(std::FILE* file, void* to, size_t length) {
    // A length of 0 succeeds without touching the stream, so an empty string at the very end of a
    // file is no read error.
    return length == 0 || std::fread(to, 1, length, file) == length;
}

// Every write reaches the system at once, so that a full disk is reported by the write that
// meets it and not by a later flush or close.
void WriteExactly(std::FILE* file, const void* from, size_t length) {
    if (length != 0 && std::fwrite(from, 1, length, file) != length) Fail(feWriteError);
    if (std::fflush(file) != 0) Fail(feWriteError);
}

// Makes fstat and ftello see what was written. It is limited to streams whose last operation was a
// write, because C does not define fflush after input. The entry must be a PC file; card files
// have left the callers before this.
void FlushAfterWriting(OpenFileEntry& entry) {
    if (entry.lastOperation == foWrite && std::fflush(entry.file) != 0) Fail(feWriteError);
}

// Asks the system through the descriptor, which leaves the stream position alone. Bytes still in
// the stream's buffer are not counted, so callers that may follow a write flush first.
int64_t PcFileLength(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) Fail(feSeekError);
    return int64_t(info.st_size);
}

// The byte offset of a 1-based position: records for Random files, bytes otherwise.
int64_t PositionOffset(const OpenFileEntry& entry, int32_t position) {
    if (position <= 0) Fail(feSeekError);
    // Position 3 gives offset 2 in a Binary file and 40 in a Random file with records of 20 bytes.
    // The product is formed in 64 bits, so even position 2147483647 with records of 254 bytes does
    // not overflow before the 32-bit limit below refuses it.
    int64_t offset = int64_t(position) - 1;
    if (entry.mode == fmRandom) offset *= entry.recordLength;
    if (offset > int64_t(std::numeric_limits<uint32_t>::max())) Fail(feSeekError);
    return offset;
}

void SeekTo(std::FILE* file, int64_t offset) {
    if (fseeko(file, off_t(offset), SEEK_SET) != 0) Fail(feSeekError);
}

// Extends a PC file with zero bytes up to the offset.
void ExtendTo(std::FILE* file, int64_t offset) {
    // Flushed first, so that the length includes buffered bytes. A file that already reaches the
    // offset is left as it is, never shortened. The stream position is not moved, so callers seek
    // afterwards.
    if (std::fflush(file) != 0) Fail(feSeekError);
    if (PcFileLength(file) < offset && ftruncate(fileno(file), off_t(offset)) != 0)
        Fail(feSeekError);
}

// Copies the data into the command buffer behind `at` bytes already placed there.
uint32_t PutData(TerminalMachine& m, uint32_t at, const uint8_t* data, uint32_t length) {
    // Tested here although CardCommand tests it again: by then the copy would already have run
    // past the buffer. The result is the total data length to hand to CardCommand.
    if (at + length + 9 > TerminalMachine::CommandBufferSize) CardError(m, swCommandTooLong);
    std::memmove(m.commandBuffer + at, data, length);
    return at + length;
}

void PutLongAt(uint8_t* p, uint32_t v) { TerminalMachine::PutLong(p, v); }

// ---- Opening and closing --------------------------------------------------------------------------

// True when an open PC file of the table and a new open of the same file exclude each other:
// one denies the reading or writing that the other does.
bool SharingConflict(const FileCallState& state, const struct stat& file,
                     const OpenFileEntry& wanted) {
    // Access and lock use the same two bits: 1 for reading, 2 for writing. A lock names what
    // others may not do.
    const auto reads = [](const OpenFileEntry& e) { return e.access & faRead; };
    const auto writes = [](const OpenFileEntry& e) { return e.access & faWrite; };
    for (const OpenFileEntry& other : state.files) {
        // Files are compared by device and inode, so two spellings of a path, or two hard links,
        // count as one file. Free entries and card files have no stream and are skipped.
        if (!other.file || other.device != uint64_t(file.st_dev) ||
            other.inode != uint64_t(file.st_ino))
            continue;
        // Tested in both directions: a new open for writing fails when an earlier open has lock 2,
        // and a new open with lock 2 fails when an earlier one writes.
        if ((reads(wanted) && (other.lock & 1)) || (writes(wanted) && (other.lock & 2)) ||
            (reads(other) && (wanted.lock & 1)) || (writes(other) && (wanted.lock & 2)))
            return true;
    }
    return false;
}

// Opens a PC or card file under a given number. The new entry is built in a local copy and moved
// into the table as the last step, so a failure on the way leaves the number free.
void Open(TerminalMachine& m, int file, int32_t recordLength, const std::string& name,
          uint8_t modeByte) {
    FileCallState& state = State(m);
    if (file < 1 || file > FileCallState::FileCount) Fail(feBadFilenum);
    state.fileInUse = uint16_t(file);
    OpenFileEntry& entry = state.files[size_t(file - 1)];
    if (entry.IsOpen()) Fail(feFileOpen);
    // The mode is in the upper four bits, the access in bits 2 and 3, the lock in bits 0 and 1:
    // 0x2D means mode 2, access 3, lock 1.
    const int mode = modeByte >> 4;
    const int access = (modeByte >> 2) & 3;
    if (modeByte >= 0x70 || mode < fmBinary || mode > fmAppend) Fail(feInvalidMode);
    // Binary and Random accept any access but none at all, Input only reading, Output only
    // writing, and Append writing with or without reading.
    const bool allowed = (mode == fmBinary || mode == fmRandom)
                             ? access >= faRead
                             : mode == fmInput    ? access == faRead
                               : mode == fmOutput ? access == faWrite
                                                  : access == faWrite || access == faReadWrite;
    if (!allowed) Fail(feInvalidAccess);
    // Random files need a record length from 1 to 254. It serves as a factor and divisor for
    // positions, so 0 must not get in. Other modes accept any value, and a negative one is stored
    // as 0.
    if (mode == fmRandom) {
        if (recordLength <= 0) Fail(feBadParameter);
        if (recordLength > 254) Fail(feRecordTooLong);
    }
    OpenFileEntry opened;
    opened.mode = mode;
    opened.access = access;
    opened.recordLength = uint16_t(std::max<int32_t>(recordLength, 0) & 0xFFFF);

    if (IsCardName(state, name)) {
        const std::string cardName = StripCardPrefix(name);
        // The record length takes two bytes in front of the name, so 253 is the longest name that
        // keeps the data within 255 bytes, the most a short command can carry.
        if (cardName.size() > 253) CardError(m, swCommandTooLong);
        const int reader = ComPortReader(m);
        m.commandBuffer[0] = uint8_t(opened.recordLength >> 8);
        m.commandBuffer[1] = uint8_t(opened.recordLength);
        const uint32_t length = PutData(m, 2, reinterpret_cast<const uint8_t*>(cardName.data()),
                                        uint32_t(cardName.size()));
        // The data is the record length, high byte first, and then the name. The whole mode byte
        // goes along as P2, lock bits included; SharingConflict looks at PC files only.
        CardCommand(m, reader, 0x89, 3, modeByte, length);
        ExpectAnswer(m, 2);
        // Handle 0 would read as a free entry: the card answered nonsense.
        if (m.commandBuffer[1] == 0) CardError(m, swCardError);
        opened.reader = reader;
        opened.cardHandle = m.commandBuffer[1];
        entry = opened;
        return;
    }

    // One error stands for every way in which a PC open can fail: file not found when the file is
    // just read, open error otherwise.
    const int failure = access == faRead ? feFileNotFound : feOpenError;
    const std::optional<std::string> host = platform::HostPath(name);
    if (name.empty() || !host) Fail(failure);
    const std::string path = platform::ResolveExistingPath(*host);
    opened.lock = modeByte & 3;
    // The lock is a sharing mode among the program's own opens of one file: checked before the
    // open, which may truncate the file.
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && SharingConflict(state, existing, opened))
        Fail(failure);
    std::FILE* f = nullptr;
    if (access == faRead) {
        f = std::fopen(path.c_str(), "rb");
    } else if (access == faWrite) {
        // "wb" empties an existing file, and this holds for Binary and Random too when they are
        // opened for writing only. "ab" keeps the contents and puts each write at the end.
        f = std::fopen(path.c_str(), mode == fmAppend ? "ab" : "wb");
    } else if (mode == fmAppend) {
        f = std::fopen(path.c_str(), "a+b");
    } else {
        // Reading and writing keeps an existing file's contents; "w+b", which would empty it, is
        // tried only after "r+b" has failed, to create a missing file.
        f = std::fopen(path.c_str(), "r+b");
        if (!f) f = std::fopen(path.c_str(), "w+b");
    }
    if (!f) Fail(failure);
    struct stat info {};
    if (fstat(fileno(f), &info) != 0 || S_ISDIR(info.st_mode)) {  // a folder is no data file
        std::fclose(f);
        Fail(failure);
    }
    opened.file = f;
    // Taken from the open stream and not from the stat above, since the file may have been created
    // just now. SharingConflict compares later opens with these values.
    opened.device = uint64_t(info.st_dev);
    opened.inode = uint64_t(info.st_ino);
    entry = opened;
}

// File numbers start at 1, so index 0 gives 1. The result is -1 when every entry is taken; callers
// turn that into an error.
int LowestFreeFile(FileCallState& state) {
    for (int i = 0; i < FileCallState::FileCount; ++i)
        if (!state.files[size_t(i)].IsOpen()) return i + 1;
    return -1;
}

void OpenFileCall(TerminalMachine& m) {
    // The mode byte is part of the code, two bytes after pc, and not a stack argument. The others
    // come off the stack in reverse order: name, record length, file number.
    const uint8_t modeByte = m.code[uint16_t(m.pc + 2)];
    const uint32_t nameLength = m.PopStringToBuffer();
    const std::string name(reinterpret_cast<const char*>(m.workBuffer), nameLength);
    const int32_t recordLength = int16_t(m.PopWord());
    const int file = int16_t(m.PopWord());
    Open(m, file, recordLength, name, modeByte);
}

void OpenFreeFileCall(TerminalMachine& m) {
    const uint8_t modeByte = m.code[uint16_t(m.pc + 2)];
    const uint32_t nameLength = m.PopStringToBuffer();
    const std::string name(reinterpret_cast<const char*>(m.workBuffer), nameLength);
    const int32_t recordLength = int16_t(m.PopWord());
    // The result's place is filled with -1 before anything below can fail, so a program that
    // handles the error finds -1 there and a balanced stack. Success overwrites it with the
    // number.
    m.PushWord(0xFFFF);
    const int file = LowestFreeFile(State(m));
    if (file < 0) Fail(feTooManyOpenFiles);
    Open(m, file, recordLength, name, modeByte);
    m.WriteWord(uint32_t(m.sp) - 2, uint16_t(file));
}

void CloseFileCall(TerminalMachine& m) {
    const int file = int16_t(m.PopWord());
    OpenFileEntry& entry = Entry(m, file, Use::Any, Kind::Any);
    if (entry.IsCardFile()) {
        // The entry is cleared after the card has confirmed. When the command fails, the file
        // stays open in the table, unless the card says that it is not open.
        CardCommand(m, entry.reader, 0x8A, 1, entry.cardHandle, 0);
        ExpectAnswer(m, 0);
        entry = OpenFileEntry{};
        return;
    }
    const int result = std::fclose(entry.file);
    entry = OpenFileEntry{};  // the stream is gone either way
    if (result != 0) Fail(feCloseError);
}

// PC files go first, because a card command can throw and would otherwise leave them open.
void CloseAllCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    for (OpenFileEntry& entry : state.files) {
        if (!entry.file) continue;
        std::fclose(entry.file);
        entry = OpenFileEntry{};
    }
    for (size_t i = 0; i < state.files.size(); ++i) {
        OpenFileEntry& entry = state.files[i];
        if (!entry.IsCardFile()) continue;
        const int reader = entry.reader;
        // One command closes all files of a reader, so the other entries on that reader are
        // cleared with it and the outer loop does not send it twice. With files 2 and 5 on one
        // reader and file 3 on another, two commands are sent.
        CardCommand(m, reader, 0x8B, 1, 0, 0);
        for (size_t j = i + 1; j < state.files.size(); ++j)
            if (state.files[j].IsCardFile() && state.files[j].reader == reader)
                state.files[j] = OpenFileEntry{};
        entry = OpenFileEntry{};
    }
}

void FreeFileCall(TerminalMachine& m) {
    const int file = LowestFreeFile(State(m));
    // Pushed before the failure is raised, so the result is on the stack in either case, -1 when
    // no number is free.
    m.PushWord(uint16_t(int16_t(file)));
    if (file < 0) Fail(feTooManyOpenFiles);
}

// ---- Typed writes and text output -------------------------------------------------------------------

// Writes bytes that are not text (typed values) to a file opened for writing.
void WriteRaw(TerminalMachine& m, OpenFileEntry& entry, const uint8_t* bytes, uint32_t length) {
    // Card bytes must fit one command together with its header. The column stays as it was;
    // WriteFileText, which also sends its card text through here, updates it itself.
    if (entry.IsCardFile()) {
        const uint32_t dataLength = PutData(m, 0, bytes, length);
        CardCommand(m, entry.reader, 0xA2, 1, entry.cardHandle, dataLength);
        ExpectAnswer(m, 0);
        return;
    }
    WriteExactly(entry.file, bytes, length);
}

// Writes a text to a file opened for writing, keeping its column.
void WriteFileText(TerminalMachine& m, OpenFileEntry& entry, const std::string& text) {
    const size_t n = text.size();
    if (n == 0) return;
    // A card text must fit one short command, so 255 characters is the limit. The test comes
    // before any output, so a text that is too long writes nothing.
    if (entry.IsCardFile() && n >= 256) Fail(feRecordTooLong);
    // The column is where the next character will go. "AB\nCDE" has 6 characters with the line
    // feed at index 2, which gives column 4; "CDE" written at column 1 gives 4 as well.
    const size_t lastLineFeed = text.rfind('\n');
    const uint16_t column = lastLineFeed != std::string::npos
                                ? uint16_t(n - lastLineFeed)
                                : uint16_t(entry.column + n);
    if (entry.IsCardFile()) {
        WriteRaw(m, entry, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(n));
    } else {
        std::string out;
        out.reserve(n + 8);
        for (char c : text) {
            // PC files get CR LF for each line feed, a card gets the text unchanged. The column
            // was computed from the text without the added CRs.
            if (c == '\n') out += '\r';
            out += c;
        }
        WriteExactly(entry.file, out.data(), out.size());
    }
    // Set after the write, so a failed write, which throws, keeps the old column.
    entry.column = column;
}

// A number that is not negative gets a space where the minus sign would be, and each number is
// followed by one: 5 becomes " 5 " and -5 becomes "-5 ".
std::string LongText(int32_t value) {
    return value < 0 ? std::to_string(value) + " " : " " + std::to_string(value) + " ";
}

std::string SingleText(float value) {
    const std::string text = TerminalMachine::SingleToText(value);
    return (text.empty() || text[0] != '-' ? " " : "") + text + " ";
}

// A text print call on the kept file: file 0 goes to the screen.
void PrintText(TerminalMachine& m, const std::string& text) {
    // Works because the callers have already popped the value to print, which leaves the file
    // number on top.
    const int file = KeptFile(m);
    if (file == 0) {
        screen::WriteText(m, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return;
    }
    OpenFileEntry& entry = Entry(m, file, Use::Write, Kind::Text);
    WriteFileText(m, entry, text);
}

void PrintLongCall(TerminalMachine& m) { PrintText(m, LongText(int32_t(m.PopLong()))); }
void PrintSingleCall(TerminalMachine& m) { PrintText(m, SingleText(m.PopSingle())); }

void PrintStringCall(TerminalMachine& m) {
    const ResolvedString s = m.PopString();
    const uint8_t* bytes = m.Mem(s.address, s.length);
    PrintText(m, std::string(reinterpret_cast<const char*>(bytes), s.length));
}

void PrintSpacesCall(TerminalMachine& m) {
    // A negative count prints nothing. The upper limit of 255 also keeps the text within what
    // WriteFileText accepts for a card.
    const int count = std::clamp<int>(int16_t(m.PopWord()), 0, 255);
    PrintText(m, std::string(size_t(count), ' '));
}

void PrintTabCall(TerminalMachine& m) {
    const int file = KeptFile(m);
    if (file == 0) return ScreenPrintTab(m);
    OpenFileEntry& entry = Entry(m, file, Use::Write, Kind::Text);
    // Print zones are 14 columns wide and start at 1, 15, 29 and so on. From column 14 one space
    // is written; from column 15, already the start of a zone, 14 spaces lead to column 29.
    WriteFileText(m, entry, std::string(size_t(14 - (entry.column + 13) % 14), ' '));
}

void SetColumnCall(TerminalMachine& m) {
    const int column = std::clamp<int>(int16_t(m.PopWord()), 1, 255);
    const int file = KeptFile(m);
    if (file == 0) return ScreenSetColumn(m, column);
    OpenFileEntry& entry = Entry(m, file, Use::Write, Kind::Text);
    // The card moves to the column itself, given as two bytes, high byte first. The local copy
    // then just follows it, so that a later PrintTabCall counts from the right place.
    if (entry.IsCardFile()) {
        m.commandBuffer[0] = uint8_t(column >> 8);
        m.commandBuffer[1] = uint8_t(column);
        CardCommand(m, entry.reader, 0xA5, 1, entry.cardHandle, 2);
        ExpectAnswer(m, 0);
        entry.column = uint16_t(column);
        return;
    }
    // A column already passed is reached on a new line. That sets entry.column to 1, and the next
    // test reads the new value: going from column 20 to 5 writes a line break and 4 spaces. When
    // the column is already right, nothing is written.
    if (entry.column > column) WriteFileText(m, entry, "\n");
    if (column > entry.column) WriteFileText(m, entry, std::string(size_t(column - entry.column), ' '));
}

void PrintNewLineCall(TerminalMachine& m) {
    if (KeptFile(m) == 0) return screen::NewLine(m);
    PrintText(m, "\n");
}

// Typed writes: not to the screen.
void WriteTyped(TerminalMachine& m, const uint8_t* bytes, uint32_t length) {
    // File number 0 is refused by Entry as a bad number. Typed values belong to the text modes,
    // not to Binary or Random files.
    OpenFileEntry& entry = Entry(m, KeptFile(m), Use::Write, Kind::Text);
    WriteRaw(m, entry, bytes, length);
}

void WriteLongCall(TerminalMachine& m) {
    const int32_t v = int32_t(m.PopLong());
    uint8_t bytes[5];
    uint32_t length;
    // The smallest form that holds the value is chosen: 200 takes type 1 and 2 bytes, -1 takes
    // type 2 and 3 bytes, 40000 takes type 3 and 5 bytes. Type 1 is unsigned, so negative values
    // start at type 2. ReadNumber undoes this.
    if (v >= 0 && v <= 255) {
        bytes[0] = 1;
        bytes[1] = uint8_t(v);
        length = 2;
    } else if (v >= -32768 && v <= 32767) {
        bytes[0] = 2;
        TerminalMachine::PutWord(bytes + 1, uint16_t(v));
        length = 3;
    } else {
        bytes[0] = 3;
        PutLongAt(bytes + 1, uint32_t(v));
        length = 5;
    }
    WriteTyped(m, bytes, length);
}

void WriteSingleCall(TerminalMachine& m) {
    const float v = m.PopSingle();
    uint32_t bits;
    // The bit pattern is stored as it is, behind type byte 4, so the value comes back exactly.
    std::memcpy(&bits, &v, 4);
    uint8_t bytes[5] = {4};
    PutLongAt(bytes + 1, bits);
    WriteTyped(m, bytes, 5);
}

void WriteStringCall(TerminalMachine& m) {
    const ResolvedString s = m.PopString();
    const uint8_t* text = m.Mem(s.address, s.length);
    std::string bytes;
    // Type 5 has one length byte and type 6 has two, high byte first. A string of 300 characters
    // starts with 6, 1, 44. ReadTypedString reads both.
    if (s.length < 256) {
        bytes += char(5);
        bytes += char(s.length);
    } else {
        bytes += char(6);
        bytes += char(s.length >> 8);
        bytes += char(s.length & 0xFF);
    }
    bytes.append(reinterpret_cast<const char*>(text), s.length);
    WriteTyped(m, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

// ---- Input items ----------------------------------------------------------------------------------

// Runs one input item: skipped while the count is negative; counted when it succeeds. A file
// error leaves the count negative and reaches the run loop.
template <typename Item>
void InputItem(TerminalMachine& m, Item item) {
    FileCallState& state = State(m);
    if (state.inputCount < 0) return;
    // While an item runs, the count is held as its complement, which is negative even for 0. After
    // two items, 2 becomes -3; success gives ~(-3) + 1 = 3. If the item returns false or throws,
    // -3 stays, and the later items of the statement return at once.
    state.inputCount = ~state.inputCount;
    if (item()) state.inputCount = ~state.inputCount + 1;
}

// Begins a row of input items. For the keyboard the whole line is read here, and the items then
// take their parts from keyboardLine; a line of blanks and tabs alone becomes empty. For a file
// each item reads for itself.
void StartInputCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    state.inputCount = 0;
    if (KeptFile(m) != 0) return;
    ReadKeyboardLine(m, state.keyboardLine);
    const size_t start = state.keyboardLine.find_first_not_of(" \t");
    state.keyboardLine.erase(0, start == std::string::npos ? state.keyboardLine.size() : start);
}

void EndInputCall(TerminalMachine& m) {
    FileCallState& state = State(m);
    // A negative count means that an item failed: -3 turns back into 2, the number of items read
    // before it. The result takes the place of the file number on the stack.
    if (state.inputCount < 0) state.inputCount = ~state.inputCount;
    SetKeptFile(m, uint16_t(state.inputCount));
}

// A typed value read from a PC file: the type byte and its value.
struct TypedValue {
    uint8_t type = 0;
    // For type 4 this holds the raw bits of the Single and not a number, so callers test the type
    // before they use it.
    int32_t integer = 0;
    float single = 0;
};

// Reads a number of any numeric type, so a program may read as a Long what it wrote as a Single
// and the other way round. Type 1 is taken as unsigned, type 2 as signed.
TypedValue ReadNumber(std::FILE* file) {
    TypedValue v;
    uint8_t bytes[4];
    if (!ReadExactly(file, &v.type, 1)) Fail(feReadError);
    switch (v.type) {
    case 1:
        if (!ReadExactly(file, bytes, 1)) Fail(feReadError);
        v.integer = bytes[0];
        break;
    case 2:
        if (!ReadExactly(file, bytes, 2)) Fail(feReadError);
        v.integer = int16_t(TerminalMachine::GetWord(bytes));
        break;
    case 3:
    case 4:
        if (!ReadExactly(file, bytes, 4)) Fail(feReadError);
        v.integer = int32_t(TerminalMachine::GetLong(bytes));
        if (v.type == 4) {
            const uint32_t bits = TerminalMachine::GetLong(bytes);
            std::memcpy(&v.single, &bits, 4);
        }
        break;
    // Strings, types 5 and 6, are refused as well. The type byte has been consumed by then, so the
    // stream stands behind it.
    default:
        Fail(feReadError);
    }
    // single is valid for every type. A Long beyond 24 bits can lose its last digits here:
    // 16777217 becomes 16777216.
    if (v.type != 4) v.single = float(v.integer);
    return v;
}

// A Single as a Long: the fraction dropped, out-of-range values at the nearest end.
int32_t Truncate(float value) {
    // The special cases come before the cast, because C++ does not define the conversion of NaN or
    // of a value outside the range. 2147483648 is used as the limit since a float cannot hold
    // 2147483647. Within the range, -2.7 becomes -2.
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// A typed string (type 5 or 6) from a PC file into the work buffer; returns its length.
uint32_t ReadTypedString(std::FILE* file, TerminalMachine& m) {
    uint8_t type = 0;
    uint8_t header[2];
    uint32_t length;
    if (!ReadExactly(file, &type, 1)) Fail(feReadError);
    if (type == 5) {
        if (!ReadExactly(file, header, 1)) Fail(feReadError);
        length = header[0];
    } else if (type == 6) {
        if (!ReadExactly(file, header, 2)) Fail(feReadError);
        length = TerminalMachine::GetWord(header);
        // Tested before reading, since the length comes from the file and the work buffer must
        // hold that many bytes and a closing zero.
        if (length > TerminalMachine::MaxStringLength) Fail(feReadError);
    } else {
        Fail(feReadError);
    }
    if (!ReadExactly(file, m.workBuffer, length)) Fail(feReadError);
    m.workBuffer[length] = 0;
    return length;
}

// Sends a card read whose answer is a 4-byte value.
uint32_t CardValue(TerminalMachine& m, OpenFileEntry& entry, uint8_t subCommand) {
    CardCommand(m, entry.reader, subCommand, 5, entry.cardHandle, 0);
    ExpectAnswer(m, 4);
    return TerminalMachine::GetLong(m.commandBuffer);
}

void ReadLongCall(TerminalMachine& m) {
    // Taken before the push below, which puts the result's place on top of the file number.
    const int file = KeptFile(m);
    // The result when the item is skipped or fails: 0 stays on the stack, so the program can store
    // a value either way.
    m.PushLong(0);
    InputItem(m, [&] {
        int32_t value = 0;
        if (file == 0) {
            if (!KeyboardReadLong(State(m), value)) return false;
        } else {
            OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Text);
            if (entry.IsCardFile()) {
                value = int32_t(CardValue(m, entry, 0x98));
            } else {
                const TypedValue v = ReadNumber(entry.file);
                // A Single is cut to a Long, so 3.9 is read as 3 and a value that is too large
                // becomes the nearest limit.
                value = v.type == 4 ? Truncate(v.single) : v.integer;
            }
        }
        m.WriteLong(uint32_t(m.sp) - 4, uint32_t(value));
        return true;
    });
}

void ReadSingleCall(TerminalMachine& m) {
    const int file = KeptFile(m);
    m.PushSingle(0);
    InputItem(m, [&] {
        float value = 0;
        if (file == 0) {
            if (!KeyboardReadSingle(State(m), value)) return false;
        } else {
            OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Text);
            if (entry.IsCardFile()) {
                const uint32_t bits = CardValue(m, entry, 0x99);
                std::memcpy(&value, &bits, 4);
            } else {
                value = ReadNumber(entry.file).single;
            }
        }
        // Steps back over the 4-byte 0 pushed above and pushes the value in its place, so the
        // stack height does not change.
        m.sp = uint16_t(m.sp - 4);
        m.PushSingle(value);
        return true;
    });
}

// Reads one string item. extended matters to the card command and is refused for file 0; PC files
// read the same way in both forms. The destination is emptied outside InputItem, so a skipped item
// gives an empty string too.
void ReadStringCommon(TerminalMachine& m, bool extended) {
    const StringReference destination = m.PopStringRef();
    const int file = KeptFile(m);
    m.StoreString(destination, 0);  // the default: empty
    InputItem(m, [&] {
        FileCallState& state = State(m);
        if (file == 0 && extended) Fail(feBadFilenum);  // the screen has no extended read
        if (file == 0) {
            // A string takes all that is left of the line, whatever it contains, and leaves
            // nothing for the items after it.
            StoreText(m, destination, state.keyboardLine);
            state.keyboardLine.clear();
            return true;
        }
        OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Text);
        if (entry.IsCardFile()) {
            // The length of the string is not known in advance, so no answer length is demanded;
            // whatever arrives is stored, up to the string limit.
            CardCommand(m, entry.reader, 0x9A, 0, entry.cardHandle, 0, extended);
            StoreBytes(m, destination, m.commandBuffer, m.commandLength);
        } else {
            m.StoreString(destination, ReadTypedString(entry.file, m));
        }
        return true;
    });
}

void ReadStringCall(TerminalMachine& m) { ReadStringCommon(m, false); }
void ReadStringExtendedCall(TerminalMachine& m) { ReadStringCommon(m, true); }

void ReadBlockCall(TerminalMachine& m) {
    const uint16_t address = m.PopWord();
    const uint8_t length = m.PopByte();
    const int file = KeptFile(m);
    uint8_t* to = m.Mem(address, length);
    // Cleared before the item runs, so a skipped or failed one leaves zeros and not old data.
    std::memset(to, 0, length);
    InputItem(m, [&] {
        if (file == 0) Fail(feInvalidFromKeyboard);
        OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Text);
        if (entry.IsCardFile()) {
            CardCommand(m, entry.reader, 0x9B, DataLe(m, entry.reader, length), entry.cardHandle,
                        0);
            ExpectAnswer(m, length);
            std::memcpy(to, m.commandBuffer, length);
            return true;
        }
        const uint32_t got = ReadTypedString(entry.file, m);
        // A block in a PC file is a typed string, as WriteStringCall writes it, and its length
        // must be exactly that of the destination; a shorter one is not padded.
        if (got != length) Fail(feReadError);
        std::memcpy(to, m.workBuffer, length);
        return true;
    });
}

// ---- Raw reads and lines --------------------------------------------------------------------------

void ReadCall(TerminalMachine& m) {
    // Unlike the input items, this call pops its file number and leaves the item count alone. It
    // reads plain bytes without a type byte.
    const StringReference destination = m.PopStringRef();
    const int file = int16_t(m.PopWord());
    const int length = int16_t(m.PopWord());
    m.StoreString(destination, 0);
    OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Text);
    if (length < 0) Fail(feReadError);
    if (uint32_t(length) > TerminalMachine::MaxStringLength) Fail(feRecordTooLong);
    if (entry.IsCardFile()) {
        CardCommand(m, entry.reader, 0x97, DataLe(m, entry.reader, uint32_t(length)),
                    entry.cardHandle, 0);
        StoreBytes(m, destination, m.commandBuffer, m.commandLength);
        return;
    }
    // A PC file must supply all the bytes, or the call fails and the destination stays empty. A
    // card's answer above may be shorter and is stored as it comes.
    if (!ReadExactly(entry.file, m.workBuffer, size_t(length))) Fail(feReadError);
    m.workBuffer[length] = 0;
    m.StoreString(destination, uint32_t(length));
}

void ReadLineCommon(TerminalMachine& m, bool extended) {
    const StringReference destination = m.PopStringRef();
    const int file = int16_t(m.PopWord());
    m.StoreString(destination, 0);
    if (file == 0) {
        std::string line;
        // Reads into its own line, so what is left in keyboardLine for input items is not touched.
        ReadKeyboardLine(m, line);
        StoreText(m, destination, line);
        return;
    }
    OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Text);
    if (entry.IsCardFile()) {
        CardCommand(m, entry.reader, 0x9C, 0, entry.cardHandle, 0, extended);
        StoreBytes(m, destination, m.commandBuffer, m.commandLength);
        return;
    }
    // The whole line is read; what the work buffer cannot hold is dropped.
    uint32_t length = 0;
    int c = std::fgetc(entry.file);
    // Fails only when there is nothing left to read. A last line without a line break is returned
    // like any other.
    if (c == EOF) Fail(feReadError);
    for (; c != EOF; c = std::fgetc(entry.file)) {
        if (length < TerminalMachine::MaxStringLength) m.workBuffer[length++] = uint8_t(c);
        if (c == '\n') break;
    }
    // Removes every CR and LF at the end, so both "AB\n" and "AB\r\n" give "AB", and an empty line
    // gives an empty string.
    while (length > 0 && (m.workBuffer[length - 1] == '\n' || m.workBuffer[length - 1] == '\r'))
        --length;
    m.workBuffer[length] = 0;
    m.StoreString(destination, length);
}

void ReadLineCall(TerminalMachine& m) { ReadLineCommon(m, false); }
void ReadLineExtendedCall(TerminalMachine& m) { ReadLineCommon(m, true); }

// ---- Records and positions ------------------------------------------------------------------------

void GetCommon(TerminalMachine& m, bool withPosition) {
    // The arguments come off in reverse order, and the position is on the stack only in the form
    // that has one; popping it in the other form would shift the file number.
    const StringReference destination = m.PopStringRef();
    const int length = int16_t(m.PopWord());
    const int32_t position = withPosition ? int32_t(m.PopLong()) : 0;
    const int file = int16_t(m.PopWord());
    m.StoreString(destination, 0);
    OpenFileEntry& entry = Entry(m, file, Use::Read, Kind::Record);
    if (length > int(TerminalMachine::MaxStringLength)) Fail(feRecordTooLong);
    if (length < 0) Fail(feReadError);
    if (entry.IsCardFile()) {
        uint32_t dataLength = 0;
        // The position is sent as the card program counts it, 1-based and unchecked here. Without
        // one, the command has no data and uses another code.
        if (withPosition) {
            PutLongAt(m.commandBuffer, uint32_t(position));
            dataLength = 4;
        }
        CardCommand(m, entry.reader, withPosition ? 0x92 : 0x91,
                    DataLe(m, entry.reader, uint32_t(length)), entry.cardHandle, dataLength);
        StoreBytes(m, destination, m.commandBuffer, m.commandLength);
        return;
    }
    if (withPosition) {
        const int64_t offset = PositionOffset(entry, position);
        // Reading does not extend a file. An offset equal to the length passes, and then a read of
        // one byte or more fails below.
        if (offset > PcFileLength(entry.file)) Fail(feSeekError);
        SeekTo(entry.file, offset);
    }
    if (entry.mode == fmRandom && length > entry.recordLength) Fail(feReadError);
    if (!ReadExactly(entry.file, m.workBuffer, size_t(length))) Fail(feReadError);
    // Skips the rest of the record, so that the next Get without a position starts at the next
    // one: 12 bytes from a record of 20 skip 8.
    if (entry.mode == fmRandom && entry.recordLength > length &&
        fseeko(entry.file, off_t(entry.recordLength - length), SEEK_CUR) != 0)
        Fail(feSeekError);
    m.workBuffer[length] = 0;
    m.StoreString(destination, uint32_t(length));
}

void GetCall(TerminalMachine& m) { GetCommon(m, false); }
void GetPosCall(TerminalMachine& m) { GetCommon(m, true); }

void PutCommon(TerminalMachine& m, bool withPosition) {
    const ResolvedString s = m.PopString();
    const int32_t position = withPosition ? int32_t(m.PopLong()) : 0;
    const int file = int16_t(m.PopWord());
    OpenFileEntry& entry = Entry(m, file, Use::Write, Kind::Record);
    const uint8_t* bytes = m.Mem(s.address, s.length);
    if (entry.IsCardFile()) {
        uint32_t at = 0;
        if (withPosition) {
            PutLongAt(m.commandBuffer, uint32_t(position));
            at = 4;
        }
        // The data goes behind the position when there is one; at counts the bytes already placed.
        const uint32_t dataLength = PutData(m, at, bytes, s.length);
        CardCommand(m, entry.reader, withPosition ? 0x94 : 0x93, 1, entry.cardHandle,
                    dataLength);
        ExpectAnswer(m, 0);
        return;
    }
    // Refused before the file is extended or written, so a string that is too long changes
    // nothing.
    if (entry.mode == fmRandom && s.length > entry.recordLength) Fail(feWriteError);
    if (withPosition) {
        const int64_t offset = PositionOffset(entry, position);
        // Writing beyond the end fills the gap with zeros: position 3 with records of 20 bytes in
        // an empty file first makes it 40 bytes long.
        ExtendTo(entry.file, offset);
        SeekTo(entry.file, offset);
    }
    WriteExactly(entry.file, bytes, s.length);
    // A short record is filled up with zeros, so that each record keeps its full size and the next
    // Put without a position starts on a boundary.
    if (entry.mode == fmRandom && entry.recordLength > s.length) {
        const std::string zeros(size_t(entry.recordLength - s.length), '\0');
        WriteExactly(entry.file, zeros.data(), zeros.size());
    }
}

void PutCall(TerminalMachine& m) { PutCommon(m, false); }
void PutPosCall(TerminalMachine& m) { PutCommon(m, true); }

void SetFileposCall(TerminalMachine& m) {
    const int32_t position = int32_t(m.PopLong());
    const int file = int16_t(m.PopWord());
    OpenFileEntry& entry = Entry(m, file, Use::Any, Kind::Any);
    if (position <= 0) Fail(feSeekError);
    if (entry.IsCardFile()) {
        // On a card the position must fit 16 bits, although it is sent as four bytes.
        if (position > 65535) Fail(feSeekError);
        PutLongAt(m.commandBuffer, uint32_t(position));
        CardCommand(m, entry.reader, 0x8F, 1, entry.cardHandle, 4);
        ExpectAnswer(m, 0);
        return;
    }
    FlushAfterWriting(entry);
    const int64_t offset = PositionOffset(entry, position);
    if (offset > PcFileLength(entry.file)) {
        // Only Binary and Random files with write access grow here. For others the position right
        // behind the last byte is the furthest: in a file of 10 bytes, 11 is accepted and 12
        // fails.
        const bool mayExtend =
            entry.access != faRead && (entry.mode == fmBinary || entry.mode == fmRandom);
        if (!mayExtend) Fail(feSeekError);
        ExtendTo(entry.file, offset);
    }
    SeekTo(entry.file, offset);
}

void GetFileposCall(TerminalMachine& m) {
    const int file = int16_t(m.PopWord());
    m.PushLong(0);
    OpenFileEntry& entry = Entry(m, file, Use::Any, Kind::Any);
    uint32_t result;
    if (entry.IsCardFile()) {
        result = CardValue(m, entry, 0x8E);
    } else {
        const off_t offset = ftello(entry.file);
        if (offset < 0) Fail(feSeekError);
        // The inverse of PositionOffset. Inside a Random record the number of that record results:
        // offset 45 with records of 20 bytes gives 2, and so position 3. The test for 0 guards the
        // division.
        const int64_t units = entry.mode == fmRandom && entry.recordLength != 0
                                  ? int64_t(offset) / entry.recordLength
                                  : int64_t(offset);
        result = uint32_t(units + 1);
    }
    m.WriteLong(uint32_t(m.sp) - 4, result);
}

void FileLengthCall(TerminalMachine& m) {
    const int file = int16_t(m.PopWord());
    // Left as -1 on the stack when a test or the card command below fails. For a PC file the
    // result counts bytes, for Random files too, not records.
    m.PushLong(0xFFFFFFFF);
    OpenFileEntry& entry = Entry(m, file, Use::Any, Kind::Any);
    uint32_t result;
    if (entry.IsCardFile()) {
        result = CardValue(m, entry, 0x8D);
    } else {
        FlushAfterWriting(entry);
        result = uint32_t(PcFileLength(entry.file));
    }
    m.WriteLong(uint32_t(m.sp) - 4, result);
}

void EofCall(TerminalMachine& m) {
    const int file = int16_t(m.PopWord());
    // Preset to true, so that a call that fails leaves "at the end" on the stack.
    m.PushWord(0xFFFF);
    OpenFileEntry& entry = Entry(m, file, Use::Any, Kind::Any);
    uint16_t result;
    if (entry.IsCardFile()) {
        CardCommand(m, entry.reader, 0x90, 3, entry.cardHandle, 0);
        ExpectAnswer(m, 2);
        result = TerminalMachine::GetWord(m.commandBuffer);
    } else {
        FlushAfterWriting(entry);
        const off_t offset = ftello(entry.file);
        if (offset < 0) Fail(feSeekError);
        // Compares the position with the length instead of using feof, which reports the end only
        // after a read has run into it. So this is true right after the last byte was read, and at
        // once for an empty file.
        result = int64_t(offset) == PcFileLength(entry.file) ? 0xFFFF : 0;
    }
    m.WriteWord(uint32_t(m.sp) - 2, result);
}

}  // namespace

}  // namespace filecalls

void RegisterFileCalls() {
    filecalls::RegisterNumberedFileCalls();
    filecalls::RegisterFolderCalls();
    filecalls::RegisterScreenCalls();
}

namespace filecalls {

// Connects each handler with its call by name; SystemCallNumber supplies the number, so the table
// needs none of its own. Each name must be one that this function knows, and its number must fit a
// byte.
void RegisterNumberedFileCalls() {
    const struct {
        const char* name;
        SystemCallHandler handler;
    } calls[] = {
        {"OpenFile", OpenFileCall},       {"OpenFreeFile", OpenFreeFileCall},
        {"CloseFile", CloseFileCall},     {"CloseAll", CloseAllCall},
        {"FreeFile", FreeFileCall},       {"FileLength", FileLengthCall},
        {"GetFilepos", GetFileposCall},   {"SetFilepos", SetFileposCall},
        {"EOF", EofCall},                 {"Get", GetCall},
        {"GetPos", GetPosCall},           {"Put", PutCall},
        {"PutPos", PutPosCall},           {"StartInput", StartInputCall},
        {"EndInput", EndInputCall},       {"Read", ReadCall},
        {"ReadLong", ReadLongCall},       {"ReadSingle", ReadSingleCall},
        {"ReadString", ReadStringCall},   {"ReadBlock", ReadBlockCall},
        {"ReadLine", ReadLineCall},       {"WriteLong", WriteLongCall},
        {"WriteSingle", WriteSingleCall}, {"WriteString", WriteStringCall},
        {"PrintLong", PrintLongCall},     {"PrintSingle", PrintSingleCall},
        {"PrintString", PrintStringCall}, {"PrintSpaces", PrintSpacesCall},
        {"PrintTab", PrintTabCall},       {"SetColumn", SetColumnCall},
        {"PrintNewLine", PrintNewLineCall},
        {"ReadStringExtended", ReadStringExtendedCall},
        {"ReadLineExtended", ReadLineExtendedCall},
    };
    for (const auto& call : calls)
        RegisterSystemCall(uint8_t(pcode::SystemCallNumber(call.name)), call.handler);
}

}  // namespace filecalls

}  // namespace machine
