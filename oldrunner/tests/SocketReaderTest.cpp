// The socket reader against a small card server on the loopback address: the server answers
// the reset byte with an ATR and each T=1 block with a block, sent in pieces as TCP may deliver
// them.
#include "CardServer.h"
#include "Harness.h"

#include "oldrunner/SocketReader.h"
#include "oldrunner/VirtualMachine.h"
#include "platform/Registry.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace oldrunner::test {
namespace {

// T0 is 80, which announces only a TD1 byte, and TD1 01 names protocol T=1. The last byte is the
// check byte that T=1 calls for: 80 xor 01 = 81.
const std::string kT1Atr = "3B800181";

// The trace lambda has no captures, so it can only reach storage at namespace scope. Each entry
// pairs the kind of the trace with the bytes in hex.
std::vector<std::pair<int, std::string>> socketTraced;

TEST(OldSocketReader, ResetAndCommandsThroughTheCardServer) {
    socketTraced.clear();
    traceCallback = [](const uint8_t* bytes, uint16_t length, int kind) {
        socketTraced.emplace_back(kind, Hex({bytes, bytes + length}));
    };
    // Port 0 lets the system pick a free port, which Listen returns. Listen therefore has to run
    // before the CardServer is built, and Open comes after it.
    SocketReader reader("127.0.0.1", 0);
    const uint16_t port = reader.Listen();
    {
        // Each pair is what the server expects and what it answers. Block appends one check byte
        // to the prologue and data given here. The prologue 00 00 05 is followed by the five
        // command bytes 00 84 00 00 04; in the next exchange the second byte is 40, as T=1 flips
        // the sequence bit from one I-block to the next.
        CardServer server(port, {{"FF", kT1Atr},
                                 {Block("0000050084000004"), Block("00000611223344" "9000")},
                                 {Block("00400400440000"), Block("0040026A82")}});
        ASSERT_EQ(reader.Open(), 0x9000);
        EXPECT_EQ(reader.name, "VQ Socket Interface");
        EXPECT_EQ(reader.cardState, kCardPresent);
        EXPECT_EQ(reader.CheckCard(), 0x9000);
        uint8_t buffer[300];
        uint16_t length = 0;
        ASSERT_EQ(reader.ResetCard(buffer, length, sizeof buffer), 0x9000);
        EXPECT_EQ(Hex({buffer, buffer + length}), kT1Atr);
        EXPECT_EQ(reader.cardState, kCardReset);
        const auto command = FromHex("0084000004");
        std::copy(command.begin(), command.end(), buffer);
        length = 5;
        // The buffer and length serve both ways: five command bytes go in, and six come back (four
        // data bytes and the status 9000) with prologue and check byte stripped.
        ASSERT_EQ(reader.Transmit(buffer, length, sizeof buffer, 1000), 0x9000);
        EXPECT_EQ(Hex({buffer, buffer + length}), "112233449000");
        const auto second = FromHex("00440000");
        std::copy(second.begin(), second.end(), buffer);
        length = 4;
        ASSERT_EQ(reader.Transmit(buffer, length, sizeof buffer, 1000), 0x9000);
        EXPECT_EQ(Hex({buffer, buffer + length}), "6A82");
        // The server has ended its script and closed the connection.
        std::copy(second.begin(), second.end(), buffer);
        // The previous answer replaced the buffer and set the length to 2, so command and length
        // must both be set again.
        length = 4;
        EXPECT_EQ(reader.Transmit(buffer, length, sizeof buffer, 1000), 0x6782);
    }
    // The callback is global and would go on recording the traffic of later tests.
    traceCallback = nullptr;
    // Each block the reader sends (1) and each whole block it receives (2) is traced.
    ASSERT_GE(socketTraced.size(), 4u);
    // Index 0 is already the first command block, so the reset byte and the ATR leave no entry
    // before it. The size is only checked from below because the last, failing Transmit may add
    // entries of its own.
    EXPECT_EQ(socketTraced[0], (std::pair<int, std::string>{1, Block("0000050084000004")}));
    EXPECT_EQ(socketTraced[1], (std::pair<int, std::string>{2, Block("00000611223344" "9000")}));
    EXPECT_EQ(socketTraced[2], (std::pair<int, std::string>{1, Block("00400400440000")}));
    EXPECT_EQ(socketTraced[3], (std::pair<int, std::string>{2, Block("0040026A82")}));
}

TEST(OldSocketReader, FailedResets) {
    // Capacity is the buffer size told to ResetCard, which may be smaller than the real buffer:
    // with 3 the fourth byte of 3B021450 has no room.
    struct Case {
        const char* name;
        std::string atr;
        uint16_t capacity;
        uint16_t status;
    } cases[] = {
        {"inverse convention", "3F021450", 300, 0x6795},
        {"connection closed", "3B0214", 300, 0x6782},
        {"buffer full before the end", "3B021450", 3, 0x6795},
        {"bad check byte", "3B800180", 300, 0x6795},
    };
    for (const auto& c : cases) {
        SocketReader reader("127.0.0.1", 0);
        // The ATR 3B0214 promises two historical bytes (the 2 in 02) but carries one, so the
        // reader is still waiting when the connection ends. 3B800180 is complete, but 80 xor 01 is
        // 81 and not 80.
        CardServer server(reader.Listen(), {{"FF", c.atr}});
        ASSERT_EQ(reader.Open(), 0x9000) << c.name;
        uint8_t buffer[300];
        uint16_t length = 0;
        EXPECT_EQ(reader.ResetCard(buffer, length, c.capacity), c.status) << c.name;
        // A failed reset must not leave the card marked as reset.
        EXPECT_EQ(reader.cardState, kCardPresent) << c.name;
        reader.PowerDown();
    }
}

TEST(OldSocketReader, AnswersThatDoNotFitAndCardsWithoutT1) {
    {
        SocketReader reader("127.0.0.1", 0);
        CardServer server(reader.Listen(), {{"FF", kT1Atr}, {Block("00000400440000"), Block("000006010203049000")}});
        ASSERT_EQ(reader.Open(), 0x9000);
        uint8_t atr[40];
        uint16_t length = 0;
        ASSERT_EQ(reader.ResetCard(atr, length, sizeof atr), 0x9000);
        uint8_t block[16];
        uint16_t answer = 0;
        // ExchangeT1Block takes a finished block, with prologue and check byte, where Transmit
        // takes the bare command.
        const auto sent = FromHex(Block("00000400440000"));
        // Room for the prologue but not for the 10-byte block.
        EXPECT_EQ(reader.ExchangeT1Block(sent.data(), uint16_t(sent.size()), block, answer, 8, 0, 0), 0x6781);
        // The length reported is the one needed, not the one stored: 3 prologue bytes, 6 data
        // bytes and 1 check byte.
        EXPECT_EQ(answer, 10);
        reader.PowerDown();
    }
    {
        SocketReader reader("127.0.0.1", 0);
        // T0 is 02, so no interface bytes follow and T=1 is not offered. The reset still succeeds;
        // it is Transmit that refuses with 6783.
        CardServer server(reader.Listen(), {{"FF", "3B021450"}});
        ASSERT_EQ(reader.Open(), 0x9000);
        uint8_t buffer[300];
        uint16_t length = 0;
        ASSERT_EQ(reader.ResetCard(buffer, length, sizeof buffer), 0x9000);
        const auto command = FromHex("00440000");
        std::copy(command.begin(), command.end(), buffer);
        length = 4;
        EXPECT_EQ(reader.Transmit(buffer, length, sizeof buffer, 1000), 0x6783);
        reader.PowerDown();
    }
}

TEST(OldSocketReader, ListensOnTheLoopbackAddressOnly) {
    SocketReader reader(std::string("127.0.0.1"), 0);
    const uint16_t port = reader.Listen();
    // Another address of this machine finds nobody listening.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    in_addr other{};
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        // getifaddrs may list interfaces with a null address.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        other = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr;
        found = (ntohl(other.s_addr) >> 24) != 127;
    }
    // The address was copied into other, so the list can go before the connect.
    freeifaddrs(list);
    if (!found) GTEST_SKIP() << "this machine has no address besides the loopback";
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = other;
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(fd);
}

