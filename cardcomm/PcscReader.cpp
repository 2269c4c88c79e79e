/*
 * Reaches smart cards through the PC/SC service, whose library is loaded at run time. PcscService
 * holds the entry points, one context and the reader table; its lock guards the building of that
 * state and the lookup of names, but Calls() and ContextHandle() read without it, so the list must
 * be built before a reader is used. A PcscReader connects in ResetCard, which yields the handle,
 * the ATR and the protocol object that Transmit depends on. T=1 commands go to the service whole,
 * while T=0 commands pass through the protocol object and the T0 methods here. Service results
 * become status-word exceptions, mostly in CheckResult.
 */
#include "cardcomm/PcscReader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "errors/Errors.h"
#include "platform/Registry.h"

namespace cardcomm {

using namespace pcsc;

namespace {

// The status word of a reader-state answer that makes the reader unusable, 0 when usable.
int32_t ReaderStateFailure(pcsc::Dword eventState) {
    // The order decides when several bits are set: an unknown reader outranks a busy one, and a
    // busy one outranks an unavailable one.
    if (eventState & kStateUnknown) return swNoCardReader;
    if (eventState & kStateExclusive) return swPcscReaderBusy;
    if (eventState & kStateUnavailable) return swPcscError;
    return 0;
}

}  // namespace

// ---- The process-wide service --------------------------------------------------------------------

PcscService::PcscService(std::string libraryName) : libraryName(std::move(libraryName)) {}

// A nonzero context implies that the library was loaded, so releaseContext is set here.
PcscService::~PcscService() {
    if (context != 0) calls.releaseContext(context);
}

PcscService& PcscService::Instance() {
    static PcscService service("libpcsclite.so.1");
    return service;
}

// All or nothing: one missing symbol unloads the library, and calls is filled in only after the
// whole lookup has succeeded.
bool PcscService::LoadLibrary() {
    if (!library.Load(libraryName)) return false;
    static const char* const names[] = {
        "SCardEstablishContext", "SCardReleaseContext", "SCardSetAttrib", "SCardGetAttrib",
        "SCardListReaders",      "SCardReconnect",      "SCardDisconnect", "SCardConnect",
        "SCardTransmit",         "SCardGetStatusChange", "SCardStatus",    "g_rgSCardT0Pci",
        "g_rgSCardT1Pci"};
    void* found[std::size(names)] = {};
    for (size_t i = 0; i < std::size(names); ++i) {
        found[i] = library.Symbol(names[i]);
        if (!found[i]) {
            library.Unload();
            return false;
        }
    }
    // The indexes follow the order of names, so found[7] is SCardConnect; a change to one list
    // must be made in the other.
    calls.establishContext = reinterpret_cast<decltype(calls.establishContext)>(found[0]);
    calls.releaseContext = reinterpret_cast<decltype(calls.releaseContext)>(found[1]);
    calls.setAttrib = found[2];
    calls.getAttrib = found[3];
    calls.listReaders = reinterpret_cast<decltype(calls.listReaders)>(found[4]);
    calls.reconnect = reinterpret_cast<decltype(calls.reconnect)>(found[5]);
    calls.disconnect = reinterpret_cast<decltype(calls.disconnect)>(found[6]);
    calls.connect = reinterpret_cast<decltype(calls.connect)>(found[7]);
    calls.transmit = reinterpret_cast<decltype(calls.transmit)>(found[8]);
    calls.getStatusChange = reinterpret_cast<decltype(calls.getStatusChange)>(found[9]);
    calls.status = reinterpret_cast<decltype(calls.status)>(found[10]);
    // These two symbols are data, not functions: the address found is already the pointer that
    // transmit takes.
    calls.t0Pci = static_cast<const pcsc::IoRequest*>(found[11]);
    calls.t1Pci = static_cast<const pcsc::IoRequest*>(found[12]);
    library.KeepLoaded();
    return true;
}

// A nonzero context marks a finished list. The table has one entry more than there are listed
// readers, since entry 0 repeats or replaces one as the default; three readers make four entries
// and the answer 3.
int PcscService::InitReaderList() {
    std::lock_guard<std::mutex> guard(lock);
    if (context != 0) return int(readerTable.size()) - 1;
    if (rememberedFailure != swCommandOK) throw CommsException(rememberedFailure);
    const int32_t failure = BuildList();
    if (failure != 0) {
        // BuildList may fail after it has made the context. Left nonzero, it would make the next
        // call take the list for finished.
        if (context != 0 && calls.releaseContext) calls.releaseContext(context);
        context = 0;
        rememberedFailure = failure;
        throw CommsException(failure);
    }
    // Must follow BuildList, which has put the first listed reader into entry 0 as the fallback.
    ReadDefaultReader();
    return int(readerTable.size()) - 1;
}

bool PcscService::LoadEntryPoints() {
    std::lock_guard<std::mutex> guard(lock);
    return LoadOnce();
}

// The caller holds the lock. BuildList comes here rather than to LoadEntryPoints because
// std::mutex must not be locked twice by one thread.
bool PcscService::LoadOnce() {
    if (firstAttemptPending) {
        firstAttemptPending = false;
        libraryLoaded = LoadLibrary();
    }
    return libraryLoaded;
}

// Returns 0 or the status word of the failure, and leaves releasing the context to InitReaderList.
int32_t PcscService::BuildList() {
    if (!LoadOnce()) return swNoPcscDriver;
    pcsc::Context made = 0;
    const pcsc::Long established = calls.establishContext(kScopeUser, nullptr, nullptr, &made);
    // The cast keeps the low 32 bits, so a code matches its constant whether or not it was
    // sign-extended into the wider long.
    if (uint32_t(established) == kNoService) return swNoCardReader;
    if (established != 0) return swPcscError;
    context = made;

    pcsc::Dword length = 0;
    // Without a buffer the call reports just the length needed; the second call fetches the names.
    pcsc::Long result = calls.listReaders(context, nullptr, nullptr, &length);
    // pcsc-lite answers an empty list with "no readers" instead of an empty multi-string.
    if (uint32_t(result) == kNoReadersAvailable) return swNoCardReader;
    if (result != 0) return swPcscError;
    // Two characters or fewer are no more than the terminators of an empty list.
    if (length <= 2) return swNoCardReader;
    std::vector<char> names(length + 1, '\0');
    result = calls.listReaders(context, nullptr, names.data(), &length);
    if (uint32_t(result) == kNoReadersAvailable) return swNoCardReader;
    if (result != 0) return swPcscError;

    // A multi-string: names ended by 0, the list by an empty name (or by its length).
    readerTable.assign(1, std::string());
    // The second call may report another length, so the scan is also held to the size of the
    // first; the extra byte of names stays 0.
    const size_t end = std::min<size_t>(length, names.size() - 1);
    // The six characters "A", 0, "BC", 0, 0 give names at 0 and 2; at then reaches 5, where the
    // empty name ends the loop.
    for (size_t at = 0; at < end && names[at] != '\0';) {
        const size_t size = strnlen(names.data() + at, end - at);
        readerTable.emplace_back(names.data() + at, size);
        at += size + 1;
    }
    if (readerTable.size() == 1) return swNoCardReader;
    readerTable[0] = readerTable[1];
    return 0;
}

// Replaces entry 0 with the name stored in the registry. If a key cannot be opened or no value is
// called "default", the entry keeps the first listed reader.
void PcscService::ReadDefaultReader() {
    using namespace platform;
    // Created one level at a time, as the kit's installer expects the keys.
    RegKey software = nullptr, velmora = nullptr, svpcsc = nullptr, defaults = nullptr;
    if (RegOpenKey(RegRootKey(RegCurrentUser), "SOFTWARE", RegCreateSubKeyAccess, &software) != RegSuccess)
        return;
    const bool opened = RegCreateKey(software, "Velmora", RegAllAccess, &velmora) == RegSuccess &&
                        RegCreateKey(velmora, "SVPCSC", RegAllAccess, &svpcsc) == RegSuccess;
    // The parent keys have served their purpose once the inner key is open, so they are closed on
    // success and failure alike.
    RegCloseKey(software);
    if (velmora) RegCloseKey(velmora);
    if (!opened) {
        if (svpcsc) RegCloseKey(svpcsc);
        return;
    }
    if (RegCreateKey(svpcsc, "Default", RegAllAccess, &defaults) == RegSuccess) {
        for (uint32_t index = 0;; ++index) {
            char name[256];
            char data[512];
            // The sizes are passed by address, so they are set back to the full array sizes for
            // each value.
            uint32_t nameSize = sizeof name;
            uint32_t dataSize = sizeof data;
            uint32_t type = 0;
            if (RegEnumValue(defaults, index, name, &nameSize, &type, data, &dataSize) != RegSuccess)
                break;
            if (strcasecmp(name, "default") != 0) continue;
            // Whatever its type, the data up to its first zero is the name.
            readerTable[0].assign(data, strnlen(data, std::min<size_t>(dataSize, sizeof data)));
            break;
        }
        RegCloseKey(defaults);
    }
    RegCloseKey(svpcsc);
}

// Returns a copy made under the lock. Before the list is built the table is empty, and so is the
// name.
std::string PcscService::ReaderName(int index) const {
    std::lock_guard<std::mutex> guard(lock);
    if (index < 0 || size_t(index) >= readerTable.size()) return std::string();
    return readerTable[size_t(index)];
}

void InstallPcscReaders() {
    ReaderMakers& makers = InstalledReaderMakers();
    // The count maker is what builds the list; the other maker just looks up a name, with entry 0
    // as the default reader. The reader it returns is a plain new object for the caller to own.
    makers.pcscReaderCount = [] { return PcscService::Instance().InitReaderList(); };
    makers.pcsc = [](int entry) -> CardReader* {
        return new PcscReader(PcscService::Instance().ReaderName(entry));
    };
}

// ---- The reader ----------------------------------------------------------------------------------

PcscReader::PcscReader(const std::string& readerName, PcscService& service) : service(service) {
    name = readerName;
}

PcscReader::~PcscReader() = default;

// Besides raising the status word, an unsupported or removed card also drops the connection, so
// that handle is 0 when the exception arrives. PowerDown does not check its own result, which
// keeps the two from calling each other in a circle.
void PcscReader::CheckResult(pcsc::Long result) {
    if (result == 0) return;
    switch (uint32_t(result)) {
        case kFailedWaitedTooLong:
        case kTimeout:
        case kUnresponsiveCard:
        case kIoDeviceError:
            throw CommsException(swCardTimedOut);
        case kNoMemory:
            throw CommsException(swTermOutOfMemory);
        case kUnknownReader:
            throw CommsException(swNoCardReader);
        case kNoSmartcard:
            throw CommsException(swNoCardInReader);
        case kCommError:
            // Before the first reset there is no protocol object, and the error counts as one of
            // T=0.
            throw CommsException(protocol && protocol->protocolNumber == 1 ? swT1Error : swT0Error);
        case kReaderUnavailable:
            throw CommsException(swPcscReaderBusy);
        case kNoService:
            throw CommsException(swNoPcscDriver);
        case kUnsupportedCard:
            PowerDown();
            throw CommsException(swBadATR);
        case kRemovedCard:
            PowerDown();
            cardState = csCardPulled;
            throw CommsException(swCardPulled);
        default:
            throw CommsException(swPcscError);
    }
}

// Growing discards the old contents, so callers ask for room before an exchange. The spare 32
// bytes are added in a wider type: a size of 65535 gives 65567, not a wrapped value.
void PcscReader::EnsureBuffer(uint16_t size) {
    if (receiveCapacity >= size) return;
    receiveBuffer.reset(new uint8_t[size_t(size) + 32]);
    receiveCapacity = uint32_t(size) + 32;
}

// A current of 0 gets an immediate answer. With a known state the service waits up to timeout
// milliseconds for a change, and a wait that runs out is raised as swCardTimedOut.
pcsc::Dword PcscReader::QueryReaderState(pcsc::Dword current, pcsc::Dword timeout) {
    pcsc::ReaderState state{};
    state.reader = name.c_str();
    state.currentState = current;
    CheckResult(service.Calls().getStatusChange(service.ContextHandle(), timeout, &state, 1));
    return state.eventState;
}

// Checks the reader alone: an empty slot passes, and no connection is made before ResetCard.
void PcscReader::Open() {
    if (const int32_t failure = ReaderStateFailure(QueryReaderState(0, 0)))
        throw CommsException(failure);
}

// The handle is cleared whatever disconnect answers, so a second call does nothing. The card state
// is left to the caller.
void PcscReader::PowerDown() {
    if (handle == 0) return;
    service.Calls().disconnect(handle, kUnpowerCard);
    handle = 0;
}

// With a connection the card itself is asked; without one the reader's state has to do. Either way
// a card already reset keeps csCardReset, since marking it merely present would lose that fact.
void PcscReader::CheckCard() {
    if (handle != 0) {
        pcsc::Dword nameLength = 0, state = 0, active = 0, atrSize = 0;
        try {
            CheckResult(service.Calls().status(handle, nullptr, &nameLength, &state, &active, nullptr,
                                               &atrSize));
        } catch (const CommsException& e) {
            // The removal has powered the reader down and marked the card pulled.
            if (e.status == swCardPulled) throw CommsException(swNoCardInReader);
            throw;
        }
        if (state & kCardAbsent) {
            cardState = csNoCard;
            throw CommsException(swNoCardInReader);
        }
        if (cardState != csCardReset) cardState = csCardPresent;
        return;
    }
    pcsc::Dword event = QueryReaderState(0, 0);
    // A reader held exclusively gets up to two more queries, each waiting at most 500 ms for its
    // state to change. An unknown reader ends the wait at once.
    for (int query = 1; query < 3 && (event & kStateExclusive) && !(event & kStateUnknown); ++query)
        event = QueryReaderState(event, 500);
    if (const int32_t failure = ReaderStateFailure(event)) throw CommsException(failure);
    if (event & kStateEmpty) {
        cardState = csNoCard;
        throw CommsException(swNoCardInReader);
    }
    if (cardState != csCardReset) cardState = csCardPresent;
}

// Any old connection is powered down first. The handle is stored only after connect has succeeded,
// so a failure leaves it 0 and Transmit answers swCardNotReset.
void PcscReader::ResetCard() {
    PowerDown();
    pcsc::Handle connected = 0;
    pcsc::Dword active = 0;
    CheckResult(service.Calls().connect(service.ContextHandle(), name.c_str(), kShareShared,
                                        kProtocolT0 | kProtocolT1, &connected, &active));
    handle = connected;
    cardState = csCardReset;
    FinishReset(active, true);
}

// Keeps the handle and resets the card through it. The protocol is offered afresh, so the card may
// come back with the other one.
void PcscReader::WarmReset() {
    pcsc::Dword active = 0;
    CheckResult(service.Calls().reconnect(handle, kShareShared, kProtocolT0 | kProtocolT1,
                                          kResetCard, &active));
    cardState = csCardReset;
    FinishReset(active, false);
}

void PcscReader::FinishReset(pcsc::Dword activeProtocol, bool reportT1) {
    pcsc::Dword nameLength = 0, state = 0, active = 0;
    pcsc::Dword size = MaxAtrLength;
    // Cleared first, so that a failure below does not leave the length of an earlier ATR.
    atrLength = 0;
    const pcsc::Long result =
        service.Calls().status(handle, nullptr, &nameLength, &state, &active, atr, &size);
    // An ATR that does not fit its 33 bytes is no ATR.
    if (uint32_t(result) == kInsufficientBuffer) throw CommsException(swBadATR);
    CheckResult(result);
    if (size > MaxAtrLength) throw CommsException(swBadATR);
    atrLength = uint16_t(size);
    if (activeProtocol == kProtocolT0) {
        T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 0, true, manager);
    } else if (activeProtocol == kProtocolT1) {
        T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 1, true, manager);
        // Only a cold reset under T=1 reports its ATR from here.
        if (reportT1) ReportTraffic(nullptr, 0, ctAtr);
    } else {
        throw CommsException(swCardReaderError);
    }
    // CreateFromAtr builds the protocol object, so its link to this reader can be set only
    // afterwards.
    protocol->reader = this;
}

