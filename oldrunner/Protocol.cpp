/*
 * Turns a card's answer to reset into a transmission protocol and carries commands over it.
 * CreateProtocol checks and parses the answer, then sets the rate before Init, because T=1 derives
 * its waiting times from it; the caller has to set `reader` before the first Transmit. T=0 sends a
 * command and, where needed, fetches the data with a second exchange. T=1 cuts the command into
 * blocks and keeps its sequence numbers in the object from one command to the next, so they start
 * afresh with a new object.
 */
#include "oldrunner/Protocol.h"

#include "oldrunner/CardReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace oldrunner {

namespace {

// Fi by TA1's high nibble and Di by its low nibble; index 7 of Di is 0 in this runner.
constexpr uint32_t kFi[16] = {372, 372, 558, 744, 1116, 1488, 1860, 0, 0, 512, 768, 1024, 1536, 2048, 0, 0};
// A 0 in either table makes the computed rate 0, which CreateProtocol refuses.
constexpr uint32_t kDi[16] = {0, 1, 2, 4, 8, 16, 32, 0, 12, 20, 0, 0, 0, 0, 0, 0};

unsigned Bits(uint8_t y) { return unsigned(__builtin_popcount(y & 0xF)); }

// Rounds up, so a wait is not cut short: 15371 etu at 9600 baud are 1601.1 ms and give 1602.
uint32_t EtuToMs(uint64_t etu, uint32_t baud) { return uint32_t((etu * 1000 - 1) / baud + 1); }

}  // namespace

Protocol::~Protocol() = default;

// Adds up the length from the format bytes and compares it with `count`; a longer answer fails
// too. In 3B 80 01 81 the second byte announces TD1 alone, which makes 3 bytes; TD1 names T=1,
// which adds a check byte, and 4 matches.
bool IsAtrComplete(const uint8_t* atr, size_t count) {
    if (count < 2) return false;
    size_t need = 2;
    bool tck = false;
    uint8_t y = atr[1] >> 4;
    while (true) {
        need += Bits(y);
        if (!(y & 0x8)) break;
        const size_t td = need - 1;  // TDi is the last byte of its group
        // The next group's size is unknown until its announcing byte has arrived.
        if (td >= count) return false;
        if (atr[td] & 0x0F) tck = true;
        y = atr[td] >> 4;
    }
    need += atr[1] & 0x0F;
    if (tck) ++need;
    return count == need;
}

uint16_t CreateProtocol(const uint8_t* atr, uint16_t count, std::unique_ptr<Protocol>& protocol) {
    protocol.reset();
    // The length check comes first: the reads through `p` below have no bounds test of their own
    // and rely on the announced bytes being there.
    if (!IsAtrComplete(atr, count) || atr[0] != 0x3B) return swBadAtr;
    size_t p = 2;
    uint8_t y = atr[1] >> 4;
    // These values hold where the answer leaves a byte out. Index 1 gives 372 and 1 in the tables,
    // which is the default rate: 3571200 / 372 = 9600.
    uint8_t fi = 1, di = 1, n = 0, wi = 10, ifsc = 32, cwi = 13, bwi = 4, number = 0;
    bool specific = false, implicit = false, tck = false;
    if (y & 0x1) {
        fi = atr[p] >> 4;
        di = atr[p] & 0x0F;
        ++p;
    }
    if (y & 0x2) ++p;
    if (y & 0x4) n = atr[p++];
    if (y & 0x8) {
        const uint8_t td1 = atr[p++];
        number = td1 & 0x0F;
        tck = number != 0;
        y = td1 >> 4;
        if (y & 0x1) {
            const uint8_t ta2 = atr[p++];
            specific = true;
            implicit = (ta2 & 0x10) != 0;
            // TA2 fixes the protocol and overrides the one that TD1 named.
            number = ta2 & 0x0F;
        }
        if (y & 0x2) ++p;
        if (y & 0x4) wi = atr[p++];
        // From the third group on, the bytes matter for T=1 alone; those announced under another
        // protocol are read past.
        while (y & 0x8) {
            const uint8_t td = atr[p++];
            const bool forT1 = (td & 0x0F) == 1;
            if (td & 0x0F) tck = true;
            y = td >> 4;
            if (y & 0x1) {
                const uint8_t ta = atr[p++];
                if (forT1) {
                    if (ta == 0 || ta == 255) return swBadAtr;
                    ifsc = ta;
                }
            }
            if (y & 0x2) {
                const uint8_t tb = atr[p++];
                if (forT1) {
                    bwi = tb >> 4;
                    cwi = tb & 0x0F;
                }
            }
            if (y & 0x4) {
                const uint8_t tc = atr[p++];
                // Only the LRC is offered: a CRC (1) for T=1 and unknown codes are refused.
                if (forT1 && (tc > 1 || (tc == 1 && number == 1))) return swBadAtr;
            }
        }
    }
    if (number > 1) return swBadAtr;
    uint32_t baud = 9600;
    if (specific && !implicit) {
        // TA1's rate applies in this mode alone, otherwise 9600 stays. A TA1 of 95 gives 16 *
        // 3571200 / 512 = 111600 baud.
        baud = kFi[fi] ? kDi[di] * 3571200u / kFi[fi] : 0;
        if (baud == 0) return swBadAtr;
    }
    if (tck) {
        uint8_t x = 0;
        // The check byte is chosen so that the XOR of everything after the first byte is 0.
        for (size_t i = 1; i < count; ++i) x ^= atr[i];
        if (x != 0) return swBadAtr;
    }
    if (number == 1) protocol = std::make_unique<T1>();
    else protocol = std::make_unique<T0>();
    protocol->baud = baud;
    protocol->guardTime = n;
    protocol->Init(di, n, wi, cwi, bwi, ifsc);
    return swOk;
}

