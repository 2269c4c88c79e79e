// Folder and file-management calls on PC names (drive letters mapped onto Linux folders) and on
// card names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "errors/Errors.h"
#include "machine/CardFileDevice.h"
#include "machine/tests/FileCallFixture.h"
#include "platform/DrivePaths.h"
#include "platform/Registry.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace cardcomm;  // fe codes
namespace fs = std::filesystem;
namespace SystemVariables = pcode::SystemVariables;

// The Windows form of a Linux folder on drive C: (the root).
std::string OnDriveC(const fs::path& path) {
    // The path must be absolute: its leading slash becomes the root after the drive, so /tmp/x
    // turns into C:\tmp\x.
    std::string text = "C:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// Runs each test inside its own temporary folder with its own registry folder. The current folder
// and the environment belong to the whole process, so TearDown puts both back for the tests that
// follow.
class FolderCallTest : public machinetests::FileCallFixture {
protected:
    void SetUp() override {
        FileCallFixture::SetUp();
        // Taken before the move into the temporary folder below; afterwards the starting folder
        // could no longer be asked for.
        home = fs::current_path();
        const char* registry = std::getenv("VQ_REGISTRY_DIR");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned. An unset variable is kept as "".
        oldRegistry = registry ? registry : "";
        setenv("VQ_REGISTRY_DIR", (folder / "registry").c_str(), 1);
        fs::create_directory(folder / "registry");
        fs::current_path(folder.path);
    }
    void TearDown() override {
        // ChDrive changes state that outlives the fixture, and tests here end on other drives than
        // they began with. DrivesMapOntoConfiguredFolders relies on starting at C.
        platform::SetCurrentDrive(3);
        // Leaves the temporary folder while it still exists: the member that owns it is destroyed
        // after TearDown.
        fs::current_path(home);
        if (oldRegistry.empty())
            unsetenv("VQ_REGISTRY_DIR");
        else
            setenv("VQ_REGISTRY_DIR", oldRegistry.c_str(), 1);
        // A registered ScriptedCard is a local of its test body and is already destroyed here, so
        // the registration must not outlast the test.
        machine::RegisterCardFileDevice(nullptr);
        FileCallFixture::TearDown();
    }
    // For calls whose one argument is a name and whose outcome is just the error code; a call that
    // also leaves a result needs its own pop.
    int NameCall(const char* call, const std::string& name) {
        PushString(name);
        return Call(call);
    }
    // The old name is pushed first, so the new one lies on top of the stack.
    int Rename(const std::string& from, const std::string& to) {
        PushString(from);
        PushString(to);
        return Call("RenameFile");
    }
    // The result goes into the string variable that PushVar supplies, not onto the stack. An empty
    // drive asks for the current one. The text is returned after a failure too, so a caller that
    // expects one passes `error`.
    std::string CurDir(const std::string& drive, int* error = nullptr) {
        PushString(drive);
        PushVar();
        const int e = Call("CurDir");
        if (error) *error = e;
        return VarText();
    }
    std::string CurDrive() {
        PushVar();
        EXPECT_EQ(Call("CurDrive"), 0);
        return VarText();
    }
    // Drive D: stands for a folder of the test.
    void ConfigureDriveD(const std::string& target) {
        // A failed ASSERT returns from this helper but not from the test, which then goes on
        // without the drive. The key is created under the registry folder that SetUp chose.
        platform::RegKey key = nullptr;
        ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                         "Software\\Velmora\\SelvandorV7\\Drives",
                                         platform::RegReadWrite, &key, nullptr),
                  platform::RegSuccess);
        // The value's name is the drive letter and its data the Linux folder, stored without a
        // terminating zero since size() does not count one.
        ASSERT_EQ(platform::RegSetValue(key, "D", platform::REG_SZ, target.data(),
                                        uint32_t(target.size())),
                  platform::RegSuccess);
        platform::RegCloseKey(key);
    }
    // The temporary stream is closed at the end of the statement, so the one-byte file is on disk
    // before the next call looks for it.
    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

    testsupport::TempFolder folder{"folders"};
    fs::path home;
    std::string oldRegistry;
};

