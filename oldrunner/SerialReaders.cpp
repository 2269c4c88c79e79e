/*
 * Turns general card calls into the byte sequences of two serial reader models. Open identifies
 * the reader, ResetCard fetches the answer to reset and builds the protocol object from it, and
 * Transmit hands an APDU to that object, which comes back through ExchangeT0 or ExchangeT1Block.
 * cardState ties these steps together: removals that the reader reports are recorded there and
 * later turned into a status. Open comes first, and Transmit returns swCardNotReset until
 * ResetCard has built a protocol. Trevik handles the T=0 procedure bytes here, while Pondrel sends
 * a TPDU in one frame and takes one frame back.
 */
#include "oldrunner/SerialReaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace oldrunner {

namespace {

constexpr uint8_t kAck = 0x06;
// A one-byte removal notice; WaitForByte records it like a "#0" report but ends the wait with a
// failing status.
constexpr uint8_t kCardGone = 0x0F;
constexpr uint8_t kStx = 0x02, kEtx = 0x03;

// kind is 1 for bytes going to the card and 2 for bytes coming from it.
void Trace(const uint8_t* bytes, size_t length, int kind) {
    if (traceCallback) traceCallback(bytes, uint16_t(length), kind);
}

// Accepts 0x60 to 0x6F and 0x90 to 0x9F. The range includes 0x60, which in T=0 only asks for more
// time, so the caller has to sort that byte out first.
bool IsSw1(uint8_t b) { return (b & 0xF0) == 0x60 || (b & 0xF0) == 0x90; }

}  // namespace

// ---- Trevik ----

void Trevik::ApplyReport(uint8_t report) {
    // Removal of a card that was reset gives kCardPulled, so the running session can be told of
    // it; in any other state the result is plain kNoCard.
    if (report == '0') cardState = cardState == kCardReset ? kCardPulled : kNoCard;
    // An insertion does not cancel kCardPulled: a card swapped between two calls must not pass for
    // the one that was reset. CheckCard and ResetCard clear that state.
    if (report == '1' && cardState != kCardPulled) cardState = kCardPresent;
}

// Reports that arrive in front of the expected byte are applied and skipped, and each read gets
// the full time-out again. A "#0" does not end the wait, so swOk does not prove that the card is
// still there; SendTransparent therefore looks at cardState afterwards.
uint16_t Trevik::WaitForByte(uint8_t expected, uint32_t timeoutMs) {
    for (;;) {
        uint8_t b;
        if (port_.ReadByte(b, timeoutMs) != kSerialOk) return swNoReader;
        // The expected byte is tested before the special ones because it may be a checksum: an XOR
        // of 0x23 is also '#', and one of 0x0F is also kCardGone.
        if (b == expected) return swOk;
        if (b == kCardGone) {
            ApplyReport('0');
            return cardState == kCardPulled ? swCardPulled : swNoCard;
        }
        if (b != '#') return swReaderError;
        uint8_t report;
        if (port_.ReadByte(report, timeoutMs) != kSerialOk) return swNoReader;
        if (report != '0' && report != '1') return swReaderError;
        ApplyReport(report);
    }
}

// Skips whatever is neither the acknowledgement nor a report, where WaitForByte would return
// swReaderError. The wait ends with the acknowledgement or when a read fails, for instance after a
// silent second.
uint16_t Trevik::LenientAck() {
    for (;;) {
        uint8_t b;
        if (port_.ReadByte(b, 1000) != kSerialOk) return swNoReader;
        if (b == kAck) return swOk;
        if (b == '#') {
            uint8_t report;
            if (port_.ReadByte(report, 1000) != kSerialOk) return swNoReader;
            ApplyReport(report);
        }
    }
}

uint16_t Trevik::Send(std::vector<uint8_t> bytes) {
    return port_.Write(bytes.data(), bytes.size()) == kSerialOk ? uint16_t(swOk) : uint16_t(swNoReader);
}

uint16_t Trevik::ShortCommand(uint8_t x, bool lenient) {
    // The second x stands where DataCommand puts its XOR: the XOR of a single byte is that byte.
    const uint16_t sent = Send({0x00, 0x4B, 0x01, x, x});
    if (sent != swOk) return sent;
    return lenient ? LenientAck() : WaitForAck();
}

