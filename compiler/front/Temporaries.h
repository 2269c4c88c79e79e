// Frame temporaries: compiler-made variables in a procedure's frame that hold a value for the
// length of a statement or a block (a FOR loop's bounds, a Select Case selector, a string result).
// Each procedure has one temporary area after its Private variables; its bytes are given out,
// given back and reused, so that the frame stays as small as the deepest nesting needs.
#pragma once

#include "compiler/front/DataTypes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace compiler {

class Compilation;

// The temporary area of one procedure: a map of up to 255 frame bytes.
class TemporaryArea {
public:
    enum ByteState : uint8_t { byteFree = 0, byteInUse = 1, byteReserved = 2 };

    // Gives the variable the offset of the smallest free run that fits its type (the first of
    // equal runs), else of a run at the end of the area, which grows; more than 255 bytes is
    // message 367. The variable is marked as a temporary and named "$Temp%03u%c" when it has no
    // name. A String temporary, unless keepEmpty, starts with its descriptor set to 0.
    void Allocate(Compilation& c, VariableSymbol& variable, bool keepEmpty);
    // The variable's bytes become free again; a byte already free is an internal error.
    void Release(Compilation& c, VariableSymbol& variable);
    // The variable's bytes are never given out again; a free byte is an internal error.
    void Reserve(Compilation& c, VariableSymbol& variable);
    // At the procedure's end: every temporary moves behind the Private variables, which take
    // `privateSize` bytes. A byte still in use is an internal error.
    void Place(Compilation& c, uint16_t privateSize);

    uint16_t Size() const { return count_; }
    ByteState StateAt(uint16_t offset) const { return static_cast<ByteState>(map_[offset]); }
    const std::vector<VariableSymbol*>& Temporaries() const { return temporaries_; }

private:
    void Mark(Compilation& c, const VariableSymbol& variable, ByteState from, ByteState to);

    uint16_t count_ = 0;
    std::array<uint8_t, 256> map_{};
    // Until Place, a temporary's address is its offset within the area.
    std::vector<VariableSymbol*> temporaries_;
};

// A new unnamed temporary of the scalar type of the kind in the current procedure's area.
VariableSymbol& NewTemporary(Compilation& c, DataKind kind, bool keepEmpty = false);
// The same with any fixed-size or String type.
VariableSymbol& NewTemporary(Compilation& c, DataType* type, bool keepEmpty = false);
// Frees or keeps for good a temporary of the current procedure.
void ReleaseTemporary(Compilation& c, VariableSymbol& variable);
void ReserveTemporary(Compilation& c, VariableSymbol& variable);

}  // namespace compiler
