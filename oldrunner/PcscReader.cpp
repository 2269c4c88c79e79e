#include "oldrunner/PcscReader.h"

#include "platform/Registry.h"

#include <PCSC/winscard.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace oldrunner {

namespace {

// The entry points of the library, looked up by name.
struct PcscFunctions {
    decltype(&SCardEstablishContext) establishContext;
    decltype(&SCardReleaseContext) releaseContext;
    decltype(&SCardListReaders) listReaders;
    decltype(&SCardDisconnect) disconnect;
    decltype(&SCardConnect) connect;
    decltype(&SCardTransmit) transmit;
    decltype(&SCardGetStatusChange) getStatusChange;
    decltype(&SCardStatus) status;
    const SCARD_IO_REQUEST* t0Pci;
    const SCARD_IO_REQUEST* t1Pci;
};

enum class LibraryState { kNotTried, kLoaded, kFailed };
LibraryState libraryState = LibraryState::kNotTried;
PcscFunctions pcsc{};

template <typename T>
bool Find(void* library, const char* name, T& to) {
    void* symbol = dlsym(library, name);
    to = reinterpret_cast<T>(symbol);
    return symbol != nullptr;
}

constexpr const char* kDefaultKey = "SOFTWARE\\Velmora\\SVPCSC\\Default";

// The registry's default reader: the value "default" (any case) of the key, created on the way.
bool RegistryDefault(std::string& name) {
    using namespace platform;
    RegKey key = nullptr;
    if (RegCreateKey(RegRootKey(RegCurrentUser), kDefaultKey, RegReadWrite, &key) != RegSuccess) return false;
    bool found = false;
    for (uint32_t index = 0;; ++index) {
        char valueName[256];
        uint32_t nameSize = sizeof valueName;
        char data[256];
        uint32_t dataSize = sizeof data;
        uint32_t type = 0;
        const int32_t result = RegEnumValue(key, index, valueName, &nameSize, &type, data, &dataSize);
        if (result == RegMoreData) continue;  // a name or value too long for its buffer is not ours
        if (result != RegSuccess) break;
        if (strcasecmp(valueName, "default") == 0) {
            name.assign(data, dataSize);
            while (!name.empty() && name.back() == '\0') name.pop_back();
            found = true;
            break;
        }
    }
    RegCloseKey(key);
    return found;
}

}  // namespace

bool LoadPcscLibrary() {
    if (libraryState != LibraryState::kNotTried) return libraryState == LibraryState::kLoaded;
    libraryState = LibraryState::kFailed;
    void* library = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    PcscFunctions f{};
    if (!Find(library, "SCardEstablishContext", f.establishContext) ||
        !Find(library, "SCardReleaseContext", f.releaseContext) ||
        !Find(library, "SCardListReaders", f.listReaders) || !Find(library, "SCardDisconnect", f.disconnect) ||
        !Find(library, "SCardConnect", f.connect) || !Find(library, "SCardTransmit", f.transmit) ||
        !Find(library, "SCardGetStatusChange", f.getStatusChange) || !Find(library, "SCardStatus", f.status) ||
        !Find(library, "g_rgSCardT0Pci", f.t0Pci) || !Find(library, "g_rgSCardT1Pci", f.t1Pci)) {
        dlclose(library);
        return false;
    }
    pcsc = f;
    libraryState = LibraryState::kLoaded;
    return true;
}

uint16_t PcscList::Make() {
    if (context != 0) return swOk;
    if (!LoadPcscLibrary()) return swNoPcscDriver;
    SCARDCONTEXT handle = 0;
    if (pcsc.establishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle) != SCARD_S_SUCCESS)
        return swPcscError;
    DWORD size = 0;
    LONG result = pcsc.listReaders(handle, nullptr, nullptr, &size);
    if (result == SCARD_E_NO_READERS_AVAILABLE || (result == SCARD_S_SUCCESS && size <= 2)) {
        pcsc.releaseContext(handle);
        return swNoReader;
    }
    if (result != SCARD_S_SUCCESS) {
        pcsc.releaseContext(handle);
        return swPcscError;
    }
    std::vector<char> buffer(size);
    if (pcsc.listReaders(handle, nullptr, buffer.data(), &size) != SCARD_S_SUCCESS) {
        pcsc.releaseContext(handle);
        return swPcscError;
    }
    names.assign(1, "");
    for (size_t at = 0; at < size && buffer[at] != '\0';) {
        const std::string name(&buffer[at]);
        names.push_back(name);
        at += name.size() + 1;
    }
    if (names.size() == 1) {
        pcsc.releaseContext(handle);
        names.clear();
        return swNoReader;
    }
    if (!RegistryDefault(names[0])) names[0] = names[1];
    context = intptr_t(handle);
    return swOk;
}

