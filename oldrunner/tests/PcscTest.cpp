// The PC/SC reader: the translation of PC/SC results, and the reader numbers against the
// machine's PC/SC service when one runs with a reader (pcscd with vsmartcard-vpcd, for example).
#include "Harness.h"

#include "oldrunner/PcscReader.h"

#include "cardcomm/PcscReader.h"

#include "platform/Registry.h"

#include <PCSC/winscard.h>

#include <cstddef>

namespace oldrunner::test {
namespace {

// Several PC/SC results share a status word: a timeout, an unresponsive card and 1117 all become
// 0x678C. A program therefore cannot tell these apart by the status.
TEST(OldPcsc, ResultsBecomeStatusWords) {
    struct Case {
        long result;
        uint16_t status;
    } cases[] = {
        {SCARD_S_SUCCESS, 0x9000},          {SCARD_E_TIMEOUT, 0x678C},
        {SCARD_W_UNRESPONSIVE_CARD, 0x678C}, {1117, 0x678C},
        {SCARD_E_NO_MEMORY, 0x678D},         {SCARD_E_UNKNOWN_READER, 0x6782},
        {SCARD_E_NO_SMARTCARD, 0x6784},      {SCARD_F_COMM_ERROR, 0x6796},
        {SCARD_E_READER_UNAVAILABLE, 0x6792},
        {SCARD_E_NO_SERVICE, 0x6791},        {SCARD_W_UNSUPPORTED_CARD, 0x6795},
        {SCARD_E_INVALID_HANDLE, 0x6793},
    };
    for (const auto& c : cases) {
        // A new reader for each row, because CheckResult can change the reader's state, as the
        // removed card below shows.
        PcscReader reader("reader", 0);  // not connected: the T=0 reading of a comms error
        EXPECT_EQ(reader.CheckResult(c.result), c.status) << std::hex << c.result;
    }
    PcscReader pulled("reader", 0);
    // The state is set by hand, since no card is connected. A removed card must do two things:
    // give 0x6785 and move the reader from reset to pulled, so that the removal is remembered
    // after the call.
    pulled.cardState = kCardReset;
    EXPECT_EQ(pulled.CheckResult(SCARD_W_REMOVED_CARD), 0x6785);
    EXPECT_EQ(pulled.cardState, kCardPulled);
}

// The kit's names for pcsc-lite's values, checked against pcsc-lite's own header.
TEST(OldPcsc, TheKitsNamesHaveTheLibrarysValues) {
    using namespace cardcomm::pcsc;
    const struct {
        // The library's error codes are signed LONG values. The casts to uint32_t in the rows keep
        // their low 32 bits; without them a negative code could be sign-extended when widened to
        // unsigned long and would no longer equal the kit's value.
        unsigned long kit, library;
        const char* name;
    } cases[] = {
        {kFailedWaitedTooLong, uint32_t(SCARD_F_WAITED_TOO_LONG), "SCARD_F_WAITED_TOO_LONG"},
        {kNoMemory, uint32_t(SCARD_E_NO_MEMORY), "SCARD_E_NO_MEMORY"},
        {kInsufficientBuffer, uint32_t(SCARD_E_INSUFFICIENT_BUFFER), "SCARD_E_INSUFFICIENT_BUFFER"},
        {kUnknownReader, uint32_t(SCARD_E_UNKNOWN_READER), "SCARD_E_UNKNOWN_READER"},
        {kTimeout, uint32_t(SCARD_E_TIMEOUT), "SCARD_E_TIMEOUT"},
        {kNoSmartcard, uint32_t(SCARD_E_NO_SMARTCARD), "SCARD_E_NO_SMARTCARD"},
        {kCommError, uint32_t(SCARD_F_COMM_ERROR), "SCARD_F_COMM_ERROR"},
        {kReaderUnavailable, uint32_t(SCARD_E_READER_UNAVAILABLE), "SCARD_E_READER_UNAVAILABLE"},
        {kNoService, uint32_t(SCARD_E_NO_SERVICE), "SCARD_E_NO_SERVICE"},
        {kNoReadersAvailable, uint32_t(SCARD_E_NO_READERS_AVAILABLE), "SCARD_E_NO_READERS_AVAILABLE"},
        {kUnsupportedCard, uint32_t(SCARD_W_UNSUPPORTED_CARD), "SCARD_W_UNSUPPORTED_CARD"},
        {kUnresponsiveCard, uint32_t(SCARD_W_UNRESPONSIVE_CARD), "SCARD_W_UNRESPONSIVE_CARD"},
        {kRemovedCard, uint32_t(SCARD_W_REMOVED_CARD), "SCARD_W_REMOVED_CARD"},
        {kScopeUser, SCARD_SCOPE_USER, "SCARD_SCOPE_USER"},
        {kShareExclusive, SCARD_SHARE_EXCLUSIVE, "SCARD_SHARE_EXCLUSIVE"},
        {kShareShared, SCARD_SHARE_SHARED, "SCARD_SHARE_SHARED"},
        {kProtocolT0, SCARD_PROTOCOL_T0, "SCARD_PROTOCOL_T0"},
        {kProtocolT1, SCARD_PROTOCOL_T1, "SCARD_PROTOCOL_T1"},
        {kResetCard, SCARD_RESET_CARD, "SCARD_RESET_CARD"},
        {kUnpowerCard, SCARD_UNPOWER_CARD, "SCARD_UNPOWER_CARD"},
        {kCardAbsent, SCARD_ABSENT, "SCARD_ABSENT"},
        {kStateUnaware, SCARD_STATE_UNAWARE, "SCARD_STATE_UNAWARE"},
        {kStateUnknown, SCARD_STATE_UNKNOWN, "SCARD_STATE_UNKNOWN"},
        {kStateUnavailable, SCARD_STATE_UNAVAILABLE, "SCARD_STATE_UNAVAILABLE"},
        {kStateEmpty, SCARD_STATE_EMPTY, "SCARD_STATE_EMPTY"},
        {kStateExclusive, SCARD_STATE_EXCLUSIVE, "SCARD_STATE_EXCLUSIVE"},
        {kStateInUse, SCARD_STATE_INUSE, "SCARD_STATE_INUSE"},
    };
    // The name is printed with a mismatch, as the two numbers alone would not tell which constant
    // is wrong.
    for (const auto& c : cases) EXPECT_EQ(c.kit, c.library) << c.name;
    // The structures the entry points take have the library's layout.
    EXPECT_EQ(sizeof(ReaderState), sizeof(SCARD_READERSTATE));
    // Equal sizes alone would not reveal fields in a different order, so the offsets of the event
    // state and the ATR are compared too.
    EXPECT_EQ(offsetof(ReaderState, eventState), offsetof(SCARD_READERSTATE, dwEventState));
    EXPECT_EQ(offsetof(ReaderState, atr), offsetof(SCARD_READERSTATE, rgbAtr));
    EXPECT_EQ(sizeof(IoRequest), sizeof(SCARD_IO_REQUEST));
}

// Writes the name that reader number 100 stands for. A manager that has already listed its readers
// takes notice after CloseAllReaders, so the test calls that next. A failing ASSERT returns from
// this helper alone, before the null key is used; the calling test goes on.
void SetDefaultReader(const std::string& name) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "SOFTWARE\\Velmora\\SVPCSC\\Default", platform::RegReadWrite, &key),
              platform::RegSuccess);
    // The stored size includes the terminating zero, hence the + 1.
    platform::RegSetValue(key, "DEFAULT", platform::REG_SZ, name.c_str(), uint32_t(name.size() + 1));
    platform::RegCloseKey(key);
}

