// The card-side pipe server against clients that break the simulated-reader link's rules: each is
// dropped, the card waits for the next terminal, and a good client is still served. Records are
// built here byte by byte from the link's layout (code, flags, 16-bit data length and 32-bit state
// word, little-endian, then the data), not with the link's own writer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DbgLib/ProgramThread.h"
#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/IpcInstance.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/VirtualReaders.h"
#include "errors/Errors.h"
#include "platform/IpcObjects.h"
#include "testsupport/PrivateIpcFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ipc = cardcomm::VQIPC;
constexpr int kPipeReader = 202;

Bytes PipeRecord(uint8_t code, uint8_t flags, const Bytes& data, uint32_t stateWord = 0) {
    Bytes r = {code, flags, uint8_t(data.size()), uint8_t(data.size() >> 8), uint8_t(stateWord),
               uint8_t(stateWord >> 8), uint8_t(stateWord >> 16), uint8_t(stateWord >> 24)};
    for (uint8_t b : data) r.push_back(b);
    return r;
}

Bytes Hello(uint8_t major = 7, uint8_t minor = 23, uint8_t oldestMajor = 7, uint8_t oldestMinor = 20) {
    const uint32_t pid = uint32_t(getpid());
    return PipeRecord(3, 0, {major, minor, oldestMajor, oldestMinor, uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16),
                         uint8_t(pid >> 24)});
}

// A terminal on the raw link.
class Client {
public:
    explicit Client(int number = kPipeReader) : link_(true, 0, cardcomm::IpcPipeName(number).Text()) { link_.Connect(5000); }
    void SendRecord(const Bytes& record) { link_.SendMessage(ipc::IpcMessage(record.data(), uint32_t(record.size())), 5000); }
    void SendRaw(const Bytes& bytes) { link_.Send(bytes.data(), uint32_t(bytes.size()), 5000); }
    Bytes Receive() {
        const ipc::IpcMessage m = link_.ReceiveMessage(5000);
        return Bytes(m.Data(), m.Data() + m.Length());
    }
    // True once the card side has closed the link.
    bool Dropped() {
        try {
            link_.ReceiveMessage(5000);
        } catch (const ipc::VqIpcTransmissionFailed&) {
            return true;
        } catch (const ipc::VqIpcException&) {
        }
        return false;
    }

private:
    ipc::IpcInstance link_;
};

std::atomic<int> lastTerminalState{-1};
void NoteTerminalState(int code) { lastTerminalState.store(code); }

// The card behind the reader: its ATR is 3B 00, and it answers each command with 90 and the
// command's length (the command EE with 201 null procedure bytes first). Behind a contactless
// reader it answers each frame with an idle byte FF, 0A and the frame's length.
class CardSide {
public:
    explicit CardSide(int number = kPipeReader) : reader(number) {
        reader.pollInterval = 50;
        thread_ = std::thread([this] { Run(); });
    }
    ~CardSide() {
        std::unique_lock lock(mutex_);
        while (!ended_) {
            reader.Cancel();
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        lock.unlock();
        thread_.join();
    }
    // Waits until the card has dropped `count` clients in all.
    bool AwaitDrops(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return drops_ >= count; });
    }
    int Drops() {
        std::lock_guard lock(mutex_);
        return drops_;
    }

    carddbg::ICCPipeReader reader;
    std::atomic<int> lastBits{0};  // the valid bits of the last frame byte the card read

