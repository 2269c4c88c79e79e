/*
 * Runs file commands through CardReaderFileDevice against a scripted reader. A test first queues
 * the exact command bytes it expects with the answer to give, then sends, and checks the returned
 * file error, the command buffer and the system variables SW1SW2 and ResponseLength. Most tests
 * call the device through Send; the last one goes through the file calls of a program, which needs
 * the device registered first. SetUp enters a T=1 reader and points ComPort at it, so the script
 * must be queued after that.
 */
#include "machine/CardFileCommand.h"

#include <cstring>
#include <memory>

#include "errors/Errors.h"
#include "FileCallFixture.h"
#include "testsupport/ApduScriptReader.h"

using testsupport::ApduScriptReader;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::operator+;

namespace {

namespace sv = pcode::SystemVariables;

constexpr int kFileCommandReader = 3;

class CardFileCommandTest : public machinetests::FileCallFixture {
protected:
    void SetUp() override {
        FileCallFixture::SetUp();
        reader = AddReader(kFileCommandReader, ApduScriptReader::T1Atr());
        m.SetSysByte(sv::ComPort, kFileCommandReader);
        m.SetSysWord(sv::SW1SW2, 0x9000);
    }
    // The registration made by RegisterCardFiles is not part of the machine, so it is taken back
    // here; otherwise it would still be in force when the next test starts.
    void TearDown() override {
        machine::RegisterCardFileDevice(nullptr);
        FileCallFixture::TearDown();
    }

    // The reader table owns the reader; the raw pointer returned is for scripting it and lasts as
    // long as the table keeps the entry. The reset comes last because a command to a card that was
    // not reset fails with swCardNotReset.
    ApduScriptReader* AddReader(int number, const Bytes& atr) {
        auto owned = std::make_unique<ApduScriptReader>(atr);
        ApduScriptReader* r = owned.get();
        m.cardReaders.EnterReader(number, std::move(owned));
        r->ResetCard();
        return r;
    }

    // Puts the data at the start of the command buffer and sends; the file error, or -1.
    int Send(uint8_t sub, uint16_t le, uint8_t p2, const Bytes& data, bool extended = false) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!data.empty()) std::memcpy(m.commandBuffer, data.data(), data.size());
        try {
            device.SendFileCommand(m, kFileCommandReader, sub, le, p2, uint16_t(data.size()), extended);
        } catch (const cardcomm::FileException& e) {
            return e.code;
        }
        return -1;
    }

    machine::CardReaderFileDevice device;
    ApduScriptReader* reader = nullptr;
};

TEST_F(CardFileCommandTest, ShortAndExtendedForms) {
    // Short form: sub-code 89, P2 35, Lc 06, six data bytes, Le 03. Le counts the file status byte
    // as well, so 3 asks for that byte plus two bytes of data.
    reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 07 90 00"));
    EXPECT_EQ(Send(0x89, 3, 0x35, Hex("00 00 44 41 54 41")), -1);
    // The leading status byte and the status word are taken off, which leaves 00 07 at the start
    // of the buffer.
    EXPECT_EQ(m.commandLength, 2);
    EXPECT_EQ(Bytes(m.commandBuffer, m.commandBuffer + 2), Hex("00 07"));

    // Without data the Lc byte is left out and Le follows P2 directly.
    reader->Exchange(Hex("C0 18 8D 07 05"), Hex("00 00 00 01 00 90 00"));
    EXPECT_EQ(Send(0x8D, 5, 7, {}), -1);
    EXPECT_EQ(Bytes(m.commandBuffer, m.commandBuffer + 4), Hex("00 00 01 00"));
    // ResponseLength still counts the file status byte: one byte plus four of data.
    EXPECT_EQ(m.SysByte(sv::ResponseLength), 5);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), 0x9000);

    // 300 bytes of data in the extended form: two-byte Lc and Le.
    const Bytes data(300, 0x5A);
    // Lc is 00 01 2C, a zero marker and then 0x012C = 300; Le takes two bytes without a second
    // marker.
    reader->Exchange(Hex("C0 18 93 07 00 01 2C") + data + Hex("00 01"), Hex("00 90 00"));
    EXPECT_EQ(Send(0x93, 1, 7, data, true), -1);
    EXPECT_EQ(m.commandLength, 0);
    // The extended form without data.
    reader->Exchange(Hex("C0 18 91 07 00 01 2C"), Bytes(301, 0) + Hex("90 00"));
    EXPECT_EQ(Send(0x91, 300, 7, {}, true), -1);
    EXPECT_EQ(m.commandLength, 300);
    // The system variable is one byte wide, so 301 (0x12D) is kept as 0x2D, while commandLength
    // holds the full 300.
    EXPECT_EQ(m.SysByte(sv::ResponseLength), 301 & 0xFF);
    reader->Exchange(Hex("C0 18 9A 07 00 00 00"), Hex("00 41 61 10"));
    EXPECT_EQ(Send(0x9A, 0, 7, {}, true), -1);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), 0x6110);  // 61xx is success
    EXPECT_TRUE(reader->ScriptDone());

    // Fields too wide for the short form are refused before sending.
    EXPECT_EQ(Send(0x93, 1, 7, data), cardcomm::feCommsError);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swCommandTooLong);
}

