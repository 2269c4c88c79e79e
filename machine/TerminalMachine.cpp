#include "machine/TerminalMachine.h"

#include <sys/random.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/ArgumentList.h"
#include "machine/Console.h"
#include "machine/FileCalls.h"
#include "machine/RandomSource.h"
#include "platform/ZeroedBytes.h"

using cardcomm::FatalError;
using cardcomm::FileException;
using cardcomm::feBadVQFile;

namespace SystemVariables = pcode::SystemVariables;
namespace machine {

TerminalMachine::TerminalMachine() : fileCalls(std::make_unique<FileCallState>()) {
    autoEncryption = true;
    SeedRandom();
    AdoptMemory(platform::ZeroedBytes(MemorySize));
}

TerminalMachine::~TerminalMachine() { CloseFilesAndReaders(); }

void TerminalMachine::UseEnvironment(RunTimeEnvironment& newEnvironment) {
    environment = &newEnvironment;
    cardReaders.trafficHook = newEnvironment.cardTrafficHook;
}

// ---- EncryptionParameters -------------------------------------------------------------------
// The program's settings are read straight out of its memory, so that assigning the variables
// changes the encryption of the next command.

uint8_t* TerminalMachine::AlgorithmByte() {
    return Mem(uint32_t(dataStart) + SystemVariables::Algorithm, 1);
}
uint8_t* TerminalMachine::KeyNumberBytes() {
    return Mem(uint32_t(dataStart) + SystemVariables::KeyNumber, 2);
}
uint8_t* TerminalMachine::PolynomialABytes() { return Mem(uint32_t(dataStart) + svPolynomialA, 4); }
uint8_t* TerminalMachine::PolynomialBBytes() { return Mem(uint32_t(dataStart) + svPolynomialB, 4); }

const uint8_t* TerminalMachine::GetKey(uint8_t number, uint16_t& length) {
    const uint16_t table = SysWord(svKeyTable);
    const uint16_t entry = ReadWord(uint32_t(table) + 2u * number);
    if (entry == 0) {
        length = 0;
        return nullptr;
    }
    // The entry is a heap block's header: its size doubles as the key's length.
    length = ReadWord(entry);
    return Mem(uint32_t(entry) + 2, length);
}

uint16_t TerminalMachine::GetKeyLength(uint8_t number) {
    uint16_t length = 0;
    GetKey(number, length);
    return length;
}

// ---- Lifecycle --------------------------------------------------------------------------------

void TerminalMachine::SeedRandom() {
    // The clock record as the run time lays it out (32-bit seconds, 16-bit milliseconds, 16-bit
    // time-zone minutes, 16-bit daylight flag, 2 bytes of padding), then bytes of the system's
    // entropy, so that two machines started in the same millisecond still differ.
    uint8_t seed[12 + 16] = {};
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    const time_t t = now.tv_sec;
    localtime_r(&t, &local);
    const uint32_t seconds = uint32_t(now.tv_sec);
    const uint16_t milliseconds = uint16_t(now.tv_usec / 1000);
    const int16_t zoneMinutes = int16_t(-local.tm_gmtoff / 60);
    const int16_t daylight = int16_t(local.tm_isdst > 0);
    std::memcpy(seed, &seconds, 4);
    std::memcpy(seed + 4, &milliseconds, 2);
    std::memcpy(seed + 6, &zoneMinutes, 2);
    std::memcpy(seed + 8, &daylight, 2);
    size_t filled = 0;
    while (filled < 18) {
        const ssize_t got = getrandom(seed + 10 + filled, 18 - filled, 0);
        if (got <= 0) break;
        filled += size_t(got);
    }
    RandomSourceInit(seed, sizeof seed);
}

void TerminalMachine::CloseFilesAndReaders() {
    // A card file's entry is only dropped: its reader is closed next.
    fileCalls->CloseAll();
    cardReaders.CloseAllReaders();
}

void TerminalMachine::LoadDataBlocks(const uint8_t* data, size_t length) {
    // Header fields are little-endian, as everywhere in image files.
    if (length < 6) throw FileException(feBadVQFile);
    const uint32_t count = uint32_t(data[4] | data[5] << 8);
    size_t remaining = length - 6;
    size_t at = 6;
    for (uint32_t block = 0; block < count; ++block) {
        if (remaining < 4) throw FileException(feBadVQFile);
        remaining -= 4;
        const uint32_t address = uint32_t(data[at] | data[at + 1] << 8);
        const uint32_t size = uint32_t(data[at + 2] | data[at + 3] << 8);
        at += 4;
        if (size > remaining) throw FileException(feBadVQFile);
        // A block must lie within the 64 KB memory.
        if (address + size > MemorySize) throw FileException(feBadVQFile);
        std::memcpy(memory + address, data + at, size);
        at += size;
        remaining -= size;
    }
    if (remaining != 0) throw FileException(feBadVQFile);
}

void TerminalMachine::Reset(bool clearScreen) {
    CloseFilesAndReaders();
    fileCalls->cardDrive = false;
    unfinishedRow = -1;
    sp = 0;
    fp = 0;
    pc = entryPc;
    nextPc = entryPc;
    overflowCheck = true;
    inErrorHandler = false;
    FreeTemporaryBlocks();
    if (ramEnd > dataStart) std::memset(memory + dataStart, 0, size_t(ramEnd - dataStart));
    // A machine without a loaded program has no DATA section to apply.
    if (!dataSection.empty()) LoadDataBlocks(dataSection.data(), dataSection.size());
    SetSysByte(SystemVariables::FgCol, 7);
    SetSysByte(SystemVariables::BgCol, 0);
    if (console) {
        if (clearScreen) {
            console->FillCells(0x20, SysByte(SystemVariables::FgCol));
            console->Refresh();
            console->SetCursorPosition(0, 0);
        }
        // The console counts from 0, the program from 1.
        SetSysWord(SystemVariables::CursorX, uint16_t(console->CursorColumn() + 1));
        SetSysWord(SystemVariables::CursorY, uint16_t(console->CursorRow() + 1));
        console->ClearKeyQueue();
    }
    executionState = msReset;
    cardReaders.minimumWaitingTime = 0;
}

void TerminalMachine::SetProgramArguments(const std::vector<std::string>& arguments) {
    std::vector<uint16_t> headers;
    headers.reserve(arguments.size());
    for (const std::string& s : arguments) {
        // A dynamic string keeps at most MaxDynamicString bytes.
        const size_t length = std::min<size_t>(std::strlen(s.c_str()), MaxDynamicString);
        const uint16_t block = AllocRam(uint32_t(length));
        if (block == 0) throw FatalError("Command-line parameters: not enough memory");
        std::memcpy(Mem(block, uint32_t(length)), s.data(), length);
        headers.push_back(uint16_t(block - 2));
    }
    const size_t count = headers.size();
    SetSysByte(SystemVariables::nParams, uint8_t(count));
    if (count == 0) return;
    SetSysWord(svArguments + 4, 1);
    SetSysWord(svArguments + 6, uint16_t(count));
    const uint16_t table = count * 2 < 0x8000 ? AllocRam(uint32_t(count * 2)) : 0;
    if (table == 0) throw FatalError("Command-line parameters: not enough memory");
    SetSysWord(svArguments, table);
    for (size_t i = 0; i < count; ++i) WriteWord(uint32_t(table + 2 * i), headers[i]);
}

void TerminalMachine::SetProgramArguments(platform::ArgumentList& list) {
    std::vector<std::string> arguments;
    while (const char* argument = list.Next(true)) arguments.emplace_back(argument);
    SetProgramArguments(arguments);
}

}  // namespace machine
