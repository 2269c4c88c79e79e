#include "compiler/front/SourceInput.h"

#include "platform/FileNames.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/StringHelpers.h"
#include "compiler/front/UserSettings.h"

#include "errors/Errors.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace compiler {

namespace {

constexpr int kReadBufferSize = kMaxLineLength + 3;  // fgets reads up to 10002 characters
constexpr size_t kMaxFileNameLength = 260;
// Include files nest at most this deep below the main file, so that a file that includes itself
// ends with a message rather than when no more files can be opened.
constexpr int kMaxIncludeDepth = 64;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Reads the whole file into text; a 0x1A byte ends the text. False on a read error.
bool LoadText(FILE* file, std::string& text)
{
    struct stat info;
    size_t size = 0;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        size = static_cast<size_t>(info.st_size);
    text.clear();
    // One byte beyond the expected size, so that the end of the file is seen by the first read.
    size_t capacity = size + 1;
    for (;;) {
        size_t have = text.size();
        text.resize(have + capacity);
        size_t got = fread(text.data() + have, 1, capacity, file);
        text.resize(have + got);
        if (got < capacity)
            break;
        capacity = 65536;
    }
    if (ferror(file))
        return false;
    size_t end = text.find('\x1A');
    if (end != std::string::npos)
        text.resize(end);
    return true;
}

// The bytes of a word (first byte lowest) that end a raw line or its string: line feed, carriage
// return and zero, each as its high bit. Only the lowest marked byte is sure: the borrow of a
// match may mark a byte above it.
constexpr uint64_t LineEndBytes(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t high = 0x8080808080808080u;
    const uint64_t feed = x ^ (ones * '\n');
    const uint64_t ret = x ^ (ones * '\r');
    return (((x - ones) & ~x) | ((feed - ones) & ~feed) | ((ret - ones) & ~ret)) & high;
}
// Whether a word holds a byte below 0x0E (a line end among the control characters): no byte of
// 0x0E or above borrows, so the test is exact.
constexpr bool HasLowControlByte(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    return ((x - ones * 0x0E) & ~x & (ones * 0x80)) != 0;
}
static_assert(!HasLowControlByte(0x0E0F7F2020FF8061u) && HasLowControlByte(0x0E0F7F200DFF8061u));
// The bytes "ab\rcd\nef", then "abcdefg" and a zero, the first byte lowest.
static_assert(std::countr_zero(LineEndBytes(0x66650A64630D6261u)) / 8 == 2);
static_assert(std::countr_zero(LineEndBytes(0x0067666564636261u)) / 8 == 7);
static_assert(LineEndBytes(0x6867666564636261u) == 0);

// Takes one raw line from text at next as fgets would, at most size - 1 characters, but a
// carriage return alone ends a line as well as a line feed or both; the line-end characters stay
// in the buffer. At the start of the text a UTF-8 byte-order mark is skipped. Returns the number
// of characters taken, 0 at the end of the text; stringLength is the buffer's string length, as
// strlen gives it (shorter only where the line holds a zero byte).
size_t TakeRawLine(const std::string& text, size_t& next, char* buffer, size_t size, size_t& stringLength)
{
    if (next == 0 && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        next = 3;
    const char* const start = text.data() + next;
    const size_t room = std::min<size_t>(size - 1, text.size() - next);
    // One pass, eight bytes at a time, copying as it goes: the first line feed, carriage return
    // or zero byte.
    size_t copied = 0;
    size_t stop = room;
    for (; copied + 8 <= room; copied += 8) {
        uint64_t word;
        memcpy(&word, start + copied, 8);
        memcpy(buffer + copied, &word, 8);
        if (!HasLowControlByte(word))
            continue;
        if (const uint64_t found = LineEndBytes(word)) {
            stop = copied + static_cast<size_t>(std::countr_zero(found)) / 8;
            copied += 8;
            break;
        }
    }
    if (stop == room) {
        for (size_t at = copied; at < room; ++at) {
            const char c = start[at];
            if (c == '\n' || c == '\r' || c == 0) {
                stop = at;
                break;
            }
        }
    }
    // A zero byte ends the string there, and the line at the first line feed or carriage return
    // after it.
    const bool zero = stop < room && start[stop] == 0;
    size_t end = stop;
    if (zero) {
        while (end < room && start[end] != '\n' && start[end] != '\r')
            ++end;
    }
    size_t length = room;
    if (end < room) {
        // A carriage return takes the line feed after it into the line.
        length = end + 1;
        if (start[end] == '\r' && length < room && start[length] == '\n')
            ++length;
    }
    stringLength = zero ? stop : length;
    for (; copied < length; ++copied)
        buffer[copied] = start[copied];
    buffer[length] = 0;
    next += length;
    return length;
}

// The "C" locale's isspace (blank, tab, line feed, vertical tab, form feed, carriage return),
// without the library call per character.
inline bool IsBlank(char c)
{
    return c == ' ' || static_cast<unsigned>(static_cast<unsigned char>(c) - '\t') < 5u;
}

bool ExistsAsFile(const std::string& name)
{
    struct stat info;
    return stat(platform::ResolveExistingPath(name).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Opens an existing file as OpenExistingFile does, noting a file that exists but cannot be
// opened.
FILE* OpenSourceCandidate(std::string& name, bool* unreadable)
{
    FILE* file = platform::OpenExistingFile(name);
    if (!file && unreadable && ExistsAsFile(name))
        *unreadable = true;
    return file;
}

// Error 34 for a file that exists but cannot be opened, else error 28.
[[noreturn]] void ReportSourceNotOpened(Compilation& c, const std::string& path)
{
    if (ExistsAsFile(path))
        ReportFatalError(c, 34, path.c_str());
    ReportFatalError(c, 28, path.c_str());
}


}  // namespace

// ---- Paths -------------------------------------------------------------------------------------

size_t PathNameStart(const std::string& name)
{
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i]) || name[i] == ':')
            start = i + 1;
    }
    return start;
}

