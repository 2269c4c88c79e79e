// Library files: a library written and signed by the test writer links into a card program
// (placed at the top of EEPROM, relocated, its entry bound to the call); tampered, foreign-signed
// and malformed files are refused; the version rules, the module choice and the placement of
// in-page jumps.
#include "ComponentTestSupport.h"

#include "BackEndTestSupport.h"
#include "compiler/back/Libraries.h"
#include "compiler/front/VQRegistry.h"
#include "testsupport/LibraryWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace compiler::component_test;
using testsupport::Hex;
using testsupport::LibraryModuleContents;
using testsupport::LibraryContents;

// Ambrel VQ3.3: EEPROM up to 0x9FBC, no library certification.
constexpr const char* kTarget = "-C3.3";
constexpr uint8_t kType = 3, kVersion = 3;

const char* const kProgram = "#Library \"test.lib\"\n"
                             "Declare Sub LibBeep()\n"
                             "Command &H80 &H10 Hello(A As Byte)\n"
                             "    Call LibBeep()\n"
                             "End Command\n";

// The address space (KB) in which the compiler reads a damaged library: far below the 2 GB that
// a length field could ask for. Sanitizer builds reserve terabytes of shadow memory up front, so
// they run without a limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kAddressSpaceKb = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr long kAddressSpaceKb = 0;
#else
constexpr long kAddressSpaceKb = 512 * 1024;
#endif
#else
constexpr long kAddressSpaceKb = 512 * 1024;
#endif

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::string HexText(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A folder whose settings hold the test's library certification key.
class LibraryFolder {
public:
    LibraryFolder() : key(testsupport::MakeLibraryKey(testsupport::LibraryTestCurve(), Hex("00 0123456789ABCDEF0123456789ABCDEF01234567")))
    {
        const char* old = std::getenv("VQ_REGISTRY_DIR");
        if (old)
            saved_ = old;
        setenv("VQ_REGISTRY_DIR", (folder / "registry").c_str(), 1);
        compiler::VQRegistry settings(1, u"Software\\Velmora\\SelvandorV7", true, true);
        settings.WriteString(u"LibraryCurve", Wide(HexText(testsupport::LibraryTestCurve())).c_str());
        settings.WriteString(u"LibraryPublicKey", Wide(HexText(key.publicKey)).c_str());
    }
    ~LibraryFolder()
    {
        if (saved_.empty())
            unsetenv("VQ_REGISTRY_DIR");
        else
            setenv("VQ_REGISTRY_DIR", saved_.c_str(), 1);
    }

    void Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Signed(const Bytes& body) const { return testsupport::SignLibrary(body, testsupport::LibraryTestCurve(), key); }
    Bytes Library(const LibraryContents& contents) const { return Signed(testsupport::LibraryBody(contents)); }
    Compiled Compile(const std::string& source, const std::string& options = "-OI -OM") const
    {
        return CompileIn(folder, source, std::string(kTarget) + " " + options);
    }
    // The same, the compiler limited to kAddressSpaceKb of address space.
    Compiled CompileInLimitedMemory(const std::string& source) const
    {
        if (kAddressSpaceKb == 0)
            return Compile(source);
        std::ofstream(folder / "prog.bas", std::ios::binary) << source;
        int status = 0;
        Compiled result;
        result.output = testsupport::RunCommand(
            "cd " + testsupport::ShellQuote(folder.path.string()) + " && ulimit -v " + std::to_string(kAddressSpaceKb) +
                " && env VQ_REGISTRY_DIR=" + testsupport::ShellQuote(folder / "registry") + " " +
                testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") + " " + kTarget +
                " -OI -OM prog.bas 2>&1",
            &status);
        result.code = testsupport::ExitCode(status);
        return result;
    }

    testsupport::TempFolder folder{"library"};
    testsupport::LibraryKey key;

private:
    std::string saved_;
};

// MOD1: LibBeep at offset 2; the word at offset 0 holds the module's own start address.
LibraryModuleContents BeepModule()
{
    LibraryModuleContents module;
    module.name = "MOD1";
    module.targets = {{1, 1}, {kType, kVersion}};
    module.calls = {{"LibBeep", 6}};
    module.exports = {{"LibBeep", 2}};
    module.relocations = {{1, 0, 0}};
    module.code = {0x00, 0x00, 0x90, 0x12, 0x34, 0x22};
    return module;
}

LibraryContents BeepLibrary()
{
    LibraryContents contents;
    contents.modules = {BeepModule()};
    return contents;
}

// The EEPROM bytes of an image file at an address (the segment list of EEPR).
Bytes EepromAt(const Bytes& image, uint16_t address, size_t n)
{
    const Bytes eepr = SectionData(image, "EEPR");
    auto le16 = [&](size_t at) { return uint16_t(eepr[at] | eepr[at + 1] << 8); };
    const uint16_t start = le16(0), length = le16(2);
    Bytes area(length, 0xFF);
    size_t at = 6;
    for (uint16_t i = 0; i < le16(4); ++i) {
        const uint16_t segment = le16(at), size = le16(at + 2);
        std::copy(eepr.begin() + long(at + 4), eepr.begin() + long(at + 4 + size), area.begin() + (segment - start));
        at += 4 + size;
    }
    return Bytes(area.begin() + (address - start), area.begin() + (address - start + n));
}

TEST(LibraryLinkTest, WrittenLibraryLinksAtTheTopOfEeprom)
{
    LibraryFolder library;
    library.Write("test.lib", library.Library(BeepLibrary()));
    const Compiled compiled = library.Compile(kProgram);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    // Six bytes ending at the EEPROM end 0x9FBC: start 0x9FB7, the entry at 0x9FB9; the first
    // word relocated by the start address.
    const std::string map = [&] {
        const Bytes bytes = ReadFile(library.folder / "prog.MAP");
        return std::string(bytes.begin(), bytes.end());
    }();
    EXPECT_NE(map.find("MOD1       9FB7   9FBC   0006"), std::string::npos) << map;
    EXPECT_NE(map.find("LibBeep                  PCODE                    9FB9    SUB"), std::string::npos) << map;
    EXPECT_EQ(EepromAt(ReadFile(library.folder / "prog.IMG"), 0x9FB7, 6), Hex("9F B7 90 12 34 22"));
}

TEST(LibraryLinkTest, TamperedOrForeignLibrariesAreRefused)
{
    LibraryFolder library;
    const Bytes good = library.Library(BeepLibrary());
    const Bytes body(good.begin(), good.end() - 42);

    Bytes flipped = good;
    flipped[flipped.size() - 45] ^= 0x01;  // a byte of the module's code

    const testsupport::LibraryKey other =
        testsupport::MakeLibraryKey(testsupport::LibraryTestCurve(), Hex("00 7654321076543210765432107654321076543210"));
    const Bytes foreign = testsupport::SignLibrary(body, testsupport::LibraryTestCurve(), other);

    Bytes longer = body;  // one byte more before the signature, total length and signature fixed
    longer.push_back(0);
    longer[4]++;
    Bytes shorter = body;  // one byte less, total length and signature fixed
    shorter.pop_back();
    shorter[4]--;

    Bytes outsidePool = body;  // the CLST entry names offset 0x40 of an 8-byte pool
    const auto clst = std::search(outsidePool.begin(), outsidePool.end(), std::begin("CLST"), std::end("CLST") - 1);
    ASSERT_NE(clst, outsidePool.end());
    clst[8 + 2 + 8 + 2] = 0x40;

    LibraryContents relocationOutside = BeepLibrary();
    relocationOutside.modules[0].relocations = {{1, 5, 0}};  // a word at offset 5 of 6 bytes

    Bytes hugeSection = body;  // the CODE section claims more than the file holds
    hugeSection[hugeSection.size() - 6 - 2] = 0x7F;

    // 88 bytes whose total length and CODE length claim 2 GB: a short read at once, before the
    // section is allocated (kept in the fuzz corpus as total-length-beyond-file).
    const Bytes totalBeyondFile = Hex("56 51 4C 46 FF FF FF 7F 4E 41 4D 45 04 00 00 00 42 49 47 47 56 45 52 53 04 00 00 00"
                                      "01 00 07 00 4D 4F 44 55 01 00 00 00 4D 4D 4F 44 56 02 00 00 00 01 00 56 4D 54 50"
                                      "04 00 00 00 01 00 03 03 43 4F 44 45 00 00 FF 7F 00 00 00 00 00 00 00 00 00 00 00"
                                      "00 00 00 00 00 00");
    ASSERT_EQ(totalBeyondFile.size(), 88u);

    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"Flipped", flipped, "Invalid Velmora Library File"},
        {"ForeignKey", foreign, "Invalid Velmora Library File"},
        {"OneByteMore", library.Signed(longer), "Invalid Velmora Library File"},
        {"OneByteLess", library.Signed(shorter), "Invalid Velmora Library File"},
        {"NameOutsidePool", library.Signed(outsidePool), "Invalid Velmora Library File"},
        {"RelocationOutsideCode", library.Library(relocationOutside), "Invalid Velmora Library File"},
        {"SectionBeyondFile", library.Signed(hugeSection), "Invalid Velmora Library File"},
        {"Truncated", Bytes(good.begin(), good.end() - 10), "Error reading Library file"},
        {"TotalLengthBeyondFile", totalBeyondFile, "Error reading Library file"},
    };
    for (const Case& tampered : cases) {
        SCOPED_TRACE(tampered.name);
        library.Write("test.lib", tampered.file);
        const Compiled compiled = library.CompileInLimitedMemory(kProgram);
        EXPECT_EQ(compiled.code, 1);
        EXPECT_NE(compiled.output.find(tampered.message), std::string::npos) << compiled.output;
    }
}

