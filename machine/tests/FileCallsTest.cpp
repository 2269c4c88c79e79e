// The numbered-file calls on PC files and card files. Expected bytes follow from the file formats:
// typed values are a type byte and a big-endian value; text lines end in CR LF.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "errors/Errors.h"
#include "machine/CardFileDevice.h"
#include "machine/FileCalls.h"
#include "machine/SystemCalls.h"
#include "pcode/SystemCallTable.h"
#include "machine/tests/FileCallFixture.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace cardcomm;  // fe codes
namespace SystemVariables = pcode::SystemVariables;

// Open-mode bytes: mode in bits 4-7 (2 Binary, 3 Input, 4 Output, 5 Random, 6 Append), access
// in bits 2-3 (1 Read, 2 Write, 3 Read Write).
constexpr uint8_t Mode(int mode, int access) { return uint8_t(mode << 4 | access << 2); }
constexpr uint8_t BinaryRead = Mode(2, 1), BinaryWrite = Mode(2, 2), BinaryBoth = Mode(2, 3);
constexpr uint8_t InputMode = Mode(3, 1), OutputMode = Mode(4, 2), RandomBoth = Mode(5, 3);
constexpr uint8_t AppendMode = Mode(6, 2);

std::string CallsReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void CallsWriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class FileCallTest : public machinetests::FileCallFixture {
protected:
    int Open(int file, const std::string& name, uint8_t mode, int recordLength = 0) {
        m.PushWord(uint16_t(file));
        m.PushWord(uint16_t(recordLength));
        PushString(name);
        return Call("OpenFile", mode);
    }
    int PrintString(int file, const std::string& text) {
        m.PushWord(uint16_t(file));
        PushString(text);
        const int error = Call("PrintString");
        m.PopWord();
        return error;
    }
    int Close(int file) {
        m.PushWord(uint16_t(file));
        return Call("CloseFile");
    }
    testsupport::TempFolder folder{"files"};
};

