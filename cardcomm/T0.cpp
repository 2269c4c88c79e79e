#include "cardcomm/T0.h"

#include <cstring>

#include "errors/Errors.h"

namespace cardcomm {

namespace {

constexpr uint16_t MaxT0Answer = 258;  // 256 data bytes and SW1 SW2

bool IsStatus(const uint8_t* sw, uint8_t sw1) { return sw[0] == sw1; }

}  // namespace

void T0::Init() { waitingTime = uint32_t(WI) * 100; }

uint16_t T0::Receive(const uint8_t* header) {
    const uint16_t n = reader->ReceiveT0Data(header, receiveBuffer, AtLeastMinimumWait(waitingTime));
    // No answer of T=0 is longer than 256 data bytes and a status word, nor shorter than the
    // status word.
    if (n < 2 || n > MaxT0Answer) throw CommsException(swT0Error);
    return n;
}

uint16_t T0::GetResponse(uint8_t* buffer, uint16_t capacity, uint16_t received, uint8_t p3,
                         uint32_t limit) {
    uint8_t header[5] = {0x00, 0xC0, 0x00, 0x00, p3};
    for (;;) {
        const uint32_t announced = header[4] == 0 ? 256 : header[4];
        if (limit != 0 && limit < announced) header[4] = uint8_t(limit);
        const uint32_t asked = header[4] == 0 ? 256 : header[4];
        const uint16_t n = Receive(header);
        const uint32_t data = n - 2u;
        if (data > asked) throw CommsException(swT0Error);
        if (uint32_t(received) + n > capacity) throw CommsException(swResponseTooLong);
        std::memcpy(buffer + received, receiveBuffer, n);
        received = uint16_t(received + data);
        const uint8_t* sw = buffer + received;
        if (sw[0] != 0x61) break;
        if (limit != 0) {
            limit -= data;
            if (limit == 0) break;
        }
        // A card that keeps announcing data without sending any would hold the terminal here
        // for ever; its last status word is the answer.
        if (data == 0) break;
        header[4] = sw[1];
    }
    return uint16_t(received + 2);
}

void T0::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!reader) throw CommsException(swCardReaderError);
    if (length < 4) throw CommsException(swCommandTooShort);
    if (buffer[0] == 0xFF) throw CommsException(swReservedCLA);
    if ((buffer[1] & 0xF0) == 0x60 || (buffer[1] & 0xF0) == 0x90) throw CommsException(swReservedINS);
    if (capacity < 2) throw CommsException(swResponseTooLong);

    ApduInfo info;
    AnalyseCommandApdu(buffer, length, info);
    const uint32_t timeout = AtLeastMinimumWait(waitingTime);

    // CLA INS P1 P2 P3 and up to 255 data bytes.
    uint8_t header[5 + 255];
    std::memcpy(header, buffer, 4);

    // Copies one ReceiveT0Data answer of n bytes to the caller's buffer.
    auto takeAnswer = [&](uint16_t n) {
        if (n > capacity) throw CommsException(swResponseTooLong);
        std::memcpy(buffer, receiveBuffer, n);
        length = n;
    };
    // The 6C xx repeat: the same header with P3 = xx.
    auto repeatWith = [&](uint8_t p3) {
        header[4] = p3;
        takeAnswer(Receive(header));
    };

    if (info.Lc == 0) {
        if (info.Le < 0) {  // case 1
            header[4] = 0;
            reader->SendT0Header(header, buffer, timeout);
            length = 2;
            return;
        }
        // GET RESPONSE stops at Le; an Le coded as 0 sets no limit.
        const uint32_t limit = uint32_t(info.Le);
        if (!info.extended || (info.Le >= 1 && info.Le <= 256)) {  // case 2
            header[4] = uint8_t(info.Le);
            takeAnswer(Receive(header));
            if (length != 2) return;
            if (IsStatus(buffer, 0x61)) {
                length = GetResponse(buffer, capacity, 0, buffer[1], limit);
            } else if (IsStatus(buffer, 0x6C)) {
                if (buffer[1] == 0) {
                    buffer[0] = 0x90;
                    buffer[1] = 0x00;
                } else {
                    repeatWith(buffer[1]);
                }
            }
            return;
        }
        // Extended case 2 asking for more than one T=0 answer can carry.
        header[4] = 0;
        const uint16_t n = Receive(header);
        takeAnswer(n);
        if (n == 2) {
            if (IsStatus(buffer, 0x61)) length = GetResponse(buffer, capacity, 0, buffer[1], limit);
            else if (IsStatus(buffer, 0x6C)) repeatWith(buffer[1]);
            return;
        }
        if (n != MaxT0Answer) throw CommsException(swT0Error);
        return;
    }

    if (info.Lc < 256 && info.Le < 256) {  // case 3 or 4 in one TPDU
        header[4] = uint8_t(info.Lc);
        std::memcpy(header + 5, info.data, info.Lc);
        reader->SendT0Data(header, buffer, timeout);
    } else {
        // The whole APDU travels in ENVELOPE commands.
        const uint8_t envelope[4] = {0x00, 0xC2, 0x00, 0x00};
        std::memcpy(header, envelope, 4);
        uint8_t sw[2] = {};
        bool failed = false;
        for (uint32_t at = 0; at < length;) {
            const uint32_t piece = length - at > 255 ? 255 : length - at;
            header[4] = uint8_t(piece);
            std::memcpy(header + 5, buffer + at, piece);
            at += piece;
            reader->SendT0Data(header, sw, timeout);
            if (sw[0] != 0x90 || sw[1] != 0x00) {
                failed = true;
                break;
            }
        }
        if (!failed) {
            header[4] = 0;
            reader->SendT0Header(header, sw, timeout);
        }
        buffer[0] = sw[0];
        buffer[1] = sw[1];
    }
    length = 2;
    if (info.Le < 0) return;
    const bool ok = buffer[0] == 0x90 && buffer[1] == 0x00;
    if (ok || IsStatus(buffer, 0x61)) {
        length = GetResponse(buffer, capacity, 0, ok ? 0 : buffer[1], uint32_t(info.Le));
    }
}

}  // namespace cardcomm
