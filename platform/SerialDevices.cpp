/*
 * Turns a COM port number into a device path, from a per-user registry value or by a fixed rule,
 * and sets a terminal's speed by reading, changing and writing back the kernel's settings.
 */
#include "platform/SerialDevices.h"

// termios2 comes from the kernel's headers, which clash with <termios.h>: this file uses only
// the kernel's form.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <string>

#include "platform/Registry.h"

namespace platform {

namespace {
constexpr const char* kPortsKey = "Software\\Velmora\\SelvandorV7\\Ports";
}

std::string ComPortDevice(int portNumber) {
    const std::string valueName = "COM" + std::to_string(portNumber);
    RegKey key = nullptr;
    if (RegOpenKey(RegRootKey(RegCurrentUser), kPortsKey, RegRead, &key) == RegSuccess) {
        char data[4096];
        uint32_t type = 0;
        uint32_t size = sizeof data;
        const int32_t status = RegQueryValue(key, valueName.c_str(), &type, data, &size);
        RegCloseKey(key);
        if (status == RegSuccess && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // The stored length may count terminating zeros; they are stripped here, and a value
            // that is empty after that falls through to the default name.
            std::string device(data, size);
            while (!device.empty() && device.back() == '\0') device.pop_back();
            if (!device.empty()) return device;
        }
    }
    // Linux counts these devices from 0, so COM1 gives /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

bool SetTerminalBaudRate(int fd, unsigned baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    // Input speed has its own field, IBSHIFT bits higher; BOTHER there makes the kernel take
    // c_ispeed as a number.
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace platform
