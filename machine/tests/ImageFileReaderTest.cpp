/*
 * Checks how an image file is opened: its tag, version, machine type and configuration name, and
 * the search for sections that follows. Most tests are tables of small images built in memory,
 * written to a temporary folder and opened with an ImageFileReader; a failure is compared by the
 * code of its FileException. After a successful Open the reader's fields describe the header, and
 * for images the file stays open so that sections can be read in order. Later calls depend on that
 * position, so the tests also cover reopening, copying a reader and searching for a section
 * already passed.
 */
#include "machine/ImageFileReader.h"

#include "errors/Errors.h"
#include "machine/ImageFileFormat.h"

#include <gtest/gtest.h>

#include "testsupport/ImageFileTestFiles.h"

using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feCardType;
using cardcomm::feFileNotFound;
using cardcomm::feFileOK;
using cardcomm::feMachineType;
using cardcomm::feNotDebugFile;
using cardcomm::feNotVQFile;
using cardcomm::feObsoleteVersion;
using cardcomm::feReadError;
using cardcomm::feSectionNotFound;
using cardcomm::feUnknownVersion;

using namespace testsupport;

using namespace machine;


namespace {

// Opens a file with a new reader and returns the error code, or feFileOK if nothing was thrown.
// The reader goes out of scope here, so the next case can overwrite the same path.
int OpenError(const std::string& path, bool debugRequired = false) {
    ImageFileReader reader;
    try {
        reader.Open(path, debugRequired);
    } catch (const FileException& e) {
        return e.code;
    }
    return feFileOK;
}

TEST(CheckImageVersion, WriterAndReaderVersions) {
    // The first pair is the version that wrote the image, the second the reader version it asks
    // for. The writer must be at least 7.8 and the required reader at most 7.23. The major number
    // decides first, so 6.99 is older than 7.8, and an image written by 8.0 still opens if it asks
    // for no more than 7.23.
    struct Case {
        uint8_t b[4];
        int code;
    } cases[] = {
        {{7, 23, 7, 8}, feFileOK},  {{7, 8, 7, 23}, feFileOK},         {{8, 0, 7, 23}, feFileOK},
        {{7, 7, 7, 0}, feObsoleteVersion}, {{6, 99, 7, 0}, feObsoleteVersion},
        {{7, 24, 7, 24}, feUnknownVersion}, {{9, 0, 8, 0}, feUnknownVersion},
    };
    for (const auto& c : cases) {
        int code = feFileOK;
        try {
            CheckImageVersion(c.b[0], c.b[1], c.b[2], c.b[3]);
        } catch (const FileException& e) {
            code = e.code;
        }
        // The casts make the version bytes print as numbers; a uint8_t would go to the stream as a
        // character.
        EXPECT_EQ(code, c.code) << int(c.b[0]) << "." << int(c.b[1]) << " " << int(c.b[2]) << "." << int(c.b[3]);
    }
}

// Damaged and unsupported headers, each with the file error that opening it gives.
TEST(ImageFileReader, DamagedHeadersGiveTheirFileErrors) {
    TempFolder dir("reader-damaged");
    // debugRequired has a default, so only the case that needs debug data states it. A third
    // argument to File or Section replaces the declared length: this is how a header can promise
    // more bytes than the file has, or a section can reach past the one enclosing it.
    struct Case {
        const char* name;
        Bytes file;
        int code;
        bool debugRequired = false;
    } cases[] = {
        {"empty file", {}, feReadError},
        {"short header", {'V', 'Q', 'I', 'F', 8, 0}, feReadError},
        {"unknown file tag", File("VQLF", {Vers(), TerminalVmtp()}), feNotVQFile},
        {"lower-case tag", File("vqif", {Vers(), TerminalVmtp()}), feNotVQFile},
        {"program image where debug data is required", File("VQIF", {Vers(), TerminalVmtp()}), feNotDebugFile, true},
        {"no VERS before the end", File("VQIF", {}), feSectionNotFound},
        {"VERS after the end of the file", File("VQIF", {}, 100), feSectionNotFound},
        {"two-byte VERS", File("VQIF", {Section("VERS", {7, 23}), TerminalVmtp()}), feObsoleteVersion},
        {"three-byte VERS", File("VQIF", {Section("VERS", {7, 23, 7}), TerminalVmtp()}), feBadVQFile},
        {"obsolete writer", File("VQIF", {Vers(7, 7, 7, 0), TerminalVmtp()}), feObsoleteVersion},
        {"reader too old", File("VQIF", {Vers(7, 24, 7, 24), TerminalVmtp()}), feUnknownVersion},
        {"section past the first section", File("VQIF", {Vers(), TerminalVmtp()}, 12), feBadVQFile},
        // A section that the first section covers but the file does not: its data cannot be
        // read (a short read), and a section skipped past the end leaves nothing to find.
        {"VMTP text past the end of the file", File("VQIF", {Vers(), Section("VMTP", {'V', 'Q'}, 0x70000000)}, 0x7FFFFFFF),
         feReadError},
        {"VERS skipped past the end of the file", File("VQIF", {Section("XTRA", {1}, 0x100000), Vers()}, 0x200000),
         feSectionNotFound},
        {"CONF past the end of the file",
         File("VQIF", {Vers(), Vmtp(Text("VQ5.5")), Section("CONF", {'a', 0}, 0x70000000)}, 0x7FFFFFFF), feReadError},
        {"section length near 4 GB", File("VQIF", {Vers(), Section("VMTP", {0, 0}, 0xFFFFFFFF)}, 0xFFFFFFFF), feBadVQFile},
        {"VMTP type 2", File("VQIF", {Vers(), Vmtp({2, 0})}), feMachineType},
        {"VMTP type 4 in two bytes", File("VQIF", {Vers(), Vmtp({4, 0})}), feMachineType},
        {"VMTP of three bytes", File("VQIF", {Vers(), Vmtp({0, 0, 0})}), feBadVQFile},
        {"VMTP console form not starting 00 00", File("VQIF", {Vers(), Vmtp({0, 1, 50, 32})}), feBadVQFile},
        {"VMTP text of machine type 2", File("VQIF", {Vers(), Vmtp(Text("VQ2.3"))}), feMachineType},
        {"VMTP text without version digit", File("VQIF", {Vers(), Vmtp(Text("VQ5.X"))}), feMachineType},
        {"VMTP text without CONF", File("VQIF", {Vers(), Vmtp(Text("VQ5.5 REV I"))}), feSectionNotFound},
        {"CONF of odd length", File("VQIF", {Vers(), Vmtp(Text("VQ5.5")), Section("CONF", {'a', 0, 'b'})}), feBadVQFile},
        {"configuration file with a bad VMTP", File("VQCF", {Vmtp({9, 9})}), feMachineType},
    };
    for (const auto& c : cases) {
        std::string path = dir / "image.img";
        WriteFile(path, c.file);
        EXPECT_EQ(OpenError(path, c.debugRequired), c.code) << c.name;
    }
    EXPECT_EQ(OpenError(dir / "does-not-exist.img"), feFileNotFound);
}

TEST(ImageFileReader, MachineTypesAndConsoleSize) {
    TempFolder dir("reader-vmtp");
    // Two bytes give machine type and version, and four bytes add columns and rows. Longer data is
    // text, with the type digit at index 2 and the version from index 4: "VQ3.31" gives 3 and 31,
    // and "xx7y8 REV A" gives 7 and 8, so the characters around the digits are not compared.
    // "OS_ONLY" stands apart and gives type 100.
    struct Case {
        Bytes vmtp;
        int vmType, vmVersion, columns, rows;
    } cases[] = {
        {{0, 0}, 0, 0, 0, 0},
        {{1, 4}, 1, 4, 0, 0},
        {{6, 2}, 6, 2, 0, 0},
        {{0, 0, 80, 50}, 0, 0, 80, 50},
        {Text("VQ3.31"), 3, 31, 0, 0},
        {Text("VQ3.9"), 3, 9, 0, 0},
        {Text("xx7y8 REV A"), 7, 8, 0, 0},
        {Text("OS_ONLY"), 100, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::string path = dir / "image.img";
        // The size alone separates the forms: the shortest text in the table, "VQ3.9", has five
        // bytes.
        bool text = c.vmtp.size() > 4;
        if (text)
            WriteFile(path, File("VQDF", {Vers(), Vmtp(c.vmtp), Section("CONF", {'c', 0, 0xE9, 0, 'f', 0})}));
        else
            WriteFile(path, File("VQDF", {Vers(), Vmtp(c.vmtp)}));
        ImageFileReader reader;
        // Asking for debug data must succeed here, since the file tag is VQDF.
        reader.Open(path, true);
        EXPECT_EQ(reader.fileType, ImageFormat::ftDebugImage);
        EXPECT_EQ(reader.vmType, c.vmType);
        EXPECT_EQ(reader.vmVersion, c.vmVersion);
        EXPECT_EQ(reader.consoleColumns, c.columns);
        EXPECT_EQ(reader.consoleRows, c.rows);
        EXPECT_EQ(reader.imagePath, path);
        // The text is kept only for the text form; for the numeric forms the pointer stays null.
        EXPECT_EQ(reader.vmtpText != nullptr, text);
        // The configuration name is read only for card operating-system names.
        EXPECT_EQ(reader.configFileName, text && c.vmType != 100 ? "c\xC3\xA9" "f" : "");
        // The file must stay open after the header, as the sections are read from it later.
        EXPECT_NE(reader.File(), nullptr);
    }
}

// These two kinds carry no VERS section and are opened by their tag alone. One reader is used for
// both, so values left over from the first file would show up in the checks after the second.
TEST(ImageFileReader, ConfigurationAndOperatingSystemFiles) {
    TempFolder dir("reader-kinds");
    std::string conf = dir / "card.cfg", os = dir / "os.img";
    WriteFile(conf, File("VQCF", {Vmtp(Text("VQ5.5 REV I")), Section("XTRA", {1, 2, 3})}));
    WriteFile(os, File("VQSF", {Section("XTRA", {1})}));

    ImageFileReader reader;
    reader.Open(conf, false);
    EXPECT_EQ(reader.fileType, ImageFormat::ftConfigFile);
    // A configuration file is its own configuration, so the name is the path just opened and not
    // the contents of a CONF section.
    EXPECT_EQ(reader.configFileName, conf);
    EXPECT_EQ(reader.vmType, 5);
    EXPECT_EQ(reader.File(), nullptr);  // closed after the header
    EXPECT_TRUE(reader.imagePath.empty());

    reader.Open(dir / "OS.IMG", false);  // a second Open starts afresh; found without case
    EXPECT_EQ(reader.fileType, ImageFormat::ftOsImage);
    EXPECT_EQ(reader.vmType, 100);
    EXPECT_EQ(reader.osImagePath, os);  // the file that was opened
    // Set by the first Open; it must not survive into the second.
    EXPECT_TRUE(reader.configFileName.empty());
    EXPECT_EQ(reader.vmtpText, nullptr);
    EXPECT_NE(reader.File(), nullptr);

    // The copy takes over the open file.
    ImageFileReader card(reader);
    EXPECT_EQ(reader.File(), nullptr);
    EXPECT_NE(card.File(), nullptr);
    EXPECT_EQ(card.osImagePath, os);
    // Searching through the copy shows that it received a usable file along with its position, not
    // just the field values.
    EXPECT_EQ(card.FindSection("XTRA"), 1u);
}

TEST(ImageFileReader, SectionsAreFoundMovingForwardOnly) {
    TempFolder dir("reader-find");
    std::string path = dir / "image.img";
    WriteFile(path, File("VQIF", {Vers(), TerminalVmtp(), Section("AAAA", {1}), Section("BBBB", {2, 3}),
                                  Section("CCCC", {})}));
    ImageFileReader reader;
    reader.Open(path, false);
    EXPECT_EQ(reader.FindSection("BBBB"), 2u);
    // The bytes 2 and 3 are read low byte first, giving 0x0302. This also uses up the section, so
    // the next search starts at the header of CCCC.
    EXPECT_EQ(reader.ReadLe16(), 0x0302);
    // An empty section is found and has length 0; a section that is absent throws instead, so the
    // two cannot be confused.
    EXPECT_EQ(reader.FindSection("CCCC"), 0u);
    EXPECT_EQ(reader.remaining, 0u);
    try {
        reader.FindSection("AAAA");  // already passed
        ADD_FAILURE();
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feSectionNotFound);
    }
}

// OpenApplicationImage goes further than Open: it checks that the image suits an application card,
// moves to LOAD and returns the length of that section. Type 6 is accepted and type 3 refused,
// although Open by itself reads both kinds of header.
TEST(ImageFileReader, ApplicationImages) {
    TempFolder dir("reader-app");
    struct Case {
        Bytes file;
        int code;
    } cases[] = {
        {File("VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", {1, 2, 3})}), feFileOK},
        {File("VQIF", {Vers(), Vmtp({3, 1}), Section("LOAD", {1})}), feCardType},
        {File("VQCF", {Vmtp(Text("VQ6.0"))}), feBadVQFile},
        {File("VQIF", {Vers(), Vmtp({6, 1})}), feSectionNotFound},
    };
    for (const auto& c : cases) {
        std::string path = dir / "app.img";
        WriteFile(path, c.file);
        ImageFileReader reader;
        int code = feFileOK;
        // Has a meaning only when nothing was thrown, which is why it is compared only for the
        // successful case.
        uint32_t length = 0;
        try {
            length = reader.OpenApplicationImage(path);
        } catch (const FileException& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
        if (code == feFileOK) {
            EXPECT_EQ(length, 3u);
        }
    }
}

}  // namespace
