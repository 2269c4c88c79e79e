/*
 * Checks a reader and writer for sectioned key=value text: its syntax, the escaping of characters,
 * typed values, binary blocks with a checksum, and paths stored relative to the file's folder.
 * Most tests feed literal text through an in-memory stream or set values directly, then compare
 * the contents, the written bytes or the numeric code of the exception. The helpers turn an
 * exception into a plain number, with -1 for success, because 0 is itself an error code.
 * Table-driven tests name the failing row in their message. Binary blocks are also compared with
 * an independent Python encoder when one can be run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "projects/IniFile.h"
#include "testsupport/Oracles.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

// Readable failure messages for Qt texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using projects::DecodeIniText;
using projects::EncodeIniText;
using projects::IniFile;
using projects::IniFileSection;
using projects::RelativeIniFile;

using Contents = std::map<std::string, std::map<std::string, std::string>>;

// The sections that have keys, as a written file keeps them.
Contents ContentsOf(const IniFile& file) {
    // Sorted maps make the comparison independent of the order in the file; tests that care about
    // order look at the text itself.
    Contents contents;
    for (auto section = file.cbegin(); section != file.cend(); ++section) {
        // Sections without keys are not written, so leaving them out lets a file compare equal to
        // its own saved and reloaded copy.
        if (section->isEmpty()) continue;
        auto& keys = contents[section.key().toStdString()];
        for (auto key = section->cbegin(); key != section->cend(); ++key)
            keys[key.key().toStdString()] = key.value().toStdString();
    }
    return contents;
}

// Reads the bytes as a file; the exception's code and line, or -1 and 0.
std::pair<int, int> ReadText(IniFile& file, const std::string& bytes) {
    // A memory stream of size zero may be refused, so empty input uses an empty temporary file.
    // The const_cast is harmless because the stream is opened for reading only.
    std::FILE* stream = bytes.empty() ? std::tmpfile()
                                      : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!stream) throw std::runtime_error("cannot open a memory stream");
    try {
        file.ReadFile(stream);
    } catch (const IniFile::Exception& e) {
        return {e.code, e.line};
    }
    return {-1, 0};
}

// Binary mode keeps CR LF visible to the comparison. A file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller reads it.
void IniWriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the code of an IniFile exception, or -1 if the call returns. Exceptions of other types
// pass through and fail the test.
template <typename Call>
int CodeOf(Call call) {
    try {
        call();
    } catch (const IniFile::Exception& e) {
        return e.code;
    }
    return -1;
}

TEST(IniFile, ReadsTheLinesOfTheSyntax) {
    // Blanks around names, keys and values are cut before references are decoded, so a key written
    // as &#x09; survives as a tab. A header ends at its last "]", a key at its first "=". Names
    // differ by case: in the "[s]", "[S]" row only "S" has a key, so "s" drops out of the
    // comparison.
    const struct {
        const char* text;
        Contents contents;
    } cases[] = {
        {"", {}},
        {"\n \t\n; comment\n   ;[x]\n", {}},
        {"  [ Card Reader ]  \r\nPort = 3 \r\n", {{"Card Reader", {{"Port", "3"}}}}},
        {"[a]b]\nk=v\n", {{"a]b", {{"k", "v"}}}}},
        {"[s]\nkey=\nother  =  some value ; not a comment  \n",
         {{"s", {{"key", ""}, {"other", "some value ; not a comment"}}}}},
        {"[s]\na=1\n[t]\nx=y\n[s]\nb=2\n", {{"s", {{"a", "1"}, {"b", "2"}}}, {"t", {{"x", "y"}}}}},
        {"[s]\n[S]\nk=1\n", {{"S", {{"k", "1"}}}}},
        {"[s]\nk=a=b\n", {{"s", {{"k", "a=b"}}}}},
        {"[&#x41;&lt;]\n&#x09;=&quote;&amp;\n", {{"A<", {{"\t", "\"&"}}}}},
        {"[s]\nk=v", {{"s", {{"k", "v"}}}}},  // no line end at the end of the file
    };
    for (const auto& c : cases) {
        IniFile file;
        EXPECT_EQ(ReadText(file, c.text), std::make_pair(-1, 0)) << c.text;
        EXPECT_EQ(ContentsOf(file), c.contents) << c.text;
        // Loading is not a change, although it fills the sections.
        EXPECT_FALSE(file.IsModified());
    }
}

TEST(IniFile, SyntaxErrorsGiveTheirCodeAndLine) {
    // The rows show 3 for a bad header, 4 for a key before the first header, 5 for an empty key, 6
    // for a line without "=" and 8 for a repeated key. Lines count from 1 and include blank lines
    // and comments.
    const struct {
        const char* text;
        int code;
        int line;
    } cases[] = {
        {"[s\n", 3, 1},
        {"[s]\rk=v\n", 3, 1},  // a lone CR does not end a line
        {"; c\n\n[]\n", 3, 3},
        {"[s]\n[   ]\n", 3, 2},
        {"k=v\n", 4, 1},
        {"; only a comment\nk=v\n", 4, 2},
        {"[s]\n=v\n", 5, 2},
        {"[s]\n  = v\n", 5, 2},
        {"[s]\nk\n", 6, 2},
        {"[s]\r\nk=1\r\nk=2\r\n", 8, 3},
        {"[s]\nk=1\n[t]\n[s]\nk=2\n", 8, 5},  // across a reopened header
    };
    for (const auto& c : cases) {
        IniFile file;
        EXPECT_EQ(ReadText(file, c.text), std::make_pair(c.code, c.line)) << c.text;
    }
}

TEST(IniFile, AFailedReadKeepsWhatCameBeforeTheError) {
    IniFile file;
    ASSERT_EQ(ReadText(file, "[a]\nx=1\n[b]\ny=2\nbroken\nz=3\n"), std::make_pair(6, 5));
    EXPECT_EQ(ContentsOf(file), (Contents{{"a", {{"x", "1"}}}, {"b", {{"y", "2"}}}}));
    // A new read starts afresh.
    ASSERT_EQ(ReadText(file, "[c]\nq=1\n"), std::make_pair(-1, 0));
    EXPECT_EQ(ContentsOf(file), (Contents{{"c", {{"q", "1"}}}}));
}

TEST(IniFile, LongLinesAreReadInPiecesOf511Bytes) {
    // 510 characters and the line end make one piece; a 600-character line is 511 characters and
    // then a further line of 89.
    const std::string whole = "k=" + std::string(508, 'v');
    IniFile file;
    ASSERT_EQ(ReadText(file, "[s]\r\n" + whole + "\r\n[t]\r\nx=1\r\n"), std::make_pair(-1, 0));
    EXPECT_EQ(file.GetString("s", "k").size(), 508);
    // The long line with its CR LF is 512 bytes, yet the count stays at four: two headers and two
    // keys.
    EXPECT_EQ(file.LineCount(), 4);

    // "a=" and 509 characters fill the first piece with 511. The other 89 characters begin with
    // "b=", so they parse as a key of their own instead of failing.
    const std::string first = "a=" + std::string(509, 'x');
    const std::string rest = "b=" + std::string(87, 'y');
    ASSERT_EQ((first + rest).size(), 600u);
    ASSERT_EQ(ReadText(file, "[s]\n" + first + rest + "\n"), std::make_pair(-1, 0));
    EXPECT_EQ(file.GetString("s", "a").size(), 509);
    EXPECT_EQ(file.GetString("s", "b").size(), 87);
    // One header and two pieces: line numbers count pieces, so after an overlong line they run
    // ahead of what an editor shows.
    EXPECT_EQ(file.LineCount(), 3);

    // The second piece of a long value has no "=": the error names the piece's line.
    ASSERT_EQ(ReadText(file, "[s]\nk=" + std::string(600, 'z') + "\n"), std::make_pair(6, 3));
}

TEST(IniFile, TextCodecEncodesEachUnit) {
    // Codes 32 to 126 stay as they are, except the five characters with names. Other units become
    // hexadecimal references with capital digits, two digits up to FF and four above.
    const struct {
        std::u16string text;
        const char* encoded;
    } cases[] = {
        {u"", ""},
        {u"Plain text ~!", "Plain text ~!"},
        {u"<>&\"'", "&lt;&gt;&amp;&quote;&apos;"},
        {u"a\tb\r\n", "a&#x09;b&#x0D;&#x0A;"},
        {u"\x7F\x80\xE9\xFF", "&#x7F;&#x80;&#xE9;&#xFF;"},
        {u"\x20AC\x0100", "&#x20AC;&#x0100;"},
        {u"\U0001F600", "&#xD83D;&#xDE00;"},  // each half of a surrogate pair on its own
        {std::u16string(1, u'\0'), "&#x00;"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromStdU16String(c.text);
        EXPECT_EQ(EncodeIniText(text).toStdString(), c.encoded);
        // The same rows are run backwards, so an encoding that decodes to something else is caught
        // too.
        EXPECT_EQ(DecodeIniText(c.encoded), text) << c.encoded;
    }
}

TEST(IniFile, TextCodecDecodesReferencesAndLeavesTheRestAlone) {
    // Anything that is not a complete, known reference is copied unchanged. Names are matched
    // exactly, while the x may be a capital. For 10041 the low 16 bits are 0041, the letter A.
    // Decoded output is not scanned again: &#x26;lt; gives the text &lt; and not "<".
    const struct {
        const char* encoded;
        std::u16string text;
    } cases[] = {
        {"&#x41;", u"A"},
        {"&#X41;", u"A"},
        {"&#x041;", u"A"},
        {"&#x0000000041;", u"A"},
        {"&#x10041;", u"A"},  // only the low 16 bits count
        {"&#xffffffff41;", u"\xFF41"},
        {"&#x41", u"&#x41"},
        {"&#x;", u"&#x;"},
        {"&#41;", u"&#41;"},
        {"&#xG;", u"&#xG;"},
        {"&foo;", u"&foo;"},
        {"&quot;", u"&quot;"},
        {"&quote;", u"\""},
        {"&LT;", u"&LT;"},
        {"&&lt;", u"&<"},
        {"&#x26;lt;", u"&lt;"},
        {"&", u"&"},
        {"a&#x41;b&", u"aAb&"},
        {"\xE9\xFF", u"\xE9\xFF"},  // bytes above 126 are Latin-1
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeIniText(c.encoded), QString::fromStdU16String(c.text)) << c.encoded;
}

TEST(IniFile, EveryUnitSurvivesTheCodecAndAWrittenFile) {
    QString all;
    // Covers zero and lone surrogate halves as well; the codec works on single 16-bit units and
    // does not ask for valid text.
    for (uint32_t unit = 0; unit < 0x10000; ++unit) all.append(QChar(char16_t(unit)));
    const QByteArray encoded = EncodeIniText(all);
    // The encoded form is printable ASCII, so no unit can bring a line end or a zero byte into the
    // file.
    for (const char c : encoded) ASSERT_TRUE(c >= 32 && c <= 126);
    EXPECT_EQ(DecodeIniText(encoded), all);

    // Through a file: names, keys and values of random units, cut to stay within the line limit.
    std::mt19937 random(7);
    // The fixed seed above gives the same texts in each run, so a failure can be repeated.
    IniFile file;
    for (int i = 0; i < 50; ++i) {
        QString name, key, value;
        // A "]" in the name needs no replacement, because a header ends at its last one.
        for (int j = 0; j < 10; ++j) name.append(QChar(char16_t(random() % 0x10000)));
        for (int j = 0; j < 10; ++j) {
            const char16_t unit = char16_t(random() % 0x10000);
            key.append(QChar(unit == u'=' ? u'-' : unit));  // "=" would end the key
        }
        // A unit takes at most 8 bytes, as in &#xFFFF;. The longest line is therefore 82 for the
        // key, 1 for "=" and 322 for the value, 405 bytes in all and below the 511 of one piece.
        for (int j = 0; j < 40; ++j) value.append(QChar(char16_t(random() % 0x10000)));
        // Leading and trailing blanks of a name, key or value are lost on reading, as are
        // keys that start with ";" or "[": keep the test to those that survive.
        name = u'n' + name + u'n';
        key = u'k' + key + u'k';
        value = u'v' + value + u'v';
        file.SetString(name, key, value);
    }
    const QByteArray text = file.FileText();
    IniFile again;
    ASSERT_EQ(ReadText(again, text.toStdString()), std::make_pair(-1, 0));
    EXPECT_EQ(ContentsOf(again), ContentsOf(file));
    // Writing what was read gives the same bytes, so order and escaping are stable.
    EXPECT_EQ(again.FileText(), text);
}

TEST(IniFile, WritesSortedSectionsWithCrLf) {
    testsupport::TempFolder folder("ini");
    IniFile file;
    file.SetString("Compiler", "Options", "-D X=1");
    // Added out of order on purpose. Sorting goes by character code, not by number or by language:
    // Application10 comes before Application2, "Card Reader" before "card reader", and key "B"
    // before "a".
    file.SetInt("Application2", "Count", 2);
    file.SetInt("Application10", "Count", 10);
    file.SetInt("Application1", "Count", 1);
    file.SetString("Card Reader", "b", "x");
    file.SetString("Card Reader", "B", "y");
    file.SetString("Card Reader", "a", "");
    // One section that never had a key and one that lost its only key; neither may show up in the
    // written file.
    file.Section("Empty");
    file.SetString("Gone", "k", "v");
    file.RemoveKey("Gone", "k");
    file.SetString("card reader", "Name", "caf\u00e9 \u20ac <1>");
    ASSERT_TRUE(file.IsModified());
    const std::string path = folder / "project.vqc";
    file.Write(QString::fromStdString(path));
    EXPECT_FALSE(file.IsModified());
    // An empty line separates sections, but none comes before the first.
    EXPECT_EQ(FileBytes(path),
              "[Application1]\r\nCount=1\r\n"
              "\r\n[Application10]\r\nCount=10\r\n"
              "\r\n[Application2]\r\nCount=2\r\n"
              "\r\n[Card Reader]\r\nB=y\r\na=\r\nb=x\r\n"
              "\r\n[Compiler]\r\nOptions=-D X=1\r\n"
              "\r\n[card reader]\r\nName=caf&#xE9; &#x20AC; &lt;1&gt;\r\n");

    RelativeIniFile again;
    again.Read(QString::fromStdString(path), true);
    EXPECT_EQ(ContentsOf(again), ContentsOf(file));
    EXPECT_FALSE(again.IsModified());
    // Six headers, eight keys and five separating lines: empty lines count as well.
    EXPECT_EQ(again.LineCount(), 19);
}

TEST(IniFile, OpenAndWriteFailuresKeepTheOldFile) {
    testsupport::TempFolder folder("ini");
    IniFile file;
    // Code 0 means the file could not be opened for reading, which a folder causes too; code 1
    // below is the same for writing.
    EXPECT_EQ(CodeOf([&] { file.Read(QString::fromStdString(folder / "missing.vqc"), true); }), 0);
    EXPECT_EQ(CodeOf([&] { file.Read(QString::fromStdString(folder.path.string()), false); }), 0);
    file.SetString("s", "k", "v");
    EXPECT_EQ(CodeOf([&] { file.Write(QString::fromStdString(folder / "no/such/x.vqc")); }), 1);
    EXPECT_EQ(CodeOf([&] { file.Write(QString::fromStdString(folder.path.string())); }), 1);
    // A failed write must leave the flag set, or the unsaved change would look saved.
    EXPECT_TRUE(file.IsModified());

    // A name that differs only in case finds the file.
    const std::string path = folder / "Project.VQC";
    IniWriteBytes(path, "[s]\nk=old\n");
    file.Read(QString::fromStdString(folder / "project.vqc"), true);
    EXPECT_EQ(file.GetString("s", "k"), "old");
}

TEST(IniFile, ARelativeFileRemembersItsPathEvenWhenTheReadFails) {
    testsupport::TempFolder folder("ini");
    RelativeIniFile file;
    // This key is there so that the final check shows the failed read emptied the object.
    file.SetString("s", "k", "v");
    const QString path = QString::fromStdString(folder / "missing.vqc");
    EXPECT_EQ(CodeOf([&] { file.Read(path, true); }), 0);
    EXPECT_EQ(file.Path(), path);
    EXPECT_TRUE(file.isEmpty());
}

TEST(IniFile, IntegersAndBooleansAsTheFileHoldsThem) {
    // The prefix selects the base: 0x is hexadecimal and a leading 0 is octal, so "010" is 8 and
    // "08" fails. The whole text must be a number that fits the 32-bit type, else the code is 9.
    // Hexadecimal values do not wrap to negative: 0xFFFFFFFF is an error for GetInt but valid for
    // GetUInt, which in turn refuses a minus sign.
    const struct {
        const char* text;
        int intCode;  // -1: reads as the value
        int intValue;
        int uintCode;
        uint32_t uintValue;
    } numbers[] = {
        {"0", -1, 0, -1, 0},
        {"42", -1, 42, -1, 42},
        {"+42", -1, 42, -1, 42},
        {"-42", -1, -42, 9, 0},
        {"0x1F", -1, 31, -1, 31},
        {"0X1f", -1, 31, -1, 31},
        {"-0x10", -1, -16, 9, 0},
        {"010", -1, 8, -1, 8},
        {"08", 9, 0, 9, 0},
        {"12abc", 9, 0, 9, 0},
        {"0x", 9, 0, 9, 0},
        {"-", 9, 0, 9, 0},
        {"", 9, 0, 9, 0},
        {" 1", 9, 0, 9, 0},
        {"2147483647", -1, 2147483647, -1, 2147483647u},
        {"2147483648", 9, 0, -1, 2147483648u},
        {"-2147483648", -1, -2147483647 - 1, 9, 0},
        {"-2147483649", 9, 0, 9, 0},
        {"0xFFFFFFFF", 9, 0, -1, 0xFFFFFFFFu},
        {"4294967296", 9, 0, 9, 0},
        {"0x100000000", 9, 0, 9, 0},
    };
    IniFile file;
    for (const auto& c : numbers) {
        file.SetString("s", "n", c.text);
        // No row holds 12345, so a getter that reports success without storing a value is caught.
        int i = 12345;
        uint32_t u = 12345;
        EXPECT_EQ(CodeOf([&] { file.Section("s").GetInt("n", i); }), c.intCode) << c.text;
        EXPECT_EQ(CodeOf([&] { file.Section("s").GetUInt("n", u); }), c.uintCode) << c.text;
        if (c.intCode < 0) {
            EXPECT_EQ(i, c.intValue) << c.text;
        }
        if (c.uintCode < 0) {
            EXPECT_EQ(u, c.uintValue) << c.text;
        }
    }

    // Only whole words count, in small, capital or mixed letters. "1", "y", an empty text and a
    // trailing blank give code 10.
    const struct {
        const char* text;
        int code;
        bool value;
    } booleans[] = {
        {"true", -1, true}, {"YES", -1, true}, {"Yes", -1, true},  {"False", -1, false},
        {"no", -1, false},  {"NO", -1, false}, {"1", 10, false},   {"y", 10, false},
        {"", 10, false},    {"true ", 10, false},
    };
    for (const auto& c : booleans) {
        file.SetString("s", "b", c.text);
        // Starts as the opposite of the expected value, so the getter has to store something.
        bool value = !c.value;
        EXPECT_EQ(CodeOf([&] { file.GetBool("s", "b", value); }), c.code) << c.text;
        if (c.code < 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    // Absent values leave the output alone.
    int i = 5;
    bool b = true;
    // A missing key or section is no error: the getter returns false without throwing, so a caller
    // can put its default in the variable beforehand.
    EXPECT_FALSE(file.GetInt("s", "missing", i));
    EXPECT_FALSE(file.GetInt("missing", "n", i));
    EXPECT_FALSE(file.GetBool("missing", "b", b));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(b);
}

TEST(IniFile, ABadBooleanReportsTheLinesRead) {
    IniFile file;
    ASSERT_EQ(ReadText(file, "[s]\n\nflag=maybe\n; end\n"), std::make_pair(-1, 0));
    try {
        bool value = false;
        file.GetBool("s", "flag", value);
        FAIL() << "no exception";
    } catch (const IniFile::Exception& e) {
        EXPECT_EQ(e.code, 10);
        EXPECT_EQ(e.line, 4);
    }
}

TEST(IniFile, TypedValuesAreWrittenAsTheirText) {
    IniFile file;
    file.SetInt("s", "int", -17);
    file.Section("s").SetUInt("uint", 4000000000u);
    file.SetBool("s", "yes", true);
    file.SetBool("s", "no", false);
    // The last argument is a minimum number of digits: 255 with 4 gives 0x00ff, while 0xABCDE with
    // 2 keeps its five digits. A width of 0 still writes one digit.
    file.SetHex("s", "hex4", 255, 4);
    file.SetHex("s", "hex2", 0xABCDE, 2);
    file.SetHex("s", "hex0", 0, 0);
    file.SetHex("s", "hexmax", 0xFFFFFFFF, 8);
    file.SetCheckedString("s", "on", "text", true);
    // The mark is put in front even when the text looks marked already, so a literal "[x]" is not
    // taken for the flag on reading.
    file.SetCheckedString("s", "off", "[x]text", false);
    EXPECT_EQ(ContentsOf(file), (Contents{{"s",
                                           {{"int", "-17"},
                                            {"uint", "4000000000"},
                                            {"yes", "true"},
                                            {"no", "false"},
                                            {"hex4", "0x00ff"},
                                            {"hex2", "0xabcde"},
                                            {"hex0", "0x0"},
                                            {"hexmax", "0xffffffff"},
                                            {"on", "[x]text"},
                                            {"off", "[ ][x]text"}}}}));
    uint32_t u = 0;
    ASSERT_TRUE(file.Section("s").GetUInt("hex4", u));
    EXPECT_EQ(u, 255u);
}

TEST(IniFile, CheckedTexts) {
    // Only the small "x" and the blank form a mark, and exactly one mark is cut off. Text without
    // a mark, including "[X]", comes back whole and unchecked.
    const struct {
        const char* stored;
        const char* text;
        bool checked;
    } cases[] = {
        {"[x]a.bas", "a.bas", true}, {"[ ]a.bas", "a.bas", false}, {"[X]a.bas", "[X]a.bas", false},
        {"a.bas", "a.bas", false},   {"[x]", "", true},            {"[ ]", "", false},
    };
    IniFile file;
    for (const auto& c : cases) {
        file.SetString("s", "k", c.stored);
        bool checked = !c.checked;
        EXPECT_EQ(file.GetCheckedString("s", "k", checked), c.text) << c.stored;
        EXPECT_EQ(checked, c.checked) << c.stored;
    }
    bool checked = true;
    EXPECT_EQ(file.GetCheckedString("s", "missing", checked), "");
    EXPECT_FALSE(checked);
    // Set again because the call for the missing key cleared it. The two cases differ: a missing
    // key sets the flag to false, a missing section does not touch it.
    checked = true;
    EXPECT_EQ(file.GetCheckedString("missing", "k", checked), "");
    EXPECT_TRUE(checked);  // a missing section leaves the flag alone
}

TEST(IniFile, OnlyRealChangesMarkTheFileModified) {
    IniFile file;
    // Asking for a section creates it, but an empty one is not written, so this is no change.
    file.Section("s");
    EXPECT_FALSE(file.IsModified());
    file.SetString("s", "k", "v");
    EXPECT_TRUE(file.IsModified());
    file.Clear();
    EXPECT_FALSE(file.IsModified());

    ASSERT_EQ(ReadText(file, "[s]\nk=v\nempty=\n"), std::make_pair(-1, 0));
    file.SetString("s", "k", "v");
    file.SetString("s", "empty", "");
    // A null QString equals the stored empty text, so storing it changes nothing.
    file.SetString("s", "empty", QString());
    EXPECT_FALSE(file.IsModified());
    EXPECT_TRUE(file.RemoveKey("s", "k"));
    EXPECT_FALSE(file.RemoveKey("s", "k"));
    EXPECT_FALSE(file.RemoveKey("none", "k"));
    file.RemoveSection("s");
    // Removing an existing key and then its section has left the flag clear; setting a new value
    // below is what raises it.
    EXPECT_FALSE(file.IsModified());
    file.SetInt("s", "n", 1);
    EXPECT_TRUE(file.IsModified());
}

TEST(IniFile, RenamingKeys) {
    IniFile file;
    ASSERT_EQ(ReadText(file, "[s]\na=1\nb=2\n"), std::make_pair(-1, 0));
    // Renaming a key to its own name must not run into the check for an existing target, which
    // gives code 8.
    file.RenameKey("s", "a", "a");
    EXPECT_FALSE(file.IsModified());
    // Code 7 covers both a missing section and a missing key. The flag is checked after the three
    // failures to show that they changed nothing.
    EXPECT_EQ(CodeOf([&] { file.RenameKey("t", "a", "c"); }), 7);
    EXPECT_EQ(CodeOf([&] { file.RenameKey("s", "x", "c"); }), 7);
    EXPECT_EQ(CodeOf([&] { file.RenameKey("s", "a", "b"); }), 8);
    EXPECT_FALSE(file.IsModified());
    file.RenameKey("s", "a", "c");
    EXPECT_TRUE(file.IsModified());
    EXPECT_EQ(ContentsOf(file), (Contents{{"s", {{"b", "2"}, {"c", "1"}}}}));
}

// ---- Binary blocks -----------------------------------------------------------------------------

std::string IniKeys(const IniFileSection& section) {
    std::string keys;
    for (auto key = section.cbegin(); key != section.cend(); ++key)
        keys += key.key().toStdString() + "=" + key.value().toStdString() + "\n";
    return keys;
}

TEST(IniFile, BinaryBlockOfThePartExample) {
    IniFile file;
    file.SetBinary("Memory", "abc", 3);
    file.SetString("Memory", "Visible", "true");
    // The bytes are read as one big-endian number and written in base 94 with "!" as digit 0.
    // "abc" is 0x616263 = 6382179 = 7*94^3 + 64*94^2 + 27*94 + 49, and adding 33 to each digit
    // gives the characters "(a<R".
    EXPECT_EQ(IniKeys(file.Section("Memory")), "Block0=(a<R\nCRC=0x7af1b406\nLength=3\nVisible=true\n");
    // Only the file text escapes the "<"; the value held in memory keeps the bare digit.
    EXPECT_EQ(file.FileText().toStdString(),
              "[Memory]\r\nBlock0=(a&lt;R\r\nCRC=0x7af1b406\r\nLength=3\r\nVisible=true\r\n");
    QByteArray bytes;
    ASSERT_TRUE(file.GetBinary("Memory", bytes));
    EXPECT_EQ(bytes, "abc");

    // An empty block has no pieces but keeps CRC and Length. That tells it apart from a missing
    // block, for which GetBinary returns false.
    file.SetBinary("Empty", "", 0);
    EXPECT_EQ(IniKeys(file.Section("Empty")), "CRC=0x00000000\nLength=0\n");
    ASSERT_TRUE(file.GetBinary("Empty", bytes));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(file.GetBinary("Missing", bytes));
}

// The CRC and base-94 digits of byte strings, computed by python3 from the rules of the format.
const char kBlockOracle[] = R"(import sys
def crc32(b):
    c = 0
    for x in b:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ (0xA3000000 if c & 1 else 0)
    return c
def digits(piece):
    n = int.from_bytes(piece, 'big')
    d = ''
    while True:
        d = chr(33 + n % 94) + d
        n //= 94
        if n == 0:
            return d
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    keys = ['CRC=0x%08x' % crc32(data), 'Length=%d' % len(data)]
    keys += ['Block%d=%s' % (k, digits(data[i:i + 58])) for k, i in enumerate(range(0, len(data), 58))]
    print(' '.join(sorted(keys, key=lambda k: k.split('=')[0])))
)";

TEST(IniFile, BinaryBlocksMatchAnIndependentEncoder) {
    std::mt19937 random(11);
    // Leading zero bytes vanish in the number: 58 zero bytes become the single digit "!", and
    // Length is needed to restore them. The all-0xFF piece is the largest number a piece can hold.
    std::vector<QByteArray> blocks = {QByteArray(1, '\0'), QByteArray(58, '\xFF'),
                                      QByteArray(58, '\0'), QByteArray(1, '\x01')};
    // Lengths on both sides of the 58-byte piece limit: 58 fills one piece and 59 starts a second,
    // 116 fills two and 117 starts a third.
    for (const int length : {1, 2, 57, 58, 59, 100, 115, 116, 117, 1000}) {
        QByteArray bytes(length, '\0');
        for (char& b : bytes) b = char(random());
        blocks.push_back(bytes);
    }
    std::string input;
    for (const QByteArray& bytes : blocks) input += bytes.toHex().toStdString() + "\n";
    const std::optional<std::string> expected = testsupport::RunPython(kBlockOracle, input);
    // Without Python there is nothing to compare with, so the whole test is skipped, including the
    // round trips below.
    if (!expected) GTEST_SKIP() << "python3 is not available";
    std::istringstream lines(*expected);
    for (const QByteArray& bytes : blocks) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        IniFile file;
        file.SetBinary("m", bytes.constData(), bytes.size());
        std::string keys = IniKeys(file.Section("m"));
        // Brings the keys into the script's form, one line with blanks between them. The digits
        // start at "!", so no value contains a blank. The last line end has become a trailing
        // blank, which is dropped next.
        std::replace(keys.begin(), keys.end(), '\n', ' ');
        keys.pop_back();
        EXPECT_EQ(keys, line) << bytes.size() << " bytes";
        QByteArray back;
        ASSERT_TRUE(file.GetBinary("m", back));
        EXPECT_EQ(back, bytes);
    }
    // 58 bytes of 0xFF take the largest number of digits, 71.
    IniFile file;
    file.SetBinary("m", QByteArray(58, '\xFF').constData(), 58);
    // 58 bytes are 464 bits and a base-94 digit carries about 6.55 of them, so 70 digits are too
    // few and 71 suffice.
    EXPECT_EQ(file.GetString("m", "Block0").size(), 71);
}

TEST(IniFile, StoringABlockAgainRemovesStalePiecesAndMarksOnlyChanges) {
    const QByteArray hundred(100, 'x');
    RelativeIniFile file;
    // 100 bytes make two pieces, Block0 with 58 bytes and Block1 with 42.
    file.SetBinary("m", hundred.constData(), hundred.size());
    EXPECT_TRUE(file.Section("m").contains("Block1"));
    file.Section("m").SetString("Block2", "!");  // a stale piece of an older, longer block

    testsupport::TempFolder folder("ini");
    const QString path = QString::fromStdString(folder / "p.vqc");
    file.Write(path);
    ASSERT_FALSE(file.IsModified());
    // The same bytes give the same texts, so the flag stays clear even with the extra Block2
    // present.
    file.SetBinary("m", hundred.constData(), hundred.size());
    EXPECT_FALSE(file.IsModified());
    // Ten bytes fit into Block0. Both other pieces have to go, or leftovers of the old block would
    // stay in the file.
    file.SetBinary("m", "0123456789", 10);
    EXPECT_TRUE(file.IsModified());
    EXPECT_EQ(file.Section("m").keys(), QStringList({"Block0", "CRC", "Length"}));
}

TEST(IniFile, DamagedBinaryBlocksFailWithCode11) {
    const QByteArray bytes(100, 'q');
    // Each row damages one key of a sound block with pieces of 58 and 42 bytes. Code 9 comes from
    // reading Length or CRC as a number, code 11 from checking the block. Length 117 would need a
    // third piece (58 + 58 + 1), and Length 99 leaves 41 bytes for a piece that was made from 42.
    const struct {
        const char* what;
        const char* key;
        const char* value;  // null: remove the key
        int code;
    } cases[] = {
        {"a space among the digits", "Block0", "(a <R", 11},
        {"a digit below \"!\"", "Block1", "\x1F", 11},
        {"a missing second piece", "Block1", nullptr, 11},
        {"an empty piece", "Block0", "", 11},
        {"a changed CRC", "CRC", "0x7af1b407", 11},
        {"a piece too large for its bytes", "Block1", "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~", 11},
        {"a longer Length than the pieces hold", "Length", "117", 11},
        {"a negative Length", "Length", "-1", 11},
        {"a huge Length", "Length", "2147483647", 11},
        {"a Length that is no number", "Length", "many", 9},
        {"a CRC that is no number", "CRC", "-5", 9},
        {"a shorter Length", "Length", "99", 11},
    };
    for (const auto& c : cases) {
        IniFile file;
        file.SetBinary("m", bytes.constData(), bytes.size());
        if (c.value) file.SetString("m", c.key, c.value);
        else file.RemoveKey("m", c.key);
        // Filled beforehand to show that the output is assigned only after the whole block has
        // passed its checks.
        QByteArray out("untouched");
        EXPECT_EQ(CodeOf([&] { file.GetBinary("m", out); }), c.code) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }
    // Without "CRC" or "Length" there is no block.
    for (const char* key : {"CRC", "Length"}) {
        IniFile file;
        file.SetBinary("m", bytes.constData(), bytes.size());
        file.RemoveKey("m", key);
        QByteArray out;
        // Reported as absent and not as damaged, although the pieces are still there.
        EXPECT_FALSE(file.GetBinary("m", out)) << key;
    }
    // A piece with leading zero digits still reads; pieces beyond Length are ignored.
    IniFile file;
    file.SetBinary("m", "abc", 3);
    // "!" is digit 0, so the three in front do not change the number. With Length 3 the block ends
    // in Block0, and the invalid text of Block1 is not looked at.
    file.SetString("m", "Block0", "!!!(a<R");
    file.SetString("m", "Block1", "not digits at all");
    QByteArray out;
    ASSERT_TRUE(file.GetBinary("m", out));
    EXPECT_EQ(out, "abc");
}

TEST(IniFile, DamagedFilesLoadWhatIsSoundAndReportTheRest) {
    // A saved memory block of 100 bytes (two pieces) beside a section that stays sound.
    QByteArray memory(100, '\0');
    for (int i = 0; i < memory.size(); ++i) memory[i] = char(i * 37 + 5);
    IniFile good;
    good.SetBinary("Memory", memory.constData(), memory.size());
    good.SetString("Card", "Source", "main.bas");
    // Sections are sorted, so the lines are: 1 [Card], 2 Source, 3 empty, 4 [Memory], 5 Block0, 6
    // Block1, 7 CRC, 8 Length.
    const std::string text = good.FileText().toStdString();
    const size_t block1 = text.find("Block1=");
    const size_t crc = text.find("CRC=");
    const size_t length = text.find("Length=");
    ASSERT_NE(length, std::string::npos);

    const auto replaced = [&](size_t at, size_t count, const std::string& with) {
        // Works on a copy, so each row starts from the sound text. A count of 0 inserts without
        // removing anything.
        return std::string(text).replace(at, count, with);
    };
    const struct {
        const char* what;
        std::string bytes;
        int readCode;   // -1: the file reads
        int readLine;
        int blockCode;  // the block's error; -1: it reads back whole, 0: there is none
    } cases[] = {
        {"the file as written", text, -1, 0, -1},
        {"a negative Length", replaced(length, 10, "Length=-5"), -1, 0, 11},
        {"a Length beyond the pieces", replaced(length, 10, "Length=500"), -1, 0, 11},
        {"a changed CRC", replaced(crc + 6, 1, text[crc + 6] == '0' ? "1" : "0"), -1, 0, 11},
        {"truncated inside the second piece", text.substr(0, block1 + 20), -1, 0, 0},
        {"truncated inside the Length", text.substr(0, length + 8), -1, 0, 11},
        {"a zero byte inside the first piece", replaced(text.find("Block0=") + 20, 1, std::string(1, '\0')), -1, 0, 11},
        {"a byte above 126 among the digits", replaced(block1 + 10, 1, "\xB5"), -1, 0, 11},
        {"a line of binary noise", replaced(crc, 0, "\x01\x02\x7F\xFF\r\n"), 6, 7, 0},
    };
    testsupport::TempFolder folder("ini");
    const std::string path = folder / "damaged.vqc";
    for (const auto& c : cases) {
        IniWriteBytes(path, c.bytes);
        RelativeIniFile file;
        std::pair<int, int> read{-1, 0};
        try {
            file.Read(QString::fromStdString(path), true);
        } catch (const IniFile::Exception& e) {
            read = {e.code, e.line};
        }
        EXPECT_EQ(read, std::make_pair(c.readCode, c.readLine)) << c.what;
        // Reading stopped at the bad line, so the checks of the loaded contents do not apply to
        // this row.
        if (read.first >= 0) continue;
        EXPECT_EQ(file.GetString("Card", "Source"), "main.bas") << c.what;
        QByteArray bytes;
        bool present = false;
        const int code = CodeOf([&] { present = file.GetBinary("Memory", bytes); });
        // Folds three outcomes into one number: the exception's code, else -1 for a block that was
        // read and 0 for none.
        EXPECT_EQ(code >= 0 ? code : present ? -1 : 0, c.blockCode) << c.what;
        if (c.blockCode < 0) {
            EXPECT_EQ(bytes, memory) << c.what;
        }
    }
}

// ---- Paths -------------------------------------------------------------------------------------

TEST(IniFile, RelativePathsAgainstTheFilesFolder) {
    RelativeIniFile file;
    // Sets the base folder /p/r without reading a file; nothing in this test has to exist on disk.
    file.Reset("/p/r/x.vqc");
    const struct {
        const char* path;
        const char* stored;
    } toStored[] = {
        {"/p/r/src/a.bas", "src/a.bas"},
        {"/p/q/b.bas", "../q/b.bas"},
        {"/p/r/x.bas", "x.bas"},
        {"/other/c.bas", "../../other/c.bas"},
        {"/p/r/./src/../d.bas", "d.bas"},
        {"", ""},
    };
    for (const auto& c : toStored) EXPECT_EQ(file.ToStoredPath(c.path), c.stored) << c.path;

    // Each leading ".." takes one folder off /p/r. With four of them, two use up "p" and "r" and
    // the other two stay in the result. Later dots are left as written, and absolute paths ignore
    // the base.
    const struct {
        const char* stored;
        const char* path;
    } fromStored[] = {
        {"src/a.bas", "/p/r/src/a.bas"},
        {"../q/b.bas", "/p/q/b.bas"},
        {"../../../../z.bas", "/../../z.bas"},
        {"./a/../b.bas", "/p/r/./a/../b.bas"},  // no further normalisation
        {"src/../a.bas", "/p/r/src/../a.bas"},
        {"/abs/e.bas", "/abs/e.bas"},
        {"", ""},
        // Texts written on Windows: "\" separates folders, C: is the root.
        {"..\\q\\b.bas", "/p/q/b.bas"},
        {"src\\a.bas", "/p/r/src/a.bas"},
        {"C:\\p\\q\\b.bas", "/p/q/b.bas"},
        {"c:/w/app2.bas", "/w/app2.bas"},
        {"Q:\\data\\k.bas", "Q:/data/k.bas"},  // a drive without a folder stays as written
    };
    for (const auto& c : fromStored) EXPECT_EQ(file.FromStoredPath(c.stored), c.path) << c.stored;
}

TEST(IniFile, DriveLettersFollowTheDriveFolders) {
    // A registry of its own: other tests of the suite set drive folders too.
    testsupport::TempFolder registry("registry");
    // Has to be set before the registry is first used below, so that the drive entry lands in this
    // test's folder.
    testsupport::ScopedEnvironment environment("VQ_REGISTRY_DIR", registry.path.string());
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7\\Drives", platform::RegReadWrite, &key),
              platform::RegSuccess);
    const char folder[] = "/mnt/dee";
    // sizeof includes the terminating zero, as usual for a REG_SZ value: 9 bytes for the 8
    // characters.
    ASSERT_EQ(platform::RegSetValue(key, "D", platform::REG_SZ, folder, sizeof folder), platform::RegSuccess);
    platform::RegCloseKey(key);

    RelativeIniFile file;
    file.Reset("/p/r/x.vqc");
    // The entry for D replaces the drive, for a capital or a small letter and with either kind of
    // slash. A drive without an entry stays as written, as Q: does in the test above.
    EXPECT_EQ(file.FromStoredPath("D:\\data\\k.bas"), "/mnt/dee/data/k.bas");
    EXPECT_EQ(file.FromStoredPath("d:/k.bas"), "/mnt/dee/k.bas");
}

TEST(IniFile, PathsRoundTripThroughAWrittenFile) {
    testsupport::TempFolder folder("ini");
    // The project folder must exist for the write to succeed. "lib" is never created, because
    // relative paths are worked out from the text alone.
    QDir().mkpath(QString::fromStdString(folder / "proj/src"));
    const QString project = QString::fromStdString(folder / "proj/p.vqc");
    const QString source = QString::fromStdString(folder / "proj/src/main.bas");
    const QString shared = QString::fromStdString(folder / "lib/shared.bas");
    RelativeIniFile file;
    file.Reset(project);
    file.SetPath("Program", "Source", source);
    // The path is made relative before the mark goes in front, giving "[x]../lib/shared.bas".
    file.SetCheckedPath("Program", "Include", shared, true);
    file.Write(project);
    EXPECT_EQ(FileBytes(project.toStdString()),
              "[Program]\r\nInclude=[x]../lib/shared.bas\r\nSource=src/main.bas\r\n");

    RelativeIniFile again;
    // A second object has just the file to go by; the path given here is also the base for turning
    // the stored paths back into absolute ones.
    again.Read(project, true);
    bool checked = false;
    EXPECT_EQ(again.GetPath("Program", "Source"), source);
    EXPECT_EQ(again.GetCheckedPath("Program", "Include", checked), shared);
    EXPECT_TRUE(checked);
    // A missing key gives an empty path, not the project folder.
    EXPECT_EQ(again.GetPath("Program", "Missing"), "");
}

}  // namespace
