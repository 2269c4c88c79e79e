// COMPONENT (library 0xC9) against the scripted multi-application card: each sub-code's slots,
// the command it sends and what it leaves; the status words and component error codes of
// failures; the component list into Integer arrays.
#include "testsupport/MachineTestSupport.h"

#include <functional>
#include <memory>
#include <string>

#include "machine/RunTimeLibraries.h"
#include "machine/SystemCalls.h"
#include "testsupport/Bytes.h"
#include "testsupport/MultiApplicationCard.h"

using namespace machine;
using namespace testsupport;

namespace {

namespace sv = pcode::SystemVariables;

constexpr uint8_t kPort = 2;

// Calls the component library directly, without running a program. A test pushes the arguments in
// slot order, calls a sub-code and then reads results from the slots still on the stack, because
// the library leaves sp alone. Anyone calling twice with new arguments must therefore reset sp
// first.
class ComponentLibraryTest : public MachineTest {
protected:
    // Starts well above Var and Array, so texts cannot overwrite the string variable or the array
    // descriptor.
    static constexpr uint16_t Texts = Vars + 0x100;  // fixed-length texts
    static constexpr uint16_t Var = Vars;            // a dynamic string variable
    static constexpr uint16_t Array = Vars + 0x10;   // an array descriptor

    void SetUp() override {
        MachineTest::SetUp();
        RegisterComponentLibrary();
        Assembler a;
        a.Op(pcode::Opcode::EXIT);
        Load(a);
        // The reader table takes ownership of the card; the raw pointer stays usable for scripting
        // and inspection while the table holds it.
        auto owned = std::make_unique<MultiApplicationCard>();
        card = owned.get();
        m.cardReaders.EnterReader(kPort, std::move(owned));
        // The reader is selected before the reset because ResetCard takes no number and acts on
        // the selected one.
        m.cardReaders.readerNumber = kPort;
        m.cardReaders.ResetCard();
        m.SetSysByte(sv::ComPort, kPort);
        // An arbitrary marker in both variables: a test can tell a value the library set from one
        // it left alone.
        m.SetSysWord(sv::LibError, 0x1234);
        m.SetSysWord(sv::SW1SW2, 0x1234);
    }

    void PushText(const std::string& text) {
        // A text takes four stack bytes, its length and then its address. The explicit length lets
        // it contain zero bytes. textAt moves on by one more than the size, so even an empty text
        // has an address of its own, and it is not reset with sp, so a loop over cases never
        // reuses the memory of an earlier text.
        std::memcpy(m.Mem(textAt, uint32_t(text.size())), text.data(), text.size());
        m.PushWord(uint16_t(text.size()));
        m.PushWord(textAt);
        textAt = uint16_t(textAt + text.size() + 1);
    }
    void PushVariable() {
        // 0xFFFF stands where a text has its length and marks the address after it as that of a
        // dynamic string variable.
        m.PushWord(0xFFFF);
        m.PushWord(Var);
    }
    // Calls the library as the SYSTEM instruction does; the P-code error it raised, or 0.
    int Call(uint8_t subCode) {
        // Forgets earlier commands, so that LastCommand and the checks for an empty list speak
        // about this call alone.
        card->sent.clear();
        try {
            FindLibraryCall(0xC9)(m, subCode);
        } catch (const cardcomm::ExecutionException&) {
            return PCodeError();
        }
        // 0 means only that no P-code error was raised. A command the card refused also ends here
        // and shows in SW1SW2 and LibError instead.
        return 0;
    }
    std::string LastCommand() const { return card->sent.empty() ? "" : ToHex(card->sent.back()); }
    uint16_t Sw() { return m.SysWord(sv::SW1SW2); }
    uint16_t LibError() { return m.SysWord(sv::LibError); }
    // n is the distance in bytes from the top of the stack down to the slot. For FindComponent the
    // result word lies under a byte and a text: 2 + 1 + 4 = 7.
    int16_t IntegerAt(uint32_t n) { return int16_t(m.ReadWord(m.sp - n)); }

