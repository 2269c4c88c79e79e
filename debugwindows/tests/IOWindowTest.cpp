// The I/O window: classification of T=0, T=1, contactless and bare-APDU traffic by the port's
// protocol, the split of command APDUs, the colours of each role, the bounded store and its
// rendering. The expected lines are worked out by hand from the protocols (check bytes with
// python3).
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debugwindows/IOWindow.h"
#include "debugwindows/tests/ViewFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace debugwindows {
namespace {

using Bytes = std::vector<uint8_t>;

// One letter per role colour: R answer to reset, P protocol bytes and port lines, H command
// header and Le, D command data, B response data, S SW1-SW2.
char ColourLetter(const QColor& colour) {
    static const std::map<QRgb, char> letters = {
        {0xFF0000, 'R'}, {0x808080, 'P'}, {0xA04000, 'H'}, {0x008000, 'D'}, {0x000080, 'B'}, {0x00A0C0, 'S'},
    };
    const auto found = letters.find(colour.rgb() & 0xFFFFFF);
    return found == letters.end() ? '?' : found->second;
}

bool IsHex(QChar c) { return c.isDigit() || (c >= 'A' && c <= 'F'); }

// A line of the window: its text, and the colour letters of its first character (the prefix)
// and of every byte shown (" XX"), separated by '|'.
struct Line {
    std::string text;
    std::string colours;
    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) { *out << '"' << line.text << "\" " << line.colours; }

std::vector<Line> WindowLines(const QTextDocument& document) {
    std::vector<Line> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (text.isEmpty() && !block.next().isValid()) break;  // after the last line break
        std::vector<QColor> colours(size_t(text.size()));
        for (const QTextLayout::FormatRange& range : block.textFormats())
            for (int i = range.start; i < range.start + range.length && i < text.size(); ++i)
                colours[size_t(i)] = range.format.foreground().color();
        Line line{text.toStdString(), {}};
        if (!text.isEmpty() && text[0] != ' ') line.colours += ColourLetter(colours[0]);
        line.colours += '|';
        for (qsizetype i = 1; i + 2 <= text.size(); ++i) {
            const bool byteStart = text[i - 1] == ' ' && IsHex(text[i]) && IsHex(text[i + 1]) &&
                                   (i + 2 == text.size() || text[i + 2] == ' ' || text[i + 2] == '[');
            if (byteStart) line.colours += ColourLetter(colours[size_t(i)]);
        }
        lines.push_back(line);
    }
    return lines;
}

struct Event {
    int port;
    int kind;
    Bytes bytes;
};

class IOWindowTest : public ::testing::Test {
protected:
    testing::ViewContext view;
};