uint16_t Trevik::ModeCommand(uint8_t mode) {
    // Mode 3 goes out as 4B 01 13 13, without the leading 0x00 that ShortCommand sends.
    const uint8_t m = uint8_t(mode + 0x10);
    const uint16_t sent = Send({0x4B, 0x01, m, m});
    return sent != swOk ? sent : WaitForAck();
}

// The count and the XOR frame the data, and the XOR covers the data only: A0 05 is sent as 00 48
// 02 A0 05 A5.
uint16_t Trevik::DataCommand(const uint8_t* data, uint8_t count) {
    std::vector<uint8_t> bytes = {0x00, 0x48, count};
    uint8_t x = 0;
    for (uint8_t i = 0; i < count; ++i) {
        bytes.push_back(data[i]);
        x ^= data[i];
    }
    bytes.push_back(x);
    const uint16_t sent = Send(std::move(bytes));
    return sent != swOk ? sent : WaitForAck();
}

uint16_t Trevik::SetIndicator(int activity) {
    // Activity 0 is idle, 1 is an exchange in progress, and other values, such as the 5 that
    // Transmit passes after a failure, select mode 1. Only the busy mode depends on the reader
    // variant.
    const uint8_t mode = activity == 0 ? 2 : activity == 1 ? (external_ ? 6 : 3) : 1;
    return ModeCommand(mode);
}

uint16_t Trevik::Open() {
    // The old protocol object belongs to an earlier session; dropping it makes Transmit refuse
    // until the next ResetCard.
    protocol_.reset();
    if (port_.Configure(19200, true) != kSerialOk) return swPortBusy;
    // The lenient wait lets bytes still arriving from before the command pass without failing the
    // start-up.
    uint16_t status = ShortCommand(0x96, true);
    if (status != swOk) return status;
    port_.Pause(300);
    status = ShortCommand(0x99);
    if (status != swOk) return status;
    // The identification: "I", a byte we do not use, the name's length, the name, its XOR.
    uint8_t ignored, length;
    if (WaitForByte('I', 1000) != swOk || port_.ReadByte(ignored, 1000) != kSerialOk ||
        port_.ReadByte(length, 1000) != kSerialOk)
        return swReaderError;
    std::string text;
    uint8_t x = 0;
    for (uint8_t i = 0; i < length; ++i) {
        uint8_t b;
        if (port_.ReadByte(b, 1000) != kSerialOk) return swReaderError;
        text.push_back(char(b));
        x ^= b;
    }
    name = text;
    // Compares only the start of the name. The result selects the busy mode in SetIndicator and
    // the extra command in PowerDown.
    external_ = name.rfind("Trevik extern", 0) == 0;
    if (WaitForByte(x, 1000) != swOk) return swReaderError;
    return SetIndicator(0);
}

void Trevik::PowerDown() {
    // The second command goes only to an external reader that acknowledged mode 0. Its result is
    // dropped, since the caller gets no status.
    if (ModeCommand(0) == swOk && external_) ShortCommand(0x90, true);
}

// Sends nothing to the reader: it works through the reports already waiting and answers from
// cardState.
uint16_t Trevik::CheckCard() {
    // Has to precede the loop, because ApplyReport ignores an insertion while the state is
    // kCardPulled.
    if (cardState == kCardPulled) cardState = kNoCard;
    uint8_t b;
    while (port_.PollByte(b) == kSerialOk) {
        if (b != '#') continue;
        uint8_t report;
        // The '#' may have come in ahead of its second byte, so this read waits instead of
        // polling.
        if (port_.ReadByte(report, 1000) != kSerialOk) return swNoReader;
        if (report != '0' && report != '1') return swReaderError;
        ApplyReport(report);
    }
    return cardState == kNoCard ? uint16_t(swNoCard) : uint16_t(swOk);
}