bool IsRelativePath(const std::string& name)
{
    if (!name.empty() && IsSeparator(name[0]))
        return false;
    return !(name.size() >= 2 && name[1] == ':');
}


FILE* SearchFolderList(const std::string& folders, std::string& name, bool* unreadable)
{
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(';', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        std::string candidate = folder;
        if (!IsSeparator(candidate.back()))
            candidate += '/';
        candidate += name;
        if (FILE* file = OpenSourceCandidate(candidate, unreadable)) {
            name = candidate;
            return file;
        }
    }
    return nullptr;
}

uint64_t SourceFileTime(const std::string& name)
{
    try {
        return FileLastWriteTime(platform::WithSlashes(name).c_str());
    } catch (const FileException&) {
        return 0;
    }
}

// ---- Life cycle --------------------------------------------------------------------------------

SourceInput::SourceInput(Compilation& compilation) : c_(compilation)
{
    levels_.reserve(16);
    levels_.assign(1, 2);
}

SourceInput::~SourceInput()
{
    while (current_)
        PopFile();
}

void SourceInput::PopFile()
{
    current_ = std::move(current_->previous);
}

void SourceInput::ClearState()
{
    listingPass_ = false;
    lineOpen_ = false;
    held_ = false;
    pushBack_ = nullptr;
    while (current_)
        PopFile();
    files_.clear();
}

FileRecord* SourceInput::OpenMainRecord(const std::string& path)
{
    std::string name = path;
    FILE* file = platform::OpenExistingFile(name);
    if (!file)
        ReportSourceNotOpened(c_, path);
    current_ = std::make_unique<FileRecord>();
    current_->file = file;
    current_->name = name;
    return current_.get();
}

