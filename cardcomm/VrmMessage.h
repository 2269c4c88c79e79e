// The record of the simulated-reader link: code, flags, 16-bit data length, 32-bit state word
// and at most 512 data bytes, all numbers little-endian. One record travels as one IpcMessage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

enum VrmCode : uint8_t {
    vrmProgramRunning = 0,  // notification, either side
    vrmProgramPaused = 1,   // notification, either side
    vrmProgramEnded = 2,    // notification from the terminal side
    vrmHello = 3,           // handshake request: versions and process id
    vrmResetCard = 4,       // reset the contact card; answer vrmData with the ATR
    vrmCommand = 5,         // bytes for the card; answer vrmData
    vrmShortFrame = 6,      // notification: the next contactless frame starts short
    vrmHelloReply = 7,      // handshake answer
    vrmCardNotReset = 8,    // answer: the card has not been reset
    vrmData = 9,            // answer: the bytes the card sent
    vrmCardGone = 10,       // answer: no card any more
    vrmRfActivate = 11,     // activate the contactless card with this first frame
    vrmRfFrame = 12,        // one contactless frame; answer vrmRfReply
    vrmRfReply = 13,        // answer: the frame the card sent
};

// Flag bits.
constexpr uint8_t vrmNoAnswer = 0x01;        // the sender waits for no message in return
constexpr uint8_t vrmKeepStateWord = 0x02;   // the receiver of the answer ignores its state word

constexpr size_t kVrmHeader = 8;
constexpr size_t kVrmMaxData = 512;
constexpr size_t kVrmMaxRecord = kVrmHeader + kVrmMaxData;

// The handshake's versions: this side is 7.23 and accepts peers from 7.20 on.
constexpr uint8_t kVrmVersionMajor = 7;
constexpr uint8_t kVrmVersionMinor = 23;
constexpr uint8_t kVrmOldestMajor = 7;
constexpr uint8_t kVrmOldestMinor = 20;

// One record in its wire layout.
struct VrmMessage {
    uint8_t code = 0;
    uint8_t flags = 0;
    uint16_t dataLength = 0;
    uint32_t stateWord = 0;
    uint8_t data[kVrmMaxData] = {};

    // Writes the first dataLength + 8 bytes of the record into out (room for 520 bytes);
    // returns the count.
    size_t Serialise(uint8_t* out) const;
};

// Reads a received record: refuses (false) a record shorter than the header, longer than 520
// bytes, with a data length above 512, or whose data length plus 8 is not the received length.
bool ParseVrmMessage(const uint8_t* bytes, size_t length, VrmMessage& out);

}  // namespace cardcomm
