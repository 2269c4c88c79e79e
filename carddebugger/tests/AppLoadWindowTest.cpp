// The application load window and the loader's sink: the byte lines and source lines as the
// window writes them, the four levels of the tree with their colours, the answer to reset before
// any command, the card traffic of the current message, and the Cancel and OK of the button.
#include "carddebugger/AppLoadWindow.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <fstream>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using carddbg::AppLoadWindow;
using carddbg::LoaderMessage;
using testsupport::Bytes;

// Drives a real load window through LoaderMessage, the sink that takes a loader's reports, and
// reads the outcome back from the window's tree widget. The two text tests run tables of input and
// expected output through free functions. The window tests each get a fresh window and temporary
// folder from the fixture, call Reset before they construct the sink, and then send reports. Where
// source lines matter, ReadFile has to come before SourcePosition. The counting bytes built here
// equal their own index (modulo 256), so an expected line shows directly which byte stands at a
// break.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(i));
    return bytes;
}

QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines) list << QString::fromLatin1(line);
    return list;
}

// A separator or a new line appears only when another byte follows: 8 bytes end without a dash and
// 32 without an empty second line. Continuation lines are indented by the width of the prefix plus
// one space, three for "->". 65 bytes are 32 + 32 + 1, so the third line holds the single byte 40.
// With no bytes the prefix stands alone, without a trailing space.
TEST(AppLoadWindowText, ByteLinesBreakAfterEightAndThirtyTwoBytes) {
    struct Case {
        const char* prefix;
        size_t count;
        QStringList lines;
    } cases[] = {
        {"->", 0, Lines({"->"})},
        {"->", 1, Lines({"-> 00"})},
        {"<-", 8, Lines({"<- 00 01 02 03 04 05 06 07"})},
        {"<-", 9, Lines({"<- 00 01 02 03 04 05 06 07 - 08"})},
        {"ATR:", 32, Lines({"ATR: 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F - "
                            "10 11 12 13 14 15 16 17 - 18 19 1A 1B 1C 1D 1E 1F"})},
        // The edge case of 40 response bytes: 32 on the first line, the last 8 on the second.
        {"<-", 40, Lines({"<- 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F - "
                          "10 11 12 13 14 15 16 17 - 18 19 1A 1B 1C 1D 1E 1F",
                          "   20 21 22 23 24 25 26 27"})},
        {"->", 65, Lines({"-> 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F - "
                          "10 11 12 13 14 15 16 17 - 18 19 1A 1B 1C 1D 1E 1F",
                          "   20 21 22 23 24 25 26 27 - 28 29 2A 2B 2C 2D 2E 2F - "
                          "30 31 32 33 34 35 36 37 - 38 39 3A 3B 3C 3D 3E 3F",
                          "   40"})},
    };
    for (const Case& c : cases) {
        // The byte count identifies the failing row, as two prefixes are shared by several rows.
        SCOPED_TRACE(c.count);
        const std::vector<uint8_t> bytes = Counting(c.count);
        EXPECT_EQ(carddbg::ByteLines(QString::fromLatin1(c.prefix), bytes.data(), bytes.size()), c.lines);
    }
}

TEST(AppLoadWindowText, SourceLinesLoseTrailingSpaceAndTabsBecomeFourSpaces) {
    // The first tab becomes four spaces (293 + 4 = 297), the other two stay tabs and fill places
    // 298 and 299, and "end" is cut off. The expected text therefore ends in tabs, which holds
    // only if trailing space is not trimmed again after the cut.
    const QString longTabs = QString(293, QLatin1Char('x')) + QStringLiteral("\t\t\tend");
    struct Case {
        QString in, out;
    } cases[] = {
        {QStringLiteral("\tChDir \"\\\"  \r\n"), QStringLiteral("    ChDir \"\\\"")},
        {QStringLiteral("\n"), QString()},
        {QStringLiteral("a\tb\t"), QStringLiteral("a    b")},
        // 293 characters and a tab give 297; the replacement stops there, the line is cut at 299.
        {longTabs, QString(293, QLatin1Char('x')) + QStringLiteral("    \t\t")},
        {QString(320, QLatin1Char('y')), QString(299, QLatin1Char('y'))},
    };
    for (const Case& c : cases) EXPECT_EQ(carddbg::SourceLineText(c.in), c.out) << c.in.left(20).toStdString();
}

class AppLoadWindowTest : public ::testing::Test {
protected:
    QTreeWidgetItem* Top(int i) { return window.Tree().topLevelItem(i); }
    static QString Text(QTreeWidgetItem* item) { return item ? item->text(0) : QStringLiteral("<none>"); }
    // Unlike Text, this needs an existing item; check the item counts with ASSERT before calling
    // it.
    static QColor Colour(QTreeWidgetItem* item) { return item->foreground(0).color(); }

