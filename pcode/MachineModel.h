// Machine models: everything that differs between the targets of a compilation (the terminal and
// the card models) as data in one record, so that code generation, the optimiser, the finishers,
// the writers, the P-code machines and the debuggers ask the model instead of testing names.
//
// `MachineTable` holds the 13 built-in models. A model read from a card configuration file fills
// the same record; the lists it points to (system variables, layout, options ...) then live in
// storage owned by that reader, so every list is a non-owning view.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "pcode/PCode.h"

namespace pcode {

// One predefined system variable: a variable of storage class 1 at a fixed RAM address (cards) or
// data-area offset (terminal, Pluvane). Two records may share an address with different kinds
// (SW1 and SW1SW2).
struct SystemVariable {
    std::uint32_t address;
    std::uint32_t kind;      // svByte or svInteger
    std::uint32_t readOnly;  // 1: cannot be assigned
    std::string_view name;
};
inline constexpr std::uint32_t svByte = 0;
inline constexpr std::uint32_t svInteger = 1;

// The predefined system variables of one model, in the order in which they are defined.
using SystemVariableTable = std::span<const SystemVariable>;

// Where the card program finisher stores each item in the operating system's EEPROM system area
// (EEPSYS): offsets within EEPSYS, NoLayoutItem when the operating system has no such item.
inline constexpr std::uint16_t NoLayoutItem = 0xFFFF;
struct EepromSystemLayout {
    std::uint16_t zeros = NoLayoutItem;              // four zero bytes
    std::uint16_t polynomial1 = NoLayoutItem;        // first encryption polynomial, 32-bit
    std::uint16_t polynomial2 = NoLayoutItem;        // second encryption polynomial, 32-bit
    std::uint16_t marker = NoLayoutItem;             // the two bytes 0xE4 0x73
    std::uint16_t atr = NoLayoutItem;                // address of the ATR data
    std::uint16_t applicationId = NoLayoutItem;      // address of the application ID data
    std::uint16_t ramStartup = NoLayoutItem;         // address of the RAM start-up code
    std::uint16_t mainProgram = NoLayoutItem;        // address of the main program
    std::uint16_t commandTable = NoLayoutItem;       // address of the command table
    std::uint16_t keyTable = NoLayoutItem;           // address of the key table
    std::uint16_t eepromHeap = NoLayoutItem;         // start of the EEPROM heap
    std::uint16_t errorHandler = NoLayoutItem;       // address of the ErrorHandler subroutine
    std::uint16_t defaultCommand = NoLayoutItem;     // address of the default command entry
    std::uint16_t ramData = NoLayoutItem;            // start of RAMDATA
    std::uint16_t ramHeap = NoLayoutItem;            // start of RAMHEAP
    std::uint16_t algorithm = NoLayoutItem;          // algorithm word
    std::uint16_t fileInformation = NoLayoutItem;    // start of the file-information area
    std::uint16_t endByte = NoLayoutItem;            // one byte 0xFF
    std::uint8_t zeroMissing = 0;  // 1: items the program does not have are written as 0
    std::uint16_t optionByte = NoLayoutItem;         // the program's option byte
    std::uint16_t keyList = NoLayoutItem;
    std::uint16_t acrList = NoLayoutItem;
    std::uint16_t privilegeList = NoLayoutItem;
    std::uint16_t flagList = NoLayoutItem;
    std::uint16_t claInsFilter = NoLayoutItem;       // address of the ClaInsFilter subroutine
    std::uint16_t rootDirectory = NoLayoutItem;      // the root directory's 11-byte entry
    std::uint16_t ats = NoLayoutItem;                // address of the ATS data
    std::uint16_t uidOption = NoLayoutItem;          // contactless UID option byte
    std::uint16_t contactlessTiming = NoLayoutItem;  // contactless timing bytes
};

// The built-in layouts of the single-application card operating systems.
extern const EepromSystemLayout EepromLayoutL1;
extern const EepromSystemLayout EepromLayoutL2;
extern const EepromSystemLayout EepromLayoutL3;

// The 16-bit RAMSYS offset at which the address of the named variable is stored.
struct KeySlot {
    std::uint16_t offset;
    std::string_view variable;
};

// A named card option; its bit goes into the program's option byte.
struct CardOption {
    std::uint32_t bit;
    std::string_view name;
};

// An available system library procedure.
struct LibraryProcedure {
    std::uint8_t library;    // 0xC0 ...
    std::uint8_t procedure;
};

// A range in which a variable may be placed at a fixed address.
struct AtWindow {
    std::uint16_t address;
    std::uint16_t length;
};

// An 8-byte digest of certified library code.
using CertificationDigest = std::array<std::uint8_t, 8>;

// A symbol whose address the image's relocation patches carry (from configuration files only).
struct SymbolPatch {
    std::span<const std::uint16_t> patches;
    std::string_view symbol;
};

// Option byte bits.
enum MachineOption : std::uint8_t {
    moHeapEndHeader = 0x01,      // the heap end marker carries a data header
    moDefaultCommand = 0x02,     // a default command is generated when the program has none
    moShift = 0x04,              // shift operations supported
    moPackedStrings = 0x08,      // length-prefixed string constants follow a non-zero byte
    moFlaggedHeaders = 0x10,     // data headers with a separate flag byte
    moSystemAreaAtTop = 0x20,    // EEPSYS at the top of EEPROM, alternative region order
    moAdduw = 0x40,              // opcode 0x12 is ADDUW
    moErasedIsZero = 0x80,       // erased EEPROM reads 0x00 instead of 0xFF
};

// Machine types: the terminal and the card families. The same numbers are the machine types of
// the image files.
enum MachineType : std::uint32_t {
    mtTerminal = 0,
    mtLumet = 1,
    mtAmbrel = 3,
    mtSorvik4 = 4,
    mtSorvik5 = 5,
    mtPluvane = 6,
    mtSorvik7 = 7,
    mtNone = 0xFF,  // no machine chosen yet
};

// File systems.
inline constexpr std::uint32_t fsNone = 0;
inline constexpr std::uint32_t fsHostFiles = 1;
inline constexpr std::uint32_t fsPluvane = 4;

struct MachineModel {
    std::string_view name;          // "Terminal", or the operating-system version ("VQ3.1")
    std::string_view chip;          // "PC" for the terminal
    MachineType type = mtTerminal;
    std::uint8_t version = 0;       // minor version; with the type it selects the row
    std::uint8_t protocols = 0;     // bit 0 T=0, bit 1 T=1
    std::uint8_t defaultProtocols = 0;
    std::uint8_t voltageClasses = 0;    // bit 1: the 3 V class may be specified
    std::uint8_t protocolByteInAtr = 0;
    std::string_view defaultAtr;    // the default ATR as text; empty = none
    std::uint32_t ramTop = 0;       // highest RAM address
    std::uint32_t ramBottom = 0;    // lowest RAM address a program may use
    std::uint32_t eepromStart = 0;  // first EEPROM address of the program's area (EEPSYS)
    std::uint32_t eepromEnd = 0;    // last usable EEPROM address
    std::uint32_t secondLayoutBoundary = 0;
    const EepromSystemLayout* systemLayout = nullptr;  // none for the terminal and Pluvane
    std::uint32_t ramDataOffset = 0;  // from the bottom of the stack to the program's RAM data
    std::uint32_t minimumStack = 0;
    std::uint32_t eepsysSize = 0;     // erased bytes reserved at the start of the EEPROM area
    std::uint32_t algorithms = 0;     // mask of supported encryption algorithms
    std::uint8_t algorithmByte = 0;   // low byte of the initial algorithm word
    std::uint32_t fileSystem = fsNone;
    std::uint8_t wideDataAddresses = 0;  // 1: 16-bit data addresses, 4-byte saved frame link
    std::uint8_t wideFrame = 0;
    SystemVariableTable systemVariables;
    std::uint8_t floatingPoint = 0;
    std::uint8_t floatText = 0;
    std::uint8_t systemCalls = 0;
    std::uint8_t defaultCommandByte = 0;
    std::uint8_t checksumBlocks1K = 0;
    std::uint8_t keyOptions = 0;
    std::uint8_t fileOptions = 0;
    std::uint8_t optionByte = 0;      // MachineOption bits
    // The model carries a transport key table for enciphered EEPROM-write commands. The table
    // itself is not part of the model data: compile-time cryptography supplies it.
    bool transportKeyMaterial = false;
    // The model carries built-in floating-point text conversion code; its bytes belong to the
    // card operating system's build and are not part of the model data.
    bool conversionCode = false;
    std::span<const KeySlot> keySlots;
    // Number of certified-library digests of the model (0 = no library certification). The
    // digests themselves are not part of the model data, so `certificationList` may be shorter.
    std::uint32_t certificationCount = 0;
    std::span<const CertificationDigest> certificationList;
    std::span<const CardOption> options;
    bool allLibraryProcedures = false;  // every system library procedure is available
    std::span<const LibraryProcedure> libraryProcedures;
    std::span<const SymbolPatch> symbolPatches;
    std::uint32_t longestString = 254;
    std::uint32_t firstLayoutBoundary = 0;
    bool builtInAtWindows = false;  // take BuiltInAtWindows instead of `atWindows`
    std::span<const AtWindow> atWindows;
    std::uint8_t furtherOptions = 0;

