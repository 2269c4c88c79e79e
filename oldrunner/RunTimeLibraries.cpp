// The run-time libraries MISC, MATH and IDEA. Their arguments stay on the P-code stack (the
// compiled code removes them); results go into the stack bytes reserved below the arguments, or
// into a String whose reference lies there. Failures set the library error word.
#include "oldrunner/Libraries.h"

#include "oldrunner/Idea.h"
#include "oldrunner/TerminalMachine.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

// POSIX leaves this declaration to the program; RunShell passes it on so that the shell gets the
// runner's own environment.
extern char** environ;

namespace oldrunner {

namespace {

// ---- MISC ----

struct DateTime {
    // The fields stand in the order of the words on the P-code stack, which ReadDateTime and
    // function 101 rely on.
    int year, month, day, hour, minute, second, millisecond;
};

DateTime ReadDateTime(const TerminalMachine& m, uint16_t at) {
    int v[7];
    // Each field is a signed 16-bit word, and the year lies at the lowest address.
    for (int i = 0; i < 7; ++i) v[i] = int16_t(m.Word(uint16_t(at + 2 * i)));
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// Seconds of a date and time read as local standard time.
int64_t StandardSeconds(const DateTime& t) {
    struct tm local{};
    // The tm structure counts years from 1900 and months from 0.
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    // Both ends of a difference are read without daylight saving, so a clock change between them
    // adds or removes no hour.
    local.tm_isdst = 0;
    return int64_t(std::mktime(&local));
}

// Runs the text through the shell as one argument and waits for it; the spawn's error number,
// or 0.
int RunShell(const std::string& command) {
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno. The shell's exit status is
    // not passed on, so a command that fails inside the shell still gives 0.
    const int error = posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (error != 0) return error;
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again; otherwise the program would
    // go on while the command still runs.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

// Errors without a code of their own share 0x4005.
uint16_t ShellError(int error) {
    switch (error) {
    case E2BIG: return 0x4001;
    case ENOENT: return 0x4002;
    case ENOEXEC: case EACCES: return 0x4003;
    case ENOMEM: return 0x4004;
    default: return 0x4005;
    }
}

// Arguments are found by fixed offsets down from `sp`, which stays unchanged, and results lie
// below them. The offsets therefore have to match what the compiled code pushed and reserved.
int MiscDispatcher(TerminalMachine& m, uint16_t function) {
    const uint16_t sp = m.sp;
    switch (function) {
    case 100:
        // A duration of 0 or less returns without a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(int32_t(m.Long(uint16_t(sp - 4))) > 0
                                                                  ? int32_t(m.Long(uint16_t(sp - 4)))
                                                                  : 0));
        return kStepDone;
    case 101: {
        const auto now = std::chrono::system_clock::now();
        const time_t seconds = std::chrono::system_clock::to_time_t(now);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        struct tm local{};
        localtime_r(&seconds, &local);
        const int values[7] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, int(ms)};
        // This function has no arguments, so its seven result words fill the 14 bytes directly
        // below `sp`.
        for (int i = 0; i < 7; ++i) m.SetWord(uint16_t(sp - 14 + 2 * i), uint16_t(values[i]));
        return kStepDone;
    }
    case 102: {
        const DateTime first = ReadDateTime(m, uint16_t(sp - 28)), second = ReadDateTime(m, uint16_t(sp - 14));
        // The milliseconds are added apart because the seconds are whole: from 12:00:00.900 to
        // 12:00:02.100 it is 2000 + (100 - 900) = 1200. A second date before the first gives a
        // negative result.
        const int64_t difference = (StandardSeconds(second) - StandardSeconds(first)) * 1000 +
                                   (second.millisecond - first.millisecond);
        // The result is a signed 32-bit count of milliseconds, which reaches about 24.8 days
        // either way.
        m.SetLong(uint16_t(sp - 32), uint32_t(int32_t(difference)));
        return kStepDone;
    }
    case 103: {
        // The terminal's bell stands for the speaker; the call lasts the tone's duration.
        if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, "\a", 1);
        const int32_t duration = int32_t(m.Long(uint16_t(sp - 4)));
        if (duration > 0) std::this_thread::sleep_for(std::chrono::milliseconds(duration));
        return kStepDone;
    }
    case 104: {
        const uint16_t at = uint16_t(sp - 3);
        const uint8_t n = m.GetCString({m.Byte(at), m.Word(uint16_t(at + 1))});
        const std::string command(reinterpret_cast<const char*>(m.stringBuffer.data()), n);
        const int error = RunShell(command);
        // The error word is set when the shell could not be started, not when the command itself
        // failed.
        if (error != 0) m.SetLibraryError(ShellError(error));
        return kStepDone;
    }
    case 105: m.SetLong(uint16_t(sp - 4), uint32_t(std::time(nullptr))); return kStepDone;
    default: return m.Raise(pcBadLibraryCall);
    }
}

