/*
 * Serialises a finished image into nested sections, a tag, a length and a payload, on whatever
 * ImageOutput it is given. WriteImageFile opens the target and hands it to WriteImageSections,
 * which writes the outer section, the target description and then, through WriteProgramSections,
 * the parts that the machine type calls for. A section's length is unknown when it starts, so the
 * position from BeginSection has to be kept and passed to EndSection once the payload is complete.
 * Counts and sizes are checked against their field widths before they are narrowed.
 */
#include "compiler/back/ImageWriter.h"

#include "errors/Errors.h"

namespace compiler {

using namespace machine::ImageFormat;

namespace {

void BeginTaggedSection(ImageOutput& out, const char* tag, uint32_t& position) {
    out.WriteTag(tag);
    position = BeginSection(out);
}

}  // namespace

void WriteRegionSegments(ImageOutput& out, const ImageRegion& region) {
    // The size has to fit the 16-bit argument below and the area must not run past memory: start
    // 0x8000 with 0x8000 bytes ends exactly at the top and passes, one byte more throws.
    if (region.bytes.size() > 0xFFFF || region.start + region.bytes.size() > memorySize)
        throw FileException(feBadVQFile);
    WriteSegmentList(out, region.start, region.bytes.data(), uint16_t(region.bytes.size()),
                     region.fill);
}

void WriteRegionPayload(ImageOutput& out, const ImageRegion& region) {
    uint32_t position = BeginSection(out);
    WriteRegionSegments(out, region);
    EndSection(out, position);
}

// Runs the real writer against an output that only counts, so the result cannot drift from what
// WriteRegionSegments produces. The tag and the section length are not included.
uint32_t MeasureRegionSegments(const ImageRegion& region) {
    MeasureOutput out;
    WriteRegionSegments(out, region);
    return out.Position();
}

void WriteVersSection(ImageOutput& out) { WriteVersionSection(out); }

void WriteVmtpSection(ImageOutput& out, const ImageFileContents& image) {
    uint32_t position;
    BeginTaggedSection(out, tagMachineType, position);
    if (!image.configFile.empty()) {
        // The version text replaces the numeric record and carries no length of its own; the
        // section length bounds it.
        out.Write(image.configMachineName.data(), image.configMachineName.size());
    } else {
        const MachineTypeRecord r{uint8_t(image.machineType), image.machineVersion};
        out.Write(&r, sizeof r);
        if (image.machineType == vmTerminal && image.screenSizeSet) {
            out.WriteByte(image.screenWidth);
            out.WriteByte(image.screenHeight);
        }
    }
    EndSection(out, position);
}

void WriteConfSection(ImageOutput& out, const std::string& configFile) {
    WriteConfigNameSection(out, configFile);
}

void WriteCodeSection(ImageOutput& out, uint16_t entry, std::span<const uint8_t> code) {
    if (code.size() > memorySize) throw FileException(feBadVQFile);  // P-code addresses are 16-bit
    uint32_t position;
    BeginTaggedSection(out, tagCode, position);
    // No code size is stored: the payload is the entry plus the code, so its length is code.size()
    // + 2.
    out.WriteLe16(entry);
    out.Write(code.data(), code.size());
    EndSection(out, position);
}

void WriteDataSection(ImageOutput& out, const ImageRegion& ram) {
    out.WriteTag(tagData);
    WriteRegionPayload(out, ram);
}

void WriteEeprSection(ImageOutput& out, const ImageRegion& eeprom) {
    out.WriteTag(tagEeprom);
    WriteRegionPayload(out, eeprom);
}

void WriteReloSection(ImageOutput& out, const std::vector<RelocationPatch>& patches) {
    uint32_t position;
    BeginTaggedSection(out, tagRelocation, position);
    if (patches.size() > 0xFFFF) throw FileException(feBadVQFile);
    // An entry takes 3 bytes plus its patch, so a 1-byte and a 2-byte patch give a payload of 2 +
    // 4 + 5 = 11 bytes.
    out.WriteLe16(uint16_t(patches.size()));
    for (const auto& p : patches) {
        if (p.bytes.empty() || p.bytes.size() > 2) VQ_INTERNAL_ERROR();
        out.WriteByte(uint8_t(p.bytes.size()));
        out.WriteLe16(p.address);
        out.Write(p.bytes.data(), p.bytes.size());
    }
    EndSection(out, position);
}

uint8_t CardLoadState(uint8_t state, int fileSystemField) {
    // With a field other than 4, states 3 and 4 become 2 and 3 while 1 and 2 stay, so 2 and 3 both
    // give 2.
    return fileSystemField != 4 && state > 2 ? uint8_t(state - 1) : state;
}

void WriteCardLoadSection(ImageOutput& out, const CardLoadRecord& record) {
    uint32_t position;
    BeginTaggedSection(out, tagLoad, position);
    if (record.commands.size() > 0xFFFF || record.blocks.size() > 0xFFFF) throw FileException(feBadVQFile);
    out.WriteByte(record.state);
    // Both counts come before both lists: one 4-byte command and one block give 5 + 7 + 6 = 18
    // bytes.
    out.WriteLe16(uint16_t(record.commands.size()));
    out.WriteLe16(uint16_t(record.blocks.size()));
    for (const auto& c : record.commands) {
        if (c.bytes.size() > 0xFF) VQ_INTERNAL_ERROR();
        out.WriteLe16(c.address);
        out.WriteByte(uint8_t(c.bytes.size()));
        out.Write(c.bytes.data(), c.bytes.size());
    }
    for (const auto& b : record.blocks) {
        out.WriteLe16(b.address);
        out.WriteLe16(b.length);
        out.WriteLe16(b.checksum);
    }
    EndSection(out, position);
}

// Shares its tag with the card load section but not the layout: no counts are written, and the
// actions must already be encoded by the caller.
void WriteApplicationLoadSection(ImageOutput& out, uint8_t state, std::span<const uint8_t> actions) {
    uint32_t position;
    BeginTaggedSection(out, tagLoad, position);
    out.WriteByte(state);
    out.Write(actions.data(), actions.size());
    EndSection(out, position);
}

void WriteCertSection(ImageOutput& out, const ImageFileContents& image) {
    uint32_t position;
    BeginTaggedSection(out, tagCertification, position);
    if (image.certified) {
        out.WriteLe16(image.certStart);
        out.Write(image.certPath.data(), image.certPath.size());
    }
    EndSection(out, position);
}

void WriteImageSections(ImageOutput& out, const ImageFileContents& image) {
    out.WriteTag(tagProgramImage);
    uint32_t file = BeginSection(out);
    WriteVersSection(out);
    WriteVmtpSection(out, image);
    if (!image.configFile.empty()) WriteConfSection(out, image.configFile);
    WriteProgramSections(out, image);
    // Closed last, because the outer length spans the nested sections.
    EndSection(out, file);
}

void WriteProgramSections(ImageOutput& out, const ImageFileContents& image) {
    if (image.machineType == vmTerminal) {
        WriteCodeSection(out, image.entry, image.code);
        WriteDataSection(out, image.ram);
        WriteEeprSection(out, image.eeprom);
        if (!image.relocations.empty()) WriteReloSection(out, image.relocations);
    } else if (image.machineType == vmMultiApplication) {
        WriteApplicationLoadSection(out, image.applicationState, image.loadActions);
        if (image.writeCertSection) WriteCertSection(out, image);
    } else {
        WriteEeprSection(out, image.eeprom);
        if (!image.relocations.empty()) WriteReloSection(out, image.relocations);
        WriteCardLoadSection(out, image.cardLoad);
        if (image.writeCertSection) WriteCertSection(out, image);
    }
}

void WriteImageFile(const std::string& fileName, const ImageFileContents& image) {
    ImageFileOutput out(fileName, feOpenError);
    WriteImageSections(out, image);
    out.Commit();
}

}  // namespace compiler
