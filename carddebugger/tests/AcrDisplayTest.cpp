// The access-condition display: rules of each kind as lines, references expanded in place,
// broken references as lines of their own, on multi-application memories laid out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "carddebugger/AcrDisplay.h"
#include "carddebugger/tests/FileSystemCard.h"

namespace {

using namespace carddbg;

// The display as indented text: one line per line of the tree, two spaces per level.
std::string Text(const std::vector<AcrLine>& lines, int depth = 0) {
    std::string text;
    for (const AcrLine& l : lines) text += std::string(size_t(depth) * 2, ' ') + l.text + "\n" + Text(l.children, depth + 1);
    return text;
}

int Count(const std::vector<AcrLine>& lines) {
    int n = 0;
    for (const AcrLine& l : lines) n += 1 + Count(l.children);
    return n;
}

class Acrs : public ::testing::Test {
protected:
    Acrs() : card(true) {
        apps = card.Directory(card.view.rootAddress, "APPS", 0x1001);
        key = card.Component(1, apps, "K", 0x3001);
    }

    // An ACR of `kind` with a 16-bit operand; "" is an anonymous one.
    void Acr(const std::string& name, uint16_t cid, uint8_t kind, uint16_t operand = 0) {
        const uint16_t at = card.Component(2, name.empty() ? 0 : apps, name, cid);
        card.Byte(at + 10u, kind);
        card.Word(at + 11u, operand);
    }
    // A list in memory: a length byte, then the entries' bytes; its address.
    uint16_t List(const std::vector<uint8_t>& bytes) {
        const uint16_t at = card.Allocate(bytes.size() + 1);
        card.Byte(at, uint8_t(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) card.Byte(at + 1u + uint32_t(i), bytes[i]);
        return at;
    }
    // The display of the ACR with that CID, as text.
    std::string Show(uint16_t cid) {
        CardFileSystem& fs = card.Read();
        for (const auto& n : fs.Nodes())
            if (n->kind == ckAcr && n->cid == cid) return Text(AcrTree(fs, static_cast<ACRNode&>(*n)));
        ADD_FAILURE() << "no ACR " << cid;
        return "";
    }

    fstest::Card card;
    uint16_t apps = 0, key = 0;
};

TEST_F(Acrs, RulesOfOneLine) {
    Acr("OPEN", 0x2001, 1);
    Acr("SHUT", 0x2002, 2);
    Acr("ONCE", 0x2003, 0x10);
    Acr("V", 0x2004, 0x20, 0x3001);
    Acr("W", 0x2005, 0x20, 0x3009);  // a key CID that belongs to no component
    Acr("ALL", 0x2006, 3, List({}));
    Acr("ANY", 0x2007, 4, List({}));
    Acr("RIGHTS", 0x2008, 5, List({}));
    Acr("NONE", 0x2009, 0);
    Acr("ODD", 0x200A, 0x25, 0x3001);
    Acr("APP", 0x200B, 0x90, 0x1001);
    Acr("SEC", 0x200C, 0xA0, 0x3001);
    const struct {
        uint16_t cid;
        const char* text;
    } cases[] = {
        {0x2001, "\"OPEN\" = Always\n"},
        {0x2002, "\"SHUT\" = Never\n"},
        {0x2003, "\"ONCE\" = Write Once\n"},
        {0x2004, "\"V\" = Verify (\"\\APPS\\K\")\n"},
        {0x2005, "\"W\" = Verify (\"&H3009\")\n"},
        {0x2006, "\"ALL\" = Always\n"},
        {0x2007, "\"ANY\" = Never\n"},
        {0x2008, "\"RIGHTS\" = Never\n"},
        {0x2009, "\"NONE\" = \n"},
        {0x200A, "\"ODD\" = \n"},
        {0x200B, "\"APP\" = App (\"\\APPS\")\n"},
        {0x200C, "\"SEC\" = SecTrans (\"\\APPS\\K\")\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.cid), c.text) << std::hex << c.cid;
}

TEST_F(Acrs, ReferencesAreExpandedInPlace) {
    Acr("DENY", 0x2001, 2);
    Acr("", 0x2002, 7, 0x2001);  // anonymous: no line of its own
    Acr("BOTH", 0x2003, 3, List({0x20, 0x01, 0x20, 0x09}));
    Acr("EITHER", 0x2009, 4, List({0x20, 0x01, 0x20, 0x0A, 0x12, 0x34}));
    Acr("RW", 0x200A, 5, List({0x03, 0x20, 0x01, 0x00, 0x20, 0x09, 0x1F, 0x20, 0x01}));
    Acr("NOT", 0x200B, 6, 0x2001);
    Acr("", 0x200C, 3, List({0x20, 0x01, 0x20, 0x01}));  // anonymous with operands: its CID
    EXPECT_EQ(Show(0x2002), "\"DENY\" = Never\n");
    EXPECT_EQ(Show(0x2003), "\"BOTH\"\n  \"DENY\" = Never\n  And \"EITHER\"\n    \"DENY\" = Never\n"
                            "    Or \"RW\"\n      Read, Write: \"DENY\" = Never\n"
                            "      &H2009: Circular ACR definition\n"
                            "      Read, Write, Execute, Delete, Grant: \"DENY\" = Never\n"
                            "    &H1234: Invalid CID\n");
    EXPECT_EQ(Show(0x200B), "\"NOT\"\n  Not \"DENY\" = Never\n");
    EXPECT_EQ(Show(0x200C), "&H200C\n  \"DENY\" = Never\n  And \"DENY\" = Never\n");
}

TEST_F(Acrs, BrokenReferences) {
    Acr("SELF", 0x2005, 7, 0x2005);
    Acr("MISSING", 0x2006, 4, List({0x12, 0x34, 0x2F, 0xFF}));
    Acr("", 0x2007, 7, 0x2FFF);  // anonymous at the top: its message is a top line
    EXPECT_EQ(Show(0x2005), "\"SELF\"\n  \"SELF\"\n    &H2005: Circular ACR definition\n");
    EXPECT_EQ(Show(0x2006), "\"MISSING\"\n  &H1234: Invalid CID\n  &H2FFF: ACR not found\n");
    EXPECT_EQ(Show(0x2007), "&H2FFF: ACR not found\n");
}

TEST_F(Acrs, SharedSubRulesAreCutAtTheLineLimit) {
    // Twenty ACRs, each all of the next one twice: 2^21 lines unless the display stops.
    for (uint16_t i = 0; i < 20; ++i) Acr("A" + std::to_string(i), uint16_t(0x2100 + i), 3, List({0x21, uint8_t(i + 1), 0x21, uint8_t(i + 1)}));
    Acr("A20", 0x2114, 1);
    CardFileSystem& fs = card.Read();
    ACRNode* top = nullptr;
    for (const auto& n : fs.Nodes())
        if (n->cid == 0x2100) top = static_cast<ACRNode*>(n.get());
    ASSERT_NE(top, nullptr);
    const std::vector<AcrLine> lines = AcrTree(fs, *top);
    EXPECT_EQ(Count(lines), kMaxAcrLines + 1);
    EXPECT_EQ(lines.back().text, kAcrCutText);
}

TEST(AcrRights, RightsText) {
    const struct {
        uint8_t rights;
        const char* text;
    } cases[] = {{0x00, ": "},
                 {0x01, "Read: "},
                 {0x03, "Read, Write: "},
                 {0x14, "Execute, Grant: "},
                 {0xFF, "Read, Write, Execute, Delete, Grant: "}};
    for (const auto& c : cases) EXPECT_EQ(RightsText(c.rights), c.text) << int(c.rights);
}

}  // namespace