    // Long-string stack column and string descriptors (strings above 254 characters).
    constexpr bool LongStrings() const { return longestString > 254; }
    // Value of an erased EEPROM byte.
    constexpr std::uint8_t ErasedEepromValue() const {
        return (optionByte & moErasedIsZero) ? 0x00 : 0xFF;
    }
    // The algorithm word before the program's algorithm statements change it.
    constexpr std::uint32_t InitialAlgorithmWord() const {
        return ((algorithms & 0x7F000) >> 4) | algorithmByte;
    }
};

extern const std::array<MachineModel, 13> MachineTable;

// The row of `MachineTable` with that type and version; null when none matches.
const MachineModel* FindMachineModel(std::uint32_t type, std::uint8_t version);

// The instruction set as the model sees it (ADDUW, string column, RDATA address width, SYSTEM
// numbers outside the system-call table on the terminal and Pluvane).
InstructionSet InstructionSetFor(const MachineModel& model);
// The options of that set, without making its records.
InstructionSet::Options InstructionSetOptionsFor(const MachineModel& model);

// The AT windows taken for a model whose AT-window count is -1.
extern const std::array<AtWindow, 4> BuiltInAtWindows;

// Offsets of the terminal program's predefined variables at the start of its data area, shared by
// the compiler, the terminal machine and the debuggers (big-endian values).
namespace SystemVariables {
inline constexpr std::uint16_t Algorithm = 8;       // Byte, read-only
inline constexpr std::uint16_t KeyNumber = 9;       // Integer, read-only
inline constexpr std::uint16_t PCodeError = 11;     // Byte
inline constexpr std::uint16_t ResponseLength = 12; // Byte
inline constexpr std::uint16_t SW1 = 13;            // Byte
inline constexpr std::uint16_t SW2 = 14;            // Byte
inline constexpr std::uint16_t SW1SW2 = 13;         // Integer over SW1 and SW2
inline constexpr std::uint16_t FgCol = 15;          // Byte
inline constexpr std::uint16_t BgCol = 16;          // Byte
inline constexpr std::uint16_t CursorX = 17;        // Integer
inline constexpr std::uint16_t CursorY = 19;        // Integer
inline constexpr std::uint16_t FileError = 21;      // Byte
inline constexpr std::uint16_t nParams = 22;        // Byte
inline constexpr std::uint16_t ComPort = 23;        // Byte
inline constexpr std::uint16_t LibError = 24;       // Integer
// Addresses of the program's EC167 and EC211 key variables (0: none).
inline constexpr std::uint16_t EC167PrivateKey = 54;
inline constexpr std::uint16_t EC167PublicKey = 56;
inline constexpr std::uint16_t EC211PrivateKey = 58;
inline constexpr std::uint16_t EC211PublicKey = 60;
}  // namespace SystemVariables

}  // namespace pcode
