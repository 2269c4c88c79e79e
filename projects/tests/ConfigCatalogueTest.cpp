/*
 * These tests drive a ConfigCatalogue over folders made on the spot and compare the lists, trees
 * and lookups it gives with fixed expectations. In the fixture, Touch lays out files, Build
 * searches the temporary kit and then sorts what was found into lists, and the test bodies query
 * the result. Much of the checking compares pointers, because a lookup is expected to hand out the
 * same configuration object that the lists hold. One test reads the program's real output folder
 * instead, and the last one fills a SelvandorConfigTree by hand without a catalogue.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <string>
#include <vector>

#include "projects/ConfigCatalogue.h"
#include "testsupport/TempFolder.h"

namespace {

using projects::ConfigCatalogue;
using projects::ConfigList;
using projects::SelvandorConfig;
using projects::SelvandorConfigTree;

// Keeps order and duplicates, so a comparison with the result checks the sorting of a list as well
// as its content.
std::vector<std::string> ShortNames(const ConfigList& list)
{
    std::vector<std::string> names;
    for (const SelvandorConfig* config : list) names.push_back(config->ShortName().toStdString());
    return names;
}

// The tree is used without a null check, so callers must pass an existing one.
std::vector<std::string> Keys(const SelvandorConfigTree* tree)
{
    std::vector<std::string> keys;
    for (const QString& key : tree->Keys()) keys.push_back(key.toStdString());
    return keys;
}

// The expected order for a catalogue with no files: the terminal, VQ1.1, then VQ3.1 to VQ3.9,
// eleven names in all. A change to the built-in targets has to be made here too.
std::vector<std::string> BuiltInNames()
{
    std::vector<std::string> names{"Terminal", "VQ1.1"};
    for (int minor = 1; minor <= 9; ++minor) names.push_back("VQ3." + std::to_string(minor));
    return names;
}

// A kit folder with its configuration folders, and files in them.
class CatalogueTest : public ::testing::Test {
protected:
    // Only forms the name and creates nothing, so tests can also use it for folders and files that
    // must be missing.
    QString Path(const std::string& relative) const
    {
        return QString::fromStdString(root / relative);
    }

    // Creates the parent folders first, since opening a file for writing does not make them. A
    // failed ASSERT_TRUE returns from this helper only; the test that called it runs on, already
    // marked as failed.
    void Touch(const std::string& relative)
    {
        const std::filesystem::path path = root.path / relative;
        std::filesystem::create_directories(path.parent_path());
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // The search must come before the list building, which works on the files it found. Files
    // therefore have to be touched before this call. Each string in extra may name several folders
    // separated by semicolons.
    void Build(const QStringList& extra = {})
    {
        catalogue.FindConfigFiles(QDir(Path("kit")), extra);
        catalogue.BuildConfigLists();
    }

    // Declared before the catalogue, so it is destroyed after it. Each test gets a new fixture
    // object, hence an empty folder and a fresh catalogue.
    testsupport::TempFolder root{"catalogue"};
    ConfigCatalogue catalogue;
};

TEST_F(CatalogueTest, MissingFoldersGiveTheBuiltInConfigurationsOnly)
{
    // One string with two missing folders and an empty part between the semicolons. None of them
    // may add an entry, so the folder count below stays at the kit's three.
    Build({Path("nowhere") + ";;" + Path("nowhere/else")});
    EXPECT_TRUE(catalogue.ConfigFiles().isEmpty());
    EXPECT_EQ(catalogue.Folders().size(), 3);  // the kit's three, whether they exist or not
    EXPECT_EQ(ShortNames(catalogue.AllConfigs()), BuiltInNames());
    EXPECT_EQ(ShortNames(catalogue.LumetConfigs()), (std::vector<std::string>{"VQ1.1"}));
    EXPECT_TRUE(catalogue.SorvikConfigs().isEmpty());
    EXPECT_TRUE(catalogue.PluvaneConfigs().isEmpty());
    ASSERT_NE(catalogue.TerminalConfig(), nullptr);
    EXPECT_EQ(catalogue.TerminalConfig()->ConfigType(), projects::ctTerminal);

    const QList<SelvandorConfigTree*> offered = catalogue.ConfigTrees();
    ASSERT_EQ(offered.size(), 3);
    EXPECT_EQ(offered[0], catalogue.AmbrelTree());
    EXPECT_EQ(offered[1], catalogue.SorvikTree());
    EXPECT_EQ(offered[2], catalogue.PluvaneTree());
    EXPECT_EQ(offered[0]->FamilyName(), QStringLiteral("Ambrel Selvandor"));
    EXPECT_EQ(offered[1]->FamilyName(), QStringLiteral("Sorvik Selvandor"));
    EXPECT_EQ(offered[2]->FamilyName(), QStringLiteral("Pluvane Selvandor"));
    // The Lumet tree is filled and can be reached directly, although ConfigTrees() leaves it out.
    EXPECT_EQ(catalogue.LumetTree()->FamilyName(), QStringLiteral("Lumet Selvandor"));
    std::vector<std::string> ambrelKeys;
    for (int minor = 1; minor <= 9; ++minor) ambrelKeys.push_back("VQ3." + std::to_string(minor));
    EXPECT_EQ(Keys(catalogue.AmbrelTree()), ambrelKeys);
    for (const std::string& key : ambrelKeys)
        EXPECT_EQ(catalogue.AmbrelTree()->Find(QString::fromStdString(key))->size(), 1) << key;
    EXPECT_TRUE(Keys(catalogue.SorvikTree()).empty());
    EXPECT_TRUE(Keys(catalogue.PluvaneTree()).empty());
    EXPECT_EQ(Keys(catalogue.LumetTree()), (std::vector<std::string>{"VQ1.1"}));

    // Only offered trees are found: never Lumet, Terminal or invalid.
    EXPECT_EQ(catalogue.FindTree(projects::ctAmbrel), catalogue.AmbrelTree());
    EXPECT_EQ(catalogue.FindTree(projects::ctPluvane), catalogue.PluvaneTree());
    EXPECT_EQ(catalogue.FindTree(projects::ctLumet), nullptr);
    EXPECT_EQ(catalogue.FindTree(projects::ctTerminal), nullptr);
    EXPECT_EQ(catalogue.FindTree(projects::ctInvalid), nullptr);
    // VQ1.1 is a key of the Lumet tree, but the lookup goes by the offered trees and so gives
    // null. The next line gets null for another reason: the Sorvik tree is offered but has no such
    // key.
    EXPECT_EQ(catalogue.FindVersion(projects::ctLumet, "VQ1.1"), nullptr);
    EXPECT_EQ(catalogue.FindVersion(projects::ctSorvik, "VQ5.5"), nullptr);
}

TEST_F(CatalogueTest, RevisionsGroupUnderTheirVersionLatestFirst)
{
    // Touched in the order I, none, J, which differs from the expected order, so creation order
    // alone cannot satisfy the check.
    Touch("kit/Sor/VQ55_I.VQF");
    Touch("kit/Sor/VQ55.VQF");
    Touch("kit/Sor/VQ55_J.VQF");
    Build();
    EXPECT_EQ(Keys(catalogue.SorvikTree()), (std::vector<std::string>{"VQ5.5"}));
    const ConfigList* list = catalogue.FindVersion(projects::ctSorvik, "VQ5.5");
    ASSERT_NE(list, nullptr);
    // The file without a revision leads, then the revisions run downwards, J before I. The index
    // checks below rely on this order.
    EXPECT_EQ(ShortNames(*list), (std::vector<std::string>{"VQ5.5", "VQ5.5 REV J", "VQ5.5 REV I"}));
    EXPECT_EQ(catalogue.FindConfig(projects::ctSorvik, "VQ5.5", "I"), list->at(2));
    EXPECT_EQ(catalogue.FindConfig(projects::ctSorvik, "VQ5.5", ""), list->at(0));
    EXPECT_EQ(catalogue.FindConfig(projects::ctSorvik, "VQ5.5", "i"), nullptr);  // exact text
    EXPECT_EQ(catalogue.FindConfig(projects::ctSorvik, "VQ5.5", "K"), nullptr);
    EXPECT_EQ(catalogue.FindConfig(projects::ctAmbrel, "VQ5.5", "I"), nullptr);
}

// The number in the name decides the family, not the folder: VQ74 reads as 7.4 and is Sorvik, vq23
// reads as 2.3 and is Pluvane even inside Amb.
TEST_F(CatalogueTest, FamilyFollowsTheNameAndOnlyGrammaticalFilesCount)
{
    Touch("kit/Pluvan/VQ74.VQF");       // a Sorvik file in the Pluvane folder
    Touch("kit/Amb/vq23.mcf");          // found whatever the case of its name
    Touch("kit/Amb/VQ31.VQF");          // the same version as a built-in target
    Touch("kit/Sor/X.VQF");             // listed, but outside the grammar
    Touch("kit/Sor/VQ7.VQF");
    Touch("kit/Sor/VQ75.TXT");          // not a configuration file
    Touch("kit/Sor/.VQ76.VQF");         // hidden
    Touch("kit/Sor/VQ77.VQF/inner");    // a folder of that name
    Build();

    // The names are sorted here so that the check does not depend on the search order. The sort is
    // case-sensitive, which puts vq23.mcf after X.VQF.
    QStringList files;
    for (const QFileInfo& file : catalogue.ConfigFiles()) files << file.fileName();
    files.sort();
    EXPECT_EQ(files, (QStringList{"VQ31.VQF", "VQ7.VQF", "VQ74.VQF", "X.VQF", "vq23.mcf"}));

    EXPECT_EQ(ShortNames(catalogue.SorvikConfigs()), (std::vector<std::string>{"VQ7.4"}));
    EXPECT_EQ(ShortNames(catalogue.PluvaneConfigs()), (std::vector<std::string>{"VQ2.3"}));
    EXPECT_EQ(ShortNames(catalogue.LumetConfigs()), (std::vector<std::string>{"VQ1.1"}));
    const ConfigList ambrel = catalogue.AmbrelConfigs();
    // Nine built-in targets plus VQ31.VQF, which repeats version 3.1 and is kept beside it rather
    // than replacing it.
    ASSERT_EQ(ambrel.size(), 10);
    // Equal versions keep their order: the built-in target before the file.
    EXPECT_TRUE(ambrel[0]->IsBuiltInType());
    EXPECT_FALSE(ambrel[1]->IsBuiltInType());
    EXPECT_EQ(ambrel[1]->ShortName(), QStringLiteral("VQ3.1"));
    EXPECT_EQ(catalogue.AmbrelTree()->Find("VQ3.1")->size(), 2);

    EXPECT_EQ(ShortNames(catalogue.AllConfigs()),
              (std::vector<std::string>{"Terminal", "VQ1.1", "VQ2.3", "VQ3.1", "VQ3.1", "VQ3.2",
                                        "VQ3.3", "VQ3.4", "VQ3.5", "VQ3.6", "VQ3.7", "VQ3.8",
                                        "VQ3.9", "VQ7.4"}));
    EXPECT_EQ(catalogue.AllConfigs()[2]->ConfigType(), projects::ctPluvane);
    EXPECT_EQ(catalogue.AllConfigs().last()->ConfigType(), projects::ctSorvik);
}

TEST_F(CatalogueTest, ExtraFoldersAreSearchedOnceEach)
{
    Touch("kit/Sor/VQ55.VQF");
    Touch("more/VQ66.VQF");
    // Gives kit/Sor a second name through a symbolic link, so only resolving the link can show
    // that both are one folder.
    ASSERT_TRUE(QFile::link(Path("kit/Sor"), Path("sorlink")));
    // The registry text, then the environment's: the same folder by three names, a missing
    // folder, empty parts and a new folder.
    Build({Path("kit/Sor/../Sor") + ";" + Path("nowhere"),
           ";" + Path("sorlink") + ";;" + Path("more")});
    // The kit's three folders plus "more", which is appended behind them at index 3. The repeated,
    // missing and empty entries add nothing.
    ASSERT_EQ(catalogue.Folders().size(), 4);
    EXPECT_EQ(catalogue.Folders()[3].canonicalPath(), QDir(Path("more")).canonicalPath());
    EXPECT_EQ(catalogue.ConfigFiles().size(), 2);
    EXPECT_EQ(ShortNames(catalogue.SorvikConfigs()), (std::vector<std::string>{"VQ5.5", "VQ6.6"}));
}

TEST_F(CatalogueTest, BuiltInNamesOfProjects)
{
    Touch("kit/Sor/VQ74.VQF");
    Build();
    struct Case {
        const char* name;
        const char* found;  // short name, or null
    };
    // The VQ prefix may be left out and its case does not matter, so "3.9" finds VQ3.9. An empty
    // name and VQ0.0 mean the terminal, but its short name does not find it. VQ7.4 gives null
    // although a file of that version is catalogued, because only built-in targets count here. The
    // last name has a major number too large for a 64-bit integer and must be refused, not wrapped
    // round.
    const Case cases[] = {
        {"", "Terminal"},   {"VQ0.0", "Terminal"}, {"VQ3.9", "VQ3.9"}, {"vq3.9", "VQ3.9"},
        {"3.9", "VQ3.9"},   {"VQ1.1", "VQ1.1"},     {"Terminal", nullptr}, {"VQ3.", nullptr},
        {"VQ.9", nullptr},  {"VQ3.10", nullptr},   {"VQ7.4", nullptr},    {"VQ3.9.1", nullptr},
        {"VQ3", nullptr},   {"VQ 3.9", nullptr},   {"VQ3.+9", nullptr},   {"VQ-3.9", nullptr},
        {"VQ99999999999999999999.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelvandorConfig* config = catalogue.FindBuiltInConfig(QString::fromLatin1(c.name));
        if (!c.found) {
            EXPECT_EQ(config, nullptr);
            continue;
        }
        ASSERT_NE(config, nullptr);
        EXPECT_TRUE(config->IsBuiltInType());
        EXPECT_EQ(config->ShortName().toStdString(), c.found);
    }
}

TEST_F(CatalogueTest, FilesNamedByProjects)
{
    // Only the file under kit is catalogued; "elsewhere" and "other" are never passed to Build.
    Touch("kit/Sor/VQ74.VQF");
    Touch("elsewhere/VQ74.MCF");
    Touch("elsewhere/X.VQF");
    Touch("elsewhere/VQ99.VQF");
    Touch("other/VQ99.VQF");
    Touch("elsewhere/VQ98.VQF/inner");
    Build();
    const SelvandorConfig* catalogued = catalogue.FindConfig(projects::ctSorvik, "VQ7.4", "");
    ASSERT_NE(catalogued, nullptr);

    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("kit/Sor/VQ74.VQF"))), catalogued);
    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("kit/Sor/../Sor/VQ74.VQF"))), catalogued);
    // Same version elsewhere, whatever the extension: the catalogued configuration.
    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("elsewhere/VQ74.MCF"))), catalogued);
    // A name outside the grammar compares equal to the terminal.
    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("elsewhere/X.VQF"))),
              catalogue.TerminalConfig());
    // Missing, or a folder: nothing.
    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("elsewhere/VQ97.VQF"))), nullptr);
    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("elsewhere/VQ98.VQF"))), nullptr);

    // An uncatalogued file: one extra configuration per file, kept out of the lists.
    const SelvandorConfig* extra = catalogue.FindFileConfig(QFileInfo(Path("elsewhere/VQ99.VQF")));
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->ShortName(), QStringLiteral("VQ9.9"));
    // The same pointer again: the extra configuration made by the first lookup is kept and reused.
    EXPECT_EQ(catalogue.FindFileConfig(QFileInfo(Path("elsewhere/VQ99.VQF"))), extra);
    const SelvandorConfig* other = catalogue.FindFileConfig(QFileInfo(Path("other/VQ99.VQF")));
    ASSERT_NE(other, nullptr);
    // Same version 9.9 but another path, so another object. Extras are told apart by file, whereas
    // a catalogued configuration is matched by version.
    EXPECT_NE(other, extra);
    EXPECT_FALSE(catalogue.AllConfigs().contains(extra));
    EXPECT_EQ(catalogue.SorvikConfigs().size(), 1);
    EXPECT_EQ(catalogue.FindVersion(projects::ctSorvik, "VQ9.9"), nullptr);
}

// The card configurations that the kit builds (in the folder "Sor" beside the programs) are
// catalogued from the kit's own folder: VQ312.VQF (image T) and VQ313.VQF (image P), of the
// Ambrel family by their names (major version 3), each selected by -CF and its canonical path.
TEST_F(CatalogueTest, TheKitsOwnConfigurationFilesAreCatalogued)
{
    // Needs the kit to be built already, with both files in bin/Sor; otherwise the lookup below
    // gives null and the test fails. Build is not used because it is tied to the temporary kit
    // folder.
    const QString bin = QString::fromUtf8(VQ_BINARY_DIR "/bin");
    catalogue.FindConfigFiles(QDir(bin), {});
    catalogue.BuildConfigLists();
    for (const char* version : {"VQ3.12", "VQ3.13"}) {
        SCOPED_TRACE(version);
        const SelvandorConfig* config = catalogue.FindConfig(projects::ctAmbrel, version, "");
        ASSERT_NE(config, nullptr);
        ASSERT_NE(config->ConfigFile(), nullptr);
        // Turns the version back into its file name: VQ3.12 loses the dot and becomes VQ312.VQF.
        const QString name = QString::fromLatin1(version).remove(u'.') + QStringLiteral(".VQF");
        EXPECT_EQ(config->ConfigFile()->canonicalFilePath(), QFileInfo(bin + QStringLiteral("/Sor/") + name).canonicalFilePath());
        EXPECT_EQ(config->CompilerOption(), QStringLiteral("-CF") + config->ConfigFile()->canonicalFilePath());
        EXPECT_TRUE(catalogue.AllConfigs().contains(config));
    }
}

TEST(SelvandorConfigTree, CopiesShareTheVersionLists)
{
    const projects::BuiltInSelvandorConfig a(3, 1), b(3, 2);
    SelvandorConfigTree tree("Ambrel Selvandor", projects::ctAmbrel);
    // A null entry must be ignored; the keys checked below show no trace of it.
    tree.Add(nullptr);
    // b goes in first, yet VQ3.1 is expected as the first key, so keys follow the version and not
    // the order of adding. Adding a twice leaves two entries under its key.
    tree.AddAll({&b, &a, &a});
    EXPECT_EQ(Keys(&tree), (std::vector<std::string>{"VQ3.1", "VQ3.2"}));
    ASSERT_NE(tree.Find("VQ3.1"), nullptr);
    EXPECT_EQ(tree.Find("VQ3.1")->size(), 2);
    EXPECT_EQ(tree.Find("vq3.1"), nullptr);  // keys compare with case

    const SelvandorConfigTree copy(tree);
    EXPECT_EQ(copy.FamilyName(), QStringLiteral("Ambrel Selvandor"));
    EXPECT_EQ(copy.ConfigType(), projects::ctAmbrel);
    EXPECT_EQ(copy.parent(), nullptr);
    // Compares addresses, not contents: the copy must hand out the very same list object as the
    // original.
    EXPECT_EQ(copy.Find("VQ3.2"), tree.Find("VQ3.2"));
}

}  // namespace
