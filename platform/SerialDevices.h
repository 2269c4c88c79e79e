// Where the COM ports of the kit live on this system, and the one line setting that the
// ordinary termios interface cannot make: a baud rate that is not one of its fixed speeds.
#pragma once

#include <string>

namespace platform {

// The device of "COMn": the string value "COMn" under HKEY_CURRENT_USER
// "Software\Velmora\SelvandorV7\Ports" when it is set, else /dev/ttyS<n-1>.
std::string ComPortDevice(int portNumber);

// Sets input and output speed of an open terminal device to any baud rate through termios2
// (BOTHER), leaving every other setting as it is. False when the device refuses it.
bool SetTerminalBaudRate(int fd, unsigned baud);

}  // namespace platform