// One session over five ports, logged from a worker thread: the window renders it in the GUI
// thread when the queued update arrives.
TEST_F(IOWindowTest, ClassifiesAndColoursExchangesOfEachProtocol) {
    const std::vector<Event> events = {
        // Port 1, T=0 (an ATR without interface bytes offers T=0 only).
        {1, ioAtr, {0x3B, 0x02, 0x14, 0x50}},
        {1, ioCommand, {0x00, 0xA4, 0x04, 0x00, 0x05}},
        {1, ioResponse, {0xA4}},                            // procedure byte: data follows
        {1, ioCommand, {0xA0, 0x00, 0x00, 0x00, 0x62}},     // the command's data
        {1, ioResponse, {0x90, 0x00}},
        {1, ioCommand, {0x00, 0xC0, 0x00, 0x00, 0x04}},     // a header again
        {1, ioResponse, {0xC0, 0x01, 0x02, 0x03, 0x04, 0x90, 0x00}},
        {1, ioResponse, {0x6A, 0x82}},
        // Port 2, T=1 (TD1 names T=1); LRCs by XOR.
        {2, ioAtr, {0x3B, 0x80, 0x01, 0x81}},
        {2, ioCommand, {0x00, 0x00, 0x0A, 0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x62, 0x6D}},
        {2, ioResponse, {0x00, 0x00, 0x02, 0x90, 0x00, 0x92}},
        {2, ioResponse, {0x00, 0x40, 0x05, 0x01, 0x02, 0x03, 0x90, 0x00, 0xD5}},
        {2, ioResponse, {0x00, 0x90, 0x00, 0x90}},  // R-block
        // A chain whose first block holds only four APDU bytes.
        {2, ioCommand, {0x00, 0x20, 0x04, 0x00, 0xA4, 0x04, 0x00, 0x84}},
        {2, ioCommand, {0x00, 0x40, 0x06, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x62, 0x81}},
        // Extended Lc: the first block ends after its high byte, the next one completes it.
        {2, ioCommand, {0x00, 0x20, 0x06, 0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0xF0}},
        {2, ioCommand, {0x00, 0x40, 0x04, 0x03, 0xAA, 0xBB, 0xCC, 0x9A}},
        // Port 3, contactless. REQA: 7 bits of 0x26; ATQA in whole bytes; a response whose first
        // byte has 4 valid bits.
        {3, ioContactlessCommand, {0x07, 0x26}},
        {3, ioContactlessResponse, {0x08, 0x04, 0x00}},
        {3, ioContactlessResponse, {0x04, 0x0A, 0x55}},
        // I-blocks without and with CID, their responses, and an S-block (DESELECT).
        {3, ioContactlessCommand, {0x00, 0x02, 0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x11, 0x22, 0x00}},
        {3, ioContactlessResponse, {0x08, 0x02, 0x90, 0x00, 0x33, 0x44}},
        {3, ioContactlessCommand, {0x00, 0x0A, 0x01, 0x00, 0xB0, 0x00, 0x00, 0x10, 0x11, 0x22, 0x00}},
        {3, ioContactlessResponse, {0x08, 0x0A, 0x01, 0x01, 0x02, 0x03, 0x90, 0x00, 0x33, 0x44}},
        {3, ioContactlessCommand, {0x00, 0xC2, 0x11, 0x22, 0x00}},
        // Port 4: an ATR that does not parse (15 historical bytes announced, none there), and one
        // that is well formed but raises (IFSC 0xFF): no protocol, every byte in the main colour.
        {4, ioAtr, {0x3B, 0x0F}},
        {4, ioCommand, {0x00, 0xA4, 0x04, 0x00, 0x05}},
        {4, ioResponse, {0x90, 0x00}},
        {4, ioAtr, {0x3B, 0x80, 0x81, 0x11, 0xFF, 0xEF}},
        {4, ioCommand, {0x00, 0xA4, 0x04, 0x00, 0x05}},
        // Port 5: an empty ATR, then bare APDUs (case 4: Lc 2, Le 1).
        {5, ioAtr, {}},
        {5, ioCommand, {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x01}},
        {5, ioResponse, {0x01, 0x02, 0x90, 0x00}},
        // Port 6: the simulated card's ATR offers T=1 only in its second group; the card starts
        // in T=0.
        {6, ioAtr, {0x3B, 0xFD, 0x13, 0x00, 0xFF, 0xC0, 0x80, 0x31, 0x80, 0x75, 0x56, 0x51,
                    0x34, 0x2E, 0x31, 0x20, 0x52, 0x53, 0x41, 0x2D, 0x41, 0x45, 0x53, 0xA3}},
        {6, ioCommand, {0x00, 0xA4, 0x04, 0x00, 0x05}},
        // Back on port 1, still T=0.
        {1, ioCommand, {0x00, 0xB0, 0x00, 0x00, 0x02}},
    };
    const std::vector<Line> expected = {
        {"COM1", "P|"},
        {"ATR: 3B 02 14 50", "R|RRRR"},
        {"-> 00 A4 04 00 05", "D|HHHHH"},
        {"<- A4", "B|P"},
        {"-> A0 00 00 00 62", "D|DDDDD"},
        {"<- 90 00", "B|SS"},
        {"-> 00 C0 00 00 04", "D|HHHHH"},
        {"<- C0 01 02 03 04 90 00", "B|PBBBBSS"},
        {"<- 6A 82", "B|SS"},
        {"COM2", "P|"},
        {"ATR: 3B 80 01 81", "R|RRRR"},
        {"-> 00 00 0A 00 A4 04 00 05 - A0 00 00 00 62 6D", "D|PPPHHHHHDDDDDP"},
        {"<- 00 00 02 90 00 92", "B|PPPSSP"},
        {"<- 00 40 05 01 02 03 90 00 - D5", "B|PPPBBBSSP"},
        {"<- 00 90 00 90", "B|PPPP"},
        {"-> 00 20 04 00 A4 04 00 84", "D|PPPHHHHP"},
        {"-> 00 40 06 05 A0 00 00 00 - 62 81", "D|PPPHDDDDDP"},
        {"-> 00 20 06 00 D6 00 00 00 - 00 F0", "D|PPPHHHHHHP"},
        {"-> 00 40 04 03 AA BB CC 9A", "D|PPPHDDDP"},
        {"COM3", "P|"},
        {"-> 26[.0100110]", "D|D"},
        {"<- 04 00", "B|BB"},
        {"<- A0[1010....] 55", "B|BB"},
        {"-> 02 00 A4 04 00 02 3F 00 - 11 22", "D|PHHHHHDDPP"},
        {"<- 02 90 00 33 44", "B|PSSPP"},
        {"-> 0A 01 00 B0 00 00 10 11 - 22", "D|PPHHHHHPP"},
        {"<- 0A 01 01 02 03 90 00 33 - 44", "B|PPBBBSSPP"},
        {"-> C2 11 22", "D|PPP"},
        {"COM4", "P|"},
        {"ATR: 3B 0F", "R|RR"},
        {"-> 00 A4 04 00 05", "D|DDDDD"},
        {"<- 90 00", "B|BB"},
        {"ATR: 3B 80 81 11 FF EF", "R|RRRRRR"},
        {"-> 00 A4 04 00 05", "D|DDDDD"},
        {"COM5", "P|"},
        {"-> 00 A4 04 00 02 3F 00 01", "D|HHHHHDDH"},
        {"<- 01 02 90 00", "B|BBSS"},
        {"COM6", "P|"},
        {"ATR: 3B FD 13 00 FF C0 80 31 - 80 75 56 51 34 2E 31 20 - 52 53 41 2D 41 45 53 A3",
         "R|RRRRRRRRRRRRRRRRRRRRRRRR"},
        {"-> 00 A4 04 00 05", "D|HHHHH"},
        {"COM1", "P|"},
        {"-> 00 B0 00 00 02", "D|HHHHH"},
    };

    IOWindowEdit window(view.context);
    window.show();
    std::thread worker([&] {
        for (const Event& e : events) window.LogTraffic(e.port, e.bytes.data(), uint16_t(e.bytes.size()), e.kind);
    });
    worker.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return WindowLines(*window.document()).size() >= expected.size(); }));
    const std::vector<Line> lines = WindowLines(*window.document());
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST_F(IOWindowTest, PortZeroShowsNoPortLineAndLongMessagesWrap) {
    IOWindowEdit window(view.context);
    window.show();
    Bytes bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    window.LogTraffic(0, bytes.data(), uint16_t(bytes.size()), ioCommand);
    window.ForceUpdate();
    EXPECT_EQ(window.toPlainText().toStdString(),
              "-> 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F - 10 11 12 13 14 15 16 17"
              " - 18 19 1A 1B 1C 1D 1E 1F\n   20 21 22 23 24 25 26 27\n");
    // The group marks stand in the message's main colour.
    const std::vector<Line> lines = WindowLines(*window.document());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].colours, "|DDDDDDDD");
    const QTextBlock first = window.document()->begin();
    for (const QTextLayout::FormatRange& range : first.textFormats())
        EXPECT_EQ(ColourLetter(range.format.foreground().color()), 'D');
}

