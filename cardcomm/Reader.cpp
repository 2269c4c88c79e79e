/*
 * Carries command APDUs to a processor card and keeps the table of open readers. SendCommand
 * checks the card, classifies the APDU, lets the encryptor wrap it, hands it to the reader's
 * Transmit, unwraps the answer and adjusts its status word, all in one buffer. The manager creates
 * a reader by its number through the installed makers, opens it and enters it in a table sorted by
 * number, which the lookups depend on. The manager owns the readers in that table; closing one
 * removes it under the table lock before it is powered down and destroyed.
 */
#include "cardcomm/Reader.h"

#include <algorithm>
#include <cstring>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/SerialPort.h"
#include "errors/Errors.h"

namespace cardcomm {

std::atomic<CardTrafficHookFunction> CardTrafficHook{nullptr};

void ReportCardTraffic(const CardReaderManager* manager, int readerNumber, const uint8_t* bytes,
                       int length, int kind) {
    // Only one hook hears of the bytes: the manager's own hook takes the place of the process-wide
    // one. The latter is loaded once, so the pointer tested is the pointer called even if another
    // thread changes it.
    if (manager && manager->trafficHook)
        manager->trafficHook(readerNumber, bytes, length, kind);
    else if (CardTrafficHookFunction hook = CardTrafficHook.load())
        hook(readerNumber, bytes, length, kind);
}

// ---- CardReader ----------------------------------------------------------------------------------

CardReader::~CardReader() = default;
void CardReader::SendNotification(int) {}
void CardReader::RequestRun() {}
void CardReader::RequestPause() {}

// ---- APDU analysis -------------------------------------------------------------------------------

void AnalyseCommandApdu(const uint8_t* apdu, uint16_t length, ApduInfo& info) {
    // Clears results of an earlier analysis, so a case 1 command ends with Lc 0, no data and Le
    // -1.
    info = ApduInfo{};
    info.command = apdu;
    if (length < 4) throw CommsException(swCommandTooShort);
    if (length == 4) return;  // case 1
    if (length == 5) {        // case 2 short
        info.Le = apdu[4];
        return;
    }
    // A non-zero fifth byte is a short Lc. For 00 A4 04 00 02 3F 00 it is 2, and the length 7
    // equals 2 + 5, so there is no Le; one more byte would be Le.
    if (apdu[4] != 0) {  // short Lc
        info.Lc = apdu[4];
        info.data = apdu + 5;
        if (length == info.Lc + 5) return;  // case 3
        if (length == info.Lc + 6) {        // case 4
            info.Le = apdu[length - 1];
            return;
        }
        throw CommsException(swLcLeError);
    }
    // With six or more bytes, a zero fifth byte marks extended fields. Two length bytes must
    // follow it, so a total of 6 cannot be valid.
    info.extended = true;
    if (length == 6) throw CommsException(swLcLeError);
    if (length == 7) {  // case 2 extended
        info.Le = apdu[5] << 8 | apdu[6];
        return;
    }
    info.Lc = uint16_t(apdu[5] << 8 | apdu[6]);
    if (info.Lc == 0) throw CommsException(swLcLeError);
    info.data = apdu + 7;
    if (length == info.Lc + 7) return;  // case 3 extended
    // The 9 is four header bytes, the 00 marker, two bytes of Lc and two of Le.
    if (length == info.Lc + 9) {        // case 4 extended
        info.Le = apdu[length - 2] << 8 | apdu[length - 1];
        return;
    }
    throw CommsException(swLcLeError);
}

// The info must come from analysing this same buffer, and the buffer needs room for 3 more bytes,
// as no capacity is checked here. With Le only, 00 B0 00 00 10 becomes 00 B0 00 00 00 00 10. A
// case 1 command keeps its bytes and is only marked extended.
void MakeExtendedApdu(uint8_t* apdu, uint16_t& length, ApduInfo& info) {
    if (info.extended) return;
    info.extended = true;
    const bool hasLe = info.Le >= 0;
    if (info.Lc != 0) {
        // 00 00 goes in front of the old Lc byte.
        std::memmove(apdu + 6, apdu + 4, length - 4u);
        apdu[4] = 0;
        apdu[5] = 0;
        length = uint16_t(length + 2);
        info.data = apdu + 7;
    } else if (hasLe) {
        // A case 1 APDU (4 bytes) has no length field to widen; a lone 00 there would read as
        // Le 256.
        std::memmove(apdu + 5, apdu + 4, length - 4u);
        apdu[4] = 0;
        length = uint16_t(length + 1);
    }
    if (hasLe) {
        // The old Le byte moves one place up behind a 00.
        apdu[length] = apdu[length - 1];
        apdu[length - 1] = 0;
        length = uint16_t(length + 1);
    }
    info.command = apdu;
}

namespace {

// For example 3F, binary 00111111, reversed is FC and inverted is 03; 03 gives 3F again.
constexpr uint8_t InverseOf(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r = uint8_t(r | (0x80 >> i));
    return uint8_t(~r);
}

struct InverseTable {
    uint8_t map[256];
    constexpr InverseTable() : map{} {
        for (int i = 0; i < 256; ++i) map[i] = InverseOf(uint8_t(i));
    }
};

constexpr InverseTable inverseTable;

}  // namespace

void ConvertInverseConvention(uint8_t* buffer, size_t length) {
    for (size_t i = 0; i < length; ++i) buffer[i] = inverseTable.map[buffer[i]];
}

// ---- ProcessorCardReader -------------------------------------------------------------------------

ProcessorCardReader::ProcessorCardReader() = default;
// Defined here because the protocol member is a unique_ptr to a type that Reader.h only declares,
// and deleting it needs the full type.
ProcessorCardReader::~ProcessorCardReader() = default;

void ProcessorCardReader::SendCommand(EncryptionParameters& parameters, uint8_t* buffer,
                                      uint16_t& length, uint16_t capacity) {
    // CheckCard refreshes cardState, so it has to run before the state is tested.
    CheckCard();
    if (cardState != csCardReset) throw CommsException(swCardNotReset);
    ApduInfo info;
    AnalyseCommandApdu(buffer, length, info);
    // Kept from the plain command, because wrapping may rewrite the buffer and the status
    // adjustment below needs the caller's Le.
    const int le = info.Le;

    // Set again for each command since a reset may have built another protocol. A reader without a
    // protocol object counts as T=1.
    encryptor.protocolIsT1 = !protocol || protocol->protocolNumber == 1;
    // Wrapping grows the command in place: by the scheme's overhead, and by up to 3 bytes when
    // it has to change to extended length fields.
    if (encryptor.algorithm) {
        const int growth = encryptor.algorithm->CommandOverhead(info.Lc, uint16_t(le < 0 ? 0 : le));
        // The sum is made in 32 bits so that it cannot wrap at 65535 and slip past the capacity
        // test.
        if (uint32_t(length) + uint32_t(growth < 0 ? 0 : growth) + 3 > capacity)
            throw CommsException(swCommandTooLong);
    }
    encryptor.EncryptCommand(parameters, buffer, length);
    // When the encryptor has answered by itself, the buffer already holds the response, and both
    // sending and unwrapping are skipped.
    if (!encryptor.answeredLocally) {
        Transmit(buffer, length, capacity);
        // A reader must never report more than the buffer holds; treat it as an over-long
        // answer rather than read past the buffer.
        if (length > capacity) throw CommsException(swResponseTooLong);
        encryptor.DecryptResponse(parameters, buffer, length);
    }
    // Checked again because the encryptor may have changed the length, and the status word below
    // is written at the buffer's end.
    if (length > capacity) throw CommsException(swResponseTooLong);

    if (leAdjustment && le >= 0 && length >= 2) {
        uint8_t& sw1 = buffer[length - 2];
        uint8_t& sw2 = buffer[length - 1];
        if ((sw1 == 0x90 && sw2 == 0x00) || sw1 == 0x61) {
            // With Le 16, a response of 16 data bytes has length 18 and ends in 90 00, while 12
            // data bytes give 61 0C. SW2 takes the low byte of the count. Le is compared as coded,
            // so for Le 00 a full 256 bytes give 61 00.
            if (length == le + 2) {
                sw1 = 0x90;
                sw2 = 0x00;
            } else {
                sw1 = 0x61;
                sw2 = uint8_t(length - 2);
            }
        }
    }
}

void ProcessorCardReader::WarmReset() { ResetCard(); }
void ProcessorCardReader::MarkActivationFrame() { throw CommsException(swCardReaderError); }

void ProcessorCardReader::SendT0Header(const uint8_t*, uint8_t*, uint32_t) {
    throw CommsException(swCardReaderError);
}
void ProcessorCardReader::SendT0Data(const uint8_t*, uint8_t*, uint32_t) {
    throw CommsException(swCardReaderError);
}
uint16_t ProcessorCardReader::ReceiveT0Data(const uint8_t*, uint8_t*, uint32_t) {
    throw CommsException(swCardReaderError);
}
void ProcessorCardReader::ExchangeT1Block(const uint8_t*, uint16_t, uint8_t*, uint16_t&, uint16_t,
                                          uint32_t, uint32_t) {
    throw CommsException(swCardReaderError);
}
void ProcessorCardReader::ExchangeRaw(const uint8_t*, uint16_t, uint8_t*, uint16_t&, uint32_t,
                                      uint32_t) {
    throw CommsException(swCardReaderError);
}
void ProcessorCardReader::ExchangePps(const uint8_t*, uint16_t, uint8_t*, uint16_t&, uint32_t,
                                      uint32_t) {
    throw CommsException(swCardReaderError);
}
void ProcessorCardReader::MarkShortFrame() { throw CommsException(swCardReaderError); }
// Does nothing instead of raising an error, so a reader that cannot extend its waiting time still
// lets T=1 retry.
void ProcessorCardReader::ExtendWaitingTime(uint32_t) {}
void ProcessorCardReader::ExchangeRf(const uint8_t*, uint16_t, uint8_t*, uint16_t&, bool) {
    throw CommsException(swCardReaderError);
}

// ---- CardReaderManager ---------------------------------------------------------------------------

ReaderMakers& InstalledReaderMakers() {
    static ReaderMakers makers;
    return makers;
}

CardReaderManager::CardReaderManager() = default;

CardReaderManager::~CardReaderManager() { CloseAllReaders(); }

// A binary search that takes no lock itself. The pointer returned stays owned by the manager and
// is valid until that reader is closed.
CardReader* CardReaderManager::FindReader(int number) const {
    auto it = std::lower_bound(readers.begin(), readers.end(), number,
                               [](const CardReader* r, int n) { return r->number < n; });
    return it != readers.end() && (*it)->number == number ? *it : nullptr;
}

bool CardReaderManager::VisitReader(int number, const std::function<void(CardReader&)>& visit) const {
    const std::lock_guard lock(tableLock);
    CardReader* reader = FindReader(number);
    if (!reader) return false;
    // Runs with the table lock held, so the reader cannot be destroyed meanwhile. The visitor must
    // not open or close readers of this manager, since that takes the same lock.
    visit(*reader);
    return true;
}

CardReader* CardReaderManager::CreateReader(int number) {
    const ReaderMakers& makers = InstalledReaderMakers();
    if (number >= 1 && number <= 4) {
        const int mode = portModes[number - 1];
        if (mode == pmSimulatedFirst || mode == pmSimulatedOnly) {
            try {
                if (!makers.simulated) throw CommsException(swInvalidComPort);
                return makers.simulated(number);
            } catch (const CommsException&) {
                // In pmSimulatedFirst mode a failure to create the simulated reader falls through
                // to the serial one. A failure later, in Open, does not.
                if (mode == pmSimulatedOnly) throw;
            }
        }
        if (!makers.serial) throw CommsException(swInvalidComPort);
        return makers.serial(*this, number);
    }
    if (number >= 100 && number <= 199) {
        const int count = makers.pcscReaderCount ? makers.pcscReaderCount() : 0;
        if (!makers.pcsc || number > 100 + count) throw CommsException(swNoCardReader);
        return makers.pcsc(number - 100);
    }
    if ((number >= 201 && number <= 204) || (number >= 251 && number <= 254)) {
        if (!makers.simulated) throw CommsException(swInvalidComPort);
        return makers.simulated(number);
    }
    throw CommsException(swInvalidComPort);
}

CardReader* CardReaderManager::OpenReader(int number) {
    // A reader that is already open is returned as it is, without a second Open.
    if (CardReader* open = FindReader(number)) return open;
    std::unique_ptr<CardReader> reader(CreateReader(number));
    if (!reader) throw CommsException(swNoCardReader);
    reader->number = number;
    reader->manager = this;
    try {
        reader->Open();
    } catch (const CommsException&) {
        // Destroyed before its port is released, so nothing of the reader still uses the port.
        reader.reset();
        if (number >= 1 && number <= 4 && InstalledReaderMakers().releaseSerialPort)
            InstalledReaderMakers().releaseSerialPort(*this, number);
        throw;
    }
    return Enter(reader.release());
}

// Takes in a reader made elsewhere. Open is not called on it, and a number already in the table is
// an internal error.
CardReader* CardReaderManager::EnterReader(int number, std::unique_ptr<CardReader> reader) {
    if (!reader) VQ_INTERNAL_ERROR();
    reader->number = number;
    reader->manager = this;
    return Enter(reader.release());
}

CardReader* CardReaderManager::Enter(CardReader* reader) {
    std::unique_ptr<CardReader> owned(reader);
    auto it = std::lower_bound(readers.begin(), readers.end(), reader->number,
                               [](const CardReader* r, int n) { return r->number < n; });
    if (it != readers.end() && (*it)->number == reader->number) VQ_INTERNAL_ERROR();
    // The lock covers only the change, to keep VisitReader out. The position was found before it,
    // so opening and closing must not run on two threads at once.
    const std::lock_guard lock(tableLock);
    // The owner lets go only after the insertion, so the reader is still deleted if insert throws.
    readers.insert(it, owned.get());
    return owned.release();
}

void CardReaderManager::CloseReader(int number) {
    auto it = std::lower_bound(readers.begin(), readers.end(), number,
                               [](const CardReader* r, int n) { return r->number < n; });
    if (it != readers.end() && (*it)->number == number) {
        std::unique_ptr<CardReader> reader(*it);
        {
            // Out of the table first: a visitor that holds the lock finishes before the reader
            // goes, and none finds it afterwards.
            const std::lock_guard lock(tableLock);
            readers.erase(it);
        }
        try {
            reader->PowerDown();
        } catch (const CommsException&) {
            // The reader goes away whether or not the card could be powered down.
        }
    }
    // Runs even when no such reader was open. If one was, it has been destroyed at the end of the
    // block above.
    if (number >= 1 && number <= 4 && InstalledReaderMakers().releaseSerialPort)
        InstalledReaderMakers().releaseSerialPort(*this, number);
}

// Starts from the front each time because CloseReader erases the entry, which would invalidate a
// running iterator.
void CardReaderManager::CloseAllReaders() {
    while (!readers.empty()) CloseReader(readers.front()->number);
}

void CardReaderManager::BroadcastNotification(int code, int except) {
    // The serial numbers are included because a port's mode can put a simulated reader there; the
    // PC/SC range is left out.
    static const int numbers[] = {1, 2, 3, 4, 201, 202, 203, 204, 251, 252, 253, 254};
    for (int number : numbers) {
        if (number == except) continue;
        CardReader* reader = FindReader(number);
        if (!reader) continue;
        // An error from one reader is dropped so that the remaining ones are still notified.
        try {
            reader->SendNotification(code & 0xFF);
        } catch (const CommsException&) {
        }
    }
}

ProcessorCardReader* ProcessorCardReaderManager::OpenProcessorReader(int number) {
    // CardReader is a virtual base, so static_cast cannot go down from it. If the cast fails, the
    // reader stays open in the table.
    auto* reader = dynamic_cast<ProcessorCardReader*>(OpenReader(number));
    if (!reader) throw CommsException(swCardReaderError);
    return reader;
}

}  // namespace cardcomm
