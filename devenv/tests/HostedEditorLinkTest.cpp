// halvery's side of the editor: the mirrored menus and the handlers of the editor's reports,
// first against reports given by hand, then against the real editor in the main window.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTimer>

#include "devenv/CaldrithInterface.h"
#include "devenv/MainWindow.h"
#include "devenv/tests/QtPrinting.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using devenv::CaldrithInterface;

QStringList Texts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

QMenu* MenuTitled(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions()) {
        if (a->menu() && a->menu()->title() == title) return a->menu();
    }
    return nullptr;
}

// The menu bar of the main window's form, with halvery's own items in View and Options.
class HostedEditorLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        QMenuBar* bar = window_.menuBar();
        for (const char* title : {"&File", "&Project", "&Edit", "&Search", "&View", "&Options",
                                  "&Language", "&Buffers", "&Help"}) {
            bar->addMenu(QString::fromLatin1(title));
        }
        MenuTitled(bar, QStringLiteral("&View"))->addAction(QStringLiteral("Compiler O&utput"));
        MenuTitled(bar, QStringLiteral("&Options"))->addAction(QStringLiteral("Environment..."));
        link_.BuildMenus(bar);
    }
    void Report(const QString& text) {
        const QByteArray bytes = text.toUtf8();
        const caldrith::CopyData data {bytes.constData(), static_cast<size_t>(bytes.size())};
        CaldrithInterface::CopyDataCallback(&data);
    }
    QMenu* Menu(const char* title) { return MenuTitled(window_.menuBar(), QString::fromLatin1(title)); }

    QMainWindow window_;
    CaldrithInterface link_;
};

TEST_F(HostedEditorLinkTest, TheEditorsMenusFollowHalverysOwnItems) {
    EXPECT_EQ(Texts(Menu("&Buffers")),
              QStringList({"&Previous", "&Next", "&Close All", "&Save All"}));
    const QStringList view = Texts(Menu("&View"));
    ASSERT_GE(view.size(), 3);
    EXPECT_EQ(view.mid(0, 3), QStringList({"Compiler O&utput", "Toggle &current fold", "Toggle &all folds"}));
    EXPECT_EQ(Texts(Menu("&Options")).first(), QStringLiteral("Environment..."));
    EXPECT_TRUE(Texts(Menu("&Language")).isEmpty());
    EXPECT_TRUE(Texts(Menu("&Project")).isEmpty());
    const QStringList file = Texts(Menu("&File"));
    EXPECT_EQ(file.size(), 21);
    EXPECT_EQ(file.last(), QStringLiteral("E&xit"));
    // Sub-menus, shortcuts and the command numbers the menu items send.
    QAction* encoding = Menu("&File")->actions()[11];
    ASSERT_NE(encoding->menu(), nullptr);
    EXPECT_EQ(Texts(encoding->menu()), QStringList({"&Code Page Property", "UTF-16 &Big Endian",
                                                     "UTF-16 &Little Endian", "UTF-8 &with BOM", "&UTF-8"}));
    EXPECT_EQ(link_.ActionsById.value(131)->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    QSignalSpy chosen(&link_.Mapper, &QSignalMapper::mappedInt);
    Menu("&File")->actions()[9]->trigger();  // "&Save All" of the File menu
    link_.ActionsById.value(433)->trigger();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0][0].toInt(), 504);
    EXPECT_EQ(chosen[1][0].toInt(), 433);
}

