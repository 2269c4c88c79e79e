// The P-code instruction set: one table, indexed by opcode, from which the opcode enumeration,
// the mnemonics, the lengths, the operand forms and the stack effects all come. The compiler's
// emitter, optimiser and stack analysis, every P-code machine, the disassembler and the listing
// read this table; nothing keeps a parallel list.
//
// A switch over `Opcode` without a default gets -Werror=switch coverage of every opcode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pcode {

// X(identifier, mnemonic, opcode, length, operand form, stack change with short strings,
//   stack change with long strings, extra stack, flags)
//
// Length 0 means variable (RDATA only). Stack changes are the net change of the evaluation stack
// in bytes; the two columns differ only where a string descriptor moves (3 bytes on a machine
// whose strings are at most 254 characters long, 4 bytes otherwise). Mnemonics ending in "$" get
// the identifier suffix _S. Opcodes 0x80-0xFF are the frame short forms: the last two hex digits
// of the mnemonic spell the frame offset as a signed byte (PUFWFC: offset -4).
#define VQ_PCODE_INSTRUCTIONS(X) \
    X(NOP,      "NOP",     0x00, 1, None,       +0, +0,  0, 0) \
    X(ADDSP,    "ADDSP",   0x01, 2, Immediate,  +0, +0,  0, 0) \
    X(DUP,      "DUP",     0x02, 2, Immediate,  +0, +0,  0, 0) \
    X(COMPL,    "COMPL",   0x03, 1, None,       -4, -4,  0, 0) \
    X(RAND,     "RAND",    0x04, 1, None,       +4, +4,  0, 0) \
    X(ERROR,    "ERROR",   0x05, 2, Immediate,  +0, +0,  0, 0x08) \
    X(SYSTEM,   "SYSTEM",  0x06, 2, SystemCall, -1, -1,  0, 0) \
    X(CVTCW,    "CVTCW",   0x07, 1, None,       +1, +1,  0, 0) \
    X(CVTWC,    "CVTWC",   0x08, 1, None,       -1, -1,  0, 0) \
    X(CVTWL,    "CVTWL",   0x09, 1, None,       +2, +2,  0, 0) \
    X(CVTLW,    "CVTLW",   0x0A, 1, None,       -2, -2,  0, 0) \
    X(PUCCB,    "PUCCB",   0x0B, 2, Immediate,  +1, +1,  0, 0) \
    X(PUCWB,    "PUCWB",   0x0C, 2, Immediate,  +2, +2,  0, 0) \
    X(PUCWC,    "PUCWC",   0x0D, 2, Immediate,  +2, +2,  0, 0) \
    X(PUCWW,    "PUCWW",   0x0E, 3, Immediate,  +2, +2,  0, 0) \
    X(PURCB,    "PURCB",   0x0F, 2, Address,    +1, +1,  0, 0) \
    X(PURWB,    "PURWB",   0x10, 2, Address,    +2, +2,  0, 0) \
    X(PURLB,    "PURLB",   0x11, 2, Address,    +4, +4,  0, 0) \
    X(PURSB,    "PURSB",   0x12, 2, Address,    +3, +4,  0, 0) \
    X(PUECW,    "PUECW",   0x13, 3, Address,    +1, +1,  0, 0) \
    X(PUEWW,    "PUEWW",   0x14, 3, Address,    +2, +2,  0, 0) \
    X(PUELW,    "PUELW",   0x15, 3, Address,    +4, +4,  0, 0) \
    X(PUESW,    "PUESW",   0x16, 3, Address,    +3, +4,  0, 0) \
    X(PUFCB,    "PUFCB",   0x17, 2, Address,    +1, +1,  0, 0) \
    X(PUFWB,    "PUFWB",   0x18, 2, Address,    +2, +2,  0, 0) \
    X(PUFLB,    "PUFLB",   0x19, 2, Address,    +4, +4,  0, 0) \
    X(PUFSB,    "PUFSB",   0x1A, 2, Address,    +3, +4,  0, 0) \
    X(PUFAB,    "PUFAB",   0x1B, 2, Address,    +2, +2,  0, 0) \
    X(PUSAB,    "PUSAB",   0x1C, 2, Immediate,  +2, +2,  0, 0) \
    X(PUPSB,    "PUPSB",   0x1D, 2, Address,    +3, +4,  0, 0) \
    X(PUINC,    "PUINC",   0x1E, 1, None,       -1, -1,  0, 0) \
    X(PUINW,    "PUINW",   0x1F, 1, None,       +0, +0,  0, 0) \
    X(PUINL,    "PUINL",   0x20, 1, None,       +2, +2,  0, 0) \
    X(PORCB,    "PORCB",   0x21, 2, Address,    -1, -1,  0, 0) \
    X(PORWB,    "PORWB",   0x22, 2, Address,    -2, -2,  0, 0) \
    X(PORLB,    "PORLB",   0x23, 2, Address,    -4, -4,  0, 0) \
    X(POECW,    "POECW",   0x24, 3, Address,    -1, -1,  2, 0) \
    X(POEWW,    "POEWW",   0x25, 3, Address,    -2, -2,  2, 0) \
    X(POELW,    "POELW",   0x26, 3, Address,    -4, -4,  2, 0) \
    X(POFCB,    "POFCB",   0x27, 2, Address,    -1, -1,  0, 0) \
    X(POFWB,    "POFWB",   0x28, 2, Address,    -2, -2,  0, 0) \
    X(POFLB,    "POFLB",   0x29, 2, Address,    -4, -4,  0, 0) \
    X(POINC,    "POINC",   0x2A, 1, None,       -3, -3,  0, 0) \
    X(POINW,    "POINW",   0x2B, 1, None,       -4, -4,  0, 0) \
    X(POINL,    "POINL",   0x2C, 1, None,       -6, -6,  0, 0) \
    X(ADDW,     "ADDW",    0x2D, 1, None,       -2, -2,  0, 0) \
    X(ADDL,     "ADDL",    0x2E, 1, None,       -4, -4,  0, 0) \
    X(SUBW,     "SUBW",    0x2F, 1, None,       -2, -2,  0, 0) \
    X(SUBL,     "SUBL",    0x30, 1, None,       -4, -4,  0, 0) \
    X(MULW,     "MULW",    0x31, 1, None,       -2, -2,  0, 0) \
    X(MULL,     "MULL",    0x32, 1, None,       -4, -4,  0, 0) \
    X(DIVW,     "DIVW",    0x33, 1, None,       -2, -2,  0, 0) \
    X(DIVL,     "DIVL",    0x34, 1, None,       -4, -4,  0, 0) \
    X(MODW,     "MODW",    0x35, 1, None,       -2, -2,  0, 0) \
    X(MODL,     "MODL",    0x36, 1, None,       -4, -4,  0, 0) \
    X(ANDW,     "ANDW",    0x37, 1, None,       -2, -2,  0, 0) \
    X(ANDL,     "ANDL",    0x38, 1, None,       -4, -4,  0, 0) \
    X(ORW,      "ORW",     0x39, 1, None,       -2, -2,  0, 0) \
    X(ORL,      "ORL",     0x3A, 1, None,       -4, -4,  0, 0) \
    X(XORW,     "XORW",    0x3B, 1, None,       -2, -2,  0, 0) \
    X(XORL,     "XORL",    0x3C, 1, None,       -4, -4,  0, 0) \
    X(NEGW,     "NEGW",    0x3D, 1, None,       +0, +0,  0, 0) \
    X(NEGL,     "NEGL",    0x3E, 1, None,       +0, +0,  0, 0) \
    X(ABSW,     "ABSW",    0x3F, 1, None,       +0, +0,  0, 0) \
    X(ABSL,     "ABSL",    0x40, 1, None,       +0, +0,  0, 0) \
    X(INCW,     "INCW",    0x41, 1, None,       +0, +0,  0, 0) \
    X(INCL,     "INCL",    0x42, 1, None,       +0, +0,  0, 0) \
    X(NOTW,     "NOTW",    0x43, 1, None,       +0, +0,  0, 0) \
    X(NOTL,     "NOTL",    0x44, 1, None,       +0, +0,  0, 0) \
    X(CALL,     "CALL",    0x45, 3, CodeTarget, +0, +0,  0, 0x04) \
    X(ENTER,    "ENTER",   0x46, 2, Immediate,  +0, +0,  0, 0) \
    X(LEAVE,    "LEAVE",   0x47, 1, None,       +0, +0,  0, 0x08) \
    X(RETURN,   "RETURN",  0x48, 1, None,       -2, -2,  0, 0x08) \
    X(JUMPB,    "JUMPB",   0x49, 2, CodeTarget, +0, +0,  0, 0x02) \
    X(JUMPW,    "JUMPW",   0x4A, 3, CodeTarget, +0, +0,  0, 0x04) \
    X(JZRWB,    "JZRWB",   0x4B, 2, CodeTarget, -2, -2,  0, 0x02) \
    X(JNZWB,    "JNZWB",   0x4C, 2, CodeTarget, -2, -2,  0, 0x02) \
    X(JEQWB,    "JEQWB",   0x4D, 2, CodeTarget, -4, -4,  0, 0x02) \
    X(JNEWB,    "JNEWB",   0x4E, 2, CodeTarget, -4, -4,  0, 0x02) \
    X(JLEWB,    "JLEWB",   0x4F, 2, CodeTarget, -4, -4,  0, 0x82) \
    X(JGTWB,    "JGTWB",   0x50, 2, CodeTarget, -4, -4,  0, 0x82) \
    X(JGEWB,    "JGEWB",   0x51, 2, CodeTarget, -4, -4,  0, 0x82) \
    X(JLTWB,    "JLTWB",   0x52, 2, CodeTarget, -4, -4,  0, 0x82) \
    X(LOOP,     "LOOP",    0x53, 2, CodeTarget, -6, -6,  0, 0x02) \
    X(EXIT,     "EXIT",    0x54, 1, None,       +0, +0,  0, 0x08) \
    X(ARRAY,    "ARRAY",   0x55, 1, None,       +0, +0,  0, 0) \
    X(CHKDIM,   "CHKDIM",  0x56, 2, Immediate,  +0, +0,  0, 0) \
    X(ALLOCA,   "ALLOCA",  0x57, 1, None,       -2, -2, 20, 0) \
    X(FREEA,    "FREEA",   0x58, 1, None,       -2, -2, 18, 0) \
    X(FREEA_S,  "FREEA$",  0x59, 1, None,       -2, -2, 22, 0) \
    X(BOUNDA,   "BOUNDA",  0x5A, 1, None,       -2, -2,  8, 0) \
    X(LBOUND,   "LBOUND",  0x5B, 1, None,       -1, -1, 10, 0) \
    X(UBOUND,   "UBOUND",  0x5C, 1, None,       -1, -1, 12, 0) \
    X(COPY_S,   "COPY$",   0x5D, 1, None,       -6, -8, 12, 0) \
    X(FREE_S,   "FREE$",   0x5E, 1, None,       -2, -2, 18, 0) \
    X(ADD_S,    "ADD$",    0x5F, 1, None,       -9, -12, 15, 0) \
    X(MID_S,    "MID$",    0x60, 1, None,       -4, -4,  0, 0) \
    X(LEFT_S,   "LEFT$",   0x61, 1, None,       -2, -2,  0, 0) \
    X(RIGHT_S,  "RIGHT$",  0x62, 1, None,       -2, -2,  0, 0) \
    X(LTRIM_S,  "LTRIM$",  0x63, 1, None,       +0, +0,  0, 0) \
    X(RTRIM_S,  "RTRIM$",  0x64, 1, None,       +0, +0,  0, 0) \
    X(UCASE_S,  "UCASE$",  0x65, 1, None,       -6, -8,  0, 0) \
    X(LCASE_S,  "LCASE$",  0x66, 1, None,       -6, -8,  0, 0) \
    X(STRING_S, "STRING$", 0x67, 1, None,       -6, -7, 12, 0) \
    X(STRL_S,   "STRL$",   0x68, 1, None,       -7, -8, 11, 0) \
    X(HEX_S,    "HEX$",    0x69, 1, None,       -7, -8, 11, 0) \
    X(ASC_S,    "ASC$",    0x6A, 1, None,       -2, -3,  0, 0) \
    X(LEN_S,    "LEN$",    0x6B, 1, None,       -2, -2,  0, 0) \
    X(COMP_S,   "COMP$",   0x6C, 1, None,       -2, -4,  0, 0) \
    X(VALL_S,   "VALL$",   0x6D, 1, None,       +2, +2,  0, 0) \
    X(VALHL_S,  "VALHL$",  0x6E, 1, None,       +2, +2,  0, 0) \
    X(RDATA,    "RDATA",   0x6F, 0, DataBlock,  +0, +0,  0, 0) \
    X(FDATA,    "FDATA",   0x70, 3, DataBlock,  +0, +0,  0, 0) \
    X(COMPR,    "COMPR",   0x71, 1, None,       -4, -4,  0, 0x01) \
    X(CVTWR,    "CVTWR",   0x72, 1, None,       +2, +2,  0, 0x01) \
    X(CVTRW,    "CVTRW",   0x73, 1, None,       -2, -2,  0, 0x01) \
    X(CVTLR,    "CVTLR",   0x74, 1, None,       +0, +0,  0, 0x01) \
    X(CVTRL,    "CVTRL",   0x75, 1, None,       +0, +0,  0, 0x01) \
    X(ADDR,     "ADDR",    0x76, 1, None,       -4, -4,  0, 0x01) \
    X(SUBR,     "SUBR",    0x77, 1, None,       -4, -4,  0, 0x01) \
    X(MULR,     "MULR",    0x78, 1, None,       -4, -4,  0, 0x01) \
    X(DIVR,     "DIVR",    0x79, 1, None,       -4, -4,  0, 0x01) \
    X(NEGR,     "NEGR",    0x7A, 1, None,       +0, +0,  0, 0x01) \
    X(ABSR,     "ABSR",    0x7B, 1, None,       +0, +0,  0, 0x01) \
    X(SQRTR,    "SQRTR",   0x7C, 1, None,       +0, +0,  0, 0x01) \
    X(STRR_S,   "STRR$",   0x7D, 1, None,       -7, -8, 11, 0x01) \
    X(VALR_S,   "VALR$",   0x7E, 1, None,       +2, +2,  0, 0x01) \
    X(XMIT,     "XMIT",    0x7F, 3, Immediate,  -4, -4,  0, 0) \
    X(PUFWED,   "PUFWED",  0x80, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWEE,   "PUFWEE",  0x81, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWEF,   "PUFWEF",  0x82, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF0,   "PUFWF0",  0x83, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF1,   "PUFWF1",  0x84, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF2,   "PUFWF2",  0x85, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF3,   "PUFWF3",  0x86, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF4,   "PUFWF4",  0x87, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF5,   "PUFWF5",  0x88, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF6,   "PUFWF6",  0x89, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF7,   "PUFWF7",  0x8A, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF8,   "PUFWF8",  0x8B, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWF9,   "PUFWF9",  0x8C, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWFA,   "PUFWFA",  0x8D, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWFB,   "PUFWFB",  0x8E, 1, None,       +2, +2,  0, 0x10) \
    X(PUFWFC,   "PUFWFC",  0x8F, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW00,   "PUFW00",  0x90, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW01,   "PUFW01",  0x91, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW02,   "PUFW02",  0x92, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW03,   "PUFW03",  0x93, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW04,   "PUFW04",  0x94, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW05,   "PUFW05",  0x95, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW06,   "PUFW06",  0x96, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW07,   "PUFW07",  0x97, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW08,   "PUFW08",  0x98, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW09,   "PUFW09",  0x99, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW0A,   "PUFW0A",  0x9A, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW0B,   "PUFW0B",  0x9B, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW0C,   "PUFW0C",  0x9C, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW0D,   "PUFW0D",  0x9D, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW0E,   "PUFW0E",  0x9E, 1, None,       +2, +2,  0, 0x10) \
    X(PUFW0F,   "PUFW0F",  0x9F, 1, None,       +2, +2,  0, 0x10) \
    X(PUFLEB,   "PUFLEB",  0xA0, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLEC,   "PUFLEC",  0xA1, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLED,   "PUFLED",  0xA2, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLEE,   "PUFLEE",  0xA3, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLEF,   "PUFLEF",  0xA4, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF0,   "PUFLF0",  0xA5, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF1,   "PUFLF1",  0xA6, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF2,   "PUFLF2",  0xA7, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF3,   "PUFLF3",  0xA8, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF4,   "PUFLF4",  0xA9, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF5,   "PUFLF5",  0xAA, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF6,   "PUFLF6",  0xAB, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF7,   "PUFLF7",  0xAC, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF8,   "PUFLF8",  0xAD, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLF9,   "PUFLF9",  0xAE, 1, None,       +4, +4,  0, 0x10) \
    X(PUFLFA,   "PUFLFA",  0xAF, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL00,   "PUFL00",  0xB0, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL01,   "PUFL01",  0xB1, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL02,   "PUFL02",  0xB2, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL03,   "PUFL03",  0xB3, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL04,   "PUFL04",  0xB4, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL05,   "PUFL05",  0xB5, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL06,   "PUFL06",  0xB6, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL07,   "PUFL07",  0xB7, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL08,   "PUFL08",  0xB8, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL09,   "PUFL09",  0xB9, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL0A,   "PUFL0A",  0xBA, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL0B,   "PUFL0B",  0xBB, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL0C,   "PUFL0C",  0xBC, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL0D,   "PUFL0D",  0xBD, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL0E,   "PUFL0E",  0xBE, 1, None,       +4, +4,  0, 0x10) \
    X(PUFL0F,   "PUFL0F",  0xBF, 1, None,       +4, +4,  0, 0x10) \
    X(POFWED,   "POFWED",  0xC0, 1, None,       -2, -2,  0, 0x10) \
    X(POFWEE,   "POFWEE",  0xC1, 1, None,       -2, -2,  0, 0x10) \
    X(POFWEF,   "POFWEF",  0xC2, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF0,   "POFWF0",  0xC3, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF1,   "POFWF1",  0xC4, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF2,   "POFWF2",  0xC5, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF3,   "POFWF3",  0xC6, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF4,   "POFWF4",  0xC7, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF5,   "POFWF5",  0xC8, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF6,   "POFWF6",  0xC9, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF7,   "POFWF7",  0xCA, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF8,   "POFWF8",  0xCB, 1, None,       -2, -2,  0, 0x10) \
    X(POFWF9,   "POFWF9",  0xCC, 1, None,       -2, -2,  0, 0x10) \
    X(POFWFA,   "POFWFA",  0xCD, 1, None,       -2, -2,  0, 0x10) \
    X(POFWFB,   "POFWFB",  0xCE, 1, None,       -2, -2,  0, 0x10) \
    X(POFWFC,   "POFWFC",  0xCF, 1, None,       -2, -2,  0, 0x10) \
    X(POFW00,   "POFW00",  0xD0, 1, None,       -2, -2,  0, 0x10) \
    X(POFW01,   "POFW01",  0xD1, 1, None,       -2, -2,  0, 0x10) \
    X(POFW02,   "POFW02",  0xD2, 1, None,       -2, -2,  0, 0x10) \
    X(POFW03,   "POFW03",  0xD3, 1, None,       -2, -2,  0, 0x10) \
    X(POFW04,   "POFW04",  0xD4, 1, None,       -2, -2,  0, 0x10) \
    X(POFW05,   "POFW05",  0xD5, 1, None,       -2, -2,  0, 0x10) \
    X(POFW06,   "POFW06",  0xD6, 1, None,       -2, -2,  0, 0x10) \
    X(POFW07,   "POFW07",  0xD7, 1, None,       -2, -2,  0, 0x10) \
    X(POFW08,   "POFW08",  0xD8, 1, None,       -2, -2,  0, 0x10) \
    X(POFW09,   "POFW09",  0xD9, 1, None,       -2, -2,  0, 0x10) \
    X(POFW0A,   "POFW0A",  0xDA, 1, None,       -2, -2,  0, 0x10) \
    X(POFW0B,   "POFW0B",  0xDB, 1, None,       -2, -2,  0, 0x10) \
    X(POFW0C,   "POFW0C",  0xDC, 1, None,       -2, -2,  0, 0x10) \
    X(POFW0D,   "POFW0D",  0xDD, 1, None,       -2, -2,  0, 0x10) \
    X(POFW0E,   "POFW0E",  0xDE, 1, None,       -2, -2,  0, 0x10) \
    X(POFW0F,   "POFW0F",  0xDF, 1, None,       -2, -2,  0, 0x10) \
    X(POFLEB,   "POFLEB",  0xE0, 1, None,       -4, -4,  0, 0x10) \
    X(POFLEC,   "POFLEC",  0xE1, 1, None,       -4, -4,  0, 0x10) \
    X(POFLED,   "POFLED",  0xE2, 1, None,       -4, -4,  0, 0x10) \
    X(POFLEE,   "POFLEE",  0xE3, 1, None,       -4, -4,  0, 0x10) \
    X(POFLEF,   "POFLEF",  0xE4, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF0,   "POFLF0",  0xE5, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF1,   "POFLF1",  0xE6, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF2,   "POFLF2",  0xE7, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF3,   "POFLF3",  0xE8, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF4,   "POFLF4",  0xE9, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF5,   "POFLF5",  0xEA, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF6,   "POFLF6",  0xEB, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF7,   "POFLF7",  0xEC, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF8,   "POFLF8",  0xED, 1, None,       -4, -4,  0, 0x10) \
    X(POFLF9,   "POFLF9",  0xEE, 1, None,       -4, -4,  0, 0x10) \
    X(POFLFA,   "POFLFA",  0xEF, 1, None,       -4, -4,  0, 0x10) \
    X(POFL00,   "POFL00",  0xF0, 1, None,       -4, -4,  0, 0x10) \
    X(POFL01,   "POFL01",  0xF1, 1, None,       -4, -4,  0, 0x10) \
    X(POFL02,   "POFL02",  0xF2, 1, None,       -4, -4,  0, 0x10) \
    X(POFL03,   "POFL03",  0xF3, 1, None,       -4, -4,  0, 0x10) \
    X(POFL04,   "POFL04",  0xF4, 1, None,       -4, -4,  0, 0x10) \
    X(POFL05,   "POFL05",  0xF5, 1, None,       -4, -4,  0, 0x10) \
    X(POFL06,   "POFL06",  0xF6, 1, None,       -4, -4,  0, 0x10) \
    X(POFL07,   "POFL07",  0xF7, 1, None,       -4, -4,  0, 0x10) \
    X(POFL08,   "POFL08",  0xF8, 1, None,       -4, -4,  0, 0x10) \
    X(POFL09,   "POFL09",  0xF9, 1, None,       -4, -4,  0, 0x10) \
    X(POFL0A,   "POFL0A",  0xFA, 1, None,       -4, -4,  0, 0x10) \
    X(POFL0B,   "POFL0B",  0xFB, 1, None,       -4, -4,  0, 0x10) \
    X(POFL0C,   "POFL0C",  0xFC, 1, None,       -4, -4,  0, 0x10) \
    X(POFL0D,   "POFL0D",  0xFD, 1, None,       -4, -4,  0, 0x10) \
    X(POFL0E,   "POFL0E",  0xFE, 1, None,       -4, -4,  0, 0x10) \
    X(POFL0F,   "POFL0F",  0xFF, 1, None,       -4, -4,  0, 0x10)

