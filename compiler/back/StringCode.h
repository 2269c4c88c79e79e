// String code generation: shared string constants, string temporaries, string results of
// operators and built-in functions.
#pragma once

#include "compiler/front/Expression.h"

#include <cstdint>
#include <memory>
#include <string>

namespace compiler {

class ProcedureBlock;
class Region;

// The label of a constant with these bytes in the region (STRCON), stored once: an equal string
// already there is shared, and a string whose beginning equals the region's tail overlaps it.
// With a length prefix the stored string is the length (a byte on cards, a word on the terminal)
// and the bytes; the packed form (on models that need it) starts such a string only after a
// non-zero byte. Longer than the machine's longest string: message 195.
Label& InternStringConstant(Compilation& c, Region& region, const uint8_t* data, uint32_t length,
                            bool lengthPrefix, bool packed);
Label& InternStringConstantText(Compilation& c, Region& region, const std::string& text);

// A new frame variable of the kind held as the node's temporary; a String one starts empty.
std::unique_ptr<Exp_Variable> MakeTemporary(Compilation& c, Expression& node, DataKind kind);

// A string result computed into a new temporary (the node's GenerateAssignTo), then pushed and
// converted to the requested kind.
void GenerateStringResult(Compilation& c, Expression& node, DataKind requested);

// The concatenation node stored into the target.
void GenerateConcatenation(Compilation& c, Exp_BinaryOp& node, Expression& target);

// Pushes the length part of a descriptor: a word where strings may exceed 254 characters, else
// a byte.
void PushDescriptorLength(Compilation& c, uint16_t length);

// Pushes the descriptor of a non-empty string constant kept in STRCON.
void PushStringConstant(Compilation& c, const Exp_Constant& constant);

// Operations that write a string result take a variable or array element as their destination
// directly; any other target receives a copy.
bool TakesStoredResult(const Expression& target);

// After the RAM data is initialised: when a static string with shared initial bytes is written in
// place somewhere, the main program starts by giving each such variable of the region (RAMDATA)
// a copy of its own. A program without a main program (a card program of commands only) gets the
// copies at the code region's write position instead: the image finishers call it right behind
// their RAM start-up code, before its last instruction.
void FinishDataInitCode(Compilation& c, Region& region);

// The main program's block ("$InitCode"), or null when the program has none.
ProcedureBlock* MainProgramBlock(Compilation& c);

}  // namespace compiler