// ---- T=0 ----

void T0::Init(uint8_t, uint8_t, uint8_t wi, uint8_t, uint8_t, uint8_t) { waitingTimeMs = uint32_t(wi) * 100; }

uint16_t T0::Exchange(const uint8_t* tpdu, uint16_t length, uint8_t* apdu, uint16_t& answerLength,
                      uint16_t capacity, uint32_t timeoutMs) {
    // The copy is needed because Transmit passes the same buffer for the command and the answer.
    std::vector<uint8_t> command(tpdu, tpdu + length);
    return reader->ExchangeT0(command.data(), length, apdu, answerLength, capacity,
                              std::max(timeoutMs, waitingTimeMs));
}

uint16_t T0::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) {
    if (!reader) return swReaderError;
    // Saved before the answer overwrites `apdu`, for the repeat after 6C.
    uint8_t header[5] = {};
    std::memcpy(header, apdu, std::min<size_t>(length, 5));
    const bool case2 = length == 5;
    unsigned le = 0;
    uint16_t answer = 0;
    uint16_t status;
    if (case2) {
        le = apdu[4];
        status = Exchange(apdu, length, apdu, answer, capacity, timeoutMs);
    } else if (length > 5 && length == apdu[4] + 6u) {
        le = apdu[length - 1];
        // T=0 cannot carry command data and Le in one exchange, so the final Le byte is held back
        // and used in GET RESPONSE.
        const uint16_t sent = uint16_t(length - 1);
        uint8_t sw[2];
        status = Exchange(apdu, sent, sw, answer, 2, timeoutMs);
        if (status != swOk) return status;
        if (answer != 2) return swT0Error;
        unsigned ask = le;
        // With Le 16 and a status of 61 08 the card has 8 bytes ready, so 8 are requested.
        if (sw[0] == 0x61) ask = std::min<unsigned>(le, sw[1]);
        else if (sw[0] != 0x90 || sw[1] != 0x00) {
            // Another status ends the command here: it becomes the return value, and the buffer
            // still holds the command without its Le.
            length = sent;
            return uint16_t(sw[0] << 8 | sw[1]);
        }
        const uint8_t getResponse[5] = {0x00, 0xC0, 0x00, 0x00, uint8_t(ask)};
        status = Exchange(getResponse, 5, apdu, answer, capacity, timeoutMs);
    } else {
        status = Exchange(apdu, length, apdu, answer, capacity, timeoutMs);
    }
    if (status != swOk) return status;
    if (case2 && answer == 2 && apdu[0] == 0x6C) {
        // The second byte after 6C is the length the card accepts; the same header goes again with
        // it.
        header[4] = apdu[1];
        status = Exchange(header, 5, apdu, answer, capacity, timeoutMs);
        if (status != swOk) return status;
    }
    length = answer;
    if (answer < 2 || apdu[answer - 2] != 0x90 || apdu[answer - 1] != 0x00) return swOk;
    if (answer == le + 2) return swOk;
    // A 90 00 whose data length differs from Le becomes 61 and that length. With Le 10, a card
    // that answers 6C 04 and then 4 bytes with 90 00 leaves 61 04 at the end.
    apdu[answer - 2] = 0x61;
    apdu[answer - 1] = uint8_t(answer - 2);
    return swOk;
}

