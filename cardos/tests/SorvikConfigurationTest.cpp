// The kit's own card configurations of image T (Sor/VQ312.VQF, the Theseus Gold 48) and image P
// (Sor/VQ313.VQF, the P5CC072) as the two programs that read configuration files see them:
// drevlin -CF compiles card programs for each, and quellaro -C builds the Sorvik card of an image
// compiled so (its CONF section names the file; a configuration of machine type 3 is no card by
// itself). Each file is written again from its recipe with the tree's signing key and damaged in
// each way a configuration can be; each program gives its own message for it, or compiles where
// it has nothing to check (the compiler neither knows the chips nor loads the code). The card's
// EEPROM written back (-WC, and the card-image writer) reloads equal, and the card operating
// system and the edition read and set the same card state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cardos/ConfigRecipe.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "cardsim/SorvikSelvandor.h"
#include "crypto/ConfigurationFileWriter.h"
#include "platform/ThreadHandler.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string TreeSigningKey()
{
    return (std::filesystem::path(VQ_TEST_DATA_DIR).parent_path().parent_path() / "config" / "signing-key.txt")
        .string();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's length field: everything behind the first 8 bytes.
void FixLength(Bytes& file)
{
    const uint32_t rest = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i)
        file[4 + size_t(i)] = uint8_t(rest >> (8 * i));
}

// A configuration of the kit: its recipe, the file's name, a chip name that no loader takes and
// a code block one byte beyond the chip's code.
struct KitConfiguration {
    const char* recipe;
    const char* file;
    const char* unknownChip;
    uint32_t codeEnd;
};
std::ostream& operator<<(std::ostream& out, const KitConfiguration& c) { return out << c.file; }

const KitConfiguration kConfigurations[] = {
    {CARDOS_IMAGE_T_RECIPE, "VQ312.VQF", "TheseusGold24", 0x10000},  // the Gold 48's 64 KB
    {CARDOS_IMAGE_P_RECIPE, "VQ313.VQF", "P5CC071", 0x28000},        // the P5CC072's 160 KB
};

class SorvikConfigurationTest : public ::testing::TestWithParam<KitConfiguration> {
protected:
    // The two terminal programs compiled once for every case: each case starts from a copy of
    // what the compiler left in its folder.
    static void SetUpTestSuite()
    {
        compiled_ = std::make_unique<testsupport::TempFolder>("sorvik-programs");
        std::ofstream(compiled_->path / "noop.bas") << "Print \"ok\"\n";
        std::ofstream(compiled_->path / "card.bas") << "Eeprom Count As Integer = 0\n"
                                                       "Command &H80 &H16 Counter(n As Integer)\n"
                                                       "    Count = Count + 1\n    n = Count\nEnd Command\n";
        std::ofstream(compiled_->path / "count.bas") << "Declare Command &H80 &H16 Counter(n As Integer)\n"
                                                        "Option Implicit\nResetCard\nCounter n%\nPrint n%\n";
        compilerOutput_.clear();
        compiledOk_ = true;
        for (const char* program : {"noop.bas", "count.bas"}) {
            int exitCode = 0;
            compilerOutput_ += Run(*compiled_, "drevlin", std::string(program) + " -OI", exitCode);
            compiledOk_ = compiledOk_ && exitCode == 0;
        }
    }
    static void TearDownTestSuite() { compiled_.reset(); }

    void SetUp() override
    {
        content = cardos::BuildConfigurationFromRecipe(GetParam().recipe);
        keys = cardos::ReadSigningKeys(TreeSigningKey());
        ASSERT_TRUE(compiledOk_) << compilerOutput_;
        std::filesystem::copy(compiled_->path, folder.path, std::filesystem::copy_options::recursive);
    }

