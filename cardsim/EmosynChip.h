// The base of the Emosyn Theseus card chips: an 8051 with a second data pointer, a MOVX page for
// MOVX through @Ri, an interrupt-aware RETI, a model code and the hooks that the Theseus families
// (Gold, CipherGold, Titanium, Platinum) fill in. Also the serial-port and ISO-timer rules that
// several families share.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cardsim/Chip8051.h"

namespace cardsim {

// How a Theseus chip reaches its memory. Every model sends each access through one checked
// function of its own, which applies the map and the access rules (and is where watch points go).
enum class MemoryAccess {
    Fetch,    // opcode and single code bytes (MOVC)
    Operand,  // the first of two code bytes: the area's last address is refused
    Read,     // data read (MOVX, host pointer for data)
    Write,    // data write (MOVX)
};

class EmosynChip : public _8051Chip {
public:
    // The address value meaning "no hook".
    static constexpr uint32_t kNoHook = 0xFFFFFFFF;
    // SFRs and bits that every Theseus family uses.
    static constexpr uint8_t kDps = 0x86;
    static constexpr uint8_t kTcon = 0x88;
    static constexpr uint8_t kScon = 0x98;
    static constexpr uint8_t kSbuf = 0x99;
    static constexpr uint8_t kIe = 0xA8;
    static constexpr uint8_t kIsoTimerSfr = 0xB4;
    static constexpr uint8_t kIp = 0xB8;
    static constexpr uint8_t kRI = 0x01;
    static constexpr uint8_t kTI = 0x02;
    static constexpr uint8_t kParityBit = 0x04;  // SCON bit 2: parity of the received byte
    // The ISO timer's half-written mark (bit 15 of the 16-bit timer value).
    static constexpr uint16_t kIsoHalfWritten = 0x8000;

    ~EmosynChip() override;

    // DPTR is DPL/DPH, or the second pointer at 0x84/0x85 while DPS (0x86) is non-zero.
    uint8_t* DptrRegister() override { return sfr + (sfr[kDps] ? 0x84 : kDpl); }
    // A byte of the chip-wide flat address space (the flat regions below).
    uint8_t* PhysicalPointer(uint32_t address) override;

    // The chip-wide address of the instruction at the PC.
    virtual uint32_t PhysicalPC() { return pc; }
    // Called by RETI after it has popped the return address.
    virtual void OnReti() {}
    // The 16-bit values that MOVX @R0 and MOVX @R1 add to the MOVX page.
    virtual uint16_t IndirectR0() { return R(0); }
    virtual uint16_t IndirectR1() { return R(1); }
    // A duration in the chip's time units converted into cycles.
    virtual uint32_t ScaleCycles(uint32_t count) = 0;

    uint32_t modelCode = 0;             // 0 Gold 48 ... 6 Titanium 80
    const uint8_t* cycleTable = nullptr;  // 256 cycle counts of the model
    uint16_t movxPage = 0;              // added to R0/R1 by MOVX @Ri
    uint32_t inputFlushAddress = kNoHook;  // replaced by FlushInput and a RET
    uint32_t secondHookAddress = kNoHook;  // kept for the configuration loader; unused here
    uint16_t isoTimer = 0;              // serial byte time (11 bits) and its half-written mark
    uint64_t trngTime = 0;              // cycle count at the last random-number sample

    // The Theseus cycle table (Gold); the Titanium and Platinum tables derive from it.
    static constexpr uint8_t kGoldCycles[256] = {
        // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
        1, 3, 4, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0
        4, 3, 4, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
        4, 3, 4, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 2
        4, 3, 4, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 3
        3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
        3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5
        3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
        3, 3, 2, 3, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 7
        3, 3, 2, 3, 5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 8
        3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
        2, 3, 2, 3, 5, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // A
        2, 3, 2, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,  // B
        2, 3, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C
        2, 3, 2, 1, 1, 4, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3,  // D
        2, 3, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E
        2, 3, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // F
    };
    // The cycle tables of the Titanium chips and of the Platinum chip: the Gold table with RET,
    // RETI and the DPTR-relative instructions at 2 and the given count for the undefined opcode.
    static std::array<uint8_t, 256> TitaniumCycles(uint8_t undefinedOpcode);

protected:
    EmosynChip();

    // One instruction through the Theseus handler table: the opcode's cycle table entry is added,
    // the parity flag and the PC are left to the caller. Returns the next PC.
    uint32_t ExecuteInstruction();
    // The step of the chips with emulated ROM routines (Titanium, Platinum): the input flush;
    // above 0x3FF one instruction with the parity update; at or below 0x3FF the routine, which
    // ends with its RET, without cycles or parity update.
    template <typename Routine>
    uint32_t StepWithRomRoutines(Routine routine) {
        if (pc == inputFlushAddress) {
            RunInputFlush();
        } else if (pc > 0x3FF) {
            ExecuteInstruction();
            UpdateParity();
        } else {
            routine();
        }
        pc = nextPc;
        return pc;
    }
    // The step at the input-flush address: FlushInput and a RET (sets the next PC).
    void RunInputFlush();
    // The connected reader; a chip without one cannot transmit (internal error of "chip").
    CardReaderInterface& Reader();

    // Serial port. Receiving adds the byte time first; the caller checks RI and the ISO timer.
    enum class ParityRule { None, ParityOnly, ParityAndError };
    uint8_t ReceiveSerialByte(ParityRule rule);
    // Sends ACC's byte: refuses a send while TI or RI is still set, then sets TI.
    void SendSerialByte(uint8_t value);
    // ISO timer written through 0xB4 in two steps: the high three bits (a first value above 7 is
    // refused), then the low byte.
    void WriteIsoTimer(uint8_t value);
    bool IsoTimerHalfWritten() const { return (isoTimer & kIsoHalfWritten) != 0; }
    // Refuses serial traffic while the ISO timer waits for its low byte.
    void RequireIsoTimerComplete() const;
    uint32_t IsoByteTime() const { return static_cast<uint32_t>(isoTimer & 0x7FF) * 10 + 10; }
    // SBUF of the chips whose byte time is the ISO timer's: a read adds the byte time, then
    // (with requireRI) needs RI set; a write sends and adds the byte time.
    uint8_t ReadIsoSerial(bool requireRI, ParityRule rule);
    void WriteIsoSerial(uint8_t value);
    // Scratch marks of the emulated ROM routines: the routine leaves these registers and the
    // internal-RAM bytes above the stack pointer exclusive-ored with fixed values.
    void MarkRegister(int n, uint8_t mask) { WriteRegister(n, static_cast<uint8_t>(R(n) ^ mask)); }
    void MarkAboveStack(int k, uint8_t mask) {
        const auto address = static_cast<uint8_t>(sfr[kSp] + k);
        WriteRam(address, static_cast<uint8_t>(internalRam[address] ^ mask));
    }
    void MarkSfr(uint8_t address, uint8_t mask) { sfr[address] ^= mask; }
    // R6:R7 as a 16-bit value (R6 high), the address and mask input of the ROM routines.
    uint16_t R6R7() const { return static_cast<uint16_t>((R(6) << 8) | R(7)); }

    // The run-time library's pseudo-random generator, as the chips' random registers use it.
    static uint8_t RandomByte();

    // The chip-wide flat address space: consecutive regions of host memory.
    struct FlatRegion {
        uint32_t start;
        uint32_t size;
        uint8_t* host;
    };
    std::vector<FlatRegion> flatRegions_;
};

}  // namespace cardsim
