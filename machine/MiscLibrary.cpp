// MISC (library 0xC0): timing, date and time, sound, running a command, check sums, extra
// encryption keys, random bytes, string search and direct access to the reader of ComPort.
// Operands and results lie in place below the stack top (machine/LibrarySlots.h).
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "cardcomm/Atr.h"
#include "cardcomm/Crc.h"
#include "machine/LibrarySlots.h"
#include "machine/RandomSource.h"
#include "machine/RunTimeLibraries.h"
#include "pcode/MachineModel.h"
#include "platform/OutputSink.h"

extern char** environ;

using cardcomm::CommsException;
using cardcomm::ProcessorCardReader;

namespace SystemVariables = pcode::SystemVariables;
namespace machine {

namespace {

void SetLibError(TerminalMachine& m, uint16_t code) { m.SetSysWord(SystemVariables::LibError, code); }

ProcessorCardReader& ComPortReader(TerminalMachine& m) {
    return *m.cardReaders.OpenProcessorReader(m.SysByte(SystemVariables::ComPort));
}

void Pause(int32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Seven Integer slots from SP-n: year, month (1-12), day, hour, minute, second, millisecond.
void StoreLocalTime(TerminalMachine& m, uint32_t n) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tzset();  // TZ may have changed since the last call
    tm local{};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    const int fields[7] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min,         local.tm_sec,     int(now.tv_usec / 1000)};
    for (int i = 0; i < 7; ++i) slots::SetInteger(m, n - 2u * i, int16_t(fields[i]));
}

// Seconds of the date and time in the seven Integer slots from SP-n, and its millisecond. Both
// times of a difference are taken in the same zone without daylight saving, so the zone cancels
// out and UTC arithmetic gives the difference.
int64_t SlotSeconds(TerminalMachine& m, uint32_t n, int32_t& millisecond) {
    tm t{};
    t.tm_year = slots::Integer(m, n) - 1900;
    t.tm_mon = slots::Integer(m, n - 2) - 1;
    t.tm_mday = slots::Integer(m, n - 4);
    t.tm_hour = slots::Integer(m, n - 6);
    t.tm_min = slots::Integer(m, n - 8);
    t.tm_sec = slots::Integer(m, n - 10);
    millisecond = slots::Integer(m, n - 12);
    return int64_t(timegm(&t));
}

// The PC has no speaker that a user program may drive: a terminal hears its bell, and the call
// lasts as long as the tone would.
void Sound(int16_t, int32_t milliseconds) {
    platform::EngineOutput().Bell();
    Pause(milliseconds);
}

// Runs the program's command text through /bin/sh -c and waits for it. Returns 0 or the
// LibError code of the failure.
uint16_t RunCommand(const char* command) {
    std::fflush(stdout);
    std::fflush(stderr);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::vector<char> text(command, command + std::strlen(command) + 1);
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, shell, nullptr, nullptr, argv, environ);
    if (spawnError != 0) {
        switch (spawnError) {
        case E2BIG: return leCommandTooLong;
        case ENOENT: return leCommandNotFound;
        case ENOEXEC:
        case EACCES: return leNotExecutable;
        case ENOMEM: return leCommandNoMemory;
        default: return leCommandFailed;
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return leCommandFailed;
    if (WIFEXITED(status)) {
        // The shell's own codes for a command it could not find or could not execute.
        switch (WEXITSTATUS(status)) {
        case 0: return 0;
        case 127: return leCommandNotFound;
        case 126: return leNotExecutable;
        default: return leCommandFailed;
        }
    }
    return leCommandFailed;
}

// Position (1-based) of the string at SP-4 in the string at SP-8 from the start at SP-10, into
// the result at SP-12.
void Search(TerminalMachine& m) {
    slots::SetInteger(m, 12, 0);
    const int16_t start = slots::Integer(m, 10);
    if (start <= 0) {
        SetLibError(m, leBadArgument);
        return;
    }
    uint16_t searchedLength = 0, soughtLength = 0;
    const uint8_t* searched = slots::String(m, 8, searchedLength);
    const uint8_t* sought = slots::String(m, 4, soughtLength);
    if (uint32_t(start - 1) >= searchedLength) return;
    if (soughtLength == 0) {
        slots::SetInteger(m, 12, start);
        return;
    }
    for (uint32_t at = uint32_t(start - 1); at + soughtLength <= searchedLength; ++at) {
        if (std::memcmp(searched + at, sought, soughtLength) == 0) {
            slots::SetInteger(m, 12, int16_t(at + 1));
            return;
        }
    }
}

// Raw bytes of the string variable at SP-6 to the reader; the answer (room from SP-2) replaces
// them.
void ExchangeRaw(TerminalMachine& m) {
    int32_t room = slots::Integer(m, 2);
    uint16_t length = 0;
    const uint8_t* bytes = slots::String(m, 6, length);
    std::vector<uint8_t> out(bytes, bytes + length);
    try {
        ProcessorCardReader& reader = ComPortReader(m);
        if (room == -1) room = reader.rfProtocol ? 257 : 254;
        std::vector<uint8_t> answer(size_t(room > 0 ? room : 0));
        uint16_t received = uint16_t(answer.size());
        reader.ExchangeRaw(out.data(), uint16_t(out.size()), answer.data(), received, 10000, 1000);
        slots::StoreBytes(m, 6, answer.data(), std::min<uint32_t>(received, uint32_t(answer.size())));
    } catch (const CommsException& e) {
        m.SetSysWord(SystemVariables::SW1SW2, uint16_t(e.status));
        slots::StoreBytes(m, 6, nullptr, 0);
    }
}

// An extended-length command: header at SP-10, Le at SP-6, data and answer in the string variable
// at SP-4, status word into the result at SP-12 and SW1SW2.
void ExtendedCommand(TerminalMachine& m) {
    constexpr size_t capacity = 32768;
    std::vector<uint8_t> command(capacity);
    uint8_t* header = m.Mem(slots::Address(m, 10), 4);
    std::memcpy(command.data(), header, 4);
    const int16_t le = slots::Integer(m, 6);
    uint16_t dataLength = 0;
    const uint8_t* data = slots::String(m, 4, dataLength);
    try {
        size_t length = 4;
        if (dataLength > 0) {
            if (length + 3 + dataLength > capacity) throw CommsException(cardcomm::swCommandTooLong);
            command[length++] = 0;
            command[length++] = uint8_t(dataLength >> 8);
            command[length++] = uint8_t(dataLength);
            std::memcpy(command.data() + length, data, dataLength);
            length += dataLength;
        }
        if (le != -1) {
            if (dataLength == 0) command[length++] = 0;
            if (length > capacity - 2) throw CommsException(cardcomm::swCommandTooLong);
            command[length++] = uint8_t(uint16_t(le) >> 8);
            command[length++] = uint8_t(le);
        }
        uint16_t answer = uint16_t(length);
        ComPortReader(m).SendCommand(m, command.data(), answer, uint16_t(capacity));
        if (answer < 2) throw CommsException(cardcomm::swCardError);
        const uint16_t sw = uint16_t(command[answer - 2] << 8 | command[answer - 1]);
        m.SetSysWord(SystemVariables::SW1SW2, sw);
        slots::SetInteger(m, 12, int16_t(sw));
        slots::StoreBytes(m, 4, command.data(), answer - 2u);
    } catch (const CommsException& e) {
        m.SetSysWord(SystemVariables::SW1SW2, uint16_t(e.status));
        slots::SetInteger(m, 12, int16_t(e.status));
    } catch (const cardcomm::SMException& e) {
        // A secure-messaging layer on the reader refused the command or its answer.
        m.SetSysWord(SystemVariables::LibError, cardcomm::SMLibError(e.code));
        m.SetSysWord(SystemVariables::SW1SW2, cardcomm::swSMError);
        slots::SetInteger(m, 12, int16_t(cardcomm::swSMError));
    }
}

// Protocol number of the card in the reader (0 T=0, 1 T=1, 2 none) into the Byte at SP-1.
void CardProtocol(TerminalMachine& m) {
    const uint16_t result = slots::Address(m, 1);
    m.WriteByte(result, 255);
    ProcessorCardReader& reader = ComPortReader(m);
    reader.CheckCard();
    if (reader.cardState != cardcomm::CardReader::csCardReset)
        throw CommsException(cardcomm::swCardNotReset);
    m.WriteByte(result, reader.protocol ? reader.protocol->protocolNumber : 2);
}

// The reader operations of sub-codes 108 and 241 to 247: a card or reader failure ends the call
// in SW1SW2.
template <class Operation>
void WithReader(TerminalMachine& m, Operation&& operation) {
    try {
        operation();
    } catch (const CommsException& e) {
        m.SetSysWord(SystemVariables::SW1SW2, uint16_t(e.status));
    }
}

}  // namespace

void MiscLibrary(TerminalMachine& m, uint8_t subCode) {
    switch (subCode) {
    case 100:
        Pause(slots::Long(m, 4));
        return;
    case 101:
        StoreLocalTime(m, 14);
        return;
    case 102: {
        int32_t ms1 = 0, ms2 = 0;
        const int64_t t1 = SlotSeconds(m, 28, ms1);
        const int64_t t2 = SlotSeconds(m, 14, ms2);
        slots::SetLong(m, 32, int32_t(uint32_t(int64_t(ms2) + (t2 - t1) * 1000 - ms1)));
        return;
    }
    case 103:
        Sound(slots::Integer(m, 6), slots::Long(m, 4));
        return;
    case 104: {
        m.GetCString(slots::Address(m, 4));
        const uint16_t error = RunCommand(reinterpret_cast<const char*>(m.workBuffer));
        if (error != 0) SetLibError(m, error);
        return;
    }
    case 105:
        slots::SetLong(m, 4, int32_t(time(nullptr)));
        return;
    case 106:
    case 109: {
        uint16_t length = 0;
        const uint8_t* bytes = slots::String(m, 4, length);
        uint16_t crc = uint16_t(slots::Integer(m, 6));
        if (subCode == 106)
            cardcomm::Crc16Update(&crc, bytes, length);
        else
            cardcomm::Crc16CcittUpdate(&crc, bytes, length);
        slots::SetInteger(m, 6, int16_t(crc));
        return;
    }
    case 107: {
        uint16_t length = 0;
        const uint8_t* bytes = slots::String(m, 4, length);
        uint32_t crc = uint32_t(slots::Long(m, 8));
        cardcomm::Crc32Update(&crc, bytes, length);
        slots::SetLong(m, 8, int32_t(crc));
        return;
    }
    case 108:
        WithReader(m, [&] { CardProtocol(m); });
        return;
    case 150: {
        cardcomm::EncryptionParameters::ExtraKey key;
        key.number = uint16_t(slots::Integer(m, 6));
        key.bytes = slots::String(m, 4, key.length);
        if (key.length == 0) key.bytes = nullptr;
        m.AddExtraKey(key);
        return;
    }
    case 151:
        m.RemoveExtraKey(uint16_t(slots::Integer(m, 2)));
        return;
    case 200: {
        const int16_t length = slots::Integer(m, 2);
        // A negative length is as meaningless as one beyond the longest string.
        if (length < 0 || uint32_t(length) > TerminalMachine::MaxStringLength) {
            SetLibError(m, leBadArgument);
            return;
        }
        RandomSourceGetBytes(m.workBuffer, size_t(length));
        m.StoreString(m.ReadStringDescriptor(slots::Address(m, 6)), uint32_t(length));
        return;
    }
    case 205:
        Search(m);
        return;
    case 240:
        ExchangeRaw(m);
        return;
    case 241:
        WithReader(m, [&] { ComPortReader(m).MarkShortFrame(); });
        return;
    case 242:
        ExtendedCommand(m);
        return;
    case 243: {
        const bool on = slots::Integer(m, 2) != 0;
        WithReader(m, [&] { ComPortReader(m).leAdjustment = on; });
        return;
    }
    case 247:
        WithReader(m, [&] { ComPortReader(m).MarkActivationFrame(); });
        return;
    default:
        m.RaisePCodeError(cardcomm::pcBadLibraryCall);
    }
}

}  // namespace machine
