// The sectioned image-file format, shared by every reader and writer of image files: the run
// time's loader and EEPROM write-back (machine/) and the compiler's image writer (compiler/back/).
//
// A file is a sequence of sections: a 4-byte ASCII tag, an unsigned 32-bit little-endian length L
// and L data bytes. The first section's tag names the file type and its length covers all the
// other sections, which lie inside it one after the other. Every count, length and address that a
// writer emits itself is little-endian; bytes copied from code and memory stay as they are
// (P-code and card memory are big-endian).
#pragma once

#include "platform/AtomicFile.h"
#include "pcode/MachineModel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace machine {

namespace ImageFormat {

// ---- Tags -------------------------------------------------------------------------------------
// File types (the first section).
inline constexpr char tagProgramImage[] = "VQIF";  // file type 0
inline constexpr char tagDebugImage[] = "VQDF";    // file type 1
inline constexpr char tagConfigFile[] = "VQCF";    // file type 2
inline constexpr char tagOsImage[] = "VQSF";       // file type 3
// Inner sections, in the order the writers put them.
inline constexpr char tagVersion[] = "VERS";
inline constexpr char tagMachineType[] = "VMTP";
inline constexpr char tagConfigName[] = "CONF";
inline constexpr char tagCode[] = "CODE";
inline constexpr char tagData[] = "DATA";
inline constexpr char tagEeprom[] = "EEPR";
inline constexpr char tagRelocation[] = "RELO";
inline constexpr char tagLoad[] = "LOAD";
inline constexpr char tagCertification[] = "CERT";

enum FileType : uint32_t {
    ftProgramImage = 0,
    ftDebugImage = 1,
    ftConfigFile = 2,
    ftOsImage = 3,
};

// Tags compare as exactly four characters.
inline bool TagIs(const char* tag, const char* wanted) { return std::memcmp(tag, wanted, 4) == 0; }

// ---- Versions ---------------------------------------------------------------------------------
// VERS holds the writer's version and the oldest reader version that can load the file.
inline constexpr uint8_t writerMajor = 7, writerMinor = 23;  // what our writers put in VERS
inline constexpr uint8_t oldestReaderMajor = 7, oldestReaderMinor = 8;
inline constexpr uint8_t readerMajor = 7, readerMinor = 23;  // this software as a reader
// Files written by 7.7 or older use an older layout and are refused.
inline constexpr uint8_t obsoleteMajor = 7, obsoleteMinor = 7;

// ---- Machine types ----------------------------------------------------------------------------
// The machine types of the machine model table, and one that only images have.
inline constexpr int vmTerminal = pcode::mtTerminal;
inline constexpr int vmMultiApplication = pcode::mtPluvane;
inline constexpr int vmOsOnly = 100;
// The text VMTP of an image that holds only a card operating system ("OS_ONLY" and its zero).
inline constexpr char osOnlyText[] = "OS_ONLY";

// EEPROM reads as 0xFF where nothing was written, except on machine type 7, whose EEPROM erases
// to 0x00. RAM always starts as 0x00.
inline uint8_t ErasedValue(int vmType) { return vmType == pcode::mtSorvik7 ? 0x00 : 0xFF; }
inline constexpr uint8_t ramFillValue = 0x00;

// The data memory that every image addresses with 16-bit addresses.
inline constexpr uint32_t memorySize = 0x10000;

// ---- Fixed layouts ----------------------------------------------------------------------------
// All multi-byte fields are byte arrays so that the structs have no padding and no host byte order.
struct SectionHeader {
    char tag[4];
    uint8_t length[4];  // little-endian, bytes of data after this header
};
static_assert(sizeof(SectionHeader) == 8);

struct VersionRecord {  // VERS data
    uint8_t writerMajor, writerMinor;
    uint8_t readerMajor, readerMinor;
};
static_assert(sizeof(VersionRecord) == 4);

struct MachineTypeRecord {  // VMTP data, two-byte form
    uint8_t type, version;
};
static_assert(sizeof(MachineTypeRecord) == 2);

struct ConsoleSizeRecord {  // VMTP data, four-byte form of a terminal program with a console size
    uint8_t zero0, zero1;   // both 0
    uint8_t columns, rows;
};
static_assert(sizeof(ConsoleSizeRecord) == 4);

struct CodeHeader {  // CODE data: the entry address, then the code bytes from address 0
    uint8_t entry[2];
};
static_assert(sizeof(CodeHeader) == 2);

// The head of a segment list (DATA and EEPR): the area's start and length, then the number of
// segments that follow. In DATA the second field is the RAM size.
struct SegmentListHeader {
    uint8_t start[2];
    uint8_t length[2];
    uint8_t count[2];
};
static_assert(sizeof(SegmentListHeader) == 6);

struct SegmentHeader {  // one segment (or DATA block): address, length, then the bytes
    uint8_t address[2];
    uint8_t length[2];
};
static_assert(sizeof(SegmentHeader) == 4);

struct RelocationHeader {  // one RELO patch: n (1 or 2), the address, then n bytes
    uint8_t length;
    uint8_t address[2];
};
static_assert(sizeof(RelocationHeader) == 3);

struct CardLoadHeader {  // LOAD data of a card program
    uint8_t state;
    uint8_t commandCount[2];
    uint8_t blockCount[2];
};
static_assert(sizeof(CardLoadHeader) == 5);

struct LoadCommandHeader {  // one load command of a card load record: address, n, n bytes
    uint8_t address[2];
    uint8_t length;
};
static_assert(sizeof(LoadCommandHeader) == 3);

struct ChecksumBlock {  // one checksum block of a card load record
    uint8_t address[2];
    uint8_t length[2];
    uint8_t checksum[2];
};
static_assert(sizeof(ChecksumBlock) == 6);

// The source position that every load action of a debug image carries.
struct SourcePosition {
    uint8_t fileIndex[4], line[4], offset[4];
};
static_assert(sizeof(SourcePosition) == 12);

// ---- Little-endian fields ---------------------------------------------------------------------
inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// ---- Segment lists ----------------------------------------------------------------------------
// Splits an area into the segments that a segment list stores: each starts and ends with a byte
// other than the fill value; runs of up to four fill bytes stay inside a segment, a run of five or
// more ends it, and fill bytes before the first, between and after the segments are left out.
// Calls onSegment(offset, length) for each segment in ascending order. (Not "emit": Qt defines
// that word away in every file that includes it after Qt.)
template <class OnSegment>
void ForEachSegment(const uint8_t* data, size_t length, uint8_t fill, OnSegment&& onSegment) {
    size_t pos = 0;
    while (pos < length) {
        if (data[pos] == fill) {
            ++pos;
            continue;
        }
        size_t i = pos + 1, run = 0;
        while (i < length) {
            if (data[i] != fill)
                run = 0;
            else if (run == 4)
                break;
            else
                ++run;
            ++i;
        }
        size_t segmentLength = i - run - pos;
        onSegment(pos, segmentLength);
        pos += segmentLength;
    }
}

// Checks a segment list (the DATA blocks or the EEPR segments, without the 6-byte header's first
// two fields): `count` segments in `length` bytes at `data`, each of which must lie inside its
// section and inside the 64 KB memory, with no bytes left over. Returns false on any fault.
bool SegmentsAreValid(const uint8_t* data, size_t length, uint16_t count);

// ---- Output ------------------------------------------------------------------------------------
// Where section writers append their bytes. Every write goes to the end; a section length is
// filled in later through Patch. Failures throw FileException.
class ImageOutput {
public:
    virtual ~ImageOutput() = default;
    virtual void Write(const void* data, size_t length) = 0;
    // The number of bytes written so far.
    virtual uint32_t Position() const = 0;
    // Overwrites bytes written earlier; the next Write still appends at the end.
    virtual void Patch(uint32_t position, const void* data, size_t length) = 0;

