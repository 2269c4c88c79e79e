#include "cardsim/SLEChip.h"

#include <cstring>
#include <memory>

#include "cardsim/Chip8051Ops.h"
#include "platform/ZeroedBytes.h"

using cardcomm::ExecutionException;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;

namespace cardsim {

const std::array<uint8_t, 16> SLEChip::kIdentificationBlock = {
    0x33, 0x00, 0x0B, 0x31, 0x00, 0x00, 0x00, 0x00,
    0x99, 0x01, 0x02, 0x03, 0x5A, 0x27, 0x72, 0x01,
};


namespace {

// MOVX through @Ri: the address is Ri plus the external-address offset in SFR 0xB3, taken as
// a 16-bit sum.
template <int N>
void MovxReadIndirect(_8051Chip& c) {
    c.sfr[_8051Chip::kAcc] = c.ReadExternal(static_cast<uint16_t>(c.R(N) + c.sfr[0xB3]));
}

template <int N>
void MovxWriteIndirect(_8051Chip& c) {
    c.WriteExternal(static_cast<uint16_t>(c.R(N) + c.sfr[0xB3]), c.sfr[_8051Chip::kAcc]);
}

// The SLE and Philips handlers: the core's, with MOVX through @Ri replaced. The fast steps
// (kFast) are those of SLEChip::Step, with the SLE cycle counts (see _8051Chip::WriteRam for
// what else makes them fast); the others count the model's cycleTable.
template <bool kFast>
struct SleOps {
    template <int OP>
    static void Execute(_8051Chip& c, const uint8_t* code) {
        if constexpr (OP == 0xE2 || OP == 0xE3)
            MovxReadIndirect<OP & 1>(c);
        else if constexpr (OP == 0xF2 || OP == 0xF3)
            MovxWriteIndirect<OP & 1>(c);
        else
            chip8051::Op<OP, _8051Chip, kFast>(c, code);
    }