TEST_F(HostedEditorLinkTest, ReportsChangeTheMirroredMenus) {
    // 503 and 504 stand in File and Buffers; reports reach the Buffers entries, made later.
    Report(QStringLiteral("checkmenuitem:T,504"));
    EXPECT_TRUE(Menu("&Buffers")->actions()[3]->isChecked());
    EXPECT_FALSE(Menu("&File")->actions()[9]->isCheckable());
    Report(QStringLiteral("enablemenuitem:F,201"));
    EXPECT_FALSE(link_.ActionsById.value(201)->isEnabled());
    Report(QStringLiteral("enablemenuitem:T,201"));
    EXPECT_TRUE(link_.ActionsById.value(201)->isEnabled());
    // Malformed or unknown: nothing.
    for (const char* text : {"enablemenuitem:X,201", "enablemenuitem:F201", "enablemenuitem:F,9999",
                             "enablemenuitem:F,+201", "enablemenuitem:F, 201", "checkmenuitem",
                             "setmenuitem:0,1,2", "destroymenuitem:99,0", "nonsense:1", "no colon"}) {
        SCOPED_TRACE(text);
        Report(QString::fromLatin1(text));
        EXPECT_TRUE(link_.ActionsById.value(201)->isEnabled());
        EXPECT_NE(Menu("&View"), nullptr);
    }

    // A position beyond the File menu appends; "\\" is one backslash, "\t" starts the shortcut.
    Report(QStringLiteral("setmenuitem:0,999,777,A\\\\B\\x\\tCtrl+K"));
    QAction* last = Menu("&File")->actions().last();
    EXPECT_EQ(last->text(), QStringLiteral("A\\B\\x"));
    EXPECT_EQ(last->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
    EXPECT_EQ(link_.ActionsById.value(777), last);

    // The same command again replaces the item; placed before itself it goes to the end.
    Report(QStringLiteral("setmenuitem:1,0,801,First"));
    EXPECT_EQ(Menu("&Edit")->actions().first()->text(), QStringLiteral("First"));
    Report(QStringLiteral("setmenuitem:1,0,801,Again,with comma"));
    EXPECT_FALSE(Texts(Menu("&Edit")).contains(QStringLiteral("First")));
    EXPECT_EQ(Menu("&Edit")->actions().last()->text(), QStringLiteral("Again,with comma"));
    EXPECT_EQ(Menu("&Edit")->actions().first()->text(), QStringLiteral("&Undo"));

    // Languages: the first other one makes "More" at the end; the named ones go before it.
    Report(QStringLiteral("setmenuitem:6,0,1402,Pascal"));
    Report(QStringLiteral("setmenuitem:6,0,1400,&VQ-Basic"));
    Report(QStringLiteral("setmenuitem:6,5,1401,Text"));
    EXPECT_EQ(Texts(Menu("&Language")), QStringList({"&VQ-Basic", "Text", "More"}));
    ASSERT_NE(link_.LanguagesMoreMenu, nullptr);
    EXPECT_EQ(Texts(link_.LanguagesMoreMenu), QStringList({"Pascal"}));

    // Options: other properties files go into its "More"; the named ones stay before it.
    Report(QStringLiteral("setmenuitem:5,0,470,Open cpp.properties"));
    Report(QStringLiteral("setmenuitem:5,0,471,Open vqbasic.properties"));
    ASSERT_NE(link_.PropertiesMoreMenu, nullptr);
    EXPECT_EQ(Texts(link_.PropertiesMoreMenu), QStringList({"Open cpp.properties"}));
    const QStringList options = Texts(Menu("&Options"));
    EXPECT_EQ(options.mid(options.size() - 2), QStringList({"Open vqbasic.properties", "More"}));

    // Line ends: one exclusive group with "&CR" checked; a checked number outside is ignored.
    Report(QStringLiteral("checkmenuradioitem:430,432,431"));
    QActionGroup* group = link_.ActionsById.value(431)->actionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isExclusive());
    EXPECT_EQ(group->actions().size(), 3);
    EXPECT_EQ(group->checkedAction(), link_.ActionsById.value(431));
    Report(QStringLiteral("checkmenuradioitem:430,432,433"));
    EXPECT_EQ(group->checkedAction(), link_.ActionsById.value(431));
    Report(QStringLiteral("checkmenuradioitem:430,432,432"));
    EXPECT_EQ(group->checkedAction(), link_.ActionsById.value(432));

    // An item removed from its menu, then the whole View menu; later reports for it do nothing.
    Report(QStringLiteral("destroymenuitem:3,402"));
    EXPECT_FALSE(Texts(Menu("&View")).contains(QStringLiteral("&Whitespace")));
    EXPECT_FALSE(link_.ActionsById.contains(402));
    Report(QStringLiteral("destroymenuitem:3,0"));
    EXPECT_EQ(Menu("&View"), nullptr);
    Report(QStringLiteral("setmenuitem:3,0,901,Gone"));
    EXPECT_FALSE(link_.ActionsById.contains(901));
}

