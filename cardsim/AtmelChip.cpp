// Sanitizer builds define Step here (AtmelExecutor.h).
#define VQ_AVR_STEP_HERE
#include "cardsim/AtmelChip.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace cardsim {
using avr::AvrOp;
using cardcomm::ExecutionException;
using cardcomm::esBadOpcode;
using cardcomm::esCCPError;
using cardcomm::esInvalidPC;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;
using cardcomm::esNotImplemented;
using cardcomm::esSecurityViolation;
using cardcomm::esSleep;

namespace {

// Code bytes 0-31 after construction: SBI 0x1D,0; SBI 0x1D,1; JMP 0x92F5; NOP; NOP; JMP 0x933F;
// NOP; NOP; CBI 0x0A,0; POP R0; POP R0; RETI; NOP; NOP.
constexpr uint16_t kBootStub[16] = {0x9AE8, 0x9AE9, 0x940C, 0x92F5, 0x0000, 0x0000, 0x940C, 0x933F,
                                    0x0000, 0x0000, 0x9850, 0x900F, 0x900F, 0x9518, 0x0000, 0x0000};

// The chip-identification bytes at data 0x9FC0.
constexpr uint8_t kChipId[8] = {'A', 'T', '9', '0', 'S', 'C', '3', '2'};

// Data addresses 0x20-0xFF that the read rule serves (the others raise esInvalidRead).
constexpr std::array<bool, 0x100> kReadableIo = [] {
    std::array<bool, 0x100> t{};
    for (unsigned a = 0x20; a < 0x60; ++a) t[a] = true;
    for (auto [first, last] : {std::pair{0x21u, 0x23u}, {0x2Cu, 0x3Bu}, {0x3Eu, 0x50u}, {0x54u, 0x5Cu}})
        for (unsigned a = first; a <= last; ++a) t[a] = false;
    return t;
}();

// Kept out of the handlers, so that their hot paths need no exception set-up.
#define VQ_AVR_COLD [[gnu::noinline, gnu::cold]]

VQ_AVR_COLD [[noreturn]] void Raise(int32_t state) { throw ExecutionException(state); }

}  // namespace

AtmelChip::AtmelChip()
{
    avr::AvrWordTable();
    flags_ = avr::kFlagTables;
    romEntries_.fill(kUndecoded);
    data = memory_.data() + kDataBase;
    eepromStart = kEepromStart;
    eepromSize = kEepromSize;
    std::memset(data + kEepromStart, 0xFF, kEepromSize);
    for (unsigned i = 0; i < 16; ++i) {
        memory_[2 * i] = static_cast<uint8_t>(kBootStub[i]);
        memory_[2 * i + 1] = static_cast<uint8_t>(kBootStub[i] >> 8);
    }
    std::memcpy(data + kChipIdAddress, kChipId, sizeof kChipId);
}

void AtmelChip::Reset() {
    data[kPowerControl] = 0x80;
    // Program mode off, as at power-on: the boot stub's SBI 0x1D,0 and SBI 0x1D,1 would otherwise
    // write 2 into a register that refuses it, and a card could not be reset twice.
    data[kProgramMode] = 0;
    data[kEepromEnable] = 2;
    CryptoClear();
    cycleCount = 0;
    pc = 0;
}

uint8_t* AtmelChip::DataPointer(uint32_t address) {
    if (address >= kDataSize) Raise(esInvalidRead);
    // The caller may write SREG through the pointer: the next step is checked, which takes SREG's
    // I and T bits anew.
    sregWritable_ = true;
    fastArea_ = 0;
    return data + address;
}

uint8_t* AtmelChip::CodePointer(uint32_t address) {
    if (address >= kMemorySize) Raise(esInvalidRead);
    CodeExposed();
    return memory_.data() + address;
}

CardReaderInterface& AtmelChip::Reader() {
    if (readerInterface == nullptr) VQ_INTERNAL_ERROR();
    return *readerInterface;
}

// ---- Data space rules ---------------------------------------------------------------------------

uint8_t AtmelChip::ReadData(uint32_t a) {
    if (a >= kEepromStart) {
        if (a >= kDataSize) Raise(esInvalidRead);
        if (pc >= kDataBase) Raise(esSecurityViolation);
        return data[a];
    }
    if (a >= kSramEnd) Raise(esInvalidRead);
    if (a >= kCryptoLow) {
        if (a < kCryptoHigh && !(data[kCryptoStatus] & 0x40)) Raise(esCCPError);
        if (a >= kCryptoHigh && a < kCryptoEnd && !(data[kCryptoStatus] & 0x80))
            Raise(esCCPError);
        return data[a];
    }
    if (a < kIoBase) return data[a];
    if (a == kChipVersion) return 1;
    if (!kReadableIo[a]) Raise(esInvalidRead);
    return data[a];
}

