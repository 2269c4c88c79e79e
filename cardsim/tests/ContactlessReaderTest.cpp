// The in-process simulated reader on the contactless numbers: frames between the terminal's
// block layer and a card thread, in the frame buffer layout (a bit count, then the bytes).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cardcomm/RfBlockProtocol.h"
#include "errors/Errors.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "testsupport/ContactlessTestCard.h"
#include "testsupport/ScriptedCardReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardsim::SimulatorReader;
using testsupport::StatusOf;

// A chip whose run loop is a contactless card: it reads each frame through the reader
// interface, asks the test card for the answer and sends it back byte by byte.
class FrameChip : public cardsim::Processor {
public:
    testsupport::ContactlessTestCard card;
    bool noise = false;        // a byte of ones before every answer
    bool partialLater = false;  // the answer's second byte goes out with 4 bits

    const char* ChipName() const override { return "frame test chip"; }
    void Reset() override {}
    uint8_t* DataPointer(uint32_t) override { return nullptr; }
    uint8_t* CodePointer(uint32_t) override { return nullptr; }
    // No EEPROM: the view's bounds refuse every address before this.
    void WriteEepromByte(uint32_t, uint8_t) override { ADD_FAILURE() << "no EEPROM"; }
    uint32_t Step() override { return 0; }

    void Run(platform::ThreadHandler&) override {
        for (;;) {
            Bytes frame {0};
            int bits = 8;
            frame.push_back(readerInterface->ReceiveFrameByte(bits));
            while (readerInterface->PendingInput() > 0)
                frame.push_back(readerInterface->ReceiveFrameByte(bits));
            frame[0] = uint8_t(bits);  // the bit count of the last byte
            const Bytes answer = card.Answer(frame);
            if (noise) readerInterface->SendFrameByte(0xFF, 8);
            for (size_t i = 1; i < answer.size(); ++i) {
                const int valid = i == 1 ? answer[0] : (partialLater && i == 2) ? 4 : 8;
                readerInterface->SendFrameByte(answer[i], valid);
            }
        }
    }
};

class FrameCard : public cardsim::SelvandorMachine {
public:
    FrameCard() { chip = std::make_unique<FrameChip>(); }
    void SetState(uint8_t) override {}
    uint16_t ProgramAddress() override { return 0; }
    FrameChip& Frames() { return static_cast<FrameChip&>(*chip); }
};

std::vector<std::pair<int, Bytes>> traffic;

void Record(int, const uint8_t* bytes, int length, int kind) {
    traffic.emplace_back(kind, Bytes(bytes, bytes + length));
}

class ContactlessReader : public ::testing::Test {
protected:
    void SetUp() override {
        traffic.clear();
        cardcomm::CardTrafficHook = Record;
        reader = std::make_unique<SimulatorReader>(252);
        reader->terminalHandOver = &terminal;
        reader->card = &card;
        card.chip->readerInterface = reader.get();
    }
    void TearDown() override {
        reader.reset();  // ends the card thread before the card goes
        cardcomm::CardTrafficHook = nullptr;
    }

    Bytes Send(const Bytes& command) { return testsupport::SendPlainCommand(*reader, command); }

    platform::ThreadHandler terminal;
    FrameCard card;
    std::unique_ptr<SimulatorReader> reader;
};

TEST(ContactlessReaderNumbers, OnlyContactlessNumbersCarryFrames) {
    for (int number : {1, 4, 201, 250, 251, 254, 255}) {
        SimulatorReader reader(number);
        const bool contactless = number >= 251 && number <= 254;
        EXPECT_EQ(reader.rfProtocol != nullptr, contactless) << number;
        EXPECT_EQ(reader.frameMode, contactless) << number;
    }
}

TEST_F(ContactlessReader, ActivationCommandsAndWarmReset) {
    card.Frames().noise = true;  // dropped before the first kept byte of each answer
    reader->ResetCard();
    EXPECT_EQ(reader->cardState, cardcomm::CardReader::csCardReset);
    EXPECT_EQ(reader->rfProtocol->cid, 1);
    EXPECT_EQ(reader->rfProtocol->fsc, 256);
    // The wake-up is the 7-bit byte 52; the answer's bit count is that of its first byte.
    ASSERT_GE(traffic.size(), 4u);
    EXPECT_EQ(traffic[0], std::make_pair(int(cardcomm::ctFrameSent), Bytes {0x07, 0x52}));
    EXPECT_EQ(traffic[1], std::make_pair(int(cardcomm::ctFrameReceived), Bytes {0x08, 0x04, 0x00}));
    EXPECT_EQ(traffic[2], std::make_pair(int(cardcomm::ctFrameSent), Bytes {0x00, 0x93, 0x20, 0x00}));
    EXPECT_EQ(traffic[3], std::make_pair(int(cardcomm::ctFrameReceived),
                                         Bytes {0x08, 0x11, 0x22, 0x33, 0x44, 0x44}));

    // A 250-byte response arrives in three chained blocks of the card.
    Bytes data(248);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3 + 1);
    Bytes command = {0x00, 0xD0, 0x00, 0x00, uint8_t(data.size())};
    command.insert(command.end(), data.begin(), data.end());
    Bytes expected = data;
    expected.push_back(0x90);
    expected.push_back(0x00);
    EXPECT_EQ(Send(command), expected);

    reader->WarmReset();
    EXPECT_EQ(Send({0x00, 0xD0, 0x00, 0x00, 0x01, 0x5A}), (Bytes {0x5A, 0x90, 0x00}));
    // The deselect went to the card with the CID in use and its CRC_A.
    const auto& received = card.Frames().card.received;
    bool deselected = false;
    for (const Bytes& f : received) deselected |= f == Bytes {0x00, 0xC2, 0xE0, 0xB4, 0x00};
    EXPECT_TRUE(deselected);

    // A second full reset starts a new card thread, which activates the card again.
    reader->ResetCard();
    EXPECT_EQ(Send({0x00, 0xD0, 0x00, 0x00, 0x01, 0x33}), (Bytes {0x33, 0x90, 0x00}));
}

TEST_F(ContactlessReader, FramesNeedAnActivatedCardAndRoom) {
    uint8_t answer[8];
    uint16_t length = sizeof answer;
    const uint8_t wupa[] = {0x07, 0x52};
    // Card present but not activated: refused before the card thread is asked.
    EXPECT_EQ(StatusOf([&] { reader->ExchangeRf(wupa, 2, answer, length, false); }),
              cardcomm::swCardNotReset);
    EXPECT_TRUE(traffic.empty());

    // An activation frame starts the card; its 3-byte answer does not fit 2 bytes.
    reader->MarkActivationFrame();
    length = 2;
    EXPECT_EQ(StatusOf([&] { reader->ExchangeRf(wupa, 2, answer, length, true); }),
              cardcomm::swResponseTooLong);
    // Exactly the room it needs is enough.
    length = 3;
    reader->ExchangeRf(wupa, 2, answer, length, true);
    EXPECT_EQ(Bytes(answer, answer + length), (Bytes {0x08, 0x04, 0x00}));
}

TEST_F(ContactlessReader, PartialByteAfterTheFirstEndsTheCardThread) {
    card.Frames().partialLater = true;
    try {
        reader->ResetCard();
        FAIL() << "no exception";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_STREQ(e.text, "Non-initial partial byte sent by card");
    }
}

}  // namespace