void SourceInput::OpenSourceFile(const std::string& path)
{
    ClearState();
    FileRecord* record = OpenMainRecord(path);
    auto entry = std::make_unique<FileListEntry>();
    entry->index = 0;
    entry->name = record->name;
    entry->fileTime = SourceFileTime(record->name);
    record->entry = entry.get();
    record->fileIndex = 0;
    files_.push_back(std::move(entry));
    if (c_.options.outputMode == outputFileList) {
        printf("%s\n", record->name.c_str());
        fflush(stdout);
    }
}

void SourceInput::OpenText(const std::string& text)
{
    ClearState();
    if (text.size() > static_cast<size_t>(kMaxLineLength))
        ReportFatalError(c_, 409, "Input", 73);
    memcpy(line_, text.data(), text.size());
    line_[text.size()] = 0;
    lineLength_ = static_cast<uint16_t>(strlen(line_));
    position_ = 0;
    lineOpen_ = true;
}

const FileListEntry* SourceInput::FileEntry(int index) const
{
    if (index < 0 || index >= static_cast<int>(files_.size()))
        return nullptr;
    return files_[static_cast<size_t>(index)].get();
}

const char* SourceInput::FileName(int index) const
{
    const FileListEntry* entry = FileEntry(index);
    return entry ? entry->name.c_str() : nullptr;
}

void SourceInput::PrepareListingPass()
{
    // The file list is kept by index and the conditions in evaluation order from the start, so
    // there is nothing to reorder; the replay starts at the first condition.
    replayed_ = 0;
}

// ---- Reading lines -----------------------------------------------------------------------------

bool SourceInput::ReadLine(bool continuation)
{
    for (;;) {
        if (!current_)
            return false;
        FileRecord* record = current_.get();
        if (!record->loaded) {
            if (!LoadText(record->file, record->text))
                ReportFatalError(c_, 34, record->name.c_str());
            record->loaded = true;
        }
        record->lineOffset = static_cast<long>(record->next);
        size_t length = 0;
        bool read = TakeRawLine(record->text, record->next, line_, kReadBufferSize, length) > 0;
        if (!read) {
            lineLength_ = 0;
            if (depth_ != record->depthAtOpen)
                ReportFatalError(c_, 41);
            if (!listingPass_ && record->entry)
                record->entry->lineCount = record->lineNumber;
            PopFile();
            if (!current_)
                return false;
            if (listingPass_ && listingOn_)
                fprintf(listing_, "File: %s\n", current_->name.c_str());
            continue;
        }
        record->lineNumber++;
        if (length > static_cast<size_t>(kMaxLineLength) + 1)
            ReportFatalError(c_, 38, kMaxLineLength);
        if (!listingPass_ && record->entry && length > record->entry->longestLine)
            record->entry->longestLine = static_cast<uint32_t>(length);
        while (length > 0 && IsBlank(line_[length - 1]))
            line_[--length] = 0;
        lineLength_ = static_cast<uint16_t>(length);
        if (listingPass_ && listingOn_)
            fprintf(listing_, "%6lu  %s\n", static_cast<unsigned long>(record->lineNumber), line_);
        position_ = 0;
        SkipBlanks();
        if (line_[position_] == 0)
            continue;
        if (!continuation && line_[position_] == '#') {
            position_++;
            lineOpen_ = true;
            held_ = false;
            ProcessDirective();
            lineOpen_ = false;
            if (activeDepth_ == depth_)
                EndOfDirective();
            if (listingPass_)
                return true;
            continue;
        }
        if (activeDepth_ == depth_)
            return true;
    }
}

void SourceInput::SkipBlanks()
{
    // A local position: the member would be reloaded after every read through the line pointer.
    uint16_t at = position_;
    while (IsBlank(line_[at]))
        at++;
    position_ = at;
}

bool SourceInput::MatchWord(const char* word)
{
    SkipBlanks();
    size_t length = strlen(word);
    for (size_t i = 0; i < length; ++i) {
        char c = line_[position_ + i];
        if (c == 0 || AsciiLower(static_cast<unsigned char>(c)) != AsciiLower(static_cast<unsigned char>(word[i])))
            return false;
    }
    if (std::isalnum(static_cast<unsigned char>(line_[position_ + length])))
        return false;
    position_ = static_cast<uint16_t>(position_ + length);
    return true;
}