TEST_F(FolderCallTest, FoldersAreMadeEnteredAndRemoved) {
    // Relative names are resolved against the process's current folder, which SetUp made the
    // temporary one.
    EXPECT_EQ(NameCall("MkDir", "LOGS"), 0);
    EXPECT_TRUE(fs::is_directory(folder.path / "LOGS"));
    EXPECT_EQ(NameCall("MkDir", "LOGS"), feUnexpectedError);  // exists already
    // MkDir makes one level: a missing parent is reported, not created.
    EXPECT_EQ(NameCall("MkDir", "no\\such\\place"), feFileNotFound);
    EXPECT_EQ(NameCall("ChDir", "logs"), 0);  // found without regard to case
    EXPECT_EQ(fs::current_path(), folder.path / "LOGS");
    EXPECT_EQ(CurDir(""), OnDriveC(folder.path / "LOGS"));
    EXPECT_EQ(CurDir("c"), OnDriveC(folder.path / "LOGS"));
    int error = 0;
    // A digit is no drive letter, whereas the lower-case "c" above was accepted.
    CurDir("1", &error);
    EXPECT_EQ(error, feInvalidDrive);
    // Back to the parent, since the names below are relative and start with LOGS again.
    EXPECT_EQ(NameCall("ChDir", ".."), 0);
    Touch(folder.path / "LOGS" / "f");
    EXPECT_EQ(NameCall("RmDir", "LOGS"), feUnexpectedError);  // not empty
    // The file was made as "f"; the erase finds it as "F". With it gone, the RmDir that failed
    // before succeeds.
    EXPECT_EQ(NameCall("EraseFile", "LOGS\\F"), 0);
    EXPECT_EQ(NameCall("EraseFile", "LOGS\\F"), feFileNotFound);
    EXPECT_EQ(NameCall("RmDir", "LOGS"), 0);
    EXPECT_FALSE(fs::exists(folder.path / "LOGS"));
    // An absolute name with drive C: is the Linux path.
    EXPECT_EQ(NameCall("MkDir", OnDriveC(folder.path / "ABS")), 0);
    EXPECT_TRUE(fs::is_directory(folder.path / "ABS"));
    // Failing calls must take their arguments off the stack as well; anything left over by the
    // calls above would show here.
    EXPECT_EQ(m.sp, 0);
}

TEST_F(FolderCallTest, ListingsMatchPatternsWithoutCase) {
    Touch(folder.path / "A");
    Touch(folder.path / "b.txt");
    Touch(folder.path / "C.TXT");
    // The expected first names fix the order too: b.txt comes before C.TXT, while plain byte order
    // would put the capital C first.
    const struct {
        const char* pattern;
        int count;
        const char* first;
    } cases[] = {
        {"*.*", 4, "A"},          // A, b.txt, C.TXT and the registry folder
        {"*.txt", 2, "b.txt"},
        {"?.TXT", 2, "b.txt"},
        {"registry\\*.*", 0, ""},
        {"nowhere\\*.*", 0, ""},
    };
    for (const auto& c : cases) {
        PushString(c.pattern);
        // An empty or missing folder is no error for DirCount; it gives the count 0.
        EXPECT_EQ(Call("DirCount"), 0);
        EXPECT_EQ(m.PopWord(), c.count) << c.pattern;
        // DirFile takes a number counted from 1, then the pattern, then the variable for the name.
        // With no match even number 1 is refused and the variable reads as empty.
        m.PushWord(1);
        PushString(c.pattern);
        PushVar();
        EXPECT_EQ(Call("DirFile"), c.count > 0 ? 0 : feBadFilenum) << c.pattern;
        EXPECT_EQ(VarText(), c.first) << c.pattern;
    }
    m.PushWord(3);
    PushString("*.txt");
    PushVar();
    EXPECT_EQ(Call("DirFile"), feBadFilenum);  // beyond the count
    // Zero lies below the first number and fails like 3, which lies above the two matches.
    m.PushWord(0);
    PushString("*.txt");
    PushVar();
    EXPECT_EQ(Call("DirFile"), feBadFilenum);
    // A change of the folder makes the listing stale: DirFile lists again.
    Touch(folder.path / "a.txt");
    EXPECT_EQ(NameCall("EraseFile", "b.txt"), 0);
    // The matches are now a.txt and C.TXT, in that order, so number 2 is C.TXT.
    m.PushWord(2);
    PushString("*.txt");
    PushVar();
    EXPECT_EQ(Call("DirFile"), 0);
    EXPECT_EQ(VarText(), "C.TXT");
    EXPECT_EQ(m.sp, 0);
}

TEST_F(FolderCallTest, RenameNeverReplacesAFileAndMovesIntoFolders) {
    Touch(folder.path / "X.TXT");
    Touch(folder.path / "Y.TXT");
    fs::create_directory(folder.path / "SUB");
    // A target ending in a backslash names a folder, and the file keeps its own name inside it.
    // This move also supplies the existing SUB\X.TXT that the first case below runs into.
    EXPECT_EQ(Rename("X.TXT", "SUB\\"), 0);
    EXPECT_TRUE(fs::exists(folder.path / "SUB" / "X.TXT"));
    const struct {
        const char* from;
        const char* to;
        int error;
    } cases[] = {
        {"Y.TXT", "SUB\\X.TXT", feFileAlreadyExists},
        {"missing", "Z", feFileNotFound},
        {"", "Z", feBadFilename},
        {"Y.TXT", "", feBadFilename},
        {"Y.TXT", "@:Y", feRenameError},
        {"Y.TXT", "Q:\\Y", feRenameError},  // a drive without a folder
    };
    // The cases share one set of files. That works because each of them must fail and leave Y.TXT
    // where it is, which the check after the loop confirms.
    for (const auto& c : cases) EXPECT_EQ(Rename(c.from, c.to), c.error) << c.from << " " << c.to;
    EXPECT_TRUE(fs::exists(folder.path / "Y.TXT"));
    EXPECT_EQ(m.sp, 0);
}