// length is the command's size on entry and the response's size on return. The response is
// received apart from buffer, which therefore still holds the command when the exchange fails.
void PcscReader::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (handle == 0 || !protocol) throw CommsException(swCardNotReset);
    if (protocol->protocolNumber == 0) {
        protocol->Transmit(buffer, length, capacity);
        return;
    }
    ReportTraffic(buffer, length, ctSent);
    EnsureBuffer(capacity);
    pcsc::Dword received = capacity;
    const pcsc::Long result = service.Calls().transmit(handle, service.Calls().t1Pci, buffer, length,
                                                       nullptr, receiveBuffer.get(), &received);
    // The card's answer does not fit the caller's buffer.
    if (uint32_t(result) == kInsufficientBuffer) throw CommsException(swResponseTooLong);
    if (result == 0) {
        // Checked before the count is narrowed to 16 bits and used for the copy.
        if (received > capacity) throw CommsException(swResponseTooLong);
        length = uint16_t(received);
        std::memcpy(buffer, receiveBuffer.get(), received);
        ReportTraffic(buffer, length, ctReceived);
    }
    CheckResult(result);
}

// The answer stays in receiveBuffer until the next exchange, so the callers copy it out at once.
// The count returned includes the two status bytes and is at most room.
pcsc::Dword PcscReader::TransmitT0(const uint8_t* command, pcsc::Dword length, pcsc::Dword room) {
    if (handle == 0) throw CommsException(swCardNotReset);
    ReportTraffic(command, int(length), ctSent);
    EnsureBuffer(uint16_t(room));
    pcsc::Dword received = room;
    const pcsc::Long result = service.Calls().transmit(handle, service.Calls().t0Pci, command, length,
                                                       nullptr, receiveBuffer.get(), &received);
    if (result == 0) {
        received = std::min(received, room);
        ReportTraffic(receiveBuffer.get(), int(received), ctReceived);
    }
    CheckResult(result);
    return received;
}

// Sends the four header bytes without a length byte and expects the status word alone. The timeout
// goes unused in all three T=0 methods, as the service does its own timing.
void PcscReader::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t) {
    const pcsc::Dword received = TransmitT0(header, 4, 2);
    if (received != 2) throw CommsException(swT0Error);
    std::memcpy(response, receiveBuffer.get(), 2);
}

// The data must follow the header directly in memory: a length byte of 0x10 sends 5 + 16 = 21
// bytes.
void PcscReader::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t) {
    const pcsc::Dword received = TransmitT0(header, 5 + pcsc::Dword(header[4]), 2);
    if (received != 2) throw CommsException(swT0Error);
    std::memcpy(response, receiveBuffer.get(), 2);
}

uint16_t PcscReader::ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t) {
    // 258 is the largest T=0 answer, 256 data bytes and the status word. The room does not depend
    // on header[4], so receive must be able to hold that much.
    const pcsc::Dword received = TransmitT0(header, 5, 258);
    std::memcpy(receive, receiveBuffer.get(), received);
    return uint16_t(received);
}

}  // namespace cardcomm