bool SourceInput::MatchChars(const char* pattern)
{
    uint16_t start = position_;
    for (const char* p = pattern; *p; ++p) {
        SkipBlanks();
        if (AsciiUpper(static_cast<unsigned char>(line_[position_])) != static_cast<unsigned char>(*p)) {
            position_ = start;
            return false;
        }
        position_++;
    }
    return true;
}

void SourceInput::SkipRestOfLine()
{
    position_ = lineLength_;
}

void SourceInput::EndOfDirective()
{
    // A directive that reads a file checks its line before reading; the check after the
    // directive then runs a second time, so a comment that ends the check is skipped whole.
    if (held_) {
        // The tokens after a ":" come from the rest of the directive line.
        while (token_->kind == tkColon) {
            held_ = false;
            if (MatchWord("Rem")) {
                lineOpen_ = false;
                return SkipRestOfLine();
            }
            lineOpen_ = true;
            ReadToken();
        }
        lineOpen_ = false;
        if (token_->kind != tkEndOfLine && token_->kind != tkEndOfFile)
            ReportFatalError(c_, 47);
        held_ = false;
        return;
    }
    for (;;) {
        SkipBlanks();
        char c = line_[position_];
        if (c == 0 || c == '\'')
            return;
        if (c != ':')
            ReportFatalError(c_, 47);
        position_++;
        if (MatchWord("Rem"))
            return SkipRestOfLine();
    }
}

std::string SourceInput::ParseFileName()
{
    SkipBlanks();
    if (line_[position_] == 0)
        ReportFatalError(c_, 40);
    std::string name;
    if (line_[position_] == '"') {
        const char* start = line_ + position_ + 1;
        const char* end = strchr(start, '"');
        if (!end)
            ReportFatalError(c_, 176);
        if (end == start)
            ReportFatalError(c_, 329);
        name.assign(start, end);
        position_ = static_cast<uint16_t>(end + 1 - line_);
    } else {
        uint16_t start = position_;
        while (line_[position_] && !std::isspace(static_cast<unsigned char>(line_[position_])))
            position_++;
        name.assign(line_ + start, line_ + position_);
    }
    if (name.size() > kMaxFileNameLength)
        ReportFatalError(c_, 336);
    return name;
}

void SourceInput::OpenIncludeFile(FileRecord& record)
{
    std::string written = ParseFileName();
    record.name = written;
    record.depthAtOpen = static_cast<uint16_t>(depth_);
    std::string name = written;
    FILE* file = nullptr;
    bool unreadable = false;  // a candidate exists but cannot be opened
    if (!IsRelativePath(written)) {
        file = OpenSourceCandidate(name, &unreadable);
    } else {
        // The folder of the including file.
        if (current_) {
            size_t folderEnd = PathNameStart(current_->name);
            if (folderEnd > 0) {
                name = current_->name.substr(0, folderEnd) + written;
                file = OpenSourceCandidate(name, &unreadable);
            }
        }
        // The -I folders in command-line order.
        for (size_t i = 0; !file && i < c_.options.includeFolders.size(); ++i) {
            name = written;
            file = SearchFolderList(c_.options.includeFolders[i], name, &unreadable);
        }
        // The working folder.
        if (!file) {
            name = written;
            file = OpenSourceCandidate(name, &unreadable);
        }
        // The user's VQINC setting, then the environment's.
        if (!file) {
            if (auto folders = ReadUserSetting("VQINC", 260)) {
                name = written;
                file = SearchFolderList(*folders, name, &unreadable);
            }
        }
        if (!file) {
            if (auto folders = ReadEnvironmentSetting("VQINC")) {
                name = written;
                file = SearchFolderList(*folders, name, &unreadable);
            }
        }
    }
    if (!file && unreadable)
        ReportFatalError(c_, 34, written.c_str());
    if (!file)
        ReportFatalError(c_, 28, written.c_str());
    record.file = file;
    record.name = name;
}