    // A debug file of a multi-application card whose file table names the source file.
    std::string DebugFileFor(const std::string& source) {
        // The name is stored as 16-bit units with a zero unit at the end, and the length written
        // before it counts bytes, terminator included: "app.bas" gives (7 + 1) * 2 = 16. The cast
        // to uint8_t keeps a char above 7F from being sign-extended.
        Bytes names;
        for (char c : source) testsupport::Le16(names, uint8_t(c));
        testsupport::Le16(names, 0);
        Bytes table;
        testsupport::Le16(table, unsigned(names.size()));
        testsupport::Append(table, names);
        testsupport::Append(table, testsupport::Hex("0100  0000 05000000 1000 0000000000000000"));
        const std::string path = folder / "app.dbg";
        testsupport::WriteFile(path, testsupport::File("VQDF", {testsupport::Vers(), testsupport::Vmtp({6, 1}),
                                                                testsupport::Section("FILE", table)}));
        return path;
    }

    testsupport::TempFolder folder{"loadwindow"};
    AppLoadWindow window;
};

TEST_F(AppLoadWindowTest, TheFourLevelsOfTheTree) {
    const std::string source = "' the first line\n\tChDir \"\\\"   \n\nEnd\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ReadFile needs it.
    std::ofstream(folder / "app.bas") << source;
    // Offsets are computed from the text so that they follow any edit of it. The first line has 16
    // characters and a newline, which puts the tab at 17. The search for the double newline finds
    // the end of the ChDir line at 30, and the + 1 steps to the start of the blank line, 31.
    const uint32_t chdir = uint32_t(source.find("\tChDir")), blank = uint32_t(source.find("\n\n") + 1);
    window.SetBusy(true);
    window.Reset(true);
    LoaderMessage message(window);
    message.ReadFile(DebugFileFor("app.bas"));  // the name relative to the debug file's folder
    const uint8_t command[] = {0xC0, 0x82, 0x00, 0x00};
    const uint8_t answer[] = {0x00, 0x90, 0x00};

    message.Command("Loading application");
    message.SourcePosition(0, 2, chdir);
    message.Message("ChDir \"\\\"");
    message.CommandBytes(command, sizeof command);
    message.ResponseBytes(answer, sizeof answer);
    message.SourcePosition(0, 3, blank);
    // The two ignored positions must also leave the current source line alone: "LoadSequence end"
    // is expected under the blank line afterwards.
    message.SourcePosition(0, 9, uint32_t(source.size()));  // past the end: nothing
    message.SourcePosition(3, 1, 0);                        // no such file: nothing
    message.Message("LoadSequence end");
    message.Command("");  // ends the group: the next message goes under the command again
    message.Message("after the group");
    message.Error("Load failed");

    ASSERT_EQ(window.Tree().topLevelItemCount(), 2);
    QTreeWidgetItem* load = Top(0);
    EXPECT_EQ(Text(load), "Loading application");
    EXPECT_EQ(Colour(load), QColor(160, 64, 0));
    EXPECT_TRUE(load->isExpanded());
    // The children are the ChDir line, the blank line and the message sent after the group ended;
    // the two ignored positions add none.
    ASSERT_EQ(load->childCount(), 3);
    QTreeWidgetItem* line = load->child(0);
    EXPECT_EQ(Text(line), "    ChDir \"\\\"");
    ASSERT_EQ(line->childCount(), 1);
    QTreeWidgetItem* chdirMessage = line->child(0);
    EXPECT_EQ(Text(chdirMessage), "ChDir \"\\\"");
    EXPECT_EQ(Colour(chdirMessage), QColor(0, 160, 192));
    ASSERT_EQ(chdirMessage->childCount(), 2);
    EXPECT_EQ(Text(chdirMessage->child(0)), "-> C0 82 00 00");
    EXPECT_EQ(Colour(chdirMessage->child(0)), QColor(Qt::darkGreen));
    EXPECT_EQ(chdirMessage->child(0)->font(0).family(), QStringLiteral("Courier"));
    EXPECT_EQ(Text(chdirMessage->child(1)), "<- 00 90 00");
    EXPECT_EQ(Colour(chdirMessage->child(1)), QColor(Qt::darkBlue));
    // The blank line is an empty item; the message after it goes under it.
    QTreeWidgetItem* blankLine = load->child(1);
    EXPECT_EQ(Text(blankLine), "");
    ASSERT_EQ(blankLine->childCount(), 1);
    EXPECT_EQ(Text(blankLine->child(0)), "LoadSequence end");
    EXPECT_EQ(Text(load->child(2)), "after the group");
    EXPECT_EQ(Text(Top(1)), "Load failed");
    EXPECT_EQ(Colour(Top(1)), QColor(Qt::red));
}

TEST_F(AppLoadWindowTest, AnImageWithoutDebugDataShowsNoSourceLines) {
    const std::string path = folder / "app.img";
    testsupport::WriteFile(path, testsupport::File("VQIF", {testsupport::Vers(), testsupport::Vmtp({6, 1})}));
    window.Reset(true);
    LoaderMessage message(window);
    message.ReadFile(path);
    message.Command("Loading");
    message.SourcePosition(0, 1, 0);
    EXPECT_EQ(Top(0)->childCount(), 0);
    // A try block is used instead of EXPECT_THROW because the error code is checked as well as the
    // type.
    try {
        message.ReadFile(folder / "missing.dbg");
        ADD_FAILURE() << "a missing file was read";
    } catch (const cardcomm::FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feFileNotFound);
    }
}

