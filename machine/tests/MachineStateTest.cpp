/*
 * Checks the machine's state around a run: loading data blocks, resetting, passing program
 * arguments, looking up keys, seeding the random generator and keeping library records. Most tests
 * load a program of a single EXIT, which leaves a freshly reset machine, and then call the
 * machine's methods directly and inspect its memory and system variables. The random source is
 * shared beyond one machine, so the seeding test installs its own and leaves a changing one
 * behind.
 */
#include "testsupport/MachineTestSupport.h"

#include <algorithm>
#include <cstring>

#include "machine/RandomSource.h"

using pcode::Opcode;
namespace SystemVariables = pcode::SystemVariables;
using namespace machine;
using namespace testsupport;

namespace {

using MachineStateTest = MachineTest;

TEST_F(MachineStateTest, DataBlocksAreCheckedAgainstTheirLengthsAndTheMemory) {
    // The third little-endian word is the number of blocks, here none. Each block is an address
    // word, a length word and that many bytes.
    const std::vector<uint8_t> empty = {0, 0x10, 0, 0x10, 0, 0};
    EXPECT_NO_THROW(m.LoadDataBlocks(empty.data(), empty.size()));
    // One byte more than the announced blocks use up, which is an error too.
    const std::vector<uint8_t> extra = {0, 0x10, 0, 0x10, 0, 0, 0};

    // Two blocks, the second one longer than the bytes left: the first stays copied.
    const std::vector<uint8_t> cut = {0, 0x10, 0, 0x10, 2, 0, 0x00, 0x11, 1, 0, 0x5A,
                                      0x10, 0x11, 5, 0, 1, 2};
    // One block running past the end of the memory.
    const std::vector<uint8_t> past = {0, 0x10, 0, 0x10, 1, 0, 0xFF, 0xFF, 2, 0, 1, 2};
    const std::vector<uint8_t> shortHeader = {0, 0x10, 0, 0x10, 1};
    // One block is announced, but the list ends after its address.
    const std::vector<uint8_t> missingBlock = {0, 0x10, 0, 0x10, 1, 0, 0, 0x11};
    for (const auto* data : {&extra, &cut, &past, &shortHeader, &missingBlock}) {
        try {
            m.LoadDataBlocks(data->data(), data->size());
            ADD_FAILURE() << "accepted a block list of " << data->size() << " bytes";
        } catch (const FileException& e) {
            EXPECT_EQ(e.code, feBadVQFile);
        }
    }
    // The 0x5A comes from the first block of the cut list, copied before its second block was
    // refused.
    EXPECT_EQ(m.ReadByte(0x1100), 0x5A);
    // Two bytes at 0xFFFF do not fit, and not even the one that would fit is written.
    EXPECT_EQ(m.ReadByte(0xFFFF), 0);
}

TEST_F(MachineStateTest, ResetPreparesARun) {
    Assembler a;
    a.Op(Opcode::EXIT);
    // Set before Load, because the reset takes the program's cursor from the console.
    console.cursorColumn = 4;
    console.cursorRow = 7;
    Load(a);
    // Without clearing, the program's cursor is one more than the console's.
    EXPECT_EQ(m.SysWord(SystemVariables::CursorX), 5);
    EXPECT_EQ(m.SysWord(SystemVariables::CursorY), 8);
    EXPECT_EQ(m.SysByte(SystemVariables::FgCol), 7);
    EXPECT_EQ(console.fillCharacter, -1);
    EXPECT_EQ(console.keyQueueClears, 1);
    EXPECT_EQ(m.executionState.load(), msReset);
    EXPECT_EQ(m.SysWord(svRamEnd), RamEnd);

    // Disturbs a variable and the overflow switch so that the checks below can see the reset
    // restore them.
    m.WriteByte(Vars, 9);
    m.overflowCheck = false;
    m.Reset(true);
    EXPECT_EQ(console.fillCharacter, 0x20);
    EXPECT_EQ(console.fillAttribute, 7);
    EXPECT_EQ(console.refreshes, 1);
    EXPECT_EQ(m.SysWord(SystemVariables::CursorX), 1);
    EXPECT_EQ(m.SysWord(SystemVariables::CursorY), 1);
    EXPECT_EQ(m.ReadByte(Vars), 0);  // the RAM area starts afresh
    EXPECT_TRUE(m.overflowCheck);

    // A machine with no program loaded resets too.
    TestMachine fresh;
    EXPECT_NO_THROW(fresh.Reset(false));
    EXPECT_EQ(fresh.executionState.load(), msReset);
}

TEST_F(MachineStateTest, ProgramArgumentsBecomeAStringArray) {
    Load(Assembler().Op(Opcode::EXIT));
    // A marker value: an empty argument list must set the count to 0 and leave this variable
    // alone.
    m.SetSysWord(svArguments, 0x1234);
    m.SetProgramArguments(std::vector<std::string>{});
    EXPECT_EQ(m.SysByte(SystemVariables::nParams), 0);
    EXPECT_EQ(m.SysWord(svArguments), 0x1234);

    m.Reset(false);
    m.SetProgramArguments({"a", "bc", ""});
    EXPECT_EQ(m.SysByte(SystemVariables::nParams), 3);
    EXPECT_EQ(m.SysWord(svArguments + 4), 1);
    EXPECT_EQ(m.SysWord(svArguments + 6), 3);
    const uint16_t table = m.SysWord(svArguments);
    ASSERT_NE(table, 0);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        // The table holds one word per string, pointing to a length word with the characters after
        // it. An empty string has a block of its own too, so its entry is not 0.
        const uint16_t header = Word(table + 2 * i);
        ASSERT_NE(header, 0);
        texts.push_back(Text(header + 2, Word(header)));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "bc", ""}));

    // No room in either heap.
    m.Reset(false);
    // A heap block starts with its length word, so one used block of 0x0FFE bytes takes 0x1000
    // with its header, and 0x07FE takes 0x800. This must follow the reset, which would clear it.
    m.WriteWord(RamHeap, 0x0FFE);
    m.WriteWord(EepromHeap, 0x07FE);
    try {
        m.SetProgramArguments({"x"});
        ADD_FAILURE();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "Command-line parameters: not enough memory");
    }
}

