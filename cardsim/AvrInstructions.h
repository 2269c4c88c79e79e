// The instruction set of the AT90SC3232C's AVR core: one table, from which the operation
// enumeration, the mnemonics, the bit patterns, the word counts, the base cycle counts and the
// operand forms all come. The chip's decoder and the debuggers' disassembly read this table;
// nothing keeps a parallel list. Words that match no row are undefined instructions.
//
// A switch over `AvrOp` without a default gets -Werror=switch coverage of every instruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cardsim::avr {

// How the operand fields of a word are laid out (d destination register, r source register,
// K immediate, A I/O address, b bit number, s SREG bit, k jump offset or address, q displacement).
enum class AvrOperands : uint8_t {
    None,         // -
    RdRr,         // ---- --rd dddd rrrr: Rd, Rr (0-31)
    RdK,          // ---- KKKK dddd KKKK: Rd (16-31), K
    Rd,           // ---- ---d dddd ----: Rd
    RdYq,         // --q- qq-d dddd -qqq: Rd, Y+q
    RdZq,         // Rd, Z+q
    YqRr,         // Y+q, Rr
    ZqRr,         // Z+q, Rr
    RdAddress,    // Rd, 16-bit data address in the second word
    AddressRr,    // 16-bit data address in the second word, Rr
    RdPointer,    // Rd, X/Y/Z with the row's increment form
    PointerRr,    // X/Y/Z with the row's increment form, Rr
    SregBit,      // ---- ---- -sss ----: s
    PairK,        // ---- ---- KKdd KKKK: R25:R24 + 2d, K (0-63)
    IoBit,        // ---- ---- AAAA Abbb: A (0-31), b
    RdIo,         // ---- -AAd dddd AAAA: Rd, A (0-63)
    IoRr,         // A, Rr
    Relative12,   // ---- kkkk kkkk kkkk: signed word offset
    SregRelative, // ---- --kk kkkk ksss: s, signed word offset
    RdBit,        // ---- ---d dddd -bbb: Rd, b
    Address,      // 16-bit word address in the second word
    RomCall,      // fixed ROM word address (0x000C or 0x000E)
};

