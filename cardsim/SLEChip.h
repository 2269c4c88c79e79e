// The SLE44 family of 8051 card controllers: one 64 KB memory holding internal RAM, the card
// operating system's ROM and the EEPROM; a few SFRs; maker ROM routines below 0x400 that are
// emulated instead of executed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cardos/CardOsLayout.h"
#include "cardsim/Chip8051.h"

namespace cardsim {

class SLEChip : public _8051Chip {
public:
    // The 16 bytes at the start of the chip-data block of every SLE44 and P83W86x chip.
    static const std::array<uint8_t, 16> kIdentificationBlock;
    // Sizes of the operating-system blocks that Configure places in EEPROM.
    static constexpr uint32_t kTailBlockSize = CARDOS_B_TAIL_BLOCK_LENGTH;
    static constexpr uint32_t kExtensionSize = CARDOS_B_EXTENSION_LENGTH;
    // Emulated ROM routines add no cycles; this entry value means "no input-flush routine".
    static constexpr uint32_t kNoEntry = 0xFFFFFFFF;

    ~SLEChip() override;

    void Reset() override;
    uint8_t* DataPointer(uint32_t address) override;
    uint8_t* CodePointer(uint32_t address) override;
    // The common case inline, for callers that hold the chip itself: an instruction of the
    // operating system's ROM, away from the input flush and from the ROM's last two bytes, while
    // no write is watched, the model counts kCycles and the register bank is the one that
    // SpecialStep noted last (see _8051Chip::FastStepAt).
    [[gnu::always_inline]] uint32_t Step() override {
        const uint32_t at = pc;
        if (FastStepAt<CARDOS_ROM_START>(at, inputFlushEntry)) [[likely]] {
            const uint8_t* code = FastStepBytes<CARDOS_ROM_START>(at);
            const uint32_t next = kFastSteps[code[0]](*this, at, code);
            // The step has stored it; stored again here, where the caller sees the store, so that
            // its next read of the PC is the value in hand rather than a load that waits for it.
            pc = next;
            return next;
        }
        return SpecialStep();
    }
    const uint8_t* CodeReadPointer(uint32_t address) override;
    uint8_t ReadExternal(uint16_t address) override;
    void WriteExternal(uint16_t address, uint8_t value) override;
    uint8_t* DptrRegister() override { return sfr + kDpl; }
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    bool TestSfrBits(uint8_t address, uint8_t mask) override;
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override;
    // Adapts the chip to an Ambrel minor version, after the operating system ROM is loaded.
    virtual void Configure(int variant);
    // Adapts the chip (an SLE44C10S) to the Lumet card operating system, after its ROM is loaded:
    // its version block, its input-flush entry, and a hardware stack that ends below the P-code
    // registers, as Configure ends the Ambrel one.
    void ConfigureLumet();

    // The EEPROM programming of the maker's write routine: the bytes copied in place (source and
    // target may overlap), within the EEPROM.
    void ProgramEeprom(uint32_t target, const uint8_t* source, uint32_t length) {
        std::memmove(memory + target, source, length);
        if (watching_) NoteWrite(machine::AddressSpace::Eeprom, target, length);
    }

    // One SLE step in place of an instruction: the maker ROM routine (or the input flush) at
    // the PC, with its return. Sets the next PC; adds no cycles.
    void RunRomRoutine();

    uint8_t* memory = nullptr;      // the 64 KB chip address space (memoryStorage_ below)
    uint8_t* codeMemory = nullptr;  // code bytes 0..codeEnd
    uint32_t codeEnd = 0;           // last operating-system ROM address
    uint32_t eepromEnd = 0;         // last EEPROM address
    uint32_t chipDataBlock = 0;     // identification block, then the version block
    uint8_t modelCode = 0;          // read-only SFR 0xFB

    uint32_t receiveEntryA = CARDOS_ROM_RECEIVE;
    uint32_t receiveEntryB = CARDOS_ROM_RECEIVE_B;
    uint32_t sendEntry = CARDOS_ROM_SEND;
    uint32_t eepromWriteEntry = CARDOS_ROM_EEPROM_WRITE;
    uint32_t inputFlushEntry = kNoEntry;

    // Operating-system blocks that Configure copies into EEPROM for the variants that use them,
    // supplied with the operating system image by whoever builds the card: the 67-byte tail
    // block and the (already descrambled) 2,059-byte extension. Not owned.
    const uint8_t* eepromTailBlock = nullptr;
    const uint8_t* eepromExtension = nullptr;