void AtmelChip::WriteData(uint32_t a, uint8_t v) {
    if (watching_) NoteWrite(machine::AddressSpace::Data, a);
    const uint8_t control = data[kEepromControl];
    if (a < kIoBase || (a >= kCryptoLow && a < kSramEnd)) {
        if (control & 0x04) Raise(esInvalidWrite);
        if (a >= kCryptoLow && a < kCryptoHigh && !(data[kCryptoStatus] & 0x40))
            Raise(esCCPError);
        if (a >= kCryptoHigh && a < kCryptoEnd && !(data[kCryptoStatus] & 0x80))
            Raise(esCCPError);
        data[a] = v;
        return;
    }
    if (a >= kEepromStart && a < kDataSize) {
        const uint8_t enable = data[kEepromEnable];
        if ((control & 0x06) != 0x04 || (enable & 0x03) != 0x02) Raise(esInvalidWrite);
        data[a] = v;
        return;
    }
    if (a >= kDataSize) Raise(esInvalidWrite);
    uint8_t& io = data[a];
    switch (a) {
        case kPowerControl:
            io = static_cast<uint8_t>((io & 0x7C) | (v & 0x83));
            return;
        case 0x24:
        case kIo05:
            io = static_cast<uint8_t>((io & 0xE0) | (v & 0x1F));
            return;
        case 0x26:
            if ((io ^ v) & ~0x02) break;
            io = v;
            return;
        case kCryptoCommand:
            CryptoCommand(v);
            return;
        case kEepromEnable:
        case kCryptoAccepted:
            io = static_cast<uint8_t>((io & 0xFE) | (v & 0x01));
            return;
        case kEepromControl:
            WriteControl(v);
            return;
        case kProgramMode:
            if (v != 0 && v != 1 && v != 3) break;
            io = v == 3 ? 2 : v;
            return;
        case kLatchData: {
            const uint8_t mode = data[kProgramMode];
            if ((mode & 0x02) ? (control & 0xFB) != 0 : control != 0x08) break;
            io = v;
            return;
        }
        case kLatchAddress:
        case kLatchAddress + 1:
        case kSpl:
        case kSph:
            io = v;
            return;
        case kSreg:
            SetSreg(v);
            return;
        default:
            break;
    }
    Raise(esInvalidWrite);
}

// I/O 0x1C: a code-byte write, a transfer between I/O 0x31 and the latch buffer, or a plain store.
void AtmelChip::WriteControl(uint8_t v) {
    const uint8_t control = data[kEepromControl];
    const uint8_t index = data[kLatchAddress];
    if (v & 0x20) {
        if ((v & ~0x24) || data[kProgramMode] != 2) Raise(esInvalidWrite);
        const uint32_t address = data[kLatchAddress] | (data[kLatchAddress + 1] << 8);
        memory_[address] = data[kLatchData];
        RomWritten(address);
    } else if (v & 0x40) {
        if ((control & 0x08) || index >= registerFile.size()) Raise(esInvalidWrite);
        data[kLatchData] = registerFile[index];
    } else if (v & 0x80) {
        if (!(control & 0x08) || index >= registerFile.size()) Raise(esInvalidWrite);
        registerFile[index] = data[kLatchData];
    } else {
        data[kEepromControl] = v;
    }
}

// Returns the address of the programming routine, which it calls.
VQ_AVR_COLD uint32_t AtmelChip::Sleep() {
    const uint8_t control = data[kEepromControl];
    const bool ready = (data[kPowerControl] & 3) == 1 && (data[kIo05] & 0x10) && (Sreg() & kI);
    if (!(data[kProgramMode] & 0x02)) {
        if (!ready || (control & 3) != 1 || !(control & 0x0C) || (data[kEepromEnable] & 3) != 2)
            Raise(esSleep);
    } else if (!ready || (control & 7) != 5 || (data[kEepromEnable] & 1)) {
        Raise(esNotImplemented);
    }
    const uint32_t routine = (data[kProgramMode] & 0x02) ? 0x900A : 0x000A;
    if (watching_)
        PushReturn<true>(pc + 2);
    else
        PushReturn<false>(pc + 2);
    data[kEepromEnable] |= 0x01;
    data[kEepromControl] = static_cast<uint8_t>(control & 0xF2);
    SetSreg(static_cast<uint8_t>(Sreg() & ~kI));
    cycleCount += 12500;
    return routine * 2;
}

// ---- Step -----------------------------------------------------------------------------------------

// The three ROM routines that the model runs instead of code; returns the next PC.
VQ_AVR_COLD uint32_t AtmelChip::RunHook(uint32_t at) {
    if (at == sendHook) {
        const uint32_t back = PopReturn();
        Reader().SendByte(data[0]);
        return back;
    }
    if (at == receiveHook) {
        CardReaderInterface& reader = Reader();
        data[0] = reader.ReceiveByte();
        SetSreg(static_cast<uint8_t>((Sreg() & ~kC) | (reader.markedByte ? kC : 0)));
        return receiveReturn;
    }
    const uint32_t back = PopReturn();
    Reader().FlushInput();
    return back;
}