// ---- T=1 ----

void T1::Init(uint8_t, uint8_t, uint8_t, uint8_t cwi, uint8_t bwi, uint8_t ifscValue) {
    ifsc = ifscValue;
    // At 9600 baud a BWI of 4 gives 153600 / 10 + 11 = 15371 etu, and a CWI of 13 gives 8192 + 11
    // = 8203 etu.
    bwtEtu = uint32_t((uint64_t(baud) << bwi) / 10 + 11);
    cwtEtu = (1u << cwi) + 11;
    bwtMs = EtuToMs(bwtEtu, baud);
    cwtMs = EtuToMs(cwtEtu, baud);
    waitMs_ = bwtMs;
}

uint16_t T1::Exchange(uint16_t length) {
    uint8_t lrc = 0;
    for (uint16_t i = 0; i + 1 < length; ++i) lrc ^= send_[i];
    send_[length - 1] = lrc;
    // Keeps the control byte if this is an R-block, so that SendErrorRBlock repeats it rather than
    // building another; 0 means that the last block was of a different kind.
    lastRPcb_ = (send_[1] & 0xC0) == 0x80 ? send_[1] : 0;
    received_ = 0;
    return reader->ExchangeT1Block(send_, length, receive_, received_, sizeof receive_,
                                   std::max(waitMs_, timeoutMs_), cwtMs);
}

uint16_t T1::SendBlock(uint8_t pcb, const uint8_t* info, uint8_t length, bool remember) {
    send_[0] = nad_;
    send_[1] = pcb;
    send_[2] = length;
    if (length) std::memmove(&send_[3], info, length);
    if (remember) {
        // Four bytes are enough: an error R-block overwrites send_[0] to send_[3] and leaves the
        // rest of the information in place, and Exchange computes the LRC again.
        std::memcpy(saved_, send_, 4);
        savedLength_ = uint16_t(length + 4);
    }
    return Exchange(uint16_t(length + 4));
}

uint16_t T1::SendIBlock(const uint8_t* info, size_t length, bool more) {
    if (length >= 256) return swTooLong;
    errorRBlocks_ = retransmissions_ = 0;
    // The number alternates from the second I-block on, across commands too. Number 1 with more to
    // follow gives the control byte 0x60.
    if (sentIBlock_) ns_ ^= 1;
    sentIBlock_ = true;
    return SendBlock(uint8_t(ns_ * 0x40 + (more ? 0x20 : 0)), info, uint8_t(length), true);
}

uint16_t T1::SendErrorRBlock(uint8_t code) {
    // Input still pending from the bad block goes first, or it could be read as the start of the
    // next one.
    reader->DiscardInput(2 * cwtMs);
    if (errorRBlocks_ >= 3) return swT1Error;
    ++errorRBlocks_;
    const uint8_t pcb = lastRPcb_ ? lastRPcb_ : uint8_t(0x80 + nr_ * 0x10 + code);
    return SendBlock(pcb, nullptr, 0, false);
}

uint16_t T1::Retransmit() {
    if (retransmissions_ >= 3) return swT1Error;
    ++retransmissions_;
    std::memcpy(send_, saved_, 4);
    return Exchange(savedLength_);
}

