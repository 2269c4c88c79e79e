// One COM port (COM1 to COM4) of the older runner's serial readers: the kit's port under the
// older rules. It is opened exclusively and kept when opened again; reads ignore line errors;
// 8N1 leaves DTR up after the port closes and the line settings are not put back. The result
// codes are the kit's port results under the older runner's names.
#pragma once

#include "cardcomm/SerialPort.h"

#include <cstdint>

namespace oldrunner {

enum SerialCode : int {
    kSerialOk = cardcomm::srSuccess,
    kSerialTimeoutsNotSet = cardcomm::srTimeoutsNotSet,
    kSerialTimeout = cardcomm::srTimeout,          // write incomplete, or no byte within the time-out
    kSerialNotOpen = cardcomm::srNotOpen,          // not open, or it cannot be opened or configured
    kSerialNoByte = cardcomm::srNoByte,            // nothing waiting (polling read)
    kSerialLineStatus = cardcomm::srLineError,
    kSerialAccessDenied = cardcomm::srAccessDenied,  // the port is in use
};

class SerialPort : public cardcomm::SerialPort {
public:
    explicit SerialPort(int portNumber);

    // 8 data bits, no parity, 1 stop bit, raw bytes; output held back by CTS when asked; DTR on,
    // RTS off.
    int Configure(uint32_t newBaud, bool newCtsFlow);
    // Waits up to timeout + 60 ms for one byte.
    using cardcomm::SerialPort::ReadByte;
    int ReadByte(uint8_t& byte, uint32_t timeoutMs) { return ReadByte(&byte, timeoutMs); }
    // Takes a byte only when one is waiting.
    using cardcomm::SerialPort::PollByte;
    int PollByte(uint8_t& byte) { return PollByte(&byte); }
    // The CTS line; false when it cannot be read. Virtual so that a test can set it.
    virtual bool IsCtsOn() { return Cts(); }

    uint32_t baud = 0;
    bool ctsFlow = false;
};

}  // namespace oldrunner
