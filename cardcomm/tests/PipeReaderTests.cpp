// The terminal side of the simulated-reader link against a small card side in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cardcomm/CardReaderManager.h"
#include "testsupport/ScriptedCardReader.h"
#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/RfBlockProtocol.h"
#include "errors/Errors.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/SimulatedCardServer.h"

using namespace cardcomm;
using testsupport::JoinChild;
using testsupport::SimulatedCardServer;
using testsupport::StartChild;
using Bytes = std::vector<uint8_t>;

namespace {

int PipeStatusOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CommsException& e) {
        return e.status;
    }
    return 0x9000;
}

// Each test uses its own reader number range through a fresh private folder per process.
class PipeReaderTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::UsePrivateIpcFolder(); }

    // Starts a card side on the number in a child; configure sets it up before it serves.
    pid_t StartCardSide(int number, const std::function<void(SimulatedCardServer&)>& configure,
                        const std::function<bool(SimulatedCardServer&)>& check =
                            [](SimulatedCardServer&) { return true; }) {
        return testsupport::StartCardServerChild(number, configure, check);
    }
};

// A scripted T=0 card: READ BINARY (B0) answers with Le bytes 01 02 ..., UPDATE BINARY (D6)
// takes its data after the acknowledge; anything else is 6D 00.
Bytes T0Card(const Bytes& in) {
    static bool expectData = false;
    if (expectData) {
        expectData = false;
        return {0x90, 0x00};
    }
    if (in.size() != 5) return {0x67, 0x00};
    if (in[1] == 0xB0) {
        Bytes out = {0xB0};
        for (int i = 1; i <= (in[4] ? in[4] : 256); ++i) out.push_back(static_cast<uint8_t>(i));
        out.push_back(0x90);
        out.push_back(0x00);
        return out;
    }
    if (in[1] == 0xD6) {
        expectData = true;
        return {0xD6};
    }
    return {0x6D, 0x00};
}

TEST(PipeReaderNamesTest, ObjectNames) {
    EXPECT_STREQ(IpcPipeName(201).Text(), "Velmora IFD/ICC IPC on COM201");
    EXPECT_STREQ(CardAvailableEventName(201).Text(), "Velmora ICC Card Available on COM201");
    EXPECT_STREQ(IccRequestEventName(true, 201).Text(), "Velmora ICC Run Request COM201");
    EXPECT_STREQ(IccRequestEventName(false, 201).Text(), "Velmora ICC Pause Request COM201");
    EXPECT_STREQ(IfdRequestEventName(true, 4660).Text(), "Velmora IFD Run Request 4660");
    EXPECT_STREQ(IfdRequestEventName(false, 4660).Text(), "Velmora IFD Pause Request 4660");
}

TEST_F(PipeReaderTest, ReaderNumbers) {
    for (int number : {0, 5, 200, 205, 250, 255}) {
        EXPECT_EQ(PipeStatusOf([&] { IFDPipeReader reader(number); }), swInvalidComPort) << number;
    }
    for (int number : {1, 4, 201, 204, 251, 254}) {
        IFDPipeReader reader(number);
        EXPECT_EQ(reader.Contactless(), number >= 251) << number;
        EXPECT_EQ(reader.name, "Velmora Simulated RF Reader");
        EXPECT_EQ(reader.cardState, CardReader::csNoCard);
    }
    IFDPipeReader contact(3);
    EXPECT_EQ(PipeStatusOf([&] { contact.MarkActivationFrame(); }), swCardReaderError);
}

TEST_F(PipeReaderTest, ManagerMakesPipeReaders) {
    const ReaderMakers saved = InstalledReaderMakers();
    InstallPipeReaders();
    CardReaderManager manager;
    CardReader* reader = manager.OpenReader(202);
    EXPECT_NE(dynamic_cast<IFDPipeReader*>(reader), nullptr);
    EXPECT_EQ(manager.OpenReader(202), reader);
    manager.CloseAllReaders();
    InstalledReaderMakers() = saved;
}