private:
    void Serve() {
        if (reader.frameMode) {
            for (;;) {
                int bits = 0;
                Bytes frame{reader.ReceiveFrameByte(bits)};
                while (reader.PendingInput()) frame.push_back(reader.ReceiveFrameByte(bits));
                lastBits.store(bits);
                reader.SendFrameByte(0xFF, 8);
                reader.SendFrameByte(0x0A, 8);
                reader.SendFrameByte(uint8_t(frame.size()), 8);
            }
        }
        reader.SendByte(0x3B);
        reader.SendByte(0x00);
        for (;;) {
            Bytes command{reader.ReceiveByte()};
            while (reader.PendingInput()) command.push_back(reader.ReceiveByte());
            if (command == Bytes{0xEE})
                for (int i = 0; i < 201; ++i) reader.SendByte(0x60);
            reader.SendByte(0x90);
            reader.SendByte(uint8_t(command.size()));
        }
    }
    void Run() {
        try {
            for (;;) {
                try {
                    reader.WaitForTerminal(nullptr);
                    for (;;) {
                        try {
                            Serve();
                        } catch (const carddbg::ICCVirtualReaderException& e) {
                            if (e.code != carddbg::vrTerminalReset) throw;
                        }
                    }
                } catch (const carddbg::ICCVirtualReaderException&) {
                    std::lock_guard lock(mutex_);
                    ++drops_;
                    changed_.notify_all();
                }
            }
        } catch (const dbg::TThread::ExitException&) {
        } catch (...) {
            ADD_FAILURE() << "the card side ended by an exception";
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int drops_ = 0;
    bool ended_ = false;
};

// Handshake, a command before the reset ("card not reset"), a notification, the reset with the
// ATR and one command; returns the command's answer data.
void ServeGoodClient(const char* after) {
    SCOPED_TRACE(after);
    Client c;
    c.SendRecord(Hello());
    const Bytes hello = c.Receive();
    ASSERT_EQ(hello.size(), 16u);
    EXPECT_EQ(hello[0], 7);
    EXPECT_EQ(Bytes(hello.begin() + 8, hello.begin() + 12), (Bytes{7, 23, 7, 20}));
    c.SendRecord(PipeRecord(5, 0, {0x80, 0x02, 0, 0, 2}));
    EXPECT_EQ(c.Receive()[0], 8);  // not reset yet
    c.SendRecord(PipeRecord(2, 1, {}));  // the terminal program has ended: no answer
    c.SendRecord(PipeRecord(4, 0, {}));
    EXPECT_EQ(c.Receive(), PipeRecord(9, 0, {0x3B, 0x00}, 1));
    EXPECT_EQ(lastTerminalState.load(), 2);
    c.SendRecord(PipeRecord(5, 0, {0x80, 0x02, 0, 0, 2}));
    EXPECT_EQ(c.Receive(), PipeRecord(9, 0, {0x90, 5}, 1));
}

class PipeServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::UsePrivateIpcFolder(); }
    void SetUp() override { carddbg::TerminalStateHook.store(&NoteTerminalState); }
    void TearDown() override { carddbg::TerminalStateHook.store(nullptr); }
};

TEST_F(PipeServer, BadClientsAreDroppedAndAGoodClientIsStillServed) {
    struct BadClient {
        const char* what;
        std::function<void(Client&)> act;
        bool seesDrop;  // the client is still there to see the link close
    };
    const Bytes overLong = PipeRecord(5, 0, Bytes(600, 0x11));
    Bytes lengthTooBig = PipeRecord(5, 0, {1, 2});
    lengthTooBig[2] = 10;  // claims ten data bytes, carries two
    Bytes lengthTooSmall = PipeRecord(5, 0, {1, 2, 3, 4});
    lengthTooSmall[2] = 1;
    const BadClient clients[] = {
        {"unframed garbage", [](Client& c) { c.SendRaw({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}); }, true},
        {"a record shorter than its header", [](Client& c) { c.SendRecord({3, 0, 0}); }, true},
        {"a data length above what came", [&](Client& c) { c.SendRecord(Hello()); c.Receive(); c.SendRecord(lengthTooBig); }, true},
        {"a data length below what came", [&](Client& c) { c.SendRecord(Hello()); c.Receive(); c.SendRecord(lengthTooSmall); }, true},
        {"data over 512 bytes", [&](Client& c) { c.SendRecord(Hello()); c.Receive(); c.SendRecord(overLong); }, true},
        {"an unknown code after the handshake", [](Client& c) { c.SendRecord(Hello()); c.Receive(); c.SendRecord(PipeRecord(0x77, 0, {})); }, true},
        {"an unknown code after the reset",
         [](Client& c) {
             c.SendRecord(Hello());
             c.Receive();
             c.SendRecord(PipeRecord(4, 0, {}));
             c.Receive();
             c.SendRecord(PipeRecord(0x77, 0, {1}));
         },
         true},
        {"a command instead of the handshake", [](Client& c) { c.SendRecord(PipeRecord(5, 0, {0x80, 0x02, 0, 0, 2})); }, true},
        {"a short handshake", [](Client& c) { c.SendRecord(PipeRecord(3, 0, {7, 23, 7, 20})); }, true},
        {"a terminal older than 7.20", [](Client& c) { c.SendRecord(Hello(7, 19)); }, true},
        {"a terminal that needs a card side newer than 7.23", [](Client& c) { c.SendRecord(Hello(7, 23, 7, 24)); }, true},
        {"a mark that carries data",
         [](Client& c) {
             c.SendRecord(Hello());
             c.Receive();
             c.SendRecord(PipeRecord(4, 0, {}));
             c.Receive();
             c.SendRecord(PipeRecord(6, 0, {1}));
         },
         true},
        {"an empty command",
         [](Client& c) {
             c.SendRecord(Hello());
             c.Receive();
             c.SendRecord(PipeRecord(4, 0, {}));
             c.Receive();
             c.SendRecord(PipeRecord(5, 0, {}));
         },
         true},
        {"a record cut off in the middle", [](Client& c) { c.SendRaw({20, 0, 0, 0, 3, 0, 8, 0}); }, true},
        {"early close before the handshake", [](Client&) {}, false},
        {"early close after the reset",
         [](Client& c) {
             c.SendRecord(Hello());
             c.Receive();
             c.SendRecord(PipeRecord(4, 0, {}));
             c.Receive();
         },
         false},
    };
    CardSide card;
    int drops = 0;
    for (const BadClient& bad : clients) {
        SCOPED_TRACE(bad.what);
        {
            Client c;
            bad.act(c);
            if (bad.seesDrop) {
                EXPECT_TRUE(c.Dropped());
            }
        }
        ASSERT_TRUE(card.AwaitDrops(++drops));
        ServeGoodClient(bad.what);
        ASSERT_TRUE(card.AwaitDrops(++drops));  // the good client's close
    }
}

