/*
 * Checks how a CardReaderManager creates, finds, opens, notifies and closes readers by number,
 * with fakes in place of hardware. Several tests put fake makers into the table behind
 * InstalledReaderMakers; OpenReader calls them, and the LoggingReader objects they return write
 * their steps to the shared events list, whose contents and order are then compared. Other tests
 * hand ready-made readers to EnterReader and bypass the makers. The last test runs two threads
 * against one manager to check that a visit and a close of the same reader exclude each other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/CardReaderManager.h"
#include "errors/Errors.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;

namespace cardcomm {

namespace {

// Lives at namespace scope because the readers' destructors write to it too, some while a test's
// local manager is being destroyed. Tests clear it after their preparations so that a comparison
// sees just the steps of interest.
std::vector<std::string> events;

class LoggingReader : public ProcessorCardReader {
public:
    explicit LoggingReader(std::string kind, int failOpen = 0) : kind(std::move(kind)), failOpen(failOpen) {}
    ~LoggingReader() override { events.push_back("delete " + kind + " " + std::to_string(number)); }
    void Open() override {
        // Counted and logged before the throw, so a failed open still leaves its trace.
        ++opens;
        events.push_back("open " + kind + " " + std::to_string(number));
        if (failOpen) throw CommsException(failOpen);
    }
    void PowerDown() override { events.push_back("down " + std::to_string(number)); }
    void CheckCard() override {}
    void SendNotification(int code) override {
        events.push_back("notify " + std::to_string(number) + " " + std::to_string(code));
        // Throws after logging, so a broadcast shows that reader 2 was reached and whether the
        // readers after it are too.
        if (number == 2) throw CommsException(swCardError);
    }
    void ResetCard() override {}
    void Transmit(uint8_t*, uint16_t&, uint16_t) override {}
    std::string kind;
    int failOpen;
    int opens = 0;
};

// Makers that stand in for the reader modules; each test installs what it needs.
struct MakersFixture : ::testing::Test {
    void SetUp() override {
        saved = InstalledReaderMakers();
        InstalledReaderMakers() = ReaderMakers{};
        events.clear();
        failSimulated = false;
        failOpenOn = 0;
    }
    void TearDown() override { InstalledReaderMakers() = saved; }
    ReaderMakers saved;
    // Static because the makers are lambdas without captures and can reach no fixture object.
    // SetUp resets both, so a setting does not leak into the next test.
    static inline bool failSimulated = false;
    static inline int failOpenOn = 0;

    static void InstallAll() {
        ReaderMakers& m = InstalledReaderMakers();
        m.simulated = [](int number) -> CardReader* {
            // Two ways to fail: failSimulated throws before a reader exists, while failOpenOn
            // gives a reader whose Open throws later.
            if (failSimulated) throw CommsException(swInvalidComPort);
            return new LoggingReader("simulated", number == failOpenOn ? swNoCardInReader : 0);
        };
        m.serial = [](CardReaderManager&, int port) -> CardReader* {
            events.push_back("serial port " + std::to_string(port));
            return new LoggingReader("serial", port == failOpenOn ? swComPortBusy : 0);
        };
        m.releaseSerialPort = [](CardReaderManager&, int port) {
            events.push_back("release " + std::to_string(port));
        };
        // A count of two makes 100 to 102 acceptable numbers; 103 is the first one refused.
        m.pcscReaderCount = [] { return 2; };
        m.pcsc = [](int entry) -> CardReader* { return new LoggingReader("pcsc" + std::to_string(entry)); };
    }
};

TEST_F(MakersFixture, InvalidNumbersAndMissingReaderKindsGiveTheirStatusWords) {
    CardReaderManager manager;
    for (int number : {0, 5, 99, 200, 205, 250, 255, -1, 1000})
        EXPECT_EQ(StatusOf([&] { manager.OpenReader(number); }), swInvalidComPort) << number;
    // Nothing installed: no serial readers, no PC/SC readers, no simulated readers.
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(1); }), swInvalidComPort);
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(100); }), swNoCardReader);
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(201); }), swInvalidComPort);
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(254); }), swInvalidComPort);
    EXPECT_EQ(manager.FindReader(1), nullptr);

    // The manager already exists here, so OpenReader has to consult the makers at the time of the
    // call, not when the manager is built.
    InstallAll();
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(103); }), swNoCardReader);  // 100 + n + 1
    EXPECT_NE(manager.OpenReader(102), nullptr);
    EXPECT_NE(manager.OpenReader(100), nullptr);
    EXPECT_EQ(dynamic_cast<LoggingReader*>(manager.FindReader(100))->kind, "pcsc0");
}

TEST_F(MakersFixture, OpenReaderReturnsTheSameObjectWithoutOpeningAgain) {
    InstallAll();
    CardReaderManager manager;
    CardReader* first = manager.OpenReader(201);
    // The fake does not set number or manager itself; the manager fills them in.
    EXPECT_EQ(first->number, 201);
    EXPECT_EQ(first->manager, &manager);
    EXPECT_EQ(manager.OpenReader(201), first);
    EXPECT_EQ(dynamic_cast<LoggingReader*>(first)->opens, 1);
}

TEST_F(MakersFixture, PortModesChooseBetweenSimulatedAndSerialReaders) {
    InstallAll();
    CardReaderManager manager;
    // portModes counts from 0 but ports count from 1: index 1 governs port 2 and index 2 governs
    // port 3. Port 1 keeps the default mode, which gives it a serial reader below.
    manager.portModes[1] = CardReaderManager::pmSimulatedFirst;
    manager.portModes[2] = CardReaderManager::pmSimulatedOnly;

    EXPECT_EQ(dynamic_cast<LoggingReader*>(manager.OpenReader(1))->kind, "serial");
    EXPECT_EQ(dynamic_cast<LoggingReader*>(manager.OpenReader(2))->kind, "simulated");
    // Without this, OpenReader(2) would return the reader already open and not ask the makers
    // again.
    manager.CloseAllReaders();

    failSimulated = true;
    // With the simulated maker failing, port 2 falls back to a serial reader, while port 3 passes
    // the error on and gets no entry.
    EXPECT_EQ(dynamic_cast<LoggingReader*>(manager.OpenReader(2))->kind, "serial");
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(3); }), swInvalidComPort);
    EXPECT_EQ(manager.FindReader(3), nullptr);
}

TEST_F(MakersFixture, AReaderWhoseOpenFailsIsDeletedAndItsPortReleased) {
    InstallAll();
    failOpenOn = 3;
    CardReaderManager manager;
    manager.OpenReader(1);
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(3); }), swComPortBusy);
    EXPECT_EQ(manager.FindReader(3), nullptr);
    EXPECT_NE(manager.FindReader(1), nullptr);
    // The 3 in the open entry shows that a reader gets its number before it is opened. After the
    // failure the reader is deleted first and the port released second, with no power-down.
    EXPECT_EQ(events, (std::vector<std::string>{"serial port 1", "open serial 1", "serial port 3",
                                                 "open serial 3", "delete serial 3", "release 3"}));
    // A new attempt opens the port again.
    events.clear();
    failOpenOn = 0;
    EXPECT_NE(manager.OpenReader(3), nullptr);
    EXPECT_EQ(events.front(), "serial port 3");
}

TEST_F(MakersFixture, ClosingPowersDownDeletesAndReleasesThePort) {
    InstallAll();
    CardReaderManager manager;
    manager.OpenReader(251);
    manager.OpenReader(3);
    manager.OpenReader(101);
    events.clear();
    manager.CloseAllReaders();
    // Closing goes by ascending number, not by order of opening (251, 3, 101). Power-down precedes
    // deletion, and the port release, made just for serial number 3, comes last.
    EXPECT_EQ(events, (std::vector<std::string>{"down 3", "delete serial 3", "release 3", "down 101",
                                                 "delete pcsc1 101", "down 251", "delete simulated 251"}));
    events.clear();
    manager.CloseReader(4);   // not open: only the port is released
    manager.CloseReader(150); // not open: nothing at all
    EXPECT_EQ(events, (std::vector<std::string>{"release 4"}));
}

TEST_F(MakersFixture, BroadcastSkipsTheSenderAndSurvivesAFailingReader) {
    InstallAll();
    CardReaderManager manager;
    manager.portModes[1] = CardReaderManager::pmSimulatedOnly;
    for (int n : {254, 2, 202, 101, 1}) manager.OpenReader(n);
    events.clear();
    manager.BroadcastNotification(0x1234, 202);
    // The code arrives as its low byte: 0x1234 becomes 0x34, which is 52. Sender 202 is left out,
    // and so is the PC/SC reader 101. Reader 2 throws, yet 254 after it is still notified.
    EXPECT_EQ(events, (std::vector<std::string>{"notify 1 52", "notify 2 52", "notify 254 52"}));
}

TEST_F(MakersFixture, EnterReaderTakesAReaderOfTheCallersMakingWithoutOpeningIt) {
    CardReaderManager manager;
    // The raw pointer is kept for the comparisons below; ownership passes to the manager with the
    // unique_ptr.
    auto* reader = new LoggingReader("own");
    EXPECT_EQ(manager.EnterReader(2, std::unique_ptr<CardReader>(reader)), reader);
    EXPECT_EQ(reader->number, 2);
    EXPECT_EQ(reader->manager, &manager);
    EXPECT_EQ(reader->opens, 0);
    // No maker is installed in this test, so this succeeds only by finding the entered reader.
    EXPECT_EQ(manager.OpenReader(2), reader);

    // The same number twice is an internal error naming the reader module.
    try {
        manager.EnterReader(2, std::make_unique<LoggingReader>("again"));
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_NE(std::strstr(e.text, "*** Internal error at line "), nullptr) << e.text;
        EXPECT_NE(std::strstr(e.text, "in file Reader.cpp ***"), nullptr) << e.text;
    }
    EXPECT_EQ(manager.FindReader(2), reader);
}

TEST_F(MakersFixture, TheTableStaysSortedWhateverTheOrderOfOpening) {
    CardReaderManager manager;
    // This order makes entries land at the front, in the middle and at the end of the table.
    const int numbers[] = {150, 3, 254, 1, 201, 120, 4, 2, 251, 199, 100};
    for (int n : numbers) manager.EnterReader(n, std::make_unique<LoggingReader>("x"));
    for (int n : numbers) ASSERT_NE(manager.FindReader(n), nullptr) << n;
    for (int n : {0, 5, 119, 121, 252}) EXPECT_EQ(manager.FindReader(n), nullptr) << n;
    events.clear();
    manager.CloseAllReaders();
    std::vector<std::string> downs;
    // rfind with position 0 is a prefix test; it drops the deletion entries.
    for (const auto& e : events)
        if (e.rfind("down", 0) == 0) downs.push_back(e);
    EXPECT_EQ(downs, (std::vector<std::string>{"down 1", "down 2", "down 3", "down 4", "down 100", "down 120",
                                                "down 150", "down 199", "down 201", "down 251", "down 254"}));
}

TEST_F(MakersFixture, OpenProcessorReaderDowncasts) {
    InstallAll();
    ProcessorCardReaderManager manager;
    ProcessorCardReader* reader = manager.OpenProcessorReader(201);
    EXPECT_EQ(reader->number, 201);
}

TEST_F(MakersFixture, VisitReaderReachesOnlyAnOpenReader) {
    CardReaderManager manager;
    CardReader* reader = manager.EnterReader(201, std::make_unique<LoggingReader>("own"));
    std::vector<CardReader*> visited;
    // The result tells whether the callback ran. A number not yet opened and one closed again both
    // give false without a call.
    EXPECT_TRUE(manager.VisitReader(201, [&](CardReader& r) { visited.push_back(&r); }));
    EXPECT_FALSE(manager.VisitReader(202, [&](CardReader& r) { visited.push_back(&r); }));
    manager.CloseReader(201);
    EXPECT_FALSE(manager.VisitReader(201, [&](CardReader& r) { visited.push_back(&r); }));
    EXPECT_EQ(visited, std::vector<CardReader*>{reader});
}

// A reader that notes the moment its close begins in a flag that outlives it.
class ClosingReader : public CardReader {
public:
    explicit ClosingReader(std::atomic<bool>& closed) : closed_(closed) {}
    ~ClosingReader() override { closed_ = true; }
    void Open() override {}
    void PowerDown() override { closed_ = true; }
    void CheckCard() override {}
    // A request that takes a while, looking for a close all along.
    void RequestRun() override {
        ++requests;
        // Yielding keeps the request running long enough for a close on the other thread to
        // overlap it, if the manager allowed that.
        for (int i = 0; i < 20; ++i) {
            if (closed_.load()) {
                ++lateRequests;
                return;
            }
            std::this_thread::yield();
        }
    }
    // Static because a new reader is made in each round and the counts must span them all.
    static inline std::atomic<int> requests{0}, lateRequests{0};

private:
    std::atomic<bool>& closed_;
};

// One thread opens and closes the reader over and over, as a program thread does; another asks
// it to run, as a debugger's window does. No request reaches a reader whose close has begun.
TEST_F(MakersFixture, AnotherThreadVisitsReadersWhileTheOwnerOpensAndClosesThem) {
    // A deque leaves its elements in place when it grows at the end, so the references held by the
    // readers stay valid.
    std::deque<std::atomic<bool>> flags;  // before the manager: its last reader's close sets one
    CardReaderManager manager;
    ClosingReader::requests = 0;
    ClosingReader::lateRequests = 0;
    std::atomic<bool> done{false};
    std::thread window([&] {
        while (!done.load()) manager.VisitReader(201, [](CardReader& r) { r.RequestRun(); });
    });
    for (int round = 0; round < 500; ++round) {
        // Taken before the reader is entered, so a higher count means a visit has begun since.
        const int seen = ClosingReader::requests.load();
        manager.EnterReader(201, std::make_unique<ClosingReader>(flags.emplace_back(false)));
        // Closed while a request is likely under way.
        for (int i = 0; i < 100 && ClosingReader::requests.load() == seen; ++i) std::this_thread::yield();
        manager.CloseReader(201);
    }
    // One reader stays open until the window has surely reached it once.
    manager.EnterReader(201, std::make_unique<ClosingReader>(flags.emplace_back(false)));
    while (ClosingReader::requests.load() == 0) std::this_thread::yield();
    // The join makes the counts final and ends the thread before done and manager, which it uses
    // by reference, go out of scope.
    done = true;
    window.join();
    EXPECT_EQ(ClosingReader::lateRequests.load(), 0);
}

}  // namespace

}  // namespace cardcomm
