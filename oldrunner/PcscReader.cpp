/*
 * Finds the machine's PC/SC readers and passes card commands to one of them. The list comes first:
 * it opens a PC/SC context, reads the reader names and picks a default; a reader object then works
 * with a name and that context, so the list has to stay unfreed while readers are in use. A reset
 * connects to the card and notes the protocol the driver chose, on which later commands and error
 * codes depend. A reader's PC/SC results become status words in one place, and that translation
 * may itself drop the card connection.
 */
#include "oldrunner/PcscReader.h"

#include "cardcomm/PcscReader.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace oldrunner {

using namespace cardcomm::pcsc;

namespace {

// The kit's PC/SC loader: the library and its entry points, loaded once for the process.
const cardcomm::PcscService::EntryPoints& Pcsc() { return cardcomm::PcscService::Instance().Calls(); }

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
        // Both sizes go in as buffer capacities and come back as actual lengths, so they are set
        // afresh on each pass.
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

uint16_t PcscList::Make() {
    // A context other than 0 means the list is complete, since it is stored last. The failure
    // paths release the handle and leave it 0, so a later call tries again.
    if (context != 0) return swOk;
    if (!cardcomm::PcscService::Instance().LoadEntryPoints()) return swNoPcscDriver;
    Context handle = 0;
    if (Pcsc().establishContext(kScopeUser, nullptr, nullptr, &handle) != 0)
        return swPcscError;
    Dword size = 0;
    Long result = Pcsc().listReaders(handle, nullptr, nullptr, &size);
    // A size of 2 or less can hold nothing but the list's closing zeros.
    if (uint32_t(result) == kNoReadersAvailable || (result == 0 && size <= 2)) {
        Pcsc().releaseContext(handle);
        return swNoReader;
    }
    if (result != 0) {
        Pcsc().releaseContext(handle);
        return swPcscError;
    }
    std::vector<char> buffer(size);
    if (Pcsc().listReaders(handle, nullptr, buffer.data(), &size) != 0) {
        Pcsc().releaseContext(handle);
        return swPcscError;
    }
    // Slot 0 is kept for the default reader, so a size of 1 further down means that no name was
    // found.
    names.assign(1, "");
    // The names lie end to end, each closed by a zero, with an empty one last: "A" and "BC" take 6
    // bytes, so `at` goes 0, 2, 5 and stops on the zero there.
    for (size_t at = 0; at < size && buffer[at] != '\0';) {
        const std::string name(&buffer[at]);
        names.push_back(name);
        at += name.size() + 1;
    }
    if (names.size() == 1) {
        Pcsc().releaseContext(handle);
        names.clear();
        return swNoReader;
    }
    if (!RegistryDefault(names[0])) names[0] = names[1];
    context = intptr_t(handle);
    return swOk;
}

void PcscList::Free() {
    if (context != 0) Pcsc().releaseContext(Context(context));
    context = 0;
    names.clear();
}

PcscReader::PcscReader(std::string readerName, intptr_t context) : context_(context) { name = std::move(readerName); }

PcscReader::~PcscReader() { PowerDown(); }

uint16_t PcscReader::CheckResult(long result) {
    if (result == 0) return swOk;
    // The cast keeps the low 32 bits, so a code that was sign-extended in a 64-bit long still
    // matches its constant.
    switch (uint32_t(result)) {
    case kFailedWaitedTooLong: case kTimeout: case kUnresponsiveCard: case kIoDeviceError:
        return swCardTimeout;
    case kNoMemory: return swOutOfMemory;
    case kUnknownReader: return swNoReader;
    case kNoSmartcard: return swNoCard;
    case kCommError: return t1_ ? swT1Error : swT0Error;
    case kReaderUnavailable: return swPcscBusy;
    case kNoService: return swNoPcscDriver;
    case kUnsupportedCard: PowerDown(); return swBadAtr;
    case kRemovedCard:
        // The handle is of no use once the card is gone; kCardPulled makes the runner refuse
        // commands until the card has been reset.
        PowerDown();
        cardState = kCardPulled;
        return swCardPulled;
    default: return swPcscError;
    }
}

uint16_t PcscReader::ReaderState(bool& empty) {
    cardcomm::pcsc::ReaderState state{};
    state.reader = name.c_str();
    // An unaware starting state with a timeout of 0 makes the call report the present state at
    // once instead of waiting for a change.
    state.currentState = kStateUnaware;
    const Long result = Pcsc().getStatusChange(Context(context_), 0, &state, 1);
    if (result != 0) return CheckResult(result);
    empty = (state.eventState & kStateEmpty) != 0;
    if (state.eventState & kStateUnknown) return swNoReader;
    if (state.eventState & (kStateExclusive | kStateInUse)) return swPcscBusy;
    if (state.eventState & kStateUnavailable) return swPcscError;
    return swOk;
}

uint16_t PcscReader::Open() {
    bool empty = false;
    // A reader without a card opens too: `empty` is dropped here, and CheckCard reports the
    // missing card.
    return ReaderState(empty);
}

void PcscReader::PowerDown() {
    // card_ is cleared after a disconnect, so repeated calls from ResetCard, CheckResult and the
    // destructor do nothing further.
    if (card_ == 0) return;
    Pcsc().disconnect(Handle(card_), kUnpowerCard);
    card_ = 0;
}

uint16_t PcscReader::CheckCard() {
    // A connected card is asked through its own handle; without one, the reader's state has to
    // tell whether a card is there.
    if (card_ != 0) {
        Dword state = 0, protocol = 0;
        const Long result = Pcsc().status(Handle(card_), nullptr, nullptr, &state, &protocol, nullptr, nullptr);
        if (result != 0) return CheckResult(result);
        if (state == kCardAbsent) {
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
    // A card that was reset keeps that state, otherwise a mere presence check would make the
    // runner demand a new reset.
    if (cardState != kCardReset) cardState = kCardPresent;
    return swOk;
}

uint16_t PcscReader::ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) {
    length = 0;
    PowerDown();
    Handle handle = 0;
    Dword protocol = 0;
    const Long result = Pcsc().connect(Context(context_), name.c_str(), kShareExclusive,
                                       kProtocolT0 | kProtocolT1, &handle, &protocol);
    if (result != 0) return CheckResult(result);
    // Stored before the protocol is checked, so that PowerDown can still disconnect a card whose
    // protocol is refused.
    card_ = intptr_t(handle);
    if (protocol == kProtocolT0) t1_ = false;
    else if (protocol == kProtocolT1) t1_ = true;
    else return swReaderError;
    cardState = kCardReset;
    if (atr) {
        Dword state = 0, atrLength = capacity;
        const Long got = Pcsc().status(handle, nullptr, nullptr, &state, &protocol, atr, &atrLength);
        if (got != 0) return CheckResult(got);
        length = uint16_t(std::min<Dword>(atrLength, capacity));
    }
    return swOk;
}

uint16_t PcscReader::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t) {
    if (card_ == 0) return swCardNotReset;
    if (traceCallback) traceCallback(apdu, length, 1);
    // The command is copied: PC/SC writes the response into the same buffer.
    std::vector<uint8_t> command(apdu, apdu + length);
    Dword answerLength = capacity;
    // The protocol header has to match the protocol agreed at the reset, hence the choice by t1_.
    // On failure `length` keeps the command's length.
    const Long result = Pcsc().transmit(Handle(card_), t1_ ? Pcsc().t1Pci : Pcsc().t0Pci, command.data(),
                                        Dword(command.size()), nullptr, apdu, &answerLength);
    if (result == 0) {
        length = uint16_t(std::min<Dword>(answerLength, capacity));
        if (traceCallback) traceCallback(apdu, length, 2);
    }
    return CheckResult(result);
}

}  // namespace oldrunner
