// The MCS-51 instruction-set core shared by the 8051-based card chips. A family supplies the
// memories, the special function registers, external memory, a cycle table and its own Step, and
// may replace single opcode handlers in its own dispatch (see SLEChip's).
#pragma once

#include <array>
#include <cstdint>

#include "errors/Errors.h"
#include "cardsim/Processor.h"

namespace cardsim {

namespace chip8051 {
// Target of a relative jump: the displacement is signed, the result stays in 64 KB.
inline uint32_t Relative(uint32_t from, uint8_t displacement) {
    return (from + static_cast<uint32_t>(static_cast<int8_t>(displacement))) & 0xFFFF;
}

// 0x01 (the PSW parity flag) for the byte values with an odd number of one bits, else 0.
constexpr std::array<uint8_t, 256> MakeParityTable() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int ones = 0;
        for (int bit = 0; bit < 8; ++bit) ones += (v >> bit) & 1;
        table[v] = static_cast<uint8_t>(ones & 1);
    }
    return table;
}
// The PSW bits CY (0x80), AC (0x40) and OV (0x04) for bits 4-8 of a ^ operand ^ result of an
// addition or subtraction (see _8051Chip::kCarryFlags).
constexpr std::array<uint8_t, 32> MakeCarryFlagTable() {
    std::array<uint8_t, 32> table{};
    for (int j = 0; j < 32; ++j) {
        const int into4 = j & 1, into7 = (j >> 3) & 1, out = (j >> 4) & 1;
        table[j] = static_cast<uint8_t>((out ? 0x80 : 0) | (into4 ? 0x40 : 0) | (into7 != out ? 0x04 : 0));
    }
    return table;
}
}  // namespace chip8051

class _8051Chip : public Processor {
public:

    // SFRs that the core reads and writes directly in the SFR array.
    static constexpr uint8_t kSp = 0x81;
    static constexpr uint8_t kDpl = 0x82;
    static constexpr uint8_t kDph = 0x83;
    static constexpr uint8_t kPsw = 0xD0;
    static constexpr uint8_t kAcc = 0xE0;
    static constexpr uint8_t kB = 0xF0;
    // PSW bits.
    static constexpr uint8_t kCY = 0x80;
    static constexpr uint8_t kAC = 0x40;
    static constexpr uint8_t kOV = 0x04;
    static constexpr uint8_t kP = 0x01;

    _8051Chip();
    ~_8051Chip() override;

    // Host pointer to the code bytes at address and address + 1 (16-bit operands, high byte
    // first); the last address of each code area is refused with esInvalidRead.
    virtual const uint8_t* CodeReadPointer(uint32_t address) = 0;
    virtual uint8_t ReadExternal(uint16_t address) = 0;
    virtual void WriteExternal(uint16_t address, uint8_t value) = 0;
    // The 16-bit data pointer in use, low byte first.
    virtual uint8_t* DptrRegister() = 0;
    // SFR access of instructions (address 0x80-0xFF); the family decides which SFRs exist.
    virtual uint8_t ReadSfr(uint8_t address) = 0;
    virtual void WriteSfr(uint8_t address, uint8_t value) = 0;
    virtual bool TestSfrBits(uint8_t address, uint8_t mask) = 0;
    virtual void SetSfrBits(uint8_t address, uint8_t mask, bool value) = 0;

    // ---- machine::MachineView ----------------------------------------------------------------
    // Code (read only), internal RAM, the SFRs 0x80-0xFF (read as stored, written with the
    // SFR's effect), MOVX's external space and the EEPROM.
    std::vector<machine::AddressSpace> Spaces() const override;
    bool Read(machine::AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) override;
    bool Write(machine::AddressSpace space, uint32_t address, const uint8_t* bytes,
               size_t length) override;
    // PC, A, B, PSW, SP, DPTR and R0-R7 of the bank PSW selects.
    std::vector<machine::RegisterValue> Registers() override;