TEST_F(IOWindowTest, ClearKeepsTheProtocolOfThePort) {
    IOWindowEdit window(view.context);
    window.show();
    const Bytes atr = {0x3B, 0x02, 0x14, 0x50}, header = {0x00, 0xB0, 0x00, 0x00, 0x02};
    const Bytes procedure = {0xB0}, sw = {0x90, 0x00};
    window.LogTraffic(0, atr.data(), uint16_t(atr.size()), ioAtr);
    window.LogTraffic(0, header.data(), uint16_t(header.size()), ioCommand);
    window.ForceUpdate();
    window.Clear();
    EXPECT_TRUE(window.toPlainText().isEmpty());
    window.LogTraffic(0, procedure.data(), uint16_t(procedure.size()), ioResponse);
    window.LogTraffic(0, sw.data(), uint16_t(sw.size()), ioResponse);
    window.ForceUpdate();
    const std::vector<Line> expected = {{"<- B0", "B|P"}, {"<- 90 00", "B|SS"}};
    EXPECT_EQ(WindowLines(*window.document()), expected);
}

// The store, without a window.
struct Rendered {
    int clears = 0;
    std::vector<size_t> trims;
    std::vector<Bytes> messages;
};

IoTrafficLog::Renderer Recorder(Rendered& r, size_t charactersEach = 10) {
    IoTrafficLog::Renderer renderer;
    renderer.clearText = [&r] {
        ++r.clears;
        r.messages.clear();
    };
    renderer.trimStart = [&r](size_t n) { r.trims.push_back(n); };
    renderer.show = [&r, charactersEach](uint8_t, uint8_t, const uint8_t* data, size_t length) {
        r.messages.emplace_back(data, data + length);
        return charactersEach;
    };
    return renderer;
}

