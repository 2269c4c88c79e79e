// Memory images in the Intel HEX text format: one record per line, ':' and hexadecimal digit
// pairs (either case): byte count n, 16-bit address (big-endian), record type, n data bytes and a
// checksum that makes the sum of all the record's bytes 0 modulo 256.
//
// Record types: 0 data, 1 end of file (n = 0, the last line), 2 extended segment address
// (base := value << 4), 4 extended linear address (base := value << 16); 3 and 5 (start
// addresses) are read and ignored. A data record's address is the base plus its own address.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Reads a file record by record. Every failure raises FileException: feFileNotFound when the
// file cannot be opened, feBadVQFile for a malformed record or a record after the end record,
// feSectionNotFound when the file ends without an end record.
class IntelHexFile {
public:
    static constexpr int kMaxRecordBytes = 255;

    // Closes a file still open and opens the path; the base address starts at 0.
    void Open(const std::string& path);
    // The same over text in memory (the reader keeps its own copy).
    void OpenText(std::string text);
    // The next data record with at least one byte: its bytes into buffer (room for
    // kMaxRecordBytes) and its address; 0 at the end record, after which the file is closed.
    int ReadData(uint32_t& address, uint8_t* buffer);
    void Close();

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct Record {
        uint8_t count = 0;
        uint16_t address = 0;
        uint8_t type = 0;
        uint8_t data[kMaxRecordBytes] = {};
    };

    // Reads the next record; false at the end of the input.
    bool NextRecord(Record& record);

    std::unique_ptr<std::FILE, Closer> file_;
    std::string text_;  // the memory that OpenText reads from
    uint32_t base_ = 0;
};

// A run of bytes at consecutive addresses.
struct IntelHexBlock {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;

    bool operator==(const IntelHexBlock&) const = default;
};

// Reads every data record of a file or a text into blocks, one per record, in file order;
// raises FileException as IntelHexFile does.
std::vector<IntelHexBlock> ReadIntelHexFile(const std::string& path);
std::vector<IntelHexBlock> ReadIntelHexText(std::string text);

// The Intel HEX text of the blocks: data records of at most bytesPerRecord (1..255) bytes that
// never cross a 64 KB boundary, an extended linear address record whenever the upper 16 address
// bits change (and first when they are not 0), and the end record. Lines end with "\n".
std::string FormatIntelHex(const std::vector<IntelHexBlock>& blocks, int bytesPerRecord = 16);

}  // namespace platform