    void WriteByte(uint8_t b) { Write(&b, 1); }
    void WriteLe16(uint16_t v);
    void WriteLe32(uint32_t v);
    void WriteTag(const char* tag) { Write(tag, 4); }
};

// Counts the bytes without storing them: measures what a writer would produce.
class MeasureOutput final : public ImageOutput {
public:
    void Write(const void*, size_t length) override { size_ += uint32_t(length); }
    uint32_t Position() const override { return size_; }
    void Patch(uint32_t, const void*, size_t) override {}

private:
    uint32_t size_ = 0;
};

// Writes a file safely (platform::AtomicFile): the bytes go to a new temporary file in the
// target's folder, and Commit renames it over the target, so a failure at any point leaves an
// existing target as it was. Without Commit the destructor removes the temporary file.
class ImageFileOutput final : public ImageOutput {
public:
    // Creates the temporary file; `createError` (a file-error code) when none can be created or
    // the target is a folder. With `modeFrom` set, the new file takes over that file's permission
    // bits; otherwise an existing target keeps its own.
    explicit ImageFileOutput(const std::string& target, int createError,
                             const std::string& modeFrom = {});

    void Write(const void* data, size_t length) override;  // feWriteError (9)
    uint32_t Position() const override { return uint32_t(file_.Size()); }
    void Patch(uint32_t position, const void* data, size_t length) override;  // feWriteError
    // Syncs and closes the file (feWriteError) and renames it to the target (feRenameError, 13).
    void Commit();

private:
    platform::AtomicFile file_;
};

// A section is written as its tag, a length placeholder and the data; the returned position of the
// placeholder is later patched with the data's length (the position at the end minus the
// placeholder's position minus 4). Sections nest.
uint32_t WriteSectionLengthPlaceholder(ImageOutput& out);
void PatchSectionLength(ImageOutput& out, uint32_t position);

// Writes a whole section of known contents: tag, length and bytes.
void WriteSection(ImageOutput& out, const char* tag, const void* data, size_t length);
// The VERS section of every file that our writers produce.
void WriteVersionSection(ImageOutput& out);
// The CONF section: the configuration file's path, made absolute against the current folder,
// as UTF-16 code units without terminator.
void WriteConfigNameSection(ImageOutput& out, const std::string& path);

// Writes the data of a segment list: start, length, the segment count and the segments of the
// bytes [data, data + length) that differ from `fill`; segment addresses count from `start`.
void WriteSegmentList(ImageOutput& out, uint16_t start, const uint8_t* data, uint16_t length,
                      uint8_t fill);

}  // namespace ImageFormat

}  // namespace machine