    // One instruction as the SLE and Philips chips execute it: the core's handler for the opcode
    // with MOVX through @Ri replaced, through a table of one step per opcode; cycles from
    // cycleTable. Updates parity and the PC and returns the next PC.
    uint32_t StepInstruction();

    // SLE cycle counts per opcode.
    static constexpr uint8_t kCycles[256] = {
        // 0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
         3, 11, 10,  3,  3,  8,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  // 0
        15, 15, 16,  3,  3,  8,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  // 1
        12, 11,  9,  3,  7,  8,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  // 2
        12, 15,  0,  3,  7,  8,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  // 3
         8, 11,  8, 11,  6,  7,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  // 4
         8, 15,  8, 11,  6,  7,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  // 5
         8, 11,  8, 11,  6,  7,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  // 6
         8, 15, 11,  6,  6, 10,  8,  8,  7,  7,  7,  7,  7,  7,  7,  7,  // 7
         6, 11, 11,  8, 17, 11,  9,  9,  8,  8,  8,  8,  8,  8,  8,  8,  // 8
         9, 15, 14,  7,  7,  8,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  // 9
        11, 11, 11,  3, 14,  5, 10, 10,  9,  9,  9,  9,  9,  9,  9,  9,  // A
        11, 15, 10,  4, 11, 12, 13, 13, 12, 12, 12, 12, 12, 12, 12, 12,  // B
         9, 11, 10,  3,  6,  9,  7,  7,  6,  6,  6,  6,  6,  6,  6,  6,  // C
         9, 15, 10,  3,  3, 12,  8,  8,  9,  9,  9,  9,  9,  9,  9,  9,  // D
         7, 11,  8,  8,  3,  7,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  // E
         6, 15,  7,  7,  3,  7,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  // F
    };
    // The cycle counts that the model's instructions use (kCycles or the model's own).
    const uint8_t* cycleTable = kCycles;

protected:
    // The SLEChip part of construction: 64 KB memory, stack limit, fixed ROM entries.
    SLEChip();
    // The model's code and EEPROM ranges and chip-data block.
    void SetLayout(uint32_t lastCodeAddress, uint32_t lastEepromAddress, uint32_t dataBlock);
    // The common tail: EEPROM size, EEPROM erased to 0xFF, identification block, PC 0x400.
    void FinishConstruction();
    // A model of the SLE44 range (code from 0x400, EEPROM from 0x8000).
    SLEChip(uint32_t lastCodeAddress, uint32_t lastEepromAddress, uint8_t model);

    void WriteEepromByte(uint32_t address, uint8_t value) override {
        ProgramEeprom(address, &value, 1);
    }
    void WatchingChanged() override;

    // Writes the 16-byte version block behind the identification block.
    void WriteVersionBlock(const std::array<uint8_t, 16>& block);

private:
    // The emulated ROM routines, the input flush, and instructions outside the ROM or at its
    // last two bytes.
    [[gnu::noinline]] uint32_t SpecialStep();
    // The step of each opcode on Step's fast path. Hidden: the inlined Step reaches it directly.
    using FastStep = uint32_t (*)(SLEChip&, uint32_t, const uint8_t*);
    [[gnu::visibility("hidden")]] static const std::array<FastStep, 256> kFastSteps;
    std::unique_ptr<uint8_t[]> memoryStorage_;
};

#define VQ_SLE_MODEL(Name, codeLast, eepromLast, model)                  \
    class Name final : public SLEChip {                                  \
    public:                                                              \
        Name() : SLEChip(codeLast, eepromLast, model) {}                 \
        const char* ChipName() const override { return #Name; }          \
    };

VQ_SLE_MODEL(SLE44C10S, 0x23FF, 0x83FF, 0x10)
VQ_SLE_MODEL(SLE44C20S, 0x43FF, 0x87FF, 0x10)
VQ_SLE_MODEL(SLE44C40S, 0x43FF, 0x8FFF, 0x10)
VQ_SLE_MODEL(SLE44C80S, 0x43FF, 0x9FFF, 0x20)
VQ_SLE_MODEL(SLE44C80X, 0x53FF, 0x9FFF, 0x20)
VQ_SLE_MODEL(SLE44C160S, 0x43FF, 0xBFFF, 0x40)
VQ_SLE_MODEL(SLE44C160X, 0x53FF, 0xBFFF, 0x40)

#undef VQ_SLE_MODEL

}  // namespace cardsim
