// A contactless type A card for tests, one frame at a time in the readers' frame layout: a frame
// to the card starts with the number of valid bits of its last byte (a block frame ends with a
// filler byte 0x00 of 0 bits); an answer starts with 0x08, the bit count of its first byte.
//
// The card answers the wake-up (ATQA 04 00), one cascade level of anticollision and select with
// a 4-byte UID, RATS with its ATS, S(DESELECT) and I-blocks with chaining in both directions and
// an optional CID. Its CRC_A is computed bit by bit here, apart from the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

class ContactlessTestCard {
public:
    using Bytes = std::vector<uint8_t>;

    Bytes uid = {0x11, 0x22, 0x33, 0x44};
    // TL, T0 (FSCI 8; TA1, TB1 and TC1 follow), TA1, TB1, TC1 (CID supported).
    Bytes ats = {0x05, 0x78, 0x80, 0x70, 0x02};
    // The response APDU to a command APDU; by default the command's data and 90 00.
    std::function<Bytes(const Bytes&)> apdu = [](const Bytes& command) {
        Bytes out(command.size() > 5 ? command.begin() + 5 : command.end(), command.end());
        out.push_back(0x90);
        out.push_back(0x00);
        return out;
    };
    // The largest information field of one answer block (the card chains longer responses).
    size_t chunk = 100;
    // Every frame the card received, in the frame layout.
    std::vector<Bytes> received;

    static uint16_t CrcA(const uint8_t* bytes, size_t length) {
        uint16_t crc = 0x6363;
        for (size_t i = 0; i < length; ++i) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
        }
        return crc;
    }

    // The answer frame to one frame; empty when the card stays silent.
    Bytes Answer(const Bytes& frame) {
        received.push_back(frame);
        if (frame == Bytes {0x07, 0x52}) {
            pending_.clear();
            command_.clear();
            return {0x08, 0x04, 0x00};
        }
        if (frame.size() < 2 || frame[0] != 0x00 || frame.back() != 0x00) return {};
        const Bytes block(frame.begin() + 1, frame.end() - 1);
        if (block == Bytes {0x93, 0x20})
            return {0x08, uid[0], uid[1], uid[2], uid[3], uint8_t(uid[0] ^ uid[1] ^ uid[2] ^ uid[3])};
        if (block.size() < 3 || CrcA(block.data(), block.size()) != 0) return {};
        const Bytes payload(block.begin(), block.end() - 2);
        const uint8_t pcb = payload[0];
        if (payload.size() == 7 && pcb == 0x93 && payload[1] == 0x70) return Framed({0x20});
        if (payload.size() == 2 && pcb == 0xE0) {
            cid_ = payload[1] & 0x0F;
            blockNumber_ = 0;
            return Framed(ats);
        }
        if (payload == Bytes {0xC2}) return Framed({0xC2});
        const bool withCid = (pcb & 0x08) != 0;
        const size_t infoAt = withCid ? 2 : 1;
        if (withCid && (payload.size() < 2 || payload[1] != cid_)) return {};
        if ((pcb & 0xE2) == 0x02) {  // I-block
            if ((pcb & 1) != blockNumber_) return {};
            command_.insert(command_.end(), payload.begin() + long(infoAt), payload.end());
            if (pcb & 0x10) {  // chained: acknowledge
                const uint8_t ack = uint8_t(0xA2 | blockNumber_ | (withCid ? 0x08 : 0));
                blockNumber_ ^= 1;
                return Framed(WithCid(ack, withCid, {}));
            }
            pending_ = apdu(command_);
            command_.clear();
            return NextResponseBlock(withCid);
        }
        if ((pcb & 0xE6) == 0xA2 && !pending_.empty()) {  // R(ACK) for the next response block
            if ((pcb & 1) != blockNumber_) return {};
            return NextResponseBlock(withCid);
        }
        return {};
    }

private:
    Bytes WithCid(uint8_t pcb, bool withCid, const Bytes& info) const {
        Bytes out {pcb};
        if (withCid) out.push_back(cid_);
        out.insert(out.end(), info.begin(), info.end());
        return out;
    }

    Bytes NextResponseBlock(bool withCid) {
        const size_t n = pending_.size() < chunk ? pending_.size() : chunk;
        const bool more = n < pending_.size();
        const Bytes info(pending_.begin(), pending_.begin() + long(n));
        pending_.erase(pending_.begin(), pending_.begin() + long(n));
        const uint8_t pcb = uint8_t(0x02 | blockNumber_ | (withCid ? 0x08 : 0) | (more ? 0x10 : 0));
        blockNumber_ ^= 1;
        return Framed(WithCid(pcb, withCid, info));
    }

    static Bytes Framed(const Bytes& block) {
        Bytes out;
        out.reserve(block.size() + 3);
        out.push_back(0x08);
        out.insert(out.end(), block.begin(), block.end());
        const uint16_t crc = CrcA(block.data(), block.size());
        out.push_back(uint8_t(crc));
        out.push_back(uint8_t(crc >> 8));
        return out;
    }

    uint8_t cid_ = 0;
    uint8_t blockNumber_ = 0;
    Bytes command_;  // the chained command received so far
    Bytes pending_;  // the response blocks not yet sent
};

}  // namespace testsupport