    static std::string Run(const testsupport::TempFolder& in, const std::string& program,
                           const std::string& arguments, int& exitCode)
    {
        return testsupport::RunKitProgram(VQ_BINARY_DIR, in.path.string(), program, arguments, exitCode);
    }
    std::string Run(const std::string& program, const std::string& arguments, int& exitCode) const
    {
        return Run(folder, program, arguments, exitCode);
    }
    std::string Path(const std::string& name) const { return (folder.path / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(folder.path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return Path(name);
    }
    // drevlin -CF with the configuration: card.IMG; what drevlin printed.
    std::string CompileCard(const std::string& configuration, int& exitCode) const
    {
        return Run("drevlin", "-CF" + testsupport::ShellQuote(configuration) + " card.bas -OI", exitCode);
    }

    crypto::ConfigurationContent content;
    crypto::ConfigurationSigningKeys keys;
    testsupport::TempFolder folder{"sorvik-configuration"};

    static inline std::unique_ptr<testsupport::TempFolder> compiled_;
    static inline bool compiledOk_ = false;
    static inline std::string compilerOutput_;
};

TEST_P(SorvikConfigurationTest, TheRecipesFileServesBothPrograms)
{
    // Written again from the recipe, the file has the length of the kit's own.
    const Bytes good = crypto::WriteConfigurationFile(content, keys);
    const std::string kit = std::string(VQ_BINARY_DIR) + "/bin/Sor/" + GetParam().file;
    EXPECT_EQ(ReadFile(kit).size(), good.size());
    for (const std::string& path : {kit, Write(GetParam().file, good)}) {
        SCOPED_TRACE(path);
        int exitCode = 0;
        const std::string output = CompileCard(path, exitCode);
        ASSERT_EQ(exitCode, 0) << output;
        EXPECT_EQ(Run("quellaro", "-Ccard.IMG count.IMG", exitCode), " 1\n");
        EXPECT_EQ(exitCode, 0);
    }
}

TEST_P(SorvikConfigurationTest, DamagedConfigurationsGiveEachProgramsMessage)
{
    const Bytes good = crypto::WriteConfigurationFile(content, keys);
    const std::string path = Write(GetParam().file, good);
    int exitCode = 0;
    const std::string compiled = CompileCard(path, exitCode);
    ASSERT_EQ(exitCode, 0) << compiled;  // card.IMG names the file
    // Where the sections lie: the description behind the "VMTP" text, the code section ending
    // where the file without its EEPROM-data section ends.
    const size_t description = 28 + content.description.typeText.size();
    crypto::ConfigurationContent noEeprom = content;
    noEeprom.hasEepromData = false;
    noEeprom.eepromBlocks.clear();
    const size_t codeEnd = crypto::WriteConfigurationFile(noEeprom, keys).size();
    ASSERT_LT(codeEnd, good.size());

    struct Case {
        const char* what;
        std::function<Bytes()> file;
        const char* card;      // quellaro's message, %s the file
        const char* compiler;  // drevlin's, %s the file; null: it compiles
    };
    const char* kInvalid = "%s: invalid configuration file";
    const char* kCompilerInvalid = "%s: invalid card configuration file";
    auto changed = [&good](size_t at, uint8_t value) {
        return [&good, at, value] {
            Bytes f = good;
            f[at] = value;
            return f;
        };
    };
    auto flipped = [&good](size_t at) {
        return [&good, at] {
            Bytes f = good;
            f[at] ^= 0x01;
            return f;
        };
    };
    using Change = std::function<void(crypto::ConfigurationContent&, crypto::ConfigurationSigningKeys&)>;
    auto rewritten = [this](Change change) {
        return [this, change] {
            crypto::ConfigurationContent c = content;
            crypto::ConfigurationSigningKeys k = keys;
            change(c, k);
            return crypto::WriteConfigurationFile(c, k);
        };
    };
    const Case cases[] = {
        {"wrong tag", changed(3, 'X'), "%s is not a Velmora Configuration File", kCompilerInvalid},
        {"version too old", changed(17, 0), "%s: obsolete version (contact Velmora for upgrade)",
         "%s: obsolete version (contact Velmora for upgrade)"},
        {"version too new", changed(19, 24), "%s: unknown version (software update required)",
         "%s: unknown version (software update required)"},
        {"description byte", flipped(description + 16 + 2), kInvalid, kCompilerInvalid},
        {"code signature", flipped(codeEnd - 1), kInvalid, kCompilerInvalid},
        {"EEPROM-data signature", flipped(good.size() - 1), kInvalid, kCompilerInvalid},
        {"signed with another key",
         rewritten([](crypto::ConfigurationContent&, crypto::ConfigurationSigningKeys& k) { k.privateKey.back() ^= 0x5A; }),
         kInvalid, kCompilerInvalid},
        {"enciphered with another key",
         rewritten([](crypto::ConfigurationContent&, crypto::ConfigurationSigningKeys& k) { k.description[0] ^= 1; }),
         kInvalid, kCompilerInvalid},
        {"truncated section",
         [&good, codeEnd] {
             Bytes f(good.begin(), good.begin() + long(codeEnd - 100));
             FixLength(f);
             return f;
         },
         "%s: error reading configuration file", kCompilerInvalid},
        {"code too large for the chip",  // one byte beyond the chip's code
         rewritten([codeEnd = GetParam().codeEnd](crypto::ConfigurationContent& c, crypto::ConfigurationSigningKeys&) {
             c.codeBlocks.push_back({codeEnd - 1, {0x01, 0x02}});
         }),
         kInvalid, nullptr},
        {"chip name unknown",
         rewritten([chip = GetParam().unknownChip](crypto::ConfigurationContent& c, crypto::ConfigurationSigningKeys&) {
             c.description.text2 = chip;
         }),
         "%s: error loading configuration file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image compiled for the good file meets the damaged one at the same place.
        Write(GetParam().file, c.file());
        char expected[512];
        std::snprintf(expected, sizeof expected, c.card, path.c_str());
        const std::string card = Run("quellaro", "-Ccard.IMG noop.IMG", exitCode);
        EXPECT_TRUE(card.ends_with(std::string("\nFatal error: ") + expected + "\n")) << card;
        EXPECT_NE(exitCode, 0);
        const std::string output =
            Run("drevlin", "-CF" + testsupport::ShellQuote(path) + " card.bas -OIdamaged.IMG", exitCode);
        if (c.compiler == nullptr) {
            EXPECT_EQ(exitCode, 0) << output;
            continue;
        }
        std::snprintf(expected, sizeof expected, c.compiler, path.c_str());
        EXPECT_NE(output.find(std::string("Error: ") + expected), std::string::npos) << output;
        EXPECT_EQ(exitCode, 1);
    }
}

// The card of an image compiled for the configuration, run under quellaro and written back with
// -WC, reloads with what the run wrote: a second run counts on, and a run that changes nothing
// writes the same file again. The card-image writer (a new image naming the configuration, for a
// card without an image of its own) gives an image whose card has the same EEPROM and state.
TEST_P(SorvikConfigurationTest, WrittenBackCardsReloadEqual)
{
    const std::string configuration = Write(GetParam().file, crypto::WriteConfigurationFile(content, keys));
    int exitCode = 0;
    const std::string compiled = CompileCard(configuration, exitCode);
    ASSERT_EQ(exitCode, 0) << compiled;
    EXPECT_EQ(Run("quellaro", "-Ccard.IMG -WCfirst.IMG count.IMG", exitCode), " 1\n");
    EXPECT_EQ(Run("quellaro", "-Cfirst.IMG -WCsecond.IMG count.IMG", exitCode), " 2\n");
    EXPECT_EQ(Run("quellaro", "-Csecond.IMG -WCthird.IMG noop.IMG", exitCode), "ok\n");
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(ReadFile(Path("third.IMG")), ReadFile(Path("second.IMG")));

    auto card = cardsim::CreateSelvandorMachine(Path("second.IMG"));
    auto& sorvik = dynamic_cast<cardsim::SorvikSelvandor&>(*card);
    for (uint32_t a = 0xA000; a < 0xA080; ++a)
        card->memory[a] = uint8_t(a * 7);
    cardsim::SorvikSelvandor::WriteCardImage(sorvik, Path("written.IMG"), configuration);
    const std::string written = ReadFile(Path("written.IMG"));
    EXPECT_EQ(written.substr(0, 4), "VQIF");
    auto again = cardsim::CreateSelvandorMachine(Path("written.IMG"));
    EXPECT_EQ(std::memcmp(again->memory + 0x8000, card->memory + 0x8000, 0x4000), 0);
    bool runnable = false, runnableAgain = true;
    EXPECT_EQ(again->GetState(&runnableAgain), card->GetState(&runnable));
    EXPECT_EQ(runnableAgain, runnable);
}

// The card state as the card operating system keeps it and as the edition of machine type 3
// reads and sets it: SET STATE n (1 LOAD, 2 TEST, 3 RUN) through the card's reader gives the
// edition's state 1, 3 or 4 (its GetState: 1 for the number 0 in the byte behind the last EEPROM
// address, else the number + 2) with the state bits n in the algorithm byte 0x8170, and the
// edition's SetState(n) is what GET STATE answers (its first byte n) after a reset. The byte lies
// outside the program area: EEPROM SIZE ends below it.
TEST_P(SorvikConfigurationTest, TheCardAndTheEditionAgreeOnTheState)
{
    const std::string configuration = Write(GetParam().file, crypto::WriteConfigurationFile(content, keys));
    int exitCode = 0;
    const std::string compiled = CompileCard(configuration, exitCode);
    ASSERT_EQ(exitCode, 0) << compiled;
    struct Reader {
        explicit Reader(const std::string& image) : card(cardsim::CreateSelvandorMachine(image))
        {
            reader.terminalHandOver = &terminal;
            reader.card = card.get();
            card->chip->readerInterface = &reader;
        }
        Bytes Send(const Bytes& command) { return testsupport::SendPlainCommand(reader, command); }
        cardsim::SorvikSelvandor& Sorvik() { return dynamic_cast<cardsim::SorvikSelvandor&>(*card); }
        platform::ThreadHandler terminal;
        std::unique_ptr<cardsim::SelvandorMachine> card;
        cardsim::SimulatorReader reader{2};  // the last member: its card thread ends first
    };
    const struct {
        uint8_t set;        // P1 of SET STATE, the edition's SetState
        int editionState;   // the edition's GetState
    } cases[] = {{1, 1}, {2, 3}, {3, 4}};
    const std::string image = Path("card.IMG");
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.set));
        {
            Reader card(image);
            card.Sorvik().SetState(1);
            card.reader.ResetCard();
            EXPECT_EQ(card.Send({0xC0, 0x02, 0x00, 0x00, 0x04}), (Bytes{0x80, 0x20, 0x3F, 0xDF, 0x90, 0x00}))
                << "EEPROM SIZE: 0x8020 up to the state number";
            EXPECT_EQ(card.Send({0xC0, 0x0C, c.set, 0x00}), (Bytes{0x90, 0x00}));
            bool runnable = false;
            EXPECT_EQ(card.card->GetState(&runnable), c.editionState);
            EXPECT_EQ(card.Sorvik().CardStateBits(), c.set);
            EXPECT_EQ(card.card->memory[0xBFFF], c.set - 1);  // behind the last EEPROM address 0xBFFE
        }
        {
            Reader card(image);
            card.Sorvik().SetState(c.set);
            EXPECT_EQ(card.card->GetState(nullptr), c.editionState);
            card.reader.ResetCard();
            const Bytes answer = card.Send({0xC0, 0x00, 0x00, 0x00, 0x01});
            ASSERT_EQ(answer.size(), 3u);
            EXPECT_EQ(answer[0], c.set);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KitConfigurations, SorvikConfigurationTest, ::testing::ValuesIn(kConfigurations),
                         [](const ::testing::TestParamInfo<KitConfiguration>& info) {
                             return std::string(info.param.file).substr(0, 5);
                         });

}  // namespace