TEST_F(CardFileCommandTest, AnswerChecks) {
    struct Case {
        const char* name;
        const char* answer;
        int error;
        uint16_t sw;
        uint8_t responseLength;
    };
    // An answer is a file status byte, data and a status word. The status word is judged first: 01
    // 02 6A 82 is reported as 6A82 and its file status 01 is not looked at. With a good status
    // word the first byte selects the file error. ResponseLength is the answer without its last
    // two bytes, so 18 90 00 gives 1 and 90 00 gives 0.
    const Case cases[] = {
        {"too many files on the card", "18 90 00", cardcomm::feTooManyCardFiles, 0x9000, 1},
        {"no status byte", "90 00", cardcomm::feCommsError, cardcomm::swCardError, 0},
        {"no status byte, 61xx", "61 04", cardcomm::feCommsError, cardcomm::swCardError, 0},
        {"the card's failure", "01 02 6A 82", cardcomm::feCommsError, 0x6A82, 2},
        {"file not open", "05 90 00", cardcomm::feFileNotOpen, 0x9000, 1},
        {"another file error", "0E 90 00", cardcomm::feAccessDenied, 0x9000, 1},
        {"a short answer", "00", cardcomm::feCommsError, cardcomm::swCardError, 0},
    };
    for (const Case& c : cases) {
        // Every case starts from a good status, so a bad one left by the case before cannot pass
        // for this one's result.
        m.SetSysWord(sv::SW1SW2, 0x9000);
        reader->Exchange(Hex("C0 18 8E 07 05"), Hex(c.answer));
        EXPECT_EQ(Send(0x8E, 5, 7, {}), c.error) << c.name;
        EXPECT_EQ(m.SysWord(sv::SW1SW2), c.sw) << c.name;
        EXPECT_EQ(m.SysByte(sv::ResponseLength), c.responseLength) << c.name;
    }
    // A failed exchange leaves ResponseLength as it was.
    m.SetSysByte(sv::ResponseLength, 0x33);
    reader->PowerDown();
    EXPECT_EQ(Send(0x8E, 5, 7, {}), cardcomm::feCommsError);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swCardNotReset);
    EXPECT_EQ(m.SysByte(sv::ResponseLength), 0x33);
    // So does a reader that cannot be opened.
    EXPECT_THROW(device.UsesT0(m, 250), cardcomm::FileException);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swInvalidComPort);
}

TEST_F(CardFileCommandTest, T0ReadersAreTold) {
    EXPECT_FALSE(device.UsesT0(m, kFileCommandReader));
    AddReader(4, ApduScriptReader::T0Atr());
    EXPECT_TRUE(device.UsesT0(m, 4));
}

// The file calls of a program reach the card through the registered device.
TEST_F(CardFileCommandTest, FileCallsOfAProgramReachTheCard) {
    // Must come before the first file call, which would otherwise find no device for the card.
    machine::RegisterCardFiles();
    reader->Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 07 90 00"));
    m.PushWord(1);
    m.PushWord(0);
    PushString("@:DATA");
    EXPECT_EQ(Call("OpenFile", 0x35), 0);  // Input, Read, lock read
    // The 07 that the card answered to the open comes back here as P2: it is the card's number for
    // the file, while the program goes on using 1.
    reader->Exchange(Hex("C0 18 8D 07 05"), Hex("00 00 00 01 00 90 00"));
    m.PushWord(1);
    EXPECT_EQ(Call("FileLength"), 0);
    EXPECT_EQ(m.PopLong(), 256u);
    // The card forgot the file: the program's entry goes with it.
    reader->Exchange(Hex("C0 18 8D 07 05"), Hex("05 90 00"));
    m.PushWord(1);
    EXPECT_EQ(Call("FileLength"), cardcomm::feFileNotOpen);
    // The failed call still left a Long on the stack; it is dropped before the next argument is
    // pushed.
    m.PopLong();
    m.PushWord(1);
    // No exchange is queued for this call: the error has to come from the machine's own file
    // table.
    EXPECT_EQ(Call("FileLength"), cardcomm::feFileNotOpen);
    EXPECT_TRUE(reader->ScriptDone());
}

}  // namespace
