// Image M, the Pluvane card: MkDir and RmDir of C0 18 in the current directory, each checked
// against the name, the rules and the contents of the directory before anything is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChipCardReader.h"
#include "Exchanges.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using testsupport::operator+;

namespace pluvane_directories {

const std::string kMcf = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";

// C0 18 with P1 the operation and the name; the answer is the file-error byte.
Bytes FileOperation(uint8_t operation, const std::string& name)
{
    return Bytes{0xC0, 0x18, operation, 0x00, uint8_t(name.size())} + Text(name.c_str()) + Bytes{0x01};
}
Bytes MkDir(const std::string& name) { return FileOperation(0x80, name); }
Bytes RmDir(const std::string& name) { return FileOperation(0x81, name); }
Bytes ChDir(const std::string& name) { return FileOperation(0x82, name); }
Bytes Answer(uint8_t fileError) { return Bytes{fileError, 0x90, 0x00}; }

TEST(PluvaneDirectories, MkDirAndRmDir)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    EXPECT_EQ(Send(reader, MkDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, MkDir("Deep")), Answer(0));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x83, 0x00, 0x05}), (Bytes{0x00} + Text("\\Sub") + Bytes{0x90, 0x00}));
    EXPECT_EQ(Send(reader, ChDir("\\")), Answer(0));
    // The directory is the one C0 A2 creates: found as a file-system component, attribute 0x80.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAE, 0x10, 0x00, 0x03, 'S', 'U', 'B', 0x02}), (Bytes{0x10, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA8, 0x10, 0x02, 0x03}), (Bytes{0x00, 0x00, 0x80, 0x90, 0x00}));
    // A data file, a flag in a directory, rules for a directory that may be read but not written.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0, 0, 0, 0, 4, 0x02}).size(), 4u);
    ASSERT_EQ(Send(reader, MkDir("Flagged")), Answer(0));
    ASSERT_EQ(Send(reader, ChDir("Flagged")), Answer(0));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x02, 0x02}).size(), 4u);
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    const Bytes always = Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02});
    const Bytes never = Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x02, 0x02});
    ASSERT_EQ(always.size(), 4u);
    ASSERT_EQ(never.size(), 4u);
    const Bytes readOnly = Send(reader, Bytes{0xC0, 0xA2, 0x20, 0x00, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x05, 0x01, always[0],
                                              always[1], 0x1E, never[0], never[1], 0x02});
    ASSERT_EQ(readOnly.size(), 4u);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'L', 0x03, readOnly[0], readOnly[1], 0x80, 0x02})
                  .size(),
              4u);
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {MkDir("Sub"), Answer(16)},                       // there already
        {MkDir("SUB"), Answer(16)},                       // names without case
        {Bytes{0xC0, 0x18, 0x80, 0x00, 0x01}, Answer(2)},  // no name
        {MkDir("A\\B"), Answer(2)},
        {MkDir(std::string(33, 'N')), Answer(22)},
        {RmDir("Sub"), Answer(19)},                       // holds Deep
        {RmDir("Flagged"), Answer(19)},                   // holds a flag
        {RmDir("F"), Answer(18)},                         // a data file
        {RmDir("None"), Answer(4)},
        {RmDir("L"), Answer(14)},                         // its rule refuses deleting
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    ASSERT_EQ(Send(reader, ChDir("L")), Answer(0));
    EXPECT_EQ(Send(reader, MkDir("X")), Answer(14));      // L may not be written
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a refused command wrote";
    // Removing frees the record's block: the next directory takes it again.
    ASSERT_EQ(Send(reader, ChDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, RmDir("Deep")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Deep")), Answer(4));
    ASSERT_EQ(Send(reader, ChDir("..")), Answer(0));
    EXPECT_EQ(Send(reader, RmDir("Sub")), Answer(0));
    EXPECT_EQ(Send(reader, ChDir("Sub")), Answer(4));
    const Bytes free(eeprom + 0x4012, eeprom + 0x4014);
    EXPECT_EQ(Send(reader, MkDir("Sub")), Answer(0));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), free) << "the new directory did not take the freed block";
}

}  // namespace pluvane_directories