// Repeats the request, up to five times, only when the reader answers with another type of report;
// any other failure returns at once. The state becomes kCardReset only after the protocol is built
// and the reader is set up for it.
uint16_t Trevik::ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) {
    length = 0;
    if (cardState == kCardPulled) cardState = kNoCard;
    // With the old session over, a removal during the reset is reported as swNoCard, not as
    // swCardPulled.
    if (cardState == kCardReset) cardState = kCardPresent;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Send({0x00, '!'}) != swOk) return swNoReader;
        const uint16_t status = WaitForByte('!', 5000);
        if (status != swOk) return status;
        uint8_t type, count;
        if (port_.ReadByte(type, 1000) != kSerialOk || port_.ReadByte(count, 1000) != kSerialOk)
            return swReaderError;
        if (type != 8) {
            // Another report: its bytes and one more are dropped.
            for (int i = 0; i <= count; ++i) {
                uint8_t b;
                if (port_.ReadByte(b, 1000) != kSerialOk) return swReaderError;
            }
            continue;
        }
        // Must stay ahead of the loop, which stores count bytes in a 33-byte array.
        if (count > 33) return swReaderError;
        uint8_t answer[33];
        uint8_t x = 0, check;
        for (uint8_t i = 0; i < count; ++i) {
            if (port_.ReadByte(answer[i], 1000) != kSerialOk) return swReaderError;
            x ^= answer[i];
        }
        if (port_.ReadByte(check, 1000) != kSerialOk || check != x) return swReaderError;
        // Only the caller's copy is cut to capacity; CreateProtocol gets the whole answer. The
        // copy is made first, so the caller has the bytes even when the protocol or the settings
        // fail.
        length = std::min<uint16_t>(count, capacity);
        std::memcpy(atr, answer, length);
        const uint16_t built = CreateProtocol(answer, count, protocol_);
        if (built != swOk) return built;
        // The protocol object reaches the card through this pointer, so it is set before any
        // Transmit.
        protocol_->reader = this;
        const uint16_t set = SetSpeedAndParameters();
        if (set != swOk) return set;
        cardState = kCardReset;
        return swOk;
    }
    return swCardError;
}

uint16_t Trevik::SetSpeedAndParameters() {
    // The divisor is sent as a negative number in one byte: at 9600 baud 921600 / 9600 is 96, and
    // -96 is 0xA0.
    const uint8_t divisor = uint8_t(-std::lround(921600.0 / protocol_->baud));
    uint16_t status = DataCommand(&divisor, 1);
    if (status == swOk) status = ShortCommand(0x00);
    if (status == swOk) status = ShortCommand(0x21);
    if (status != swOk) return status;
    // The block read after command 0x21 is 40 08 0B, then 0x0B = 11 parameter bytes, then their
    // XOR; the three leading bytes are not part of the XOR.
    uint8_t block[15];
    for (uint8_t& b : block)
        if (port_.ReadByte(b, 1000) != kSerialOk) return swReaderError;
    uint8_t x = 0;
    for (int i = 3; i < 14; ++i) x ^= block[i];
    if (block[0] != 0x40 || block[1] != 0x08 || block[2] != 0x0B || block[14] != x) return swReaderError;
    // The parameters are read, changed and written back: two are replaced, the other seven of the
    // first nine return as they came, and the last two are not sent.
    uint8_t* parameters = block + 3;
    parameters[7] = protocol_->guardTime;
    parameters[8] = protocol_->number == 0 ? 1 : 0;
    status = DataCommand(parameters, 9);
    return status != swOk ? status : ShortCommand(0x20);
}

// Brackets the exchange with the busy and idle indicators. After a success the result of the idle
// command becomes the result of the call, so a reader lost at that point is noticed.
uint16_t Trevik::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) {
    if (!protocol_) return swCardNotReset;
    const uint16_t busy = SetIndicator(1);
    if (busy != swOk) return busy;
    const uint16_t status = protocol_->Transmit(apdu, length, capacity, timeoutMs);
    if (status == swOk) return SetIndicator(0);
    // The result is ignored so that the status of the failed exchange reaches the caller.
    SetIndicator(5);
    return status;
}

uint16_t Trevik::SendTransparent(bool t0, const uint8_t* bytes, size_t count) {
    const uint16_t sent = t0 ? Send({0x00, 'A'}) : Send({'A'});
    if (sent != swOk) return sent;
    // Catches a removal that was recorded before this exchange; the check after the
    // acknowledgement catches a "#0" that WaitForAck took in while still returning swOk.
    if (cardState == kCardPulled) return swCardPulled;
    const uint16_t ack = WaitForAck();
    if (ack != swOk) return ack;
    if (cardState == kCardPulled) return swCardPulled;
    return port_.Write(bytes, count) == kSerialOk ? uint16_t(swOk) : uint16_t(swNoReader);
}