uint16_t T1::Await(bool ack, bool recover) {
    for (;;) {
        // A wait extended by WTX covers one exchange; when the block that followed it is examined
        // here, the normal time is back.
        waitMs_ = bwtMs;
        const uint8_t* b = receive_;
        uint8_t code = 2;
        // A well-formed block is three header bytes, LEN bytes and the LRC, with the two halves of
        // our address byte swapped.
        bool good = received_ > 3 && received_ == b[2] + 4u && b[0] == uint8_t(nad_ << 4 | nad_ >> 4);
        if (good) {
            uint8_t x = 0;
            for (uint16_t i = 0; i < received_; ++i) x ^= b[i];
            if (x != 0) {
                good = false;
                code = 1;
            }
        }
        if (good) {
            const uint8_t pcb = b[1], len = b[2];
            // An R-block with our own block's number and error code 1 or 2 asks for that block
            // again.
            if (len == 0 && (pcb & 0xF0) == 0x80 + ns_ * 0x10 && ((pcb & 0x0F) == 1 || (pcb & 0x0F) == 2)) {
                if (recover) return kRejected;
                const uint16_t status = Retransmit();
                if (status != swOk) return status;
                continue;
            }
            if (pcb >= 0xC0 && pcb <= 0xCF) {
                // IFS (of at least 1 byte) and WTX requests are answered; others are refused.
                if (len == 1 && (pcb == 0xC3 || (pcb == 0xC1 && b[3] != 0))) {
                    const uint8_t value = b[3];
                    if (pcb == 0xC1) ifsc = value;
                    else waitMs_ = EtuToMs(uint64_t(value) * bwtEtu, baud);
                    errorRBlocks_ = retransmissions_ = 0;
                    // The answer is the request's code plus 0x20, so C3 is answered with E3. It
                    // becomes the remembered block that Retransmit sends.
                    const uint16_t status = SendBlock(uint8_t(pcb + 0x20), &value, 1, true);
                    if (status != swOk) return status;
                    continue;
                }
            } else if (ack) {
                // An acknowledgement names the next number expected: 90 after block 0, 80 after
                // block 1.
                if (len == 0 && pcb == (ns_ ? 0x80 : 0x90)) {
                    errorRBlocks_ = retransmissions_ = 0;
                    return swOk;
                }
            } else if ((pcb & ~0x20) == nr_ * 0x40) {
                nr_ ^= 1;
                errorRBlocks_ = retransmissions_ = 0;
                more_ = (pcb & 0x20) != 0;
                // The information moves over the header to the front, where Transmit copies it
                // from, and received_ then counts it alone.
                std::memmove(receive_, receive_ + 3, len);
                received_ = len;
                return swOk;
            }
        }
        const uint16_t status = SendErrorRBlock(code);
        if (status != swOk) return status;
    }
}

uint16_t T1::Transmit(uint8_t* apdu, uint16_t& length, uint16_t capacity, uint32_t timeoutMs) {
    if (!reader) return swReaderError;
    timeoutMs_ = timeoutMs;
    const bool case24 = length == 5 || (length > 5 && length == apdu[4] + 6u);
    const std::vector<uint8_t> command(apdu, apdu + length);
    for (;;) {
        size_t at = 0, d = 0;
        uint16_t status = swOk;
        while (command.size() - at > ifsc) {
            status = SendIBlock(&command[at], ifsc, true);
            if (status == swOk) status = Await(true, true);
            if (status == kRejected) {
                d = 1;
                break;
            }
            if (status != swOk) return status;
            at += ifsc;
        }
        if (d == 0) {
            const size_t rest = command.size() - at;
            status = SendIBlock(&command[at], rest, false);
            if (status == swOk) status = Await(false, true);
            if (status == kRejected) {
                // `d` becomes the length of the recovery block, and `r` leaves out Le. If Le alone
                // is left, r is 0 and d is 2; with 5 bytes left including Le, r is 4 and d is 1.
                const long r = long(rest) - (case24 ? 1 : 0);
                d = r <= 1 ? size_t(r + 2) : 1;
            } else if (status != swOk) {
                return status;
            }
        }
        if (d == 0) break;
        // Recovery: a block too short to be a command, with the rejected block's N(S); the card
        // must answer 67 00 before the command goes again.
        ns_ ^= 1;
        const uint8_t filler[3] = {};
        status = SendIBlock(filler, d, false);
        if (status == swOk) status = Await(false, false);
        if (status != swOk) return status;
        if (received_ != 2 || receive_[0] != 0x67 || receive_[1] != 0x00) return swT1Error;
    }
    if (received_ > capacity) return swT1Error;
    std::memcpy(apdu, receive_, received_);
    size_t total = received_;
    while (more_) {
        // The R-block with the next expected number acknowledges the last part and asks for the
        // following one.
        uint16_t status = SendBlock(uint8_t(0x80 + nr_ * 0x10), nullptr, 0, true);
        if (status == swOk) status = Await(false, false);
        if (status != swOk) return status;
        // Checked before the copy, so an answer too long for the buffer fails instead of being
        // cut.
        if (total + received_ > capacity) return swT1Error;
        std::memcpy(apdu + total, receive_, received_);
        total += received_;
    }
    length = uint16_t(total);
    return swOk;
}

}  // namespace oldrunner