// The one-byte ADDUW (add unsigned words). On models that use it, it replaces PURSB at opcode 0x12
// (see InstructionSet); it is record 256 of the table.
#define VQ_PCODE_ADDUW(X) \
    X(ADDUW,    "ADDUW",   0x12, 1, None,       -2, -2,  0, 0)

enum class OperandForm : std::uint32_t {
    None = 0,        // no operand
    Immediate = 1,   // immediate byte or big-endian word
    Address = 2,     // data address (byte or big-endian word) or signed frame offset
    CodeTarget = 3,  // signed relative byte or absolute big-endian code address
    SystemCall = 4,  // system-call number, for some numbers followed by one more byte
    DataBlock = 5,   // inline data: address or frame offset, count byte, data bytes
};

// Flag bits of an instruction record.
enum InstructionFlag : std::uint8_t {
    ifSingle = 0x01,          // floating-point (Single) instruction
    ifRelativeJump = 0x02,    // operand is a one-byte relative jump displacement
    ifAbsoluteCode = 0x04,    // operand is a 16-bit absolute code address (CALL, JUMPW)
    ifNoFallThrough = 0x08,   // control never reaches the next instruction
    ifFrameShortForm = 0x10,  // frame offset encoded in the opcode (0x80-0xFF)
    ifOrdered = 0x80,         // signed comparison jump (JLEWB, JGTWB, JGEWB, JLTWB)
};

