// The Theseus Gold family: four memory kinds (ROM, OTP, XRAM, EEPROM) reached through code and
// data maps that the map SFRs program, a system mode entered by software interrupt, a serial
// port, a true-random-number register, EEPROM programming through a page buffer, OTP
// programming, two timers and a six-source interrupt controller. The Gold 48 and Gold 96 models
// (the Gold 96 also as CipherGold 96 "3G" with a DES unit) live here too.
#pragma once

#include <array>
#include <memory>

#include "cardsim/EmosynChip.h"
#include "cardsim/TheseusDes.h"

namespace cardsim {

class TheseusGold : public EmosynChip {
public:
    // Memory kinds as the maps name them; 'I' refuses every address.
    static constexpr char kRom = 'R';
    static constexpr char kOtp = 'O';
    static constexpr char kXram = 'X';
    static constexpr char kEeprom = 'E';
    static constexpr char kInvalid = 'I';
    static constexpr int kMaxMapEntries = 10;
    // SFRs of the Gold core.
    static constexpr uint8_t kClock = 0x80;   // bits 0-1 divider, bit 7 random generator on
    static constexpr uint8_t kPcon = 0x87;
    static constexpr uint8_t kOtpcon = 0x90;
    static constexpr uint8_t kEecon = 0xA0;
    static constexpr uint8_t kSint = 0xA9;
    static constexpr uint8_t kMode = 0xB3;    // bit 7 system mode
    static constexpr uint8_t kSystemMode = 0x80;

    // A map entry: logical addresses first..last reach the kind's buffer at address + offset.
    struct MapEntry {
        uint16_t first;
        uint16_t last;
        char kind;
        int32_t offset;
    };
    struct Map {
        std::array<MapEntry, kMaxMapEntries> entries{};
        int count = 0;
        void Clear() { count = 0; }
        // Appends an entry; the terminating entry is added by Finish.
        void Add(uint32_t first, uint32_t last, char kind, int32_t offset);
        void Finish() { Add(0, 0xFFFF, kInvalid, 0); }
    };
    // Where an access landed: the kind, its buffer address and the host byte.
    struct MapHit {
        char kind;
        uint32_t address;
        uint8_t* host;
    };

    // The kind that two bits of a map register name: 0 OTP, 1 EEPROM, 2 XRAM, 3 ROM.
    static constexpr char KindFromBits(unsigned bits) {
        constexpr char kKinds[4] = {kOtp, kEeprom, kXram, kRom};
        return kKinds[bits & 3];
    }

    void Reset() override;
    void Run(platform::ThreadHandler& terminal) override;
    // The common case inline, for callers that hold the chip itself: an instruction whose bytes
    // lie in the fast code window, away from the input flush, while no write is watched, no timer
    // runs, no interrupt check is pending and the register bank is the one that SpecialStep noted
    // last (see _8051Chip::FastStepAt and UpdateFastSteps). The instructions that may start a
    // timer or ask for an interrupt check run the timers and the interrupt controller after them
    // as every ordinary step does.
    [[gnu::always_inline]] uint32_t Step() override {
        const uint32_t at = pc;
        if (FastStepAt(at, inputFlushAddress)) [[likely]] {
            const uint8_t* code = FastStepBytes(at);
            const uint32_t next = kFastSteps[code[0]](*this, at, code);
            // Stored again where the caller sees the store (see SLEChip::Step).
            pc = next;
            return next;
        }
        return SpecialStep(at);
    }
    uint8_t* DataPointer(uint32_t address) override;
    uint8_t* CodePointer(uint32_t address) override;
    const uint8_t* CodeReadPointer(uint32_t address) override;
    uint8_t ReadExternal(uint16_t address) override;
    void WriteExternal(uint16_t address, uint8_t value) override;
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    bool TestSfrBits(uint8_t address, uint8_t mask) override;
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override;
    uint32_t PhysicalPC() override;
    void OnReti() override;
    uint32_t ScaleCycles(uint32_t count) override { return (count * 5) >> (sfr[kClock] & 3); }