TEST_F(HostedEditorLinkTest, IdentityDirectorAndClosing) {
    Report(QStringLiteral("identity:4711"));
    EXPECT_EQ(link_.DirectorWindow, 4711u);
    Report(QStringLiteral("identity:47x"));
    EXPECT_EQ(link_.DirectorWindow, 0u);

    QStringList opened;
    link_.openProject = [&](const QString& file) { opened << file; };
    Report(QStringLiteral("director:openproject /p/My Project.vqp"));
    Report(QStringLiteral("director:openProject /p/b.vqp"));
    Report(QStringLiteral("director:openproject"));
    EXPECT_EQ(opened, QStringList({QStringLiteral("/p/My Project.vqp")}));

    // A report's text ends at its first zero byte.
    const QByteArray bytes("identity:12\0junk", 16);
    const caldrith::CopyData data {bytes.constData(), static_cast<size_t>(bytes.size())};
    CaldrithInterface::CopyDataCallback(&data);
    EXPECT_EQ(link_.DirectorWindow, 12u);

    // "closing" ends the loop that drives the program.
    QTimer::singleShot(0, [this] { Report(QStringLiteral("closing:")); });
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

// The main window with the real editor: menu choices reach it, its reports come back.
TEST(HostedEditor, TheMirroredMenusFollowTheEditor) {
    testsupport::UsePrivateIpcFolder();
    CaldrithInterface link;
    {
        devenv::MainWindow window(link);
        ASSERT_NE(link.Editor, nullptr);
        EXPECT_TRUE(link.Running());
        // The editor filled the Language menu and checked the language of its buffer.
        EXPECT_EQ(Texts(MenuTitled(window.menuBar(), QStringLiteral("&Language"))),
                  QStringList({"&VQ-Basic", "Text"}));
        EXPECT_TRUE(link.ActionsById.value(caldrith::commands::languageVQBasic)->isChecked());
        EXPECT_EQ(link.DirectorWindow, static_cast<unsigned long>(getpid()));

        ASSERT_TRUE(testsupport::TriggerMenu(&window, {"Options", "Wrap"}));
        EXPECT_TRUE(link.ActionsById.value(caldrith::commands::wrap)->isChecked());
        ASSERT_TRUE(testsupport::TriggerMenu(&window, {"Options", "Wrap"}));
        EXPECT_FALSE(link.ActionsById.value(caldrith::commands::wrap)->isChecked());
        ASSERT_TRUE(testsupport::TriggerMenu(&window, {"Language", "Text"}));
        EXPECT_TRUE(link.ActionsById.value(caldrith::commands::languageText)->isChecked());
        EXPECT_FALSE(link.ActionsById.value(caldrith::commands::languageVQBasic)->isChecked());
        ASSERT_TRUE(testsupport::TriggerMenu(&window, {"Options", "Line End Characters", "LF"}));
        EXPECT_TRUE(link.ActionsById.value(caldrith::commands::eolLf)->isChecked());
        EXPECT_FALSE(link.ActionsById.value(caldrith::commands::eolCrLf)->isChecked());

        // The link's own director texts go straight to the editor in this process.
        EXPECT_EQ(link.SendDirectorCommand(QStringLiteral("goto:1")), true);
        EXPECT_EQ(link.SendDirectorCommand(QStringLiteral("bogus:1")), false);
        link.Editor->FreeResources();
        link.Editor = nullptr;
        window.HostWidget()->Editor = nullptr;
    }
}

}  // namespace
