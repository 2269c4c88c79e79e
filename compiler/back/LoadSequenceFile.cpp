// The load sequence file (-OS) of a single-application card program.
#include "compiler/back/BackEnd.h"
#include "compiler/back/CardTextFiles.h"

#include "cardcomm/Crc.h"
#include "compiler/front/Compilation.h"

#include <cstdio>

namespace compiler {

namespace {

// Builds the text script that loads a card's EEPROM image and saves it under a given name.
// LoadSequenceText turns the collected image contents into commands that carry their expected
// replies, and WriteReportFile writes the finished text. The script clears the EEPROM before it
// writes to it, and asks for the block checksums before it switches the card to the TEST state.
void Append(std::string& text, const char* format, unsigned a, unsigned b = 0, unsigned c = 0)
{
    // One call must format to at most 63 characters, since snprintf cuts off the rest. The data
    // bytes are therefore appended one by one.
    char line[64];
    std::snprintf(line, sizeof line, format, a, b, c);
    text += line;
}

}  // namespace

std::string LoadSequenceText(const ImageFileContents& image, const pcode::MachineModel& model)
{
    const ImageRegion& eeprom = image.eeprom;
    const unsigned start = eeprom.start, length = static_cast<unsigned>(eeprom.bytes.size());
    std::string text = "RESET_CARD\nSET_STATE LOAD EXPECT 9000\nRESET_CARD\n";
    Append(text, "EEPROM_SIZE EXPECT %04X %04X 9000\n", start, length);
    Append(text, "CLEAR_EEPROM %04X %04X EXPECT 9000\n", start, length);
    text += "RESET_CARD\n";
    for (const LoadCommand& command : image.cardLoad.commands) {
        // Two bytes 01 AB at 0x4000 give "WRITE_EEPROM 4000 01 AB EXPECT 9000".
        Append(text, "WRITE_EEPROM %04X", command.address);
        for (uint8_t byte : command.bytes)
            Append(text, " %02X", byte);
        text += " EXPECT 9000\n";
    }
    // The expected values must come from the CRC variant that belongs to the machine type.
    const bool ccitt = model.type == pcode::mtSorvik7;
    const auto blocks = CardChecksumBlocks(eeprom, model.checksumBlocks1K != 0, false,
                                           [&](const uint8_t* bytes, size_t n) {
                                               return ccitt ? cardcomm::Crc16Ccitt(bytes, n)
                                                            : cardcomm::Crc16(bytes, n);
                                           });
    for (const ChecksumBlockEntry& block : blocks)
        Append(text, "EEPROM_CRC %04X %04X EXPECT %04X 9000\n", block.address, block.length, block.checksum);
    text += "SET_STATE TEST EXPECT 9000\nRESET_CARD\n";
    return text;
}

void WriteReportFile(Compilation& c, const std::string& name, const std::string& text)
{
    OutputFile file;
    if (!file.Open(name))
        ReportFatalError(c, 33, name);
    std::fputs(text.c_str(), file.Stream());
    if (!file.Commit())
        ReportFatalError(c, 35);
}

void WriteLoadSequenceFile(Compilation& c, VirtualMachineImage& image, const std::string& name)
{
    WriteReportFile(c, name, LoadSequenceText(CollectImageFileContents(c, image), c.machine));
}

}  // namespace compiler
