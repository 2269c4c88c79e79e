// The terminal rows of SYSTEM that the terminal machine serves itself. Card-reader calls work on
// the reader of ComPort and end in SW1SW2; they never raise P-code errors.
#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/Des.h"
#include "cardcomm/KeyData.h"
#include "machine/CardTrafficLog.h"
#include "machine/Console.h"
#include "machine/RandomSource.h"
#include "machine/RunTimeLibraries.h"
#include "machine/SystemCalls.h"
#include "machine/TerminalMachine.h"
#include "pcode/MachineModel.h"
#include "pcode/SystemCallTable.h"
#include "platform/DrivePaths.h"
#include "platform/FileNames.h"

using cardcomm::CommsException;
using cardcomm::FileException;
using cardcomm::ProcessorCardReader;

namespace SystemVariables = pcode::SystemVariables;
namespace machine {

namespace {

constexpr uint8_t Call(const char* name) { return uint8_t(pcode::SystemCallNumber(name)); }

// Stores the first `length` bytes at `bytes` into the destination, through the work buffer.
void Store(TerminalMachine& m, StringReference destination, const uint8_t* bytes, uint32_t length) {
    std::memmove(m.workBuffer, bytes, length);
    m.StoreString(destination, length);
}

// Code 0: the card's minimum waiting time in seconds (255: practically no limit).
void SetCardTimeout(TerminalMachine& m) {
    const uint8_t t = m.PopByte();
    m.cardReaders.minimumWaitingTime = t == 255 ? 1000000000u : uint32_t(t) * 1000u;
}

// An 8-byte CBC-MAC of the data under the first 8, 16 or 24 bytes of the key.
void Certificate(TerminalMachine& m) {
    const StringReference destination = m.PopStringRef();
    const ResolvedString data = m.PopString();
    const ResolvedString key = m.PopString();
    if (key.length < 8) m.RaisePCodeError(cardcomm::pcBadKey);
    const unsigned keyLength = key.length >= 24 ? 24 : key.length >= 16 ? 16 : 8;
    uint8_t mac[8];
    cardcomm::DES des;
    des.MacPadded(m.Mem(key.address, keyLength), keyLength, m.Mem(data.address, data.length),
                  data.length, mac);
    Store(m, destination, mac, 8);
}

// One DES block: the mode's sign chooses decipherment (0 and below) or encipherment, its value
// the key length.
void DesBlock(TerminalMachine& m) {
    const StringReference destination = m.PopStringRef();
    const uint32_t dataLength = m.PopStringToBuffer();
    const ResolvedString key = m.PopString();
    const int16_t mode = int16_t(m.PopWord());
    if (dataLength < 8) m.RaisePCodeError(cardcomm::pcBadStringCall);
    unsigned keyLength = 0;
    switch (mode) {
    case -1: case 1: case 56: case -56: keyLength = 8; break;
    case 3: case -3: case 112: case -112: keyLength = 16; break;
    case 168: case -168: keyLength = 24; break;
    default: m.RaisePCodeError(cardcomm::pcBadSystemCall);
    }
    if (key.length < keyLength) m.RaisePCodeError(cardcomm::pcBadKey);
    cardcomm::DES des;
    des.SetKey(m.Mem(key.address, keyLength), keyLength);
    if (mode <= 0)
        des.DecryptBlock(m.workBuffer);
    else
        des.EncryptBlock(m.workBuffer);
    m.StoreString(destination, 8);
}

// The waiting key without waiting: nothing, its character, or a key without character as the
// modifier bits (1 Shift, 2 Ctrl, 4 Alt) and the virtual-key code.
void InKey(TerminalMachine& m) {
    const StringReference destination = m.PopStringRef();
    const uint16_t key = m.console ? m.console->GetKey(0) : 0;
    uint8_t text[2] = {uint8_t(key), 0};
    uint32_t length = key == 0 ? 0 : 1;
    if (key >= 256) {
        text[0] = uint8_t(key >> 9);
        text[1] = uint8_t(key);
        length = 2;
    }
    Store(m, destination, text, length);
}

ProcessorCardReader& ComPortReader(TerminalMachine& m) {
    return *m.cardReaders.OpenProcessorReader(m.SysByte(SystemVariables::ComPort));
}

// The card-reader calls: an optional destination that starts empty, a pushed Integer and SW1SW2
// that start as swCardReaderError and end as 0x9000 or the failure's status word.
template <class Work>
void ReaderCall(TerminalMachine& m, bool withDestination, Work&& work) {
    StringReference destination{0, 0};
    if (withDestination) {
        destination = m.PopStringRef();
        m.StoreString(destination, 0);
    }
    uint16_t status = cardcomm::swCardReaderError;
    m.SetSysWord(SystemVariables::SW1SW2, status);
    m.PushWord(status);
    const uint16_t result = uint16_t(m.sp - 2);
    try {
        work(destination);
        status = 0x9000;
    } catch (const CommsException& e) {
        status = uint16_t(e.status);
    }
    m.SetSysWord(SystemVariables::SW1SW2, status);
    m.WriteWord(result, status);
}

void CardReaderName(TerminalMachine& m) {
    ReaderCall(m, true, [&](StringReference destination) {
        const std::string& name = ComPortReader(m).name;
        const uint32_t length = uint32_t(std::min<size_t>(name.size(), TerminalMachine::WorkBufferSize));
        Store(m, destination, reinterpret_cast<const uint8_t*>(name.data()), length);
    });
}

void CardInReader(TerminalMachine& m) {
    ReaderCall(m, false, [&](StringReference) { ComPortReader(m).CheckCard(); });
}

// Resets the card and stores its historical bytes.
void ResetCard(TerminalMachine& m) {
    ReaderCall(m, true, [&](StringReference destination) {
        ProcessorCardReader& reader = ComPortReader(m);
        reader.encryptor.EndEncryption(m);
        reader.CheckCard();
        reader.ResetCard();
        // A contactless card's historical bytes come from its block protocol, which no reader
        // of this build carries yet.
        if (reader.rfProtocol) throw CommsException(cardcomm::swNotImplemented);
        std::memcpy(m.commandBuffer, reader.atr, reader.atrLength);
        uint16_t length = reader.atrLength;
        const uint8_t* historical = cardcomm::AtrHistoricalBytes(m.commandBuffer, length);
        Store(m, destination, historical, length);
    });
}

void CloseCardReader(TerminalMachine& m) {
    ReaderCall(m, false, [&](StringReference) {
        m.cardReaders.CloseReader(m.SysByte(SystemVariables::ComPort));
    });
}

void WriteEeprom(TerminalMachine& m) { m.WriteBackEeprom(); }

// The Linux path of the file name the program gave, in the work buffer; `failure` when it names a
// drive without a folder.
std::string ProgramFilePath(TerminalMachine& m, uint32_t length, int failure) {
    const std::optional<std::string> host =
        platform::HostPath(std::string_view(reinterpret_cast<const char*>(m.workBuffer), length));
    if (length == 0 || !host) throw FileException(failure);
    return *host;
}

// Reads a key file into the program's key table and polynomials. Keys absent from the file keep
// their entries.
void KeyFile(TerminalMachine& m) {
    const std::string path =
        platform::ResolveExistingPath(ProgramFilePath(m, m.PopStringToBuffer(), cardcomm::feFileNotFound));
    cardcomm::KeyData keys;
    keys.LoadKeyFile(path.c_str(), true);
    if (keys.polynomialA != cardcomm::KeyData::kNotLoaded)
        TerminalMachine::PutLong(m.PolynomialABytes(), keys.polynomialA);
    if (keys.polynomialB != cardcomm::KeyData::kNotLoaded)
        TerminalMachine::PutLong(m.PolynomialBBytes(), keys.polynomialB);
    const uint16_t table = m.SysWord(svKeyTable);
    for (uint32_t number = 0; number < TerminalMachine::KeyCount; ++number) {
        const cardcomm::KeyData::Key& key = keys.keys[number];
        if (key.length == 0) continue;
        // Without a key table the keys have nowhere to go; address 0 is the stack.
        if (table == 0) m.RaisePCodeError(cardcomm::pcBadKey);
        const uint16_t entry = uint16_t(table + 2 * number);
        m.FreeString(m.ReadWord(entry));
        m.WriteWord(entry, 0);
        const uint16_t block = m.AllocRam(key.length);
        if (block == 0) throw FileException(cardcomm::feOutOfMemory);
        std::memcpy(m.Mem(block, key.length), key.bytes.data(), key.length);
        m.WriteWord(entry, uint16_t(block - 2));
    }
}

// The local time as "Www Mmm dd hh:mm:ss yyyy".
void TimeText(TerminalMachine& m) {
    const StringReference destination = m.PopStringRef();
    tzset();  // TZ may have changed since the last call
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    asctime_r(&local, text);
    Store(m, destination, reinterpret_cast<const uint8_t*>(text), 24);
}

// The program's card-traffic log: the current one is closed first. The log maps the program's
// name itself.
void OpenLog(TerminalMachine& m) {
    const uint32_t length = m.PopStringToBuffer();
    CloseLogFile();
    OpenLogFile(std::string(reinterpret_cast<const char*>(m.workBuffer), length));
}

void LongSeed(TerminalMachine& m) {
    const uint32_t seed = m.PopLong();
    const uint8_t bytes[4] = {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16),
                              uint8_t(seed >> 24)};
    RandomSourceInit(bytes, 4);
}

void StringSeed(TerminalMachine& m) {
    const ResolvedString seed = m.PopString();
    RandomSourceInit(m.Mem(seed.address, seed.length), seed.length);
}

// The number of PC/SC readers, or 0 with the failure in SW1SW2.
void PcscCount(TerminalMachine& m) {
    m.PushWord(0);
    const uint16_t result = uint16_t(m.sp - 2);
    try {
        const auto count = cardcomm::InstalledReaderMakers().pcscReaderCount;
        if (!count) throw CommsException(cardcomm::swNotImplemented);
        m.WriteWord(result, uint16_t(count()));
    } catch (const CommsException& e) {
        m.SetSysWord(SystemVariables::SW1SW2, uint16_t(e.status));
    }
}

// The name of PC/SC list entry i (0 the default reader).
void PcscReaderName(TerminalMachine& m) {
    const StringReference destination = m.PopStringRef();
    const int16_t index = int16_t(m.PopWord());
    m.StoreString(destination, 0);
    try {
        const cardcomm::ReaderMakers& makers = cardcomm::InstalledReaderMakers();
        if (!makers.pcscReaderCount || !makers.pcsc) throw CommsException(cardcomm::swNotImplemented);
        const int count = makers.pcscReaderCount();
        if (index < 0 || index > count) throw CommsException(cardcomm::swNoCardReader);
        const std::unique_ptr<cardcomm::CardReader> reader(makers.pcsc(index));
        const size_t length = std::min<size_t>(reader->name.size(), TerminalMachine::WorkBufferSize);
        Store(m, destination, reinterpret_cast<const uint8_t*>(reader->name.data()), uint32_t(length));
    } catch (const CommsException& e) {
        m.SetSysWord(SystemVariables::SW1SW2, uint16_t(e.status));
    }
}

template <class T>
T Rotate(T value, unsigned n, bool left) {
    constexpr unsigned bits = sizeof(T) * 8;
    n %= bits;
    if (n == 0) return value;
    return left ? T(value << n | value >> (bits - n)) : T(value >> n | value << (bits - n));
}

// The shift and rotate operators: the count on top, the value below it changed in place.
void Shift(TerminalMachine& m) {
    // The operand's size by sub-code: Shl, Shr and ShrL come as Integer and Long pairs, then
    // RolB, Rol, Rol Long, RorB, Ror, Ror Long.
    static constexpr uint8_t sizes[12] = {2, 4, 2, 4, 2, 4, 1, 2, 4, 1, 2, 4};
    const uint8_t operation = m.code[uint16_t(m.pc + 2)];
    if (operation >= std::size(sizes)) m.RaisePCodeError(cardcomm::pcBadSystemCall);
    const uint16_t n = m.PopWord();
    const uint32_t size = sizes[operation];
    if (size > m.sp) m.RaisePCodeError(cardcomm::pcStackUnderflow);
    const uint16_t at = uint16_t(m.sp - size);
    const uint16_t w = size == 2 ? m.ReadWord(at) : 0;
    const uint32_t l = size == 4 ? m.ReadLong(at) : 0;
    const uint8_t b = size == 1 ? m.ReadByte(at) : 0;
    switch (operation) {
    case 0: m.WriteWord(at, n > 15 ? 0 : uint16_t(w << n)); break;
    case 1: m.WriteLong(at, n >= 32 ? 0 : l << n); break;
    case 2: m.WriteWord(at, uint16_t(int16_t(w) >> (n > 15 ? 15 : n))); break;
    case 3: m.WriteLong(at, uint32_t(int32_t(l) >> (n >= 32 ? 31 : n))); break;
    case 4: m.WriteWord(at, n > 15 ? 0 : uint16_t(w >> n)); break;
    case 5: m.WriteLong(at, n >= 32 ? 0 : l >> n); break;
    case 6: m.WriteByte(at, Rotate<uint8_t>(b, n, true)); break;
    case 7: m.WriteWord(at, Rotate<uint16_t>(w, n, true)); break;
    case 8: m.WriteLong(at, Rotate<uint32_t>(l, n, true)); break;
    case 9: m.WriteByte(at, Rotate<uint8_t>(b, n, false)); break;
    case 10: m.WriteWord(at, Rotate<uint16_t>(w, n, false)); break;
    case 11: m.WriteLong(at, Rotate<uint32_t>(l, n, false)); break;
    }
}

}  // namespace