TEST_F(FileCallTest, OpenReportsTheFileErrorOfEachMode) {
    const std::string existing = folder / "EXISTS.DAT";
    CallsWriteFile(existing, "x");
    const struct {
        int file;
        std::string name;
        uint8_t mode;
        int recordLength;
        int error;
    } cases[] = {
        {1, existing, BinaryRead, 0, 0},
        {2, folder / "missing.dat", InputMode, 0, feFileNotFound},
        {2, folder / "no/such/folder.dat", OutputMode, 0, feOpenError},
        {2, folder.path.string(), BinaryRead, 0, feFileNotFound},  // a folder is no data file
        {2, existing, Mode(3, 2), 0, feInvalidAccess},             // Input with Write
        {2, existing, Mode(4, 1), 0, feInvalidAccess},             // Output with Read
        {2, existing, Mode(6, 1), 0, feInvalidAccess},             // Append with Read
        {2, existing, 0x74, 0, feInvalidMode},
        {2, existing, Mode(1, 1), 0, feInvalidMode},
        {2, existing, RandomBoth, 0, feBadParameter},
        {2, existing, RandomBoth, 255, feRecordTooLong},
        {1, existing, BinaryRead, 0, feFileOpen},                  // number 1 is in use
        {0, existing, BinaryRead, 0, feBadFilenum},
        {33, existing, BinaryRead, 0, feBadFilenum},
        {3, "exists.dat", BinaryRead, 0, feFileNotFound},          // relative to the folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.file, c.name, c.mode, c.recordLength), c.error) << c.name << " "
                                                                          << int(c.mode);
        EXPECT_EQ(m.sp, 0) << c.name;
    }
    // Names are found without regard to case, relative to the current folder.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    EXPECT_EQ(Open(3, "exists.dat", BinaryRead), 0);
    ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(FileCallTest, TypedWritesUseTheShortestFormAndReadBack) {
    const std::string path = folder / "TYPED.DAT";
    ASSERT_EQ(Open(1, path, OutputMode), 0);
    for (int32_t v : {200, -1, 40000, 0, -32768, 32768}) {
        m.PushWord(1);
        m.PushLong(uint32_t(v));
        EXPECT_EQ(Call("WriteLong"), 0);
        m.PopWord();
    }
    m.PushWord(1);
    m.PushSingle(2.75);
    EXPECT_EQ(Call("WriteSingle"), 0);
    m.PopWord();
    m.PushWord(1);
    PushString(std::string(300, 'q'));
    EXPECT_EQ(Call("WriteString"), 0);
    m.PopWord();
    m.PushWord(1);
    PushString("hi");
    EXPECT_EQ(Call("WriteString"), 0);
    m.PopWord();
    EXPECT_EQ(Close(1), 0);

    const std::string expected = std::string("\x01\xC8", 2) + std::string("\x02\xFF\xFF", 3) +
                                 std::string("\x03\x00\x00\x9C\x40", 5) +
                                 std::string("\x01\x00", 2) + std::string("\x02\x80\x00", 3) +
                                 std::string("\x03\x00\x00\x80\x00", 5) +
                                 std::string("\x04\x40\x30\x00\x00", 5) +  // 2.75 = 0x40300000
                                 std::string("\x06\x01\x2C", 3) + std::string(300, 'q') +
                                 std::string("\x05\x02hi", 4);
    EXPECT_EQ(CallsReadFile(path), expected);

    // Read back as an input statement: numbers, a Single taken as a Long (fraction dropped),
    // strings; a string read as a Long fails the item and every later one.
    ASSERT_EQ(Open(2, path, InputMode), 0);
    m.PushWord(2);
    ASSERT_EQ(Call("StartInput"), 0);
    const int32_t longs[] = {200, -1, 40000, 0, -32768, 32768, 2};
    for (int32_t v : longs) {
        EXPECT_EQ(Call("ReadLong"), 0);
        EXPECT_EQ(int32_t(m.PopLong()), v);
    }
    PushVar();
    EXPECT_EQ(Call("ReadString"), 0);
    EXPECT_EQ(VarText(), std::string(300, 'q'));
    EXPECT_EQ(Call("ReadLong"), feReadError);
    EXPECT_EQ(m.PopLong(), 0u);
    PushVar();
    EXPECT_EQ(Call("ReadString"), 0);  // skipped: the statement already failed
    EXPECT_EQ(VarText(), "");
    EXPECT_EQ(Call("EndInput"), 0);
    EXPECT_EQ(m.PopWord(), 8);  // the items read before the failure
    EXPECT_EQ(m.sp, 0);
}

TEST_F(FileCallTest, TextOutputKeepsColumnsAndEndsLinesWithCrLf) {
    const std::string path = folder / "TEXT.TXT";
    ASSERT_EQ(Open(1, path, OutputMode), 0);
    EXPECT_EQ(PrintString(1, "AB"), 0);
    m.PushWord(1);
    EXPECT_EQ(Call("PrintTab"), 0);  // to column 15: 12 spaces
    EXPECT_EQ(Call("PrintNewLine"), 0);
    m.PushLong(5);
    EXPECT_EQ(Call("PrintLong"), 0);
    m.PushLong(uint32_t(-5));
    EXPECT_EQ(Call("PrintLong"), 0);
    m.PushSingle(-0.5);
    EXPECT_EQ(Call("PrintSingle"), 0);
    m.PushWord(3);
    EXPECT_EQ(Call("PrintSpaces"), 0);
    m.PushWord(2);  // a column left of the present one: new line first
    EXPECT_EQ(Call("SetColumn"), 0);
    m.PopWord();
    EXPECT_EQ(PrintString(1, "x\ny"), 0);  // a line feed in the text counts for the column
    m.PushWord(1);
    m.PushWord(5);
    EXPECT_EQ(Call("SetColumn"), 0);
    EXPECT_EQ(Call("PrintNewLine"), 0);
    m.PopWord();
    EXPECT_EQ(Close(1), 0);
    EXPECT_EQ(CallsReadFile(path), "AB" + std::string(12, ' ') + "\r\n 5 -5 -0.5000000    \r\n x\r\ny   \r\n");

    // ReadLine drops the line end; past the last line it is a read error.
    ASSERT_EQ(Open(1, path, InputMode), 0);
    for (const std::string& line : {"AB" + std::string(12, ' '), std::string(" 5 -5 -0.5000000    "),
                                   std::string(" x")}) {
        m.PushWord(1);
        PushVar();
        EXPECT_EQ(Call("ReadLine"), 0);
        EXPECT_EQ(VarText(), line);
    }
    m.PushWord(1);
    PushVar();
    EXPECT_EQ(Call("ReadLine"), 0);
    m.PushWord(1);
    PushVar();
    EXPECT_EQ(Call("ReadLine"), feReadError);
}

TEST_F(FileCallTest, RecordsAndPositions) {
    const std::string path = folder / "REC.DAT";
    ASSERT_EQ(Open(1, path, RandomBoth, 10), 0);
    m.PushWord(1);
    PushString("abcd");
    EXPECT_EQ(Call("Put"), 0);  // one record: 4 bytes and 6 zero bytes
    m.PushWord(1);
    m.PushLong(3);
    PushString("xy");
    EXPECT_EQ(Call("PutPos"), 0);  // record 3: the file grows to offset 20 first
    m.PushWord(1);
    PushString(std::string(11, 'z'));
    EXPECT_EQ(Call("Put"), feWriteError);  // longer than a record
    m.PushWord(1);
    EXPECT_EQ(Call("GetFilepos"), 0);
    EXPECT_EQ(m.PopLong(), 4u);  // after record 3
    m.PushWord(1);
    EXPECT_EQ(Call("FileLength"), 0);
    EXPECT_EQ(m.PopLong(), 30u);
    m.PushWord(1);
    EXPECT_EQ(Call("EOF"), 0);
    EXPECT_EQ(m.PopWord(), 0xFFFF);

    m.PushWord(1);
    m.PushLong(3);
    m.PushWord(2);
    PushVar();
    EXPECT_EQ(Call("GetPos"), 0);  // record 3 starts at byte 20
    EXPECT_EQ(VarText(), "xy");
    m.PushWord(1);
    m.PushLong(1);
    EXPECT_EQ(Call("SetFilepos"), 0);
    m.PushWord(1);
    m.PushWord(3);
    PushVar();
    EXPECT_EQ(Call("Get"), 0);
    EXPECT_EQ(VarText(), "abc");
    m.PushWord(1);
    m.PushWord(2);
    PushVar();
    EXPECT_EQ(Call("Get"), 0);  // the rest of record 1 was skipped: record 2 (zeros)
    EXPECT_EQ(VarText(), std::string(2, '\0'));

    const struct {
        int32_t position;
        int length;
        int error;
    } bad[] = {
        {0, 1, feSeekError},        // positions are 1-based
        {5, 1, feSeekError},        // beyond the end
        {1, 11, feReadError},       // longer than a record
        {1, 16385, feRecordTooLong},
    };
    for (const auto& c : bad) {
        m.PushWord(1);
        m.PushLong(uint32_t(c.position));
        m.PushWord(uint16_t(c.length));
        PushVar();
        EXPECT_EQ(Call("GetPos"), c.error) << c.position << " " << c.length;
        EXPECT_EQ(m.sp, 0);
    }
    m.PushWord(1);
    m.PushLong(0);
    EXPECT_EQ(Call("SetFilepos"), feSeekError);
    EXPECT_EQ(Close(1), 0);
    EXPECT_EQ(CallsReadFile(path), std::string("abcd\0\0\0\0\0\0", 10) + std::string(10, '\0') +
                                  std::string("xy\0\0\0\0\0\0\0\0", 10));
}

TEST_F(FileCallTest, WrongNumberModeOrAccessReportsItsError) {
    const std::string path = folder / "A.TXT";
    CallsWriteFile(path, "line\r\n");
    ASSERT_EQ(Open(1, path, InputMode), 0);
    ASSERT_EQ(Open(2, path, BinaryRead), 0);
    ASSERT_EQ(Open(3, folder / "B.TXT", AppendMode), 0);
    m.PushWord(1);
    m.PushWord(1);
    PushVar();
    EXPECT_EQ(Call("Get"), feInvalidMode);  // Get needs Binary or Random
    EXPECT_EQ(PrintString(1, "x"), feInvalidAccess);  // an Input file is read only
    m.PushWord(2);
    PushString("x");
    EXPECT_EQ(Call("Put"), feInvalidAccess);
    EXPECT_EQ(m.sp, 0);
    m.PushWord(3);
    PushVar();
    EXPECT_EQ(Call("ReadLine"), feInvalidAccess);
    EXPECT_EQ(Close(4), feFileNotOpen);
    EXPECT_EQ(Close(0), feBadFilenum);
    m.PushWord(0);
    m.PushLong(7);
    EXPECT_EQ(Call("WriteLong"), feBadFilenum);  // typed values never go to the screen
    m.PopWord();
    EXPECT_EQ(Call("CloseAll"), 0);
    EXPECT_EQ(Close(1), feFileNotOpen);
    EXPECT_EQ(m.sp, 0);
}

// The lock bits of the open-mode byte: 1 denies reading, 2 writing, 3 both, to the program's
// other opens of the same file.
TEST_F(FileCallTest, LocksExcludeConflictingOpensOfTheSameFile) {
    const std::string path = folder / "SHARED.DAT";
    CallsWriteFile(path, "keep");
    const struct {
        uint8_t first;
        uint8_t second;
        int error;
    } cases[] = {
        {BinaryRead, BinaryRead, 0},
        {BinaryRead | 1, BinaryRead, feFileNotFound},      // reading denied
        {BinaryRead | 2, BinaryRead, 0},                   // only writing denied
        {BinaryRead | 2, BinaryBoth, feOpenError},
        {BinaryBoth, OutputMode | 1, feOpenError},         // denies the first one's reading
        {BinaryWrite, OutputMode | 1, 0},                  // nobody else reads
        {BinaryBoth, OutputMode | 2, feOpenError},         // denies the first one's writing
        {BinaryRead, InputMode | 3, feFileNotFound},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Open(1, path, c.first), 0);
        EXPECT_EQ(Open(2, path, c.second), c.error) << int(c.first) << " " << int(c.second);
        EXPECT_EQ(Call("CloseAll"), 0);
        if (c.error != 0) {
            EXPECT_EQ(CallsReadFile(path), "keep") << "a refused open truncated";
        }
        CallsWriteFile(path, "keep");
    }
}