    // ---- Operations shared by the opcode handlers -------------------------------------------
    // The parity from the host's parity flag rather than a table: the next instruction's
    // register-bank select waits for this PSW store, and a table load would lengthen that wait.
    void UpdateParity() {
        sfr[kPsw] = static_cast<uint8_t>((sfr[kPsw] & ~kP) | __builtin_parity(sfr[kAcc]));
    }
    // The one way in which instructions and ROM routines write internal RAM (registers, stack,
    // direct, indirect and bit operands, MOVX into RAM): the place for watch points and tracing.
    // Host-side loading and reset write the RAM directly.
    //
    // kFast: the operation of a fast step, which a family runs only while no write is watched and
    // while `registerBank` holds the bank that PSW selects: it leaves the watch test out and finds
    // the registers through `registerBank`. The operations below that write RAM or reach the
    // registers pass kFast on.
    template <bool kFast = false>
    void WriteRam(uint8_t address, uint8_t value) {
        internalRam[address] = value;
        if constexpr (!kFast)
            if (watching_) [[unlikely]]
                NoteWrite(machine::AddressSpace::InternalRam, address);
    }
    // Direct operands: internal RAM below 0x80, else the SFR, served inline when the family marks
    // it as plain storage (storedSfr), through the family's SFR operations otherwise.
    uint8_t ReadDirect(uint8_t address) {
        if (address < 0x80) return internalRam[address];
        if (storedSfr[address - 0x80] & kStoredRead) return sfr[address];
        return ReadSfr(address);
    }
    template <bool kFast = false>
    void WriteDirect(uint8_t address, uint8_t value) {
        if (address < 0x80)
            WriteRam<kFast>(address, value);
        else if (storedSfr[address - 0x80] & kStoredWrite)
            sfr[address] = value;
        else
            WriteSfr(address, value);
    }
    // The operations below are defined inline (after the class) so that the families' flattened
    // steps inline them.
    bool ReadBit(uint8_t bit);
    template <bool kFast = false>
    void WriteBit(uint8_t bit, bool value);
    void AddToAccumulator(uint8_t operand) { Add(operand, 0); }
    void AddWithCarry(uint8_t operand) { Add(operand, (sfr[kPsw] & kCY) ? 1 : 0); }
    void SubtractWithBorrow(uint8_t operand);
    // The operands (`low`, `data`, `rel`) are the instruction's bytes behind the opcode.
    template <bool kFast = false>
    void CallAbsolute(uint16_t page, uint8_t low);
    void JumpAbsolute(uint16_t page, uint8_t low);
    template <bool kFast = false>
    void CompareRegisterJump(int n, uint8_t data, uint8_t rel);
    template <bool kFast = false>
    void DecrementRegisterJump(int n, uint8_t rel);
    // Handler of the undefined opcode 0xA5: FatalError "Invalid op-code".
    [[noreturn]] static void InvalidOpcode(_8051Chip& chip);

    // Register n of the bank that PSW bits 3-4 select: its RAM address, value and write. A fast
    // step takes the bank from `registerBank`, which its family has compared with PSW before
    // (PSW is stored after most instructions; reading the bank from it would make each
    // instruction wait for the one before).
    template <bool kFast = false>
    uint8_t RegisterAddress(int n) const {
        return static_cast<uint8_t>((kFast ? registerBank : sfr[kPsw] & 0x18) + n);
    }
    template <bool kFast = false>
    uint8_t R(int n) const { return internalRam[RegisterAddress<kFast>(n)]; }
    template <bool kFast = false>
    void WriteRegister(int n, uint8_t value) { WriteRam<kFast>(RegisterAddress<kFast>(n), value); }
    uint16_t Dptr() {
        const uint8_t* d = DptrRegister();
        return static_cast<uint16_t>(d[0] | (d[1] << 8));
    }
    void SetDptr(uint16_t value) {
        uint8_t* d = DptrRegister();
        d[0] = static_cast<uint8_t>(value);
        d[1] = static_cast<uint8_t>(value >> 8);
    }
    // Records a stack pointer reached by PUSH, ACALL or LCALL; a new highest SP at or above the
    // stack limit is a stack overflow (the bytes are already stored).
    void NoteHighestSp(uint8_t sp);
    uint8_t Pop();
    template <bool kFast = false>
    void PushReturnAddress(uint32_t address);
    void Return();
    void NoteLowestSp() {
        if (sfr[kSp] < lowestSp) lowestSp = sfr[kSp];
    }
    // A reset starts the stack marks again: an overflow before it must not hide the next one.
    void ResetStackMarks() {
        lowestSp = 256;
        highestSp = 0;
    }

