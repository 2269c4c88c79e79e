// The reader that reaches a card through the PC/SC service (pcsc-lite). Its library is not
// linked: libpcsclite.so.1 is loaded at run time, and a machine without it (or without one of
// the thirteen entry points) has no PC/SC readers. Reader numbers: 100 the default reader (the
// registry value "default" under HKEY_CURRENT_USER "SOFTWARE\Velmora\SVPCSC\Default", else the
// first listed reader), 101 onwards the readers in the service's list order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardcomm/Reader.h"
#include "platform/DynamicLibrary.h"

namespace cardcomm {

// pcsc-lite's types on this system: its DWORD and LONG are the platform's long.
namespace pcsc {
using Dword = unsigned long;
using Long = long;
using Context = long;
using Handle = long;

struct IoRequest {
    unsigned long protocol;
    unsigned long pciLength;
};

struct ReaderState {
    const char* reader;
    void* userData;
    Dword currentState;
    Dword eventState;
    Dword atrLength;
    unsigned char atr[33];
};

// Results of the service.
constexpr uint32_t kFailedWaitedTooLong = 0x80100007;
constexpr uint32_t kNoMemory = 0x80100006;
constexpr uint32_t kInsufficientBuffer = 0x80100008;
constexpr uint32_t kUnknownReader = 0x80100009;
constexpr uint32_t kTimeout = 0x8010000A;
constexpr uint32_t kNoSmartcard = 0x8010000C;
constexpr uint32_t kCommError = 0x80100013;
constexpr uint32_t kReaderUnavailable = 0x80100017;
constexpr uint32_t kNoService = 0x8010001D;
constexpr uint32_t kNoReadersAvailable = 0x8010002E;
constexpr uint32_t kUnsupportedCard = 0x80100065;
constexpr uint32_t kUnresponsiveCard = 0x80100066;
constexpr uint32_t kRemovedCard = 0x80100069;
constexpr uint32_t kIoDeviceError = 1117;

constexpr Dword kScopeUser = 0;
constexpr Dword kShareExclusive = 1;
constexpr Dword kShareShared = 2;
constexpr Dword kProtocolT0 = 1;
constexpr Dword kProtocolT1 = 2;
constexpr Dword kResetCard = 1;
constexpr Dword kUnpowerCard = 2;

// Card state of SCardStatus (a bit mask in pcsc-lite).
constexpr Dword kCardAbsent = 0x0002;

// Event-state bits of SCardGetStatusChange.
constexpr Dword kStateUnaware = 0x0000;
constexpr Dword kStateUnknown = 0x0004;
constexpr Dword kStateUnavailable = 0x0008;
constexpr Dword kStateEmpty = 0x0010;
constexpr Dword kStateExclusive = 0x0080;
constexpr Dword kStateInUse = 0x0100;
}  // namespace pcsc

// The process-wide PC/SC state: the library with its entry points, the context and the reader
// list, built once. A failure of the first build is remembered and answers every later one.
class PcscService {
public:
    // The library to load; the process-wide service loads "libpcsclite.so.1".
    explicit PcscService(std::string libraryName);
    PcscService(const PcscService&) = delete;
    PcscService& operator=(const PcscService&) = delete;
    // Releases the context; the library stays loaded, since it keeps state of its own.
    ~PcscService();

    static PcscService& Instance();

    // Loads the library and looks up its entry points on the first call; every later call
    // answers as the first did. True when Calls() may be used.
    bool LoadEntryPoints();

    // Builds the state on first use and returns the number of listed readers. Raises the
    // status word of the failure (swNoPcscDriver, swNoCardReader, swPcscError), the same one on
    // every call after a failure.
    int InitReaderList();
    // The name of reader-table entry index (0 the default, 1..count the list); empty for none.
    std::string ReaderName(int index) const;

    // The entry points, in the order they are looked up.
    struct EntryPoints {
        pcsc::Long (*establishContext)(pcsc::Dword, const void*, const void*, pcsc::Context*);
        pcsc::Long (*releaseContext)(pcsc::Context);
        void* setAttrib;  // looked up, never called
        void* getAttrib;  // looked up, never called
        pcsc::Long (*listReaders)(pcsc::Context, const char*, char*, pcsc::Dword*);
        pcsc::Long (*reconnect)(pcsc::Handle, pcsc::Dword, pcsc::Dword, pcsc::Dword, pcsc::Dword*);
        pcsc::Long (*disconnect)(pcsc::Handle, pcsc::Dword);
        pcsc::Long (*connect)(pcsc::Context, const char*, pcsc::Dword, pcsc::Dword, pcsc::Handle*,
                              pcsc::Dword*);
        pcsc::Long (*transmit)(pcsc::Handle, const pcsc::IoRequest*, const uint8_t*, pcsc::Dword,
                               pcsc::IoRequest*, uint8_t*, pcsc::Dword*);
        pcsc::Long (*getStatusChange)(pcsc::Context, pcsc::Dword, pcsc::ReaderState*, pcsc::Dword);
        pcsc::Long (*status)(pcsc::Handle, char*, pcsc::Dword*, pcsc::Dword*, pcsc::Dword*, uint8_t*,
                             pcsc::Dword*);
        const pcsc::IoRequest* t0Pci;
        const pcsc::IoRequest* t1Pci;
    };
    const EntryPoints& Calls() const { return calls; }
    pcsc::Context ContextHandle() const { return context; }

private:
    bool LoadLibrary();
    // LoadEntryPoints with the lock held.
    bool LoadOnce();
    int32_t BuildList();
    void ReadDefaultReader();

    mutable std::mutex lock;
    std::string libraryName;
    platform::DynamicLibrary library;
    bool firstAttemptPending = true;
    bool libraryLoaded = false;
    int32_t rememberedFailure = 0x9000;
    EntryPoints calls{};
    pcsc::Context context = 0;
    // Entry 0 the default reader, then the listed readers in list order.
    std::vector<std::string> readerTable;
};

// Installs the PC/SC readers into the reader manager's makers (once at start-up).
void InstallPcscReaders();

class PcscReader : public ProcessorCardReader {
public:
    explicit PcscReader(const std::string& readerName, PcscService& service = PcscService::Instance());
    ~PcscReader() override;

    void Open() override;
    void PowerDown() override;
    void CheckCard() override;
    void ResetCard() override;
    void WarmReset() override;
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override;
    void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) override;
    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) override;

    // Maps a PC/SC result to its status word and raises it; returns only for success.
    void CheckResult(pcsc::Long result);

private:
    // Reads the ATR of the connected card and builds the protocol object for the protocol the
    // service chose.
    void FinishReset(pcsc::Dword activeProtocol, bool reportT1);
    void EnsureBuffer(uint16_t size);
    // One T=0 exchange through the receive buffer; returns the received length.
    pcsc::Dword TransmitT0(const uint8_t* command, pcsc::Dword length, pcsc::Dword room);
    // One query of the reader's state; current is the state the caller knows.
    pcsc::Dword QueryReaderState(pcsc::Dword current, pcsc::Dword timeout);

    PcscService& service;
    pcsc::Handle handle = 0;
    std::unique_ptr<uint8_t[]> receiveBuffer;
    uint32_t receiveCapacity = 0;
};

}  // namespace cardcomm