TEST(LibraryLinkTest, VersionRules)
{
    struct Case {
        const char* name;
        uint8_t version[4];
        const char* message;  // null: accepted
    } cases[] = {
        {"SHA-1", {2, 9, 7, 23}, "Plug-In Library SHA-1 is obsolete"},
        {"SHA-1", {3, 0, 7, 23}, nullptr},
        {"OTHER", {1, 0, 7, 23}, nullptr},
        {"OTHER", {1, 0, 7, 24}, "Plug-In Library OTHER requires an updated compiler."},
        {"OTHER", {1, 0, 8, 0}, "Plug-In Library OTHER requires an updated compiler."},
    };
    for (const Case& version : cases) {
        SCOPED_TRACE(testing::Message() << version.name << " " << int(version.version[0]) << "."
                                        << int(version.version[1]) << " needs " << int(version.version[2]) << "."
                                        << int(version.version[3]));
        LibraryFolder library;
        LibraryContents contents = BeepLibrary();
        contents.name = version.name;
        std::copy(std::begin(version.version), std::end(version.version), contents.version);
        library.Write("test.lib", library.Library(contents));
        const Compiled compiled = library.Compile(kProgram);
        if (!version.message) {
            EXPECT_EQ(compiled.code, 0) << compiled.output;
            continue;
        }
        EXPECT_EQ(compiled.code, 1);
        EXPECT_NE(compiled.output.find(version.message), std::string::npos) << compiled.output;
    }
}