TEST(OldSocketReader, APortInUseIsTheFatalBindError) {
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(other, 1), 0);
    socklen_t size = sizeof at;
    // The bind above left the port at 0, so the number the system chose has to be read back. It
    // arrives in network order, hence the ntohs below.
    ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&at), &size), 0);
    SocketReader reader("127.0.0.1", ntohs(at.sin_port));
    try {
        reader.Listen();
        ADD_FAILURE() << "bound a port in use";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "WinSock error 98 in bind()\n");  // EADDRINUSE
    }
    close(other);
}

TEST(OldSocketReader, ListensOnTheLoopbackUnlessTheSettingNamesAnotherAddress) {
    using namespace platform;
    EXPECT_EQ(SocketReaderAddress(), "127.0.0.1");
    RegKey key = nullptr;
    ASSERT_EQ(RegCreateKey(RegRootKey(RegCurrentUser), "Software\\Velmora\\SelvandorV7", RegReadWrite, &key),
              RegSuccess);
    // The size written is 10, nine characters and the terminating NUL.
    const char address[] = "127.0.0.2";
    ASSERT_EQ(RegSetValue(key, "SocketReaderAddress", REG_SZ, address, sizeof address), RegSuccess);
    EXPECT_EQ(SocketReaderAddress(), "127.0.0.2");
    RegDeleteValue(key, "SocketReaderAddress");
    RegCloseKey(key);
    // The address follows the registry at each call, with no value kept from the one before.
    // Deleting the setting also gives later tests the default back.
    EXPECT_EQ(SocketReaderAddress(), "127.0.0.1");
}

}  // namespace
}  // namespace oldrunner::test