void RegisterTerminalCalls() {
    RegisterSystemCall(Call("WTX"), SetCardTimeout);
    RegisterSystemCall(Call("Certificate"), Certificate);
    RegisterSystemCall(Call("DES"), DesBlock);
    RegisterSystemCall(Call("InKey$"), InKey);
    RegisterSystemCall(Call("CardReader"), CardReaderName);
    RegisterSystemCall(Call("CardInReader"), CardInReader);
    RegisterSystemCall(Call("ResetCard"), ResetCard);
    RegisterSystemCall(Call("WriteEeprom"), WriteEeprom);
    RegisterSystemCall(Call("KeyFile"), KeyFile);
    RegisterSystemCall(Call("EnableEncrypt"), [](TerminalMachine& m) { m.autoEncryption = true; });
    RegisterSystemCall(Call("DisableEncrypt"), [](TerminalMachine& m) { m.autoEncryption = false; });
    RegisterSystemCall(Call("EnableOvCheck"), [](TerminalMachine& m) { m.overflowCheck = true; });
    RegisterSystemCall(Call("DisableOvCheck"), [](TerminalMachine& m) { m.overflowCheck = false; });
    RegisterSystemCall(Call("Time$"), TimeText);
    RegisterSystemCall(Call("LongSeed"), LongSeed);
    RegisterSystemCall(Call("StringSeed"), StringSeed);
    RegisterSystemCall(Call("OpenLogFile"), OpenLog);
    RegisterSystemCall(Call("CloseLogFile"), [](TerminalMachine&) { CloseLogFile(); });
    RegisterSystemCall(Call("PcscCount"), PcscCount);
    RegisterSystemCall(Call("PcscReader"), PcscReaderName);
    RegisterSystemCall(Call("Shift"), Shift);
    RegisterSystemCall(Call("CloseCardReader"), CloseCardReader);
}

void RegisterMiscMathLibraries() {
    RegisterLibraryCall(uint8_t(pcode::LibraryNumber("MISC")), MiscLibrary);
    RegisterLibraryCall(uint8_t(pcode::LibraryNumber("MATH")), MathLibrary);
}

}  // namespace machine
