// The older instruction set: one row per opcode 0x00-0x7F with its mnemonic, length in bytes,
// signed stack effect (bytes pushed minus bytes popped) and operand shape. The machine's
// dispatch table and the assembler both read this list; nothing keeps a second one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace oldrunner {

// Operand shapes in the code stream after the opcode.
enum class Operands : uint8_t {
    // The instruction is the opcode byte alone, and every row with this shape has length 1.
    None,
    // Covers 0 to 255 and makes the instruction two bytes long. The byte must not be
    // sign-extended: 0xFF is 255 here, not -1.
    Byte,        // b: one unsigned byte
    // Covers -128 to 127 in two's complement, so the byte 0xFC means -4. The instruction is as
    // long as one with an unsigned byte; only this shape tells a decoder to extend the sign.
    Signed,      // s: one signed byte (frame offsets, ADDSP)
    // PC is the address of the opcode itself, and the 2 is the length of the branch instruction. A
    // distance of 0 therefore goes to the next instruction and -2 back to the branch, and the
    // reach is PC - 126 to PC + 129. Longer jumps need JUMPW, which takes a word.
    Branch,      // s: a branch distance from the next instruction (PC + 2 + s)
    // The bytes 0x12 0x34 mean 0x1234. Combine them as first * 256 + second; copying them straight
    // into an integer would swap them on a little-endian host. Rows with this shape have length 3.
    Word,        // w: two bytes, high byte first
    // XMIT is the one row with this shape. The two bytes are separate values and must not be
    // joined into a word, although the instruction is as long as one that carries a word.
    TwoBytes,    // two unsigned bytes (XMIT: case and block size)
    // The row's length of 2 covers the opcode and the call number. For the three calls with an
    // extra byte the instruction takes 3, so code that steps through a program must look at the
    // call number before moving on. The row's stack effect of 0 is likewise one figure for all
    // calls.
    System,      // the call number; the calls 0x88, 0x89 and 0xA7 take one more byte
    // The row's length of 4 counts the opcode, the word and the count byte, but not the data. The
    // next instruction starts at PC + 4 + count: with a count of 5 the whole takes 9 bytes.
    RamData,     // RDATA: w, then a count byte and that many data bytes
    // One byte shorter than RDATA, because the place is a signed byte and not a word. The fixed
    // part is 3 bytes and the next instruction starts at PC + 3 + count, so a count of 5 makes 8
    // bytes.
    FrameData,   // FDATA: s, then a count byte and that many data bytes
};

