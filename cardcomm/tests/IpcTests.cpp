// Named events, pipes, messages and link instances, within one process and between two.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cardcomm/AsciiName.h"
#include "cardcomm/IpcInstance.h"
#include "cardcomm/VqIpc.h"
#include "cardcomm/VrmMessage.h"
#include "errors/Errors.h"
#include "platform/IpcObjects.h"
#include "testsupport/PrivateIpcFolder.h"

using namespace cardcomm;
using namespace cardcomm::VQIPC;
using testsupport::JoinChild;
using testsupport::StartChild;

namespace {

// Fixture for the tests that create events or pipes. Two calls of Name with the same suffix inside
// one test give the same object, which is how a server and a client of that test meet.
class IpcTest : public ::testing::Test {
protected:
    // Must come before the test body creates an object, since the body's names are looked up in
    // the folder chosen here.
    void SetUp() override { testsupport::UsePrivateIpcFolder(); }
    // Each test uses its own object names, so tests of one process never share them.
    std::string Name(const char* suffix) const {
        // In SingleInstanceAndMissingPipe, Name("pipe") gives "SingleInstanceAndMissingPipe pipe".
        // The running test supplies the first part, so Name may be called only while a test runs.
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               " " + suffix;
    }
};

// ---- Substituted names ---------------------------------------------------------------------

TEST(AsciiNameTest, Substitution) {
    // With no argument the marker stays in the text.
    EXPECT_STREQ(AsciiName("COM%1").Text(), "COM%1");
    // One argument fills only the first %1; the second one is left as it stands.
    EXPECT_STREQ(AsciiName("%1-%1", 7L).Text(), "7-%1");
    // The digit picks the argument, not the position in the pattern: %2 comes first and takes "b".
    EXPECT_STREQ(AsciiName("%2%1", "a", "b").Text(), "ba");
    EXPECT_STREQ(AsciiName("x%1y", -5L).Text(), "x-5y");
    EXPECT_STREQ(AsciiName("a%1b", "").Text(), "ab");
    EXPECT_STREQ(AsciiName("Velmora ICC %1 Request COM%2", "Run", 201L).Text(),
                 "Velmora ICC Run Request COM201");
    // The three calls from here cover number and text, text and number, and two numbers.
    EXPECT_STREQ(AsciiName("%1/%2", 4660L, "z").Text(), "4660/z");
    EXPECT_STREQ(AsciiName("%1/%2", "q", 12L).Text(), "q/12");
    EXPECT_STREQ(AsciiName("%1/%2", 1L, 2L).Text(), "1/2");
}

TEST(AsciiNameTest, CopiesAndSelfAssignment) {
    AsciiName a("COM%1", 3L);
    AsciiName b(a);
    AsciiName& same = a;  // through a reference, as callers reach self-assignment
    // Must leave the text intact. An assignment that freed its old text before copying would read
    // freed memory here.
    a = same;
    EXPECT_STREQ(a.Text(), "COM3");
    // Changing b must not reach a, although b began as a copy of it.
    b = AsciiName("x");
    EXPECT_STREQ(b.Text(), "x");
    EXPECT_STREQ(a.Text(), "COM3");
}

TEST(AsciiNameTest, MissingPatternIsInternalError) {
    try {
        // The cast gives the null pointer the type of a pattern. The expected text is compared
        // whole, so the number and file name in it are part of what callers see.
        AsciiName name(static_cast<const char*>(nullptr));
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "*** Internal error at line 66 in file asciiname ***");
    }
}

// ---- Exceptions ----------------------------------------------------------------------------

