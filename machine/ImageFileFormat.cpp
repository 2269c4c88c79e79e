/*
 * Builds the tagged, length-prefixed sections of an image file and checks segment lists read back
 * from one. The section writers know only ImageOutput, so the same code can measure a section or
 * write it to disk. Bytes are appended in order, and a length or count that is known only
 * afterwards goes out as zero and is patched once its data has been written. Output to a file has
 * to end with Commit, or the target never changes.
 */
#include "machine/ImageFileFormat.h"

#include "errors/Errors.h"
#include "platform/TextConversion.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using cardcomm::FileException;
using cardcomm::feRenameError;
using cardcomm::feWriteError;

namespace machine {

namespace ImageFormat {

// `left` counts the bytes not yet consumed and is tested before each header and each body, so
// `data` never moves past its end. A count of 0 is valid only with a length of 0.
bool SegmentsAreValid(const uint8_t* data, size_t length, uint16_t count) {
    size_t left = length;
    for (unsigned i = 0; i < count; ++i) {
        if (left < sizeof(SegmentHeader)) return false;
        uint32_t address = GetLe16(data), size = GetLe16(data + 2);
        data += sizeof(SegmentHeader);
        left -= sizeof(SegmentHeader);
        // Both values come from 16-bit fields held in 32 bits, so the sum cannot wrap: address
        // 0xFFF0 with size 0x10 gives 0x10000 and passes, size 0x11 fails.
        if (size > left || address + size > memorySize) return false;
        data += size;
        left -= size;
    }
    return left == 0;
}

void ImageOutput::WriteLe16(uint16_t v) {
    uint8_t b[2];
    PutLe16(b, v);
    Write(b, 2);
}

void ImageOutput::WriteLe32(uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    Write(b, 4);
}

uint32_t WriteSectionLengthPlaceholder(ImageOutput& out) {
    uint32_t position = out.Position();
    out.WriteLe32(0);
    return position;
}

void PatchSectionLength(ImageOutput& out, uint32_t position) {
    uint8_t length[4];
    PutLe32(length, out.Position() - position - 4);
    out.Patch(position, length, 4);
}

void WriteSection(ImageOutput& out, const char* tag, const void* data, size_t length) {
    out.WriteTag(tag);
    out.WriteLe32(uint32_t(length));
    out.Write(data, length);
}

void WriteVersionSection(ImageOutput& out) {
    const VersionRecord v{writerMajor, writerMinor, oldestReaderMajor, oldestReaderMinor};
    WriteSection(out, tagVersion, &v, sizeof v);
}

void WriteConfigNameSection(ImageOutput& out, const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).string();
    // On failure absolute() returns an empty path, so the name is stored as it was given.
    if (ec) absolute = path;
    // A path that is not valid UTF-8 keeps U+FFFD in place of its faulty bytes.
    std::vector<uint8_t> units = platform::Utf16LeBytes(platform::Utf8ToUtf16Replacing(absolute));
    WriteSection(out, tagConfigName, units.data(), units.size());
}

void WriteSegmentList(ImageOutput& out, uint16_t start, const uint8_t* data, uint16_t length,
                      uint8_t fill) {
    out.WriteLe16(start);
    out.WriteLe16(length);
    uint32_t countPosition = out.Position();
    out.WriteLe16(0);
    uint16_t count = 0;
    // With start 0x4000, fill 0xFF and the bytes FF 01 02 FF FF FF FF FF 03, this writes address
    // 0x4001 with size 2 and address 0x4008 with size 1, and the count patched in below is 2.
    ForEachSegment(data, length, fill, [&](size_t offset, size_t size) {
        out.WriteLe16(uint16_t(start + offset));
        out.WriteLe16(uint16_t(size));
        out.Write(data + offset, size);
        ++count;
    });
    uint8_t b[2];
    PutLe16(b, count);
    out.Patch(countPosition, b, 2);
}

// ---- ImageFileOutput --------------------------------------------------------------------------

ImageFileOutput::ImageFileOutput(const std::string& target, int createError,
                                 const std::string& modeFrom) {
    platform::AtomicFile::Options options;
    options.modeFrom = modeFrom;
    if (file_.Create(target, options) != platform::AtomicFile::Status::Ok)
        throw FileException(createError);
}

void ImageFileOutput::Write(const void* data, size_t length) {
    // Position() and the length fields have 32 bits, so a write that would take the file beyond
    // 0xFFFFFFFF bytes is refused beforehand.
    if (file_.Size() + length > 0xFFFFFFFFu ||
        file_.Write(data, length) != platform::AtomicFile::Status::Ok)
        throw FileException(feWriteError);
}

void ImageFileOutput::Patch(uint32_t position, const void* data, size_t length) {
    // A patch may only replace bytes already written; a range beyond them is a caller's mistake,
    // not a file error.
    if (uint64_t(position) + length > file_.Size()) VQ_INTERNAL_ERROR();
    if (file_.WriteAt(position, data, length) != platform::AtomicFile::Status::Ok)
        throw FileException(feWriteError);
}

void ImageFileOutput::Commit() {
    switch (file_.Commit()) {
    case platform::AtomicFile::Status::Ok:
        return;
    case platform::AtomicFile::Status::CannotRename:
        throw FileException(feRenameError);
    case platform::AtomicFile::Status::TargetIsFolder:
    case platform::AtomicFile::Status::CannotCreate:
    case platform::AtomicFile::Status::CannotWrite:
    case platform::AtomicFile::Status::CannotSync:
        throw FileException(feWriteError);
    }
}

}  // namespace ImageFormat

}  // namespace machine
