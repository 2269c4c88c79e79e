/*
 * Simulates an 8051 chip whose EEPROM is programmed a 32-byte page at a time. Step compares the PC
 * with the transmit, receive and flush entries and lets the connected reader do the work there; at
 * other addresses an ordinary instruction runs. Writes to SFR 0xF4 collect bytes in the page
 * buffer at the address held in 0xF3:0xF2, and a write to 0xF6 then copies the page to memory.
 * Until that start or a reset empties the buffer, it accepts bytes of one page only.
 */
#include "cardsim/PhilipsChip.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cardcomm/Random.h"
#include "platform/ZeroedBytes.h"

namespace cardsim {
using cardcomm::ExecutionException;
using cardcomm::ProcessRandomGetBytes;
using cardcomm::ThrowInternalError;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;
using cardcomm::esNotImplemented;

namespace {

// Machine cycles of the standard 8051 timing, times 6; the undefined opcode costs nothing.
constexpr std::array<uint8_t, 256> MakePhilipsCycles() {
    std::array<uint8_t, 256> cycles{};
    for (int op = 0; op < 256; ++op) {
        const int low = op & 0x0F;
        int machineCycles = 1;
        if (low == 1) machineCycles = 2;  // AJMP, ACALL
        switch (op) {
            case 0x02: case 0x12: case 0x10: case 0x20: case 0x30: case 0x40: case 0x50:
            case 0x60: case 0x70: case 0x80: case 0x22: case 0x32: case 0x73:
            case 0x43: case 0x53: case 0x63: case 0x72: case 0x82: case 0xA0: case 0xB0:
            case 0x75: case 0x83: case 0x93: case 0x85: case 0x90: case 0x92: case 0xA3:
            case 0xC0: case 0xD0: case 0xD5: case 0xE0: case 0xE2: case 0xE3: case 0xF0:
            case 0xF2: case 0xF3:
                machineCycles = 2;
                break;
            case 0x84: case 0xA4:  // DIV, MUL
                machineCycles = 4;
                break;
            case 0xA5:
                machineCycles = 0;
                break;
            default:
                break;
        }
        // These ranges come after the switch and override it: moves between a direct address and
        // @Ri or Rn, CJNE, and DJNZ on a register take two machine cycles, thus 12.
        if ((op >= 0x86 && op <= 0x8F) || (op >= 0xA6 && op <= 0xAF) ||
            (op >= 0xB4 && op <= 0xBF) || (op >= 0xD8 && op <= 0xDF))
            machineCycles = 2;
        cycles[op] = static_cast<uint8_t>(6 * machineCycles);
    }
    return cycles;
}

// These are standard 8051 registers such as the timers and the interrupt enable. Access to them
// reports esNotImplemented, while unknown addresses count as an invalid read or write.
bool IsUnimplementedSfr(uint8_t s) {
    switch (s) {
        case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D:
        case 0xA8: case 0xB0: case 0xB8:
            return true;
        default:
            return false;
    }
}

}  // namespace

const std::array<uint8_t, 256> PhilipsChip::kCycles = MakePhilipsCycles();

// rom_ owns the code bytes and codeMemory only points into them, so rom_ must not be replaced
// without setting codeMemory again.
PhilipsChip::PhilipsChip(uint32_t lastEepromAddress, uint32_t dataBlock) {
    SetLayout(kRomSize - 1, lastEepromAddress, dataBlock);
    rom_ = platform::ZeroedBytes(kRomSize);
    codeMemory = rom_.get();
    cycleTable = kCycles.data();
    FinishConstruction();
}

// EEPROM, ROM and the record of the page programmed last survive. The buffer bytes stay too, but
// with pageBufferEmpty set the next write loads the page afresh. The stack pointer starts at 7,
// the 8051 reset value.
void PhilipsChip::Reset() {
    pc = 0;
    std::memset(internalRam, 0, 256);
    std::memset(sfr, 0, 256);
    sfr[kSp] = 7;
    ResetStackMarks();
    cycleCount = 0;
    pageBufferEmpty = true;
}

CardReaderInterface& PhilipsChip::Reader() {
    if (readerInterface == nullptr) ThrowInternalError(13, "chip");
    return *readerInterface;
}

// At an intercepted entry the ROM routine is not executed: the reader does its work and Return
// leaves it. If the reader throws, pc still names the entry, so the transfer is tried again when
// the chip goes on.
uint32_t PhilipsChip::Step() {
    if (pc == sendEntry) {
        Reader().SendByte(sfr[kAcc]);
        Return();
    } else if (pc == receiveEntryA || pc == receiveEntryB) {
        CardReaderInterface& reader = Reader();
        sfr[kAcc] = reader.ReceiveByte();
        sfr[kPsw] = static_cast<uint8_t>((sfr[kPsw] & ~kCY) | (reader.markedByte ? kCY : 0));
        Return();
    } else if (pc == inputFlushEntry) {
        Reader().FlushInput();
        Return();
    } else {
        return StepInstruction();
    }
    UpdateParity();
    pc = nextPc;
    return pc;
}

uint8_t PhilipsChip::ReadSfr(uint8_t address) {
    switch (address) {
        case 0x81: case 0x82: case 0x83: case 0xD0: case 0xE0: case 0xF0: case 0xF2: case 0xF3:
        case 0xF6: case 0xF7: case 0x93:
            return sfr[address];
        case 0x94:
            // A fresh byte of the process-wide generator on every read.
            ProcessRandomGetBytes(sfr + 0x94, 1);
            return sfr[0x94];
        // Reads the EEPROM itself, not the page buffer, so a byte written to 0xF4 is not seen here
        // before programming. Registers 0x01 and 0x23 name address 0x8123.
        case 0xF4: {
            const uint32_t a = EepromAddress();
            if (a < eepromStart || a > eepromEnd) throw ExecutionException(esInvalidRead);
            sfr[0xF4] = memory[a];
            return sfr[0xF4];
        }
        default:
            if (IsUnimplementedSfr(address)) throw ExecutionException(esNotImplemented);
            throw ExecutionException(esInvalidRead);
    }
}

void PhilipsChip::WriteSfr(uint8_t address, uint8_t value) {
    switch (address) {
        case 0x81: case 0x82: case 0x83: case 0xD0: case 0xE0: case 0xF0: case 0xF2: case 0xF3:
            sfr[address] = value;
            return;
        case 0x93:
            sfr[0x93] = 0;
            return;
        case 0xF4:
            WritePageBuffer(value);
            return;
        case 0xF6:
            StartProgramming(value);
            return;
        case 0xF7:
            throw ExecutionException(esNotImplemented);
        default:
            if (IsUnimplementedSfr(address)) throw ExecutionException(esNotImplemented);
            throw ExecutionException(esInvalidWrite);
    }
}

bool PhilipsChip::TestSfrBits(uint8_t address, uint8_t mask) {
    return (ReadSfr(address) & mask) != 0;
}

// Goes through ReadSfr and WriteSfr, so a register that refuses either one throws, and a refused
// read prevents the write.
void PhilipsChip::SetSfrBits(uint8_t address, uint8_t mask, bool value) {
    const uint8_t old = ReadSfr(address);
    WriteSfr(address, static_cast<uint8_t>(value ? old | mask : old & ~mask));
}

void PhilipsChip::WritePageBuffer(uint8_t value) {
    const uint32_t address = EepromAddress();
    const uint32_t page = address & ~0x1Fu;
    const unsigned index = sfr[0xF2] & 0x1F;
    // The first byte loads the whole page, so bytes that are not written keep their old values.
    // Address 0x8123 gives page 0x8120 and index 3. A refused page throws while the buffer still
    // counts as empty.
    if (pageBufferEmpty) {
        writtenMarks.fill(0);
        pageAddress = static_cast<uint16_t>(page);
        if (page < eepromStart || page > eepromEnd) throw ExecutionException(esInvalidWrite);
        std::memcpy(pageBuffer.data(), memory + page, pageBuffer.size());
        pageBufferEmpty = false;
    } else if (page != pageAddress) {
        throw ExecutionException(esInvalidWrite);
    }
    // Each byte can be written once per programming cycle.
    if (writtenMarks[index]) throw ExecutionException(esInvalidWrite);
    pageBuffer[index] = value;
    writtenMarks[index] = 1;
    sfr[0xF4] = value;
}

void PhilipsChip::StartProgramming(uint8_t value) {
    // The value must be the old register with bit 4 added, as a read-modify-write would produce;
    // directly after a reset that is 0x10.
    if (value != (sfr[0xF6] | 0x10)) throw ExecutionException(esInvalidWrite);
    if (!pageBufferEmpty && (EepromAddress() & ~0x1Fu) != pageAddress)
        throw ExecutionException(esInvalidWrite);
    if (pageBufferEmpty) {
        // The page programmed last is written again with the same bytes. The page address may
        // meanwhile name a refused page, and the buffer may hold a page dropped by a reset, so
        // neither is used. Before any page was programmed there is nothing to program.
        if (!pageProgrammed_) throw ExecutionException(esInvalidWrite);
    } else {
        lastProgrammedPage_ = pageAddress;
        std::copy(pageBuffer.begin(), pageBuffer.end(), lastProgrammedBytes_.begin());
        pageProgrammed_ = true;
    }
    std::memcpy(memory + lastProgrammedPage_, lastProgrammedBytes_.data(),
                lastProgrammedBytes_.size());
    pageBufferEmpty = true;
    cycleCount += kProgrammingCycles;
}

void PhilipsChip::Configure(int variant) {
    static constexpr uint16_t kPatched[] = {0x0006, 0x001F, 0x013E, 0x0280, 0x0400,
                                            0x0427, 0x044B, 0x0CDA, 0x2FC0};
    // The patches go into the ROM bytes themselves, so an image loaded later would overwrite them.
    // A data block at 0x8FC0 stores 0x8F.
    for (uint16_t a : kPatched) codeMemory[a] = static_cast<uint8_t>(chipDataBlock >> 8);
    if (variant >= 0 && variant <= 9) codeMemory[0x0E87] = static_cast<uint8_t>('0' + variant);
    receiveEntryA = 0x44B6;
    receiveEntryB = 0x44C0;
    sendEntry = 0x44D8;
    inputFlushEntry = 0x1173;
    eepromWriteEntry = 0x447A;
    // Bytes not set below stay 0xFF. The data block address goes in high byte first: 0x8FC0 gives
    // 0x8F, 0xC0.
    std::array<uint8_t, 16> block;
    block.fill(0xFF);
    block[6] = static_cast<uint8_t>(chipDataBlock >> 8);
    block[7] = static_cast<uint8_t>(chipDataBlock);
    block[14] = 0x03;
    block[15] = static_cast<uint8_t>(variant);
    WriteVersionBlock(block);
    stackLimit = 0x20;
}

}  // namespace cardsim