TEST(LibraryLinkTest, ModulesForTheTargetOnly)
{
    LibraryFolder library;
    LibraryContents elsewhere = BeepLibrary();
    elsewhere.modules[0].targets = {{3, 1}, {1, 1}};
    library.Write("test.lib", library.Library(elsewhere));
    Compiled compiled = library.Compile(kProgram);
    EXPECT_EQ(compiled.code, 1);
    EXPECT_NE(compiled.output.find("Library TESTLIB does not support this card type"), std::string::npos)
        << compiled.output;

    // Listing the target twice is a broken file.
    LibraryContents twice = BeepLibrary();
    twice.modules[0].targets = {{kType, kVersion}, {kType, kVersion}};
    library.Write("test.lib", library.Library(twice));
    compiled = library.Compile(kProgram);
    EXPECT_NE(compiled.output.find("Invalid Velmora Library File"), std::string::npos) << compiled.output;
}

TEST(LibraryLinkTest, SameModuleInTwoLibraries)
{
    LibraryFolder library;
    LibraryContents second = BeepLibrary();
    second.name = "SECOND";
    library.Write("test.lib", library.Library(BeepLibrary()));
    library.Write("second.lib", library.Library(second));
    const std::string program = std::string("#Library \"second.lib\"\n") + kProgram;
    Compiled compiled = library.Compile(program);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const Bytes map = ReadFile(library.folder / "prog.MAP");
    const std::string text(map.begin(), map.end());
    EXPECT_EQ(text.find("MOD1"), text.rfind("MOD1       ")) << text;  // linked once

    second.modules[0].minor = 1;
    library.Write("second.lib", library.Library(second));
    compiled = library.Compile(program);
    EXPECT_EQ(compiled.code, 1);
    EXPECT_NE(compiled.output.find("Module \"MOD1\": version mismatch in libraries TESTLIB and SECOND"),
              std::string::npos)
        << compiled.output;
}