TEST_F(PipeServer, ASecondClientWaitsWhileTheFirstIsServed) {
    CardSide card;
    Client first;
    first.SendRecord(Hello());
    first.Receive();
    // The one instance is taken: a second terminal finds no server to connect to.
    EXPECT_THROW(ipc::IpcInstance(true, 0, cardcomm::IpcPipeName(kPipeReader).Text()).Connect(300), ipc::VqIpcException);
    first.SendRecord(PipeRecord(4, 0, {}));
    EXPECT_EQ(first.Receive(), PipeRecord(9, 0, {0x3B, 0x00}, 1));
    first.SendRecord(PipeRecord(5, 0, {1, 2, 3}));
    EXPECT_EQ(first.Receive(), PipeRecord(9, 0, {0x90, 3}, 1));
}

TEST_F(PipeServer, NullProcedureBytesAreCutAt200) {
    CardSide card;
    Client c;
    c.SendRecord(Hello());
    c.Receive();
    c.SendRecord(PipeRecord(4, 0, {}));
    c.Receive();
    c.SendRecord(PipeRecord(5, 0, {0xEE}));
    Bytes answer(200, 0x60);
    answer.push_back(0x90);
    answer.push_back(1);
    EXPECT_EQ(c.Receive(), PipeRecord(9, 0, answer, 1));
}

TEST_F(PipeServer, ContactlessFrames) {
    CardSide card(251);
    Client c(251);
    c.SendRecord(Hello());
    c.Receive();
    // REQA: seven valid bits of 26. The answer's leading idle byte FF is dropped.
    c.SendRecord(PipeRecord(11, 0, {7, 0x26}));
    EXPECT_EQ(c.Receive(), PipeRecord(13, 0, {8, 0x0A, 1}, 1));
    EXPECT_EQ(card.lastBits.load(), 7);
    c.SendRecord(PipeRecord(12, 2, {8, 0x30, 0x04}));
    EXPECT_EQ(c.Receive(), PipeRecord(13, 2, {8, 0x0A, 2}, 1));
    EXPECT_EQ(card.lastBits.load(), 8);
}

// A card debugger that died left its socket file behind: the next one serves the number.
TEST_F(PipeServer, AStaleSocketIsTakenOver) {
    const std::string path =
        platform::IpcFolder() + "/" + platform::EscapeIpcName(cardcomm::IpcPipeName(204).Text());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the file stays, with nobody listening
    CardSide card(204);
    Client c(204);
    c.SendRecord(Hello());
    EXPECT_EQ(c.Receive()[0], 7);
}

TEST_F(PipeServer, NumbersServedAndRefused) {
    {
        CardSide card;
        try {
            carddbg::ICCPipeReader second(kPipeReader);
            ADD_FAILURE() << "a second server of the same number";
        } catch (const cardcomm::CommsException& e) {
            EXPECT_EQ(e.status, cardcomm::swComPortBusy);
        }
    }
    // The first server has gone: the number can be served again.
    { CardSide again; }
    for (int n : {0, 5, 200, 205, 250, 255, 300}) {
        try {
            carddbg::ICCPipeReader reader(n);
            ADD_FAILURE() << n;
        } catch (const cardcomm::CommsException& e) {
            EXPECT_EQ(e.status, cardcomm::swInvalidComPort) << n;
        }
    }
}

}  // namespace
