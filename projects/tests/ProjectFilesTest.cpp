// Window settings, watch lists, application settings and the card and terminal project files:
// golden files worked out by hand, damaged files, and the setters' modified rules.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <string>

#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/DebuggerSettings.h"
#include "projects/IniFile.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"
#include "projects/WindowSettings.h"
#include "projects/tests/CoreApplication.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace projects;

// The build must define VQ_TEST_DATA_DIR as a string literal. File names are appended with a
// leading slash, so the value needs none at its end.
const std::string kData = VQ_TEST_DATA_DIR;

// Reads without text mode, so line ends come back as stored and two files can be compared byte for
// byte. A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray ReadBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders first, because an ofstream does not. Binary mode keeps "\r\n"
// from being translated, and an existing file is replaced. The temporary stream is closed at the
// end of its statement, so the bytes are on disk before the caller loads the file.
void WriteBytes(const std::string& path, const QByteArray& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// The window layout of both golden files.
void SetGoldenWindow(WindowSettings& window) {
    window.SetGeometry("GEOM-01");
    QByteArray state;
    // Gives 70 bytes with the values 0 to 69. They begin with a zero byte and include line feed,
    // carriage return, quote and equals sign, so the stored form must survive bytes that would end
    // a C string or break up an INI line.
    for (int k = 0; k < 70; ++k) state.append(char(k));
    window.SetState(state);
    window.SetIOToolTipEnabled(false);
    window.SetCallStackHex(true);
    window.SetShowRegisters(WindowSettings::ShowRegistersHide);
    // The files window is made visible but gets no geometry. ExpectGoldenWindow checks that the
    // visible flag is kept and the geometry stays empty.
    window.SetFilesWindowVisible(true);
    window.SetFreeMemGeometry("FM");
    window.SetFreeMemVisible(true);
}

// Checks what SetGoldenWindow set, and also EvalDialogHex, FilesWindowGeometry and FreeMemHex,
// which it leaves alone and which must keep their defaults. The size together with the last byte
// shows that the state was decoded to its end.
void ExpectGoldenWindow(const WindowSettings& window) {
    EXPECT_EQ(window.Geometry(), QByteArray("GEOM-01"));
    EXPECT_EQ(window.State().size(), 70);
    EXPECT_EQ(window.State().at(69), char(69));
    EXPECT_FALSE(window.IOToolTipEnabled());
    EXPECT_TRUE(window.CallStackHex());
    EXPECT_FALSE(window.EvalDialogHex());
    EXPECT_EQ(window.ShowRegisters(), WindowSettings::ShowRegistersHide);
    EXPECT_TRUE(window.FilesWindowVisible());
    EXPECT_TRUE(window.FilesWindowGeometry().isEmpty());
    EXPECT_EQ(window.FreeMemGeometry(), QByteArray("FM"));
    EXPECT_TRUE(window.FreeMemVisible());
    EXPECT_FALSE(window.FreeMemHex());
}

// A terminal project whose file is in a folder of its own.
struct TerminalFixture : ::testing::Test {
    // Must stay declared before path: members are initialised in order of declaration, and path is
    // built from the folder.
    testsupport::TempFolder folder{"terminal-project"};
    std::string path = folder / "prog.vqt";
};

// Checks the format in both directions with two projects. One is built in code and serves as the
// source of expected values; the other is loaded from a copy of the golden file and saved again.
// The copy goes into the fixture's folder because source and log file are compared as absolute
// paths inside it, so the stored names must resolve from there.
TEST_F(TerminalFixture, WritesTheGoldenFileAndReadsItBack) {
    TerminalProject project;
    ApplicationSettings& program = *project.Application();
    program.SetSourceFile(QFileInfo(QString::fromStdString(folder / "hello.bas")));
    program.SetConstant("LEVEL", "2");
    program.SetConstant("DEBUG", "");
    // One relative and one absolute folder. They are compared as text after the load, so neither
    // may be rewritten on the way.
    program.SetIncludePaths({"inc", "/usr/lib/vq"});
    program.SetImageFile(true);
    program.SetMapFile(true);
    program.SetExeFile(true);
    program.SetStackSize(300);
    project.SetComPort(201);
    project.SetLogFile(QFileInfo(QString::fromStdString(folder / "logs/traffic.log")));
    project.SetParameters("a&b <c>");
    project.SetSaveEeprom(true);
    project.SetReaderMode(1, readerReal);
    project.SetReaderMode(3, readerVirtual);
    SetGoldenWindow(project.GetWindowSettings());
    WindowPlacement placement;
    placement.length = WindowPlacement::kRecordLength;
    // The negative bottom edge checks that coordinates are stored and read as signed numbers.
    placement.left = 10, placement.top = 20, placement.right = 650, placement.bottom = -5, placement.showCmd = 1;
    project.GetWindowSettings().SetConsolePlacement(placement);
    // An untitled project has no watch list; a titled one starts with an empty one.
    EXPECT_EQ(project.GetDebuggerSettings(), nullptr);
    // This project has a name but no file on disk yet. The name alone is enough to give it a watch
    // list, without a load.
    TerminalProject titled(QFileInfo(QString::fromStdString(path)));
    ASSERT_NE(titled.GetDebuggerSettings(), nullptr);
    EXPECT_EQ(titled.GetDebuggerSettings()->WatchCount(), 0);

    // The golden file is written by a project loaded from it, and read values are checked too.
    WriteBytes(path, ReadBytes(kData + "/terminal.vqt"));
    TerminalProject loaded;
    ASSERT_TRUE(loaded.LoadFrom(QString::fromStdString(path)));
    EXPECT_TRUE(loaded.IsLoadOk());
    EXPECT_FALSE(loaded.IsModified());
    const ApplicationSettings& read = *loaded.Application();
    EXPECT_EQ(read.SourceFile().absoluteFilePath(), program.SourceFile().absoluteFilePath());
    EXPECT_EQ(read.Constants(), program.Constants());
    // Defined without a value: empty, not null (null means "not defined").
    EXPECT_FALSE(read.ConstantValue("DEBUG").isNull());
    EXPECT_TRUE(read.ConstantValue("UNDEFINED").isNull());
    EXPECT_EQ(read.IncludePaths(), program.IncludePaths());
    EXPECT_TRUE(read.ImageFile());
    EXPECT_FALSE(read.ListingFile());
    EXPECT_TRUE(read.MapFile());
    EXPECT_TRUE(read.ExeFile());
    EXPECT_EQ(read.StackSize(), 300);
    // The heap size was not set in the project built in code either; -1 stands for "no size
    // given", in contrast to the stack size of 300.
    EXPECT_EQ(read.HeapSize(), -1);
    EXPECT_EQ(loaded.ComPort(), 201);
    EXPECT_EQ(loaded.LogFile().absoluteFilePath(), QString::fromStdString(folder / "logs/traffic.log"));
    EXPECT_EQ(loaded.Parameters(), "a&b <c>");
    EXPECT_TRUE(loaded.SaveEeprom());
    EXPECT_EQ(loaded.ReaderMode(1), readerReal);
    // Only ports 1 and 3 were given a mode. Ports 2 and 4 must come back as Auto, which shows that
    // the modes are not shifted to neighbouring ports.
    EXPECT_EQ(loaded.ReaderMode(2), readerAuto);
    EXPECT_EQ(loaded.ReaderMode(3), readerVirtual);
    EXPECT_EQ(loaded.ReaderMode(4), readerAuto);
    ExpectGoldenWindow(loaded.GetWindowSettings());
    const WindowPlacement console = loaded.GetWindowSettings().ConsolePlacement();
    EXPECT_EQ(console.length, 44u);
    EXPECT_EQ(console.left, 10);
    EXPECT_EQ(console.bottom, -5);
    EXPECT_EQ(console.showCmd, 1u);
    const QList<WatchEntry> watches = loaded.GetDebuggerSettings()->Watches();
    ASSERT_EQ(watches.size(), 3);
    EXPECT_TRUE(watches[0].enabled);
    // The expression is an optional. Comparing it with a literal is simply false when it is
    // absent, so a missing text fails this check without throwing.
    EXPECT_EQ(watches[0].expression, "Balance");
    EXPECT_FALSE(watches[1].enabled);
    EXPECT_EQ(watches[1].expression, "Key(1)");
    EXPECT_TRUE(watches[2].enabled);
    // A watch can be enabled and still have no expression. It takes up its place in the list and
    // is not skipped by the reader.
    EXPECT_FALSE(watches[2].expression.has_value());

    // The input copy is removed first, so the comparison below can succeed only if SaveTo really
    // wrote the file.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded.SaveTo(QString::fromStdString(path)));
    EXPECT_EQ(ReadBytes(path), ReadBytes(kData + "/terminal.vqt"));

    // The project built in code (untitled, so without watch list) writes the same file
    // without the watches.
    std::filesystem::remove(path);
    // Giving the untitled project a name lets Save write without asking for one. A project built
    // in code already counts as loaded, so Save does not try to read the file that was just
    // removed.
    project.SetProjectFileName(QString::fromStdString(path));
    EXPECT_TRUE(project.Save());
    const QByteArray withoutWatches = ReadBytes(path);
    QByteArray golden = ReadBytes(kData + "/terminal.vqt");
    // Cuts the golden text from the start of [Watches] up to the start of [Window Geometry]. This
    // relies on the two sections being neighbours in the golden file; a section placed between
    // them would be cut out as well.
    const qsizetype watches0 = golden.indexOf("[Watches]");
    const qsizetype watchesEnd = golden.indexOf("[Window Geometry]");
    golden.remove(watches0, watchesEnd - watches0);
    EXPECT_EQ(withoutWatches, golden);
}

TEST_F(TerminalFixture, NewAndResetProjectsHaveTheDefaults) {
    TerminalProject project;
    EXPECT_EQ(project.ComPort(), 100);
    EXPECT_FALSE(project.HasLogFile());
    EXPECT_TRUE(project.Parameters().isEmpty());
    EXPECT_FALSE(project.SaveEeprom());
    // Ports 0 and 5 are asked on purpose: a port without a stored mode answers Auto and is not an
    // error.
    for (int port : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(project.ReaderMode(port), readerAuto) << port;
    // A new project starts out modified although nothing was set. Tests that watch the flag
    // therefore call ClearModified first.
    EXPECT_TRUE(project.IsModified());
    EXPECT_TRUE(project.IsLoaded());
    EXPECT_EQ(project.ConfigType(), ctTerminal);
    project.ClearModified();
    // Neither call may set the flag: port 5 takes no mode, so the request is ignored, and port 1
    // is already Auto.
    project.SetReaderMode(5, readerReal);
    project.SetReaderMode(1, readerAuto);
    EXPECT_FALSE(project.IsModified());
    project.SetReaderMode(2, readerVirtual);
    project.SetSaveEeprom(true);
    project.Reset();
    EXPECT_EQ(project.ReaderMode(2), readerAuto);
    EXPECT_TRUE(project.SaveEeprom());  // kept by a reset
    // A new project has a program, but a reset one has none until something creates it again. Code
    // that runs after Reset must check the pointer before using it.
    EXPECT_EQ(project.Application(), nullptr);
}

TEST_F(TerminalFixture, LogFileAndParametersMarkModifiedOnlyOnChange) {
    TerminalProject project;
    const QFileInfo log(QString::fromStdString(folder / "a.log"));
    project.SetLogFile(log);
    project.ClearModified();
    project.SetLogFile(log);
    EXPECT_FALSE(project.IsModified());
    project.ClearLogFile();
    EXPECT_TRUE(project.IsModified());
    project.ClearModified();
    // The same file as before, but it was cleared in between. The setter compares with the present
    // value, not with an earlier one, so this is a change.
    project.SetLogFile(log);
    EXPECT_TRUE(project.IsModified());
    project.ClearModified();
    // A default-constructed text and an empty one both equal the starting value, so the setter
    // makes no difference between null and empty.
    project.SetParameters({});
    project.SetParameters("");
    EXPECT_FALSE(project.IsModified());
}

// Each damaged terminal file fails to load; the project keeps its file, counts as loaded and not
// modified, and holds what was read before the fault.
TEST_F(TerminalFixture, DamagedFilesFailToLoad) {
    struct Case {
        const char* name;
        std::string text;
        // Shows how far the reader came before it gave up. 100 is the default of a new project, so
        // any other value means ComPort was read before the fault. With "malformed SaveEEPROM" the
        // 5 is kept because ComPort is read first; with "no source file" the 7 is kept, so the
        // missing source is refused only after [Terminal Program] was read.
        int ComPortAfter;
    };
    // A valid section with a source file. Without it a case would already fail for lack of a
    // source and would say nothing about its own fault.
    const std::string compiler = "[Compiler]\r\nSourceFile=hello.bas\r\n";
    // The noise text is built with an explicit length of 17 because it contains zero bytes, at
    // which a plain literal would end. The binary cases cover a negative Length, a Length far
    // beyond the single short block given, a CRC that does not match, and a block too short for
    // its Length of 70.
    const Case cases[] = {
        {"no source file", "[Compiler]\r\nImageFile=true\r\n[Terminal Program]\r\nComPort=7\r\n", 7},
        {"malformed SaveEEPROM", compiler + "[Terminal Program]\r\nComPort=5\r\nSaveEEPROM=maybe\r\n", 5},
        {"malformed ComPort", compiler + "[Terminal Program]\r\nComPort=abc\r\n", 100},
        {"unknown reader word", compiler + "[Card Readers]\r\nCOM2= virtual \r\nCOM3=Remote\r\nCOM4=Real\r\n", 100},
        {"malformed boolean in [Compiler]", "[Compiler]\r\nSourceFile=hello.bas\r\nMapFile=1\r\n", 100},
        {"bad binary Length", compiler + "[Window Geometry]\r\nCRC=0x0\r\nLength=-3\r\n", 100},
        {"absurd binary Length", compiler + "[Window State]\r\nCRC=0x0\r\nLength=2000000000\r\nBlock0=!\r\n", 100},
        {"bad binary CRC", compiler + "[FreeMem Window]\r\nBlock0=#$L\r\nCRC=0x5fb81401\r\nLength=2\r\n", 100},
        {"truncated block", compiler + "[Window State]\r\nBlock0=%w_~\r\nCRC=0xaf469516\r\nLength=70\r\n", 100},
        {"bad console coordinate", compiler + "[Console Window]\r\nLeft=ten\r\n", 100},
        {"binary noise", std::string("\x7f\x45\x4c\x46\x02\x01\x01\x00\x5b\x00\xff\xfe=\x01\x02\r\n", 17), 100},
        {"not a file", "", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is wrapped in a std::string because comparing two char pointers would compare
        // addresses. For this case only the folder is created, so none.vqt inside it does not
        // exist and opening it fails.
        if (std::string(c.name) == "not a file")
            std::filesystem::create_directories(path + ".d");
        else
            WriteBytes(path, QByteArray::fromStdString(c.text));
        const std::string target = std::string(c.name) == "not a file" ? path + ".d/none.vqt" : path;
        // A fresh project for each case, so that values read in an earlier case cannot hide behind
        // ComPortAfter.
        TerminalProject project;
        EXPECT_FALSE(project.LoadFrom(QString::fromStdString(target)));
        EXPECT_FALSE(project.IsLoadOk());
        EXPECT_TRUE(project.IsLoaded());
        EXPECT_FALSE(project.IsModified());
        ASSERT_NE(project.ProjectFile(), nullptr);
        EXPECT_EQ(project.ProjectFile()->absoluteFilePath(), QString::fromStdString(target));
        EXPECT_EQ(project.ComPort(), c.ComPortAfter);
    }
    // The reader stopped at COM3: COM2 was read, COM4 stays Auto.
    WriteBytes(path, QByteArray::fromStdString(compiler + "[Card Readers]\r\nCOM2= virtual \r\nCOM3=Remote\r\nCOM4=Real\r\n"));
    TerminalProject project;
    EXPECT_FALSE(project.LoadFrom(QString::fromStdString(path)));
    // The stored word was " virtual " in lower case with blanks around it, and it is still
    // accepted.
    EXPECT_EQ(project.ReaderMode(2), readerVirtual);
    EXPECT_EQ(project.ReaderMode(4), readerAuto);
}

// The INI file's own error codes for the window sections.
TEST(WindowSettingsRead, DamagedValuesThrowTheFileErrors) {
    struct Case {
        const char* text;
        int code;
    };
    // Each text has one fault, and the code tells which check found it: "1" is no boolean word,
    // "1.5" is no integer, and the last three fail on the CRC or the Length of a binary value.
    const Case cases[] = {
        {"[Window Options]\r\nCallStackHex=1\r\n", IniFile::Exception::BadBoolean},
        {"[Console Window]\r\nTop=1.5\r\n", IniFile::Exception::BadInteger},
        {"[Window Geometry]\r\nCRC=0x1\r\nLength=1\r\nBlock0=\"\r\n", IniFile::Exception::BadBinary},
        {"[Files Window]\r\nCRC=0x0\r\nLength=-1\r\n", IniFile::Exception::BadBinary},
        {"[Window State]\r\nCRC=0x0\r\nLength=59\r\nBlock0=!\r\n", IniFile::Exception::BadBinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniFile file;
        // fmemopen reads from a writable buffer that it does not copy, so the literal is copied
        // into a string that outlives the stream. The function is POSIX, so the test needs a
        // platform that has it.
        std::string text = c.text;
        std::FILE* stream = fmemopen(text.data(), text.size(), "rb");
        file.ReadFile(stream);
        // No project is attached here. Read must work without an owner that could be marked as
        // modified.
        WindowSettings window(nullptr);
        try {
            window.Read(file);
            // Reached only if Read accepted the damaged value. The macro records the failure
            // without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const IniFile::Exception& e) {
            EXPECT_EQ(e.code, c.code);
        }
    }
}

TEST(WindowSettingsRead, MissingSectionsGiveTheDefaultsAndWordsAreChecked) {
    TerminalProject project;
    WindowSettings& window = project.GetWindowSettings();
    // Starts from values that differ from the defaults. Otherwise it could not be seen whether a
    // missing section resets a value or leaves it alone.
    SetGoldenWindow(window);
    IniFile empty;
    window.Read(empty);
    // No options section: the options stay as they were.
    EXPECT_FALSE(window.IOToolTipEnabled());
    EXPECT_TRUE(window.CallStackHex());
    IniFile options;
    options.SetString("Window Options", "ShowRegisters", "HIDE");
    // Set back to Auto so that the Hide expected below can only come from reading "HIDE", which
    // also shows that the case of the word does not matter.
    window.SetShowRegisters(WindowSettings::ShowRegistersAuto);
    window.Read(options);
    EXPECT_EQ(window.ShowRegisters(), WindowSettings::ShowRegistersHide);
    // An unknown word is ignored here: Read does not throw and the former value stays. This
    // differs from an unknown card reader word, which makes the whole load fail.
    options.SetString("Window Options", "ShowRegisters", "Off");
    window.Read(options);
    EXPECT_EQ(window.ShowRegisters(), WindowSettings::ShowRegistersHide);
    // Unlike the options, the other window sections are reset when they are missing: the geometry,
    // and the visible flags of the files and free-memory windows set by SetGoldenWindow, are gone.
    // A console length of 0 means that there is no placement.
    EXPECT_TRUE(window.Geometry().isEmpty());
    EXPECT_FALSE(window.FilesWindowVisible());
    EXPECT_EQ(window.ConsolePlacement().length, 0u);
    EXPECT_FALSE(window.FreeMemVisible());
}

TEST(WindowSettingsWrite, SectionsLeftOutAsTheRulesSay) {
    TerminalProject project;
    WindowSettings& window = project.GetWindowSettings();
    IniFile file;
    window.Write(file);
    // Only the options section, with its two keys.
    EXPECT_EQ(file.FileText(), QByteArray("[Window Options]\r\nIOToolTipEnabled=true\r\nShowRegisters=Auto\r\n"));
    // A visible free-memory window without geometry leaves no section and is hidden after a load.
    window.SetFreeMemVisible(true);
    IniFile second;
    window.Write(second);
    EXPECT_EQ(second.FindSection("FreeMem Window"), nullptr);
    // Reads into the same object, whose flag is still true. The missing section must therefore
    // actively switch it off.
    window.Read(second);
    EXPECT_FALSE(window.FreeMemVisible());
}

TEST(WindowSettingsSetters, MarkModifiedOnlyOnRealChanges) {
    TerminalProject project;
    WindowSettings& window = project.GetWindowSettings();
    window.SetGeometry("abc");
    WindowPlacement placement;
    placement.length = 44;
    placement.left = 1;
    window.SetConsolePlacement(placement);
    project.ClearModified();
    // Another array with the same bytes. The setter compares contents, so this is no change.
    window.SetGeometry(QByteArray("abc"));
    // Changes only fields that the setter leaves out of its comparison. The call is then dropped
    // as a whole, so the stored flags remain 0 and the project stays unmodified.
    placement.flags = 2;
    placement.minX = 9;
    window.SetConsolePlacement(placement);
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(window.ConsolePlacement().flags, 0u);  // a change of the flags alone is not stored
    // The show command does take part in the comparison, so this change is stored and marks the
    // project.
    placement.showCmd = 3;
    window.SetConsolePlacement(placement);
    EXPECT_TRUE(project.IsModified());

    window.SetFilesWindowGeometry("files");
    window.SetFreeMemGeometry("free");
    // The copy takes over the main geometry and the console placement, but not the geometry of the
    // files and free-memory windows. Its parent is the one passed in, here none, and not the
    // parent of the source.
    const WindowSettings copy(window, nullptr);
    EXPECT_EQ(copy.Geometry(), QByteArray("abc"));
    EXPECT_EQ(copy.ConsolePlacement().showCmd, 3u);
    EXPECT_TRUE(copy.FilesWindowGeometry().isEmpty());
    EXPECT_TRUE(copy.FreeMemGeometry().isEmpty());
    EXPECT_EQ(copy.parent(), nullptr);
}

TEST(WatchList, OperationsAndTheirModifiedRules) {
    // The project needs a file name, since an untitled one has no watch list. Nothing is loaded or
    // saved, so the file does not have to exist.
    TerminalProject project(QFileInfo("/nonexistent/p.vqt"));
    DebuggerSettings& list = *project.GetDebuggerSettings();
    // Clears the flag, runs one operation and reports whether that operation set it. In the lines
    // below the outer check is about the modified flag and the inner one about the return value.
    // The operations build on each other, so their order matters.
    const auto modifiedBy = [&](auto&& action) {
        project.ClearModified();
        action();
        return project.IsModified();
    };
    EXPECT_TRUE(modifiedBy([&] { EXPECT_TRUE(list.InsertWatch(0, WatchEntry(true, "A"))); }));
    EXPECT_TRUE(modifiedBy([&] { EXPECT_TRUE(list.InsertWatch(1, WatchEntry(false, "B"))); }));  // at the count
    // The list holds two entries, so 2 is the last index that can be inserted at. Index 3 would
    // leave a hole and is refused.
    EXPECT_FALSE(modifiedBy([&] { EXPECT_FALSE(list.InsertWatch(3, WatchEntry(true, "C"))); }));
    EXPECT_FALSE(modifiedBy([&] { EXPECT_FALSE(list.RemoveWatch(2)); }));
    // The return value tells whether the index is valid, not whether something changed: setting a
    // flag to the value it has returns true and leaves the project unmodified.
    EXPECT_FALSE(modifiedBy([&] { EXPECT_TRUE(list.SetWatchEnabled(0, true)); }));
    EXPECT_FALSE(modifiedBy([&] { EXPECT_FALSE(list.SetWatchEnabled(2, true)); }));
    EXPECT_FALSE(modifiedBy([&] { EXPECT_TRUE(list.SetWatchExpression(0, "A")); }));
    EXPECT_TRUE(modifiedBy([&] { EXPECT_TRUE(list.SetWatchExpression(1, nullptr)); }));
    EXPECT_FALSE(modifiedBy([&] { EXPECT_TRUE(list.SetWatchExpression(1, nullptr)); }));
    // An entry without expression and with the stored flag equals whatever is stored.
    EXPECT_FALSE(modifiedBy([&] { EXPECT_TRUE(list.SetWatch(0, WatchEntry(true, nullptr))); }));
    EXPECT_EQ(list.Watch(0).expression, "A");
    EXPECT_TRUE(modifiedBy([&] { EXPECT_TRUE(list.SetWatch(0, WatchEntry(true, "Z"))); }));
    // SetWatch at the count adds an entry, which makes three. Index 4 in the next line is then one
    // past the count and is refused, so the list still has three entries afterwards.
    EXPECT_TRUE(modifiedBy([&] { EXPECT_TRUE(list.SetWatch(2, WatchEntry(true, "D"))); }));  // appends
    EXPECT_FALSE(modifiedBy([&] { EXPECT_FALSE(list.SetWatch(4, WatchEntry(true, "E"))); }));
    EXPECT_EQ(list.WatchCount(), 3);
    EXPECT_TRUE(modifiedBy([&] { list.ClearWatches(); }));
    EXPECT_FALSE(modifiedBy([&] { list.ClearWatches(); }));
    // Copies of an entry own their text; an empty text becomes absent.
    const WatchEntry empty(true, std::optional<std::string>(""));
    EXPECT_FALSE(empty.expression.has_value());
}

TEST(WatchList, ReadingStopsAtAGapAndKeepsUnprefixedValues) {
    IniFile file;
    // The prefix must match exactly. "[x]" enables the watch; "[X]" is no prefix, so the watch is
    // disabled and the whole text, brackets included, becomes the expression.
    file.SetString("Watches", "Watch0", "[x]Balance");
    file.SetString("Watches", "Watch1", "[X]Key(1)");
    // There is no Watch2, so reading ends after Watch1 and this entry is not reached. "Watch2x"
    // does not fill the gap, because key names are matched in full. The count is therefore 2.
    file.SetString("Watches", "Watch3", "[x]Lost");
    file.SetString("Watches", "Watch2x", "[x]Other");
    TerminalProject project;
    DebuggerSettings list(&project, file);
    ASSERT_EQ(list.WatchCount(), 2);
    EXPECT_TRUE(list.Watch(0).enabled);
    EXPECT_FALSE(list.Watch(1).enabled);
    EXPECT_EQ(list.Watch(1).expression, "[X]Key(1)");
    // Characters outside Latin-1 become "?".
    IniFile wide;
    wide.SetString("Watches", "Watch0", QStringLiteral("[ ]x\u20ACy\u00E9"));
    // Read replaces the entries held so far, so index 0 is now the new watch. The prefix "[ ]" is
    // removed, the euro sign has no Latin-1 byte and becomes "?", and the accented letter becomes
    // the single byte E9.
    list.Read(wide);
    EXPECT_EQ(list.Watch(0).expression, "x?y\xE9");
    IniFile out;
    list.ClearWatches();
    // An empty list leaves no section at all, not an empty one.
    list.Write(out);
    EXPECT_EQ(out.FindSection("Watches"), nullptr);
}

TEST(ApplicationSettingsFile, SectionNamesAndDebugFileNames) {
    EXPECT_EQ(ApplicationSectionName(0), "Compiler");
    EXPECT_EQ(ApplicationSectionName(3), "Application3");
    // Only a dot after the last separator starts the suffix, and both kinds of slash are
    // separators. So "a.b.c" loses just ".c", the dot in "work.old" is left alone and "prog" gets
    // the suffix added. In ".hidden" the leading dot counts as the start of the suffix, which
    // leaves ".DBG".
    const std::pair<const char*, const char*> names[] = {
        {"C:/work/prog.bas", "C:/work/prog.DBG"},
        {"C:/work.old/prog", "C:/work.old/prog.DBG"},
        {"/w/a.b.c", "/w/a.b.DBG"},
        {"C:prog", "C:prog.DBG"},
        {"\\w.x\\prog", "\\w.x\\prog.DBG"},
        {"/w/.hidden", "/w/.DBG"},
    };
    for (const auto& [source, debug] : names) EXPECT_EQ(DebugFileName(source), debug) << source;
}

TEST(ApplicationSettingsFile, WritesOnlyTheKeysThatApplyAndReadsConstants) {
    TerminalProject terminal;
    ApplicationSettings card(&terminal, ApplicationSettings::CardApplication);
    IniFile file;
    // The index chooses the section, so 2 gives [Application2] even though this is the only
    // application written.
    ASSERT_TRUE(card.Write(file, 2));
    // No source, constants, include folders or sizes; never ExeFile, and AppFile only for Pluvane.
    EXPECT_EQ(file.FileText(), QByteArray("[Application2]\r\nImageFile=false\r\nListingFile=false\r\nMapFile=false\r\n"));
    ASSERT_TRUE(terminal.Application()->Write(file, 0));
    EXPECT_EQ(file.GetString("Compiler", "ExeFile"), "false");
    // Without a project the settings refuse to write, and the file must remain empty, with no
    // section begun.
    ApplicationSettings orphan(nullptr, ApplicationSettings::CardApplication);
    IniFile untouched;
    EXPECT_FALSE(orphan.Write(untouched, 0));
    EXPECT_TRUE(untouched.isEmpty());

    IniFile text;
    // The text is split at ";" and the parts are trimmed. " A = 1 " gives A with "1", "B=2=3"
    // gives B with "2" as the text after the second "=" is dropped, the empty part is skipped, and
    // "C" and "A2" are defined without a value. The names come back sorted, so A2 stands before B.
    text.SetString("Compiler", "Constants", " A = 1 ; B=2=3;;C;A2");
    text.SetString("Compiler", "ExeFile", "true");
    // Empty parts are skipped here too, but blanks are kept, since they may belong to a folder
    // name: " b " stays as it is.
    text.SetString("Compiler", "IncludePath", ";a; b ;;");
    ApplicationSettings read(&terminal, ApplicationSettings::CardApplication, text, 0);
    EXPECT_EQ(read.ConstantNames(), QStringList({"A", "A2", "B", "C"}));
    EXPECT_EQ(read.ConstantValue("A"), "1");
    EXPECT_EQ(read.ConstantValue("B"), "2");
    EXPECT_TRUE(read.ConstantValue("C").isEmpty());
    EXPECT_TRUE(read.ConstantValue("Z").isNull());
    EXPECT_EQ(read.IncludePaths(), QStringList({"a", " b "}));
    // The value is read from the file even though it does not apply to a card application. Whether
    // it applies is a separate question, answered by ExeFileApplies.
    EXPECT_TRUE(read.ExeFile());
    EXPECT_FALSE(read.ExeFileApplies());
    EXPECT_FALSE(read.AppFileApplies());
    EXPECT_FALSE(read.HeapSizeApplies());
    EXPECT_TRUE(read.NoSourceFile());
    // A missing section reads as success and changes nothing.
    EXPECT_TRUE(read.Read(text, 5));
    EXPECT_EQ(read.ConstantNames().size(), 4);
    IniFile bad;
    // Digits followed by other text are refused as a whole; the 12 in front is not used.
    bad.SetString("Compiler", "StackSize", "12k");
    EXPECT_THROW(read.Read(bad, 0), IniFile::Exception);
}

TEST(ApplicationSettingsFile, SourceFileChangesOnlyForAnotherFile) {
    testsupport::TempFolder folder("source");
    // The file has to exist: the first half of the test depends on two path texts being recognised
    // as one file on disk.
    WriteBytes(folder / "a.bas", "x");
    TerminalProject project;
    ApplicationSettings& settings = *project.Application();
    settings.SetSourceFile(QFileInfo(QString::fromStdString(folder / "a.bas")));
    EXPECT_TRUE(settings.HasSourceFile());
    project.ClearModified();
    // Another text for the same existing file.
    settings.SetSourceFile(QFileInfo(QString::fromStdString(folder / "./a.bas")));
    EXPECT_FALSE(project.IsModified());
    // Because the second call was no change, the first path text is kept as well.
    EXPECT_EQ(settings.SourceFile().filePath(), QString::fromStdString(folder / "a.bas"));
    // With the file gone, the two texts can no longer be recognised as one file, so the same call
    // as before now counts as a change.
    std::filesystem::remove(folder / "a.bas");
    settings.SetSourceFile(QFileInfo(QString::fromStdString(folder / "./a.bas")));
    EXPECT_TRUE(project.IsModified());
    project.ClearModified();
    settings.ClearSourceFile();
    EXPECT_TRUE(project.IsModified());
    project.ClearModified();
    settings.ClearSourceFile();
    EXPECT_FALSE(project.IsModified());
    // A constant set to its own value, and removing a missing one, change nothing.
    settings.SetConstant("X", "1");
    project.ClearModified();
    settings.SetConstant("X", "1");
    settings.RemoveConstant("Y");
    EXPECT_FALSE(project.IsModified());
    settings.ClearConstants();
    EXPECT_TRUE(project.IsModified());
}

// A file without a path is no source: the same state as ClearSourceFile, written without the key.
TEST(ApplicationSettingsFile, AnEmptySourceFileIsNoSource) {
    TerminalProject project;
    ApplicationSettings& settings = *project.Application();
    settings.SetSourceFile(QFileInfo("C:/w/app.bas"));
    project.ClearModified();
    settings.SetSourceFile(QFileInfo());
    EXPECT_TRUE(settings.NoSourceFile());
    EXPECT_TRUE(settings.SourceFile().filePath().isEmpty());
    EXPECT_TRUE(project.IsModified());
    IniFile file;
    ASSERT_TRUE(settings.Write(file, 0));
    // A null text means that the key is missing; a key written with an empty value would not pass.
    EXPECT_TRUE(file.GetString("Compiler", "SourceFile").isNull());
    // Again, and through a path text that is empty: nothing changes.
    project.ClearModified();
    settings.SetSourceFile(QFileInfo(QString()));
    settings.SetSourceFile(QFileInfo(""));
    EXPECT_TRUE(settings.NoSourceFile());
    EXPECT_FALSE(project.IsModified());
}

TEST(BaseProjectFlow, UnknownSectionsAreDroppedAndEmptyNamesRefused) {
    testsupport::TempFolder folder("base");
    const std::string path = folder / "p.vqt";
    // [Notes] is a section the project does not know. It does not disturb the load, but it is not
    // carried along either, so the save below drops it.
    WriteBytes(path, "[Notes]\r\nText=keep me?\r\n[Compiler]\r\nSourceFile=x.bas\r\n");
    TerminalProject project;
    QStringList changed;
    QObject::connect(&project, &BaseProject::ProjectFileChanged, [&](const QString& file) { changed << file; });
    // Empty names are refused before the file name is touched, so no change signal is sent.
    EXPECT_FALSE(project.LoadFrom(""));
    EXPECT_FALSE(project.SaveTo(""));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(project.LoadFrom(QString::fromStdString(path)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0), QString::fromStdString(path));
    // Makes the project untitled again, which is announced with an empty name. The loaded settings
    // remain, so SaveTo can write them under a name given to it.
    project.SetProjectFile(nullptr);
    EXPECT_EQ(changed.at(1), "");
    ASSERT_TRUE(project.SaveTo(QString::fromStdString(path)));
    EXPECT_EQ(ReadBytes(path).indexOf("[Notes]"), -1);
    EXPECT_FALSE(project.IsModified());
}

TEST(BaseProjectFlow, SavingAProjectWhoseFileIsMissingLoadsFirstAndFails) {
    testsupport::TempFolder folder("missing");
    const std::string path = folder / "none.vqt";
    TerminalProject project{QFileInfo(QString::fromStdString(path))};
    // A project made with a file name is not loaded until it is needed. Save therefore reads the
    // file first, and since that fails here it returns false and creates nothing.
    EXPECT_FALSE(project.IsLoaded());
    EXPECT_FALSE(project.Save());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(project.IsLoaded());
    // After the failed load the project counts as loaded: the next save writes, although its
    // program names no source file (the reader refuses that on the next load).
    EXPECT_TRUE(project.Save());
    EXPECT_TRUE(std::filesystem::exists(path));
}

// ---- Card projects: these need the card configurations of the environment ---------------------

// The built-in Ambrel configuration, or null when the environment cannot give one.
const SelvandorConfig* AmbrelTarget() {
    // Called before the environment is asked for its configurations, so this function also works
    // outside the card fixture.
    projects_test::CoreApplication();
    try {
        return SvDevEnvironment::FindBuiltInConfig("VQ3.9");
    } catch (const std::exception& e) {
        // Records the failure with its reason but lets the caller go on with null. Callers
        // therefore stop with ASSERT_NE before they use the pointer.
        ADD_FAILURE() << "the environment gives no card configurations: " << e.what();
        return nullptr;
    }
}

struct CardFixture : ::testing::Test {
    // Runs before each test body, but after the folder and the path of the fixture were created.
    void SetUp() override { projects_test::CoreApplication(); }
    testsupport::TempFolder folder{"card-project"};
    std::string path = folder / "card.vqc";
};

TEST_F(CardFixture, WritesTheGoldenFileAndReadsItBack) {
    const SelvandorConfig* ambrel = AmbrelTarget();
    ASSERT_NE(ambrel, nullptr);
    WriteBytes(path, ReadBytes(kData + "/card.vqc"));
    CardProject project;
    ASSERT_TRUE(project.LoadFrom(QString::fromStdString(path)));
    // Compares pointers, not contents: loading must find the same configuration object that the
    // environment gave above.
    EXPECT_EQ(project.Target(), ambrel);
    EXPECT_EQ(project.CardState(), stateRun);
    EXPECT_EQ(project.VirtualReader(), 202);
    EXPECT_EQ(project.ComPort(), 101);
    EXPECT_TRUE(project.NoStateWarning());
    uint32_t start = 0, mask = 0;
    QByteArray memory;
    project.GetEeprom(start, mask, memory);
    EXPECT_EQ(start, 0x12345678u);
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    // Four bytes repeated 20 times make 80 bytes of card memory.
    EXPECT_EQ(memory, QByteArray::fromHex("deadbeef").repeated(20));
    ASSERT_EQ(project.ApplicationCount(), 1);
    const ApplicationSettings& app = *project.Application(0);
    EXPECT_EQ(app.SourceFile().absoluteFilePath(), QString::fromStdString(folder / "src/counter.bas"));
    EXPECT_EQ(app.HeapSize(), 300);
    ExpectGoldenWindow(project.GetWindowSettings());
    ASSERT_EQ(project.GetDebuggerSettings()->WatchCount(), 1);

    std::filesystem::remove(path);
    ASSERT_TRUE(project.SaveTo(QString::fromStdString(path)));
    EXPECT_EQ(ReadBytes(path), ReadBytes(kData + "/card.vqc"));

    // The same file from a project built in code.
    CardProject built;
    built.SetTarget(ambrel);
    built.SetCardState(stateRun);
    built.SetVirtualReader(202);
    built.SetComPort(101);
    built.SetNoStateWarning(true);
    built.SetEeprom(0x12345678u, 0xFFFFFFFFu, QByteArray::fromHex("deadbeef").repeated(20));
    ApplicationSettings& settings = *built.Application(0);
    settings.SetSourceFile(QFileInfo(QString::fromStdString(folder / "src/counter.bas")));
    settings.SetListingFile(true);
    settings.SetStackSize(200);
    settings.SetHeapSize(300);
    SetGoldenWindow(built.GetWindowSettings());
    // In the same folder as the loaded file, so that the source path is stored in the same form.
    // In another folder the relative name, and with it the file, would differ.
    const std::string builtPath = folder / "built.vqc";
    ASSERT_TRUE(built.SaveTo(QString::fromStdString(builtPath)));
    QByteArray golden = ReadBytes(kData + "/card.vqc");
    // The project built in code had no name and so no watch list. Its file is compared with the
    // golden text without [Watches], as in the terminal test.
    const qsizetype watches = golden.indexOf("[Watches]");
    golden.remove(watches, golden.indexOf("[Window Geometry]") - watches);
    EXPECT_EQ(ReadBytes(builtPath), golden);
}

TEST_F(CardFixture, DamagedFilesFailToLoad) {
    ASSERT_NE(AmbrelTarget(), nullptr);
    // Names a valid target. Together with a valid [Compiler] section it makes each case fail for
    // the fault it is named after.
    const std::string head = "[Selvandor]\r\nCardType=VQ3.9\r\n";
    const std::string compiler = "[Compiler]\r\nSourceFile=a.bas\r\n";
    // The noise is built with an explicit length of 12, because it begins with a zero byte and
    // would otherwise be an empty text. The truncated case claims 80 bytes but gives only a
    // three-character block.
    const std::pair<const char*, std::string> cases[] = {
        {"two target keys", "[Selvandor]\r\nCardType=VQ3.9\r\nConfigFile=Sor/x.vqf\r\n" + compiler},
        {"no target", compiler},
        {"empty card type (Terminal)", "[Selvandor]\r\nCardType=\r\n" + compiler},
        {"unknown state", head + "[Compiler]\r\nSourceFile=a.bas\r\nState=Running\r\n"},
        {"no [Compiler]", head},
        {"VirtualReader=abc", head + compiler + "[Card Reader]\r\nVirtualReader=abc\r\n"},
        {"NoStateWarning=1", head + compiler + "[Download]\r\nNoStateWarning=1\r\n"},
        {"bad EEPROM CRC", head + compiler + "[EEPROM]\r\nBlock0=#$L\r\nCRC=0x1\r\nLength=2\r\n"},
        {"negative EEPROM Length", head + compiler + "[EEPROM]\r\nCRC=0x0\r\nLength=-58\r\n"},
        {"truncated EEPROM block", head + compiler + "[EEPROM]\r\nBlock0=#$L\r\nCRC=0x4ea52cce\r\nLength=80\r\n"},
        {"binary noise", std::string("\x00\x01[\xff]\x02\r\n\x80=\x81\n", 12)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(path, QByteArray::fromStdString(text));
        CardProject project;
        EXPECT_FALSE(project.LoadFrom(QString::fromStdString(path)));
        EXPECT_FALSE(project.IsLoadOk());
        EXPECT_TRUE(project.IsLoaded());
        EXPECT_FALSE(project.IsModified());
        ASSERT_NE(project.ProjectFile(), nullptr);
    }
    // A state in lower case with blanks, and an EEPROM section without CRC key, load.
    WriteBytes(path, QByteArray::fromStdString(head + "[Compiler]\r\nSourceFile=a.bas\r\nState= run \r\n" +
                                               "[EEPROM]\r\nStartCRC=1\r\nMaskCRC=2\r\n"));
    CardProject project;
    // Old contents are put in first to show that an [EEPROM] section without a CRC key empties the
    // memory and does not leave the former bytes in place.
    project.SetEeprom(5, 6, "old");
    ASSERT_TRUE(project.LoadFrom(QString::fromStdString(path)));
    EXPECT_EQ(project.CardState(), stateRun);
    uint32_t start = 0, mask = 0;
    QByteArray memory;
    project.GetEeprom(start, mask, memory);
    EXPECT_TRUE(memory.isEmpty());
}

TEST_F(CardFixture, ApplicationsMoveAndEepromRules) {
    CardProject project;
    ASSERT_EQ(project.ApplicationCount(), 1);
    EXPECT_EQ(project.CardState(), stateTest);
    EXPECT_EQ(project.VirtualReader(), 201);
    EXPECT_EQ(project.ComPort(), 100);
    ApplicationSettings* a = project.Application(0);
    ApplicationSettings* b = project.AddApplication();
    ApplicationSettings* c = project.AddApplication();
    // The application is taken out and put back so that it ends at index 2, and the others move
    // up: a, b, c becomes b, c, a. A swap would give c, b, a. The objects themselves stay the
    // same, so pointers held by a caller remain usable.
    project.MoveApplication(0, 2);
    EXPECT_EQ(project.Application(0), b);
    EXPECT_EQ(project.Application(1), c);
    EXPECT_EQ(project.Application(2), a);
    project.ClearModified();
    // Moving to the same place, and indexes at or past the count of 3, do nothing and do not mark
    // the project.
    project.MoveApplication(1, 1);
    project.MoveApplication(0, 3);
    project.RemoveApplication(3);
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(project.Application(3), nullptr);
    EXPECT_EQ(project.IndexOfApplication(a), 2);

    project.SetEeprom(1, 2, "mem");
    project.ClearModified();
    // Only the memory decides whether there is a change. With the same bytes the call is dropped,
    // and the new start value 7 and mask 8 are dropped with it, so the start is still 1 below.
    project.SetEeprom(7, 8, "mem");
    EXPECT_FALSE(project.IsModified());
    uint32_t start = 0, mask = 0;
    QByteArray memory;
    project.GetEeprom(start, mask, memory);
    EXPECT_EQ(start, 1u);
    project.SetEeprom(7, 8, "new");
    EXPECT_TRUE(project.IsModified());
    project.ClearModified();
    // Empties the memory but keeps the start value 7 from the last accepted SetEeprom. Unlike that
    // call it does not mark the project as modified.
    project.ClearEeprom();
    EXPECT_FALSE(project.IsModified());
    project.GetEeprom(start, mask, memory);
    EXPECT_EQ(start, 7u);
    EXPECT_TRUE(memory.isEmpty());
}

}  // namespace


namespace {

// Answers the file dialogs and keeps what they were shown.
struct ScriptedDialogs : projects::FileDialogs {
    // Returned by both dialogs until it is changed. Left empty it acts as a cancelled dialog.
    QString answer;
    QStringList starts, captions;
    QString SaveFileName(QObject*, const QString& caption, const QString& start, const QString&) override {
        captions << caption;
        starts << start;
        return answer;
    }
    QString OpenFileName(QObject*, const QString& caption, const QString& start, const QString&) override {
        captions << caption;
        starts << start;
        return answer;
    }
};

TEST_F(CardFixture, UntitledSaveProposesTheFirstSourceAndCancelKeepsItUntitled) {
    ScriptedDialogs dialogs;
    // The dialogs are set for the whole environment, not for one project, and point to a local
    // object here. They must be set back to null before that object goes out of scope, or later
    // tests would use a dead pointer.
    projects::SvDevEnvironment::SetFileDialogs(&dialogs);
    projects::CardProject project;
    project.AddApplication()->SetSourceFile(QFileInfo("C:/w/app2.bas"));
    EXPECT_FALSE(project.Save());
    projects::SvDevEnvironment::SetFileDialogs(nullptr);
    ASSERT_EQ(dialogs.starts.size(), 1);
    // The first application has no source, so the proposal comes from the second one: app2.bas
    // with its suffix replaced by the one for card projects.
    EXPECT_TRUE(dialogs.starts[0].endsWith("/app2.vqc")) << dialogs.starts[0].toStdString();
    EXPECT_EQ(dialogs.captions[0], "Save Selvandor");  // the first application names no source
    // After a cancel the project still has no name and its changes still count as unsaved, so a
    // later Save asks again.
    EXPECT_EQ(project.ProjectFile(), nullptr);
    EXPECT_TRUE(project.IsModified());

    // A chosen name saves there.
    dialogs.answer = QString::fromStdString(path);
    projects::SvDevEnvironment::SetFileDialogs(&dialogs);
    EXPECT_TRUE(project.Save());
    projects::SvDevEnvironment::SetFileDialogs(nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(project.IsModified());
}

}  // namespace

namespace {

// A multi-application project keeps its applications in [Application1], [Application2], ...
// and names its configuration file relative to the install folder.
TEST_F(CardFixture, PluvaneApplicationsInSectionsOfTheirOwn) {
    const std::string configPath = folder / "VQ23.MCF";
    WriteBytes(configPath, "configuration");
    // The folder of the running test program, which serves as the install folder that
    // configuration names are relative to. Reading it from /proc ties the test to Linux.
    const std::filesystem::path installDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    // Both paths are made canonical first, so that a symbolic link in either of them does not lead
    // to a different relative name. The generic form has forward slashes, as expected in the
    // project file.
    const std::string stored =
        std::filesystem::relative(std::filesystem::canonical(configPath), installDir).generic_string();

    projects::CardProject project;
    project.SetProjectFileName(QString::fromStdString(path));
    ASSERT_TRUE(project.SetTargetByName(QString::fromStdString(stored), false));
    ASSERT_TRUE(project.IsPluvane());
    for (int k = 0; k < 3; ++k) {
        // A new card project already has one application, so only the second and third are added.
        // The heap sizes 0, 100 and 200 and the single AppFile flag tell the three apart after the
        // load.
        projects::ApplicationSettings* app = k == 0 ? project.Application(0) : project.AddApplication();
        app->SetSourceFile(QFileInfo(QString::fromStdString(folder / ("app" + std::to_string(k) + ".bas"))));
        app->SetAppFile(k == 1);
        app->SetHeapSize(100 * k);
    }
    ASSERT_TRUE(project.Save());
    projects::CardProject loaded;
    ASSERT_TRUE(loaded.LoadFrom(QString::fromStdString(path)));
    ASSERT_EQ(loaded.ApplicationCount(), 3);
    EXPECT_TRUE(loaded.Application(1)->AppFile());
    EXPECT_TRUE(loaded.Application(1)->AppFileApplies());
    EXPECT_EQ(loaded.Application(2)->HeapSize(), 200);

    // The remaining two move up and are numbered anew on saving. The application with heap size
    // 200 was the third and must now be in [Application2], and [Application3] must be gone from
    // the file.
    loaded.RemoveApplication(0);
    ASSERT_TRUE(loaded.Save());
    const QByteArray text = ReadBytes(path);
    EXPECT_NE(text.indexOf("[Selvandor]\r\nPluvanConfigFile=" + QByteArray::fromStdString(stored) + "\r\n"), -1)
        << text.toStdString();
    // [Compiler] keeps only the state.
    EXPECT_NE(text.indexOf("[Compiler]\r\nState=Test\r\n\r\n"), -1);
    EXPECT_EQ(text.indexOf("[Application3]"), -1);
    EXPECT_NE(text.indexOf("[Application2]\r\nAppFile=false\r\nHeapSize=200\r\n"), -1) << text.toStdString();

    // A gap in the numbering ends the list.
    QByteArray gap = text;
    // Leaves [Application1] and [Application3]. The reader looks for 2, does not find it and
    // stops, so one application is loaded, and the two held from before are replaced.
    gap.replace("[Application2]", "[Application3]");
    WriteBytes(path, gap);
    ASSERT_TRUE(loaded.LoadFrom(QString::fromStdString(path)));
    EXPECT_EQ(loaded.ApplicationCount(), 1);
    // Without [Application1] the load fails.
    gap.replace("[Application1]", "[Application4]");
    WriteBytes(path, gap);
    EXPECT_FALSE(loaded.LoadFrom(QString::fromStdString(path)));
}

}  // namespace

namespace {

TEST_F(TerminalFixture, OpenLoadsTheChosenFileAndACancelChangesNothing) {
    WriteBytes(path, "[Compiler]\r\nSourceFile=x.bas\r\n[Terminal Program]\r\nComPort=3\r\n");
    ScriptedDialogs dialogs;
    projects::SvDevEnvironment::SetFileDialogs(&dialogs);
    projects::TerminalProject project;
    // The answer is still empty, so this Open counts as cancelled: it returns false and the
    // project stays untitled.
    EXPECT_FALSE(project.Open());
    EXPECT_EQ(project.ProjectFile(), nullptr);
    dialogs.answer = QString::fromStdString(path);
    EXPECT_TRUE(project.Open());
    projects::SvDevEnvironment::SetFileDialogs(nullptr);
    // One caption for each Open, which shows that the cancelled call did ask and that the second
    // did not ask twice.
    EXPECT_EQ(dialogs.captions, QStringList({"Open Terminal Program", "Open Terminal Program"}));
    // Differs from the default of 100, so the value must come from the chosen file.
    EXPECT_EQ(project.ComPort(), 3);
    ASSERT_NE(project.ProjectFile(), nullptr);
}

}  // namespace