TEST_F(AppLoadWindowTest, CardTrafficGoesToTheCurrentMessage) {
    const uint8_t atr[] = {0x3B, 0x80, 0x01, 0x81};
    const uint8_t bytes[] = {0x11, 0x22};
    window.Reset(true);
    // No message: nothing is shown.
    LoaderMessage::CardTraffic(1, atr, sizeof atr, 0);
    EXPECT_EQ(window.Tree().topLevelItemCount(), 0);
    {
        // The inner scope ends the sink's life before the test does, so that the checks after it
        // see Current() back at null.
        LoaderMessage message(window);
        EXPECT_EQ(LoaderMessage::Current(), &message);
        // An answer to reset before any command comes under a message "ResetCard".
        LoaderMessage::CardTraffic(1, atr, sizeof atr, 0);
        LoaderMessage::CardTraffic(1, atr, 0, 0);  // no bytes: nothing
        ASSERT_EQ(window.Tree().topLevelItemCount(), 1);
        EXPECT_EQ(Text(Top(0)), "ResetCard");
        ASSERT_EQ(Top(0)->childCount(), 1);
        EXPECT_EQ(Text(Top(0)->child(0)), "ATR: 3B 80 01 81");
        EXPECT_EQ(Colour(Top(0)->child(0)), QColor(Qt::red));
        message.Command("Clearing card contents");
        struct Case {
            int kind, length;
            const char* line;  // null: nothing shown
        } cases[] = {
            {0, 4, "ATR: 11 22"}, {1, 2, "-> 11 22"}, {2, 2, "<- 11 22"}, {3, 2, "-> 11 22"},
            {4, 2, "<- 11 22"},   {5, 2, nullptr},    {2, 0x10002, "<- 11 22"},  // the length counts as 16 bits
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind);
            // Rows add to the same command item, so each one compares with the count just before
            // it and reads the new child at that index.
            const int before = Top(1)->childCount();
            // The buffer holds two bytes, so the kind 0 row passes 2 in place of its listed 4. The
            // length 0x10002 keeps only its low 16 bits, 0x0002, and so stays within the buffer
            // too.
            LoaderMessage::CardTraffic(7, bytes, c.kind == 0 ? 2 : c.length, c.kind);
            if (!c.line) {
                EXPECT_EQ(Top(1)->childCount(), before);
                continue;
            }
            ASSERT_EQ(Top(1)->childCount(), before + 1);
            EXPECT_EQ(Text(Top(1)->child(before)), c.line);
        }
        // Under the command item, not under a second "ResetCard".
        EXPECT_EQ(window.Tree().topLevelItemCount(), 2);
    }
    EXPECT_EQ(LoaderMessage::Current(), nullptr);
    LoaderMessage::CardTraffic(1, bytes, 2, 1);
    // Seven rows less the one of kind 5 make six children; the traffic sent after the sink was
    // destroyed adds nothing.
    EXPECT_EQ(Top(1)->childCount(), 6);
}

TEST_F(AppLoadWindowTest, CancelStopsAtTheNextReportAndOkHidesTheWindow) {
    window.SetBusy(true);
    window.Reset(true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Button().text(), "Cancel");
    LoaderMessage message(window);
    message.Command("Loading application");
    // The click only records the request. The window stays open, and the load ends when the sink's
    // next report throws.
    testsupport::Click(&window.Button());
    EXPECT_TRUE(window.CancelRequested());
    EXPECT_TRUE(window.isVisible());
    const uint8_t bytes[] = {0x90, 0x00};
    // Every kind of report has to throw by itself, since a loader may make any of them next.
    // Running them in turn also shows that the request outlasts the first exception.
    const std::vector<std::function<void()>> reports = {
        [&] { message.Command("c"); },
        [&] { message.Error("e"); },
        [&] { message.Message("m"); },
        [&] { message.SourcePosition(0, 1, 0); },
        [&] { message.CommandBytes(bytes, 2); },
        [&] { message.ResponseBytes(bytes, 2); },
    };
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            reports[i]();
            ADD_FAILURE() << "the report did not stop the load";
        } catch (const carddbg::DownloadException& e) {
            EXPECT_EQ(e.code, 0);
        }
    }
    // Closing the window during the load asks it to stop too.
    window.SetBusy(true);
    // While the window is busy, close() must be refused and turned into a cancel request, hence
    // the window is still visible below.
    window.close();
    EXPECT_TRUE(window.CancelRequested());
    EXPECT_TRUE(window.isVisible());
    // Ending the busy state changes what the one button does: it now reads "OK", and a click hides
    // the window instead of asking for a stop.
    window.SetBusy(false);
    EXPECT_EQ(window.Button().text(), "OK");
    EXPECT_TRUE(window.Finished());
    testsupport::Click(&window.Button());
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