// The byte 0x00 ends the transparent exchange. Callers pass the status they want to return, a
// failure included, and it is replaced only when this write fails.
uint16_t Trevik::EndExchange(uint16_t status) {
    if (port_.WriteByte(0x00) != kSerialOk) return swNoReader;
    return status;
}

int Trevik::ReadTraced(uint8_t& byte, uint32_t timeoutMs) {
    const int r = port_.ReadByte(byte, timeoutMs);
    if (r == kSerialOk) Trace(&byte, 1, 2);
    return r;
}

// Takes a bare header (4 bytes), a header with Le (5), or a header with Lc and data. The answer is
// the data followed by SW1 and SW2, and swOk means that the exchange worked, whatever the card's
// status word says.
uint16_t Trevik::ExchangeT0(const uint8_t* tpdu, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                            uint16_t capacity, uint32_t timeoutMs) {
    answerLength = 0;
    if (length < 4) return swWrongLength;
    const uint8_t ins = tpdu[1];
    uint8_t header[5] = {tpdu[0], tpdu[1], tpdu[2], tpdu[3], 0};
    size_t toSend = 0, expected = 0;
    if (length == 5) {
        header[4] = tpdu[4];
        expected = tpdu[4];
    } else if (length > 5) {
        header[4] = tpdu[4];
        // One byte more than the data is a trailing Le, which T=0 cannot carry in the same TPDU.
        // With Lc = 2, a length of 7 is sent, 8 gives swT0Error and 9 gives swWrongLength.
        if (length == tpdu[4] + 6) return swT0Error;
        if (length != tpdu[4] + 5) return swWrongLength;
        toSend = tpdu[4];
    }
    // The later writes to answer rely on this check: received never passes expected, and two more
    // bytes hold the status. An Le of 0x10 needs a capacity of 18.
    if (capacity < expected + 2) return swWrongLength;
    Trace(tpdu, length, 1);
    uint16_t status = SendTransparent(true, header, 5);
    if (status != swOk) return EndExchange(status);
    const uint8_t* data = tpdu + 5;
    size_t sent = 0, received = 0;
    // Procedure bytes while data remains to be sent, then while answer bytes are expected.
    for (;;) {
        uint8_t b;
        if (ReadTraced(b, timeoutMs) != kSerialOk) return sent < toSend ? EndExchange(swCardTimeout) : uint16_t(swCardTimeout);
        // The card asks for more time, and the next read starts a new time-out. The test must come
        // before IsSw1, which would accept 0x60 as a status.
        if (b == 0x60) continue;
        // The status may come before all data has moved, for instance when the card refuses the
        // header; answerLength then covers what was received and the two status bytes.
        if (IsSw1(b)) {
            uint8_t sw2;
            if (ReadTraced(sw2, timeoutMs) != kSerialOk) return EndExchange(swCardTimeout);
            answer[received] = b;
            answer[received + 1] = sw2;
            answerLength = uint16_t(received + 2);
            return EndExchange(swOk);
        }
        // INS, or INS with its lowest bit flipped, asks for all remaining bytes; the complements
        // ask for one. For INS B0 these are B0 and B1 against 4F and 4E.
        const bool all = b == ins || b == (ins ^ 1);
        const bool one = b == (ins ^ 0xFF) || b == (ins ^ 0xFE);
        if (!all && !one) return EndExchange(swT0Error);
        if (sent < toSend) {
            const size_t n = all ? toSend - sent : 1;
            // Each portion is a transparent exchange of its own, with a new 'A' and
            // acknowledgement.
            status = SendTransparent(true, data + sent, n);
            if (status != swOk) return EndExchange(status);
            sent += n;
            continue;
        }
        if (received >= expected) {
            if (one) return EndExchange(swT0Error);
            continue;  // nothing left to read: wait for the status
        }
        const size_t n = all ? expected - received : 1;
        for (size_t i = 0; i < n; ++i)
            if (ReadTraced(answer[received++], timeoutMs) != kSerialOk) return EndExchange(swCardTimeout);
    }
}