TEST_F(FileCallTest, OpenFreeFileAndFreeFileWithEveryNumberInUse) {
    const std::string path = folder / "MANY.DAT";
    CallsWriteFile(path, "");
    for (int i = 1; i <= 32; ++i) {
        m.PushWord(0);
        PushString(path);
        ASSERT_EQ(Call("OpenFreeFile", BinaryRead), 0);
        EXPECT_EQ(m.PopWord(), i);
    }
    m.PushWord(0);
    PushString(path);
    EXPECT_EQ(Call("OpenFreeFile", BinaryRead), feTooManyOpenFiles);
    EXPECT_EQ(m.PopWord(), 0xFFFF);
    EXPECT_EQ(Call("FreeFile"), feTooManyOpenFiles);
    EXPECT_EQ(m.PopWord(), 0xFFFF);
    EXPECT_EQ(Close(7), 0);
    EXPECT_EQ(Call("FreeFile"), 0);
    EXPECT_EQ(m.PopWord(), 7);
}

// Through the run loop: the first file error stays in FileError and the program goes on.
TEST_F(FileCallTest, FileErrorsReachFileErrorAndTheProgramGoesOn) {
    using pcode::Opcode;
    testsupport::Assembler a;
    a.OpW(Opcode::PUCWW, 9).Byte(0x06).Byte(uint8_t(pcode::SystemCallNumber("CloseFile")));
    a.OpW(Opcode::PUCWW, 0).Byte(0x06).Byte(uint8_t(pcode::SystemCallNumber("CloseFile")));
    a.Op(Opcode::EXIT);
    Load(a);
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(m.SysByte(SystemVariables::FileError), feFileNotOpen);
}