std::vector<int> remoteNotifications;
std::vector<Bytes> traffic;

TEST_F(PipeReaderTest, CommandsAndNotificationsAcrossProcesses) {
    const pid_t card = StartCardSide(
        201,
        [](SimulatedCardServer& s) {
            s.card = T0Card;
            s.notifyBeforeAnswer = {vrmProgramPaused, vrmProgramRunning};
        },
        [](SimulatedCardServer& s) {
            // What the terminal sent without answer, in order.
            return s.notifications == std::vector<int> {vrmProgramEnded, vrmShortFrame} &&
                   s.terminalProcessId == static_cast<uint32_t>(getppid());
        });

    remoteNotifications.clear();
    RemoteNotificationHook = [](int code) { remoteNotifications.push_back(code); };
    CardReaderManager manager;
    auto owned = std::make_unique<IFDPipeReader>(201);
    IFDPipeReader& reader = *owned;
    manager.EnterReader(201, std::move(owned));
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);  // the card is inserted

    reader.ResetCard();  // connects and shakes hands
    EXPECT_EQ(reader.cardState, CardReader::csCardReset);
    EXPECT_EQ(reader.CardSideProcessId(), static_cast<uint32_t>(card));
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), (Bytes {0x3B, 0x00}));

    testsupport::PlainEncryptionParameters parameters;
    uint8_t apdu[300] = {0x00, 0xB0, 0x00, 0x00, 0x04};
    uint16_t length = 5;
    reader.SendCommand(parameters, apdu, length, sizeof apdu);
    EXPECT_EQ(Bytes(apdu, apdu + length), (Bytes {1, 2, 3, 4, 0x90, 0x00}));
    // The card side's notifications before the answer reached the hook in order.
    EXPECT_EQ(remoteNotifications, (std::vector<int> {vrmProgramPaused, vrmProgramRunning}));

    uint8_t update[300] = {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    length = 7;
    reader.SendCommand(parameters, update, length, sizeof update);
    EXPECT_EQ(Bytes(update, update + length), (Bytes {0x90, 0x00}));

    reader.SendNotification(vrmProgramEnded);
    reader.MarkShortFrame();

    // The card is removed on the card side: the link goes and the card side sees it close.
    VQIPC::EventSemaphore available(CardAvailableEventName(201).Text(), true, false, false);
    available.Reset();
    EXPECT_EQ(PipeStatusOf([&] { reader.CheckCard(); }), swNoCardInReader);
    EXPECT_FALSE(reader.Linked());
    EXPECT_EQ(reader.cardState, CardReader::csNoCard);
    EXPECT_EQ(JoinChild(card), 0);
    RemoteNotificationHook = nullptr;
}

TEST_F(PipeReaderTest, HandshakeVersions) {
    struct Case {
        uint8_t version[4];
        int status;
    };
    const Case cases[] = {
        {{7, 23, 7, 20}, 0x9000},
        {{7, 20, 7, 23}, 0x9000},
        {{7, 19, 7, 0}, swVQMDCardObsolete},
        {{8, 0, 7, 24}, swVQMDTermObsolete},
        {{6, 99, 9, 0}, swVQMDCardObsolete},
    };
    for (const Case& c : cases) {
        const pid_t card = StartCardSide(
            203, [&](SimulatedCardServer& s) { std::memcpy(s.version, c.version, 4); });
        {
            IFDPipeReader reader(203);
            EXPECT_EQ(PipeStatusOf([&] { reader.ResetCard(); }), c.status)
                << int(c.version[0]) << "." << int(c.version[1]);
            EXPECT_EQ(reader.Linked(), c.status == 0x9000);
        }
        EXPECT_EQ(JoinChild(card), 0);
    }
}