enum class Opcode : std::uint8_t {
#define VQ_PCODE_ENUM(id, mnemonic, opcode, ...) id = opcode,
    VQ_PCODE_INSTRUCTIONS(VQ_PCODE_ENUM)
#undef VQ_PCODE_ENUM
};

// The code byte of an instruction, for code written or compared as bytes.
constexpr std::uint8_t Op(Opcode opcode)
{
    return static_cast<std::uint8_t>(opcode);
}

// On a model whose option byte has 0x40 the byte 0x12 is ADDUW; a switch of such a machine
// handles it under this name.
inline constexpr Opcode AdduwOpcode = Opcode::PURSB;
inline constexpr std::size_t AdduwRecord = 256;

struct InstructionRecord {
    const char* mnemonic;
    std::uint32_t length;  // bytes, opcode included; 0 = variable (RDATA)
    OperandForm operandForm;
    std::int8_t stackShort;  // net stack change, strings of at most 254 characters
    std::int8_t stackLong;   // net stack change, longer strings (the terminal)
    std::uint8_t extraStack; // transient stack use beyond the net change
    std::uint8_t flags;      // InstructionFlag bits
};

// Records 0x00-0xFF by opcode, record 256 = ADDUW.
inline constexpr std::array<InstructionRecord, 257> PCodeInstructionTable = {{
#define VQ_PCODE_RECORD(id, mnemonic, opcode, length, form, stackShort, stackLong, extra, flags) \
    InstructionRecord{mnemonic, length, OperandForm::form, stackShort, stackLong, extra, flags},
    VQ_PCODE_INSTRUCTIONS(VQ_PCODE_RECORD)
    VQ_PCODE_ADDUW(VQ_PCODE_RECORD)
#undef VQ_PCODE_RECORD
}};

