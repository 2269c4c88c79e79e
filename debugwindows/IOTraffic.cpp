/*
 * Records card traffic in a ring buffer and turns the stored messages into coloured text.
 * LogTraffic follows the protocol of the current port, works out which bytes are header, trailer
 * or framing, and passes the result to SaveMessage, which drops the oldest records when space runs
 * out. Render later hands the records not yet shown to a renderer, and RenderIoMessage can colour
 * a message from its type and split bytes alone. The ring, the display position and the pending
 * flag are shared under one mutex; a true result from LogTraffic asks the caller for a Render, and
 * no second request follows until Render or Clear has reset the flag.
 */
#include "debugwindows/IOTraffic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"

namespace debugwindows {

namespace {

bool IsIBlockT1(uint8_t pcb) { return (pcb & 0x80) == 0; }
// The mask ignores the bits that may vary within a kind of block, such as chaining, CID and block
// number: 0x02, 0x0A and 0x13 all pass as I-blocks.
bool IsIBlockContactless(uint8_t pcb) { return (pcb & 0xE2) == 0x02; }
bool IsRBlockContactless(uint8_t pcb) { return (pcb & 0xE6) == 0xA2; }
bool IsSBlockContactless(uint8_t pcb) { return (pcb & 0xC7) == 0xC2; }
constexpr uint8_t CidFollows = 0x08;
constexpr uint8_t ChainingBit = 0x10;

// An ATR that the parser refuses, also by raising swBadATR, leaves the port without protocol.
bool ParseAtr(const uint8_t* bytes, size_t length, cardcomm::ATRParameters& parameters) {
    try {
        return parameters.Parse(bytes, length, true);
    } catch (...) {
        return false;
    }
}

// Collects text into runs, starting a new run only when the colour changes.
class RunBuilder {
public:
    void Add(const std::string& text, uint32_t colour) {
        if (runs_.empty() || runs_.back().colour != colour) runs_.push_back({text, colour});
        else runs_.back().text += text;
    }
    // Text whose colour does not show (blanks, line breaks): joins the current run.
    void AddNeutral(const std::string& text, uint32_t fallback) {
        if (runs_.empty()) runs_.push_back({text, fallback});
        else runs_.back().text += text;
    }
    // Moves the runs out, so the builder is finished after this call.
    std::vector<IoTextRun> Take() { return std::move(runs_); }

private:
    std::vector<IoTextRun> runs_;
};

// Appends bytes as " %02X", with a continuation line before every 32nd byte and a group mark
// before every other 8th, counting positions across the whole message.
class ByteWriter {
public:
    ByteWriter(RunBuilder& runs, uint32_t mainColour) : runs_(runs), main_(mainColour) {}
    void Byte(uint8_t value, uint32_t colour) {
        // Position 32 is also a multiple of 8, so the line break has to be tested first.
        if (position_ > 0 && position_ % 32 == 0) runs_.AddNeutral("\n  ", colour);
        else if (position_ > 0 && position_ % 8 == 0) runs_.Add(" -", main_);
        // Holds exactly a blank, two digits and the terminating zero.
        char text[4];
        std::snprintf(text, sizeof text, " %02X", value);
        runs_.Add(text, colour);
        ++position_;
    }
    void Bytes(const uint8_t* bytes, size_t count, uint32_t colour) {
        for (size_t i = 0; i < count; ++i) Byte(bytes[i], colour);
    }

private:
    RunBuilder& runs_;
    uint32_t main_;
    size_t position_ = 0;
};

// "[" + the valid bits ("1"/"0", most significant first) and "." for each missing bit + "]".
// lowBits: the valid bits are the low ones (dots first), else the high ones (dots last).
std::string BitPattern(uint8_t value, int validBits, bool lowBits) {
    // With three valid bits, 0x05 gives "[.....101]" for low bits and 0xA0 gives "[101.....]" for
    // high bits.
    std::string text = "[";
    for (int bit = 7; bit >= 0; --bit) {
        const bool valid = lowBits ? bit < validBits : bit >= 8 - validBits;
        text += valid ? ((value >> bit) & 1 ? '1' : '0') : '.';
    }
    return text + "]";
}

}  // namespace

std::vector<IoTextRun> RenderIoMessage(uint8_t type, uint8_t split, const uint8_t* data, size_t length) {
    RunBuilder runs;
    const int kind = type & imKindMask;
    if (kind == imPortChange) {
        uint16_t port = 0;
        // Copied in host byte order, just as LogTraffic stored the number.
        if (length >= 2) std::memcpy(&port, data, 2);
        runs.Add("COM" + std::to_string(port) + "\n", iocolour::Protocol);
        return runs.Take();
    }
    const uint32_t main = kind == imAtr ? iocolour::Atr
                          : kind == imCommand ? iocolour::CommandData
                                              : iocolour::ResponseData;
    const uint32_t second = kind == imCommand ? iocolour::CommandHeader : iocolour::StatusWord;
    runs.Add(kind == imAtr ? "ATR:" : kind == imCommand ? "->" : "<-", main);
    ByteWriter writer(runs, main);
    const size_t n = length;

    if (type & imRawFrame) {
        if (n > 1) {
            // The first byte of a raw frame is a bit count and is not printed itself. For a
            // command it concerns the last byte: the data 07 26 appears as "-> 26[.0100110]". With
            // a count of 0 a command's last byte is left out as well.
            const uint8_t bits = data[0];
            if (kind == imCommand && bits != 0) {
                writer.Bytes(data + 1, n - 1, main);
                if (bits < 8) runs.Add(BitPattern(data[n - 1], bits, true), main);
            } else if (kind == imCommand) {
                writer.Bytes(data + 1, n - 2, main);
            } else if (bits != 0 && bits < 8) {
                // In a response the count concerns the first byte, whose valid bits are moved to
                // the top: count 4 and 0x0A show as "A0[1010....]".
                writer.Byte(uint8_t(data[1] << (8 - bits)), main);
                runs.Add(BitPattern(uint8_t(data[1] << (8 - bits)), bits, false), main);
                writer.Bytes(data + 2, n - 2, main);
            } else {
                // Whole first byte (8), or a frame without a bit count: every byte of the frame.
                writer.Bytes(data + 1, n - 1, main);
            }
        }
        runs.AddNeutral("\n", main);
        return runs.Take();
    }

    size_t leading = 0, closing = 0;
    if (kind != imAtr) {
        if (type & imLeadingByte) {
            leading = n > 0 ? 1 : 0;
        } else if (type & imT1Block) {
            // A T=1 block has three bytes before its information field and, as treated here, one
            // check byte after it. A contactless block has its PCB, an optional CID and two CRC
            // bytes instead.
            leading = std::min<size_t>(n, 3);
            closing = n > 3 ? 1 : 0;
        } else if (type & imContactless) {
            leading = n > 0 && (data[0] & CidFollows) ? 2 : 1;
            leading = std::min(leading, n);
            closing = std::min<size_t>(n - leading, 2);
        }
    }
    // Each part is clipped to what the earlier ones left, so the five counts add up to n even for
    // a short message. A T=1 block of 10 bytes with split 0x51 gives 3 leading, 5 header, 0 body,
    // 1 trailer and 1 closing.
    size_t left = n - leading - closing;
    const size_t header = kind == imAtr ? 0 : std::min<size_t>(split >> 4, left);
    left -= header;
    const size_t trailer = kind == imAtr ? 0 : std::min<size_t>(split & 0x0F, left);
    const size_t body = left - trailer;

    const uint8_t* p = data;
    // One writer serves all the parts, so the group marks and line breaks count on across the
    // colour changes.
    writer.Bytes(p, leading, iocolour::Protocol);
    p += leading;
    writer.Bytes(p, header, second);
    p += header;
    writer.Bytes(p, body, main);
    p += body;
    writer.Bytes(p, trailer, second);
    p += trailer;
    writer.Bytes(p, closing, iocolour::Protocol);
    runs.AddNeutral("\n", main);
    return runs.Take();
}

void IoTrafficLog::ResetSplit() {
    splitCount_ = 0;
    // -1 means that the APDU's length field has not been evaluated yet.
    splitExpected_ = -1;
}

// Returns the header length in the high four bits and the trailer length in the low four, for this
// fragment only. t and b are the APDU positions before and after it. The 8-byte command 00 A4 04
// 00 02 3F 00 00 has Lc 2, so 7 bytes are expected, the eighth is the trailer and the result is
// 0x51.
uint8_t IoTrafficLog::SplitApdu(const uint8_t* bytes, size_t length, bool continued) {
    const int t = splitCount_;
    const int b = t + int(length);
    if (b <= 5) {
        // Every byte is header. A first block this short is counted all the same, so that the
        // next block of the chain finds APDU byte 4 where it is.
        splitCount_ = b;
        if (!continued) ResetSplit();
        return uint8_t(length * 16);
    }
    int header = 0, trailer = 0;
    if (splitExpected_ < 0 && t <= 4) {
        // The fragment holds APDU byte 4: Lc, or 0 for an extended Lc in bytes 5 and 6.
        const uint8_t lc = bytes[4 - t];
        if (lc != 0) {
            splitExpected_ = lc + 5;
            header = 5 - t;
        } else {
            splitHigh_ = bytes[5 - t];
            if (b > 6) {
                // An extended length is preceded by seven header bytes: 01 00 gives 256 + 0 + 7 =
                // 263.
                splitExpected_ = splitHigh_ * 256 + bytes[6 - t] + 7;
                header = 7 - t;
            } else {
                header = 6 - t;
            }
        }
    } else if (splitExpected_ < 0 && t == 6) {
        // The previous fragment ended after the extended Lc's high byte.
        splitExpected_ = splitHigh_ * 256 + bytes[0] + 7;
        header = 1;
    }
    // One or two bytes beyond the expected data are Le. A larger excess fits no command form and
    // gets no trailer.
    if (splitExpected_ >= 0 && b >= splitExpected_ && b <= splitExpected_ + 2) trailer = b - splitExpected_;
    splitCount_ = b;
    if (!continued) ResetSplit();
    return uint8_t(header * 16 + trailer);
}

bool IoTrafficLog::LogTraffic(int port, const uint8_t* bytes, uint16_t length, int kind) {
    // This range check also guards the index into displayKind below, whose order must match the
    // kinds.
    if (kind < ioAtr || kind > ioContactlessResponse) return false;
    if (length != 0 && !bytes) return false;
    bool notify = false;
    if (port != currentPort_) {
        // The protocol state is kept for each port: the old port's state is put away, and a port
        // seen for the first time starts as ipUnknown. The port message is saved first so that it
        // stands above the traffic it announces.
        portStates_[currentPort_] = currentState_;
        currentPort_ = port;
        currentState_ = portStates_.try_emplace(port, ipUnknown).first->second;
        const uint16_t number = uint16_t(port);
        uint8_t data[2];
        std::memcpy(data, &number, 2);
        notify = SaveMessage({imPortChange, 0, 2, 0xFFFF}, data);
    }

    static constexpr uint8_t displayKind[] = {imAtr, imCommand, imResponse, imCommand, imResponse};
    uint8_t type = displayKind[kind];
    uint8_t split = 0;
    const uint8_t* data = bytes;
    size_t n = length;

    switch (kind) {
    case ioAtr: {
        // An empty ATR is not logged; it only marks the port as one that carries plain APDUs
        // without protocol bytes.
        if (n == 0) {
            currentState_ = ipBareApdu;
            return notify;
        }
        currentState_ = ipUnknown;
        cardcomm::ATRParameters parameters;
        if (ParseAtr(bytes, n, parameters)) {
            // The protocol the reader starts with: an ATR that offers T=1 only in a later group
            // (the simulated card's) still starts in T=0, and a PPS may switch it later.
            if (parameters.useT1) {
                currentState_ = ipT1;
                ResetSplit();
            } else {
                currentState_ = ipT0;
                t0DataPhase_ = false;
            }
        }
        break;
    }
    case ioCommand:
        if (currentState_ == ipT1) {
            type |= imT1Block;
            // The information field lies between the three leading bytes and the check byte, hence
            // n - 4. Bit 0x20 of the PCB says that the APDU goes on in the next block.
            if (n >= 4 && IsIBlockT1(bytes[1])) split = SplitApdu(bytes + 3, n - 4, bytes[1] & 0x20);
        } else if (currentState_ == ipBareApdu) {
            split = SplitApdu(bytes, n, false);
        } else if (currentState_ == ipT0 && !t0DataPhase_ && n == 5) {
            // In T=0 five bytes form a command header, but a data phase may also happen to send
            // five, which t0DataPhase_ tells apart.
            split = 0x50;
        }
        break;
    case ioResponse:
        if (currentState_ == ipT0) {
            // For example FF 01 FE: the low bit of the second byte names protocol 1.
            if (n >= 3 && n <= 4 && bytes[0] == 0xFF && (bytes[1] & 0x01)) {
                currentState_ = ipT1;  // PPS response selecting T=1
                ResetSplit();
                type |= imT1Block;
            } else if (n == 1) {
                type |= imLeadingByte;  // procedure byte: the data phase follows
                t0DataPhase_ = true;
            } else {
                t0DataPhase_ = false;
                split = 2;
                const uint8_t high = n > 0 ? bytes[0] & 0xF0 : 0x90;
                // A procedure byte may come in the same message as the status: A4 90 00 gets a
                // leading A4 and the trailer 90 00, while 90 00 alone has no leading byte.
                if (n > 2 || (high != 0x60 && high != 0x90)) type |= imLeadingByte;
            }
        } else if (currentState_ == ipT1) {
            type |= imT1Block;
            // Only an I-block that ends its chain carries the status. A single information byte
            // can hold just the second half of it, the first having ended the previous block.
            if (n > 4 && (bytes[1] & 0xA0) == 0) split = n == 5 ? 1 : 2;
        } else if (currentState_ == ipBareApdu) {
            split = 2;
        }
        break;
    case ioContactlessCommand: {
        currentState_ = ipContactless;
        bool block = false;
        if (n >= 2 && bytes[0] == 0 && bytes[n - 1] == 0) {
            const uint8_t pcb = bytes[1];
            const size_t cid = (pcb & CidFollows) ? 1 : 0;
            // The smallest block is a bit count, PCB, optional CID, two CRC bytes and a closing
            // byte, 5 bytes without CID. The information length below takes off the same parts: 10
            // bytes without CID leave 10 - 2 - 1 - 2 = 5.
            if (n > 4 + cid) {
                if (IsIBlockContactless(pcb)) {
                    block = true;
                    split = SplitApdu(bytes + 2 + cid, n - 2 - (1 + cid) - 2, pcb & ChainingBit);
                } else if (IsRBlockContactless(pcb) || IsSBlockContactless(pcb)) {
                    block = true;
                }
            }
        }
        // Remembered for the response, which is read as a block only if the command before it was
        // one.
        blockExchange_ = block;
        if (block) {
            type |= imContactless;
            // Drops the byte at each end so that the record starts with the PCB, where
            // RenderIoMessage looks for the CID bit. A raw frame keeps its bit count.
            data = bytes + 1;
            n -= 2;
        } else {
            type |= imRawFrame;
        }
        break;
    }
    case ioContactlessResponse: {
        currentState_ = ipContactless;
        bool block = false;
        if (blockExchange_ && n >= 2 && bytes[0] == 8) {
            const uint8_t pcb = bytes[1];
            const size_t cid = (pcb & CidFollows) ? 1 : 0;
            // A response has only the bit count in front and no closing byte, so just one byte is
            // taken off.
            const size_t frame = n - 1;
            if (frame >= 3 + cid) {
                if (IsIBlockContactless(pcb)) {
                    block = true;
                    const size_t information = frame - 1 - cid - 2;
                    if (!(pcb & ChainingBit) && information >= 1) split = information == 1 ? 1 : 2;
                } else if (IsRBlockContactless(pcb) || IsSBlockContactless(pcb)) {
                    block = true;
                }
            }
        }
        if (block) {
            type |= imContactless;
            data = bytes + 1;
            n -= 1;
        } else {
            type |= imRawFrame;
        }
        break;
    }
    default:
        return notify;
    }

    n = std::min(n, MaximumMessage);
    // SaveMessage has to stand first so that it runs in any case. After a port change it returns
    // false because a request is already pending, and `notify` keeps that request from being lost.
    return SaveMessage({type, split, uint16_t(n), 0xFFFF}, data) || notify;
}

size_t IoTrafficLog::FreeSpace() const {
    // Equal positions mean an empty ring, so the ring must not be filled completely.
    return tail_ == head_ ? RingSize : (tail_ + RingSize - head_) % RingSize;
}

void IoTrafficLog::CopyIn(size_t position, const uint8_t* bytes, size_t length) {
    // A record may run past the end of the ring; the rest then continues at position 0. The
    // position itself must be below RingSize.
    const size_t first = std::min(length, RingSize - position);
    if (first) std::memcpy(ring_.data() + position, bytes, first);
    if (length > first) std::memcpy(ring_.data(), bytes + first, length - first);
}

void IoTrafficLog::CopyOut(size_t position, uint8_t* bytes, size_t length) const {
    const size_t first = std::min(length, RingSize - position);
    if (first) std::memcpy(bytes, ring_.data() + position, first);
    if (length > first) std::memcpy(bytes + first, ring_.data(), length - first);
}

IoTrafficLog::Header IoTrafficLog::ReadHeader(size_t position) const {
    uint8_t raw[HeaderSize];
    CopyOut(position, raw, HeaderSize);
    Header header;
    header.type = raw[0];
    header.split = raw[1];
    std::memcpy(&header.length, raw + 2, 2);
    std::memcpy(&header.characters, raw + 4, 2);
    return header;
}

void IoTrafficLog::WriteHeader(size_t position, const Header& header) {
    uint8_t raw[HeaderSize] = {header.type, header.split};
    std::memcpy(raw + 2, &header.length, 2);
    std::memcpy(raw + 4, &header.characters, 2);
    CopyIn(position, raw, HeaderSize);
}

bool IoTrafficLog::SaveMessage(Header header, const uint8_t* data) {
    {
        std::lock_guard lock(mutex_);
        header.length = uint16_t(std::min<size_t>(header.length, MaximumMessage));
        // The extra byte keeps head_ from catching up with tail_, which would make a full ring
        // look empty.
        while (FreeSpace() < header.length + HeaderSize + 1u) {
            const Header oldest = ReadHeader(tail_);
            // If the oldest record is also the next to be shown, the display has fallen behind and
            // must be rebuilt, marked by -1. Otherwise its text is on screen, and its character
            // count is added to what Render must cut from the start.
            if (display_ == long(tail_)) display_ = -1;
            tail_ = (tail_ + HeaderSize + oldest.length) % RingSize;
            if (display_ != -1) {
                if (oldest.characters == 0xFFFF) throw cardcomm::FatalError("Internal error in IOWindow::SaveMessage");
                trim_ += oldest.characters;
            }
        }
        WriteHeader(head_, header);
        CopyIn((head_ + HeaderSize) % RingSize, data, header.length);
        head_ = (head_ + HeaderSize + header.length) % RingSize;
        // While the view is hidden, or a request is still open, the record is stored without a new
        // request; one Render catches up with all of them.
        if (!visible_.load() || pending_) return false;
        pending_ = true;
    }
    return true;
}

void IoTrafficLog::Render(const Renderer& renderer) {
    // Held while the renderer's functions run, so a thread that logs traffic waits until the
    // display has caught up.
    std::lock_guard lock(mutex_);
    if (display_ == -1) {
        renderer.clearText();
        // The characters still to be trimmed went with the cleared text; cutting them again would
        // remove new text.
        trim_ = 0;
        display_ = long(tail_);
    }
    if (trim_ != 0) {
        renderer.trimStart(trim_);
        trim_ = 0;
    }
    std::vector<uint8_t> data;
    while (size_t(display_) != head_) {
        const size_t position = size_t(display_);
        Header header = ReadHeader(position);
        if (header.length > MaximumMessage) throw cardcomm::FatalError("Internal error in IOWindow::Update");
        data.resize(header.length);
        CopyOut((position + HeaderSize) % RingSize, data.data(), header.length);
        display_ = long((position + HeaderSize + header.length) % RingSize);
        const size_t characters = renderer.show(header.type, header.split, data.data(), data.size());
        // Capped below 0xFFFF, which marks a record that has not been shown. The count is written
        // back into the ring for SaveMessage to use when it drops the record.
        header.characters = uint16_t(std::min<size_t>(characters, 0xFFFE));
        WriteHeader(position, header);
    }
    pending_ = false;
}

void IoTrafficLog::Clear() {
    std::lock_guard lock(mutex_);
    tail_ = head_ = 0;
    trim_ = 0;
    // Makes the next Render clear the view as well. The protocol state of the ports is kept, so
    // later traffic is still split correctly.
    display_ = -1;
    pending_ = false;
}

size_t IoTrafficLog::StoredBytes() const {
    std::lock_guard lock(mutex_);
    return RingSize - FreeSpace();
}

}  // namespace debugwindows