TEST_F(PipeReaderTest, HelloAndResetOnTheWire) {
    // Made before the child starts, which opens it: a child that ran first found no event.
    VQIPC::EventSemaphore ready("card side ready", false, false, false);
    const pid_t card = StartChild([] {
        VQIPC::EventSemaphore available(CardAvailableEventName(204).Text(), false, true, false);
        VQIPC::IpcInstance server(false, 0, IpcPipeName(204).Text());
        VQIPC::EventSemaphore up("card side ready", true, false, false);
        up.Set(true);
        server.Connect(3000);
        uint8_t raw[64];
        uint32_t n = sizeof raw;
        server.Receive(raw, n, 3000);
        const uint32_t pid = static_cast<uint32_t>(getppid());
        const Bytes hello = {0x10, 0, 0, 0, 0x03, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0x07, 0x17,
                             0x07, 0x14, uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16),
                             uint8_t(pid >> 24)};
        if (Bytes(raw, raw + n) != hello) return false;
        const uint8_t reply[] = {0x10, 0, 0, 0, 0x07, 0, 0x08, 0, 0, 0, 0, 0, 7, 23, 7, 20, 1, 0, 0, 0};
        server.Send(reply, sizeof reply, 1000);
        n = sizeof raw;
        server.Receive(raw, n, 3000);
        // Reset request: length 8, code 4, flags 2, no data, the default state word 7.
        const Bytes reset = {0x08, 0, 0, 0, 0x04, 0x02, 0x00, 0x00, 0x07, 0, 0, 0};
        return Bytes(raw, raw + n) == reset;
    });
    ready.Wait(30000);  // generous: a loaded machine starts the child slowly
    IFDPipeReader reader(204);
    reader.answerTimeout = 300;
    // The card side ends after checking the reset request: the reset fails as a lost link.
    const int status = PipeStatusOf([&] { reader.ResetCard(); });
    EXPECT_TRUE(status == swCardPulled || status == swCardTimedOut) << std::hex << status;
    EXPECT_EQ(reader.CardSideProcessId(), 0u);
    EXPECT_EQ(JoinChild(card), 0);
}

TEST_F(PipeReaderTest, NoCardNoServerDeadOrHungCardSide) {
    IFDPipeReader reader(202);
    reader.connectTimeout = 30;
    EXPECT_EQ(PipeStatusOf([&] { reader.ResetCard(); }), swNoCardInReader);  // nothing inserted

    VQIPC::EventSemaphore available(CardAvailableEventName(202).Text(), false, false, false);
    available.Set(true);
    // A card present but never reset: a notification finds no link.
    EXPECT_EQ(PipeStatusOf([&] { reader.SendNotification(vrmProgramRunning); }), swCardPulled);
    EXPECT_EQ(reader.cardState, CardReader::csNoCard);
    // Inserted, but no card side listens.
    EXPECT_EQ(PipeStatusOf([&] { reader.ResetCard(); }), swCardError);

    // A card side that ends while a command waits for its answer.
    pid_t card = StartCardSide(202, [](SimulatedCardServer& s) {
        s.card = [](const Bytes&) -> Bytes { _exit(0); };
    });
    reader.ResetCard();
    uint8_t raw[8];
    uint16_t got = sizeof raw;
    const uint8_t header[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    EXPECT_EQ(PipeStatusOf([&] { reader.ExchangeRaw(header, 5, raw, got, 0, 0); }), swCardPulled);
    EXPECT_EQ(reader.cardState, CardReader::csCardPulled);
    EXPECT_FALSE(reader.Linked());
    JoinChild(card);

    // A card side that never answers: the wait ends with a time-out, not a hang.
    card = StartCardSide(202, [](SimulatedCardServer& s) {
        s.card = [](const Bytes&) -> Bytes {
            sleep(2);
            _exit(0);
        };
    });
    reader.answerTimeout = 100;
    reader.ResetCard();
    got = sizeof raw;
    EXPECT_EQ(PipeStatusOf([&] { reader.ExchangeRaw(header, 5, raw, got, 0, 0); }), swCardTimedOut);
    EXPECT_FALSE(reader.Linked());
    JoinChild(card);
}

TEST_F(PipeReaderTest, AnOutOfTurnMessageDropsTheLinkBeforeItIsRaised) {
    VQIPC::EventSemaphore ready("card side ready", false, false, false);
    const pid_t card = StartChild([] {
        SimulatedCardServer server(202);
        server.card = [](const Bytes& in) { return Bytes {in[1], 0x90, 0x00}; };
        // A "program ended" notice where the answer to the first command belongs; the answer
        // follows it.
        server.notifyBeforeAnswer = {vrmProgramEnded};
        VQIPC::EventSemaphore up("card side ready", true, false, false);
        up.Set(true);
        // The terminal drops the link, then comes back with a new handshake.
        return server.Serve(10000) && server.Serve(10000);
    });
    ready.Wait(30000);  // generous: a loaded machine starts the child slowly
    IFDPipeReader reader(202);
    reader.connectTimeout = 10000;  // the card side listens again once it has seen the close
    reader.ResetCard();
    const uint8_t first[] = {0x00, 0x01, 0x00, 0x00, 0x00};
    const uint8_t second[] = {0x00, 0x02, 0x00, 0x00, 0x00};
    uint8_t answer[8];
    uint16_t got = sizeof answer;
    try {
        reader.ExchangeRaw(first, 5, answer, got, 0, 0);
        ADD_FAILURE() << "an out-of-turn message was taken";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "vrmCommand returned 2");
    }
    EXPECT_FALSE(reader.Linked());
    EXPECT_EQ(reader.cardState, CardReader::csCardPulled);
    // A program that goes on is not handed the first command's answer for its next one.
    got = sizeof answer;
    EXPECT_EQ(PipeStatusOf([&] { reader.ExchangeRaw(second, 5, answer, got, 0, 0); }), swCardNotReset);
    reader.ResetCard();
    got = sizeof answer;
    reader.ExchangeRaw(second, 5, answer, got, 0, 0);
    EXPECT_EQ(Bytes(answer, answer + got), (Bytes {0x02, 0x90, 0x00}));
    reader.PowerDown();
    EXPECT_EQ(JoinChild(card), 0);
}

