/*
 * Runs a serial line with time-outs kept in user space: the device is opened non-blocking and
 * reads and writes wait with poll. Open takes the port for exclusive use and Close gives it back,
 * restoring the saved line settings if Open saved them. The rules passed at construction decide
 * how opening, closing and line errors behave. Bytes and time-outs can also be recorded in a ring,
 * which Close writes to a log file. Most operations report a result code, but a data overrun
 * during Read is thrown.
 */
#include "cardcomm/SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <algorithm>

#include "errors/Errors.h"
#include "platform/AtomicFile.h"
#include "platform/SerialDevices.h"

namespace cardcomm {

namespace {

// 0 turns tracing off. A port reads this only while its ring is empty, so a new size does not
// affect a ring already in use.
std::atomic<uint16_t> ioTraceSize{0};

using Clock = std::chrono::steady_clock;

speed_t FixedSpeed(uint32_t baud) {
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
        // B0 serves as the mark for a speed that ApplySettings must set in another way.
        default: return B0;  // not a fixed speed
    }
}

// Waits until fd is readable or the deadline passes.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        // Worked out again on each pass, so a signal that interrupts poll does not lengthen the
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        // A deadline already past still gives one poll without waiting, which PollByte relies on.
        const int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r > 0) return (p.revents & POLLIN) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void SetIoTraceSize(uint16_t entries) { ioTraceSize = entries; }

SerialPort::SerialPort(int portNumber, const SerialPortRules& rules)
    : portNumber(portNumber), rules(rules) {}

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open() {
    if (fd >= 0) {
        if (!rules.reopenWhenOpen) return srSuccess;
        Close();
    }
    const std::string device = platform::ComPortDevice(portNumber);
    // O_NONBLOCK keeps the open from waiting for a carrier and makes reads return at once;
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    const int handle = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        const bool busy = errno == EBUSY || (rules.noAccessMeansBusy && errno == EACCES);
        return busy ? srAccessDenied : srNotOpen;
    }
    // Not shared: a port that another program has locked is in use.
    if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(handle);
        return error == EWOULDBLOCK ? srAccessDenied : srNotOpen;
    }
    // The lock only stops programs that also use flock; this makes the system refuse further
    // ordinary opens.
    ioctl(handle, TIOCEXCL);
    // Without a clean start nothing is saved, so Close leaves the line settings as they are.
    if (!rules.cleanStart) {
        fd = handle;
        return SetReadTimeouts(1000, 1000);
    }
    if (!savedSettings) {
        termios current{};
        if (tcgetattr(handle, &current) != 0) {
            ::close(handle);
            return srNotOpen;
        }
        savedSettings = current;
    }
    // Must be set before the calls below, which work on fd and do nothing useful while it is
    // negative.
    fd = handle;
    TakeLineErrors();  // counts from here on
    ClearBreak();
    Purge();
    ClearBreak();
    return SetReadTimeouts(1000, 1000);
}

void SerialPort::Close() {
    if (fd < 0) return;
    if (!traceRing.empty()) {
        // Marks where normal traffic ended. The reads that follow record bytes the device had
        // still sent, until one fails, for instance after about a second of silence.
        Trace(0, tkPending);
        try {
            uint8_t byte = 0;
            while (Read(&byte, 1, 1000, 1000) == srSuccess) {
            }
        } catch (...) {
            // Draining the line for the log must not keep the port from closing.
        }
        WriteTraceLog();
        traceRing.clear();
        traceRing.shrink_to_fit();
        traceCapacity = traceWrite = traceCount = 0;
    }
    // Has to happen while fd is still open. Clearing the copy makes the next Open save the
    // settings afresh.
    if (savedSettings) {
        tcsetattr(fd, TCSANOW, &*savedSettings);
        savedSettings.reset();
    }
    // Exclusive use ends with this port: other programs may open the device again.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    fd = -1;
}

int SerialPort::ApplySettings(const termios& settings, uint32_t baud) {
    termios wanted = settings;
    const speed_t fixed = FixedSpeed(baud);
    // A fixed speed goes in together with the other settings. Any other, such as 10000, is set in
    // a second step after tcsetattr.
    if (fixed != B0) cfsetspeed(&wanted, fixed);
    if (tcsetattr(fd, TCSANOW, &wanted) != 0) return srNotOpen;
    if (fixed == B0 && !platform::SetTerminalBaudRate(fd, baud)) return srNotOpen;
    ClearBreak();
    return srSuccess;
}