// A disk that fills up: the write that meets the limit reports feWriteError.
TEST_F(FileCallTest, AFullDiskIsAWriteError) {
    const std::string path = folder / "FULL.DAT";
    ASSERT_EQ(Open(1, path, BinaryWrite), 0);
    struct Limit {
        rlimit old{};
        void (*oldHandler)(int) = nullptr;
        Limit() {
            getrlimit(RLIMIT_FSIZE, &old);
            oldHandler = signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, oldHandler);
        }
    };
    int error;
    {
        Limit limit;
        m.PushWord(1);
        PushString(std::string(600, 'a'));
        EXPECT_EQ(Call("Put"), 0);
        m.PushWord(1);
        PushString(std::string(600, 'b'));
        error = Call("Put");
    }
    EXPECT_EQ(error, feWriteError);
}

// ---- Card files ---------------------------------------------------------------------------------

struct SentCommand {
    int reader;
    uint8_t subCommand;
    uint16_t le;
    uint8_t p2;
    std::string data;
    bool extended;
};

class ScriptedCardFiles : public machine::CardFileDevice {
public:
    void SendFileCommand(machine::TerminalMachine& m, int reader, uint8_t subCommand, uint16_t le,
                         uint8_t p2, uint16_t dataLength, bool extended) override {
        sent.push_back({reader, subCommand, le, p2,
                        std::string(reinterpret_cast<const char*>(m.commandBuffer), dataLength),
                        extended});
        if (failWith != 0) throw FileException(failWith);
        std::memcpy(m.commandBuffer, answer.data(), answer.size());
        m.commandLength = uint16_t(answer.size());
    }
    bool UsesT0(machine::TerminalMachine&, int) override { return t0; }

    std::vector<SentCommand> sent;
    std::string answer;
    int failWith = 0;
    bool t0 = false;
};

