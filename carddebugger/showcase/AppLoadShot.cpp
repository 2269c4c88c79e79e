// The application load window after a load, for tools/screenshots: an application of a
// multi-application card (a directory with a key, a privilege, an access rule, a flag and a file,
// each action with its source line) is loaded with Clear card through the application loader
// dialog into the scripted multi-application card of testsupport/, standing in the first COM
// port; the real multi-application card comes later.
//
//   carddebugger_appload_showcase [--screenshot FILE.png]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "carddebugger/AppLoadDialog.h"
#include "carddebugger/AppLoadWindow.h"
#include "carddebugger/showcase/ShotSupport.h"
#include "guikit/UserPrompt.h"
#include "machine/ApplicationLoader.h"
#include "projects/CardProject.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MultiApplicationCard.h"

namespace {

using testsupport::Bytes;
using testsupport::Hex;

// The card is in the reader at once, and there is no next card.
class CardPresent : public carddbg::CardWaitPrompt {
public:
    bool WaitForCard(machine::ProcessorCardInterface&) override { return true; }
    bool WaitForNextCard(machine::ProcessorCardInterface&) override { return false; }
};

const char kSource[] =
    "' wallet.bas: the components of the wallet application\n"
    "Dir \"\\\"\n"
    "  Dir \"Wallet\" : Lock Always\n"
    "    Key \"K\" = \"12\"\n"
    "    Privilege \"P\"\n"
    "    ACR \"R\" = Or(Always, Privilege \"P\")\n"
    "    Flag \"F\" : Lock \"R\"\n"
    "    File \"Balance\" : Lock \"R\"\n"
    "\t\"abc\"\n"
    "  End Dir\n"
    "End Dir\n";

// The action with the source position of the line that starts with `line` inserted after its code
// and sub-code.
Bytes At(const std::string& line, const char* action) {
    const std::string source = kSource;
    const size_t offset = source.find(line);
    uint32_t number = 1;
    for (size_t i = 0; i < offset; ++i) number += source[i] == '\n';
    const Bytes bytes = Hex(action);
    Bytes out(bytes.begin(), bytes.begin() + 2);
    testsupport::Le32(out, 0);
    testsupport::Le32(out, number);
    testsupport::Le32(out, uint32_t(offset));
    out.insert(out.end(), bytes.begin() + 2, bytes.end());
    return out;
}

void WriteApplication(const std::string& folder) {
    std::ofstream(folder + "/wallet.bas") << kSource;
    Bytes names;
    for (char c : std::string("wallet.bas")) testsupport::Le16(names, uint8_t(c));
    testsupport::Le16(names, 0);
    Bytes table;
    testsupport::Le16(table, unsigned(names.size()));
    testsupport::Append(table, names);
    testsupport::Append(table, Hex("0100  0000 0B000000 3000 0000000000000000"));
    Bytes load = Hex("03");
    for (const Bytes& action : {
             At("  Dir \"Wallet\"", "20 20 01000000 01 00 00000000 02 01"),
             At("  Dir \"Wallet\"", "20 50 02000000 02 06 57616C6C6574 01000000 01"),
             At("  Dir \"Wallet\"", "10 82 01 04 06 57616C6C6574"),
             At("    Key", "20 70 03000000 00 01 4B 01000000 2F 4100 2000 03 03 80 81 02 3132"),
             At("    Privilege", "20 30 04000000 00 01 50 01000000 01"),
             At("    ACR", "20 20 05000000 00 01 52 00000000 03 04 0200 01000000 03000000"),
             At("    Flag", "20 40 06000000 00 01 46 05000000 03 07"),
             At("    File", "20 10 07000000 00 07 42616C616E6365 05000000 07 0400 0300 616263"),
             At("  End Dir", "10 83 00"),
         })
        testsupport::Append(load, action);
    testsupport::WriteFile(folder + "/wallet.DBG",
                           testsupport::File("VQDF", {testsupport::Vers(), testsupport::Vmtp({6, 1}),
                                                      testsupport::Section("FILE", table),
                                                      testsupport::Section("LOAD", load)}));
}

}  // namespace

int main(int argc, char** argv) {
    const bool shot = argc == 3 && std::strcmp(argv[1], "--screenshot") == 0;
    if (argc != 1 && !shot) {
        std::fprintf(stderr, "usage: carddebugger_appload_showcase [--screenshot FILE.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    carddbg::showcase::ShowOnlyPrompt prompt;
    guikit::ScopedPrompt installed(prompt);
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    WriteApplication(folder.path().toStdString());

    auto card = std::make_unique<testsupport::MultiApplicationCard>();
    card->reportTraffic = true;
    carddbg::ProcessApplicationLoader().EnterReader(1, std::move(card));
    projects::CardProject project;
    carddbg::AppLoadWindow window;
    carddbg::AppLoadDialog dialog(nullptr, project, window);
    dialog.SetCardPrompt(std::make_unique<CardPresent>());
    const bool loaded = dialog.LoadApplications({folder.filePath(QStringLiteral("wallet.DBG"))}, 1, 4, false, true);
    window.resize(640, 560);
    window.Tree().collapseAll();
    // The clearing and the load of the application open down to the bytes of its key (without
    // the tree's animation, which the picture would catch half-way).
    QTreeWidget& tree = window.Tree();
    tree.setAnimated(false);
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree.topLevelItem(i);
        if (item->text(0) == QStringLiteral("Clearing card contents")) item->setExpanded(true);
        if (!item->text(0).startsWith(QStringLiteral("Loading application"))) continue;
        item->setExpanded(true);
        for (int j = 0; j < item->childCount(); ++j) {
            QTreeWidgetItem* line = item->child(j);
            if (!line->text(0).contains(QStringLiteral("Key"))) continue;
            line->setExpanded(true);
            for (int k = 0; k < line->childCount(); ++k) line->child(k)->setExpanded(true);
        }
    }
    window.AdjustWidth();
    window.show();
    if (!loaded) std::fprintf(stderr, "carddebugger_appload_showcase: the load failed\n");
    if (shot) return loaded && carddbg::showcase::Shoot(window, argv[2], "carddebugger_appload_showcase") ? 0 : 1;
    return app.exec();
}