TEST(IoTrafficStore, CutsLongMessagesAndKeepsOnlyTheNewestWhileHidden) {
    IoTrafficLog log;
    Bytes big(3000, 0xAB);
    log.LogTraffic(0, big.data(), uint16_t(big.size()), ioCommand);
    Rendered r;
    log.Render(Recorder(r));
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].size(), 2080u);

    // Each message takes 6 + 2080 bytes: 15 of them fit into 33280 bytes with one byte to spare.
    for (int i = 0; i < 20; ++i) {
        big[0] = uint8_t(i);
        EXPECT_FALSE(log.LogTraffic(0, big.data(), uint16_t(big.size()), ioCommand)) << "hidden";
    }
    EXPECT_EQ(log.StoredBytes(), 15u * 2086u);
    Rendered later;
    log.Render(Recorder(later));
    EXPECT_EQ(later.clears, 1);
    ASSERT_EQ(later.messages.size(), 15u);
    EXPECT_EQ(later.messages.front()[0], 5);
    EXPECT_EQ(later.messages.back()[0], 19);
}

TEST(IoTrafficStore, EvictedRenderedMessagesTrimTheTextAndOneUpdateIsPending) {
    IoTrafficLog log;
    log.SetVisible(true);
    Bytes big(2080, 0);
    big[0] = 0;
    EXPECT_TRUE(log.LogTraffic(0, big.data(), uint16_t(big.size()), ioCommand));
    big[0] = 1;
    EXPECT_FALSE(log.LogTraffic(0, big.data(), uint16_t(big.size()), ioCommand)) << "already pending";
    Rendered r;
    log.Render(Recorder(r, 7));
    EXPECT_EQ(r.clears, 1);
    ASSERT_EQ(r.messages.size(), 2u);
    // 15 messages fill the store; the 16th and 17th evict the two rendered ones.
    for (int i = 2; i < 17; ++i) {
        big[0] = uint8_t(i);
        EXPECT_EQ(log.LogTraffic(0, big.data(), uint16_t(big.size()), ioCommand), i == 2);
    }
    log.Render(Recorder(r, 7));
    EXPECT_EQ(r.clears, 1) << "the rendered text goes on";
    EXPECT_EQ(r.trims, std::vector<size_t>{14});
    ASSERT_EQ(r.messages.size(), 17u);
    EXPECT_EQ(r.messages.back()[0], 16);
}

}  // namespace
}  // namespace debugwindows
