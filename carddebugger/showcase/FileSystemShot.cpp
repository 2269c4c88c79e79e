// The file-system viewer for tools/screenshots: the components of a scripted multi-application
// card (a purse application in its folder, keys, access rules, a privilege and a flag) laid out in
// card memory, with the attribute page of a key that was reached again through the browser's
// history (its Previous and Next buttons shown) above the key value's hex dump.
//
//   carddebugger_files_showcase [--screenshot FILE.png]
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <QApplication>
#include <QTreeWidgetItemIterator>

#include "carddebugger/FileViewDialog.h"
#include "carddebugger/showcase/ShotSupport.h"
#include "debugwindows/WindowContext.h"
#include "testsupport/MultiApplicationCard.h"
#include "testsupport/MultiApplicationCardMemory.h"

int main(int argc, char** argv) {
    const bool shot = argc == 3 && std::strcmp(argv[1], "--screenshot") == 0;
    if (argc != 1 && !shot) {
        std::fprintf(stderr, "usage: carddebugger_files_showcase [--screenshot FILE.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    using testsupport::Bytes;
    testsupport::MultiApplicationCard card;
    auto add = [&card](uint8_t type, uint16_t parent, const std::string& name, const Bytes& attributes,
                       const Bytes& data) {
        return testsupport::AddComponent(card, type, parent, name, attributes, data);
    };
    const uint16_t issuer = add(0x70, 1, "IssuerKey", {0, 0, 0, 0x03, 0x01, 0x10, 5, 5}, Bytes(16, 0x3C));
    const uint16_t verified = add(0x20, 1, "Issuer", {0, 0, 0x20}, {0, uint8_t(issuer)});
    const uint16_t open = add(0x20, 1, "Open", {0, 0, 1}, {});
    add(0x30, 1, "Personalise", {0, uint8_t(verified)}, {});
    const uint16_t purse = add(0x10, 1, "Purse", {0, uint8_t(open), 0x80}, {});
    Bytes image = {'V', 'Q', 'A', 'F'};
    for (int i = 0; i < 60; ++i) image.push_back(uint8_t(0x30 + i % 40));
    add(0x10, purse, "PURSE.APP", {0, uint8_t(verified), 0, 0, 0}, image);
    Bytes value;
    for (int i = 0; i < 24; ++i) value.push_back(uint8_t(0x11 * (i % 16)));
    add(0x70, purse, "DebitKey", {0, uint8_t(verified), 0, 0x23, 0x00, 0x24, 3, 3}, value);
    const uint16_t both = add(0x20, purse, "", {0, 0, 3}, {0, uint8_t(verified), 0, uint8_t(open)});
    add(0x10, purse, "Balance", {0, uint8_t(both), 0, 0, 16}, Bytes{0, 0, 0x27, 0x10, 'E', 'U', 'R'});
    add(0x40, purse, "Blocked", {0, uint8_t(verified), 0x02}, {});
    add(0x10, 1, "Log", {0, uint8_t(open), 0x80}, {});
    const testsupport::ComponentMemory memory = testsupport::LayOutComponents(card);

    debugwindows::Zoom zoom;
    zoom.SetFontSize(9);
    carddbg::FileViewDialog viewer(zoom);
    viewer.SetViewSource([&]() -> std::optional<carddbg::CardMemoryView> {
        return testsupport::MemoryView<carddbg::CardMemoryView>(memory);
    });
    viewer.resize(720, 460);
    viewer.ShowFileSystem();
    // The debit key, its lock followed, and back through the history.
    const QString wanted = QStringLiteral("DebitKey");
    for (QTreeWidgetItemIterator it(viewer.DirectoryTreeWidget); *it; ++it)
        if ((*it)->text(0) == wanted) viewer.DirectoryTreeWidget->setCurrentItem(*it);
    emit viewer.AttributesText->anchorClicked(QUrl(QString::asprintf("%04X", 0x2000 | verified)));
    viewer.AttributesText->PreviousClicked();
    if (shot) return carddbg::showcase::Shoot(viewer, argv[2], "carddebugger_files_showcase") ? 0 : 1;
    return app.exec();
}
