// One COM port as the serial card readers use it: open and close with the line settings put
// back, character frames, modem lines, purges, and byte reads with a time-out for the first byte
// and one between bytes. Results are small codes; only a receive overrun throws.
//
// "COMn" is the device that platform::ComPortDevice names. The operations are virtual so that a
// reader driver can be run against a scripted port.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cardcomm {

enum SerialResult : int {
    srSuccess = 0,
    srTimeoutsNotSet = 1,
    srAccessDenied = 2,   // the port is in use
    srNotOpen = 3,        // not open, or a setting failed
    srTimeout = 4,        // time-out or incomplete transfer
    srNoByte = 5,         // nothing waiting
    srLineError = 7,
};

// Parity codes of SetParityTwoStop.
enum SerialParity : int { spNone = 0, spOdd = 1, spEven = 2 };

// How a port behaves where the older runner's ports differ; the defaults are the newer kit's.
struct SerialPortRules {
    // Open on an open port closes and opens it again; false keeps the open port.
    bool reopenWhenOpen = true;
    // A device the user may not open counts as in use; false: as one that cannot be opened.
    bool noAccessMeansBusy = false;
    // Open saves the line settings, clears a break and purges both directions; Close puts the
    // saved settings back.
    bool cleanStart = true;
    // Reads report framing, parity and break errors and throw on an overrun; false ignores them.
    bool lineErrors = true;
    // 8N1 keeps the device's hang-up on close; false clears it, so DTR stays as set after Close.
    bool hangUpOnClose = true;
};

// The process-wide number of trace entries per port; 0 (the start value) switches tracing off.
void SetIoTraceSize(uint16_t entries);

class SerialPort {
public:
    explicit SerialPort(int portNumber, const SerialPortRules& rules = {});
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    virtual ~SerialPort();

    virtual int Open();
    // Drains and writes the trace, puts the saved line settings back and closes.
    virtual void Close();
    // dtrMode: 0 off, 1 on, 2 handshake (kept on).
    virtual int SetFormat8N1(uint32_t baud, bool ctsFlow, int dtrMode);
    virtual int SetFormat8E2(uint32_t baud);
    virtual int SetParityTwoStop(int parity);
    // A read of k bytes takes at most first + 60 + (k - 1) * between ms; a pause longer than
    // between after a byte ends it.
    virtual int SetReadTimeouts(uint32_t first, uint32_t between);
    // Drops input until the line stays silent for `first`, then for `then` after each byte.
    virtual void DiscardInput(uint32_t first, uint32_t then);
    virtual void Purge();
    virtual void PurgeInput();
    virtual void ClearBreak();
    virtual void SetDtr();
    virtual void ClearDtr();
    virtual void SetRts();
    virtual void ClearRts();
    virtual bool Cts();
    virtual bool Dsr();
    virtual bool Dcd();
    virtual int Write(const uint8_t* bytes, size_t count);
    int WriteByte(uint8_t byte) { return Write(&byte, 1); }
    // Reads exactly count bytes. Throws CommsException swDataOverrun on a receive overrun.
    virtual int Read(uint8_t* buffer, size_t count, uint32_t first, uint32_t between);
    int ReadByte(uint8_t* buffer, uint32_t timeout) { return Read(buffer, 1, timeout, timeout); }
    // Takes one byte if one is waiting.
    virtual int PollByte(uint8_t* buffer);
    // Waits, for drivers that pause between steps; scripted ports advance a virtual clock.
    virtual void Pause(uint32_t milliseconds);

    bool IsOpen() const { return fd >= 0; }
    int PortNumber() const { return portNumber; }

protected:
    // Trace entry kinds.
    enum TraceKind : uint8_t {
        tkWritten = 1,
        tkReceived = 2,
        tkWriteFailed = 3,
        tkReadTimeout = 4,
        tkPending = 5,
    };
    void Trace(uint8_t value, uint8_t kind);
    void WriteTraceLog();

private:
    struct LineErrors {
        bool readable = true;
        bool overrun = false;
        bool other = false;   // framing or parity
        bool brk = false;
    };
    LineErrors TakeLineErrors();
    int ApplySettings(const termios& settings, uint32_t baud);
    int ReadBytes(uint8_t* buffer, size_t count);
    void SetModemLine(int line, bool on);
    bool ModemLine(int line);

    int portNumber;
    SerialPortRules rules;
    int fd = -1;
    std::optional<termios> savedSettings;
    uint32_t firstTimeout = 1000;
    uint32_t betweenTimeout = 1000;
    bool immediateReads = false;
    // Counters of the line errors last seen, when the device keeps them.
    uint32_t seenOverruns = 0, seenFrameErrors = 0, seenParityErrors = 0, seenBreaks = 0;
    // Trace ring of (byte, kind) pairs.
    std::vector<uint8_t> traceRing;
    uint16_t traceCapacity = 0;
    uint16_t traceWrite = 0;
    uint16_t traceCount = 0;
};

}  // namespace cardcomm
