// The evaluation stack of a straight run of constant instructions, as the optimiser models it: the
// bytes the run leaves on the stack (top of stack last, values big-endian), and the cheapest code
// that leaves the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compiler {

class Compilation;

class ConstantStack {
public:
    void Clear() { bytes_.clear(); }
    bool Empty() const { return bytes_.empty(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    // Adds the effect of the instruction at `code` (at region position `position`); false when
    // the instruction is not a constant push the model follows (then nothing changes). A byte or
    // word conversion of a value that does not fit stops the compilation with message 171.
    bool Apply(Compilation& c, const uint8_t* code, uint16_t position, bool hasFixup);

    // The size in bytes of the cheapest code that leaves the tracked bytes on the stack. DUP is
    // not used when `allowDup` is false (the Lumet model).
    uint32_t Rebuild(bool allowDup);

    // Appends the code that Rebuild found, from the bottom of the stack upwards.
    void Flush(Compilation& c, std::vector<uint8_t>& code);

private:
    enum Piece : uint8_t { pcByte, pcWord, pcZeros, pcZerosThenOne, pcCopyLong, pcWordToLong, pcDup };
    struct Choice {
        Piece piece = pcByte;
        uint16_t covered = 0;  // tracked bytes the piece pushes
        uint8_t operand = 0;   // ADDSP count, PUSAB distance or DUP count
    };

    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> cost_;   // cheapest size of every prefix
    std::vector<Choice> choice_;   // the last piece of that cheapest code
    std::vector<size_t> ends_;     // Flush's pieces, from the top of the stack down
};

}  // namespace compiler
