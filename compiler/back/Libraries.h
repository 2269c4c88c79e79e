// Plug-in libraries of the Lumet and Ambrel cards: the library file (tag "VQLF") with its signed
// object modules, the choice of the modules built for the target, the resolution of calls and
// imports, the placement of the modules at the top of EEPROM (so that 8051 in-page jumps stay
// inside their 2 KB page) and their relocation.
#pragma once

#include "compiler/back/Region.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compiler {

class Compilation;
struct LibraryFile;

struct LibraryCallEntry {
    std::string name;
    uint16_t value = 0;  // not used by the linker
    uint8_t stack = 0;   // stack requirement of the entry
    Label* resolved = nullptr;
};

struct LibraryDataEntry {
    std::string name;
    uint16_t value = 0;
};

struct LibraryExport {
    std::string name;
    uint16_t address = 0;  // module offset until the module is placed, then absolute
};

// Types 1-5 take the module's start address, 65-69 the value of an import (the target is the
// import's index): 1 adds to a big-endian word, 2 to a byte (at most 255), 3 the high byte to a
// byte, 4 the low byte to a byte, 5 an 11-bit 8051 in-page address (AJMP, ACALL).
struct LibraryRelocation {
    uint8_t type = 0;
    uint16_t offset = 0;
    uint16_t target = 0;
};

struct InPageSpan {
    uint16_t start = 0, end = 0;  // module offsets, end excluded
};

// One accepted module: an EEPROM region named after the module whose bytes are its code.
class LibraryModule : public Region {
public:
    LibraryModule(Compilation& c, std::string moduleName);

    const LibraryFile* library = nullptr;
    uint8_t version[2] = {};
    bool used = false;
    bool forTarget = false;
    std::vector<LibraryCallEntry> calls;
    std::vector<LibraryDataEntry> data;
    std::vector<LibraryExport> exports;
    std::vector<std::string> imports;
    std::vector<LibraryRelocation> relocations;
    std::vector<InPageSpan> spans;
    uint16_t gap = 0;  // free bytes directly above the placed module
};

// The curve and public key that library signatures are checked with: the user settings
// "LibraryCurve" (66-byte EC-161 parameter record) and "LibraryPublicKey" (22-byte packed point)
// under HKEY_CURRENT_USER "Software\Velmora\SelvandorV7", as hex text; a missing or malformed
// setting leaves the kit's own key.
struct LibraryCertificationKey {
    std::array<uint8_t, 66> curve{};
    std::array<uint8_t, 22> publicKey{};
};
LibraryCertificationKey LibraryCertification();

// The modules in list order (the order of acceptance; ascending addresses once placed).
std::vector<std::unique_ptr<LibraryModule>>& LibraryModules(Compilation& c);

// The export of that name (compared without case), or null.
const LibraryExport* FindModuleExport(const LibraryModule& module, const std::string& name);
// The stack requirement of the call entry bound to the label; 409 when no module has it.
uint8_t LibraryStackRequirement(Compilation& c, const Label& label);
// Places the modules downward from `top`, binds the call labels to their exports and re-orders
// the list by ascending address; returns the lowest module address.
uint32_t PlaceLibraryModules(Compilation& c, uint32_t top);
void ApplyModuleFixups(Compilation& c, LibraryModule& module);

// The gap a module needs when placed directly below `top`, and the search of the placement order
// with the smallest total gap; exposed for the tests. The search visits at most `budget` orders
// before it keeps the best one found.
uint16_t ModuleGap(const LibraryModule& module, int64_t top);
std::vector<LibraryModule*> BestPlacementOrder(std::vector<LibraryModule*> modules, int64_t top,
                                               uint32_t budget = 100000);

}  // namespace compiler
