// The I/O window's model: classification of card traffic by the protocol of its port (T=0, T=1,
// contactless blocks, bare APDUs), the split of command APDUs into header, body and Le, the
// bounded message store shared by the program thread and the GUI thread, and the coloured runs
// that one stored message renders to. No widgets: the window (IOWindowEdit) draws the runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace debugwindows {

// Kinds of card traffic, as the readers report them.
enum IoTrafficKind : int {
    ioAtr = 0,
    ioCommand = 1,
    ioResponse = 2,
    ioContactlessCommand = 3,  // first byte: valid bits of the frame's last byte (0: whole bytes)
    ioContactlessResponse = 4, // first byte: valid bits of the frame's first byte (8: whole)
};

// Type byte of a stored message: the low four bits the display kind, the rest flags.
enum IoMessageType : uint8_t {
    imPortChange = 0,
    imAtr = 1,
    imCommand = 2,
    imResponse = 3,
    imKindMask = 0x0F,
    imLeadingByte = 0x10,   // one leading protocol byte (T=0 procedure byte)
    imT1Block = 0x20,       // 3 prologue bytes, 1 epilogue byte
    imRawFrame = 0x40,      // raw contactless frame with its bit-count byte
    imContactless = 0x80,   // contactless block: PCB, optional CID, 2 CRC bytes
};

// Protocol state of a port.
enum IoProtocol : int { ipUnknown = 0, ipT0 = 1, ipT1 = 2, ipContactless = 3, ipBareApdu = 4 };

// Colours of the roles, as 0xRRGGBB.
namespace iocolour {
constexpr uint32_t Atr = 0xFF0000;
constexpr uint32_t Protocol = 0x808080;  // protocol bytes and port lines
constexpr uint32_t CommandHeader = 0xA04000;
constexpr uint32_t CommandData = 0x008000;
constexpr uint32_t ResponseData = 0x000080;
constexpr uint32_t StatusWord = 0x00A0C0;
}  // namespace iocolour

// A run of equally coloured text.
struct IoTextRun {
    std::string text;
    uint32_t colour;
};

// The text of one stored message as coloured runs; the line ends with "\n".
std::vector<IoTextRun> RenderIoMessage(uint8_t type, uint8_t split, const uint8_t* data, size_t length);

class IoTrafficLog {
public:
    static constexpr size_t RingSize = 33280;
    static constexpr size_t MaximumMessage = 2080;
    static constexpr size_t HeaderSize = 6;

    // What the renderer of stored messages does with the window's text (GUI thread, called
    // under the store's lock).
    struct Renderer {
        std::function<void()> clearText;
        std::function<void(size_t characters)> trimStart;  // remove characters from the start
        // Appends the message's text; the number of characters it added.
        std::function<size_t(uint8_t type, uint8_t split, const uint8_t* data, size_t length)> show;
    };

    // Program thread: classifies one event of a reader and stores it. True when the GUI thread
    // must be told to render (the window is visible and no render is pending).
    bool LogTraffic(int port, const uint8_t* bytes, uint16_t length, int kind);

    // GUI thread: renders every stored message not yet shown (all of them, after a clear of the
    // text, when the oldest unshown one has been evicted). Clears the pending flag.
    void Render(const Renderer& renderer);
    // GUI thread: empties the store. Protocol states stay.
    void Clear();

    void SetVisible(bool visible) { visible_.store(visible); }
    bool Visible() const { return visible_.load(); }

    // For tests: the bytes in use by stored messages (headers included).
    size_t StoredBytes() const;

    // The split byte of one fragment of a command APDU: high nibble header bytes, low nibble
    // trailer (Le) bytes. `continued`: the APDU goes on in a further block. Program thread.
    uint8_t SplitApdu(const uint8_t* bytes, size_t length, bool continued);

private:
    struct Header {
        uint8_t type;
        uint8_t split;
        uint16_t length;
        uint16_t characters;  // 0xFFFF until rendered
    };
    bool SaveMessage(Header header, const uint8_t* data);
    void ResetSplit();
    void CopyIn(size_t position, const uint8_t* bytes, size_t length);
    void CopyOut(size_t position, uint8_t* bytes, size_t length) const;
    Header ReadHeader(size_t position) const;
    void WriteHeader(size_t position, const Header& header);
    size_t FreeSpace() const;

    // Program thread only.
    int currentPort_ = 0;
    int currentState_ = ipUnknown;
    std::map<int, int> portStates_;
    int splitCount_ = 0;
    int splitExpected_ = -1;
    uint8_t splitHigh_ = 0;
    bool blockExchange_ = false;
    bool t0DataPhase_ = false;

    // Shared with the GUI thread, under mutex_.
    mutable std::mutex mutex_;
    std::vector<uint8_t> ring_ = std::vector<uint8_t>(RingSize);
    size_t tail_ = 0, head_ = 0;
    long display_ = -1;  // next message to render, -1: restart from the oldest
    size_t trim_ = 0;
    bool pending_ = false;
    std::atomic<bool> visible_{false};
};

}  // namespace debugwindows