int SerialPort::SetFormat8N1(uint32_t baud, bool ctsFlow, int dtrMode) {
    termios settings{};
    if (fd < 0 || tcgetattr(fd, &settings) != 0) return srNotOpen;
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // The flag is only ever cleared here; when the rule is set, the device keeps what it had.
    if (!rules.hangUpOnClose) settings.c_cflag &= ~HUPCL;
    if (ctsFlow) settings.c_cflag |= CRTSCTS;
    settings.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    // With both at 0 the driver never waits for bytes; ReadBytes does the waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const int result = ApplySettings(settings, baud);
    if (result != srSuccess) return result;
    // The control lines are set only after the format has been accepted.
    SetModemLine(TIOCM_DTR, dtrMode != 0);
    SetModemLine(TIOCM_RTS, false);
    return srSuccess;
}

int SerialPort::SetFormat8E2(uint32_t baud) {
    termios settings{};
    if (fd < 0 || tcgetattr(fd, &settings) != 0) return srNotOpen;
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARODD | CRTSCTS);
    settings.c_cflag |= CS8 | PARENB | CSTOPB | CREAD | CLOCAL;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Turns on input parity checking, which the 8N1 format switches off.
    settings.c_iflag |= INPCK;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const int result = ApplySettings(settings, baud);
    if (result != srSuccess) return result;
    // DTR off and RTS on, where the 8N1 format always drops RTS and lets the caller choose DTR.
    SetModemLine(TIOCM_DTR, false);
    SetModemLine(TIOCM_RTS, true);
    return srSuccess;
}

int SerialPort::SetParityTwoStop(int parity) {
    termios settings{};
    if (fd < 0 || tcgetattr(fd, &settings) != 0) return srNotOpen;
    // Starts from the current settings, so speed and the other flags are kept. A parity other than
    // odd or even means none.
    settings.c_cflag &= ~(PARENB | PARODD);
    if (parity == spOdd) settings.c_cflag |= PARENB | PARODD;
    if (parity == spEven) settings.c_cflag |= PARENB;
    settings.c_cflag |= CSTOPB;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return srNotOpen;
    ClearBreak();
    return srSuccess;
}

int SerialPort::SetReadTimeouts(uint32_t first, uint32_t between) {
    // The time-outs are kept here and applied by each read; the device itself is read without
    // waiting.
    firstTimeout = first;
    betweenTimeout = between;
    // Ends the no-wait mode that PollByte leaves behind.
    immediateReads = false;
    return fd >= 0 ? srSuccess : srTimeoutsNotSet;
}

void SerialPort::DiscardInput(uint32_t first, uint32_t then) {
    SetReadTimeouts(first, first);
    for (;;) {
        ClearBreak();
        uint8_t byte = 0;
        // Reads until the line stays silent: the first wait uses first, later ones then, each with
        // the 60 ms ReadBytes adds. A device that keeps sending keeps the loop going. Going
        // through ReadBytes keeps the discarded bytes out of the trace, and the time-outs stay
        // changed afterwards.
        if (fd >= 0 && ReadBytes(&byte, 1) == 1) {
            PurgeInput();
            SetReadTimeouts(then, then);
            continue;
        }
        ClearBreak();
        return;
    }
}

void SerialPort::Purge() {
    if (fd >= 0) tcflush(fd, TCIOFLUSH);
}

void SerialPort::PurgeInput() {
    if (fd >= 0) tcflush(fd, TCIFLUSH);
}

void SerialPort::ClearBreak() {
    if (fd < 0) return;
    ioctl(fd, TIOCCBRK);
    // Also takes the current error counts as seen, so errors from before this point are not
    // reported by the next Read.
    TakeLineErrors();
}