// X(identifier, mnemonic, pattern, mask, words, cycles, operand form): a word w is the row's
// instruction when (w & mask) == pattern. Cycles are those of the plain case; a taken branch adds
// 1, a skip adds 1 (2 over a two-word instruction), SLEEP adds its programming wait.
#define VQ_AVR_INSTRUCTIONS(X)                                     \
    X(Nop,    "NOP",    0x0000, 0xFFFF, 1, 1, None)               \
    X(Cpc,    "CPC",    0x0400, 0xFC00, 1, 1, RdRr)               \
    X(Sbc,    "SBC",    0x0800, 0xFC00, 1, 1, RdRr)               \
    X(Add,    "ADD",    0x0C00, 0xFC00, 1, 1, RdRr)               \
    X(Cpse,   "CPSE",   0x1000, 0xFC00, 1, 1, RdRr)               \
    X(Cp,     "CP",     0x1400, 0xFC00, 1, 1, RdRr)               \
    X(Sub,    "SUB",    0x1800, 0xFC00, 1, 1, RdRr)               \
    X(Adc,    "ADC",    0x1C00, 0xFC00, 1, 1, RdRr)               \
    X(And,    "AND",    0x2000, 0xFC00, 1, 1, RdRr)               \
    X(Eor,    "EOR",    0x2400, 0xFC00, 1, 1, RdRr)               \
    X(Or,     "OR",     0x2800, 0xFC00, 1, 1, RdRr)               \
    X(Mov,    "MOV",    0x2C00, 0xFC00, 1, 1, RdRr)               \
    X(Cpi,    "CPI",    0x3000, 0xF000, 1, 1, RdK)                \
    X(Sbci,   "SBCI",   0x4000, 0xF000, 1, 1, RdK)                \
    X(Subi,   "SUBI",   0x5000, 0xF000, 1, 1, RdK)                \
    X(Ori,    "ORI",    0x6000, 0xF000, 1, 1, RdK)                \
    X(Andi,   "ANDI",   0x7000, 0xF000, 1, 1, RdK)                \
    X(LddZ,   "LDD",    0x8000, 0xD208, 1, 2, RdZq)               \
    X(LddY,   "LDD",    0x8008, 0xD208, 1, 2, RdYq)               \
    X(StdZ,   "STD",    0x8200, 0xD208, 1, 2, ZqRr)               \
    X(StdY,   "STD",    0x8208, 0xD208, 1, 2, YqRr)               \
    X(Lds,    "LDS",    0x9000, 0xFE0F, 2, 3, RdAddress)          \
    X(LdZInc, "LD",     0x9001, 0xFE0F, 1, 2, RdPointer)          \
    X(LdZDec, "LD",     0x9002, 0xFE0F, 1, 2, RdPointer)          \
    X(LdYInc, "LD",     0x9009, 0xFE0F, 1, 2, RdPointer)          \
    X(LdYDec, "LD",     0x900A, 0xFE0F, 1, 2, RdPointer)          \
    X(LdX,    "LD",     0x900C, 0xFE0F, 1, 2, RdPointer)          \
    X(LdXInc, "LD",     0x900D, 0xFE0F, 1, 2, RdPointer)          \
    X(LdXDec, "LD",     0x900E, 0xFE0F, 1, 2, RdPointer)          \
    X(Pop,    "POP",    0x900F, 0xFE0F, 1, 2, Rd)                 \
    X(Sts,    "STS",    0x9200, 0xFE0F, 2, 3, AddressRr)          \
    X(StZInc, "ST",     0x9201, 0xFE0F, 1, 2, PointerRr)          \
    X(StZDec, "ST",     0x9202, 0xFE0F, 1, 2, PointerRr)          \
    X(StYInc, "ST",     0x9209, 0xFE0F, 1, 2, PointerRr)          \
    X(StYDec, "ST",     0x920A, 0xFE0F, 1, 2, PointerRr)          \
    X(StX,    "ST",     0x920C, 0xFE0F, 1, 2, PointerRr)          \
    X(StXInc, "ST",     0x920D, 0xFE0F, 1, 2, PointerRr)          \
    X(StXDec, "ST",     0x920E, 0xFE0F, 1, 2, PointerRr)          \
    X(Push,   "PUSH",   0x920F, 0xFE0F, 1, 2, Rd)                 \
    X(Com,    "COM",    0x9400, 0xFE0F, 1, 1, Rd)                 \
    X(Neg,    "NEG",    0x9401, 0xFE0F, 1, 1, Rd)                 \
    X(Swap,   "SWAP",   0x9402, 0xFE0F, 1, 1, Rd)                 \
    X(Inc,    "INC",    0x9403, 0xFE0F, 1, 1, Rd)                 \
    X(Asr,    "ASR",    0x9405, 0xFE0F, 1, 1, Rd)                 \
    X(Lsr,    "LSR",    0x9406, 0xFE0F, 1, 1, Rd)                 \
    X(Ror,    "ROR",    0x9407, 0xFE0F, 1, 1, Rd)                 \
    X(Dec,    "DEC",    0x940A, 0xFE0F, 1, 1, Rd)                 \
    X(Bset,   "BSET",   0x9408, 0xFF8F, 1, 1, SregBit)            \
    X(Bclr,   "BCLR",   0x9488, 0xFF8F, 1, 1, SregBit)            \
    X(Ijmp,   "IJMP",   0x9409, 0xFFFF, 1, 2, None)               \
    X(Jmp,    "JMP",    0x940C, 0xFFFF, 2, 3, Address)            \
    X(Call,   "CALL",   0x940E, 0xFFFF, 2, 4, Address)            \
    X(Ret,    "RET",    0x9508, 0xFFFF, 1, 4, None)               \
    X(Icall,  "ICALL",  0x9509, 0xFFFF, 1, 3, None)               \
    X(Reti,   "RETI",   0x9518, 0xFFFF, 1, 4, None)               \
    X(Sleep,  "SLEEP",  0x9588, 0xFFFF, 1, 1, None)               \
    X(RomC,   "ROMCALL", 0x95A8, 0xFFFF, 1, 3, RomCall)           \
    X(RomE,   "ROMCALL", 0x95B8, 0xFFFF, 1, 3, RomCall)           \
    X(Lpm,    "LPM",    0x95C8, 0xFFFF, 1, 3, None)               \
    X(Adiw,   "ADIW",   0x9600, 0xFF00, 1, 2, PairK)              \
    X(Sbiw,   "SBIW",   0x9700, 0xFF00, 1, 2, PairK)              \
    X(Cbi,    "CBI",    0x9800, 0xFF00, 1, 2, IoBit)              \
    X(Sbic,   "SBIC",   0x9900, 0xFF00, 1, 1, IoBit)              \
    X(Sbi,    "SBI",    0x9A00, 0xFF00, 1, 2, IoBit)              \
    X(Sbis,   "SBIS",   0x9B00, 0xFF00, 1, 1, IoBit)              \
    X(In,     "IN",     0xB000, 0xF800, 1, 1, RdIo)               \
    X(Out,    "OUT",    0xB800, 0xF800, 1, 1, IoRr)               \
    X(Rjmp,   "RJMP",   0xC000, 0xF000, 1, 2, Relative12)         \
    X(Rcall,  "RCALL",  0xD000, 0xF000, 1, 3, Relative12)         \
    X(Ldi,    "LDI",    0xE000, 0xF000, 1, 1, RdK)                \
    X(Brbs,   "BRBS",   0xF000, 0xFC00, 1, 1, SregRelative)       \
    X(Brbc,   "BRBC",   0xF400, 0xFC00, 1, 1, SregRelative)       \
    X(Bld,    "BLD",    0xF800, 0xFE08, 1, 1, RdBit)              \
    X(Bst,    "BST",    0xFA00, 0xFE08, 1, 1, RdBit)              \
    X(Sbrc,   "SBRC",   0xFC00, 0xFE08, 1, 1, RdBit)              \
    X(Sbrs,   "SBRS",   0xFE00, 0xFE08, 1, 1, RdBit)

