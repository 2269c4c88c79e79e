#include "machine/CardFileCommand.h"

#include <cstring>

#include "cardcomm/errors/Errors.h"
#include "testsupport/ApduScriptReader.h"
#include "testsupport/MachineTestSupport.h"

using testsupport::ApduScriptReader;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::operator+;

namespace {

namespace sv = pcode::SystemVariables;

class CardFileCommandTest : public testsupport::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reader.ResetCard();
        m.SetSysWord(sv::SW1SW2, 0x9000);
    }

    // Puts the data where the command expects it and sends; the file error, or -1.
    int Send(uint8_t sub, uint32_t le, uint8_t p2, const Bytes& data, bool extended = false) {
        if (!data.empty()) std::memcpy(m.commandBuffer + machine::kCardFileDataOffset, data.data(), data.size());
        try {
            answerLength = machine::SendFileCommand(m, reader, sub, le, p2, uint32_t(data.size()), extended);
        } catch (const cardcomm::FileException& e) {
            return e.code;
        }
        return -1;
    }

    ApduScriptReader reader;
    uint32_t answerLength = 0;
};

TEST_F(CardFileCommandTest, ShortAndExtendedForms) {
    reader.Exchange(Hex("C0 18 89 35 06 00 00 44 41 54 41 03"), Hex("00 00 07 90 00"));
    EXPECT_EQ(Send(0x89, 3, 0x35, Hex("00 00 44 41 54 41")), -1);
    EXPECT_EQ(answerLength, 2u);
    EXPECT_EQ(Bytes(m.commandBuffer, m.commandBuffer + 2), Hex("00 07"));
    EXPECT_EQ(m.commandLength, 2);

    reader.Exchange(Hex("C0 18 8D 07 05"), Hex("00 00 00 01 00 90 00"));
    EXPECT_EQ(Send(0x8D, 5, 7, {}), -1);
    EXPECT_EQ(Bytes(m.commandBuffer, m.commandBuffer + 4), Hex("00 00 01 00"));
    EXPECT_EQ(m.SysByte(sv::ResponseLength), 5);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), 0x9000);

    // 300 bytes of data: the extended form with a two-byte Lc and Le.
    const Bytes data(300, 0x5A);
    reader.Exchange(Hex("C0 18 93 07 00 01 2C") + data + Hex("00 01"), Hex("00 90 00"));
    EXPECT_EQ(Send(0x93, 1, 7, data), -1);
    EXPECT_EQ(answerLength, 0u);
    // An Le of 256 or more, and the extended reads, without data.
    reader.Exchange(Hex("C0 18 91 07 00 01 2C"), Bytes(301, 0) + Hex("90 00"));
    EXPECT_EQ(Send(0x91, 300, 7, {}), -1);
    EXPECT_EQ(answerLength, 300u);
    EXPECT_EQ(m.SysByte(sv::ResponseLength), 301 & 0xFF);
    reader.Exchange(Hex("C0 18 9A 07 00 00 00"), Hex("00 41 61 10"));
    EXPECT_EQ(Send(0x9A, 0, 7, {}, true), -1);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), 0x6110);  // 61xx is success
    EXPECT_TRUE(reader.ScriptDone());
}

TEST_F(CardFileCommandTest, AnswerChecks) {
    struct Case {
        const char* name;
        const char* answer;
        int error;
        uint16_t sw;
        uint8_t responseLength;
    };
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
        m.SetSysWord(sv::SW1SW2, 0x9000);
        reader.Exchange(Hex("C0 18 8E 07 05"), Hex(c.answer));
        EXPECT_EQ(Send(0x8E, 5, 7, {}), c.error) << c.name;
        EXPECT_EQ(m.SysWord(sv::SW1SW2), c.sw) << c.name;
        EXPECT_EQ(m.SysByte(sv::ResponseLength), c.responseLength) << c.name;
    }
    // A failed exchange leaves ResponseLength as it was.
    m.SetSysByte(sv::ResponseLength, 0x33);
    reader.PowerDown();
    EXPECT_EQ(Send(0x8E, 5, 7, {}), cardcomm::feCommsError);
    EXPECT_EQ(m.SysWord(sv::SW1SW2), cardcomm::swCardNotReset);
    EXPECT_EQ(m.SysByte(sv::ResponseLength), 0x33);
}

TEST_F(CardFileCommandTest, ReadsThroughT0CountTheStatusByte) {
    EXPECT_EQ(machine::CardFileReadLe(reader, 10), 10u);
    ApduScriptReader t0(ApduScriptReader::T0Atr());
    t0.ResetCard();
    EXPECT_EQ(machine::CardFileReadLe(t0, 10), 11u);
}

}  // namespace
