/*
 * Reads and writes memory images as Intel HEX text. When reading, ReadData pulls checked records
 * from NextRecord, applies base records to base_ and hands back only data, so base_ carries over
 * from call to call. ReadAll repeats this until the end record gives 0; the two public readers
 * differ only in where the stream comes from. FormatIntelHex works the other way and writes a base
 * record only when the upper address bits change.
 */
#include "platform/IntelHex.h"

#include "errors/Errors.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feFileNotFound;
using cardcomm::feFileNotOpen;
using cardcomm::feSectionNotFound;

namespace platform {

namespace {

enum RecordType : uint8_t {
    kData = 0,
    kEndOfFile = 1,
    kSegmentBase = 2,
    kSegmentStart = 3,
    kLinearBase = 4,
    kLinearStart = 5,
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

[[noreturn]] void Malformed() { throw FileException(feBadVQFile); }

// A record line has at most 2 * 255 + 11 characters; lines are read in pieces of this many, so
// that a line of any length takes bounded memory (a longer piece can only be malformed, and
// white space after a record reads as an empty piece).
constexpr size_t kMaxLinePiece = 529;

// Reads the next piece of a line, without its end, into line; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = 0;
    while (line.size() < kMaxLinePiece && (c = std::fgetc(file)) != EOF && c != '\n') line += char(c);
    // A last line without a newline still counts as a line.
    return c != EOF || !line.empty();
}

}  // namespace

void IntelHexFile::Open(const std::string& path) {
    Close();
    file_.reset(std::fopen(path.c_str(), "r"));
    if (!file_) throw FileException(feFileNotFound);
}

void IntelHexFile::OpenText(std::string text) {
    Close();
    // fmemopen refuses a buffer of size 0; an empty text reads as a file without records.
    text_ = text.empty() ? std::string(1, '\n') : std::move(text);
    file_.reset(::fmemopen(text_.data(), text_.size(), "r"));
    if (!file_) throw FileException(feFileNotFound);
}

void IntelHexFile::Close() {
    // The stream closes first, because after OpenText it reads from the memory of text_.
    file_.reset();
    text_.clear();
    base_ = 0;
}

bool IntelHexFile::NextRecord(Record& record) {
    std::string line;
    do {
        if (!ReadLine(file_.get(), line)) return false;
        // This removes the "\r" of CRLF line ends, which would upset the length check, and lets
        // blank lines be skipped.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
    } while (line.empty());

    if (line[0] != ':') Malformed();
    size_t at = 1;
    uint8_t checksum = 0;
    // Each byte taken also enters the checksum, so the whole record is summed as it is parsed.
    auto pair = [&]() -> uint8_t {
        if (at + 2 > line.size()) Malformed();
        const int high = HexDigit(line[at]);
        const int low = HexDigit(line[at + 1]);
        if (high < 0 || low < 0) Malformed();
        at += 2;
        const auto byte = uint8_t(high << 4 | low);
        checksum = uint8_t(checksum + byte);
        return byte;
    };
    record.count = pair();
    // The 11 are the colon and the digits of count (2), address (4), type (2) and checksum (2); 16
    // data bytes make 43 characters.
    if (line.size() != 2 * size_t(record.count) + 11) Malformed();
    record.address = uint16_t(pair() << 8);
    record.address = uint16_t(record.address | pair());
    record.type = pair();
    for (int i = 0; i < record.count; ++i) record.data[i] = pair();
    // The checksum byte is needed only in the sum. In ":0400000001020304F2" the other bytes add up
    // to 0x0E, and 0xF2 brings that to 0x100, which is 0 in eight bits.
    pair();
    if (checksum != 0) Malformed();
    return true;
}

int IntelHexFile::ReadData(uint32_t& address, uint8_t* buffer) {
    if (!file_) throw FileException(feFileNotOpen);
    Record record;
    for (;;) {
        if (!NextRecord(record)) throw FileException(feSectionNotFound);
        switch (record.type) {
        case kData:
            // An empty data record is passed over, since a return of 0 would tell the caller that
            // the file has ended.
            if (record.count == 0) break;
            // The bytes must stay inside the 32-bit address space.
            if (uint64_t(base_) + record.address + record.count > 0x100000000u) Malformed();
            std::copy(record.data, record.data + record.count, buffer);
            address = base_ + record.address;
            return record.count;
        case kEndOfFile: {
            Record after;
            // Blank lines may follow the end record, but another record may not; other text there
            // raises the error inside NextRecord.
            if (record.count != 0 || NextRecord(after)) Malformed();
            Close();
            return 0;
        }
        case kSegmentBase:
        case kLinearBase:
            if (record.count != 2) Malformed();
            // The value 0x1234 gives base 0x12340 as a segment and 0x12340000 as a linear address.
            // Either kind replaces the base set before.
            base_ = uint32_t(record.data[0] << 8 | record.data[1]) << (record.type == kSegmentBase ? 4 : 16);
            break;
        case kSegmentStart:
        case kLinearStart:
            break;
        default:
            Malformed();
        }
    }
}

namespace {

std::vector<IntelHexBlock> ReadAll(IntelHexFile& file) {
    std::vector<IntelHexBlock> blocks;
    uint8_t buffer[IntelHexFile::kMaxRecordBytes];
    uint32_t address = 0;
    // A failure leaves as an exception, so the caller gets no partial list.
    while (int count = file.ReadData(address, buffer))
        blocks.push_back({address, std::vector<uint8_t>(buffer, buffer + count)});
    return blocks;
}

}  // namespace

std::vector<IntelHexBlock> ReadIntelHexFile(const std::string& path) {
    IntelHexFile file;
    file.Open(path);
    return ReadAll(file);
}

std::vector<IntelHexBlock> ReadIntelHexText(std::string text) {
    IntelHexFile file;
    file.OpenText(std::move(text));
    return ReadAll(file);
}

std::string FormatIntelHex(const std::vector<IntelHexBlock>& blocks, int bytesPerRecord) {
    // With 0 bytes per record the loop below would never advance, and more than 255 would not fit
    // the count byte.
    if (bytesPerRecord < 1 || bytesPerRecord > IntelHexFile::kMaxRecordBytes) std::abort();
    std::string text;
    auto record = [&text](uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        uint8_t checksum = 0;
        auto put = [&](uint8_t byte) {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
            checksum = uint8_t(checksum + byte);
        };
        text += ':';
        put(uint8_t(count));
        put(uint8_t(address >> 8));
        put(uint8_t(address));
        put(type);
        for (size_t i = 0; i < count; ++i) put(data[i]);
        // The negated sum makes the record add up to 0 modulo 256, as NextRecord demands.
        put(uint8_t(-checksum));
        text += '\n';
    };
    uint32_t upper = 0;  // the upper address bits that the reader's base holds
    for (const IntelHexBlock& block : blocks) {
        size_t done = 0;
        while (done < block.bytes.size()) {
            const uint32_t address = block.address + uint32_t(done);
            // For address 0x08000000 the upper half is 0x0800, written as the bytes 08 00.
            if (address >> 16 != upper) {
                upper = address >> 16;
                const uint8_t value[2] = {uint8_t(upper >> 8), uint8_t(upper)};
                record(kLinearBase, 0, value, 2);
            }
            size_t count = std::min(block.bytes.size() - done, size_t(bytesPerRecord));
            // Stops at the 64 KB boundary: at 0x1FFF8 only 8 bytes fit, and the next round writes
            // a base record for 0x0002 before the rest.
            count = std::min(count, size_t(0x10000 - (address & 0xFFFF)));
            record(kData, uint16_t(address), block.bytes.data() + done, count);
            done += count;
        }
    }
    record(kEndOfFile, 0, nullptr, 0);
    return text;
}

}  // namespace platform