TEST_F(FileCallTest, CardFilesWithoutACardSideFailAsAMissingReader) {
    machine::RegisterCardFileDevice(nullptr);
    m.SetSysWord(SystemVariables::SW1SW2, 0x9000);
    EXPECT_EQ(Open(1, "@:DATA", InputMode), feCommsError);
    EXPECT_EQ(m.SysWord(SystemVariables::SW1SW2), swNoCardReader);
    m.PushWord(1);
    EXPECT_EQ(Call("FreeFile"), 0);
    EXPECT_EQ(m.PopWord(), 1);  // nothing was opened
}

TEST_F(FileCallTest, CardFilesSendTheirSubCommands) {
    ScriptedCardFiles card;
    machine::RegisterCardFileDevice(&card);
    m.SetSysByte(SystemVariables::ComPort, 3);
    card.answer = std::string("\x00\x07", 2);
    ASSERT_EQ(Open(1, "@:DATA", Mode(3, 1) | 1), 0);  // Input, Read, lock read: 0x35
    ASSERT_EQ(card.sent.size(), 1u);
    EXPECT_EQ(card.sent[0].reader, 3);
    EXPECT_EQ(card.sent[0].subCommand, 0x89);
    EXPECT_EQ(card.sent[0].p2, 0x35);
    EXPECT_EQ(card.sent[0].le, 3);
    EXPECT_EQ(card.sent[0].data, std::string("\x00\x00" "DATA", 6));

    card.answer = std::string("\x00\x00\x01\x00", 4);
    m.PushWord(1);
    EXPECT_EQ(Call("FileLength"), 0);
    EXPECT_EQ(m.PopLong(), 256u);
    EXPECT_EQ(card.sent.back().subCommand, 0x8D);
    EXPECT_EQ(card.sent.back().p2, 7);  // the card's handle
    EXPECT_EQ(card.sent.back().le, 5);

    // A wrong answer length is swCardError.
    card.answer = "abc";
    m.SetSysWord(SystemVariables::SW1SW2, 0x9000);
    m.PushWord(1);
    EXPECT_EQ(Call("GetFilepos"), feCommsError);
    EXPECT_EQ(m.PopLong(), 0u);
    EXPECT_EQ(m.SysWord(SystemVariables::SW1SW2), swCardError);

    // A Binary card file: Le of a data length counts the status byte through T=0; a long Put is
    // sent in the extended form; a long text print is refused before anything is sent.
    card.answer = std::string("\x00\x09", 2);
    ASSERT_EQ(Open(2, "@:BIN", BinaryBoth), 0);
    card.answer = "0123456789";
    for (bool t0 : {true, false}) {
        card.t0 = t0;
        m.PushWord(2);
        m.PushWord(10);
        PushVar();
        EXPECT_EQ(Call("Get"), 0);
        EXPECT_EQ(card.sent.back().subCommand, 0x91);
        EXPECT_EQ(card.sent.back().le, t0 ? 11 : 10);
        EXPECT_EQ(VarText(), "0123456789");
    }
    card.answer = "";
    m.PushWord(2);
    PushString(std::string(300, 'p'));
    EXPECT_EQ(Call("Put"), 0);
    EXPECT_EQ(card.sent.back().subCommand, 0x93);
    EXPECT_TRUE(card.sent.back().extended);
    const size_t before = card.sent.size();
    card.answer = std::string("\x00\x0B", 2);
    ASSERT_EQ(Open(3, "@:TXT", OutputMode), 0);
    card.answer = "";
    EXPECT_EQ(PrintString(3, std::string(300, 't')), feRecordTooLong);
    EXPECT_EQ(card.sent.size(), before + 1);  // only the open

    // The card saying "file not open" frees the entry of the file in use.
    card.failWith = feFileNotOpen;
    EXPECT_EQ(PrintString(3, "x"), feFileNotOpen);
    card.failWith = 0;
    EXPECT_EQ(PrintString(3, "x"), feFileNotOpen);  // now from the free entry itself
    EXPECT_EQ(card.sent.size(), before + 2);

    // CloseAll sends one close-all per reader and frees every card file of it.
    EXPECT_EQ(Call("CloseAll"), 0);
    EXPECT_EQ(card.sent.back().subCommand, 0x8B);
    EXPECT_EQ(card.sent.size(), before + 3);
    m.PushWord(2);
    EXPECT_EQ(Call("EOF"), feFileNotOpen);
    m.PopWord();
    machine::RegisterCardFileDevice(nullptr);
}

}  // namespace