void PcscList::Free() {
    if (context != 0) pcsc.releaseContext(SCARDCONTEXT(context));
    context = 0;
    names.clear();
}

PcscReader::PcscReader(std::string readerName, intptr_t context) : context_(context) { name = std::move(readerName); }

PcscReader::~PcscReader() { PowerDown(); }

uint16_t PcscReader::CheckResult(long result) {
    switch (result) {
    case SCARD_S_SUCCESS: return swOk;
    case SCARD_F_WAITED_TOO_LONG: case SCARD_E_TIMEOUT: case SCARD_W_UNRESPONSIVE_CARD: case 1117:
        return swCardTimeout;
    case SCARD_E_NO_MEMORY: return swOutOfMemory;
    case SCARD_E_UNKNOWN_READER: return swNoReader;
    case SCARD_E_NO_SMARTCARD: return swNoCard;
    case SCARD_F_COMM_ERROR: return t1_ ? swT1Error : swT0Error;
    case SCARD_E_READER_UNAVAILABLE: return swPcscBusy;
    case SCARD_E_NO_SERVICE: return swNoPcscDriver;
    case SCARD_W_UNSUPPORTED_CARD: PowerDown(); return swBadAtr;
    case SCARD_W_REMOVED_CARD:
        PowerDown();
        cardState = kCardPulled;
        return swCardPulled;
    default: return swPcscError;
    }
}

uint16_t PcscReader::ReaderState(bool& empty) {
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG result = pcsc.getStatusChange(SCARDCONTEXT(context_), 0, &state, 1);
    if (result != SCARD_S_SUCCESS) return CheckResult(result);
    empty = (state.dwEventState & SCARD_STATE_EMPTY) != 0;
    if (state.dwEventState & SCARD_STATE_UNKNOWN) return swNoReader;
    if (state.dwEventState & (SCARD_STATE_EXCLUSIVE | SCARD_STATE_INUSE)) return swPcscBusy;
    if (state.dwEventState & SCARD_STATE_UNAVAILABLE) return swPcscError;
    return swOk;
}

uint16_t PcscReader::Open() {
    bool empty = false;
    return ReaderState(empty);
}

void PcscReader::PowerDown() {
    if (card_ == 0) return;
    pcsc.disconnect(SCARDHANDLE(card_), SCARD_UNPOWER_CARD);
    card_ = 0;
}

uint16_t PcscReader::CheckCard() {
    if (card_ != 0) {
        DWORD state = 0, protocol = 0;
        const LONG result = pcsc.status(SCARDHANDLE(card_), nullptr, nullptr, &state, &protocol, nullptr, nullptr);
        if (result != SCARD_S_SUCCESS) return CheckResult(result);
        if (state == SCARD_ABSENT) {
            cardState = kNoCard;
            return swNoCard;
        }
    } else {
        bool empty = false;
        const uint16_t status = ReaderState(empty);
        if (status != swOk) return status;
        if (empty) {
            cardState = kNoCard;
            return swNoCard;
        }
    }
    if (cardState != kCardReset) cardState = kCardPresent;
    return swOk;
}

uint16_t PcscReader::ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) {
    length = 0;
    PowerDown();
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    const LONG result = pcsc.connect(SCARDCONTEXT(context_), name.c_str(), SCARD_SHARE_EXCLUSIVE,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
    if (result != SCARD_S_SUCCESS) return CheckResult(result);
    card_ = intptr_t(handle);
    if (protocol == SCARD_PROTOCOL_T0) t1_ = false;
    else if (protocol == SCARD_PROTOCOL_T1) t1_ = true;
    else return swReaderError;
    cardState = kCardReset;
    if (atr) {
        DWORD state = 0, atrLength = capacity;
        const LONG got = pcsc.status(handle, nullptr, nullptr, &state, &protocol, atr, &atrLength);
        if (got != SCARD_S_SUCCESS) return CheckResult(got);
        length = uint16_t(std::min<DWORD>(atrLength, capacity));
    }
    return swOk;
}

uint16_t PcscReader::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t) {
    if (card_ == 0) return swCardNotReset;
    if (traceCallback) traceCallback(apdu, length, 1);
    // The command is copied: PC/SC writes the response into the same buffer.
    std::vector<uint8_t> command(apdu, apdu + length);
    DWORD answerLength = capacity;
    const LONG result = pcsc.transmit(SCARDHANDLE(card_), t1_ ? pcsc.t1Pci : pcsc.t0Pci, command.data(),
                                      DWORD(command.size()), nullptr, apdu, &answerLength);
    if (result == SCARD_S_SUCCESS) {
        length = uint16_t(std::min<DWORD>(answerLength, capacity));
        if (traceCallback) traceCallback(apdu, length, 2);
    }
    return CheckResult(result);
}

}  // namespace oldrunner
