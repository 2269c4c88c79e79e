/*
 * Opens readers by number, keeps them for later calls and shuts them down again. OpenReader
 * prefers an installed reader, then picks the serial, PC/SC or socket path by number range; a
 * reader the manager creates is stored only after its Open succeeded, so a failed one is tried
 * afresh next time. The manager owns the readers, and a pointer it handed out must not be used
 * after that reader is closed or replaced. A separate helper cuts an answer to reset down to its
 * historical bytes.
 */
#include "oldrunner/CardReader.h"

#include "oldrunner/PcscReader.h"
#include "oldrunner/SerialPort.h"
#include "oldrunner/SerialReaders.h"
#include "oldrunner/SocketReader.h"

#include <algorithm>
#include <cstring>

namespace oldrunner {

TraceCallback traceCallback = nullptr;

CardReader::~CardReader() = default;

// The fallback touches neither the answer nor its length, so callers must look at the status
// before using them.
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

CardReaderManager::CardReaderManager() {
    // Set as a default that can be replaced; a new function takes effect only for ports not yet
    // open.
    makePort = [](int port) { return std::make_unique<SerialPort>(port); };
}

// Defined here, where SerialPort and PcscList are complete types, as their unique_ptr members need
// for deletion.
CardReaderManager::~CardReaderManager() { CloseAllReaders(); }

bool IsValidReaderNumber(int16_t number) {
    return (number >= 1 && number <= 4) || (number >= 100 && number <= 199) || number == 200;
}

uint16_t CardReaderManager::OpenReader(int16_t number, CardReader*& reader) {
    // Stays null on every failing path, since the helpers set it only on success.
    reader = nullptr;
    if (!IsValidReaderNumber(number)) return swInvalidReader;
    if (const auto it = installed_.find(number); it != installed_.end() && it->second.reader) {
        Slot& slot = it->second;
        // The flag is set only after a successful Open, so a failure is retried on the next call.
        if (!slot.open) {
            const uint16_t status = slot.reader->Open();
            if (status != swOk) return status;
            slot.open = true;
        }
        reader = slot.reader.get();
        return swOk;
    }
    // The validity check has already ruled out numbers below 1 and from 5 to 99, so upper bounds
    // are enough here.
    if (number <= 4) return OpenSerialReader(number, reader);
    if (number < kSocketReaderNumber) return OpenPcscReader(number, reader);
    if (!socket_) {
        auto made = std::make_unique<SocketReader>(SocketReaderAddress());
        const uint16_t status = made->Open();
        if (status != swOk) return status;
        socket_ = std::move(made);
    }
    reader = socket_.get();
    return swOk;
}

uint16_t CardReaderManager::OpenSerialReader(int port, CardReader*& reader) {
    const size_t i = size_t(port - 1);
    // The port is kept separately from the reader: if the reader fails to open, the next call
    // reuses the open port and tests the CTS line again.
    if (!ports_[i]) {
        auto made = makePort(port);
        const int opened = made->Open();
        if (opened == kSerialAccessDenied) return swPortBusy;
        if (opened != kSerialOk) return swInvalidReader;
        ports_[i] = std::move(made);
    }
    if (!serial_[i]) {
        // The two models tell themselves apart by the CTS line.
        std::unique_ptr<CardReader> made;
        if (ports_[i]->IsCtsOn())
            made = std::make_unique<Trevik>(*ports_[i]);
        else
            made = std::make_unique<Pondrel>(*ports_[i]);
        const uint16_t status = made->Open();
        if (status != swOk) return status;  // the port stays open
        serial_[i] = std::move(made);
    }
    reader = serial_[i].get();
    return swOk;
}

uint16_t CardReaderManager::OpenPcscReader(int16_t number, CardReader*& reader) {
    if (!pcsc_) pcsc_ = std::make_unique<PcscList>();
    // Without a context the names are listed anew, and the reader slots are resized to match them
    // index by index.
    if (pcsc_->context == 0) {
        const uint16_t status = pcsc_->Make();
        if (status != swOk) return status;
        pcscReaders_.clear();
        pcscReaders_.resize(pcsc_->names.size());
    }
    // Number 100 is the first name; 103 needs a list of at least four.
    const size_t index = size_t(number - 100);
    if (index >= pcsc_->names.size()) return swNoReader;
    if (!pcscReaders_[index]) {
        auto made = std::make_unique<PcscReader>(pcsc_->names[index], pcsc_->context);
        const uint16_t status = made->Open();
        if (status != swOk) return status;
        pcscReaders_[index] = std::move(made);
    }
    reader = pcscReaders_[index].get();
    return swOk;
}

void CardReaderManager::CloseReader(int16_t number) {
    if (const auto it = installed_.find(number); it != installed_.end()) {
        // A reader brought in from outside is powered down and kept for its next use.
        if (it->second.open && it->second.reader) it->second.reader->PowerDown();
        it->second.open = false;
        return;
    }
    std::unique_ptr<CardReader>* slot = nullptr;
    if (number >= 1 && number <= 4) slot = &serial_[size_t(number - 1)];
    else if (number >= 100 && pcsc_ && pcsc_->context != 0 && size_t(number - 100) < pcscReaders_.size())
        slot = &pcscReaders_[size_t(number - 100)];
    else if (number == kSocketReaderNumber) slot = &socket_;
    if (slot && *slot) {
        (*slot)->PowerDown();
        slot->reset();
    }
    // Runs after the reader is destroyed, because the reader holds a reference to the port. It
    // also closes a port left open by a reader that failed to open.
    if (number >= 1 && number <= 4 && ports_[size_t(number - 1)]) {
        ports_[size_t(number - 1)]->Close();
        ports_[size_t(number - 1)].reset();
    }
}

void CardReaderManager::CloseAllReaders() {
    // CloseReader changes only the entry, not the map, so this loop may go on iterating.
    for (auto& [number, slot] : installed_) CloseReader(number);
    for (int16_t port = 1; port <= 4; ++port) CloseReader(port);
    // The readers were made with this context, so they are powered down and destroyed before it is
    // freed.
    if (pcsc_ && pcsc_->context != 0) {
        for (size_t i = 0; i < pcscReaders_.size(); ++i) CloseReader(int16_t(100 + i));
        pcscReaders_.clear();
        pcsc_->Free();
    }
    CloseReader(kSocketReaderNumber);
}

void CardReaderManager::InstallReader(int16_t number, std::unique_ptr<CardReader> reader) {
    Slot& slot = installed_[number];
    // The old reader is powered down before the assignment below destroys it.
    if (slot.open && slot.reader) slot.reader->PowerDown();
    slot.reader = std::move(reader);
    slot.open = false;
}

// Walks the interface bytes to find where the historical bytes start. For 3B 82 01 AA BB the Y
// nibble 8 announces one byte, so end is 3; that byte, 01, announces no more. T0 gives 2
// historical bytes, AA BB move to the front and 2 is returned.
uint16_t ReduceToHistoricalBytes(uint8_t* atr, uint16_t length) {
    if (length < 2) return length;
    // TS, T0, then the interface bytes that each Y nibble announces.
    size_t end = 2;
    uint8_t y = atr[1] >> 4;
    for (;;) {
        end += size_t(__builtin_popcount(y));
        // Bit 8 announces a TD byte, the last of its group, whose high nibble describes the next
        // group. The check below keeps that read inside the answer.
        if (!(y & 0x8)) break;
        if (end - 1 >= length) return length;
        y = atr[end - 1] >> 4;
    }
    const size_t historical = atr[1] & 0x0F;
    if (end + historical > length) return length;
    // Source and target can overlap, hence memmove.
    std::memmove(atr, atr + end, historical);
    return uint16_t(historical);
}

}  // namespace oldrunner