TEST_F(FolderCallTest, AttributesOfPcFiles) {
    Touch(folder.path / "F");
    fs::create_directory(folder.path / "D");
    // GetAttr leaves an attribute word on the stack even when it fails, 0 for a missing file, so
    // the word is popped whatever the error.
    const auto attributes = [&](const std::string& name, int* error = nullptr) {
        PushString(name);
        const int e = Call("GetAttr");
        if (error) *error = e;
        return m.PopWord();
    };
    EXPECT_EQ(attributes("F"), 0x20);  // archive
    EXPECT_EQ(attributes("d"), 0x10);  // folder
    PushString("F");
    // Setting bit 0x01 takes the owner's write permission away on Linux. GetAttr then reports it
    // together with the archive bit: 0x20 + 0x01 = 0x21.
    m.PushWord(0x01);
    EXPECT_EQ(Call("SetAttr"), 0);
    EXPECT_EQ(attributes("F"), 0x21);
    EXPECT_EQ(fs::status(folder.path / "F").permissions() & fs::perms::owner_write,
              fs::perms::none);
    PushString("F");
    // Without bit 0x01 the file is writable again, so the attribute returns to 0x20.
    m.PushWord(0x20);
    EXPECT_EQ(Call("SetAttr"), 0);
    EXPECT_EQ(attributes("F"), 0x20);
    int error = 0;
    EXPECT_EQ(attributes("missing", &error), 0);
    EXPECT_EQ(error, feFileNotFound);
    PushString("@:FILE");
    m.PushWord(0);
    EXPECT_EQ(Call("SetAttr"), feRemoteFile);
    EXPECT_EQ(m.sp, 0);
}

TEST_F(FolderCallTest, DrivesMapOntoConfiguredFolders) {
    EXPECT_EQ(CurDrive(), "C");
    PushString("d");
    EXPECT_EQ(Call("ChDrive"), feInvalidDrive);  // no folder for D: yet
    PushString("1");
    EXPECT_EQ(Call("ChDrive"), feInvalidDrive);
    fs::create_directory(folder.path / "ddrive");
    // The same ChDrive that failed above now succeeds, so the mapping must be looked up anew
    // rather than remembered from the failure.
    ConfigureDriveD((folder.path / "ddrive").string());
    PushString("d");
    EXPECT_EQ(Call("ChDrive"), 0);
    EXPECT_EQ(CurDrive(), "D");
    EXPECT_EQ(fs::current_path(), folder.path / "ddrive");
    // The configured folder is the root of D:, so its Linux path does not appear in the name.
    EXPECT_EQ(CurDir(""), "D:\\");
    // A leading backslash without a drive means the root of D: here, not the Linux root.
    EXPECT_EQ(NameCall("MkDir", "\\SUB"), 0);  // the root of the current drive
    EXPECT_TRUE(fs::is_directory(folder.path / "ddrive" / "SUB"));
    EXPECT_EQ(NameCall("ChDir", "SUB"), 0);
    EXPECT_EQ(CurDir("D"), "D:\\SUB");
    // Back on C: its folder is the one it had; D: keeps its own.
    PushString("C");
    EXPECT_EQ(Call("ChDrive"), 0);
    EXPECT_EQ(fs::current_path(), folder.path);
    EXPECT_EQ(CurDir("d"), "D:\\SUB");
    EXPECT_EQ(NameCall("MkDir", "D:INNER"), 0);  // relative to D:'s current folder
    EXPECT_TRUE(fs::is_directory(folder.path / "ddrive" / "SUB" / "INNER"));
}