    virtual void BuildCodeMap() = 0;
    virtual void BuildDataMap() = 0;
    // Rebuilds the maps (code first); also for hosts that set the map registers directly.
    void RebuildMaps();
    // The buffer of a memory kind from buffer address 0, its first buffer address and its last
    // + 1, for the configuration loader.
    uint8_t* KindBuffer(char kind, uint32_t& first, uint32_t& end) {
        Memory& m = MemoryOf(kind);
        first = m.first;
        end = m.host ? m.last + 1 : 0;
        return m.host;
    }

    // The one checked path to the memories: translates a logical address through the code map
    // (Fetch, Operand) or the data map (Read, Write) and bounds it by the kind's buffer. A refused
    // address raises esInvalidWrite for a write, else esInvalidRead.
    MapHit Access(uint32_t address, MemoryAccess access);

    bool SystemMode() const { return (sfr[kMode] & kSystemMode) != 0; }
    // The interrupt controller runs after the current instruction (or after the next one, between
    // steps); until then the steps take the ordinary path, which ends with that check.
    void RequestInterruptCheck() {
        interruptCheck = true;
        AllowFastSteps(false);
    }
    // For hosts that set TCON directly in `sfr` between steps (the SFR writes of instructions and
    // of the view do it themselves): the next step takes the ordinary path, which sees whether
    // the timers run.
    void TimerControlChanged() { UpdateFastSteps(); }
    // The core's registers, then SYSMODE (1 in system mode) and INTLEVELS (the interrupt
    // levels being served: bit 0 low, bit 1 high priority).
    std::vector<machine::RegisterValue> Registers() override {
        std::vector<machine::RegisterValue> registers = _8051Chip::Registers();
        registers.push_back({"SYSMODE", SystemMode() ? 1u : 0u, 1});
        registers.push_back({"INTLEVELS", interruptLevels, 2});
        return registers;
    }
    // 16-bit map register pair, low byte at the lower address.
    uint16_t Pair(uint8_t address) const {
        return static_cast<uint16_t>(sfr[address] | (sfr[address + 1] << 8));
    }
    void SetPair(uint8_t address, uint16_t value) {
        sfr[address] = static_cast<uint8_t>(value);
        sfr[address + 1] = static_cast<uint8_t>(value >> 8);
    }

    Map codeMap;
    Map dataMap;
    uint16_t eepromPageSize = 8;
    std::array<uint8_t, 512> pageBuffer{};
    std::array<uint8_t, 512> writtenMarks{};
    bool pageSelected = false;
    uint16_t pageAddress = 0;       // EEPROM buffer address of the selected page
    uint8_t interruptLevels = 0;    // bit 0 low priority served, bit 1 high priority served
    // Evaluate the interrupt controller after this instruction; set through RequestInterruptCheck.
    bool interruptCheck = false;
    std::array<uint32_t, 2> timerAccumulators{};  // cycles not yet counted by timers 0 and 1

protected:
    // Marks the SFRs that this class's SFR operations serve as plain storage in the core's table
    // (the Gold 48 and Gold 96; the CipherGold 128 serves its SFRs itself).
    void MarkStoredSfrs();
    TheseusGold();