void SerialPort::SetModemLine(int line, bool on) {
    // These requests set or clear just the bits in line and leave the other modem lines alone.
    if (fd >= 0) ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

bool SerialPort::ModemLine(int line) {
    int status = 0;
    // A line that cannot be read counts as off.
    if (fd < 0 || ioctl(fd, TIOCMGET, &status) != 0) return false;
    return (status & line) != 0;
}

void SerialPort::SetDtr() { SetModemLine(TIOCM_DTR, true); }
void SerialPort::ClearDtr() { SetModemLine(TIOCM_DTR, false); }
void SerialPort::SetRts() { SetModemLine(TIOCM_RTS, true); }
void SerialPort::ClearRts() { SetModemLine(TIOCM_RTS, false); }
bool SerialPort::Cts() { return ModemLine(TIOCM_CTS); }
bool SerialPort::Dsr() { return ModemLine(TIOCM_DSR); }
bool SerialPort::Dcd() { return ModemLine(TIOCM_CAR); }

SerialPort::LineErrors SerialPort::TakeLineErrors() {
    LineErrors errors;
    serial_icounter_struct counts{};
    if (fd < 0) {
        errors.readable = false;
        return errors;
    }
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0) {
        // Devices without error counters (pseudo-terminals, some adapters) report no errors.
        errors.readable = errno == ENOTTY || errno == EINVAL;
        return errors;
    }
    // The driver's counters only run on, so an error shows as a difference from the last values
    // seen. Testing for inequality also works when a counter wraps. Storing the new values below
    // means each error is reported once.
    errors.overrun = uint32_t(counts.overrun + counts.buf_overrun) != seenOverruns;
    errors.other = uint32_t(counts.frame) != seenFrameErrors ||
                   uint32_t(counts.parity) != seenParityErrors;
    errors.brk = uint32_t(counts.brk) != seenBreaks;
    seenOverruns = uint32_t(counts.overrun + counts.buf_overrun);
    seenFrameErrors = counts.frame;
    seenParityErrors = counts.parity;
    seenBreaks = counts.brk;
    return errors;
}

int SerialPort::ReadBytes(uint8_t* buffer, size_t count) {
    // The whole read may take first + 60 + (count - 1) * between ms; after each byte the next
    // must follow within between.
    const auto start = Clock::now();
    // For first = 1000, between = 100 and 5 bytes the limit is 1000 + 60 + 400 = 1460 ms. count
    // must be at least 1, or count - 1 would wrap.
    const auto total = start + std::chrono::milliseconds(uint64_t(firstTimeout) + 60 +
                                                         uint64_t(count - 1) * betweenTimeout);
    auto deadline = immediateReads ? start : total;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n > 0) {
            got += size_t(n);
            if (!immediateReads) {
                // Each byte restarts the shorter wait, but never past the overall limit.
                deadline = std::min(total, Clock::now() + std::chrono::milliseconds(betweenTimeout));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Other errors end the read; the bytes already received are still counted in the result.
        if (n < 0 && errno != EAGAIN) break;
        // Reached when no byte is there yet, whether read returned 0 or EAGAIN.
        if (!WaitReadable(fd, deadline)) break;
    }
    return int(got);
}

int SerialPort::Read(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    if (count == 0) return srSuccess;
    if (count > 1) {
        // Splits off one byte at a time, so first applies to the first byte and between to each
        // later one. The recursion goes one level deep per byte. If a later byte fails, the
        // earlier ones are already in buffer and gone from the line.
        const int result = ReadByte(buffer, first);
        if (result != srSuccess) return result;
        return Read(buffer + 1, count - 1, between, between);
    }
    if (fd < 0) return srNotOpen;
    const int set = SetReadTimeouts(first, between);
    if (set != srSuccess) return set;
    if (rules.lineErrors) {
        // Looks for errors left from before this read. A break seen here is passed over, whereas
        // one that arrives during the read fails it.
        const LineErrors before = TakeLineErrors();
        if (!before.readable) return srLineError;
        if (before.overrun) throw CommsException(swDataOverrun);
        if (before.other) return srLineError;
    }
    const int got = ReadBytes(buffer, count);
    // Recorded before the error check, so the log also shows bytes of a read that then fails.
    for (int i = 0; i < got; ++i) Trace(buffer[i], tkReceived);
    if (rules.lineErrors) {
        const LineErrors after = TakeLineErrors();
        if (!after.readable) return srLineError;
        if (after.overrun) throw CommsException(swDataOverrun);
        if (after.other || after.brk) return srLineError;
    }
    if (size_t(got) == count) return srSuccess;
    Trace(0, tkReadTimeout);
    return srTimeout;
}

