#include "machine/ImageFileMachine.h"

#include "errors/Errors.h"
#include "platform/FileNames.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include "platform/ZeroedBytes.h"

using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feFileNotFound;
using cardcomm::feMachineType;
using cardcomm::feNotVQFile;
using cardcomm::feOpenError;
using cardcomm::feReadError;
using cardcomm::feSeekError;
using cardcomm::feTempFileError;

namespace machine {

using namespace ImageFormat;

namespace {

// ---- Reading the source of a write-back --------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void ReadExactly(std::FILE* f, void* data, size_t length) {
    if (length && std::fread(data, 1, length, f) != length) throw FileException(feReadError);
}

uint32_t ReadLe32(std::FILE* f) {
    uint8_t b[4];
    ReadExactly(f, b, 4);
    return GetLe32(b);
}

// Takes a section's length and the section off the bytes that the first section has left.
uint32_t TakeSection(std::FILE* source, uint32_t& remaining) {
    uint32_t length = ReadLe32(source);
    if (remaining < 8 || remaining - 8 < length) throw FileException(feBadVQFile);
    remaining -= length + 8;
    return length;
}

// Copies the section whose tag was just read, in pieces of at most 512 bytes.
void CopySection(ImageOutput& target, std::FILE* source, const char* tag, uint32_t& remaining) {
    uint32_t length = TakeSection(source, remaining);
    target.WriteTag(tag);
    target.WriteLe32(length);
    uint8_t piece[512];
    while (length) {
        uint32_t n = length < sizeof piece ? length : uint32_t(sizeof piece);
        ReadExactly(source, piece, n);
        target.Write(piece, n);
        length -= n;
    }
}

// Whether two paths name one file (through other letter case, links or relative paths).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// ---- Loading ------------------------------------------------------------------------------------

void ImageFileMachine::LoadEepromSection(uint32_t length) {
    if (length < 4) throw FileException(feBadVQFile);
    uint16_t start = ReadLe16(), size = ReadLe16();
    uint16_t end = uint16_t(start + size);
    if (end < start) throw FileException(feBadVQFile);
    if (!memory) {  // a card machine: its memory starts here, zero outside the EEPROM area
        AdoptMemory(platform::ZeroedBytes(memorySize));
    }
    eepromStart = start;
    eepromEnd = end;
    std::memset(memory + start, ErasedValue(), size);
    LoadEepromSegments(length - 4);
}

void ImageFileMachine::LoadEepromSegments(uint32_t left) {
    if (left < 2) throw FileException(feBadVQFile);
    uint16_t count = ReadLe16();
    left -= 2;
    for (unsigned i = 0; i < count; ++i) {
        if (left < sizeof(SegmentHeader)) throw FileException(feBadVQFile);
        uint32_t address = ReadLe16(), size = ReadLe16();
        left -= sizeof(SegmentHeader);
        if (size > left || address + size > memorySize) throw FileException(feBadVQFile);
        ReadBytes(memory + address, size);
        left -= size;
    }
    if (left != 0) throw FileException(feBadVQFile);
}

void ImageFileTerminalMachine::Load(const std::string& path) {
    imagePath.clear();
    dataSection.clear();
    DropCode();
    codeLength = 0;

    Open(path, false);
    if (vmType != vmTerminal || vmVersion != 0) {
        Close();
        throw FileException(feMachineType);
    }
    LoadImageSections();
    Close();
    pc = entryPc;
    executionState = msReset;
}

void ImageFileTerminalMachine::LoadImageSections() {
    LoadCodeSection(FindSection(tagCode));
    LoadDataSection(FindSection(tagData));
    LoadEepromSection(FindSection(tagEeprom));
    // The system words 0, 2 and 4 at the data start (big-endian) hold the heap bounds.
    if (uint32_t(dataStart) + 6 > memorySize) throw FileException(feBadVQFile);
    const uint8_t* words = memory + dataStart;
    ramHeapStart = uint16_t(words[0] << 8 | words[1]);
    ramEnd = uint16_t(words[2] << 8 | words[3]);
    eepromHeapStart = uint16_t(words[4] << 8 | words[5]);
    stackLimit = dataStart;
}

void ImageFileTerminalMachine::LoadCodeSection(uint32_t length) {
    if (length < sizeof(CodeHeader)) throw FileException(feBadVQFile);
    uint32_t size = length - uint32_t(sizeof(CodeHeader));
    if (size > memorySize) throw FileException(feBadVQFile);  // P-code addresses are 16-bit
    entryPc = ReadLe16();
    // The code gets all 64 KB that a 16-bit PC can reach, zero behind the program, so that no
    // instruction fetch can leave the buffer.
    auto bytes = platform::ZeroedBytes(memorySize);
    ReadBytes(bytes.get(), size);
    AdoptCode(std::move(bytes));
    codeLength = size;
}

void ImageFileTerminalMachine::LoadDataSection(uint32_t length) {
    if (length < sizeof(SegmentListHeader)) throw FileException(feBadVQFile);
    RequireReadable(length);
    dataSection.assign(length, 0);
    ReadBytes(dataSection.data(), length);
    dataStart = GetLe16(dataSection.data());
    ramEnd = uint16_t(dataStart + GetLe16(dataSection.data() + 2));
    if (ramEnd < dataStart) throw FileException(feBadVQFile);
    std::memset(memory + dataStart, 0, size_t(ramEnd - dataStart));
    LoadDataBlocks(dataSection.data(), dataSection.size());
}

// ---- Write-back ---------------------------------------------------------------------------------

void ImageFileMachine::WriteEepromSection(ImageOutput& out, uint16_t start, uint16_t length) {
    if (!memory || uint32_t(start) + length > memorySize) throw FileException(feBadVQFile);
    out.WriteTag(tagEeprom);
    uint32_t position = WriteSectionLengthPlaceholder(out);
    WriteSegmentList(out, start, memory + start, length, ErasedValue());
    PatchSectionLength(out, position);
}

void ImageFileMachine::WriteImageFile(ImageFileMachine& machine, const std::string& sourceName,
                                      const std::string& newName) {
    // The source is the file that opening the name finds (also in another letter case), so that
    // the temporary route replaces that file; "\\" separates folders in both names.
    const std::string sourcePath = platform::ResolveExistingPath(sourceName);
    const std::string newPath = platform::WithSlashes(newName);
    bool inPlace = newPath.empty() || SameFile(sourcePath, newPath);
    FilePtr source(std::fopen(sourcePath.c_str(), "rb"));
    if (!source) throw FileException(feFileNotFound);
    // Both routes write a temporary file beside the target and rename it over the target at the
    // end; until then the source (and any old file under the new name) stays untouched.
    ImageFileOutput target(inPlace ? sourcePath : newPath, inPlace ? feTempFileError : feOpenError,
                           inPlace ? sourcePath : std::string());

    SectionHeader header;
    ReadExactly(source.get(), &header, sizeof header);
    if (!TagIs(header.tag, tagProgramImage) && !TagIs(header.tag, tagDebugImage))
        throw FileException(feNotVQFile);
    target.Write(&header, sizeof header);
    uint32_t remaining = GetLe32(header.length);

    while (remaining > 7) {
        char tag[4];
        ReadExactly(source.get(), tag, 4);
        if (TagIs(tag, tagEeprom)) {
            // The area's bounds come from the file being rewritten, not from the machine.
            uint32_t length = TakeSection(source.get(), remaining);
            if (length < 4) throw FileException(feBadVQFile);
            uint8_t bounds[4];
            ReadExactly(source.get(), bounds, 4);
            if (std::fseek(source.get(), long(length - 4), SEEK_CUR) != 0) throw FileException(feSeekError);
            machine.WriteEepromSection(target, GetLe16(bounds), GetLe16(bounds + 2));
        } else {
            CopySection(target, source.get(), tag, remaining);
        }
    }
    source.reset();
    if (remaining != 0) throw FileException(feBadVQFile);

    uint8_t length[4];
    PutLe32(length, target.Position() - 8);
    target.Patch(4, length, 4);
    target.Commit();
}

void ImageFileTerminalMachine::WriteBackEeprom() {
    uint32_t length = PopStringToBuffer();
    std::string newPath(reinterpret_cast<const char*>(workBuffer), length);
    WriteImageFile(*this, imagePath, newPath);
}

void WriteCardImage(ImageFileMachine& card, const std::string& newPath, const std::string& configPath,
                    const std::string& osVersionText, uint16_t eepromStart, uint16_t eepromLastByte,
                    uint8_t cardState) {
    // An area that ends at 0xFFFF would need an end of 0x10000, which the loader cannot take.
    if (eepromLastByte < eepromStart || eepromLastByte == 0xFFFF) throw FileException(feBadVQFile);
    ImageFileOutput out(newPath, feOpenError);
    out.WriteTag(tagProgramImage);
    uint32_t file = WriteSectionLengthPlaceholder(out);

    WriteVersionSection(out);
    WriteSection(out, tagMachineType, osVersionText.data(), osVersionText.size());
    WriteConfigNameSection(out, configPath);
    card.WriteEepromSection(out, eepromStart, uint16_t(eepromLastByte + 1 - eepromStart));

    WriteSection(out, tagLoad, &cardState, 1);

    PatchSectionLength(out, file);
    out.Commit();
}

}  // namespace machine