namespace detail {
// The list must be in opcode order without gaps, so that the table is indexed by opcode.
constexpr bool InOpcodeOrder() {
    constexpr std::uint8_t opcodes[] = {
#define VQ_PCODE_OPCODE(id, mnemonic, opcode, ...) opcode,
        VQ_PCODE_INSTRUCTIONS(VQ_PCODE_OPCODE)
#undef VQ_PCODE_OPCODE
    };
    if (std::size(opcodes) != 256) return false;
    for (std::size_t i = 0; i < std::size(opcodes); ++i)
        if (opcodes[i] != i) return false;
    return true;
}
}  // namespace detail
static_assert(detail::InOpcodeOrder(), "instruction list must cover 0x00-0xFF in order");

// The kinds of system call, by the range of numbers that holds them.
enum class SystemCallGroup : std::uint8_t {
    None,      // not listed
    Card,      // 0x00-0x03: the card programs' calls (0x00 WTX is the card time-out on terminals)
    Terminal,  // 0x40-0x59: screen, keyboard, card reader, keys, switches, seeds, log, shifts
    File,      // 0x80-0xAC: files and folders
    Library,   // 0xC0-0xD1 and 0xF0: run-time libraries; the third byte is the routine number
};

// One entry of the system-call table, indexed by the number that follows SYSTEM (0x06). The one
// table is SystemCallTable (pcode/SystemCallTable.h); the compiler, the machines, the listing and
// the libraries read it.
struct SystemCallRecord {
    const char* name;         // null when the number has no name
    std::uint8_t length;      // 2 or 3 (SYSTEM with one more byte); 0 = number not listed
    std::int8_t stackShort;   // net stack change, strings of at most 254 characters
    std::int8_t stackLong;    // net stack change, longer strings
    std::uint8_t extraStack;  // transient stack use beyond the net change
    SystemCallGroup group = SystemCallGroup::None;
    // False while the stack columns above are not known for this number: the stack analysis
    // must not take the zeros for a real stack change.
    bool stackKnown = false;
};
using SystemCallTableView = std::span<const SystemCallRecord, 256>;