int SerialPort::PollByte(uint8_t* buffer) {
    if (fd < 0) return srNotOpen;
    firstTimeout = betweenTimeout = 0;
    // Stays in force until the next SetReadTimeouts, which Read calls itself.
    immediateReads = true;
    // This also uses up pending error counts, but only unreadable counters make the poll fail.
    if (rules.lineErrors && !TakeLineErrors().readable) return srLineError;
    if (ReadBytes(buffer, 1) != 1) return srNoByte;
    Trace(*buffer, tkReceived);
    return srSuccess;
}

int SerialPort::Write(const uint8_t* bytes, size_t count) {
    if (fd < 0) return srNotOpen;
    // Recorded before sending, so after a failure the log may show bytes that never left.
    for (size_t i = 0; i < count; ++i) Trace(bytes[i], tkWritten);
    // Allows 100 ms per byte plus 2 seconds: 10 bytes get 3000 ms for the whole write.
    const auto deadline = Clock::now() + std::chrono::milliseconds(100 * uint64_t(count) + 2000);
    size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n > 0) {
            written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
    }
    if (written == count) return srSuccess;
    Trace(0, tkWriteFailed);
    return srTimeout;
}

void SerialPort::Pause(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SerialPort::Trace(uint8_t value, uint8_t kind) {
    // The ring is created at the first entry and holds two bytes per entry, value then kind.
    if (traceRing.empty()) {
        const uint16_t size = ioTraceSize;
        if (size == 0) return;
        traceRing.assign(size_t(size) * 2, 0);
        traceCapacity = size;
        traceWrite = traceCount = 0;
    }
    traceRing[size_t(traceWrite) * 2] = value;
    traceRing[size_t(traceWrite) * 2 + 1] = kind;
    // Once full, the newest entry replaces the oldest. With room for 3, a fourth entry goes into
    // slot 0 and leaves traceWrite at 1, the oldest one left.
    traceWrite = uint16_t((traceWrite + 1) % traceCapacity);
    if (traceCount < traceCapacity) ++traceCount;
}

void SerialPort::WriteTraceLog() {
    // Oldest first: entry 0 until the ring has wrapped, the write position after.
    std::vector<std::pair<uint8_t, uint8_t>> entries;
    const uint16_t oldest = traceCount < traceCapacity ? 0 : traceWrite;
    for (uint16_t i = 0; i < traceCount; ++i) {
        const size_t at = (size_t(oldest) + i) % traceCapacity;
        entries.emplace_back(traceRing[at * 2], traceRing[at * 2 + 1]);
    }
    // The time-out that ended the drain at close says nothing about the device.
    bool hasPending = false;
    for (const auto& entry : entries) hasPending = hasPending || entry.second == tkPending;
    if (hasPending && !entries.empty() && entries.back().second == tkReadTimeout)
        entries.pop_back();

    std::string text;
    int previous = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto [value, kind] = entries[i];
        // A heading appears only when the kind changes, so a run of bytes in one direction shares
        // a line and repeated time-outs show once.
        if (kind != previous) {
            switch (kind) {
                case tkWritten: text += "\n->"; break;
                case tkReceived: text += "\n<-"; break;
                case tkWriteFailed: text += "\nTIMEOUT (SEND)\n"; break;
                case tkReadTimeout: text += "\nTIMEOUT (RECEIVE)\n"; break;
                case tkPending:
                    // The heading is left out when the drain at close brought nothing.
                    if (i + 1 < entries.size()) text += "\n\nPENDING:";
                    break;
                default: break;
            }
        }
        if (kind == tkWritten || kind == tkReceived) {
            // Room for a space, two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", value);
            text += hex;
        }
        previous = kind;
    }
    const std::string fileName = "IO_COM" + std::to_string(portNumber) + ".LOG";
    // A failure is only printed, so Close goes on to release the port.
    if (platform::AtomicFile::Replace(fileName, text, platform::AtomicFile::Options{}) !=
        platform::AtomicFile::Status::Ok) {
        std::printf("\nError writing to %s\n", fileName.c_str());
        std::fflush(stdout);
    }
}

}  // namespace cardcomm