    // A memory kind: its host buffer and the buffer addresses that exist.
    struct Memory {
        uint8_t* host = nullptr;
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t flatBase = 0;  // added by PhysicalPC
    };
    Memory& MemoryOf(char kind);
    // Sets up a kind (buffer addresses first..last at host + address).
    void SetMemory(char kind, uint8_t* host, uint32_t first, uint32_t last, uint32_t flatBase);
    // System registers may be written in system mode, or (not on the Gold 48) while 0x9F is 0x81.
    bool SystemRegistersWritable() const {
        return SystemMode() || (modelCode != 0 && sfr[0x9F] == 0x81);
    }
    void SetSystemMode(bool on) {
        sfr[kMode] = static_cast<uint8_t>(on ? sfr[kMode] | kSystemMode : sfr[kMode] & ~kSystemMode);
    }
    // A write of a system register; the caller has checked that it is allowed.
    virtual void WriteSystemSfr(uint8_t address, uint8_t value);
    uint8_t ReadSerial();
    void WriteSerial(uint8_t value);
    uint8_t ReadTrng();
    // EECON bit operations of the Gold core.
    void ChangeEeconBit(uint8_t mask, bool value);
    // EEPROM page programming (the EESAVE bit).
    void ProgramPage();
    // Through the data map: only an address that the map places in the EEPROM changes, directly,
    // with the page buffer left as the program filled it.
    void WriteEepromByte(uint32_t address, uint8_t value) override;
    void WatchingChanged() override { UpdateFastSteps(); }
    // Fast steps count the Gold cycles, leave the watch test out and, but for the instructions
    // that may start a timer or ask for an interrupt check, the timers and the interrupt
    // controller: they run only while no write is watched, no timer runs and no check is pending.
    // Every change of these conditions calls this (or RequestInterruptCheck); the ordinary step
    // calls it after each instruction.
    void UpdateFastSteps() {
        AllowFastSteps(!watching_ && cycleTable == kGoldCycles && !(sfr[kTcon] & 0x50) &&
                       !interruptCheck);
    }
    // Writes into the selected EEPROM page buffer (MOVX to EEPROM).
    void WritePageBuffer(uint32_t address, uint8_t value);
    // Points the fast code window at the code-map entry that holds the address (the part of it
    // that its buffer holds); none when the address is refused. Every change of the code map
    // empties the window.
    void SelectFastCodeWindow(uint32_t address);

    std::unique_ptr<DesUnit> des_;  // the CipherGold models only

private:
    template <bool kFast>
    friend struct GoldSteps;
    // The step's rare cases: the input flush, instructions outside the fast code window, and
    // those after a change of the register bank or while writes are watched.
    [[gnu::noinline]] uint32_t SpecialStep(uint32_t at);
    // The step of each opcode on Step's fast path. Hidden: the inlined Step reaches it directly.
    using FastStep = uint32_t (*)(TheseusGold&, uint32_t, const uint8_t*);
    [[gnu::visibility("hidden")]] static const std::array<FastStep, 256> kFastSteps;
    // The end of a step that runs timers or must ask the interrupt controller; `before` is the
    // cycle count before the instruction, `next` the address of the following one.
    [[gnu::noinline]] uint32_t TimersAndInterrupts(uint64_t before, uint32_t next);
    void AdvanceTimers(uint64_t cycles);
    void AdvanceTimer(int n, uint64_t cycles, uint8_t low, uint8_t prescaleBit, uint8_t overflowFlag);
    void RunInterruptController();

    std::array<Memory, 4> memories_{};
};

class TheseusGold48 final : public TheseusGold {
public:
    TheseusGold48();
    const char* ChipName() const override { return "TheseusGold48"; }
    void Reset() override;
    void BuildCodeMap() override;
    void BuildDataMap() override;

    static constexpr uint32_t kRomSize = 0x400;
    // A 64 KB view of the chip for a card machine: view address a is chip address a - offset
    // (offset at most 64 KB); view addresses below the offset reach padding, never the chip.
    uint8_t* CardView(uint32_t offset);

private:
    static constexpr uint32_t kCardViewPadding = 0x10000;
    // 64 KB of padding, then 64 KB: XRAM, EEPROM and OTP at their chip addresses.
    std::unique_ptr<uint8_t[]> memory_;
    std::unique_ptr<uint8_t[]> rom_;
    std::array<uint8_t, 256> ram_{};
};

class TheseusGold96 final : public TheseusGold {
public:
    // With cipher3G the chip is the CipherGold 96 "3G": another ROM and the DES unit.
    explicit TheseusGold96(bool cipher3G = false);
    const char* ChipName() const override { return "TheseusGold96"; }
    void Reset() override;
    bool IsUserMode() override { return pc != 0 && !SystemMode(); }
    void BuildCodeMap() override;
    void BuildDataMap() override;

private:
    std::unique_ptr<uint8_t[]> otp_;
    std::unique_ptr<uint8_t[]> eeprom_;
    std::unique_ptr<uint8_t[]> xram_;
    std::unique_ptr<uint8_t[]> rom_;
    std::array<uint8_t, 256> ram_{};
};

}  // namespace cardsim
