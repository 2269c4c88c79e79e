// One COM port (COM1 to COM4) of the older runner's serial readers: opened exclusively, set to
// 8N1 with an optional CTS flow control, read byte by byte with per-call time-outs. Operations
// return small result codes that the readers turn into status words. "COMn" is the device that
// platform::ComPortDevice names. The operations are virtual so that a driver can be run against
// a port whose modem lines a test sets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oldrunner {

enum SerialCode : int {
    kSerialOk = 0,
    kSerialTimeoutsNotSet = 1,
    kSerialTimeout = 3,      // write incomplete, or no byte within the time-out
    kSerialNotOpen = 4,      // not open, or it cannot be opened or configured
    kSerialNoByte = 5,       // nothing waiting (polling read)
    kSerialLineStatus = 6,
    kSerialAccessDenied = 7, // the port is in use
};

class SerialPort {
public:
    explicit SerialPort(int portNumber);
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    virtual ~SerialPort();

    virtual int Open();
    // 8 data bits, no parity, 1 stop bit, raw bytes; output held back by CTS when asked; DTR on,
    // RTS off.
    virtual int Configure(uint32_t baud, bool ctsFlow);
    virtual void Close();
    // Writes all bytes within 100 ms per byte plus 2000 ms.
    virtual int Write(const uint8_t* bytes, size_t count);
    int WriteByte(uint8_t byte) { return Write(&byte, 1); }
    // Waits up to timeout + 60 ms for one byte.
    virtual int ReadByte(uint8_t& byte, uint32_t timeoutMs);
    // Takes a byte only when one is waiting.
    virtual int PollByte(uint8_t& byte);
    virtual void Pause(uint32_t ms);
    virtual void ClearDtr();
    // The CTS line; false when it cannot be read.
    virtual bool IsCtsOn();

    bool IsOpen() const { return fd_ >= 0; }
    int PortNumber() const { return portNumber_; }
    uint32_t baud = 0;
    bool ctsFlow = false;

protected:
    int portNumber_;
    int fd_ = -1;
};

}  // namespace oldrunner