enum class AvrOp : uint8_t {
#define VQ_AVR_ENUM(id, mnemonic, pattern, mask, words, cycles, operands) id,
    VQ_AVR_INSTRUCTIONS(VQ_AVR_ENUM)
#undef VQ_AVR_ENUM
    Undefined,  // a word that matches no row
};

struct AvrInstruction {
    const char* mnemonic;
    uint16_t pattern;
    uint16_t mask;
    uint8_t words;
    uint8_t cycles;
    AvrOperands operands;
};

inline constexpr AvrInstruction kAvrInstructions[] = {
#define VQ_AVR_ROW(id, mnemonic, pattern, mask, words, cycles, operands) \
    {mnemonic, pattern, mask, words, cycles, AvrOperands::operands},
    VQ_AVR_INSTRUCTIONS(VQ_AVR_ROW)
#undef VQ_AVR_ROW
};

inline constexpr size_t kAvrInstructionCount = std::size(kAvrInstructions);
static_assert(kAvrInstructionCount == static_cast<size_t>(AvrOp::Undefined));

// The row of every 16-bit word (AvrOp::Undefined where none matches), built once from the table.
const std::array<AvrOp, 0x10000>& AvrDecodeTable();

inline AvrOp Decode(uint16_t word) { return AvrDecodeTable()[word]; }

constexpr const AvrInstruction& InstructionOf(AvrOp op) { return kAvrInstructions[static_cast<size_t>(op)]; }

// The operand fields of one code word: those that its row's operand form defines, so that
// executing it needs no further bit extraction.
struct AvrDecoded {
    uint16_t word;
    AvrOp op;
    uint8_t cycles;  // the row's plain-case cycles
    // Rd (Rr of the store forms and OUT), the low register of ADIW/SBIW's pair, or the I/O data
    // address (0x20 + A) of the I/O bit forms.
    uint8_t d;
    // Rr, K, the displacement q, the I/O data address of IN/OUT, or the bit mask (1 << b or s).
    uint8_t r;
    int16_t offset;  // RJMP, RCALL, BRBS, BRBC: byte offset from the following instruction
};

namespace detail {

// The signed value of the low `bits` bits of `field`.
constexpr int Signed(unsigned field, unsigned bits) {
    const int value = static_cast<int>(field & ((1u << bits) - 1));
    return (value ^ (1 << (bits - 1))) - (1 << (bits - 1));
}

}  // namespace detail

