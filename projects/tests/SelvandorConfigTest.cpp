/*
 * Checks how a card configuration takes its type, version and names from a file name, how a
 * built-in one takes them from a pair of numbers, and how two of them are ordered. The tests are
 * mostly tables: a loop builds one object per row and compares its accessors with the row. File
 * configurations mostly come from a helper that puts the name under a folder that is not meant to
 * exist, so parsing has only the name to work with. One test makes a real file, because the
 * compiler option carries a canonical path, which only an existing file has.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <string>
#include <vector>

#include "projects/SelvandorConfig.h"
#include "testsupport/TempFolder.h"

namespace {

using projects::BuiltInSelvandorConfig;
using projects::ConfigTypeEnum;
using projects::FileSelvandorConfig;
using projects::SelvandorConfig;

// Turns a QString into UTF-8 so that it compares by content with the char literals in the tables.
// A null QString and an empty one both become "", so checks made through this helper do not tell
// them apart.
std::string Text(const QString& text) { return text.toStdString(); }

// The caller owns the result. An empty name leaves just "/nonexistent/", whose file name part is
// empty, so the row with "" can still expect its own name back from ConfigFile().
std::unique_ptr<FileSelvandorConfig> FromName(const char* name)
{
    return std::make_unique<FileSelvandorConfig>(QFileInfo(QString::fromLatin1("/nonexistent/") +
                                                           QString::fromLatin1(name)));
}

// ---- The file-name grammar ---------------------------------------------------------------------

struct NameCase {
    const char* name;
    ConfigTypeEnum type;  // ctInvalid: the name does not follow the grammar
    // The first digit is the major version and the digits after it are read as one number, so
    // "VQ331" gives 3 and 31. Rows with an invalid name expect 0 for both.
    int major, minor;
    // Expected in upper case whatever the case of the name: the "j" of "vq55j_i.vqf" reads as "J".
    // Five characters are accepted and six make the name invalid.
    const char* subVersion;
    // The part after the first underscore, without that underscore. It follows the same
    // five-character limit and upper-casing as the sub-version.
    const char* revision;
    // Leaves out the revision, so VQ55.VQF and VQ55_I.VQF share the key "VQ5.5". For an invalid
    // name it is empty, while the short name reads "Invalid".
    const char* versionKey;
    const char* shortName;
};

// The extension and the version together select the type. An MCF name is ctPluvane for versions
// 2.3, 5.5 and 7.4 alike, while a VQF name is ctAmbrel up to 3.9 and ctSorvik from 4.0.
TEST(CardConfigurationName, GrammarTable)
{
    // Traced for "VQ55J1_2.MCF": 5 is the major version, the next 5 the minor one, and J ends the
    // minor digits. The 1 after it therefore belongs to the sub-version "J1", and the 2 after the
    // underscore is the revision, which gives "VQ5.5J1 REV 2".
    const NameCase cases[] = {
        {"VQ74.VQF", projects::ctSorvik, 7, 4, "", "", "VQ7.4", "VQ7.4"},
        {"vq74.vqf", projects::ctSorvik, 7, 4, "", "", "VQ7.4", "VQ7.4"},
        {"vq55j_i.vqf", projects::ctSorvik, 5, 5, "J", "I", "VQ5.5J", "VQ5.5J REV I"},
        {"VQ31.VQF", projects::ctAmbrel, 3, 1, "", "", "VQ3.1", "VQ3.1"},
        {"VQ39.VQF", projects::ctAmbrel, 3, 9, "", "", "VQ3.9", "VQ3.9"},
        {"VQ40.VQF", projects::ctSorvik, 4, 0, "", "", "VQ4.0", "VQ4.0"},
        {"VQ23.MCF", projects::ctPluvane, 2, 3, "", "", "VQ2.3", "VQ2.3"},
        {"VQ74.mcf", projects::ctPluvane, 7, 4, "", "", "VQ7.4", "VQ7.4"},
        // More minor digits extend the minor version until a sub-version character comes.
        {"VQ331.VQF", projects::ctAmbrel, 3, 31, "", "", "VQ3.31", "VQ3.31"},
        {"VQ123456.VQF", projects::ctAmbrel, 1, 23456, "", "", "VQ1.23456", "VQ1.23456"},
        {"VQ35A1.VQF", projects::ctAmbrel, 3, 5, "A1", "", "VQ3.5A1", "VQ3.5A1"},
        {"VQ55ABCDE.VQF", projects::ctSorvik, 5, 5, "ABCDE", "", "VQ5.5ABCDE", "VQ5.5ABCDE"},
        {"VQ55_ABCDE.VQF", projects::ctSorvik, 5, 5, "", "ABCDE", "VQ5.5", "VQ5.5 REV ABCDE"},
        // A revision is any characters up to the ".", underscores and digits included, or none.
        {"VQ55_A_1.VQF", projects::ctSorvik, 5, 5, "", "A_1", "VQ5.5", "VQ5.5 REV A_1"},
        {"VQ55_.VQF", projects::ctSorvik, 5, 5, "", "", "VQ5.5", "VQ5.5"},
        {"VQ55J1_2.MCF", projects::ctPluvane, 5, 5, "J1", "2", "VQ5.5J1", "VQ5.5J1 REV 2"},
        // Invalid names.
        {"VQ7.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VX74.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ74.TXT", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ74.VQF.BAK", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ74.", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ74", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQA4.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ55_I", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ55ABCDEF.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ55_ABCDEF.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        // A minor version of more than five digits: refused rather than overflowing.
        {"VQ1234567.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
        {"VQ19999999999999999999.VQF", projects::ctInvalid, 0, 0, "", "", "", "Invalid"},
    };
    for (const NameCase& c : cases) {
        // The rows share the same EXPECT lines, so the trace is what tells which name failed.
        SCOPED_TRACE(c.name);
        const auto config = FromName(c.name);
        EXPECT_EQ(config->ConfigType(), c.type);
        EXPECT_EQ(config->IsValid(), c.type != projects::ctInvalid);
        EXPECT_FALSE(config->IsBuiltInType());
        EXPECT_EQ(config->MajorVersion(), c.major);
        EXPECT_EQ(config->MinorVersion(), c.minor);
        EXPECT_EQ(Text(config->SubVersion()), c.subVersion);
        EXPECT_EQ(Text(config->Revision()), c.revision);
        EXPECT_EQ(Text(config->VersionKey()), c.versionKey);
        EXPECT_EQ(Text(config->ShortName()), c.shortName);
        // The pointer is dereferenced next, so a null one has to end the test here. A
        // configuration with an invalid name keeps its file information too.
        ASSERT_NE(config->ConfigFile(), nullptr);
        // The file name stays as given: "vq74.vqf" keeps its lower case although its short name is
        // "VQ7.4".
        EXPECT_EQ(config->ConfigFile()->fileName(), QString::fromLatin1(c.name));
        // The file does not exist: no canonical path to give the compiler.
        EXPECT_EQ(Text(config->CompilerOption()), c.type == projects::ctInvalid ? "" : "-CF");
    }
}

// Needs a file on disk, since Qt returns an empty canonical path for one that does not exist and
// the option would then be a bare "-CF".
TEST(CardConfigurationName, CompilerOptionNamesTheCanonicalFile)
{
    testsupport::TempFolder folder("config");
    QDir(QString::fromStdString(folder.path.string())).mkpath("real");
    QFile file(QString::fromStdString(folder / "real/VQ74_A.VQF"));
    // Creates the file, which stays empty: the values expected below follow from its name and
    // location. Without it the canonical() call further down would throw.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Reached through a detour: the option carries the canonical path.
    const FileSelvandorConfig config(
        QFileInfo(QString::fromStdString(folder / "real/../real/VQ74_A.VQF")));
    // Resolved by the standard library rather than by Qt, which gives an independent expected
    // value. It also holds if the temporary folder is itself reached through a symbolic link.
    const std::string canonical =
        std::filesystem::canonical(folder.path / "real" / "VQ74_A.VQF").string();
    EXPECT_EQ(Text(config.CompilerOption()), "-CF" + canonical);
    // The family name followed by the short name, revision included.
    EXPECT_EQ(Text(config.ConfigName()), "Sorvik Selvandor VQ7.4 REV A");
    // The Qt properties read the same operations.
    EXPECT_EQ(config.property("ConfigName").toString(), config.ConfigName());
    // Properties are looked up by text at run time. A renamed one would still compile and come
    // back as an invalid QVariant, which reads as an empty text or 0.
    EXPECT_EQ(config.property("ShortName").toString(), QStringLiteral("VQ7.4 REV A"));
    EXPECT_EQ(config.property("MajorVersion").toInt(), 7);
    EXPECT_EQ(config.property("IsBuiltInType").toBool(), false);
}

// ---- Built-in configurations -------------------------------------------------------------------

TEST(BuiltInConfiguration, TerminalAndCompilerTargets)
{
    // The constructor without arguments makes the terminal target, which has no version: both
    // numbers read 0 and its three names are the same word.
    const BuiltInSelvandorConfig terminal;
    EXPECT_EQ(terminal.ConfigType(), projects::ctTerminal);
    EXPECT_EQ(Text(terminal.CompilerOption()), "-CT");
    EXPECT_EQ(Text(terminal.ShortName()), "Terminal");
    EXPECT_EQ(Text(terminal.VersionKey()), "Terminal");
    EXPECT_EQ(Text(terminal.ConfigName()), "Terminal");
    EXPECT_EQ(terminal.MajorVersion(), 0);
    EXPECT_EQ(terminal.MinorVersion(), 0);
    EXPECT_TRUE(terminal.IsBuiltInType());
    // A built-in configuration has no file, so callers have to check this pointer. File
    // configurations return a non-null one even for invalid names.
    EXPECT_EQ(terminal.ConfigFile(), nullptr);

    struct Case {
        int major, minor;
        ConfigTypeEnum type;
        const char* option;
        const char* shortName;
        const char* configName;
    };
    // The accepted pairs are 1.1 and 3.1 to 3.9. The rows 3.0 and 3.10 probe both ends of that
    // range, and 3.31 is refused here although the file name VQ331.VQF is valid.
    const Case cases[] = {
        {1, 1, projects::ctLumet, "-C1.1", "VQ1.1", "Lumet Selvandor VQ1.1"},
        {3, 1, projects::ctAmbrel, "-C3.1", "VQ3.1", "Ambrel Selvandor VQ3.1"},
        {3, 5, projects::ctAmbrel, "-C3.5", "VQ3.5", "Ambrel Selvandor VQ3.5"},
        {3, 9, projects::ctAmbrel, "-C3.9", "VQ3.9", "Ambrel Selvandor VQ3.9"},
        {3, 10, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
        {3, 31, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
        {3, 0, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
        {1, 2, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
        {2, 1, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
        {7, 4, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
        {0, 0, projects::ctInvalid, "", "Invalid", "Unknown Type Invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const BuiltInSelvandorConfig config(c.major, c.minor);
        EXPECT_EQ(config.ConfigType(), c.type);
        EXPECT_EQ(Text(config.CompilerOption()), c.option);
        EXPECT_EQ(Text(config.ShortName()), c.shortName);
        // With no revision the key equals the short name. That holds for refused pairs too, whose
        // key is "Invalid" and not empty as it is for an invalid file name.
        EXPECT_EQ(Text(config.VersionKey()), c.shortName);
        EXPECT_EQ(Text(config.ConfigName()), c.configName);
        // A refused pair is not kept: built from 7 and 4, the object reports 0 and 0.
        EXPECT_EQ(config.MajorVersion(), c.type == projects::ctInvalid ? 0 : c.major);
        EXPECT_EQ(config.MinorVersion(), c.type == projects::ctInvalid ? 0 : c.minor);
        EXPECT_TRUE(config.SubVersion().isEmpty());
        EXPECT_TRUE(config.Revision().isEmpty());
    }
    // The targets the compiler offers as built-in card configurations.
    QList<QPair<int, int>> expected{{1, 1}};
    // Gives ten pairs, 1.1 and then 3.1 to 3.9. QList compares element by element, so the order is
    // checked as well.
    for (int minor = 1; minor <= 9; ++minor) expected.append({3, minor});
    EXPECT_EQ(BuiltInSelvandorConfig::BuiltInVersions(), expected);
}

// ConfigTypeName takes a plain number, so values outside the enumeration can reach it. Both 6 and
// -1, just past either end, read as the name of type 0.
TEST(BuiltInConfiguration, FamilyNames)
{
    const std::pair<int, const char*> names[] = {
        {0, "Unknown Type"},      {1, "Terminal"},         {2, "Lumet Selvandor"},
        {3, "Ambrel Selvandor"},  {4, "Sorvik Selvandor"}, {5, "Pluvane Selvandor"},
        {6, "Unknown Type"},      {-1, "Unknown Type"},
    };
    for (const auto& [type, name] : names)
        EXPECT_EQ(Text(SelvandorConfig::ConfigTypeName(type)), name) << type;
}

// ---- Order -------------------------------------------------------------------------------------

int Sign(int value) { return (value > 0) - (value < 0); }

// The order goes by major version, then minor version, then sub-version, then revision. Minor
// versions compare like decimal fractions: the one with fewer digits is multiplied by ten until
// the lengths match, so 5 against 31 becomes 50 against 31.
TEST(CardConfigurationOrder, CompareTable)
{
    struct Case {
        const char* a;
        const char* b;
        // The sign expected from Compare(a, b): 1 when a sorts after b, -1 when it sorts before, 0
        // when they rank equal.
        int sign;
    };
    const Case cases[] = {
        {"VQ74.VQF", "VQ55.VQF", 1},        // major first
        {"VQ35.VQF", "VQ331.VQF", 1},       // 50 against 31
        {"VQ35.VQF", "VQ36.VQF", -1},
        {"VQ331.VQF", "VQ36.VQF", -1},      // 31 against 60
        {"VQ32.VQF", "VQ315.VQF", 1},       // 20 against 15
        {"VQ35.VQF", "VQ3100.VQF", 1},      // aligned by the factor 100: 500 against 100
        {"VQ35.VQF", "VQ350.VQF", 0},       // 50 against 50
        {"VQ30.VQF", "VQ35.VQF", -1},       // a minor of 0 is not aligned
        {"VQ55.VQF", "VQ55J.VQF", -1},      // sub-version
        {"VQ55K.VQF", "VQ55J.VQF", 1},
        {"VQ55.VQF", "VQ55_I.VQF", -1},     // no revision first
        {"VQ55_I.VQF", "VQ55.VQF", 1},
        {"VQ55_J.VQF", "VQ55_I.VQF", -1},   // later revisions first
        {"VQ55_I.VQF", "VQ55_I.VQF", 0},
        {"VQ55.VQF", "VQ55.MCF", 0},        // the family is not compared
        {"VQ31.VQF", "VQ31.MCF", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        const auto a = FromName(c.a);
        const auto b = FromName(c.b);
        // Just the sign is compared, so Compare may return any positive or negative number.
        EXPECT_EQ(Sign(SelvandorConfig::Compare(a.get(), b.get())), c.sign);
        // Swapping the arguments must flip the sign, which sorting relies on for a consistent
        // order.
        EXPECT_EQ(Sign(SelvandorConfig::Compare(b.get(), a.get())), -c.sign);
    }
    const BuiltInSelvandorConfig terminal;
    const auto invalid = FromName("X.VQF");
    const BuiltInSelvandorConfig ambrel31(3, 1);
    const auto file31 = FromName("VQ31.VQF");
    // The two differ in type, yet both have version 0.0 with no sub-version or revision, so they
    // rank equal.
    EXPECT_EQ(SelvandorConfig::Compare(&terminal, invalid.get()), 0);
    // Whether a configuration is built in or comes from a file plays no part in the order.
    EXPECT_EQ(SelvandorConfig::Compare(&ambrel31, file31.get()), 0);
    // A null pointer ranks before a configuration, and two null pointers rank equal, so a list
    // holding nulls can still be sorted.
    EXPECT_LT(SelvandorConfig::Compare(nullptr, &terminal), 0);
    EXPECT_GT(SelvandorConfig::Compare(&terminal, nullptr), 0);
    EXPECT_EQ(SelvandorConfig::Compare(nullptr, nullptr), 0);
}

TEST(CardConfigurationOrder, SortKeepsEqualOnesInOrder)
{
    // Owns the configurations for the whole test, while the lists below hold plain pointers.
    // Growth of the vector moves the unique_ptrs but not the objects, so pointers handed out
    // earlier stay valid.
    std::vector<std::unique_ptr<SelvandorConfig>> owner;
    const auto make = [&](const char* name) -> const SelvandorConfig* {
        owner.push_back(FromName(name));
        return owner.back().get();
    };
    // A list may hold a null pointer, which is shown as "null" instead of being dereferenced.
    const auto shortNames = [](const QList<const SelvandorConfig*>& list) {
        std::vector<std::string> names;
        for (const SelvandorConfig* config : list)
            names.push_back(config ? Text(config->ShortName()) : "null");
        return names;
    };

    QList<const SelvandorConfig*> revisions{make("VQ55_I.VQF"), make("VQ55.VQF"),
                                            make("VQ55_J.VQF")};
    projects::SortConfigs(revisions);
    // The one without a revision comes first, then J before I, as later revisions lead.
    EXPECT_EQ(shortNames(revisions),
              (std::vector<std::string>{"VQ5.5", "VQ5.5 REV J", "VQ5.5 REV I"}));

    QList<const SelvandorConfig*> minors{make("VQ36.VQF"), make("VQ35.VQF"), nullptr,
                                         make("VQ331.VQF")};
    projects::SortConfigs(minors);
    // The minors rank as 31, 50 and 60 once aligned to two digits, behind the null pointer.
    EXPECT_EQ(shortNames(minors), (std::vector<std::string>{"null", "VQ3.31", "VQ3.5", "VQ3.6"}));

    // Equal configurations of two families stay in the order given, either way round.
    const SelvandorConfig* sorvik = make("VQ55.VQF");
    const SelvandorConfig* pluvane = make("VQ55.MCF");
    const SelvandorConfig* older = make("VQ45.VQF");
    // The first two compare equal and share the short name "VQ5.5", so the lists are compared by
    // pointer; names could not show which one came first. The third has a lower major version and
    // must move to the front past both.
    QList<const SelvandorConfig*> equal{sorvik, pluvane, older};
    projects::SortConfigs(equal);
    EXPECT_EQ(equal, (QList<const SelvandorConfig*>{older, sorvik, pluvane}));
    equal = {pluvane, sorvik, older};
    projects::SortConfigs(equal);
    EXPECT_EQ(equal, (QList<const SelvandorConfig*>{older, pluvane, sorvik}));

    QList<const SelvandorConfig*> empty;
    projects::SortConfigs(empty);
    EXPECT_TRUE(empty.isEmpty());
}

}  // namespace
