// The component attribute page: lock classes and lines of the single-application layout, the CID
// and lock links of the multi-application layout, bit-set texts and each kind's attribute lines,
// over nodes set up by hand. The expected pages are written out from the page's fragments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carddebugger/CardFileSystem.h"
#include "carddebugger/ComponentAttributes.h"

namespace attrpage_test {

using namespace carddbg;

// Sets just the two fields that these tests vary and leaves the rest of the view at its defaults.
// The type selects the page layout: the tests use 3 and 4 for lock bytes and 6 for CIDs and ACR
// links.
CardMemoryView Card(int vmType, int minor = 0) {
    CardMemoryView view;
    view.vmType = vmType;
    view.minorVersion = minor;
    return view;
}

// The target is the bare hex digits, while the caption is inserted exactly as given, so callers
// supply the leading backslash of a path or the &H of a CID themselves.
std::string Link(const char* cid, const char* caption) {
    return std::string("<strong><a href=\"") + cid + "\" style=\"color:darkblue\">" + caption + "</a></strong>";
}

// Each row runs LocksHtml alone, without the rest of the page. When both halves fall in the same
// class with the same keys, they share one "Read Write" line; otherwise reading and writing get a
// line each, reading first.
TEST(ComponentAttributes, LockLinesOfTheSingleApplicationLayout) {
    struct Case {
        int vmType, minor;
        // Two pairs, the first for reading and the second for writing. In these rows two equal
        // bytes mean one key, (5, 6) means either of two keys, (0xFF, 0) means open and (3, 1)
        // means closed. So {5, 5, 5, 6} gives "Key=5" for reading and "Key=5,6" for writing.
        std::array<uint8_t, 4> locks;
        // Any nonzero value adds the custom lock line ahead of the others: 1 and 0x7F give the
        // same text, and the value itself is not shown. It also turns "No locks configured" into
        // "No keyed locks configured", since a lock does exist then.
        uint8_t custom;
        const char* expected;
    };
    const Case cases[] = {
        {3, 3, {5, 5, 5, 5}, 0, "<strong>Read Write Lock Key=5</strong><br>"},
        {3, 3, {5, 5, 5, 6}, 0, "<strong>Read Lock Key=5</strong><br><strong>Write Lock Key=5,6</strong><br>"},
        {3, 3, {0xFF, 0, 0xFF, 0}, 0, "<strong>Read Write Unlock    </strong>No locks configured<br>"},
        {3, 3, {3, 1, 3, 1}, 0, "<strong>Read Write Lock    </strong>Locked against all access<br>"},
        {3, 3, {3, 1, 0xFF, 0}, 0,
         "<strong>Read Lock    </strong>Locked against reading<br>"
         "<strong>Write Unlock    </strong>No Write Locks configured<br>"},
        {3, 3, {0xFF, 0, 2, 2}, 0,
         "<strong>Read Unlock    </strong>No Read Locks configured<br><strong>Write Lock Key=2</strong><br>"},
        {3, 3, {1, 1, 3, 1}, 0,
         "<strong>Read Lock Key=1</strong><br><strong>Write Lock    </strong>Locked against writing<br>"},
        // (4, FF) is one key only on Ambrel cards of minor version 3 to 6.
        {3, 3, {4, 0xFF, 4, 0xFF}, 0, "<strong>Read Write Lock Key=4</strong><br>"},
        {3, 6, {4, 0xFF, 4, 0xFF}, 0, "<strong>Read Write Lock Key=4</strong><br>"},
        {3, 7, {4, 0xFF, 4, 0xFF}, 0, "<strong>Read Write Lock Key=4,255</strong><br>"},
        {3, 2, {4, 0xFF, 4, 0xFF}, 0, "<strong>Read Write Lock Key=4,255</strong><br>"},
        {4, 3, {4, 0xFF, 4, 0xFF}, 0, "<strong>Read Write Lock Key=4,255</strong><br>"},
        // Same class, other keys: two lines.
        {3, 3, {4, 0xFF, 5, 0xFF}, 0, "<strong>Read Lock Key=4</strong><br><strong>Write Lock Key=5</strong><br>"},
        {3, 3, {0xFF, 0, 0xFF, 0}, 1,
         "<strong>Lock    </strong>Custom lock configured<br>"
         "<strong>Read Write Unlock    </strong>No keyed locks configured<br>"},
        {3, 3, {5, 5, 5, 5}, 0x7F,
         "<strong>Lock    </strong>Custom lock configured<br><strong>Read Write Lock Key=5</strong><br>"},
    };
    for (const Case& c : cases) {
        // A new node and an empty string for each row, so nothing from the row before can end up
        // in the compared text.
        DataFileNode file;
        file.lockBytes = c.locks;
        file.customLock = c.custom;
        std::string page;
        file.LocksHtml(page, Card(c.vmType, c.minor));
        // The casts to int make the bytes print as numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(page, c.expected) << "VM " << c.vmType << "." << c.minor << " locks " << int(c.locks[0]) << ","
                                    << int(c.locks[1]) << "," << int(c.locks[2]) << "," << int(c.locks[3]);
    }
}

TEST(ComponentAttributes, BitSetTexts) {
    EXPECT_EQ(FlagsText(0, KeyUsageBits()), "None");
    // 0x81 is 0x01, which the table names, plus 0x80, which it does not. Bits without a name
    // follow the named ones as a four-digit hex value.
    EXPECT_EQ(FlagsText(0x81, KeyUsageBits()), "kuVerify, ???? (&H0080)");
    EXPECT_EQ(FlagsText(0x80, KeyUsageBits()), "???? (&H0080)");
    EXPECT_EQ(FlagsText(0x7F, KeyUsageBits()),
              "kuVerify, kuExtAuth, kuSMEnc, kuSMMac, kuSign, kuIntAuth, kuSecTrans");
    // Table order, not mask order: EDE3 (0x2000) comes third.
    EXPECT_EQ(FlagsText(0x2007, KeyAlgorithmBits()),
              "AlgSingleDesCrc, AlgTripleDesEDE2Crc, AlgTripleDesEDE3Crc, AlgAes128");
    EXPECT_EQ(FlagsText(0xC000, KeyAlgorithmBits()), "AlgEC167DSA, AlgEC211DSA");
    EXPECT_EQ(FlagsText(0x0E, FlagAttributeBits()), "faPermanent, faClearOnNewApp, faClearOnCommand");
    // 0x31 is 0x01 + 0x10 + 0x20, none of them in this table. The leftover bits are reported
    // together as one value, not one entry per bit.
    EXPECT_EQ(FlagsText(0x31, FlagAttributeBits()), "???? (&H0031)");
}

// The root, a directory, a file and an ACR of the multi-application layout, linked as the
// reader links them.
class MultiPages : public ::testing::Test {
protected:
    // Each child gets both the address and the pointer of its parent. The root keeps an empty
    // name, and pages of its children call it "Root Directory". GoogleTest builds a new fixture
    // for every test, so tests may change these nodes freely.
    MultiPages() {
        root.address = 0x4010;
        apps.name = "APPS";
        apps.address = 0x4030, apps.parentAddress = 0x4010, apps.parent = &root, apps.cid = 0x1002;
        open.name = "OPEN";
        open.address = 0x4050, open.parentAddress = 0x4010, open.parent = &root, open.cid = 0x2005;
        data.name = "DATA";
        data.address = 0x4070, data.parentAddress = 0x4030, data.parent = &apps, data.cid = 0x1003;
        data.data = {1, 2, 3};
        data.blockLength = 32;
    }
    // The nodes point at each other inside the fixture, so they must stay members of the same
    // object.
    DirectoryNode root, apps;
    ACRNode open;
    DataFileNode data;
    const CardMemoryView card = Card(6);
};

TEST_F(MultiPages, FileWithLockRightsAndLocation) {
    // The CID supplies the link target and the node supplies the caption: with both set, the lock
    // line reads \OPEN instead of the number.
    data.acrCid = 0x2005;
    data.acr = &open;
    // Rights are captioned by number even where the ACR is known: 0x2005 is \OPEN on the lock line
    // but &H2005 here.
    data.rights = {0x2005, 0x7004};
    EXPECT_EQ(data.AttributePage(card), "File: <strong>DATA</strong><br>"
                                        "CID: <strong>&H1003</strong><br>"
                                        "Location: <strong>\\APPS</strong><br>"
                                        "Lock: " + Link("2005", "\\OPEN") + "<br>"
                                        "Rights: " + Link("2005", "&H2005") + " , " + Link("7004", "&H7004") + "<br>"
                                        "Length: <strong>3</strong>    Block Length: <strong>32</strong><br>");
    // The flag changes only the heading word from File to Application; the lines that vanish do so
    // because of the fields cleared below.
    data.application = true;
    data.rights.clear();
    data.acrCid = 0;
    data.acr = nullptr;
    EXPECT_EQ(data.AttributePage(card), "Application: <strong>DATA</strong><br>"
                                        "CID: <strong>&H1003</strong><br>"
                                        "Location: <strong>\\APPS</strong><br>"
                                        "Length: <strong>3</strong>    Block Length: <strong>32</strong><br>")
        << "no rights line, and no lock line without an ACR CID";
}

TEST_F(MultiPages, LocksByAnAnonymousOrMissingAcr) {
    // With no name to show, the line is labelled "Lock CID" and captioned with the number.
    ACRNode anonymous;
    anonymous.cid = 0x2009;
    apps.acrCid = 0x2009;
    apps.acr = &anonymous;
    apps.items = 1;
    const std::string expected = "Directory: <strong>APPS</strong><br>CID: <strong>&H1002</strong><br>"
                                 "Location: <strong>Root Directory</strong><br>Lock CID: " +
                                 Link("2009", "&H2009") + "<br>Items: <strong>1</strong><br>";
    EXPECT_EQ(apps.AttributePage(card), expected);
    // The CID stays set, so the page must still show the lock, with the same text as for an ACR
    // that has no name.
    apps.acr = nullptr;  // no ACR with that CID
    EXPECT_EQ(apps.AttributePage(card), expected);
    // This node has no parent either, so its page has no Location line.
    EXPECT_EQ(anonymous.AttributePage(card), "<strong>Anonymous ACR</strong><br>CID: <strong>&H2009</strong><br>");
    EXPECT_EQ(open.AttributePage(card), "ACR: <strong>OPEN</strong><br>CID: <strong>&H2005</strong><br>"
                                        "Location: <strong>Root Directory</strong><br>");
}

TEST_F(MultiPages, KeysFlagsAndPrivileges) {
    KeyNode key;
    key.name = "K1", key.cid = 0x7004, key.parentAddress = 0x4030, key.parent = &apps;
    // 0x2005 is the 0x2007 of the bit-set test without 0x02, so AlgTripleDesEDE2Crc drops out of
    // the list.
    key.usage = 0x81, key.algorithms = 0x2005, key.errorCounter = 2, key.resetValue = 3;
    // The page gives only the length of the key value, never its bytes.
    key.value.assign(16, 0xAA);
    EXPECT_EQ(key.AttributePage(card), "Key: <strong>K1</strong><br>CID: <strong>&H7004</strong><br>"
                                       "Location: <strong>\\APPS</strong><br>"
                                       "Error Counter: <strong>2</strong>    Reset Value: <strong>3</strong><br>"
                                       "Usage: <strong>kuVerify, ???? (&H0080)</strong><br>"
                                       "Algorithms: <strong>AlgSingleDesCrc, AlgTripleDesEDE3Crc, AlgAes128</strong><br>"
                                       "Length: <strong>16</strong><br>");
    // The error counter is still 2 here, which shows that the reset value alone decides whether
    // that line appears.
    key.usage = 0, key.resetValue = 0, key.value.clear();
    std::string lines;
    // Called directly, this yields only the lines particular to the kind, without heading, CID or
    // location.
    key.AttributesHtml(lines);
    EXPECT_EQ(lines, "Usage: <strong>None</strong><br>"
                     "Algorithms: <strong>AlgSingleDesCrc, AlgTripleDesEDE3Crc, AlgAes128</strong><br>"
                     "Length: <strong>0</strong><br>")
        << "no error-counter line with a reset value of 0";

    const struct {
        uint8_t flag;
        const char* expected;
    } flags[] = {
        {0x03, "Attributes: <strong>faPermanent</strong><br>State: <strong>On</strong><br>"},
        {0x02, "Attributes: <strong>faPermanent</strong><br>State: <strong>Off</strong><br>"},
        {0x05, "Attributes: <strong>faClearOnNewApp</strong><br>State: <strong>Unavailable</strong><br>"},
        {0x01, "Attributes: <strong>None</strong><br>State: <strong>Unavailable</strong><br>"},
        {0x0B, "Attributes: <strong>faPermanent, faClearOnCommand</strong><br>State: <strong>On</strong><br>"},
    };
    for (const auto& f : flags) {
        FlagNode flag;
        flag.flag = f.flag;
        std::string text;
        flag.AttributesHtml(text);
        EXPECT_EQ(text, f.expected) << int(f.flag);
    }

    // A privilege adds no lines of its own, so its page ends after the location.
    PrivilegeNode privilege;
    privilege.name = "ADMIN", privilege.cid = 0x3006, privilege.parentAddress = 0x4010, privilege.parent = &root;
    EXPECT_EQ(privilege.AttributePage(card), "Privilege: <strong>ADMIN</strong><br>CID: <strong>&H3006</strong><br>"
                                             "Location: <strong>Root Directory</strong><br>");
}

TEST(ComponentAttributes, SingleApplicationPages) {
    // The root as the compiler lays it out on an Ambrel 3.3 card: reading open, writing closed.
    DirectoryNode root;
    // (0xFF, 0) leaves reading open, while (0xFF, 1) closes writing, a second closed form besides
    // the (3, 1) of the lock table.
    root.lockBytes = {0xFF, 0, 0xFF, 1};
    root.items = 2;
    EXPECT_EQ(root.AttributePage(Card(3, 3)), "<strong>Root Directory</strong><br>"
                                              "<strong>Read Unlock    </strong>No Read Locks configured<br>"
                                              "<strong>Write Lock    </strong>Locked against writing<br>"
                                              "Items: <strong>2</strong><br>");
    // No CID line on this layout; a name with an ampersand stays readable text.
    DataFileNode file;
    file.name = "A&B";
    file.parentAddress = 0x8010, file.parent = &root;
    file.lockBytes = {0xFF, 0, 0xFF, 0};
    // Names are escaped for HTML, but the &H prefix of CIDs and flag values goes out unescaped on
    // the other pages. Escaping the finished page as a whole would therefore break both those
    // texts and the tags.
    EXPECT_EQ(file.AttributePage(Card(3, 3)), "File: <strong>A&amp;B</strong><br>"
                                              "Location: <strong>Root Directory</strong><br>"
                                              "<strong>Read Write Unlock    </strong>No locks configured<br>"
                                              "Length: <strong>0</strong>    Block Length: <strong>0</strong><br>");
}

}  // namespace attrpage_test
