#include "oldrunner/CardReader.h"

#include "oldrunner/SocketReader.h"

#include <algorithm>
#include <cstring>

namespace oldrunner {

TraceCallback traceCallback = nullptr;

CardReader::~CardReader() = default;

uint16_t CardReader::ExchangeT0(const uint8_t*, uint16_t, uint8_t*, uint16_t&, uint16_t, uint32_t) {
    return swReaderError;
}
uint16_t CardReader::ExchangeT1Block(const uint8_t*, uint16_t, uint8_t*, uint16_t&, uint16_t, uint32_t, uint32_t) {
    return swReaderError;
}
uint16_t CardReader::ExchangeRaw(const uint8_t*, uint16_t, uint8_t*, uint16_t, uint32_t, uint32_t) {
    return swReaderError;
}
uint16_t CardReader::DiscardInput(uint32_t) { return swOk; }

CardReaderManager::CardReaderManager() = default;
CardReaderManager::~CardReaderManager() { CloseAllReaders(); }

bool IsValidReaderNumber(int16_t number) {
    return (number >= 1 && number <= 4) || (number >= 100 && number <= 199) || number == 200;
}

uint16_t CardReaderManager::OpenReader(int16_t number, CardReader*& reader) {
    reader = nullptr;
    if (!IsValidReaderNumber(number)) return swInvalidReader;
    Slot& slot = readers_[number];
    if (!slot.reader) {
        // The serial and PC/SC readers are not part of this runner yet: those numbers find no
        // reader unless one was installed.
        if (number != kSocketReaderNumber) return swNoReader;
        slot.reader = std::make_unique<SocketReader>();
        slot.installed = false;
    }
    if (!slot.open) {
        const uint16_t status = slot.reader->Open();
        if (status != swOk) {
            if (!slot.installed) slot.reader.reset();
            return status;
        }
        slot.open = true;
    }
    reader = slot.reader.get();
    return swOk;
}

void CardReaderManager::CloseReader(int16_t number) {
    const auto it = readers_.find(number);
    if (it == readers_.end() || !it->second.open) return;
    it->second.reader->PowerDown();
    it->second.open = false;
    // A reader the manager made is deleted; the next use makes a new one.
    if (!it->second.installed) it->second.reader.reset();
}

void CardReaderManager::CloseAllReaders() {
    for (auto& [number, slot] : readers_) CloseReader(number);
}

void CardReaderManager::InstallReader(int16_t number, std::unique_ptr<CardReader> reader) {
    Slot& slot = readers_[number];
    if (slot.open && slot.reader) slot.reader->PowerDown();
    slot.reader = std::move(reader);
    slot.open = false;
    slot.installed = true;
}

uint16_t ReduceToHistoricalBytes(uint8_t* atr, uint16_t length) {
    if (length < 2) return length;
    // TS, T0, then the interface bytes that each Y nibble announces.
    size_t end = 2;
    uint8_t y = atr[1] >> 4;
    for (;;) {
        end += size_t(__builtin_popcount(y));
        if (!(y & 0x8)) break;
        if (end - 1 >= length) return length;
        y = atr[end - 1] >> 4;
    }
    const size_t historical = atr[1] & 0x0F;
    if (end + historical > length) return length;
    std::memmove(atr, atr + end, historical);
    return uint16_t(historical);
}

}  // namespace oldrunner