// Number 100 means the default reader, and 101 and up the listed readers in order. The steps build
// on each other: first without a registry default, then with one that does not exist.
TEST(OldPcsc, ReaderNumbersAgainstTheService) {
    PrivateRegistry registry;
    CardReaderManager manager;
    CardReader* reader = nullptr;
    const uint16_t first = manager.OpenReader(101, reader);
    // The three statuses that the table above gives for no service, an invalid handle and an
    // unknown reader mean there is nothing to test with. Any other failure is not excused and
    // stops the test at the next check.
    if (first == 0x6791 || first == 0x6793 || first == 0x6782)
        GTEST_SKIP() << "no PC/SC service with a reader here (status " << std::hex << first
                     << "); run pcscd with vsmartcard-vpcd to include this test";
    ASSERT_EQ(first, 0x9000);
    // Copied, because the reader pointer is reused by the later opens and the name is still needed
    // after the readers are closed.
    const std::string firstName = reader->name;
    CardReader* byDefault = nullptr;
    ASSERT_EQ(manager.OpenReader(100, byDefault), 0x9000);
    EXPECT_EQ(byDefault->name, firstName);  // no registry default: the first listed reader
    // The number after the last listed reader is none.
    int16_t number = 102;
    while (manager.OpenReader(number, reader) == 0x9000) ++number;
    // The loop ends on any failure, so the open is repeated to check that the reason is an unknown
    // reader. With a single reader listed, number is still 102 here.
    EXPECT_EQ(manager.OpenReader(number, reader), 0x6782);

    // A registry default that PC/SC does not know: 100 fails, 101 still opens; the list is made
    // anew after CloseAllReaders.
    SetDefaultReader("No Such Reader 00 00");
    manager.CloseAllReaders();
    // An unknown default is an error; it does not fall back to the first listed reader, as an
    // absent default does. Opening 101 right after shows that the bad default leaves the numbered
    // readers usable.
    EXPECT_EQ(manager.OpenReader(100, reader), 0x6782);
    EXPECT_EQ(manager.OpenReader(101, reader), 0x9000);
    SetDefaultReader(firstName);
    manager.CloseAllReaders();
}

}  // namespace
}  // namespace oldrunner::test
