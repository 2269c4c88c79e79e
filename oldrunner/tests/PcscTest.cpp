// The PC/SC reader: the translation of PC/SC results, and the reader numbers against the
// machine's PC/SC service when one runs with a reader (pcscd with vsmartcard-vpcd, for example).
#include "Harness.h"

#include "oldrunner/PcscReader.h"

#include "platform/Registry.h"

#include <PCSC/winscard.h>

namespace oldrunner::test {
namespace {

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
        PcscReader reader("reader", 0);  // not connected: the T=0 reading of a comms error
        EXPECT_EQ(reader.CheckResult(c.result), c.status) << std::hex << c.result;
    }
    PcscReader pulled("reader", 0);
    pulled.cardState = kCardReset;
    EXPECT_EQ(pulled.CheckResult(SCARD_W_REMOVED_CARD), 0x6785);
    EXPECT_EQ(pulled.cardState, kCardPulled);
}

void SetDefaultReader(const std::string& name) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "SOFTWARE\\Velmora\\SVPCSC\\Default", platform::RegReadWrite, &key),
              platform::RegSuccess);
    platform::RegSetValue(key, "DEFAULT", platform::REG_SZ, name.c_str(), uint32_t(name.size() + 1));
    platform::RegCloseKey(key);
}

TEST(OldPcsc, ReaderNumbersAgainstTheService) {
    PrivateRegistry registry;
    CardReaderManager manager;
    CardReader* reader = nullptr;
    const uint16_t first = manager.OpenReader(101, reader);
    if (first == 0x6791 || first == 0x6793 || first == 0x6782)
        GTEST_SKIP() << "no PC/SC service with a reader here (status " << std::hex << first
                     << "); run pcscd with vsmartcard-vpcd to include this test";
    ASSERT_EQ(first, 0x9000);
    const std::string firstName = reader->name;
    CardReader* byDefault = nullptr;
    ASSERT_EQ(manager.OpenReader(100, byDefault), 0x9000);
    EXPECT_EQ(byDefault->name, firstName);  // no registry default: the first listed reader
    // The number after the last listed reader is none.
    int16_t number = 102;
    while (manager.OpenReader(number, reader) == 0x9000) ++number;
    EXPECT_EQ(manager.OpenReader(number, reader), 0x6782);

    // A registry default that PC/SC does not know: 100 fails, 101 still opens; the list is made
    // anew after CloseAllReaders.
    SetDefaultReader("No Such Reader 00 00");
    manager.CloseAllReaders();
    EXPECT_EQ(manager.OpenReader(100, reader), 0x6782);
    EXPECT_EQ(manager.OpenReader(101, reader), 0x9000);
    SetDefaultReader(firstName);
    manager.CloseAllReaders();
}

}  // namespace
}  // namespace oldrunner::test