TEST(LibraryLinkTest, ImportsPullInModulesAndUnusedOnesAreDropped)
{
    LibraryFolder library;
    LibraryContents contents = BeepLibrary();
    contents.modules[0].imports = {"Helper", "LIMIT"};
    contents.modules[0].relocations = {{1, 0, 0}, {65, 3, 0}, {68, 5, 1}};  // Helper's address, LIMIT's low byte
    LibraryModuleContents helper;
    helper.name = "HELPER";
    helper.targets = {{kType, kVersion}};
    helper.exports = {{"Helper", 1}};
    helper.code = {0x22, 0x22};
    LibraryModuleContents unused = helper;
    unused.name = "UNUSED";
    unused.exports = {{"Nobody", 0}};
    contents.modules.push_back(helper);
    contents.modules.push_back(unused);
    library.Write("test.lib", library.Library(contents));
    Compiled compiled = library.Compile(std::string("Const LIMIT = &H1FF\n") + kProgram);
    ASSERT_EQ(compiled.code, 0) << compiled.output;
    const Bytes map = ReadFile(library.folder / "prog.MAP");
    const std::string text(map.begin(), map.end());
    // Sorted longest first: MOD1 (6 bytes) at the top, HELPER below it.
    EXPECT_NE(text.find("HELPER     9FB5   9FB6   0002"), std::string::npos) << text;
    EXPECT_EQ(text.find("UNUSED"), std::string::npos) << text;
    // 12 34 + 9FB6 (Helper) = B1 EA; 22 + FF = 21.
    EXPECT_EQ(EepromAt(ReadFile(library.folder / "prog.IMG"), 0x9FB7, 6), Hex("9F B7 90 B1 EA 21"));

    // A one-byte relocation of 0x1FF is out of range; nothing defines a missing import.
    contents.modules[0].relocations = {{66, 5, 1}};
    library.Write("test.lib", library.Library(contents));
    compiled = library.Compile(std::string("Const LIMIT = &H1FF\n") + kProgram);
    EXPECT_NE(compiled.output.find("Fixup out of range in library MOD1"), std::string::npos) << compiled.output;
    compiled = library.Compile(kProgram);
    EXPECT_NE(compiled.output.find("Unresolved import item \"LIMIT\" in library MOD1"), std::string::npos)
        << compiled.output;
}

// ---- Placement -------------------------------------------------------------------------------------

TEST(LibraryPlacementTest, InPageSpanMovesTheModuleDownToPageOffset2047)
{
    auto c = compiler::backend_test::MakeCompilation(3, 3);
    compiler::LibraryModule module(*c, "A");
    module.bytes.assign(100, 0);
    module.spans = {{10, 60}};
    // Below 0x9000 + 2100 the start would sit at page offset 2000: 2000 + 60 crosses the page.
    EXPECT_EQ(compiler::ModuleGap(module, 0x9000 + 2100), 13);  // the end lands at offset 2047
    EXPECT_EQ(compiler::ModuleGap(module, 0x9000 + 2100 - 13), 0);
    // A span that starts in the next page needs no gap.
    module.spans = {{50, 60}};
    EXPECT_EQ(compiler::ModuleGap(module, 0x9000 + 2100), 0);
}

TEST(LibraryPlacementTest, SearchFindsAnOrderWithoutGaps)
{
    auto c = compiler::backend_test::MakeCompilation(3, 3);
    compiler::LibraryModule a(*c, "A"), b(*c, "B");
    a.bytes.assign(100, 0);
    a.spans = {{10, 60}};
    b.bytes.assign(200, 0);
    // A first would need 13 bytes of gap; B first leaves A at page offset 1800.
    const auto order = compiler::BestPlacementOrder({&a, &b}, 0x9000 + 2100);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], &b);
    EXPECT_EQ(order[1], &a);
}

// Modules that cannot all avoid a page boundary make the gapless search fail on every order; the
// search stops after its budget of tries and still returns a complete order.
TEST(LibraryPlacementTest, SearchOfManyModulesEnds)
{
    auto c = compiler::backend_test::MakeCompilation(3, 3);
    std::vector<std::unique_ptr<compiler::LibraryModule>> modules;
    std::vector<compiler::LibraryModule*> pointers;
    for (int i = 0; i < 24; ++i) {
        modules.push_back(std::make_unique<compiler::LibraryModule>(*c, "M" + std::to_string(i)));
        modules.back()->bytes.assign(300, 0);
        modules.back()->spans = {{0, 300}};
        pointers.push_back(modules.back().get());
    }
    const auto order = compiler::BestPlacementOrder(pointers, 0x10000, 2000);
    EXPECT_EQ(order.size(), pointers.size());
}

}  // namespace