// The fields of word w read as instruction op. Inline: an executor that knows op at compile time
// extracts only the fields that it uses, straight from the word.
[[gnu::always_inline]] constexpr AvrDecoded DecodeOperands(AvrOp op, uint16_t w) {
    AvrDecoded e{w, op, 0, 0, 0, 0};
    if (op == AvrOp::Undefined) return e;
    const AvrInstruction& row = InstructionOf(op);
    e.cycles = row.cycles;
    const auto d = static_cast<uint8_t>((w >> 4) & 0x1F);
    const auto rr = static_cast<uint8_t>((w & 0x0F) | ((w >> 5) & 0x10));
    const auto bit = static_cast<uint8_t>(1u << (w & 7));
    switch (row.operands) {
        case AvrOperands::None:
        case AvrOperands::Address:
        case AvrOperands::RomCall:
            break;
        case AvrOperands::RdRr:
            e.d = d;
            e.r = rr;
            break;
        case AvrOperands::RdK:
            e.d = static_cast<uint8_t>(16 + ((w >> 4) & 0x0F));
            e.r = static_cast<uint8_t>((w & 0x0F) | ((w >> 4) & 0xF0));
            break;
        case AvrOperands::Rd:
        case AvrOperands::RdAddress:
        case AvrOperands::AddressRr:
        case AvrOperands::RdPointer:
        case AvrOperands::PointerRr:
            e.d = d;
            break;
        case AvrOperands::RdYq:
        case AvrOperands::RdZq:
        case AvrOperands::YqRr:
        case AvrOperands::ZqRr:
            e.d = d;
            e.r = static_cast<uint8_t>((w & 7) | ((w >> 7) & 0x18) | ((w >> 8) & 0x20));
            break;
        case AvrOperands::SregBit:
            e.r = static_cast<uint8_t>(1u << ((w >> 4) & 7));
            break;
        case AvrOperands::PairK:
            e.d = static_cast<uint8_t>(24 + 2 * ((w >> 4) & 3));
            e.r = static_cast<uint8_t>((w & 0x0F) | ((w >> 2) & 0x30));
            break;
        case AvrOperands::IoBit:
            e.d = static_cast<uint8_t>(0x20 + ((w >> 3) & 0x1F));
            e.r = bit;
            break;
        case AvrOperands::RdIo:
        case AvrOperands::IoRr:
            e.d = d;
            e.r = static_cast<uint8_t>(0x20 + ((w & 0x0F) | ((w >> 5) & 0x30)));
            break;
        case AvrOperands::Relative12:
            e.offset = static_cast<int16_t>(2 * detail::Signed(w, 12));
            break;
        case AvrOperands::SregRelative:
            e.r = bit;
            e.offset = static_cast<int16_t>(2 * detail::Signed(w >> 3u, 7));
            break;
        case AvrOperands::RdBit:
            e.d = d;
            e.r = bit;
            break;
    }
    return e;
}

// Decodes one word through the table: the row, then the fields of the row's operand form.
inline AvrDecoded Predecode(uint16_t word) { return DecodeOperands(Decode(word), word); }

// The row and the register, immediate and bit fields of a word in four bytes: what an executor
// reads with one load per instruction.
struct AvrWord {
    AvrOp op;
    uint8_t d;       // AvrDecoded::d
    uint8_t r;       // AvrDecoded::r
    int8_t branch;   // BRBS, BRBC: AvrDecoded::offset (-128 to 126); 0 for the rows but RJMP, RCALL
    // RJMP and RCALL, which have no r: their AvrDecoded::offset, r its low byte and branch its
    // high byte (one 16-bit load on a little-endian host).
    int16_t Jump() const {
        return static_cast<int16_t>(r | (static_cast<unsigned>(static_cast<uint8_t>(branch)) << 8));
    }
    void SetJump(int16_t v) {
        r = static_cast<uint8_t>(v);
        branch = static_cast<int8_t>(static_cast<uint16_t>(v) >> 8);
    }
};

namespace detail {
// Filled by the first call of AvrWordTable; at a fixed address, so that executors index it
// without loading a pointer first.
extern std::array<AvrWord, 0x10000> wordTable;
}  // namespace detail

// AvrWord of every 16-bit word, built once from the table and shared by every chip.
const std::array<AvrWord, 0x10000>& AvrWordTable();

// True for the words whose instruction carries a second word (JMP, CALL, LDS, STS); the skip
// instructions step over both.
inline constexpr bool IsTwoWord(uint16_t word) {
    return word == 0x940C || word == 0x940E || (word & 0xFC0F) == 0x9000;
}

}  // namespace cardsim::avr
