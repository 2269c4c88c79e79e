// The source files of a debugged program: the file table of its debug file, the current file
// (read line by line, or whole into memory), a cache of line starts, and the check that the
// files on disk are the ones the program was compiled from (their FILETIME).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DbgLib/DebugInfo.h"

namespace dbg {

class SourceFileReader {
public:
    static constexpr uint16_t NoFile = 0xFFFF;
    static constexpr int CacheSize = 100;

    SourceFileReader() = default;
    SourceFileReader(const SourceFileReader&) = delete;
    SourceFileReader& operator=(const SourceFileReader&) = delete;
    virtual ~SourceFileReader();

    // Every file against the disk: FileException 113 (changed) or 112 (missing).
    void CheckSourceFiles() const;
    // Opens a file of the table (as stored, then under the base path); null when neither opens.
    // `time` receives the opened file's modification time.
    FILE* OpenSourceFile(uint32_t index, uint64_t* time) const;
    // The base path becomes the path up to and including its last '\\', '/' or ':'.
    void SetBasePath(const std::string& path);
    const std::string& BasePath() const { return basePath_; }
    void CloseSourceFile();
    void ClearSources();

    // Line primitives of the current file.
    bool ReadLine(std::string& text);
    bool SkipLine();
    bool Seek(uint32_t offset);
    void CachePut(uint32_t line, int32_t offset);
    bool CacheFind(uint32_t line, int32_t& offset) const;
    // Offset of source line n of the current file, -1 when unknown.
    int32_t LineOffset(uint32_t line);

    std::vector<SourceFileRecord>& Files() { return files_; }
    const std::vector<SourceFileRecord>& Files() const { return files_; }
    uint16_t CurrentFile() const { return currentFile_; }
    void SetWholeFileMode(bool on) { wholeFile_ = on; }

protected:
    std::vector<SourceFileRecord> files_;
    std::string basePath_;
    uint16_t currentFile_ = NoFile;
    bool wholeFile_ = false;
    FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    uint32_t readPosition_ = 0;
    struct CacheEntry {
        uint32_t line = 0;
        int32_t offset = 0;
    };
    CacheEntry cache_[CacheSize];
    int cacheWrite_ = 0, cacheOldest_ = 0;
};

// One line of the source view.
enum ListingKind : int32_t { lkSource = 0, lkLabel = 1, lkInstruction = 2, lkContinuation = 3, lkFiller = 4 };

struct ListingRecord {
    int32_t kind = lkFiller;
    int32_t displayLine = 0;
    uint32_t address = 0xFFFFFFFF;
    uint32_t lastAddress = 0xFFFFFFFF;
    const LineEntry* entry = nullptr;   // kind 0
    uint8_t instructionLength = 0;      // kind 2
    uint32_t lineNumber = 0;            // kind 0
    uint32_t labelIndex = 0;            // kind 1
    uint32_t byteOffset = 0;            // kind 3: first byte shown (3, 6, ...)
    int32_t fileOffset = -1;            // kind 0
    uint32_t addressCursor = 0;         // NextLineAddress state
    const LineEntry* entryCursor = nullptr;
};

}  // namespace dbg