//  X(opcode, identifier, mnemonic, length, effect, operands)
#define VQ_OLD_OPCODES(X)                                   \
    X(0x00, NOP, "NOP", 1, 0, None)                         \
    X(0x01, ADDSP, "ADDSP", 2, 0, Signed)                   \
    X(0x02, DUP, "DUP", 2, 0, Byte)                         \
    X(0x03, COMPL, "COMPL", 1, -4, None)                    \
    X(0x04, RAND, "RAND", 1, 4, None)                       \
    X(0x05, ERROR, "ERROR", 2, 0, Byte)                     \
    X(0x06, SYSTEM, "SYSTEM", 2, 0, System)                 \
    X(0x07, CVTCW, "CVTCW", 1, 1, None)                     \
    X(0x08, CVTWC, "CVTWC", 1, -1, None)                    \
    X(0x09, CVTWL, "CVTWL", 1, 2, None)                     \
    X(0x0A, CVTLW, "CVTLW", 1, -2, None)                    \
    X(0x0B, PUCCB, "PUCCB", 2, 1, Byte)                     \
    X(0x0C, PUCWB, "PUCWB", 2, 2, Signed)                   \
    X(0x0D, PUCWC, "PUCWC", 2, 2, Byte)                     \
    X(0x0E, PUCWW, "PUCWW", 3, 2, Word)                     \
    X(0x0F, PURCB, "PURCB", 2, 1, Byte)                     \
    X(0x10, PURWB, "PURWB", 2, 2, Byte)                     \
    X(0x11, PURLB, "PURLB", 2, 4, Byte)                     \
    X(0x12, PURSB, "PURSB", 2, 3, Byte)                     \
    X(0x13, PUECW, "PUECW", 3, 1, Word)                     \
    X(0x14, PUEWW, "PUEWW", 3, 2, Word)                     \
    X(0x15, PUELW, "PUELW", 3, 4, Word)                     \
    X(0x16, PUESW, "PUESW", 3, 3, Word)                     \
    X(0x17, PUFCB, "PUFCB", 2, 1, Signed)                   \
    X(0x18, PUFWB, "PUFWB", 2, 2, Signed)                   \
    X(0x19, PUFLB, "PUFLB", 2, 4, Signed)                   \
    X(0x1A, PUFSB, "PUFSB", 2, 3, Signed)                   \
    X(0x1B, PUFAB, "PUFAB", 2, 2, Signed)                   \
    X(0x1C, PUSAB, "PUSAB", 2, 2, Byte)                     \
    X(0x1D, PUPSB, "PUPSB", 2, 3, Signed)                   \
    X(0x1E, PUINC, "PUINC", 1, -1, None)                    \
    X(0x1F, PUINW, "PUINW", 1, 0, None)                     \
    X(0x20, PUINL, "PUINL", 1, 2, None)                     \
    X(0x21, PORCB, "PORCB", 2, -1, Byte)                    \
    X(0x22, PORWB, "PORWB", 2, -2, Byte)                    \
    X(0x23, PORLB, "PORLB", 2, -4, Byte)                    \
    X(0x24, POECW, "POECW", 3, -1, Word)                    \
    X(0x25, POEWW, "POEWW", 3, -2, Word)                    \
    X(0x26, POELW, "POELW", 3, -4, Word)                    \
    X(0x27, POFCB, "POFCB", 2, -1, Signed)                  \
    X(0x28, POFWB, "POFWB", 2, -2, Signed)                  \
    X(0x29, POFLB, "POFLB", 2, -4, Signed)                  \
    X(0x2A, POINC, "POINC", 1, -3, None)                    \
    X(0x2B, POINW, "POINW", 1, -4, None)                    \
    X(0x2C, POINL, "POINL", 1, -6, None)                    \
    X(0x2D, ADDW, "ADDW", 1, -2, None)                      \
    X(0x2E, ADDL, "ADDL", 1, -4, None)                      \
    X(0x2F, SUBW, "SUBW", 1, -2, None)                      \
    X(0x30, SUBL, "SUBL", 1, -4, None)                      \
    X(0x31, MULW, "MULW", 1, -2, None)                      \
    X(0x32, MULL, "MULL", 1, -4, None)                      \
    X(0x33, DIVW, "DIVW", 1, -2, None)                      \
    X(0x34, DIVL, "DIVL", 1, -4, None)                      \
    X(0x35, MODW, "MODW", 1, -2, None)                      \
    X(0x36, MODL, "MODL", 1, -4, None)                      \
    X(0x37, ANDW, "ANDW", 1, -2, None)                      \
    X(0x38, ANDL, "ANDL", 1, -4, None)                      \
    X(0x39, ORW, "ORW", 1, -2, None)                        \
    X(0x3A, ORL, "ORL", 1, -4, None)                        \
    X(0x3B, XORW, "XORW", 1, -2, None)                      \
    X(0x3C, XORL, "XORL", 1, -4, None)                      \
    X(0x3D, NEGW, "NEGW", 1, 0, None)                       \
    X(0x3E, NEGL, "NEGL", 1, 0, None)                       \
    X(0x3F, ABSW, "ABSW", 1, 0, None)                       \
    X(0x40, ABSL, "ABSL", 1, 0, None)                       \
    X(0x41, INCW, "INCW", 1, 0, None)                       \
    X(0x42, INCL, "INCL", 1, 0, None)                       \
    X(0x43, NOTW, "NOTW", 1, 0, None)                       \
    X(0x44, NOTL, "NOTL", 1, 0, None)                       \
    X(0x45, CALL, "CALL", 3, 0, Word)                       \
    X(0x46, ENTER, "ENTER", 2, 4, Byte)                     \
    X(0x47, LEAVE, "LEAVE", 1, 0, None)                     \
    X(0x48, RETURN, "RETURN", 1, -2, None)                  \
    X(0x49, JUMPB, "JUMPB", 2, 0, Branch)                   \
    X(0x4A, JUMPW, "JUMPW", 3, 0, Word)                     \
    X(0x4B, JZRWB, "JZRWB", 2, -2, Branch)                  \
    X(0x4C, JNZWB, "JNZWB", 2, -2, Branch)                  \
    X(0x4D, JEQWB, "JEQWB", 2, -4, Branch)                  \
    X(0x4E, JNEWB, "JNEWB", 2, -4, Branch)                  \
    X(0x4F, JLEWB, "JLEWB", 2, -4, Branch)                  \
    X(0x50, JGTWB, "JGTWB", 2, -4, Branch)                  \
    X(0x51, JGEWB, "JGEWB", 2, -4, Branch)                  \
    X(0x52, JLTWB, "JLTWB", 2, -4, Branch)                  \
    X(0x53, LOOP, "LOOP", 2, -6, Branch)                    \
    X(0x54, EXIT, "EXIT", 1, 0, None)                       \
    X(0x55, ARRAY, "ARRAY", 1, 0, None)                     \
    X(0x56, CHKDIM, "CHKDIM", 2, 0, Byte)                   \
    X(0x57, ALLOCA, "ALLOCA", 1, -2, None)                  \
    X(0x58, FREEA, "FREEA", 1, -2, None)                    \
    X(0x59, FREEAS, "FREEA$", 1, -2, None)                  \
    X(0x5A, BOUNDA, "BOUNDA", 1, -2, None)                  \
    X(0x5B, LBOUND, "LBOUND", 1, -1, None)                  \
    X(0x5C, UBOUND, "UBOUND", 1, -1, None)                  \
    X(0x5D, COPYS, "COPY$", 1, -6, None)                    \
    X(0x5E, FREES, "FREE$", 1, -2, None)                    \
    X(0x5F, ADDS, "ADD$", 1, -9, None)                      \
    X(0x60, MIDS, "MID$", 1, -4, None)                      \
    X(0x61, LEFTS, "LEFT$", 1, -2, None)                    \
    X(0x62, RIGHTS, "RIGHT$", 1, -2, None)                  \
    X(0x63, LTRIMS, "LTRIM$", 1, 0, None)                   \
    X(0x64, RTRIMS, "RTRIM$", 1, 0, None)                   \
    X(0x65, UCASES, "UCASE$", 1, -6, None)                  \
    X(0x66, LCASES, "LCASE$", 1, -6, None)                  \
    X(0x67, STRINGS, "STRING$", 1, -6, None)                \
    X(0x68, STRLS, "STRL$", 1, -7, None)                    \
    X(0x69, HEXS, "HEX$", 1, -7, None)                      \
    X(0x6A, ASCS, "ASC$", 1, -2, None)                      \
    X(0x6B, LENS, "LEN$", 1, -2, None)                      \
    X(0x6C, COMPS, "COMP$", 1, -2, None)                    \
    X(0x6D, VALLS, "VALL$", 1, 2, None)                     \
    X(0x6E, VALHLS, "VALHL$", 1, 2, None)                   \
    X(0x6F, RDATA, "RDATA", 4, 0, RamData)                  \
    X(0x70, FDATA, "FDATA", 3, 0, FrameData)                \
    X(0x71, COMPR, "COMPR", 1, -4, None)                    \
    X(0x72, CVTWR, "CVTWR", 1, 2, None)                     \
    X(0x73, CVTRW, "CVTRW", 1, -2, None)                    \
    X(0x74, CVTLR, "CVTLR", 1, 0, None)                     \
    X(0x75, CVTRL, "CVTRL", 1, 0, None)                     \
    X(0x76, ADDR, "ADDR", 1, -4, None)                      \
    X(0x77, SUBR, "SUBR", 1, -4, None)                      \
    X(0x78, MULR, "MULR", 1, -4, None)                      \
    X(0x79, DIVR, "DIVR", 1, -4, None)                      \
    X(0x7A, NEGR, "NEGR", 1, 0, None)                       \
    X(0x7B, ABSR, "ABSR", 1, 0, None)                       \
    X(0x7C, SQRTR, "SQRTR", 1, 0, None)                     \
    X(0x7D, STRRS, "STRR$", 1, -7, None)                    \
    X(0x7E, VALRS, "VALR$", 1, 2, None)                     \
    X(0x7F, XMIT, "XMIT", 3, -3, TwoBytes)

