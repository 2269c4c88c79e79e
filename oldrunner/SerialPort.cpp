#include "oldrunner/SerialPort.h"

#include "platform/SerialDevices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace oldrunner {

namespace {

using Clock = std::chrono::steady_clock;

speed_t SpeedConstant(uint32_t baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// Waits until the descriptor is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(std::max<long long>(left, 0)));
        if (r > 0) return (p.revents & events) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

SerialPort::SerialPort(int portNumber) : portNumber_(portNumber) {}

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open() {
    if (fd_ >= 0) return kSerialOk;
    const std::string device = platform::ComPortDevice(portNumber_);
    const int handle = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return errno == EBUSY || errno == EACCES ? kSerialAccessDenied : kSerialNotOpen;
    // Not shared: a port that another program holds is in use.
    if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(handle);
        return error == EWOULDBLOCK ? kSerialAccessDenied : kSerialNotOpen;
    }
    ioctl(handle, TIOCEXCL);
    fd_ = handle;
    return kSerialOk;
}

int SerialPort::Configure(uint32_t newBaud, bool newCtsFlow) {
    termios settings{};
    if (fd_ < 0 || tcgetattr(fd_, &settings) != 0) return kSerialNotOpen;
    cfmakeraw(&settings);
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (newCtsFlow) settings.c_cflag |= CRTSCTS;
    settings.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = SpeedConstant(newBaud);
    if (speed != B0) cfsetspeed(&settings, speed);
    if (tcsetattr(fd_, TCSANOW, &settings) != 0) return kSerialNotOpen;
    if (speed == B0 && !platform::SetTerminalBaudRate(fd_, newBaud)) return kSerialNotOpen;
    // DTR on, RTS off; a device without modem lines (a pseudo-terminal) keeps what it has.
    int line = TIOCM_DTR;
    ioctl(fd_, TIOCMBIS, &line);
    line = TIOCM_RTS;
    ioctl(fd_, TIOCMBIC, &line);
    baud = newBaud;
    ctsFlow = newCtsFlow;
    return kSerialOk;
}

void SerialPort::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

int SerialPort::Write(const uint8_t* bytes, size_t count) {
    if (fd_ < 0) return kSerialNotOpen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(100 * count + 2000);
    while (count > 0) {
        const ssize_t n = ::write(fd_, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return kSerialTimeout;
        if (!WaitFor(fd_, POLLOUT, deadline)) return kSerialTimeout;
    }
    return kSerialOk;
}

int SerialPort::ReadByte(uint8_t& byte, uint32_t timeoutMs) {
    if (fd_ < 0) return kSerialNotOpen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(uint64_t(timeoutMs) + 60);
    for (;;) {
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1) return kSerialOk;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return kSerialTimeout;
        if (!WaitFor(fd_, POLLIN, deadline)) return kSerialTimeout;
    }
}

int SerialPort::PollByte(uint8_t& byte) {
    if (fd_ < 0) return kSerialNotOpen;
    ssize_t n;
    do {
        n = ::read(fd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? kSerialOk : kSerialNoByte;
}

void SerialPort::Pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SerialPort::ClearDtr() {
    if (fd_ < 0) return;
    int line = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &line);
}

bool SerialPort::IsCtsOn() {
    int status = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &status) != 0) return false;
    return (status & TIOCM_CTS) != 0;
}

}  // namespace oldrunner
