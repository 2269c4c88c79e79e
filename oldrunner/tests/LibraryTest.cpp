// The run-time libraries MISC, MATH and IDEA as a program calls them: arguments on the stack,
// results below them, failures in the library error word. Function f of a library is called at
// 0x7000 + f; the error word is v7 (0x104E).
#include "Harness.h"

#include "testsupport/TempFolder.h"

#include <ctime>
#include <filesystem>

namespace oldrunner::test {
namespace {

// Builds the assembler text that binds one library to the address window from 0x7000 to 0x7200.
// Addresses are written in decimal, so function 102 becomes ".entry 102, 28774", the same address
// that Call produces. A test has to list here the functions it calls. Passing false for errorWord
// leaves out entry 0, which makes the load itself fail.
std::string Library(const std::string& name, const std::vector<int>& functions, bool errorWord = true) {
    std::string out = ".library \"" + name + "\", 1, 0, 3, 21, 0x7000, 0x7200\n";
    if (errorWord) out += ".entry 0, v7\n";
    for (int f : functions) out += ".entry " + std::to_string(f) + ", " + std::to_string(0x7000 + f) + "\n";
    return out;
}

std::string Call(int function) { return "CALL " + std::to_string(0x7000 + function) + "\n"; }

// Pushes a Single given by its bits.
std::string PushSingle(uint32_t bits) {
    // The high word is pushed first: 0x40400000 (3.0) becomes PUCWW 16448 and then PUCWW 0. The
    // two words take four bytes, which the ADDSP amounts in the tests count on.
    return "PUCWW " + std::to_string(bits >> 16) + "\nPUCWW " + std::to_string(bits & 0xFFFF) + "\n";
}

TEST(OldMathLibrary, FunctionsAndTheirErrors) {
    // Results worked out by hand (IEEE single bits); errors: domain 4101, singularity 4102,
    // overflow 4103, underflow 4104.
    struct Case {
        const char* name;
        int function;
        // In push order, so the first argument lies deepest: pow(2, 10) pushes 2.0 and then 10.0.
        std::vector<uint32_t> arguments;
        // Compared bit for bit, without a tolerance. Where an error is expected the result is 0.
        uint32_t result;
        // exp(100) would still fit a double, so its overflow shows only against the range of a
        // Single. cosh(1000) and exp(-1000) are beyond the range of a double as well.
        uint16_t error;
    } cases[] = {
        {"pow(2, 10)", 102, {0x40000000, 0x41200000}, 0x44800000, 0},
        {"hypot(3, 4)", 106, {0x40400000, 0x40800000}, 0x40A00000, 0},
        {"atan2(1, 1)", 113, {0x3F800000, 0x3F800000}, 0x3F490FDB, 0},  // pi/4
        {"floor(-1.5)", 100, {0xBFC00000}, 0xC0000000, 0},
        {"ceil(-1.5)", 101, {0xBFC00000}, 0xBF800000, 0},
        {"log10(100)", 105, {0x42C80000}, 0x40000000, 0},
        {"cos(0)", 108, {0x00000000}, 0x3F800000, 0},
        {"log(-1)", 104, {0xBF800000}, 0, 0x4101},
        {"asin(2)", 110, {0x40000000}, 0, 0x4101},
        {"log(0)", 104, {0x00000000}, 0, 0x4102},
        {"exp(100)", 103, {0x42C80000}, 0, 0x4103},  // 2.7e43 does not fit a Single
        {"cosh(1000)", 115, {0x447A0000}, 0, 0x4103},
        {"exp(-1000)", 103, {0xC47A0000}, 0, 0x4104},
    };
    // A new machine for each case keeps an error word or result from one case out of the next.
    for (const auto& c : cases) {
        // The filler is not zero on purpose: the failing cases expect 0, so they pass only if the
        // library stores that 0 itself.
        std::string code = PushSingle(0x12345678);  // the result's room
        for (uint32_t a : c.arguments) code += PushSingle(a);
        // The called function leaves its arguments on the stack. With two Singles the caller drops
        // 8 bytes, which puts the result's four bytes on top for POELW to move to 0x1050.
        code += Call(c.function) + "ADDSP " + std::to_string(-4 * int(c.arguments.size())) + "\nPOELW 0x1050\nEXIT";
        auto machine = LoadFixture(code, Library("MATH", {c.function}));
        ASSERT_TRUE(machine) << c.name;
        ASSERT_EQ(RunFixture(*machine), kStepEnd) << c.name;
        EXPECT_EQ(machine->Long(0x1050), c.result) << c.name;
        EXPECT_EQ(machine->Word(0x104E), c.error) << c.name;
    }
}

// Two stages of failure: an unknown function number still loads and stops the program when it is
// called, while a missing error word or an unknown library name already stops the load.
TEST(OldLibraries, UnknownFunctionsAndMissingItems) {
    struct Case {
        std::string library;
        // Numbers next to valid ones are used where possible: 99 lies just below MATH's floor at
        // 100, and 102 just after IDEA's 100 and 101.
        int function;
    } cases[] = {{"MATH", 117}, {"MATH", 99}, {"MISC", 200}, {"IDEA", 102}};
    for (const auto& c : cases) {
        auto machine = LoadFixture(Call(c.function) + "EXIT", Library(c.library, {c.function}));
        ASSERT_TRUE(machine);
        EXPECT_EQ(RunFixture(*machine), kStepError);
        EXPECT_EQ(machine->PCodeError(), 21) << c.library << " " << c.function;
    }
    for (const std::string name : {"MISC", "MATH", "IDEA"}) {
        // LoadResources is called directly because its return code is what is being checked.
        // Function 100 is bound here, so the absent entry 0 is what gives 109.
        std::unique_ptr<TerminalMachine> machine;
        EXPECT_EQ(LoadResources(AssembleOrFail(FixtureSource("EXIT", Library(name, {100}, false))), machine), 109)
            << name;
    }
    std::unique_ptr<TerminalMachine> machine;
    // Library names are case sensitive. This source has its error word, so the lower-case name
    // alone causes the failure, with a code of its own.
    EXPECT_EQ(LoadResources(AssembleOrFail(FixtureSource("EXIT", Library("math", {100}))), machine), 107);
}

TEST(OldLibraries, TheLastBoundErrorWordTakesEveryError) {
    // MATH binds v6 as its error word, IDEA (bound after it) v7: MATH's error lands in v7.
    const std::string data = ".library \"MATH\", 1, 0, 3, 21, 0x7000, 0x7200\n.entry 0, v6\n.entry 104, 0x7068\n"
                             ".library \"IDEA\", 1, 0, 3, 21, 0x7300, 0x7400\n.entry 0, v7\n.entry 100, 0x7364\n";
    // Calls log(-1), a domain error: 0x7068 is 0x7000 + 104. The result is not looked at, so ADDSP
    // -8 drops the argument and the result's room together.
    auto machine = LoadFixture(PushSingle(0) + PushSingle(0xBF800000) + "CALL 0x7068\nADDSP -8\nEXIT", data);
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    // v6 and v7 are the words at 0x104C and 0x104E. IDEA is never called here; binding it is
    // enough to redirect MATH's error, so the machine has one error word and not one per library.
    EXPECT_EQ(machine->Word(0x104C), 0);
    EXPECT_EQ(machine->Word(0x104E), 0x4101);
}

TEST(OldIdeaLibrary, EncryptDecryptAndShortArguments) {
    // The cipher's published example: key 0001 0002 ... 0008, block 0000 0001 0002 0003.
    const std::string data = Library("IDEA", {100, 101}) +
                             ".seg 0x1080\nkey: .byte 0,1,0,2,0,3,0,4,0,5,0,6,0,7,0,8\n"
                             "block: .byte 0,0,0,1,0,2,0,3\n";
    // Every argument is a length byte and an address word, 3 bytes, so three of them are removed
    // with ADDSP -9. Length 0xFF goes with the address of a string variable, other lengths with
    // bytes in the data segment. The order is output, key, input. The second call decrypts what
    // the first left in v0, so the calls cannot be swapped.
    auto machine = LoadFixture("PUCCB 0xFF\nPUCWW v0\nPUCCB 16\nPUCWW key\nPUCCB 8\nPUCWW block\n" + Call(100) +
                                   "ADDSP -9\n"
                                   "PUCCB 0xFF\nPUCWW v1\nPUCCB 16\nPUCWW key\nPUCCB 0xFF\nPUCWW v0\n" + Call(101) +
                                   "ADDSP -9\n"
                                   "PUCCB 0xFF\nPUCWW v2\nPUCCB 15\nPUCWW key\nPUCCB 8\nPUCWW block\n" + Call(100) +
                                   "ADDSP -9\nEXIT",
                               data);
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    // Reads a string variable by its word's address: 0x1040, 0x1042 and 0x1044 are v0, v1 and v2.
    auto hex = [&](uint16_t at) {
        const std::string s = StringAt(*machine, {0xFF, at});
        return Hex({s.begin(), s.end()});
    };
    EXPECT_EQ(hex(0x1040), "11FBED2B01986DE5");
    EXPECT_EQ(hex(0x1042), "0000000100020003");
    EXPECT_EQ(hex(0x1044), "");  // nothing stored for a 15-byte key
    // Set by the third call, whose key is too short. That the first two worked is seen from their
    // outputs, not from this word.
    EXPECT_EQ(machine->Word(0x104E), 0x4301);
}

TEST(OldIdeaLibrary, AgreesWithPythonCryptography) {
    const std::string key = "2BD6459F82C5B300952C49104881FF48", block = "F129A6601EF62A47";
    // One block in ECB mode without finalizing, so the output is the bare cipher result with no
    // padding to strip.
    const auto out = testsupport::RunPython(
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "c = Cipher(algorithms.IDEA(bytes.fromhex('" + key + "')), modes.ECB()).encryptor()\n"
        "print(c.update(bytes.fromhex('" + block + "')).hex().upper())\n",
        "");
    // A good run prints 16 hexadecimal digits and a newline, 17 characters. Any other length
    // counts as Python or its cipher being unavailable, and the test is skipped.
    if (!out || out->size() != 17) GTEST_SKIP() << "python3-cryptography with IDEA is needed";
    const std::string expected = out->substr(0, 16);
    std::string bytes;
    // Turns the hexadecimal text into a decimal .byte list: "2BD6" becomes "43,214,". The comma
    // left at the end is removed below.
    for (size_t i = 0; i < key.size(); i += 2) bytes += std::to_string(std::stoi(key.substr(i, 2), nullptr, 16)) + ",";
    std::string blockBytes;
    for (size_t i = 0; i < block.size(); i += 2)
        blockBytes += std::to_string(std::stoi(block.substr(i, 2), nullptr, 16)) + ",";
    bytes.pop_back();
    blockBytes.pop_back();
    auto machine = LoadFixture("PUCCB 0xFF\nPUCWW v0\nPUCCB 16\nPUCWW key\nPUCCB 8\nPUCWW block\n" + Call(100) +
                                   "ADDSP -9\nEXIT",
                               Library("IDEA", {100}) + ".seg 0x1080\nkey: .byte " + bytes + "\nblock: .byte " +
                                   blockBytes + "\n");
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    const std::string s = StringAt(*machine, {0xFF, 0x1040});
    EXPECT_EQ(Hex({s.begin(), s.end()}), expected);
}

TEST(OldMiscLibrary, TimeDatesAndTheShell) {
    testsupport::TempFolder folder("oldmisc");
    const std::string marker = folder / "ran it";
    // Two date-time records: 2024-02-28 23:59:59.500 and 2024-03-01 00:00:01.250 (a leap year):
    // one day and 2 s apart, less 250 ms.
    const std::string data = Library("MISC", {101, 102, 104, 105}) +
                             ".seg 0x1080\ncommand: .byte \"echo x > '" + marker + "'\"\ncommand_end:\n";
    // Room for results is reserved before the call. GetDateTime fills seven words; dropping 12
    // bytes leaves the lowest one, the year, on top. Function 102 gets two such records, 28 bytes,
    // the earlier one first. The command's length is computed by the assembler from the two
    // labels, so it follows the length of the temporary path.
    const std::string code =
        "PUCWW 0\nPUCWW 0\n" + Call(105) + "POELW 0x1050\n"  // Time
        "ADDSP 14\n" + Call(101) + "ADDSP -12\nPOEWW 0x1058\n"  // GetDateTime: the year at SP - 14
        "PUCWW 0\nPUCWW 0\n"
        "PUCWW 2024\nPUCWW 2\nPUCWW 28\nPUCWW 23\nPUCWW 59\nPUCWW 59\nPUCWW 500\n"
        "PUCWW 2024\nPUCWW 3\nPUCWW 1\nPUCWW 0\nPUCWW 0\nPUCWW 1\nPUCWW 250\n" +
        Call(102) + "ADDSP -28\nPOELW 0x1054\n"
        "PUCCB command_end-command\nPUCWW command\n" + Call(104) + "ADDSP -3\nEXIT";
    auto machine = LoadFixture(code, data);
    ASSERT_TRUE(machine);
    // Taken before the run so that it bounds the program's own reading of the clock from below.
    const auto before = std::time(nullptr);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_GE(int64_t(machine->Long(0x1050)), int64_t(before) - 1);
    EXPECT_LE(int64_t(machine->Long(0x1050)), int64_t(std::time(nullptr)) + 1);
    struct tm local{};
    localtime_r(&before, &local);
    // The tolerance of one year covers a run that crosses New Year after the clock was read above.
    EXPECT_NEAR(int(machine->Word(0x1058)), local.tm_year + 1900, 1);  // GetDateTime's year
    // In milliseconds: 86,400,000 for the day that February 29 adds, plus 1,750 from 23:59:59.500
    // to 00:00:01.250. Without the leap day it would be 1,750.
    EXPECT_EQ(machine->Long(0x1054), 86401750u);
    EXPECT_EQ(machine->Word(0x104E), 0);
    // The whole text went to the shell as one argument (the quoted name has a blank).
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace oldrunner::test