    // The whole step of one opcode, the handler and its operations inlined. Only jumps, calls
    // and returns read or replace the next PC, and the parity flag is updated after the
    // instructions that may change it.
    template <int OP>
    [[gnu::flatten]] static uint32_t Run(SLEChip& c, uint32_t at, const uint8_t* code) {
        constexpr uint32_t length = _8051Chip::kInstructionLength[OP];
        constexpr bool flow = chip8051::ChangesFlow(OP);
        if constexpr (flow) c.nextPc = at + length;
        Execute<OP>(c, code);
        if constexpr (kFast)
            c.cycleCount += SLEChip::kCycles[OP];
        else
            c.cycleCount += c.cycleTable[OP];
        const uint32_t next = flow ? c.nextPc : at + length;
        if constexpr (!chip8051::KeepsParity(OP)) c.UpdateParity();
        c.pc = next;
        return next;
    }
};


// Which SFRs the SLE family reads and writes.
constexpr bool IsReadableSfr(uint8_t s) {
    switch (s) {
        case 0x81: case 0x82: case 0x83: case 0xB3: case 0xBD: case 0xD0: case 0xE0: case 0xF0:
        case 0xFA: case 0xFB: case 0xFE:
            return true;
        default:
            return false;
    }
}

constexpr bool IsWritableSfr(uint8_t s) { return IsReadableSfr(s) && s < 0xFA; }

constexpr bool IsBitSfr(uint8_t s) { return s == 0xD0 || s == 0xE0 || s == 0xF0; }

// Bytes of the version block: the major version and the Ambrel minor version (the variant).
constexpr size_t kVersionMajor = CARDOS_VERSION_MAJOR - CARDOS_VERSION_BLOCK;
constexpr size_t kVersionVariant = CARDOS_VERSION_VARIANT - CARDOS_VERSION_BLOCK;
static_assert(kVersionVariant < 16);

// The input flush of the first-generation operating system (minor versions 0, 1, 2 and 31),
// which is not built here.
constexpr uint32_t kFirstGenerationFlush = 0x12C2;

}  // namespace

uint32_t SLEChip::StepInstruction() {
    const uint32_t at = pc;
    uint8_t buffer[3];
    const uint8_t* code = InstructionBytes(at, buffer);
    return chip8051::kStepTable<SleOps<false>, SLEChip>[code[0]](*this, at, code);
}

const std::array<SLEChip::FastStep, 256> SLEChip::kFastSteps =
    chip8051::kStepTable<SleOps<chip8051::kFastStepTables>, SLEChip>;

SLEChip::SLEChip() : memoryStorage_(platform::ZeroedBytes(0x10000)) {
    memory = memoryStorage_.get();
    internalRam = memory;
    codeMemory = memory;
    stackLimit = 256;
}

SLEChip::SLEChip(uint32_t lastCodeAddress, uint32_t lastEepromAddress, uint8_t model) : SLEChip() {
    SetLayout(lastCodeAddress, lastEepromAddress, CARDOS_CHIP_DATA);
    modelCode = model;
    sfr[0xFB] = model;
    // The SFRs of the SLE models are plain storage (the Philips chips' handlers decide each).
    for (int address = 0x80; address <= 0xFF; ++address) {
        const auto s = static_cast<uint8_t>(address);
        storedSfr[address - 0x80] =
            static_cast<uint8_t>((IsReadableSfr(s) ? kStoredRead : 0) |
                                 (IsWritableSfr(s) ? kStoredWrite : 0) |
                                 (IsBitSfr(s) ? kStoredBitTest | kStoredBitWrite : 0));
    }
    FinishConstruction();
}

SLEChip::~SLEChip() = default;

void SLEChip::SetLayout(uint32_t lastCodeAddress, uint32_t lastEepromAddress,
                        uint32_t dataBlock) {
    codeEnd = lastCodeAddress;
    eepromStart = CARDOS_EEPROM_START;
    eepromEnd = lastEepromAddress;
    chipDataBlock = dataBlock;
}

void SLEChip::FinishConstruction() {
    eepromSize = eepromEnd - eepromStart + 1;
    std::memset(memory + eepromStart, 0xFF, eepromSize);
    std::memcpy(memory + chipDataBlock, kIdentificationBlock.data(), kIdentificationBlock.size());
    pc = CARDOS_ROM_START;
    SetFastCodeWindow(codeMemory, 0, codeEnd + 1);
    // Below the ROM: the maker's routines, emulated by SpecialStep. The window starts below the
    // floor, so the fast steps' range starts at it, as Step assumes.
    SetFastStepFloor(CARDOS_ROM_START);
    WatchingChanged();
}

// The fast steps count the SLE cycles and leave the watch test out.
void SLEChip::WatchingChanged() { AllowFastSteps(!watching_ && cycleTable == kCycles); }

void SLEChip::Reset() {
    pc = CARDOS_ROM_START;
    std::memset(internalRam, 0, 256);
    std::memset(sfr, 0, 256);
    // The model code stays readable to the operating system across a reset.
    sfr[0xFB] = modelCode;
    sfr[kSp] = CARDOS_HW_SP_RESET;
    ResetStackMarks();
    cycleCount = 0;
}

uint8_t* SLEChip::DataPointer(uint32_t address) {
    if (address < 0x100 || (address >= eepromStart && address <= eepromEnd))
        return memory + address;
    throw ExecutionException(esInvalidRead);
}

uint8_t* SLEChip::CodePointer(uint32_t address) {
    if (address <= codeEnd) return codeMemory + address;
    if (address >= eepromStart && address <= eepromEnd) return memory + address;
    throw ExecutionException(esInvalidRead);
}

const uint8_t* SLEChip::CodeReadPointer(uint32_t address) {
    // The pointer must have two bytes behind it: the last address of each area is refused.
    if (address < codeEnd) return codeMemory + address;
    if (address >= eepromStart && address < eepromEnd) return memory + address;
    throw ExecutionException(esInvalidRead);
}

uint8_t SLEChip::ReadExternal(uint16_t address) {
    if (address < 0x100 || (address >= eepromStart && address <= eepromEnd))
        return memory[address];
    throw ExecutionException(esInvalidRead);
}

void SLEChip::WriteExternal(uint16_t address, uint8_t value) {
    // MOVX reaches internal RAM only; EEPROM is written through the ROM routine.
    if (address > 0xFF) throw ExecutionException(esInvalidWrite);
    WriteRam(static_cast<uint8_t>(address), value);
}

uint8_t SLEChip::ReadSfr(uint8_t address) {
    if (!IsReadableSfr(address)) throw ExecutionException(esInvalidRead);
    return sfr[address];
}

void SLEChip::WriteSfr(uint8_t address, uint8_t value) {
    if (!IsWritableSfr(address)) throw ExecutionException(esInvalidWrite);
    sfr[address] = value;
}

bool SLEChip::TestSfrBits(uint8_t address, uint8_t mask) {
    if (!IsBitSfr(address)) throw ExecutionException(esInvalidRead);
    return (sfr[address] & mask) != 0;
}

void SLEChip::SetSfrBits(uint8_t address, uint8_t mask, bool value) {
    if (!IsBitSfr(address)) throw ExecutionException(esInvalidWrite);
    sfr[address] = static_cast<uint8_t>(value ? sfr[address] | mask : sfr[address] & ~mask);
}

uint32_t SLEChip::SpecialStep() {
    // The bank that the next fast steps use, checked by Step before each of them.
    registerBank = sfr[kPsw] & 0x18;
    if (pc >= CARDOS_ROM_START && pc != inputFlushEntry) return StepInstruction();
    RunRomRoutine();
    UpdateParity();
    pc = nextPc;
    return pc;
}

void SLEChip::WriteVersionBlock(const std::array<uint8_t, 16>& block) {
    std::memcpy(memory + chipDataBlock + (CARDOS_VERSION_BLOCK - CARDOS_CHIP_DATA), block.data(),
                block.size());
}

void SLEChip::Configure(int variant) {
    std::array<uint8_t, 16> block;
    block.fill(0xFF);
    block[kVersionMajor] = 0x03;
    block[kVersionVariant] = static_cast<uint8_t>(variant);
    bool hasBlock = true;
    if (variant == 0 || variant == 1 || variant == 2 || variant == 31) {
        inputFlushEntry = kFirstGenerationFlush;
        const char* text = variant == 1 ? " VQ3.1" : variant == 2 ? " VQ3.2" : "VQ3.31";
        const uint32_t cert = eepromEnd - 10;
        block[6] = static_cast<uint8_t>(cert >> 8);
        block[7] = static_cast<uint8_t>(cert);
        std::memcpy(block.data() + 8, text, 6);
        hasBlock = variant != 0;
    } else {
        if (variant == 4 || variant == 6) {
            codeMemory[CARDOS_B_PATCHED_BYTE_1] = 0x75;
            codeMemory[CARDOS_B_PATCHED_BYTE_2] = 0x34;
            codeMemory[CARDOS_B_PATCHED_BYTE_3] = 0x01;
        }
        inputFlushEntry = CARDOS_B_FLUSH;
        if (eepromTailBlock == nullptr) VQ_INTERNAL_ERROR();
        const uint32_t tail = eepromEnd - (kTailBlockSize - 1);
        std::memcpy(memory + tail, eepromTailBlock, kTailBlockSize);
        uint32_t target = tail;
        if (variant == 5 || variant == 6) {
            if (eepromExtension == nullptr) VQ_INTERNAL_ERROR();
            target = tail - kExtensionSize;
            std::memcpy(memory + target, eepromExtension, kExtensionSize);
        }
        // An 8051 long jump to the tail block, then the address of the block to run.
        block[1] = 0x02;
        block[2] = static_cast<uint8_t>(tail >> 8);
        block[3] = static_cast<uint8_t>(tail);
        block[5] = 0xFC;
        block[6] = static_cast<uint8_t>(target >> 8);
        block[7] = static_cast<uint8_t>(target);
        hasBlock = variant >= 3 && variant <= 6;
    }
    if (hasBlock) WriteVersionBlock(block);
    stackLimit = CARDOS_HW_STACK_TOP + 1;
}

void SLEChip::ConfigureLumet() {
    WriteVersionBlock({CARDOS_L_VERSION_BLOCK_BYTES});
    inputFlushEntry = CARDOS_L_FLUSH;
    stackLimit = CARDOS_L_HW_STACK_TOP + 1;
}

}  // namespace cardsim
