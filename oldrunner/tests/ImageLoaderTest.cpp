// The embedded image: versions, machine type, memory blocks, library records and the messages of
// the load errors.
#include "Harness.h"

#include "oldrunner/Libraries.h"

namespace oldrunner::test {
namespace {

using Resources = std::vector<platform::ResourceItem>;

// With the default arguments this is a loadable program of one EXIT. The tests below start from it
// and swap a resource or two, so an error code can be put down to that change and not to the rest
// of the image.
Resources Base(const std::string& code = "EXIT", const std::string& data = "") {
    return AssembleOrFail(FixtureSource(code, data));
}

// Overwrites the first resource of that name, or appends one when none exists, so a caller need
// not know whether the assembler already produced it.
void Replace(Resources& r, const std::string& name, std::vector<uint8_t> bytes) {
    for (auto& item : r)
        if (item.name == name) {
            item.data = std::move(bytes);
            return;
        }
    r.push_back({name, std::move(bytes)});
}

// Erases each resource of that name and does nothing when there is none.
void Remove(Resources& r, const std::string& name) {
    std::erase_if(r, [&](const platform::ResourceItem& i) { return i.name == name; });
}

// Keeps only the result code; the machine, if one was built, is destroyed on return. Nothing is
// reset or run, so the code comes from loading alone.
int Load(const Resources& r) {
    std::unique_ptr<TerminalMachine> machine;
    return LoadResources(r, machine);
}

// VERS holds the image format (major, minor), then the runner version it needs (major, minor). The
// major number decides first: needing 4.0 is refused although its minor 0 is below 21. VMTP is a
// word with the low byte first, so {1, 0} is 1 and {0, 1} is 0x100; both are refused with 103.
TEST(OldImage, VersionsAndMachineType) {
    struct Case {
        const char* name;
        std::vector<uint8_t> vers, vmtp;
        int result;
    } cases[] = {
        {"3.20 for 3.21", {3, 20, 3, 21}, {0, 0}, 0},
        {"image format 3.19", {3, 19, 3, 0}, {0, 0}, 102},
        {"needs runner 3.22", {3, 20, 3, 22}, {0, 0}, 101},
        {"needs runner 4.0", {3, 20, 4, 0}, {0, 0}, 101},
        {"image format 4.0", {4, 0, 3, 21}, {0, 0}, 0},
        {"two-byte VERS", {3, 20}, {0, 0}, 102},
        {"three-byte VERS", {3, 20, 3}, {0, 0}, 105},
        {"card program", {3, 20, 3, 21}, {1, 0}, 103},
        {"type 0x100", {3, 20, 3, 21}, {0, 1}, 103},
        {"VMTP of 4 bytes", {3, 20, 3, 21}, {0, 0, 0, 0}, 105},
    };
    // Each case gets a fresh image, so a replaced resource cannot leak into the next one.
    for (const auto& c : cases) {
        auto r = Base();
        Replace(r, "VERS", c.vers);
        Replace(r, "VMTP", c.vmtp);
        EXPECT_EQ(Load(r), c.result) << c.name;
    }
}

TEST(OldImage, MemoryBlocksMustUseUpTheirResource) {
    using B = std::vector<uint8_t>;
    // The data is a run of words, low byte first: area start, area size, segment count, then per
    // segment its address, its length and its bytes. In "one segment" that reads start 0x1000,
    // size 0x0100, count 1, then two bytes for 0x1000. The limit on the area's end is exact:
    // 0xFF00 + 0x00FF = 0xFFFF loads, while 0xFF00 + 0x0100 = 0x10000 gives 105.
    struct Case {
        const char* name;
        B data;
        int result;
    } cases[] = {
        {"empty area at 0x0100", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0},
        {"area reaching 0x10000", {0x00, 0xFF, 0x00, 0x01, 0x00, 0x00}, 105},
        {"area up to 0xFFFF", {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}, 0},
        {"one segment", {0x00, 0x10, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x02, 0x00, 0xAA, 0xBB}, 0},
        {"count larger than the segments", {0x00, 0x10, 0x00, 0x01, 0x02, 0x00, 0x00, 0x10, 0x02, 0x00, 0xAA, 0xBB}, 105},
        {"bytes after the last segment", {0x00, 0x10, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x01, 0x00, 0xAA, 0xBB}, 105},
        {"segment longer than the resource", {0x00, 0x10, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x05, 0x00, 0xAA}, 105},
        {"segment past the top of memory", {0x00, 0x10, 0x00, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xAA, 0xBB}, 105},
        {"five bytes", {0x00, 0x10, 0x00, 0x01, 0x00}, 105},
    };
    for (const auto& c : cases) {
        auto r = Base();
        Replace(r, "DATA", c.data);
        EXPECT_EQ(Load(r), c.result) << c.name;
    }
    // CODE is required: a single byte and no resource at all both give 105, the code used for
    // malformed data.
    auto noCode = Base();
    Replace(noCode, "CODE", {0});
    EXPECT_EQ(Load(noCode), 105);
    Remove(noCode, "CODE");
    EXPECT_EQ(Load(noCode), 105);
}

TEST(OldImage, AreasAndBoundsComeFromTheImage) {
    std::unique_ptr<TerminalMachine> machine;
    // LoadResources is called directly, without the Reset that LoadFixture adds, so the values
    // below are what loading itself leaves. The area ends are start plus size: 0x1000 + 0x3000 =
    // 0x4000 and 0x8000 + 0x0800 = 0x8800.
    ASSERT_EQ(LoadResources(Base("EXIT", ".seg 0x2000\n.byte 1, 2, 3\n.seg 0x8010\n.byte 9"), machine), 0);
    EXPECT_EQ(machine->dataBase, 0x1000);
    EXPECT_EQ(machine->stackLimit, 0x1000);
    EXPECT_EQ(machine->ramHeapStart, 0x1100);
    EXPECT_EQ(machine->ramHeapEnd, 0x4000);
    EXPECT_EQ(machine->eepromHeapStart, 0x8100);
    EXPECT_EQ(machine->eepromStart, 0x8000);
    EXPECT_EQ(machine->eepromEnd, 0x8800);
    EXPECT_EQ(machine->Byte(0x2001), 2);
    EXPECT_EQ(machine->Byte(0x2003), 0);     // RAM is cleared
    EXPECT_EQ(machine->Byte(0x8010), 9);
    EXPECT_EQ(machine->Byte(0x8011), 0xFF);  // EEPROM is erased
    // This fixture names no library, and the lowest entry address is then the top value 0xFFFF.
    EXPECT_EQ(machine->lowestLibraryEntry, 0xFFFF);
}

// A LIBR resource: names block, then records (name offset, version, needed version, first and
// last entry address, entries).
std::vector<uint8_t> Libr(const std::string& name, std::vector<uint8_t> needed,
                          std::vector<std::pair<uint16_t, uint16_t>> entries, uint16_t first = 0x0100,
                          uint16_t last = 0x0110) {
    std::vector<uint8_t> out;
    // Words go in low byte first, unlike the big-endian words on the machine's stack.
    auto word = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    // The block length counts the terminating zero: "SHA-1" gives 6. With three entries the whole
    // resource is 2 + 6 + 2 + 12 + 12 = 34 bytes.
    word(uint16_t(name.size() + 1));
    for (char c : name) out.push_back(uint8_t(c));
    out.push_back(0);
    word(1);           // one record
    word(0);           // its name at offset 0
    out.push_back(1);  // library version
    out.push_back(0);
    // The needed runner version, major then minor; callers must pass at least two bytes.
    out.push_back(needed[0]);
    out.push_back(needed[1]);
    word(first);
    word(last);
    // The count is taken from the list and so agrees with it; a table that is too short has to be
    // made by cutting bytes off the result.
    word(uint16_t(entries.size()));
    for (auto [number, address] : entries) {
        word(number);
        word(address);
    }
    return out;
}

TEST(OldImage, LibraryRecords) {
    // Entry 0 lies in the default address range 0x0100 to 0x0110, while 100 and 101 point at v0
    // and v1 in the fixture's data. MISC is the other way round: its item 0 is the data word and
    // 100 the address in the range.
    const std::vector<std::pair<uint16_t, uint16_t>> sha = {{0, 0x100}, {100, 0x1040}, {101, 0x1042}};
    // Names must match exactly, so a trailing blank or lower case gives 107. The cut-short case
    // loses two bytes, the address of entry 101, and the next one announces 255 bytes of names but
    // holds one.
    struct Case {
        const char* name;
        std::vector<uint8_t> libr;
        int result;
    } cases[] = {
        {"SHA-1 with its data", Libr("SHA-1", {3, 21}, sha), 0},
        {"SHA-1L", Libr("SHA-1L", {3, 0}, sha), 0},
        {"SHA-1 without item 101", Libr("SHA-1", {3, 21}, {{0, 0x100}, {100, 0x1040}}), 109},
        {"MISC without the error word", Libr("MISC", {3, 21}, {{100, 0x100}}), 109},
        {"MISC with the error word", Libr("MISC", {3, 21}, {{0, 0x1040}, {100, 0x100}}), 0},
        {"name with a trailing blank", Libr("MISC ", {3, 21}, {{0, 0x1040}}), 107},
        {"name in lower case", Libr("misc", {3, 21}, {{0, 0x1040}}), 107},
        {"needs runner 3.22", Libr("SHA-1", {3, 22}, sha), 108},
        {"entry table cut short", [&] { auto l = Libr("SHA-1", {3, 21}, sha); l.erase(l.end() - 2, l.end()); return l; }(), 105},
        {"names longer than the resource", {0xFF, 0x00, 'A'}, 105},
        {"one byte", {0x00}, 105},
    };
    for (const auto& c : cases) {
        auto r = Base();
        Replace(r, "LIBR", c.libr);
        EXPECT_EQ(Load(r), c.result) << c.name;
    }
}

TEST(OldImage, LoadErrorMessages) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {4, "/x/w: file not found"},
        {8, "/x/w: file read error"},
        {32, "Insufficient memory"},
        {101, "/x/w: unknown version (software update required)"},
        {102, "/x/w: obsolete version (please re-compile)"},
        {103, "/x/w is not a Terminal program image"},
        {104, "/x/w is not a Velmora Image File"},
        {105, "/x/w: error in file"},
        {106, "/x/w: error 106 loading file"},
        {107, "/x/w contains an unrecognised library"},
        {108, "/x/w: unsupported library version (software update required)"},
        {109, "/x/w: library data missing - use Velmora .DEF files to include libraries"},
        {110, "/x/w: bad library data"},
        {200, "/x/w: error -56 loading file"},  // the code as a signed byte
    };
    // Code 106 has no wording of its own and falls back to the general text with its number. Code
    // 200 takes the same route and prints as 200 - 256 = -56.
    for (const auto& c : cases) EXPECT_EQ(ImageLoadErrorText(c.code, "/x/w", "Terminal"), c.text);
    // Code 0 means the image loaded, so there is no text for it.
    EXPECT_EQ(ImageLoadErrorText(0, "/x/w", "Terminal"), "");
}

}  // namespace
}  // namespace oldrunner::test