TEST_F(MachineStateTest, KeysAreReadFromTheProgramsKeyTable) {
    Load(Assembler().Op(Opcode::EXIT));
    // The table has one word per key number, so key 5 is at offset 10. Entry 6 stays 0, which
    // means no key: a null pointer and length 0.
    const uint16_t table = Vars + 0x100;
    m.SetSysWord(svKeyTable, table);
    m.WriteWord(table + 2 * 5, RamHeap);  // key 5: a used heap block of 3 bytes
    m.WriteWord(RamHeap, 3);
    m.WriteByte(RamHeap + 2, 0xA1);
    uint16_t length = 99;
    const uint8_t* key = m.GetKey(5, length);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(key[0], 0xA1);
    EXPECT_EQ(m.GetKeyLength(5), 3);
    EXPECT_EQ(m.GetKey(6, length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(m.GetKeyLength(6), 0);

    // The encryption settings are the program's variables.
    m.SetSysByte(SystemVariables::Algorithm, 0x22);
    EXPECT_EQ(*m.AlgorithmByte(), 0x22);
    EXPECT_EQ(m.PolynomialBBytes(), m.Mem(DataStart + 30, 4));
    EXPECT_TRUE(m.autoEncryption);
}

// Holds the seed last handed to RecordSeed, so that a test can look at it after SeedRandom
// returns.
uint8_t lastSeed[64];
size_t lastSeedLength = 0;
void RecordSeed(const uint8_t* seed, size_t length) {
    lastSeedLength = length;
    std::memcpy(lastSeed, seed, std::min(length, sizeof lastSeed));
}
void CountingBytes(uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = uint8_t(i + 1);
}

TEST(RandomSeed, MixesTheClockWithSystemEntropyAndFeedsRand) {
    SetRandomSource({RecordSeed, CountingBytes});
    TerminalMachine::SeedRandom();
    ASSERT_GE(lastSeedLength, 26u);
    // Copied now, because the next SeedRandom overwrites the recorded seed.
    std::vector<uint8_t> first(lastSeed, lastSeed + lastSeedLength);
    TerminalMachine::SeedRandom();
    EXPECT_NE(std::vector<uint8_t>(lastSeed, lastSeed + lastSeedLength), first);

    TestMachine m;
    uint8_t code[] = {uint8_t(Opcode::RAND), uint8_t(Opcode::EXIT)};
    // Set up by hand instead of through Load. The stack starts at address 0, so the four bytes
    // pushed by RAND are read from there after EXIT; the limits of 0x100 give them room.
    m.code = code;
    m.codeLength = 2;
    m.dataStart = m.stackLimit = m.ramEnd = 0x100;
    m.Run();
    EXPECT_EQ(m.ReadLong(0), 0x04030201u);  // the generator's bytes, little-endian
    // Leave a generator whose bytes keep changing for the other tests.
    SetRandomSource({[](const uint8_t*, size_t) {}, [](uint8_t* out, size_t n) {
                         // The counter lives on between calls, so two RANDs in a row get different
                         // bytes, such as 0 to 3 and then 4 to 7.
                         static uint8_t next = 0;
                         for (size_t i = 0; i < n; ++i) out[i] = next++;
                     }});
}

struct CounterState : TerminalMachine::LibraryStateBase {
    int calls = 0;
};
// A second record type, whose initial 7 shows that the record was constructed as this type.
struct OtherState : TerminalMachine::LibraryStateBase {
    int value = 7;
};

// Each library number has its own record, created on first use and kept across resets; two
// machines never share one, and a library number keeps the type of its first record.
TEST_F(MachineStateTest, LibraryStateIsHeldPerLibraryNumber) {
    CounterState& sha = m.LibraryStateOf<CounterState>(0xC2);
    ++sha.calls;
    CounterState& md5 = m.LibraryStateOf<CounterState>(0xC5);
    EXPECT_NE(&sha, &md5);
    EXPECT_EQ(md5.calls, 0);
    EXPECT_EQ(m.LibraryStateOf<OtherState>(0xCF).value, 7);
    m.Reset(false);
    // The address must be the same even though other records were created since; callers may hold
    // the reference across a reset.
    EXPECT_EQ(&m.LibraryStateOf<CounterState>(0xC2), &sha);
    EXPECT_EQ(sha.calls, 1);
    TestMachine other;
    EXPECT_EQ(other.LibraryStateOf<CounterState>(0xC2).calls, 0);
    // Asking for a number under another type throws instead of handing out the existing record as
    // something it is not.
    EXPECT_THROW(m.LibraryStateOf<OtherState>(0xC2), FatalError);
}

}  // namespace