    // A one-dimensional Integer array: its descriptor at Array, its data (when fixed) behind it.
    void Descriptor(bool dynamic, uint16_t data, int16_t lower, int16_t upper, uint8_t dimensions = 1) {
        // Layout: data address at 0, element size at 2, then a byte with the dynamic flag 0x80 and
        // the number of dimensions, and from 4 on a lower and an upper bound of two bytes each per
        // dimension. A dynamic array with data address 0 has no storage yet.
        m.WriteWord(Array, data);
        m.WriteByte(Array + 2, 2);
        m.WriteByte(Array + 3, uint8_t((dynamic ? 0x80 : 0) | dimensions));
        for (uint8_t i = 0; i < dimensions; ++i) {
            m.WriteWord(Array + 4 + 4 * i, uint16_t(lower));
            m.WriteWord(Array + 6 + 4 * i, uint16_t(upper));
        }
    }
    void PushList(const std::string& name) {
        // The count slot is filled with a marker; below a text and the array address it is at
        // IntegerAt(8).
        m.PushWord(0x7777);  // the count
        PushText(name);
        m.PushWord(Array);
    }

    MultiApplicationCard* card = nullptr;
    uint16_t textAt = Texts;
};

// ---- Sub-codes ---------------------------------------------------------------------------------------

TEST_F(ComponentLibraryTest, EachSubCodeSendsItsCommandFromItsSlots) {
    // Flag "F" (id 2) exists on the card for the calls that name an id.
    card->components.push_back({2, 0x40, "F", 1, Hex("00 00 07"), Hex("61")});
    card->components.push_back({3, 0x30, "P", 1, Hex("00 00"), {}});
    card->components.push_back({9, 0x10, "L", 1, Hex("00 00 00 00 20"), {}});
    // The component created below gets this id, which its check looks up.
    card->nextId = 4;
    // The cases share one card and run in order, so later ones rely on earlier ones.
    // WriteComponentAttributes replaces the first two bytes of 00 00 07, giving 00 09 07, which
    // the following read expects; ReadComponentData expects the "xy" just written.
    struct Case {
        const char* name;
        uint8_t subCode;
        std::function<void()> push;
        const char* command;
        std::function<void()> check;
    } cases[] = {
        {"NamedComponentCommand", 0xA0, [&] { PushText("APP"); }, "C0 A0 00 00 03 41 50 50", [] {}},
        {"CreateComponent", 0xA2,
         [&] {
             // The type byte becomes P1. In the data the name and the attributes each carry a
             // length byte, 01 47 and 03 00 00 05, while the last text, 7A, has none because it
             // runs to the end of the data.
             m.PushByte(0x40);
             PushText("G");
             PushText(std::string("\0\0\x05", 3));
             PushText("z");
         },
         "C0 A2 40 00 07 01 47 03 00 00 05 7A 02",
         [&] {
             // Has to stop the case when the component is missing, as the next line dereferences
             // the pointer.
             ASSERT_NE(card->Find(4), nullptr);
             EXPECT_EQ(card->Find(4)->attributes, Hex("00 00 05"));
         }},
        {"ComponentIdCommand", 0xA4, [&] { m.PushWord(2); }, "C0 A4 00 02", [] {}},
        {"WriteComponentAttributes", 0xA6, [&] { m.PushWord(2); PushText(std::string("\0\x09", 2)); },
         "C0 A6 00 02 02 00 09", [&] { EXPECT_EQ(card->Find(2)->attributes, Hex("00 09 07")); }},
        {"ReadComponentAttributes", 0xA8, [&] { PushVariable(); m.PushWord(2); }, "C0 A8 00 02 00",
         [&] { EXPECT_EQ(DynamicText(Var), std::string("\0\x09\x07", 3)); }},
        {"WriteComponentData", 0xAA, [&] { m.PushWord(2); PushText("xy"); }, "C0 AA 00 02 02 78 79",
         [&] { EXPECT_EQ(card->Find(2)->data, Hex("78 79")); }},
        {"ReadComponentData", 0xAC, [&] { PushVariable(); m.PushWord(2); }, "C0 AC 00 02 00",
         [&] { EXPECT_EQ(DynamicText(Var), "xy"); }},
        {"FindComponent", 0xAE, [&] { m.PushWord(0x7777); m.PushByte(0x40); PushText("F"); }, "C0 AE 40 00 01 46 02",
         [&] { EXPECT_EQ(IntegerAt(7), 2); }},
        {"ComponentName", 0xB0, [&] { PushVariable(); m.PushWord(2); }, "C0 B0 00 02 00",
         [&] { EXPECT_EQ(DynamicText(Var), "F"); }},
        {"GrantPrivilege", 0xB2, [&] { m.PushWord(3); PushText("L"); }, "C0 B2 00 03 01 4C", [&] {
             EXPECT_EQ(card->granted.size(), 1u);
         }},
        {"AuthenticateFile", 0xB4,
         [&] {
             // The word 5 becomes P1 and P2. The six data bytes are 81, the name with its length
             // (01 46) and the signature without one (73 69 67). The result slot is 13 bytes down:
             // 2 + 2 + 1 + 4 + 4.
             m.PushWord(0x7777);
             m.PushWord(5);
             m.PushByte(0x81);
             PushText("F");
             PushText("sig");
         },
         "C0 B4 00 05 06 81 01 46 73 69 67", [&] { EXPECT_EQ(IntegerAt(13), -1); }},
        {"LoadSequence", 0xB8, [&] { m.PushByte(3); }, "C0 B8 03 00",
         [&] { EXPECT_EQ(card->phases, std::vector<int>{3}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library does not pop, so the slots of the previous case are discarded here.
        m.sp = 0;
        c.push();
        const uint16_t sp = m.sp;
        ASSERT_EQ(Call(c.subCode), 0);
        // Passing the expected text through Hex and ToHex gives both sides the same spelling,
        // whatever the spacing in the table.
        EXPECT_EQ(LastCommand(), ToHex(Hex(c.command)));
        EXPECT_EQ(Sw(), 0x9000);
        EXPECT_EQ(LibError(), 0x1234) << "set only on failure";
        EXPECT_EQ(m.sp, sp) << "library calls neither pop nor push";
        c.check();
    }
}

TEST_F(ComponentLibraryTest, ASignatureTheCardRefusesIsAnAnswer) {
    m.PushWord(0x7777);
    m.PushWord(5);
    m.PushByte(0x81);
    PushText("F");
    PushText("BAD");
    ASSERT_EQ(Call(0xB4), 0);
    // A refused signature gives the result 0 where an accepted one gives -1, and leaves no error
    // behind: the status reads 9000 and LibError keeps its marker.
    EXPECT_EQ(IntegerAt(13), 0);
    EXPECT_EQ(Sw(), 0x9000);
    EXPECT_EQ(LibError(), 0x1234);
}

// ---- Failures ----------------------------------------------------------------------------------------

TEST_F(ComponentLibraryTest, StatusWordsGiveTheirComponentErrorCodes) {
    // From 69C0 to 69FE the code is the status less 0x2000, for example 69D5 to 49D5. The
    // neighbours 69BF and 69FF fall outside and get the general code 49FE. Of the 66xx statuses,
    // four have codes of their own; 6612 between them does not.
    const struct {
        int32_t status;
        uint16_t code;
    } cases[] = {
        {0x69C0, 0x49C0}, {0x69C1, 0x49C1}, {0x69D5, 0x49D5}, {0x69FE, 0x49FE}, {0x69FF, 0x49FE},
        {0x69BF, 0x49FE}, {0x6611, 0x49CC}, {0x6613, 0x49DA}, {0x6614, 0x49CF}, {0x6615, 0x49DB},
        {0x6612, 0x49FE}, {0x6791, 0x49FE}, {0x6A82, 0x49FE}, {0x6D00, 0x49FE},
    };
    for (const auto& c : cases) EXPECT_EQ(ComponentErrorCode(c.status), c.code) << std::hex << c.status;
}

TEST_F(ComponentLibraryTest, AFailedCommandLeavesItsStatusAndCodeAndTheResultAsItWas) {
    // The card's own answer.
    card->refuse[0xAE] = 0x69C1;
    m.PushWord(0x7777);
    m.PushByte(0x40);
    PushText("F");
    ASSERT_EQ(Call(0xAE), 0);
    // The result slot still holds its marker, so a program must check the status before it uses
    // the result.
    EXPECT_EQ(IntegerAt(7), 0x7777);
    EXPECT_EQ(Sw(), 0x69C1);
    EXPECT_EQ(LibError(), 0x49C1);
    // A key error of the card layer and a reader error.
    m.sp = 0;
    card->refuse[0xA4] = 0x6611;
    m.PushWord(2);
    ASSERT_EQ(Call(0xA4), 0);
    EXPECT_EQ(Sw(), 0x6611);
    EXPECT_EQ(LibError(), 0x49CC);
    // The refusal set above is still in place, but the reader error takes precedence. The pushed
    // word serves for all three calls to A4, since none of them pops it.
    card->readerErrors[0xA4] = 0x6791;
    ASSERT_EQ(Call(0xA4), 0);
    EXPECT_EQ(Sw(), 0x6791);
    EXPECT_EQ(LibError(), 0x49FE);
    // A reader number without a reader.
    m.SetSysByte(sv::ComPort, 7);
    // The reader is taken from ComPort at each call, not from the number selected in SetUp. The
    // missing reader is reported through the status variables and not as a P-code error.
    ASSERT_EQ(Call(0xA4), 0);
    EXPECT_EQ(Sw(), cardcomm::swInvalidComPort);
    EXPECT_EQ(LibError(), 0x49FE);
}

TEST_F(ComponentLibraryTest, NamesWithAZeroByteAreRefusedBeforeAnythingIsSent) {
    // The length is given because a string built from the bare literal would end at the zero byte.
    const std::string name("A\0B", 3);
    const struct {
        uint8_t subCode;
        std::function<void()> push;
    } cases[] = {
        {0xA0, [&] { PushText(name); }},
        {0xA2, [&] { m.PushByte(0x40); PushText(name); PushText(""); PushText(""); }},
        {0xAE, [&] { m.PushWord(0); m.PushByte(0x40); PushText(name); }},
        {0xB2, [&] { m.PushWord(3); PushText(name); }},
        {0xB4, [&] { m.PushWord(0); m.PushWord(5); m.PushByte(0x81); PushText(name); PushText("s"); }},
        {0xB6, [&] { PushList(name); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.subCode));
        m.sp = 0;
        // Puts the marker back for each case, so the 69C0 below must come from this call.
        m.SetSysWord(sv::SW1SW2, 0x1234);
        c.push();
        ASSERT_EQ(Call(c.subCode), 0);
        EXPECT_TRUE(card->sent.empty());
        EXPECT_EQ(Sw(), 0x69C0);
        EXPECT_EQ(LibError(), 0x49C0);
    }
}

TEST_F(ComponentLibraryTest, SubCodesOutsideTheTableAreBadLibraryCalls) {
    for (uint8_t subCode : {0x00, 0xA1, 0xB7, 0xBA, 0xFF}) {
        // Sixteen bytes are more than the longest argument list used here, so a stack that is too
        // short cannot be the cause of the error.
        m.sp = 16;
        EXPECT_EQ(Call(subCode), cardcomm::pcBadLibraryCall) << int(subCode);
        EXPECT_TRUE(card->sent.empty());
    }
}

// ---- Component lists -----------------------------------------------------------------------------------

TEST_F(ComponentLibraryTest, ALongListArrivesInPiecesAndFillsADynamicArray) {
    // The values start at 0x101, so each differs from its own index and a wrong element is
    // noticed.
    for (uint16_t v = 1; v <= 130; ++v) card->listValues.push_back(uint16_t(0x100 + v));
    Descriptor(true, 0, 0, 0);
    PushList("D");
    ASSERT_EQ(Call(0xB6), 0);
    // Le 80 asks for 128 bytes, or 64 values. P1 is the index of the first value wanted: 0, 0x40 =
    // 64 and 0x80 = 128. The third answer brings the last two values and, being shorter than a
    // full piece, ends the list.
    ASSERT_EQ(card->sent.size(), 3u);
    EXPECT_EQ(ToHex(card->sent[0]), ToHex(Hex("C0 B6 00 00 01 44 80")));
    EXPECT_EQ(ToHex(card->sent[1]), ToHex(Hex("C0 B6 40 00 01 44 80")));
    EXPECT_EQ(ToHex(card->sent[2]), ToHex(Hex("C0 B6 80 00 01 44 80")));
    EXPECT_EQ(IntegerAt(8), 130);
    // The array had no storage and bounds 0 to 0; the call sets them to 1 and 130 and places the
    // data on the heap.
    EXPECT_EQ(Word(Array + 4), 1);
    EXPECT_EQ(Word(Array + 6), 130);
    const uint16_t data = Word(Array);
    ASSERT_GE(data, RamHeap);
    ASSERT_LT(data, RamEnd);
    EXPECT_EQ(Word(data), 0x101);
    // Element 130 lies 129 words behind the first: 0x100 + 130 = 0x182.
    EXPECT_EQ(Word(data + 2 * 129), 0x182);
}

TEST_F(ComponentLibraryTest, AFixedArrayTakesAsManyValuesAsItHas) {
    for (uint16_t v = 1; v <= 130; ++v) card->listValues.push_back(v);
    const uint16_t data = Vars + 0x40;
    // Ten two-byte elements take up offsets 0 to 19, so a write of an eleventh value would change
    // this marker.
    m.WriteWord(data + 20, 0xEEEE);  // the word behind the array
    Descriptor(false, data, 1, 10);
    PushList("D");
    ASSERT_EQ(Call(0xB6), 0);
    // The count is that of the card's list, not of the values stored, so it can exceed the upper
    // bound of the array.
    EXPECT_EQ(IntegerAt(8), 130);
    EXPECT_EQ(Word(data), 1);
    EXPECT_EQ(Word(data + 18), 10);
    EXPECT_EQ(Word(data + 20), 0xEEEE);
}

TEST_F(ComponentLibraryTest, ListsIntoOtherArraysAreDimensionErrors) {
    card->listValues = {1, 2};
    // Right element size, but two dimensions.
    Descriptor(true, 0, 1, 2, 2);
    PushList("D");
    EXPECT_EQ(Call(0xB6), cardcomm::pcDimensionError);
    m.sp = 0;
    Descriptor(false, Vars + 0x40, 1, 2);
    // One dimension this time, so the element size alone causes the error.
    m.WriteByte(Array + 2, 4);  // Long elements
    PushList("D");
    EXPECT_EQ(Call(0xB6), cardcomm::pcDimensionError);
}

TEST_F(ComponentLibraryTest, ACardThatNeverEndsItsListIsStopped) {
    // P1 is one byte: after four pieces of 64 the next index, 256, becomes 0 and the list would
    // start again.
    card->listValues.assign(256, 7);  // P1 wraps: every request is answered with 64 values
    Descriptor(true, 0, 0, 0);
    PushList("D");
    ASSERT_EQ(Call(0xB6), 0);
    EXPECT_EQ(Sw(), cardcomm::swResponseTooLong);
    // Here the count slot is overwritten: it ends as 0 and not as the marker PushList put there.
    EXPECT_EQ(IntegerAt(8), 0);
}

}  // namespace