// ---- MATH ----

int MathDispatcher(TerminalMachine& m, uint16_t function) {
    if (function < 100 || function > 116) return m.Raise(pcBadLibraryCall);
    // The power, the hypotenuse and atan2 take two operands. Their first lies at sp - 8 and the
    // result at sp - 12; with one operand these are sp - 4 and sp - 8.
    const bool two = function == 102 || function == 106 || function == 113;
    const uint16_t sp = m.sp;
    // The Long's bits are taken as a single unchanged, and the work is then done in double.
    auto single = [&](uint16_t at) { return double(std::bit_cast<float>(m.Long(at))); };
    const double x = two ? single(uint16_t(sp - 8)) : single(uint16_t(sp - 4));
    const double y = two ? single(uint16_t(sp - 4)) : 0;
    // Flags left by earlier arithmetic would otherwise be taken for an error of this function.
    std::feclearexcept(FE_ALL_EXCEPT);
    double r = 0;
    switch (function) {
    case 100: r = std::floor(x); break;
    case 101: r = std::ceil(x); break;
    case 102: r = std::pow(x, y); break;
    case 103: r = std::exp(x); break;
    case 104: r = std::log(x); break;
    case 105: r = std::log10(x); break;
    case 106: r = std::hypot(x, y); break;
    case 107: r = std::sin(x); break;
    case 108: r = std::cos(x); break;
    case 109: r = std::tan(x); break;
    case 110: r = std::asin(x); break;
    case 111: r = std::acos(x); break;
    case 112: r = std::atan(x); break;
    case 113: r = std::atan2(x, y); break;
    case 114: r = std::sinh(x); break;
    case 115: r = std::cosh(x); break;
    default: r = std::tanh(x); break;
    }
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    uint16_t error = 0;
    // The first match wins. log(-1) gives 0x4101 and log(0) gives 0x4102; exp(100), about 2.7E43,
    // fits a double but not a single and gives 0x4103.
    if (raised & FE_INVALID || std::isnan(r)) error = 0x4101;
    else if (raised & FE_DIVBYZERO) error = 0x4102;
    else if (raised & FE_OVERFLOW || std::fabs(r) > 3.4028235e38) error = 0x4103;
    else if (raised & FE_UNDERFLOW) error = 0x4104;
    if (error) {
        m.SetLibraryError(error);
        // A failed function still stores a result, so the reserved bytes hold 0 rather than
        // leftovers.
        r = 0;
    }
    m.SetLong(uint16_t(sp - (two ? 12 : 8)), std::bit_cast<uint32_t>(float(r)));
    return kStepDone;
}

// ---- IDEA ----

int IdeaDispatcher(TerminalMachine& m, uint16_t function) {
    if (function != 100 && function != 101) return m.Raise(pcBadLibraryCall);
    const uint16_t sp = m.sp;
    // A String reference takes three bytes, a byte and a word, so the target, key and block
    // references lie at sp - 9, sp - 6 and sp - 3.
    auto ref = [&](uint16_t at) { return StringRef{m.Byte(at), m.Word(uint16_t(at + 1))}; };
    uint8_t key[16], block[8];
    uint16_t address;
    uint8_t length;
    m.GetString(ref(uint16_t(sp - 6)), address, length);
    // A key under 16 bytes sets the error word and leaves the target String as it was; of a longer
    // key the first 16 bytes count. The block is treated likewise with 8.
    if (length < 16) return m.SetLibraryError(0x4301), kStepDone;
    m.CopyFromMemory(address, key, 16);
    m.GetString(ref(uint16_t(sp - 3)), address, length);
    if (length < 8) return m.SetLibraryError(0x4301), kStepDone;
    m.CopyFromMemory(address, block, 8);
    if (function == 100) IdeaEncrypt(key, block);
    else IdeaDecrypt(key, block);
    // StoreString is given just the target and a length, so the 8 bytes have to be in stringBuffer
    // before the call. Its failure is raised as a P-code error, not put into the error word.
    std::memcpy(m.stringBuffer.data(), block, 8);
    return m.StoreString(ref(uint16_t(sp - 9)), 8) ? kStepDone : m.Raise(pcOutOfMemory);
}

}  // namespace

LibraryData::Dispatcher MiscLibrary() { return MiscDispatcher; }
LibraryData::Dispatcher MathLibrary() { return MathDispatcher; }
LibraryData::Dispatcher IdeaLibrary() { return IdeaDispatcher; }

void TerminalMachine::SetLibraryError(uint16_t code) {
    // Without an error word the code is dropped and the program runs on.
    if (hasErrorWord) SetWord(errorWordAddress, code);
}

}  // namespace oldrunner