bool cardSideSawTheClose = false;

TEST_F(PipeReaderTest, AnAnswerIsAwaitedWithoutLimitUntilTheCardSideCancels) {
    const pid_t card = testsupport::StartCardServerChild(
        203,
        [](SimulatedCardServer& s) {
            s.card = [&s](const Bytes&) -> Bytes {
                // The card side gives up (a card debugger that stops): the cancel event ends
                // the terminal's wait, which drops the link. A cancel reaches only waits that
                // have begun, so it is repeated until the terminal has gone.
                for (int i = 0; i < 100 && !cardSideSawTheClose; ++i) {
                    s.CancelWaits();
                    cardSideSawTheClose = s.AwaitClose(100);
                }
                return {0x90, 0x00};
            };
        },
        [](SimulatedCardServer&) { return cardSideSawTheClose; }, 10000);
    IFDPipeReader reader(203);
    EXPECT_LT(reader.answerTimeout, 0);  // once connected, no time-out of its own
    reader.ResetCard();
    const uint8_t command[] = {0x00, 0x01, 0x00, 0x00, 0x00};
    uint8_t answer[8];
    uint16_t got = sizeof answer;
    EXPECT_EQ(PipeStatusOf([&] { reader.ExchangeRaw(command, 5, answer, got, 0, 0); }), swCardPulled);
    EXPECT_FALSE(reader.Linked());
    EXPECT_EQ(JoinChild(card), 0);
}

