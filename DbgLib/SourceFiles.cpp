/*
 * Checks and opens the source files of a program and finds where a given line starts. ReadLine,
 * SkipLine and Seek work on file_ when it is open, otherwise on buffer_ at readPosition_.
 * LineOffset builds on them: it walks forward from the nearest line start in a ring cache and
 * stores each start it passes.
 */
#include "DbgLib/SourceFiles.h"

#include "errors/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileTime.h"

namespace dbg {

using cardcomm::FileException;

SourceFileReader::~SourceFileReader() { CloseSourceFile(); }

void SourceFileReader::CheckSourceFiles() const {
    for (const SourceFileRecord& f : files_) {
        if (!basePath_.empty()) {
            const auto time = platform::FileLastWriteTime(platform::ResolveExistingPath(basePath_ + f.name));
            if (time) {
                // A file found under the base path decides alone; the name as stored is tried only
                // when none is found there.
                if (*time != f.modificationTime) throw FileException(cardcomm::feOutOfDate);
                continue;
            }
        }
        const auto time = platform::FileLastWriteTime(platform::ResolveExistingPath(f.name));
        if (!time) throw FileException(cardcomm::feSourceNotFound);
        if (*time != f.modificationTime) throw FileException(cardcomm::feOutOfDate);
    }
}

FILE* SourceFileReader::OpenSourceFile(uint32_t index, uint64_t* time) const {
    if (index >= files_.size()) return nullptr;
    std::string path = files_[index].name;
    FILE* f = platform::OpenExistingFile(path);
    if (!f && !basePath_.empty()) {
        path = basePath_ + files_[index].name;
        f = platform::OpenExistingFile(path);
    }
    // A time that cannot be read becomes 0; when neither path opens, `time` is left untouched.
    if (f && time) *time = platform::FileLastWriteTime(path).value_or(0);
    return f;
}

void SourceFileReader::SetBasePath(const std::string& path) {
    // "C:\src\main.bas" gives "C:\src\"; a path without a separator gives an empty base path,
    // which turns the lookup under it off.
    const size_t end = path.find_last_of("\\/:");
    basePath_ = end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

void SourceFileReader::CloseSourceFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    buffer_.clear();
    readPosition_ = 0;
    currentFile_ = NoFile;
}

void SourceFileReader::ClearSources() {
    CloseSourceFile();
    files_.clear();
    basePath_.clear();
    // Equal indices mean an empty cache.
    cacheWrite_ = cacheOldest_ = 0;
}

bool SourceFileReader::ReadLine(std::string& text) {
    text.clear();
    if (file_) {
        int c = std::fgetc(file_);
        // False only when nothing is left: an empty line gives true with empty text, and a last
        // line without a line end is still returned.
        if (c == EOF) return false;
        // Up to 254 characters are kept; the rest of a longer line is read and dropped.
        while (c != EOF && c != '\n') {
            if (text.size() < 254) text += char(c);
            c = std::fgetc(file_);
        }
    } else {
        if (readPosition_ >= buffer_.size()) return false;
        while (readPosition_ < buffer_.size() && buffer_[readPosition_] != '\r' &&
               buffer_[readPosition_] != '\n') {
            if (text.size() < 255) text += char(buffer_[readPosition_]);
            ++readPosition_;
        }
        // Past the line end, so that the next read gives the next line.
        if (readPosition_ < buffer_.size() && buffer_[readPosition_] == '\r') ++readPosition_;
        if (readPosition_ < buffer_.size() && buffer_[readPosition_] == '\n') ++readPosition_;
    }
    // In the file branch the '\r' of a CRLF ending can still be in the text; it goes here with the
    // trailing blanks.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.pop_back();
    return true;
}

// False when the end comes before a '\n', since no further line starts there.
bool SourceFileReader::SkipLine() {
    if (file_) {
        for (int c; (c = std::fgetc(file_)) != EOF;)
            if (c == '\n') return true;
        return false;
    }
    while (readPosition_ < buffer_.size())
        if (buffer_[readPosition_++] == '\n') return true;
    return false;
}

bool SourceFileReader::Seek(uint32_t offset) {
    if (file_) return std::fseek(file_, long(offset), SEEK_SET) == 0;
    // An offset equal to the size is allowed; the next ReadLine then returns false.
    if (currentFile_ == NoFile || offset > buffer_.size()) return false;
    readPosition_ = offset;
    return true;
}

void SourceFileReader::CachePut(uint32_t line, int32_t offset) {
    cache_[cacheWrite_] = {line, offset};
    cacheWrite_ = (cacheWrite_ + 1) % CacheSize;
    // A full ring drops its oldest entry, so at most 99 are held. Writing slot 99 moves the write
    // index to 0; if the oldest is also 0, it becomes 1.
    if (cacheWrite_ == cacheOldest_) cacheOldest_ = (cacheOldest_ + 1) % CacheSize;
}

bool SourceFileReader::CacheFind(uint32_t line, int32_t& offset) const {
    // Goes from the newest entry back, so the latest one wins when a line was stored twice.
    for (int i = cacheWrite_; i != cacheOldest_;) {
        i = (i + CacheSize - 1) % CacheSize;
        if (cache_[i].line == line) {
            offset = cache_[i].offset;
            return true;
        }
    }
    return false;
}

// Lines count from 1. A cached or first line returns without moving the read position, so a caller
// must Seek to the result before reading.
int32_t SourceFileReader::LineOffset(uint32_t line) {
    if (currentFile_ == NoFile) return -1;
    if (line <= 1) return 0;
    int32_t offset = 0;
    if (CacheFind(line, offset)) return offset;
    // Walk from the nearest line found before (the start, or a cached one).
    uint32_t from = 1;
    int32_t at = 0;
    for (uint32_t l = line - 1; l > 1; --l)
        if (CacheFind(l, at)) {
            from = l;
            break;
        }
    if (from == 1) at = 0;
    if (!Seek(uint32_t(at))) return -1;
    for (uint32_t l = from; l < line; ++l) {
        // The file has fewer lines than asked for; starts cached on the way stay valid for it.
        if (!SkipLine()) return -1;
        const int32_t next = file_ ? int32_t(std::ftell(file_)) : int32_t(readPosition_);
        CachePut(l + 1, next);
        at = next;
    }
    return at;
}

}  // namespace dbg
