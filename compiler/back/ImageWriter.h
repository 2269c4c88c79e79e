// The image-file writer of the compiler: the sections of a program image ("VQIF") and the writers
// of single sections, which the debug-file writer uses as well. The format itself (tags, fixed
// layouts, segment lists) is machine/ImageFileFormat.h, which the run time's reader shares.
#pragma once

#include "errors/Errors.h"
#include "machine/ImageFileFormat.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace compiler {

// The kit's error names that the compiler throws and catches.
using cardcomm::FatalError;
using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feFileNotFound;
using cardcomm::feNotVQFile;
using cardcomm::feObsoleteVersion;
using cardcomm::feOpenError;
using cardcomm::feUnknownVersion;

// A memory area of the finished image: its bytes from `start` on and the value that the loader
// fills the area with before it applies the segments (0x00 for RAM; for EEPROM 0xFF, or 0x00 on
// machine models whose EEPROM erases to 0x00).
struct ImageRegion {
    uint16_t start = 0;
    std::vector<uint8_t> bytes;  // at most 0xFFFF bytes, ending at or below 0x10000
    uint8_t fill = 0;
};

struct RelocationPatch {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;  // 1 or 2 bytes, written at the address after EEPR is loaded
};

// One command of a card load record: the EEPROM address and the command bytes (at most 255).
struct LoadCommand {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
};

struct ChecksumBlockEntry {
    uint16_t address = 0, length = 0, checksum = 0;
};

// The LOAD data of a card program.
struct CardLoadRecord {
    uint8_t state = 3;                    // as written (see CardLoadState)
    std::vector<LoadCommand> commands;    // the relocation patches' commands first, then EEPROM
    std::vector<ChecksumBlockEntry> blocks;
};

// Everything that the image file of one compilation holds, for every target.
struct ImageFileContents {
    int machineType = 0;  // 0 terminal, 1/3/4/5/7 card, 6 multi-application
    uint8_t machineVersion = 0;
    // Terminal programs that set ScreenWidth or ScreenHeight (0 for the one not set).
    bool screenSizeSet = false;
    uint8_t screenWidth = 0, screenHeight = 0;
    // With a card configuration file: its path and the operating-system version text
    // that it names (for example "VQ5.5 REV I"); empty without.
    std::string configFile;
    std::string configMachineName;
    // Terminal programs.
    uint16_t entry = 0;
    std::vector<uint8_t> code;  // the P-code region from address 0
    ImageRegion ram;
    // Every program except multi-application ones.
    ImageRegion eeprom;
    std::vector<RelocationPatch> relocations;
    // Card programs.
    CardLoadRecord cardLoad;
    // Multi-application programs: the state after loading and the load actions as written.
    uint8_t applicationState = 0;
    std::vector<uint8_t> loadActions;
    // When the machine record lists certification digests: the certified library area's start and
    // the certification path; `certified` false writes an empty CERT section.
    bool writeCertSection = false;
    bool certified = false;
    uint16_t certStart = 0;
    std::vector<uint8_t> certPath;
};

// Section framing: BeginSection writes the length placeholder after the tag that the caller has
// written and returns its position; EndSection fills in the length. Sections nest.
inline uint32_t BeginSection(machine::ImageFormat::ImageOutput& out) {
    return machine::ImageFormat::WriteSectionLengthPlaceholder(out);
}
inline void EndSection(machine::ImageFormat::ImageOutput& out, uint32_t position) {
    machine::ImageFormat::PatchSectionLength(out, position);
}

// The writers raise FileException feBadVQFile for contents that the format's fields cannot hold
// (a region or code beyond the 64 KB memory, more than 0xFFFF entries in a list), and the output's
// own errors.
//
// The segment-list data of a region.
void WriteRegionSegments(machine::ImageFormat::ImageOutput& out, const ImageRegion& region);
void WriteRegionPayload(machine::ImageFormat::ImageOutput& out, const ImageRegion& region);
uint32_t MeasureRegionSegments(const ImageRegion& region);

void WriteVersSection(machine::ImageFormat::ImageOutput& out);
void WriteVmtpSection(machine::ImageFormat::ImageOutput& out, const ImageFileContents& image);
// CONF holds the configuration file's absolute path (a relative one counts from the current folder).
void WriteConfSection(machine::ImageFormat::ImageOutput& out, const std::string& configFile);
void WriteCodeSection(machine::ImageFormat::ImageOutput& out, uint16_t entry, std::span<const uint8_t> code);
void WriteDataSection(machine::ImageFormat::ImageOutput& out, const ImageRegion& ram);
void WriteEeprSection(machine::ImageFormat::ImageOutput& out, const ImageRegion& eeprom);
void WriteReloSection(machine::ImageFormat::ImageOutput& out, const std::vector<RelocationPatch>& patches);
void WriteCardLoadSection(machine::ImageFormat::ImageOutput& out, const CardLoadRecord& record);
void WriteApplicationLoadSection(machine::ImageFormat::ImageOutput& out, uint8_t state,
                                 std::span<const uint8_t> actions);
void WriteCertSection(machine::ImageFormat::ImageOutput& out, const ImageFileContents& image);

// The state byte of a card load record: the -S state (1 Load, 2 Pers, 3 Test, 4 Run), one lower
// above 2 on machine models whose file-system field is not 4.
uint8_t CardLoadState(uint8_t state, int fileSystemField);

// The checksum blocks of a card load record over the EEPROM region: the whole area as one block, or
// blocks of at most 1024 bytes; `checksum` is the machine's CRC over a block's bytes. With
// `addEmptyBlock` one more block (start, 0, 0) follows.
template <class Checksum>
std::vector<ChecksumBlockEntry> CardChecksumBlocks(const ImageRegion& eeprom, bool kilobyteBlocks,
                                                   bool addEmptyBlock, Checksum&& checksum) {
    std::vector<ChecksumBlockEntry> blocks;
    size_t size = eeprom.bytes.size(), chunk = kilobyteBlocks ? 1024 : (size ? size : 1);
    for (size_t offset = 0; offset < size; offset += chunk) {
        size_t n = std::min(chunk, size - offset);
        blocks.push_back({uint16_t(eeprom.start + offset), uint16_t(n),
                          uint16_t(checksum(eeprom.bytes.data() + offset, n))});
    }
    if (addEmptyBlock) blocks.push_back({eeprom.start, 0, 0});
    return blocks;
}

// All sections of the image, in the order the readers expect, inside the outer "VQIF" section.
void WriteImageSections(machine::ImageFormat::ImageOutput& out, const ImageFileContents& image);
// The sections after the target description that hold the program, by target (the debug file
// has the same ones after its debug sections).
void WriteProgramSections(machine::ImageFormat::ImageOutput& out, const ImageFileContents& image);
// Writes the image file: to a temporary file in the target's folder that replaces the target only
// when complete, so a failed write leaves an older file of that name intact. FileException:
// feOpenError (cannot create the file), feWriteError, feRenameError.
void WriteImageFile(const std::string& fileName, const ImageFileContents& image);

}  // namespace compiler