TEST_F(FolderCallTest, TheCardDriveSendsNamesToTheCard) {
    // A success status is planted first, so that finding swNoCardReader later proves the failed
    // call wrote it.
    m.SetSysWord(SystemVariables::SW1SW2, 0x9000);
    PushString("@");
    EXPECT_EQ(Call("ChDrive"), 0);
    EXPECT_EQ(CurDrive(), "@");
    // Without a card side every card name fails as a missing reader would; C:\ names stay on
    // the PC.
    EXPECT_EQ(NameCall("MkDir", "LOGS"), feCommsError);
    EXPECT_EQ(m.SysWord(SystemVariables::SW1SW2), swNoCardReader);
    // The name went to the card, so the failure must not fall back to a folder on the PC.
    EXPECT_FALSE(fs::exists(folder.path / "LOGS"));
    EXPECT_EQ(NameCall("MkDir", OnDriveC(folder.path / "LOGS")), 0);
    EXPECT_TRUE(fs::is_directory(folder.path / "LOGS"));
    // Lock calls need card names.
    PushString("@");
    EXPECT_EQ(Call("ChDrive"), 0);
    PushString("c");
    EXPECT_EQ(Call("ChDrive"), 0);
    // LockFile takes two bytes and then the name. With C: current, PLAIN is a PC name and is
    // refused.
    m.PushByte(1);
    m.PushByte(2);
    PushString("PLAIN");
    EXPECT_EQ(Call("LockFile", 0x01), feNotRemoteFile);
    PushString("PLAIN");
    m.PushWord(0x1200);
    EXPECT_EQ(Call("GetLocks"), feNotRemoteFile);
    m.PushByte(1);
    m.PushByte(2);
    PushString("@:X");
    EXPECT_THROW(Call("LockFile", 0x03), ExecutionException);  // lock bits 3
    EXPECT_EQ(m.SysByte(SystemVariables::PCodeError), pcBadSystemCall);
}

struct Sent {
    uint8_t subCommand;
    uint8_t p2;
    uint16_t le;
    std::string data;
};

// Stands in for a card: it records each command and replies with `answer`, which stays in force
// for later commands until a test changes it. An empty answer is a reply without data.
class ScriptedCard : public machine::CardFileDevice {
public:
    void SendFileCommand(machine::TerminalMachine& m, int, uint8_t subCommand, uint16_t le,
                         uint8_t p2, uint16_t dataLength, bool) override {
        // The command data must be copied before the reply is written, because both use
        // commandBuffer.
        sent.push_back({subCommand, p2, le,
                        std::string(reinterpret_cast<const char*>(m.commandBuffer), dataLength)});
        // No length check is made here, so an answer must fit into commandBuffer.
        std::memcpy(m.commandBuffer, answer.data(), answer.size());
        m.commandLength = uint16_t(answer.size());
    }
    bool UsesT0(machine::TerminalMachine&, int) override { return false; }
    std::vector<Sent> sent;
    std::string answer;
};

TEST_F(FolderCallTest, CardNamesBuildTheirCommandData) {
    ScriptedCard card;
    machine::RegisterCardFileDevice(&card);
    EXPECT_EQ(Rename("@:OLD", "@:NEW"), 0);
    EXPECT_EQ(card.sent.back().subCommand, 0x87);
    // The data is the old name's length, 3, then both names without a separator and without their
    // "@:" prefix.
    EXPECT_EQ(card.sent.back().data, std::string("\x03OLDNEW"));
    EXPECT_EQ(Rename("@:OLD", "C:NEW"), feRenameError);
    m.PushByte(0x11);
    m.PushByte(0x22);
    PushString("@:F");
    EXPECT_EQ(Call("LockFile", 0x02), 0);
    EXPECT_EQ(card.sent.back().subCommand, 0xA7);
    EXPECT_EQ(card.sent.back().p2, 0x02);
    // The literal is split because F is a hex digit: written together, \x22F would be read as one
    // escape.
    EXPECT_EQ(card.sent.back().data, std::string("\x11\x22" "F"));
    // The length 2 is given because the text starts with a zero byte, which would otherwise end it
    // at once. The bytes 00 05 are read high byte first, giving 5.
    card.answer = std::string("\x00\x05", 2);
    PushString("@:*.*");
    EXPECT_EQ(Call("DirCount"), 0);
    EXPECT_EQ(m.PopWord(), 5);
    EXPECT_EQ(card.sent.back().le, 3);
    card.answer = "\\APP";
    EXPECT_EQ(CurDir("@"), "\\APP");
    EXPECT_EQ(card.sent.back().subCommand, 0x83);
    card.answer = "1234567";
    PushString("@:F");
    m.PushWord(0x1200);
    EXPECT_EQ(Call("GetLocks"), 0);
    EXPECT_EQ(Text(0x1200, 7), "1234567");
    card.answer = "123";
    PushString("@:F");
    m.PushWord(0x1200);
    EXPECT_EQ(Call("GetLocks"), feCommsError);  // not 7 bytes
    // The short reply also clears the seven bytes, so the locks stored by the previous call do not
    // remain.
    EXPECT_EQ(Text(0x1200, 7), std::string(7, '\0'));
    EXPECT_EQ(m.sp, 0);
}

}  // namespace