// Each enumerator's value is the opcode byte, so a byte from the code stream can be cast to Op
// directly. Bytes from 0x80 up have no enumerator; they are the short forms and need handling of
// their own before a switch over Op.
enum class Op : uint8_t {
// Identifiers cannot portably hold a dollar sign, so the list carries both names: FREEA$ is FREEAS
// here, which also keeps it apart from FREEA.
#define VQ_OLD_ENUM(code, id, name, length, effect, operands) id = code,
    // The list is expanded three times in this header, for the enumerators, the table rows and the
    // order check. A new column in X has to be added to the parameters of all three macros.
    VQ_OLD_OPCODES(VQ_OLD_ENUM)
#undef VQ_OLD_ENUM
};

// The table fills this struct by position, so the members must stay in the order mnemonic, length,
// effect, operands.
struct OpcodeInfo {
    std::string_view mnemonic;
    // Counts the opcode byte too. For SYSTEM, RDATA and FDATA this is only the least length, and
    // the operand shape tells what has to be added.
    uint8_t length;
    // Counted in bytes, not in stack items: ADDW pops two words and pushes one, 2 - 4 = -2. The
    // rows run from -9 for ADD$ to 4. It is a constant for each opcode, so it cannot reflect an
    // amount that depends on the operand's value.
    int8_t effect;
    // Length alone does not say how to read the operand. In a two-byte instruction it may be
    // unsigned, signed, a branch distance or a system call number, so a decoder has to choose by
    // this field.
    Operands operands;
};