    // Code bytes through the family's fast window, else through the virtual pointer operations
    // (out of line, so that the steps that inline these stay small).
    uint8_t CodeByte(uint32_t address) {
        const uint32_t offset = address - fastCodeStart_;
        return offset < fastCodeSize_ ? fastCode_[offset] : CodeByteOutsideWindow(address);
    }
    uint16_t CodeWord(uint32_t address) {
        const uint32_t offset = address - fastCodeStart_;
        if (offset < fastCodeWordLimit_)
            return static_cast<uint16_t>((fastCode_[offset] << 8) | fastCode_[offset + 1]);
        return CodeWordOutsideWindow(address);
    }

    // Host pointer to the bytes of the instruction at `at` (the opcode, then its operands): into
    // the fast window when all three bytes that an instruction can have lie in it, else the
    // opcode and its operands are read one by one into `buffer` (an operand outside the code
    // raises the read's ExecutionException before the instruction changes anything).
    const uint8_t* InstructionBytes(uint32_t at, uint8_t* buffer) {
        if (const uint8_t* code = WindowInstruction(at)) [[likely]]
            return code;
        return InstructionBytesOutsideWindow(at, buffer);
    }
    // The instruction's bytes in the fast window, or null.
    const uint8_t* WindowInstruction(uint32_t at) const {
        const uint32_t offset = at - fastCodeStart_;
        return offset < fastInstructionLimit_ ? fastCode_ + offset : nullptr;
    }

    // kP for the byte values with an odd number of one bits, else 0.
    static constexpr std::array<uint8_t, 256> kParity = chip8051::MakeParityTable();
    // CY, AC and OV of a sum or difference, by bits 4-8 of a ^ operand ^ result: bit 4 is the
    // carry (borrow) into bit 4, bit 7 the one into bit 7, bit 8 the one out of bit 7.
    static constexpr std::array<uint8_t, 32> kCarryFlags = chip8051::MakeCarryFlagTable();
    static_assert(kCY == 0x80 && kAC == 0x40 && kOV == 0x04);
    static_assert(kP == 0x01);
    // Instruction lengths of the MCS-51 set; the undefined opcode 0xA5 counts as one byte.
    static constexpr uint8_t kInstructionLength[256] = {
        // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
        1, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0
        3, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
        3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 2
        3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 3
        2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
        2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5
        2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
        2, 2, 2, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 7
        2, 2, 2, 1, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 8
        3, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
        2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // A
        2, 2, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // B
        2, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C
        2, 2, 2, 1, 1, 3, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // D
        1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E
        1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // F
    };

    // The SFRs (index address - 0x80) whose reads, writes, bit tests or bit writes by
    // instructions are plain storage, exactly as the family's ReadSfr, WriteSfr, TestSfrBits and
    // SetSfrBits would serve them: the instructions then skip the virtual call. Each model marks
    // its own; unmarked SFRs go through the SFR operations.
    enum : uint8_t { kStoredRead = 1, kStoredWrite = 2, kStoredBitTest = 4, kStoredBitWrite = 8 };
    std::array<uint8_t, 128> storedSfr{};

    uint8_t* internalRam = nullptr;  // 256 bytes, in storage that the chip model owns
    // Indices 0x80-0xFF are the SFRs. Held in the chip object itself: the steps then address
    // them from the chip pointer, and the compiler sees that they are not the chip's other fields.
    uint8_t sfr[256] = {};
    uint16_t lowestSp = 256;         // smallest SP seen after POP, RET, RETI
    uint16_t highestSp = 0;          // largest SP seen after PUSH, ACALL, LCALL
    uint16_t stackLimit = 256;       // a new highest SP at or above it is a stack overflow
    uint32_t nextPc = 0;             // address of the following instruction while one executes
    // PSW & 0x18 as a family last saw it before a fast step (see RegisterAddress).
    uint8_t registerBank = 0;

protected:
    // Code addresses start..start + size - 1 are read straight from host bytes (host is the byte
    // of address start); the family keeps the window consistent with its CodePointer and
    // CodeReadPointer (size 0: no window).
    void SetFastCodeWindow(const uint8_t* host, uint32_t start, uint32_t size) {
        fastCode_ = host;
        fastCodeStart_ = start;
        fastCodeSize_ = size;
        fastCodeWordLimit_ = size == 0 ? 0 : size - 1;  // a word needs both bytes in the window
        fastInstructionLimit_ = size < 2 ? 0 : size - 2;  // room for two operand bytes
        UpdateFastStepRange();
    }
    bool InFastCodeWindow(uint32_t address) const { return address - fastCodeStart_ < fastCodeSize_; }