// The instruction set as one machine model sees it. Each model gets its own copy of the records,
// so a card model and the terminal model can be used side by side in one process: on a model that
// uses ADDUW, record 256 stands at opcode 0x12 and PURSB does not exist.
class InstructionSet {
public:
    struct Options {
        bool adduw = false;                // option byte 0x40
        bool longStrings = false;          // longest string above 254 characters
        bool wideDataAddresses = false;    // 16-bit data addresses (RDATA carries a word)
        bool unlistedSystemCalls = false;  // SYSTEM numbers outside the table are 3 bytes long
        friend constexpr bool operator==(const Options&, const Options&) = default;
    };

    constexpr InstructionSet() : InstructionSet(Options{}) {}
    constexpr explicit InstructionSet(const Options& options) : options_(options) {
        for (std::size_t i = 0; i < records_.size(); ++i) records_[i] = PCodeInstructionTable[i];
        if (options_.adduw)
            records_[static_cast<std::size_t>(AdduwOpcode)] = PCodeInstructionTable[AdduwRecord];
    }

    constexpr const InstructionRecord& operator[](std::uint8_t opcode) const {
        return records_[opcode];
    }
    constexpr const InstructionRecord& operator[](Opcode opcode) const {
        return records_[static_cast<std::uint8_t>(opcode)];
    }
    // Net stack change in the column that applies to this model.
    constexpr int StackChange(std::uint8_t opcode) const {
        return options_.longStrings ? records_[opcode].stackLong : records_[opcode].stackShort;
    }
    constexpr const Options& options() const { return options_; }
    constexpr bool Adduw() const { return options_.adduw; }
    constexpr bool LongStrings() const { return options_.longStrings; }
    constexpr bool WideDataAddresses() const { return options_.wideDataAddresses; }
    constexpr bool UnlistedSystemCalls() const { return options_.unlistedSystemCalls; }

private:
    std::array<InstructionRecord, 256> records_{};
    Options options_;
};