// A PC outside the code the chip may execute or in the last six bytes of an area, a hook's
// address, any PC while a watch is set, or the PC after a DataPointer call: a hook address, or
// an executable one, whose instruction takes the watched path while a watch is set.
VQ_AVR_COLD uint32_t AtmelChip::StepChecked(uint32_t at) {
    if (sregWritable_) [[unlikely]] {
        sregWritable_ = false;
        sregIt_ = data[kSreg] & (kI | kT);
        CheckEveryPc(watching_);
    }
    if (romExposed_) [[unlikely]] {
        romExposed_ = false;
        romEntries_.fill(kUndecoded);
        CheckEveryPc(watching_);
    }
    if (at == sendHook || at == receiveHook || at == flushHook) return Finish(at, RunHook(at));
    if (!Executable(at)) Raise(esInvalidPC);
    if (watching_)
        return at < kAreaSize ? Execute<true, 0, false>(at) : Execute<true, kEepromCode, false>(at);
    return at < kAreaSize ? Execute<false, 0, false>(at) : Execute<false, kEepromCode, false>(at);
}

bool AtmelChip::DecodeRom(uint32_t at) {
    if (at == sendHook || at == receiveHook || at == flushHook) return true;  // stays undecoded
    const uint16_t word = Word(&memory_[at]);
    const avr::AvrWord entry = avr::detail::wordTable[word];
    if (entry.op != AvrOp::Undefined && Relative(entry.op) && at + 2 + avr::DecodeOperands(entry.op, word).offset >= kAreaSize)
        return true;  // stays undecoded: the checked step fails on its target
    romEntries_[at] = entry;
    return entry.op != AvrOp::Undefined;
}

// An entry covers the two bytes of its word: the one at the address and the one before. The
// second word of JMP, CALL, LDS and STS and the word that a skip tests are read at each step.
void AtmelChip::RomWritten(uint32_t address) {
    if (address < kAreaSize) romEntries_[address] = kUndecoded;
    if (address - 1 < kAreaSize) romEntries_[address - 1] = kUndecoded;
}

// Only the steps at a hook's address go to the checked step: a ROM hook's entry is dropped (and
// DecodeRom keeps it undecoded), an EEPROM hook is marked in the map that the EEPROM steps read.
void AtmelChip::HooksChanged() {
    eepromHooks_.fill(0);
    for (const uint32_t address : {uint32_t{sendHook}, uint32_t{receiveHook}, uint32_t{flushHook}}) {
        if (address < kAreaSize)
            romEntries_[address] = kUndecoded;
        else if (address - kEepromCode < kAreaSize)
            eepromHooks_[address - kEepromCode] = 1;
    }
}

void AtmelChip::WatchingChanged() { CheckEveryPc(watching_); }

// A DataPointer, CodePointer or Space call not yet seen by a checked step keeps every PC checked.
void AtmelChip::CheckEveryPc(bool check) {
    fastArea_ = check || sregWritable_ || romExposed_ ? 0 : kStraightArea;
}

VQ_AVR_COLD void AtmelChip::Fail(int32_t state) { Raise(state); }

std::vector<machine::AddressSpace> AtmelChip::Spaces() const {
    return {machine::AddressSpace::Code, machine::AddressSpace::Data, machine::AddressSpace::Eeprom};
}

bool AtmelChip::Read(machine::AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) {
    using machine::AddressSpace;
    if (space == AddressSpace::Eeprom) return ReadEeprom(address, bytes, length);
    const uint32_t size = space == AddressSpace::Code   ? kMemorySize
                          : space == AddressSpace::Data ? kDataSize
                                                        : 0;
    if (address > size || length > size - address) return false;
    if (length != 0) std::memcpy(bytes, (space == AddressSpace::Code ? memory_.data() : data) + address, length);
    return true;
}

bool AtmelChip::Write(machine::AddressSpace space, uint32_t address, const uint8_t* bytes,
                      size_t length) {
    using machine::AddressSpace;
    if (space == AddressSpace::Eeprom) return WriteEeprom(address, bytes, length);
    if (space != AddressSpace::Data || address > kDataSize || length > kDataSize - address)
        return false;  // code is read-only
    return Unwatched([&] {
        try {
            for (size_t i = 0; i < length; ++i) WriteData(uint32_t(address + i), bytes[i]);
        } catch (const ExecutionException&) {
            return false;  // the chip refuses the write
        }
        return true;
    });
}

void AtmelChip::WriteEepromByte(uint32_t address, uint8_t value) {
    if (address < kEepromStart || address - kEepromStart >= kEepromSize) Raise(esInvalidWrite);
    data[address] = value;
}

std::vector<machine::RegisterValue> AtmelChip::Registers() {
    std::vector<machine::RegisterValue> registers = {{"PC", pc, 24}};
    for (int n = 0; n < 32; ++n) registers.push_back({"R" + std::to_string(n), data[n], 8});
    registers.push_back({"SREG", data[kSreg], 8});
    registers.push_back({"SP", Sp(), 16});
    return registers;
}

}  // namespace cardsim