uint16_t Trevik::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                                 uint16_t capacity, uint32_t blockTimeoutMs, uint32_t charTimeoutMs) {
    answerLength = 0;
    Trace(block, length, 1);
    const uint16_t status = SendTransparent(false, block, length);
    if (status != swOk) return EndExchange(status);
    uint8_t b;
    if (port_.ReadByte(b, blockTimeoutMs) != kSerialOk) return swCardTimeout;
    std::vector<uint8_t> got = {b};
    // The third byte gives the length of the information field, and four more bytes surround it: a
    // value of 5 means 9 bytes in all. The first condition keeps got[2] from being read too early.
    while (got.size() < 4 || got.size() < size_t(got[2]) + 4) {
        if (port_.ReadByte(b, charTimeoutMs) != kSerialOk) return EndExchange(swCardTimeout);
        got.push_back(b);
    }
    Trace(got.data(), got.size(), 2);
    // A block larger than the buffer is cut without an error, though the trace shows it whole.
    answerLength = uint16_t(std::min<size_t>(got.size(), capacity));
    std::memcpy(answer, got.data(), answerLength);
    return EndExchange(swOk);
}

// answerLength is an exact count that the caller must know beforehand: fewer bytes end in
// swCardTimeout, and further ones stay unread. These bytes are not traced.
uint16_t Trevik::ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* answer, uint16_t answerLength,
                             uint32_t firstTimeoutMs, uint32_t nextTimeoutMs) {
    const uint16_t status = SendTransparent(false, bytes, length);
    if (status != swOk) return EndExchange(status);
    for (uint16_t i = 0; i < answerLength; ++i)
        if (port_.ReadByte(answer[i], i == 0 ? firstTimeoutMs : nextTimeoutMs) != kSerialOk)
            return EndExchange(swCardTimeout);
    return EndExchange(swOk);
}

// Returns once no byte has come for timeoutMs, or when a read fails otherwise; a line that keeps
// sending holds it here.
uint16_t Trevik::DiscardInput(uint32_t timeoutMs) {
    uint8_t b;
    while (port_.ReadByte(b, timeoutMs) == kSerialOk) {
    }
    return swOk;
}

// ---- Pondrel ----

bool Pondrel::SendFrame(uint8_t command, const uint8_t* data, size_t length) {
    // The length field has one byte. Longer data is refused before anything is sent, and Command
    // returns its sendFailure status.
    if (length > 255) return false;
    static const char digits[] = "0123456789ABCDEF";
    std::vector<uint8_t> bytes = {0x01, command, uint8_t(length)};
    bytes.insert(bytes.end(), data, data + length);
    // The LRC covers the 0x01, the command, the length and the data, before they become
    // characters. Command 3 with data 00 01 is sent as STX, 010302000101, ETX.
    uint8_t lrc = 0;
    for (uint8_t b : bytes) lrc ^= b;
    bytes.push_back(lrc);
    std::vector<uint8_t> frame = {kStx};
    for (uint8_t b : bytes) {
        frame.push_back(uint8_t(digits[b >> 4]));
        frame.push_back(uint8_t(digits[b & 15]));
    }
    frame.push_back(kEtx);
    return port_.Write(frame.data(), frame.size()) == kSerialOk;
}

// Two characters make one byte, high digit first: '3' and 'A' give 0x3A. Each decoded byte also
// enters lrc_, which ReceiveFrame clears at the start of a frame.
uint16_t Pondrel::ReadHexByte(uint8_t& byte, uint32_t timeoutMs) {
    uint8_t value = 0;
    for (int i = 0; i < 2; ++i) {
        uint8_t c;
        if (port_.ReadByte(c, timeoutMs) != kSerialOk) return swCardTimeout;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return swReaderError;
        value = uint8_t(value << 4 | digit);
    }
    lrc_ ^= value;
    byte = value;
    return swOk;
}