TEST(VqIpcExceptionTest, Texts) {
    // The code is shown in upper-case hex without prefix or leading zeros: 231 is 14 * 16 + 7,
    // hence E7, and -1 appears as its 32-bit pattern FFFFFFFF.
    EXPECT_STREQ(VqIpcOpenFailedNotFound(2).GetText(), "VqIpcOpenFailedNotFound: 2");
    EXPECT_STREQ(VqIpcUnexpectedSystemError(-1).GetText(),
                 "VqIpcUnexpectedSystemError: FFFFFFFF");
    EXPECT_STREQ(VqIpcOpenFailedAlreadyExists(231).GetText(),
                 "VqIpcOpenFailedAlreadyExists: E7");
    // Caught through its base, the class still names itself.
    try {
        // Catching by reference keeps the thrown object's own class, and GetName has to answer for
        // that class, not for the base named in the handler.
        throw VqIpcOpenFailedNotFound(2);
    } catch (const VqIpcOpenFailed& e) {
        EXPECT_STREQ(e.GetName(), "VqIpcOpenFailedNotFound");
    }
}

// ---- Events --------------------------------------------------------------------------------

TEST_F(IpcTest, EventWithoutHandle) {
    // Without a handle, asking for the state is harmless and gives false, while changing it
    // throws. Opening an event that was given no name is a parameter error instead.
    EventSemaphore none;
    EXPECT_FALSE(none.IsSignalled());
    EXPECT_THROW(none.Set(true), VqIpcInvalidState);
    EXPECT_THROW(none.Pulse(), VqIpcInvalidState);
    EventSemaphore unnamed;
    EXPECT_THROW(unnamed.Open(true, false, false), VqIpcParameterException);
}

TEST_F(IpcTest, AutoAndManualReset) {
    // The three flags after the name are: open an existing event only, start signalled, reset
    // automatically. This one is created signalled and with manual reset.
    EventSemaphore manual(Name("m").c_str(), false, true, false);
    EXPECT_TRUE(manual.IsSignalled());
    EXPECT_TRUE(manual.IsSignalled());  // stays signalled
    manual.Reset();
    // A limit of 0 makes Wait a poll: it reports the state at once without blocking.
    EXPECT_FALSE(manual.Wait(0));

    EventSemaphore automatic(Name("a").c_str(), false, false, true);
    automatic.Set(true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));  // the first wait took the signal
}

TEST_F(IpcTest, FirstCreatorKindHolds) {
    EventSemaphore first(Name("e").c_str(), false, false, true);
    // Asked for manual reset and signalled: the existing auto-reset, unsignalled event is given.
    EventSemaphore second(Name("e").c_str(), false, true, false);
    EXPECT_FALSE(second.IsSignalled());
    // Both objects stand for one event, so a Set through the second is seen by the first. That
    // wait uses the signal up, and nothing is left for the second.
    second.Set(true);
    EXPECT_TRUE(first.Wait(0));
    EXPECT_FALSE(second.Wait(0));
}

TEST_F(IpcTest, OpenExistingOnly) {
    EventSemaphore missing(Name("x").c_str(), false, false, false);
    missing.Close();
    EventSemaphore absent(Name("y").c_str(), false, false, false);
    EventSemaphore opened(Name("absent").c_str(), false, false, false);
    // With the first flag true nothing is created. This succeeds because `opened` still holds a
    // handle to the same name.
    EventSemaphore late(Name("absent").c_str(), true, false, false);  // exists now
    EXPECT_TRUE(late.HasHandle());
    EventSemaphore never(Name("never").c_str(), false, false, false);
    never.Close();
    // A closed event whose last handle went is gone.
    std::string gone = Name("never");
    // Closing `never` gave up the event's one handle, so the name is free again. An absent event
    // is reported as VqIpcUnexpectedSystemError, unlike an absent pipe, which gives
    // VqIpcOpenFailedNotFound.
    EXPECT_THROW(EventSemaphore(gone.c_str(), true, false, false), VqIpcUnexpectedSystemError);
}