TEST_F(PipeReaderTest, NullProcedureBytesAndCapacity) {
    const pid_t card = StartCardSide(201, [](SimulatedCardServer& s) {
        s.card = [](const Bytes& in) -> Bytes {
            if (in[1] == 0x01) return {0x60, 0x60, 0x90, 0x00};
            return Bytes(20, 0x61);
        };
    });
    traffic.clear();
    CardTrafficHook = [](int, const uint8_t* bytes, int length, int kind) {
        if (kind == ctReceived) traffic.emplace_back(bytes, bytes + length);
    };
    IFDPipeReader reader(201);
    reader.ResetCard();
    uint8_t answer[8];
    uint16_t got = sizeof answer;
    const uint8_t first[] = {0x00, 0x01, 0x00, 0x00, 0x00};
    reader.ExchangeRaw(first, 5, answer, got, 0, 0);
    EXPECT_EQ(Bytes(answer, answer + got), (Bytes {0x90, 0x00}));
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_EQ(traffic[0], (Bytes {0x60, 0x60, 0x90, 0x00}));
    got = sizeof answer;
    const uint8_t second[] = {0x00, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(PipeStatusOf([&] { reader.ExchangeRaw(second, 5, answer, got, 0, 0); }),
              swResponseTooLong);
    CardTrafficHook = nullptr;
    reader.PowerDown();
    EXPECT_EQ(JoinChild(card), 0);
}

TEST_F(PipeReaderTest, ContactlessCardAcrossProcesses) {
    // The card side checks what reached its card: the activation frames in order, the first
    // one as vrmRfActivate (the server only then answers frames at all).
    const pid_t card = StartCardSide(
        253, [](SimulatedCardServer&) {},
        [](SimulatedCardServer& s) {
            const auto& r = s.rfCard.received;
            // WUPA, ANTICOLLISION with NVB 20 and its filler byte, then SELECT with CRC_A.
            return r.size() >= 3 && r[0] == Bytes {0x07, 0x52} &&
                   r[1] == Bytes {0x00, 0x93, 0x20, 0x00} &&
                   r[2] == Bytes {0x00, 0x93, 0x70, 0x11, 0x22, 0x33, 0x44, 0x44, 0x51, 0x9C, 0x00};
        });
    traffic.clear();
    CardTrafficHook = [](int, const uint8_t* bytes, int length, int kind) {
        if (kind == ctFrameSent || kind == ctFrameReceived) traffic.emplace_back(bytes, bytes + length);
    };
    IFDPipeReader reader(253);
    uint8_t raw[8];
    uint16_t got = sizeof raw;
    // Before the activation a frame is refused without crossing the link.
    EXPECT_EQ(PipeStatusOf([&] { reader.ExchangeRf(raw, 1, raw, got, false); }), swCardNotReset);
    EXPECT_TRUE(traffic.empty());

    reader.ResetCard();
    EXPECT_EQ(reader.cardState, CardReader::csCardReset);
    ASSERT_NE(reader.rfProtocol, nullptr);
    EXPECT_EQ(reader.rfProtocol->cid, 1);    // TC1 02: the card supports a CID
    EXPECT_EQ(reader.rfProtocol->fsc, 256);  // FSCI 8
    // WUPA out, ATQA 04 00 back.
    ASSERT_GE(traffic.size(), 2u);
    EXPECT_EQ(traffic[0], (Bytes {0x07, 0x52}));
    EXPECT_EQ(traffic[1], (Bytes {0x08, 0x04, 0x00}));

    // A command whose 230-byte response comes back in three chained blocks of the card.
    testsupport::PlainEncryptionParameters parameters;
    uint8_t apdu[600] = {0x00, 0xD0, 0x00, 0x00, 228};
    for (int i = 0; i < 228; ++i) apdu[5 + i] = uint8_t(i);
    uint16_t length = 5 + 228;
    reader.SendCommand(parameters, apdu, length, sizeof apdu);
    ASSERT_EQ(length, 230);
    for (int i = 0; i < 228; ++i) ASSERT_EQ(apdu[i], uint8_t(i)) << i;
    EXPECT_EQ(apdu[228], 0x90);

    // A warm reset deselects and activates again without the activation mark.
    reader.WarmReset();
    uint8_t small[300] = {0x00, 0xD0, 0x00, 0x00, 0x01, 0x5A};
    length = 6;
    reader.SendCommand(parameters, small, length, sizeof small);
    EXPECT_EQ(Bytes(small, small + length), (Bytes {0x5A, 0x90, 0x00}));
    CardTrafficHook = nullptr;
    reader.PowerDown();
    EXPECT_EQ(JoinChild(card), 0);
}

}  // namespace