// Length in bytes of the instruction at `position` of `code` (position relative to the buffer).
// SYSTEM takes its length from the system-call table (2 or 3); a number the table does not list is
// 3 bytes long on models that allow unlisted calls. FDATA is 3 plus its count byte, RDATA 3 plus
// its count byte (4 plus on models with 16-bit data addresses), so a data instruction may be
// longer than 255 bytes; every pass steps over it whole.
//
// Returns 0 when the length cannot be told: the opcode, the system-call number or the count byte
// lies outside `code`, or the SYSTEM number is not listed and the model allows no unlisted calls
// (the compiler reports that as its internal error).
std::uint32_t InstructionLength(std::span<const std::uint8_t> code, std::size_t position,
                                const InstructionSet& set, SystemCallTableView systemCalls);

// Frame offset spelled by the last two hex digits of a frame short form's mnemonic (0x80-0xFF),
// as a signed byte: POFLFA gives -6.
int ShortFormFrameOffset(std::uint8_t opcode);

// A fix-up of kind 0 to 3 that lies within the listed instruction, with the label it refers to.
struct ListingFixup {
    int kind = 0;                 // 0 word address, 1 byte address, 2 relative jump, 3 frame
    std::string_view label;       // the label's name
    std::uint16_t labelValue = 0; // the label's address or value
};

// What the listing shows of one instruction.
struct ListedInstruction {
    std::string_view regionName;
    std::uint16_t address = 0;                 // absolute address of the instruction
    std::span<const std::uint8_t> bytes;       // the whole instruction, opcode first
    std::span<const std::string_view> labels;  // names of the labels at this address
    const ListingFixup* fixup = nullptr;       // none when null
};

// The listing text of one instruction, every line ended by "\n": its labels, the line with
// region, address, bytes, mnemonic and operand, and for data instructions the further data bytes
// three to a line.
std::string ListingText(const InstructionSet& set, SystemCallTableView systemCalls,
                        const ListedInstruction& instruction);

}  // namespace pcode