TEST_F(IpcTest, WaitForAnyAndAll) {
    // Waiting for nothing succeeds at once despite the limit of 1000, and the null array is
    // accepted because the count is 0. A null array with a count of 1 is refused.
    EXPECT_TRUE(WaitForAny(nullptr, 0, 1000, true));
    EXPECT_THROW(WaitForAny(nullptr, 1, 0, true), VqIpcParameterException);
    // One event of each kind: a resets when a wait takes it, b stays signalled until it is reset.
    // The later results depend on this difference.
    EventSemaphore a(Name("a").c_str(), false, false, true);
    EventSemaphore b(Name("b").c_str(), false, false, false);
    Semaphore* both[] = {&a, &b};
    EXPECT_FALSE(WaitForAny(both, 2, 0, true));
    b.Set(true);
    EXPECT_TRUE(WaitForAny(both, 2, 0, true));
    // The wait for any left b signalled, but a is not yet, so the wait for all fails.
    EXPECT_FALSE(WaitForAll(both, 2, 0, true));
    a.Set(true);
    EXPECT_TRUE(WaitForAll(both, 2, 0, true));
    EXPECT_FALSE(a.IsSignalled());  // consumed by the wait for all
    EXPECT_TRUE(b.IsSignalled());
}

TEST_F(IpcTest, PulseReleasesOnlyCurrentWaiters) {
    EventSemaphore event(Name("p").c_str(), false, false, false);
    // Atomic because the waiter thread writes it while the pulsing loop reads it.
    std::atomic<bool> released {false};
    // The limit of 5000 ms is well above the loop's nominal 500 * 2 ms = 1 s, and it also ensures
    // that join returns if no pulse is ever seen.
    std::thread waiter([&] { released = event.Wait(5000); });
    // Pulse until the waiter has seen one (it may not wait yet at the first pulse).
    for (int i = 0; i < 500 && !released; ++i) {
        event.Pulse();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The thread has to be joined before `released` is checked, as its last write may still be on
    // the way when the loop ends.
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(event.IsSignalled());  // a pulse leaves nothing behind for later waiters
}

TEST_F(IpcTest, EventAcrossProcesses) {
    const std::string go = Name("go"), done = Name("done");
    // Both events must exist before the child starts, because the child opens them with the
    // existing-only flag.
    EventSemaphore goEvent(go.c_str(), false, false, true);
    EventSemaphore doneEvent(done.c_str(), false, false, true);
    const pid_t child = StartChild([&] {
        EventSemaphore g(go.c_str(), true, false, true);
        EventSemaphore d(done.c_str(), true, false, true);
        // The comma expression sets `done` and yields true. If the wait for `go` times out, &&
        // skips the Set, the child's function returns false and the parent's wait runs out as
        // well.
        return g.Wait(5000) && (d.Set(true), true);
    });
    // Sets `go` and then waits for `done`, so success needs the child to have seen the one and
    // answered with the other.
    EXPECT_TRUE(goEvent.SignalAndWait(doneEvent, 5000));
    EXPECT_EQ(JoinChild(child), 0);
}

// ---- Pipes ---------------------------------------------------------------------------------

TEST_F(IpcTest, PipeNames) {
    // 128 characters is the longest pipe name accepted. 129, an empty name and a null name are
    // refused by the constructor, before Open.
    const std::string longest(128, 'p');
    EXPECT_NO_THROW(NamedPipe(longest.c_str(), false, 2, 2, 2));
    const std::string tooLong(129, 'p');
    EXPECT_THROW(NamedPipe(tooLong.c_str(), false, 2, 2, 2), VqIpcParameterException);
    EXPECT_THROW(NamedPipe("", false, 2, 2, 2), VqIpcParameterException);
    EXPECT_THROW(NamedPipe(nullptr, false, 2, 2, 2), VqIpcParameterException);
    // The longest name, all of it escaped, still makes a working pipe.
    const std::string escaped(128, '/');
    // Each slash is escaped to the three characters %2F, so 128 of them become 384. That is more
    // than a Unix socket address can hold (108 bytes on Linux), so the escaped name cannot be used
    // as the socket path unchanged.
    NamedPipe server(escaped.c_str(), false, 2, 2, 2);
    server.Open();
    NamedPipe client(escaped.c_str(), true, 2, 2, 2);
    EXPECT_NO_THROW(client.Open());
    // Letters, digits, dot, underscore and minus are kept, other characters become % and two hex
    // digits. Escaping % itself keeps names apart: otherwise "a b" and "a%20b" would meet in one
    // file.
    EXPECT_EQ(platform::EscapeIpcName("a b/C.d_e-1%"), "a%20b%2FC.d_e-1%25");
}

TEST_F(IpcTest, SingleInstanceAndMissingPipe) {
    const std::string name = Name("pipe");
    NamedPipe server(name.c_str(), false, 2, 2, 2);
    server.Open();
    // Constructing a second server for a name in use is allowed; the refusal comes from Open.
    NamedPipe second(name.c_str(), false, 2, 2, 2);
    try {
        second.Open();
        FAIL();
    } catch (const VqIpcOpenFailedAlreadyExists& e) {
        EXPECT_EQ(e.code, 231);
    }
    NamedPipe client(Name("nobody").c_str(), true, 2, 2, 2);
    try {
        client.Open();
        FAIL();
    } catch (const VqIpcOpenFailedNotFound& e) {
        EXPECT_EQ(e.code, 2);
    }
    // A second server in another process is refused too.
    const pid_t child = StartChild([&] {
        NamedPipe other(name.c_str(), false, 2, 2, 2);
        try {
            other.Open();
        } catch (const VqIpcOpenFailedAlreadyExists& e) {
            return e.code == 231;
        }
        return false;
    });
    EXPECT_EQ(JoinChild(child), 0);
}

TEST_F(IpcTest, StaleSocketIsCleanedUp) {
    const std::string name = Name("stale");
    {
        // Opens and closes a server in the regular way first. The bind below fails if the path
        // still exists, so it also checks that this server removed its socket file.
        NamedPipe server(name.c_str(), false, 2, 2, 2);
        server.Open();
    }
    // A server that died leaves its socket file behind; make one by hand.
    const std::string path = platform::IpcFolder() + "/" + platform::EscapeIpcName(name);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays zero-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket does not remove its file. Nobody listens on it now, so a connection
    // attempt is refused although the path exists.
    close(fd);
    NamedPipe client(name.c_str(), true, 2, 2, 2);
    // A dead socket file has to look to a client like a pipe that is not there.
    EXPECT_THROW(client.Open(), VqIpcOpenFailedNotFound);
    NamedPipe server(name.c_str(), false, 2, 2, 2);
    // The server must clear the dead file out of the way, as bind does not replace an existing
    // path. The client below proves that the new socket is the one reached.
    EXPECT_NO_THROW(server.Open());
    NamedPipe again(name.c_str(), true, 2, 2, 2);
    EXPECT_NO_THROW(again.Open());
}

TEST_F(IpcTest, FolderIsPrivate) {
    const std::string folder = platform::IpcFolder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(folder.c_str(), 0755);  // others may enter: its objects could be spoofed
    // The permissions are checked again on this later call, so a folder that was opened up after
    // its creation is refused too.
    EXPECT_THROW(platform::IpcFolder(), std::runtime_error);
    // Needed because IpcFolder goes on throwing for this folder while others may enter it.
    chmod(folder.c_str(), 0700);
}

TEST(PeerCredentialTest, OnlyTheSameUser) {
    EXPECT_TRUE(platform::PeerUserAllowed(getuid()));
    EXPECT_FALSE(platform::PeerUserAllowed(getuid() + 1));
    // User 0 gets no exception from the rule. The second half of the condition lets the test pass
    // when it is run by root, for whom 0 is the same user.
    EXPECT_FALSE(platform::PeerUserAllowed(0) && getuid() != 0);
    int pair[2];
    // Both ends belong to this process, so the peer found on either end is the current user.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(platform::CheckPeerCredentials(pair[0]));
    close(pair[0]);
    close(pair[1]);
}

TEST_F(IpcTest, ClientConnectedBeforeServerWaits) {
    const std::string name = Name("early");
    NamedPipe server(name.c_str(), false, 2, 2, 2);
    server.Open();
    NamedPipe client(name.c_str(), true, 2, 2, 2);
    client.Open();
    AsyncIO record;
    // The client is already there, so the request completes at once. The record counts as
    // succeeded although Error() is 535: a non-zero error alone does not mean failure.
    server.ConnectAsync(&record);
    EXPECT_FALSE(record.IsPending());
    EXPECT_TRUE(record.Succeeded());
    EXPECT_EQ(record.Error(), 535);
    // The one instance is taken: a third party finds the pipe busy.
    NamedPipe third(name.c_str(), true, 2, 2, 2);
    // The handler for the derived class must stand first, since the base handler would catch it as
    // well. A busy pipe must be told apart from a missing one.
    try {
        third.Open();
        FAIL();
    } catch (const VqIpcOpenFailedNotFound&) {
        FAIL();
    } catch (const VqIpcOpenFailed& e) {
        EXPECT_EQ(e.code, 231);
    }
}

TEST(AsyncIOTest, Buffers) {
    AsyncIO record;
    record.Reserve(10);
    EXPECT_TRUE(record.OwnsBuffer());
    // Reserving 0 bytes gives up the buffer and leaves a null pointer.
    record.Reserve(0);
    EXPECT_EQ(record.Buffer(), nullptr);
    uint8_t mine[4] = {1, 2, 3, 4};
    // Lends the caller's array to the record. The next Reserve must move to a buffer of its own
    // and leave the four lent bytes alone.
    record.SetBuffer(mine, 4);
    record.Reserve(100);
    EXPECT_NE(record.Buffer(), mine);
    EXPECT_EQ(mine[0], 1);
    EXPECT_EQ(record.Size(), 100u);
}

// ---- Messages ------------------------------------------------------------------------------

TEST(IpcMessageTest, SharingAndRelease) {
    IpcMessage empty;
    IpcMessage copyOfEmpty(empty);
    EXPECT_EQ(copyOfEmpty.Data(), nullptr);
    EXPECT_EQ(copyOfEmpty.Length(), 0u);

    const uint8_t bytes[] = {1, 2, 3};
    // Held by pointer so that the original can be destroyed while the copy lives on. The copy then
    // keeps the block and its bytes alive alone, with a count of 1.
    auto first = std::make_unique<IpcMessage>(bytes, 3);
    IpcMessage copy(*first);
    EXPECT_EQ(copy.UseCount(), 2u);
    copy = *first;  // the same block: no change
    EXPECT_EQ(copy.UseCount(), 2u);
    first.reset();
    EXPECT_EQ(copy.UseCount(), 1u);
    EXPECT_EQ(std::memcmp(copy.Data(), bytes, 3), 0);
    EXPECT_EQ(IpcMessage(16).Capacity(), 16u);
}

// A server instance in a child process: runs serve after connecting.
pid_t StartServer(const std::string& name, const std::function<bool(IpcInstance&)>& serve) {
    // Created here before the child starts, because the child opens it as an existing event.
    EventSemaphore ready((name + " ready").c_str(), false, false, false);
    const pid_t pid = StartChild([&] {
        IpcInstance server(false, 0, name.c_str());
        EventSemaphore up((name + " ready").c_str(), true, false, false);
        up.Set(true);
        server.Connect(5000);
        return serve(server);
    });
    ready.Wait(5000);
    return pid;
}

TEST_F(IpcTest, MessagesBetweenProcesses) {
    const std::string name = Name("link");
    const pid_t child = StartServer(name, [](IpcInstance& server) {
        // Echo each message with its bytes reversed; an empty one ends the loop.
        for (;;) {
            IpcMessage in = server.ReceiveMessage(5000);
            if (in.Length() == 0) return true;
            std::string bytes(reinterpret_cast<char*>(in.Data()), in.Length());
            std::string reversed(bytes.rbegin(), bytes.rend());
            server.SendMessage(IpcMessage(reinterpret_cast<const uint8_t*>(reversed.data()),
                                          static_cast<uint32_t>(reversed.size())),
                               5000);
        }
    });
    IpcInstance client(true, 0, name.c_str());
    // Sending needs a connection, and connecting needs there to be none: both misuses throw
    // VqIpcInvalidState.
    EXPECT_THROW(client.Send(nullptr, 0, 0), VqIpcInvalidState);
    client.Connect(2000);
    EXPECT_THROW(client.Connect(0), VqIpcInvalidState);
    ASSERT_TRUE(client.IsConnected());

    const uint8_t abc[] = {'a', 'b', 'c'};
    client.SendMessage(IpcMessage(abc, 3), 1000);
    IpcMessage back = client.ReceiveMessage(2000);
    ASSERT_EQ(back.Length(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Data()), 3), "cba");

    // Longer than the first block: the receiver grows it.
    std::string big(5000, 'x');
    // Marks the first byte, which the echo has to bring back as the last one, at index 4999.
    big[0] = 'A';
    client.SendMessage(IpcMessage(reinterpret_cast<const uint8_t*>(big.data()), 5000), 1000);
    IpcMessage bigBack = client.ReceiveMessage(2000);
    ASSERT_EQ(bigBack.Length(), 5000u);
    EXPECT_EQ(bigBack.Data()[4999], 'A');

    // The empty message makes the child leave its loop and return true, which the join below
    // relies on.
    client.SendMessage(IpcMessage(), 1000);  // goes out as 00 00 00 00
    EXPECT_EQ(JoinChild(child), 0);
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(IpcTest, EmptyMessageWireForm) {
    const std::string name = Name("wire");
    const pid_t child = StartServer(name, [](IpcInstance& server) {
        uint8_t raw[8];
        // Holds the buffer size on entry and the bytes received on return. With room for 8, bytes
        // sent beyond the four-byte length field would show up in it.
        uint32_t length = sizeof raw;
        server.Receive(raw, length, 5000);
        return length == 4 && raw[0] == 0 && raw[1] == 0 && raw[2] == 0 && raw[3] == 0;
    });
    IpcInstance client(true, 0, name.c_str());
    client.Connect(2000);
    client.SendMessage(IpcMessage(), 1000);
    EXPECT_EQ(JoinChild(child), 0);
}

// The two sides take turns: after each faulty send the server waits for a byte from the client, so
// the second fault is not sent until the first has been reported.
TEST_F(IpcTest, BrokenAndOversizedMessages) {
    const std::string name = Name("broken");
    const pid_t child = StartServer(name, [](IpcInstance& server) {
        const uint8_t half[] = {0x10, 0x00};
        server.Send(half, 2, 1000);  // two bytes of a length field, then nothing
        uint8_t wait[1];
        uint32_t n = 1;
        server.Receive(wait, n, 5000);
        const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
        server.Send(huge, sizeof huge, 1000);
        // Receive has overwritten n with its count, so the buffer size is set again before the
        // next call.
        n = 1;
        server.Receive(wait, n, 5000);
        return true;
    });
    IpcInstance client(true, 0, name.c_str());
    client.Connect(2000);
    // Half a length field followed by silence is a transmission failure, not a timeout, although
    // it is the limit of 200 ms that ends the wait.
    EXPECT_THROW(client.ReceiveMessage(200), VqIpcTransmissionFailed);
    const uint8_t go[] = {1};
    client.Send(go, 1, 1000);
    // The length field here claims 4294967295 bytes and three follow. The receiver has to refuse
    // such a length.
    EXPECT_THROW(client.ReceiveMessage(1000), VqIpcTransmissionFailed);
    client.Send(go, 1, 1000);
    EXPECT_EQ(JoinChild(child), 0);
    // The server has ended: the link reports a failure instead of hanging.
    EXPECT_THROW(client.ReceiveMessage(-1), VqIpcTransmissionFailed);
}

TEST_F(IpcTest, ConnectTimesOutOrFindsNoPipe) {
    const std::string name = Name("nobody");
    IpcInstance client(true, 0, name.c_str());
    // No server has signalled, so Connect gives up after 30 ms. The same instance can be used for
    // another attempt.
    EXPECT_THROW(client.Connect(30), VqIpcOperationTimedOut);

    // The server event is set twice by a server that never made its pipe.
    EventSemaphore serverEvent((name + " Server").c_str(), false, false, true);
    // The event resets automatically and does not count: a wait uses this signal up, and two Sets
    // with no wait between them would merge into one. Hence the pause before the second Set.
    serverEvent.Set(true);
    std::thread second([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        serverEvent.Set(true);
    });
    try {
        client.Connect(2000);
        // FAIL would return from the test at once and skip the join below, and destroying a thread
        // that is still joinable ends the program.
        ADD_FAILURE();
    } catch (const VqIpcOpenFailedNotFound& e) {
        EXPECT_EQ(e.code, 2);
    }
    second.join();
    EXPECT_THROW(IpcInstance(true, 1, name.c_str()), VqIpcParameterException);
}

TEST_F(IpcTest, CancelEndsAWaitWithoutLimit) {
    const std::string name = Name("cancel");
    const pid_t child = StartServer(name, [](IpcInstance& server) {
        uint8_t b[1];
        uint32_t n = 1;
        try {
            server.Receive(b, n, 5000);  // ends when the client goes
        } catch (const VqIpcException&) {
        }
        return true;
    });
    IpcInstance client(true, 0, name.c_str());
    client.Connect(2000);
    // The pause gives the main thread time to enter its wait, so that Cancel meets a receive in
    // progress.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.Cancel();
    });
    EXPECT_THROW(client.ReceiveMessage(-1), VqIpcOperationCanceled);
    canceller.join();
    // Must come before the join: the child sits in Receive until the client goes, and would
    // otherwise hold the join up for as much as 5 s.
    client.Disconnect();
    EXPECT_EQ(JoinChild(child), 0);
}