// Rows 0x00-0x7F in opcode order.
inline constexpr std::array<OpcodeInfo, 128> kOpcodes = {{
#define VQ_OLD_ROW(code, id, name, length, effect, operands) \
    {name, length, effect, Operands::operands},
    VQ_OLD_OPCODES(VQ_OLD_ROW)
#undef VQ_OLD_ROW
}};

// The rows must come in opcode order, so that the table's index is the opcode.
#define VQ_OLD_ORDER(code, id, name, length, effect, operands) \
    static_assert(kOpcodes[code].mnemonic == name, "opcode rows out of order at " name);
// Expands to one compile-time check per row. If the rows for 0x10 and 0x11 were swapped,
// kOpcodes[0x11] would hold PURWB while the row coded 0x11 says PURLB, and the build would stop
// with that name. A row beyond the 128th would already fail to fit the array.
VQ_OLD_OPCODES(VQ_OLD_ORDER)
#undef VQ_OLD_ORDER

// Short forms 0x80-0xFF: one byte each; the low nibble picks a frame offset.
inline constexpr int8_t ShortFormEffect(uint8_t opcode) {
    // The bounds are tested in rising order, which splits the range into four blocks of 32
    // opcodes: 0x80-0x9F push 2 bytes, 0xA0-0xBF push 4, 0xC0-0xDF pop 2 and 0xE0-0xFF pop 4. So
    // 0xC5 gives -2. Call it only for opcodes from 0x80 up: a lower one would also get 2, whatever
    // its row says. Conversely, kOpcodes has no entry for these opcodes and must not be indexed
    // with them.
    return opcode < 0xA0 ? 2 : opcode < 0xC0 ? 4 : opcode < 0xE0 ? -2 : -4;
}

}  // namespace oldrunner