uint16_t Pondrel::ReceiveFrame(Frame& frame, uint8_t* data, size_t capacity, uint32_t firstMs, uint32_t nextMs) {
    frame = Frame{};
    lrc_ = 0;
    uint8_t b;
    int r = port_.ReadByte(b, firstMs);
    if (r != kSerialOk) {
        // Only silence before the first byte sets none; Open uses it to tell a missing frame from
        // a damaged one.
        frame.none = r == kSerialTimeout;
        return r == kSerialTimeout ? swCardTimeout : swPortBusy;
    }
    if (b != kStx) return swReaderError;
    uint8_t first, high, low, count;
    uint16_t status;
    if ((status = ReadHexByte(first, nextMs)) != swOk) return status;
    if (first != 0x01) return swReaderError;
    if ((status = ReadHexByte(high, nextMs)) != swOk || (status = ReadHexByte(low, nextMs)) != swOk ||
        (status = ReadHexByte(count, nextMs)) != swOk)
        return status;
    frame.status = uint16_t(high << 8 | low);
    size_t length = count;
    // 0xFF is a mark that a two-byte length follows: FF 01 02 means 258 data bytes, and a length
    // of 255 itself has to come as FF 00 FF.
    if (count == 0xFF) {
        if ((status = ReadHexByte(high, nextMs)) != swOk || (status = ReadHexByte(low, nextMs)) != swOk)
            return status;
        length = size_t(high << 8 | low);
    }
    for (size_t i = 0; i < length; ++i) {
        if ((status = ReadHexByte(b, nextMs)) != swOk) return status;
        if (i < capacity) data[i] = b;  // bytes beyond the buffer are counted, not stored
    }
    frame.length = length;
    if ((status = ReadHexByte(b, nextMs)) != swOk) return status;  // the LRC
    r = port_.ReadByte(b, nextMs);
    if (r != kSerialOk) return r == kSerialTimeout ? swCardTimeout : swPortBusy;
    // ReadHexByte has folded the received LRC into lrc_ as well, so an intact frame leaves zero.
    if (b != kEtx || lrc_ != 0) return swReaderError;
    return swOk;
}

// Also updates cardState, so it should run once for each answer. The greeting codes FF00 and FF01
// would end in swReaderError here, which is why Open reads those frames with ReceiveFrame.
uint16_t Pondrel::Translate(uint16_t status) {
    switch (status) {
    case 0x9000: case 0x9001: return swOk;
    case 0x6002:
        cardState = cardState == kCardReset ? kCardPulled : kNoCard;
        return cardState == kCardPulled ? swCardPulled : swNoCard;
    case 0x6004: cardState = kCardPulled; return swCardPulled;
    case 0x6020: return swCardError;
    default: return swReaderError;
    }
}

// Does not compare frame.length with capacity: a caller must check it before using the answer,
// since bytes beyond the buffer were only counted.
uint16_t Pondrel::Command(uint8_t command, const std::vector<uint8_t>& data, uint16_t sendFailure, Frame& frame,
                          uint8_t* answer, size_t capacity, uint32_t firstMs, uint32_t nextMs) {
    if (!SendFrame(command, data.data(), data.size())) return sendFailure;
    const uint16_t received = ReceiveFrame(frame, answer, capacity, firstMs, nextMs);
    return received != swOk ? received : Translate(frame.status);
}

uint16_t Pondrel::Open() {
    // DTR is held low for 100 ms and comes up again in Configure; the greeting is awaited after
    // that.
    port_.ClearDtr();
    port_.Pause(100);
    if (port_.Configure(9600, false) != kSerialOk) return swPortBusy;
    // The reader greets with FF00 and the byte 12, perhaps followed by an empty FF01.
    Frame frame;
    uint8_t data[21];
    uint16_t status = ReceiveFrame(frame, data, sizeof data, 5000, 1000);
    if (frame.none) return swNoReader;
    if (status != swOk) return status;
    if (frame.status != 0xFF00 || frame.length != 1 || data[0] != 0x12) return swReaderError;
    status = ReceiveFrame(frame, data, sizeof data, 50, 1000);
    if (!frame.none) {
        if (status != swOk) return status;
        if (frame.status != 0xFF01 || frame.length != 0) return swReaderError;
    }
    if ((status = Command(3, {0x00, 0x01}, swPortBusy, frame, data, sizeof data)) != swOk) return status;
    if (frame.length != 0) return swReaderError;
    // The port changes speed only now because the answer to command 3 still arrives at 9600 baud.
    if (port_.Configure(57600, false) != kSerialOk) return swPortBusy;
    if ((status = Command(6, {0x02}, swPortBusy, frame, data, sizeof data)) != swOk) return status;
    if (frame.length != 0) return swReaderError;
    if ((status = Command(1, {}, swPortBusy, frame, data, sizeof data)) != swOk) return status;
    if (frame.length != 16) return swReaderError;
    // The 16 status bytes carry the name in the first ten and the card switch in bit 0 of the
    // last.
    cardState = (data[15] & 1) ? kCardPresent : kNoCard;
    name = "Pondrel " + std::string(reinterpret_cast<const char*>(data), 10);
    return swOk;
}