void SourceInput::IncludeDirective()
{
    int depth = 0;
    for (const FileRecord* open = current_.get(); open && open->previous; open = open->previous.get())
        depth++;
    if (depth >= kMaxIncludeDepth)
        ReportFatalError(c_, 25, "#Include nested too deeply (max 64 levels)");
    auto record = std::make_unique<FileRecord>();
    OpenIncludeFile(*record);
    // The rest of the #Include line is checked while the including file is still current, so
    // that an error there names its line.
    EndOfDirective();
    if (listingPass_ && listingOn_)
        fprintf(listing_, "File: %s\n", record->name.c_str());
    FileListEntry* entry = nullptr;
    for (auto& existing : files_) {
        if (CompareNames(existing->name, record->name) == 0) {
            entry = existing.get();
            break;
        }
    }
    if (entry) {
        record->name = entry->name;
    } else {
        auto created = std::make_unique<FileListEntry>();
        created->index = static_cast<uint16_t>(files_.size());
        created->name = record->name;
        created->fileTime = SourceFileTime(record->name);
        entry = created.get();
        files_.push_back(std::move(created));
        if (c_.options.outputMode == outputFileList) {
            printf("%s\n", record->name.c_str());
            fflush(stdout);
        }
    }
    record->entry = entry;
    record->fileIndex = entry->index;
    record->lineNumber = 0;
    record->previous = std::move(current_);
    current_ = std::move(record);
}

void SourceInput::LibraryDirective()
{
    FileRecord record;
    OpenIncludeFile(record);
    ReadLibraryFile(c_, c_.backEnd.AddLibrary(), record.file);
}

// ---- Listing -----------------------------------------------------------------------------------

void SourceInput::ListCodeForLine()
{
    FILE* out = listingOn_ ? listing_ : nullptr;
    uint32_t index = current_->fileIndex;
    uint32_t line = current_->lineNumber;
    for (PCodeRegion* region = &c_.backEnd.MainCodeRegion(); region;
         region = region->NextCodeRegion())
        region->ListCodeUpTo(index, line, out);
    for (const char* name : {"EEPSYS", "EEPDATA", "CONST", "STRCON", "EEPHEAP", "LIBDATA", "CMDTAB"}) {
        if (Region* region = c_.backEnd.FindStaticRegion(name))
            region->ListDataUpTo(index, line, out);
    }
}

void SourceInput::WriteListing(const std::string& listingPath)
{
    // Put in place as a whole, so that a failure never leaves half a listing.
    if (!listingFile_.Open(listingPath))
        ReportFatalError(c_, 33, listingPath.c_str());
    listing_ = listingFile_.Stream();
    listingPass_ = true;
    listingOn_ = true;
    lineOpen_ = false;
    held_ = false;
    pushBack_ = nullptr;
    depth_ = 0;
    activeDepth_ = 0;
    levels_.assign(1, 2);
    replayed_ = 0;
    const char* mainName = FileName(0);
    std::string name = mainName ? mainName : "";
    FILE* file = platform::OpenExistingFile(name);
    if (!file) {
        listing_ = nullptr;
        listingFile_.Discard();
        ReportSourceNotOpened(c_, mainName ? mainName : "");
    }
    current_ = std::make_unique<FileRecord>();
    current_->file = file;
    current_->name = mainName;
    current_->entry = files_.empty() ? nullptr : files_[0].get();
    fprintf(listing_, "File: %s\n", current_->name.c_str());
    while (ReadLine(false))
        ListCodeForLine();
    listingPass_ = false;
    listing_ = nullptr;
    if (!listingFile_.Commit())
        ReportFatalError(c_, 35);
}

}  // namespace compiler