    // The fast steps (see WriteRam) of the families whose Step runs them: an instruction may take
    // the fast path when it lies in the fast window at or above the family's floor, with all its
    // bytes in the window, while the family allows fast steps and the register bank is the one
    // that the family noted in `registerBank`. The window, the floor and the permission make one
    // range, so that the hot step tests one subtraction and one compare.
    //
    // The lowest address of fast steps (below it, the family's special cases: ROM routines,
    // vectors); 0 by default.
    void SetFastStepFloor(uint32_t floor) {
        fastStepFloor_ = floor;
        UpdateFastStepRange();
    }
    // Whether the family's conditions for fast steps hold (no write watched, its own cycle
    // table, ...); false until the family says so.
    void AllowFastSteps(bool allowed) {
        fastStepsAllowed_ = allowed;
        UpdateFastStepRange();
    }
    // Whether Step's fast path may run the instruction at `at`; `excluded` is an address that the
    // family's ordinary step serves itself (its input flush or hook). A family whose range always
    // starts at its floor names it as kStart, which saves the step a load.
    static constexpr uint32_t kMovingStart = 0xFFFFFFFF;
    template <uint32_t kStart = kMovingStart>
    bool FastStepAt(uint32_t at, uint32_t excluded) const {
        return FastStepOffset<kStart>(at) < fastStepLimit_ && at != excluded &&
               (sfr[kPsw] & 0x18) == registerBank;
    }
    // The bytes of an instruction for which FastStepAt holds.
    template <uint32_t kStart = kMovingStart>
    const uint8_t* FastStepBytes(uint32_t at) const {
        return fastStepCode_ + FastStepOffset<kStart>(at);
    }

private:
    template <uint32_t kStart>
    uint32_t FastStepOffset(uint32_t at) const {
        return at - (kStart == kMovingStart ? fastStepStart_ : kStart);
    }
    [[gnu::noinline]] uint8_t CodeByteOutsideWindow(uint32_t address);
    [[gnu::noinline]] uint16_t CodeWordOutsideWindow(uint32_t address);
    [[gnu::noinline]] const uint8_t* InstructionBytesOutsideWindow(uint32_t at, uint8_t* buffer);
    void UpdateFastStepRange() {
        const uint32_t first = fastStepFloor_ > fastCodeStart_ ? fastStepFloor_ : fastCodeStart_;
        // Instructions below `end` have their two operand bytes in the window too.
        const uint32_t end = fastCodeStart_ + fastInstructionLimit_;
        fastStepStart_ = first;
        fastStepLimit_ = fastStepsAllowed_ && end > first ? end - first : 0;
        fastStepCode_ = fastStepLimit_ != 0 ? fastCode_ + (first - fastCodeStart_) : nullptr;
    }
    const uint8_t* fastCode_ = nullptr;
    uint32_t fastCodeStart_ = 0;
    uint32_t fastCodeSize_ = 0;
    uint32_t fastCodeWordLimit_ = 0;
    uint32_t fastInstructionLimit_ = 0;
    // The fast steps' range: at - fastStepStart_ < fastStepLimit_ (0 while not allowed), the
    // bytes of fastStepStart_ at fastStepCode_.
    uint32_t fastStepStart_ = 0;
    uint32_t fastStepLimit_ = 0;
    const uint8_t* fastStepCode_ = nullptr;
    uint32_t fastStepFloor_ = 0;
    bool fastStepsAllowed_ = false;
    void Add(uint8_t operand, int carry);
};

inline bool _8051Chip::ReadBit(uint8_t bit) {
    if (bit < 0x80) return (internalRam[0x20 + bit / 8] >> (bit & 7)) & 1;
    const uint8_t address = bit & 0xF8;
    const uint8_t mask = static_cast<uint8_t>(1 << (bit & 7));
    if (storedSfr[address - 0x80] & kStoredBitTest) return (sfr[address] & mask) != 0;
    return TestSfrBits(address, mask);
}