void Pondrel::PowerDown() {
    if (cardState != kCardReset) return;
    Frame frame;
    uint8_t data[21];
    Command(0x81, {}, swNoReader, frame, data, sizeof data);
}

// Asks the reader each time instead of waiting for reports, so it costs one command and its
// answer.
uint16_t Pondrel::CheckCard() {
    Frame frame;
    uint8_t data[21];
    const uint16_t status = Command(1, {}, swPortBusy, frame, data, sizeof data);
    if (status != swOk) return status;
    if (frame.length != 16) return swReaderError;
    if (!(data[15] & 1)) {
        cardState = kNoCard;
        return swNoCard;
    }
    // A card that is still reset keeps its state; otherwise a mere check would lose the session.
    if (cardState != kCardReset) cardState = kCardPresent;
    return swOk;
}

uint16_t Pondrel::ResetCard(uint8_t* atr, uint16_t& length, uint16_t capacity) {
    length = 0;
    if (cardState == kCardPulled) cardState = kNoCard;
    if (cardState == kCardReset) cardState = kCardPresent;
    Frame frame;
    uint8_t answer[34];
    const uint16_t status = Command(0x80, {}, swReaderError, frame, answer, sizeof answer, 5000, 1000);
    if (status != swOk) return status;
    // A valid answer to reset has at most 33 bytes: a longer one is not one.
    if (frame.length > sizeof answer) return swBadAtr;
    // The protocol gets the full answer and only the caller's copy is cut; when it is refused,
    // length stays 0.
    const uint16_t built = CreateProtocol(answer, uint16_t(frame.length), protocol_);
    if (built != swOk) return built;
    protocol_->reader = this;
    cardState = kCardReset;
    length = uint16_t(std::min<size_t>(frame.length, capacity));
    std::memcpy(atr, answer, length);
    return swOk;
}

uint16_t Pondrel::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) {
    // protocol_ is empty until ResetCard has built it; its Transmit comes back to this object for
    // the exchange.
    if (!protocol_) return swCardNotReset;
    return protocol_->Transmit(apdu, length, capacity, timeoutMs);
}

uint16_t Pondrel::ExchangeT0(const uint8_t* tpdu, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                             uint16_t capacity, uint32_t timeoutMs) {
    answerLength = 0;
    std::vector<uint8_t> command(tpdu, tpdu + length);
    // A header alone, or a header with Le, gets a P3 of 0 after the header.
    if (length == 4 || length == 5) command.insert(command.begin() + 4, 0x00);
    Trace(tpdu, length, 1);
    Frame frame;
    const uint16_t status = Command(0xA0, command, swNoReader, frame, answer, capacity, timeoutMs, timeoutMs);
    if (status != swOk) return status;
    // Has to come before the length is narrowed and traced, as the frame may report more bytes
    // than answer holds.
    if (frame.length > capacity) return swTooLong;
    answerLength = uint16_t(frame.length);
    Trace(answer, answerLength, 2);
    return swOk;
}

// The block time-out applies to the wait for STX, and the character time-out to each character
// after it.
uint16_t Pondrel::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* answer, uint16_t& answerLength,
                                  uint16_t capacity, uint32_t blockTimeoutMs, uint32_t charTimeoutMs) {
    answerLength = 0;
    Trace(block, length, 1);
    Frame frame;
    const uint16_t status = Command(0xA1, std::vector<uint8_t>(block, block + length), swNoReader, frame, answer,
                                    capacity, blockTimeoutMs, charTimeoutMs);
    if (status != swOk) return status;
    if (frame.length > capacity) return swTooLong;
    answerLength = uint16_t(frame.length);
    Trace(answer, answerLength, 2);
    return swOk;
}

}  // namespace oldrunner