// ---- Link records --------------------------------------------------------------------------

TEST(VrmMessageTest, ParseChecksLengths) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // The largest record: 8 + 512 = 520 bytes.
    std::vector<uint8_t> full(520, 0);
    full[2] = 0x00;
    full[3] = 0x02;  // 512 data bytes
    // Its length field agrees with its size, 8 + 513 = 521, so it is refused for exceeding 512
    // data bytes and for nothing else.
    std::vector<uint8_t> over(521, 0);
    over[2] = 0x01;
    over[3] = 0x02;  // 513
    const Case cases[] = {
        {{9, 2, 2, 0, 1, 0, 0, 0, 0x90, 0x00}, true},
        {{9, 2, 0, 0, 0, 0, 0}, false},              // shorter than the header
        {{9, 2, 3, 0, 0, 0, 0, 0, 0x90, 0x00}, false},  // data length beyond the bytes
        {{9, 2, 1, 0, 0, 0, 0, 0, 0x90, 0x00}, false},  // bytes beyond the data length
        {full, true},
        {over, false},
    };
    for (const Case& c : cases) {
        VrmMessage m;
        EXPECT_EQ(ParseVrmMessage(c.bytes.data(), c.bytes.size(), m), c.ok) << c.bytes.size();
    }
    VrmMessage m;
    ASSERT_TRUE(ParseVrmMessage(cases[0].bytes.data(), cases[0].bytes.size(), m));
    EXPECT_EQ(m.code, 9);
    EXPECT_EQ(m.flags, 2);
    EXPECT_EQ(m.dataLength, 2);
    // The state word is read from bytes 4 to 7, low byte first: 01 00 00 00 gives 1.
    EXPECT_EQ(m.stateWord, 1u);
    EXPECT_EQ(m.data[0], 0x90);
}

TEST(VrmMessageTest, HelloRecord) {
    VrmMessage hello;
    hello.code = vrmHello;
    hello.dataLength = 8;
    const uint8_t data[] = {0x07, 0x17, 0x07, 0x14, 0x34, 0x12, 0x00, 0x00};
    std::memcpy(hello.data, data, 8);
    uint8_t out[kVrmMaxRecord];
    // 8 header bytes and 8 data bytes make 16. Flags and state word were not set above and must go
    // out as zeros.
    ASSERT_EQ(hello.Serialise(out), 16u);
    const uint8_t expected[] = {0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x07, 0x17, 0x07, 0x14, 0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

}  // namespace
