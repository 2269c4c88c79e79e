// The Declare statement's forms other than procedure declarations: keys, the application ID, the
// ATR and ATS, the encryption polynomials and the loader commands of the multi-application card,
// with what they leave in the compilation for the image finishers and writers.
#pragma once

#include "compiler/front/SymbolTable.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace compiler {

class Compilation;
class Label;

// Parameter type codes of a loader command.
enum LoaderParameterType : uint8_t {
    lpByte = 0,
    lpInteger = 1,
    lpLong = 2,
    lpSingle = 3,
    lpString = 4,
    lpFixedString = 5,
    lpFile = 16,
    lpAcr = 32,
    lpPrivilege = 48,
    lpFlag = 64,
    lpDir = 80,
    lpKey = 112,
    lpByValKey = 113,
    lpByRefKey = 114,
    lpPrivateKey = 115,
    lpBinaryString = 128,
};

struct LoaderParameter {
    LoaderParameterType type = lpByte;
    uint16_t length = 0;  // of a String*n
    bool operator==(const LoaderParameter&) const = default;
};

// A loader command declared by Declare Loader Command (token kind 31).
class LoaderCommandSymbol : public Symbol {
public:
    explicit LoaderCommandSymbol(std::string name) : Symbol(31, std::move(name)) {}
    uint8_t cla = 0;
    uint8_t ins = 0;
    std::vector<LoaderParameter> parameters;  // numbered from 1 in messages
};

// What the declarations leave for the back end.
struct DeclaredData {
    // "$ApplicationID" and a copy of the identifier's bytes (none declared: null and empty).
    Label* applicationIdLabel = nullptr;
    std::vector<uint8_t> applicationId;
    // The key numbers in a card's key table (KEYTAB).
    std::bitset<256> cardKeys;
    // The multi-application card's compile-time key table, by key number.
    std::array<std::optional<std::vector<uint8_t>>, 256> compileTimeKeys;
};

// Declare followed by Key, ApplicationID, ATR, ATS, Binary, Polynomials or Loader Command; the
// word Declare has been read. Anything else is message 112.
void CompileDeclareForm(Compilation& c);

// Comma-separated constants, each a string (its bytes) or a Byte, Integer or Long from -128 to 255.
std::vector<uint8_t> ParseByteList(Compilation& c);

// The key bytes of Declare Key in a multi-application program, or null when the key is not
// declared.
const std::vector<uint8_t>* CompileTimeKey(const Compilation& c, int number);

}  // namespace compiler