template <bool kFast>
inline void _8051Chip::WriteBit(uint8_t bit, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1 << (bit & 7));
    if (bit < 0x80) {
        const uint8_t address = static_cast<uint8_t>(0x20 + bit / 8);
        const uint8_t byte = internalRam[address];
        WriteRam<kFast>(address, static_cast<uint8_t>(value ? byte | mask : byte & ~mask));
        return;
    }
    const uint8_t address = bit & 0xF8;
    if (storedSfr[address - 0x80] & kStoredBitWrite)
        sfr[address] = static_cast<uint8_t>(value ? sfr[address] | mask : sfr[address] & ~mask);
    else
        SetSfrBits(address, mask, value);
}

// The flags come from the carries of the 9-bit sum: bit 4 of a ^ operand ^ sum is the carry into
// bit 4 (AC), bit 8 the carry out (CY), and OV is the carry into bit 7 unlike the carry out;
// kCarryFlags holds them for bits 4-8.
inline void _8051Chip::Add(uint8_t operand, int carry) {
    const uint8_t a = sfr[kAcc];
    const unsigned sum = a + operand + static_cast<unsigned>(carry);
    sfr[kPsw] = static_cast<uint8_t>((sfr[kPsw] & ~(kCY | kAC | kOV)) |
                                     kCarryFlags[(a ^ operand ^ sum) >> 4]);
    sfr[kAcc] = static_cast<uint8_t>(sum);
}

// As Add, with borrows: the difference taken as unsigned has bit 8 set when it is negative.
inline void _8051Chip::SubtractWithBorrow(uint8_t operand) {
    const uint8_t a = sfr[kAcc];
    const unsigned borrow = (sfr[kPsw] & kCY) ? 1 : 0;
    const unsigned difference = a - operand - borrow;
    sfr[kPsw] = static_cast<uint8_t>((sfr[kPsw] & ~(kCY | kAC | kOV)) |
                                     kCarryFlags[((a ^ operand ^ difference) >> 4) & 0x1F]);
    sfr[kAcc] = static_cast<uint8_t>(difference);
}

inline void _8051Chip::NoteHighestSp(uint8_t sp) {
    if (sp > highestSp) {
        highestSp = sp;
        if (sp >= stackLimit) throw cardcomm::ExecutionException(cardcomm::esStackOverflow);
    }
}

inline uint8_t _8051Chip::Pop() {
    const uint8_t value = internalRam[sfr[kSp]];
    sfr[kSp] = static_cast<uint8_t>(sfr[kSp] - 1);
    return value;
}

template <bool kFast>
inline void _8051Chip::PushReturnAddress(uint32_t address) {
    uint8_t sp = static_cast<uint8_t>(sfr[kSp] + 1);
    WriteRam<kFast>(sp, static_cast<uint8_t>(address));
    sp = static_cast<uint8_t>(sp + 1);
    WriteRam<kFast>(sp, static_cast<uint8_t>(address >> 8));
    sfr[kSp] = sp;
    NoteHighestSp(sp);
}

inline void _8051Chip::Return() {
    const uint8_t high = Pop();
    const uint8_t low = Pop();
    nextPc = static_cast<uint32_t>((high << 8) | low);
    NoteLowestSp();
}

template <bool kFast>
inline void _8051Chip::CallAbsolute(uint16_t page, uint8_t low) {
    const uint32_t target = (nextPc & ~0x7FFu) + page + low;
    PushReturnAddress<kFast>(nextPc);
    nextPc = target & 0xFFFF;
}

inline void _8051Chip::JumpAbsolute(uint16_t page, uint8_t low) {
    nextPc = ((nextPc & ~0x7FFu) + page + low) & 0xFFFF;
}

template <bool kFast>
inline void _8051Chip::CompareRegisterJump(int n, uint8_t data, uint8_t rel) {
    const uint8_t value = R<kFast>(n);
    sfr[kPsw] = static_cast<uint8_t>((sfr[kPsw] & ~kCY) | (value < data ? kCY : 0));
    if (value != data) nextPc = chip8051::Relative(nextPc, rel);
}

template <bool kFast>
inline void _8051Chip::DecrementRegisterJump(int n, uint8_t rel) {
    const uint8_t value = static_cast<uint8_t>(R<kFast>(n) - 1);
    WriteRegister<kFast>(n, value);
    if (value != 0) nextPc = chip8051::Relative(nextPc, rel);
}

}  // namespace cardsim
