#include "machine/ImageFileFormat.h"

#include "cardcomm/errors/Errors.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageFormat {

bool SegmentsAreValid(const uint8_t* data, size_t length, uint16_t count) {
    size_t left = length;
    for (unsigned i = 0; i < count; ++i) {
        if (left < sizeof(SegmentHeader)) return false;
        uint32_t address = GetLe16(data), size = GetLe16(data + 2);
        data += sizeof(SegmentHeader);
        left -= sizeof(SegmentHeader);
        if (size > left || address + size > memorySize) return false;
        data += size;
        left -= size;
    }
    return left == 0;
}

std::string Utf16LeToUtf8(const uint8_t* p, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = GetLe16(p + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            uint32_t low = GetLe16(p + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // an unpaired surrogate
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<uint8_t> Utf8ToUtf16Le(const std::string& text) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t unit) {
        out.push_back(uint8_t(unit));
        out.push_back(uint8_t(unit >> 8));
    };
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size(), invalid = 9;
    for (size_t i = 0; i < n;) {
        unsigned char b = s[i];
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : invalid;
        uint32_t c = 0xFFFD;
        size_t used = 1;
        if (extra != invalid && i + extra < n) {
            uint32_t v = extra ? (b & (0x3Fu >> extra)) : b;
            bool ok = true;
            for (size_t k = 1; k <= extra; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) ok = false;
                v = v << 6 | (s[i + k] & 0x3F);
            }
            if (ok && v < 0x110000 && (v < 0xD800 || v >= 0xE000)) {
                c = v;
                used = extra + 1;
            }
        }
        i += used;
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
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
    if (ec) absolute = path;
    std::vector<uint8_t> units = Utf8ToUtf16Le(absolute);
    WriteSection(out, tagConfigName, units.data(), units.size());
}

void WriteSegmentList(ImageOutput& out, uint16_t start, const uint8_t* data, uint16_t length,
                      uint8_t fill) {
    out.WriteLe16(start);
    out.WriteLe16(length);
    uint32_t countPosition = out.Position();
    out.WriteLe16(0);
    uint16_t count = 0;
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
    if (file_.Size() + length > 0xFFFFFFFFu ||
        file_.Write(data, length) != platform::AtomicFile::Status::Ok)
        throw FileException(feWriteError);
}

void ImageFileOutput::Patch(uint32_t position, const void* data, size_t length) {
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
