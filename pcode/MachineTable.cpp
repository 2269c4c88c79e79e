/*
 * Builds the table of built-in machine models and answers lookups on it. Each row starts from a
 * blank record or from a shared base such as CardRow, has its own values assigned, and may pass
 * through the With functions, which set one field more. All of this runs at compile time, so the
 * table is ready before any dynamic initialiser can read it. Rows hold only views of and pointers
 * to the lists and layouts defined here, which therefore need static storage. FindMachineModel
 * picks a row, and InstructionSetOptionsFor turns a row, or any other filled record, into
 * instruction-set switches.
 */
#include <algorithm>

#include "pcode/MachineModel.h"

namespace pcode {

namespace {

// ---- Predefined system variables ------------------------------------------------------------

// Terminal: offsets in the data area (the fixed offsets of SystemVariables).
constexpr SystemVariable kTerminalVariables[] = {
    {SystemVariables::Algorithm, svByte, 1, "Algorithm"},
    {SystemVariables::KeyNumber, svInteger, 1, "KeyNumber"},
    {SystemVariables::PCodeError, svByte, 0, "PCodeError"},
    {SystemVariables::ResponseLength, svByte, 0, "ResponseLength"},
    {SystemVariables::SW1, svByte, 0, "SW1"},
    {SystemVariables::SW2, svByte, 0, "SW2"},
    {SystemVariables::SW1SW2, svInteger, 0, "SW1SW2"},
    {SystemVariables::FgCol, svByte, 0, "FgCol"},
    {SystemVariables::BgCol, svByte, 0, "BgCol"},
    {SystemVariables::CursorX, svInteger, 0, "CursorX"},
    {SystemVariables::CursorY, svInteger, 0, "CursorY"},
    {SystemVariables::FileError, svByte, 0, "FileError"},
    {SystemVariables::nParams, svByte, 0, "nParams"},
    {SystemVariables::ComPort, svByte, 0, "ComPort"},
    {SystemVariables::LibError, svInteger, 0, "LibError"},
};

// Lumet: RAM addresses.
constexpr SystemVariable kLumetVariables[] = {
    {35, svByte, 1, "Algorithm"},   {64, svByte, 1, "KeyNumber"}, {65, svByte, 0, "PCodeError"},
    {67, svByte, 0, "ResponseLength"}, {68, svByte, 0, "Le"},    {69, svByte, 0, "SW1"},
    {70, svByte, 0, "SW2"},         {69, svInteger, 0, "SW1SW2"}, {71, svByte, 0, "CLA"},
    {72, svByte, 0, "INS"},         {73, svByte, 0, "P1"},        {74, svByte, 0, "P2"},
    {73, svInteger, 0, "P1P2"},     {75, svByte, 0, "Lc"},
};

// Ambrel: RAM addresses.
constexpr SystemVariable kAmbrelVariables[] = {
    {37, svByte, 1, "Algorithm"},   {82, svByte, 1, "KeyNumber"},  {83, svByte, 0, "PCodeError"},
    {84, svByte, 0, "ResponseLength"}, {85, svByte, 0, "Le"},     {86, svByte, 0, "SW1"},
    {87, svByte, 0, "SW2"},         {86, svInteger, 0, "SW1SW2"},  {107, svByte, 0, "CLA"},
    {108, svByte, 0, "INS"},        {109, svByte, 0, "P1"},        {110, svByte, 0, "P2"},
    {109, svInteger, 0, "P1P2"},    {111, svByte, 0, "Lc"},        {250, svByte, 0, "FileError"},
};

// Pluvane: offsets.
constexpr SystemVariable kPluvaneVariables[] = {
    {0, svByte, 0, "ResponseLength"},      {1, svByte, 0, "Le"},
    {2, svInteger, 0, "SW1SW2"},           {2, svByte, 0, "SW1"},
    {3, svByte, 0, "SW2"},                 {4, svByte, 0, "CLA"},
    {5, svByte, 0, "INS"},                 {6, svInteger, 0, "P1P2"},
    {6, svByte, 0, "P1"},                  {7, svByte, 0, "P2"},
    {8, svByte, 0, "Lc"},                  {9, svByte, 0, "FileError"},
    {10, svInteger, 0, "LibError"},        {12, svByte, 0, "PCodeError"},
    {13, svByte, 1, "Algorithm"},          {14, svInteger, 1, "SMKeyCID"},
    {16, svInteger, 1, "VerifyKeyCID"},    {18, svInteger, 1, "ExtAuthKeyCID"},
};

// ---- Other per-model lists ------------------------------------------------------------------

constexpr KeySlot kTerminalKeySlots[] = {
    {0x32, "EC161PrivateKey"}, {0x34, "EC161PublicKey"}, {0x36, "EC167PrivateKey"},
    {0x38, "EC167PublicKey"},  {0x3A, "EC211PrivateKey"}, {0x3C, "EC211PublicKey"},
};

// These masks are for the program's option byte, not for MachineModel::optionByte, in which 0x04
// means moShift.
constexpr CardOption kPluvaneOptions[] = {
    {0x01, "Allow9XXX"},
    {0x04, "CatchUndefinedCommands"},
};

// Each entry is an address and a length in bytes, so {0x8009, 6} covers 0x8009 to 0x800E. The
// window at 0x8042 is eepromStart 0x8020 plus 0x22, the algorithm offset of EepromLayoutL1; if
// either of them changes, this address has to follow.
constexpr AtWindow kLumetWindows[] = {
    {0x8009, 6}, {0x801E, 2}, {0x8042, 1}, {0x20, 1}, {0x25, 1}};
// For rows with EepromLayoutL2: 0x8038 is 0x8020 plus that layout's algorithm offset 0x18.
constexpr AtWindow kAmbrelL2Windows[] = {
    {0x8009, 6}, {0x801E, 2}, {0x8038, 1}, {0x20, 1}, {0x47, 1}};
// For rows with EepromLayoutL3, whose algorithm offset 0x150 gives 0x8170.
constexpr AtWindow kAmbrelL3Windows[] = {
    {0x8009, 6}, {0x801E, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}};
// VQ3.7, VQ3.8 and VQ3.9 have their first two windows above the program's EEPROM instead of below
// it. They start 0x0A and 0x1F bytes past the row's eepromEnd, here 0x87BF + 0x0A = 0x87C9, so
// they move with that value.
constexpr AtWindow kVQ37Windows[] = {
    {0x87C9, 6}, {0x87DE, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}};
constexpr AtWindow kVQ38Windows[] = {
    {0x8FC9, 6}, {0x8FDE, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}};
constexpr AtWindow kVQ39Windows[] = {
    {0x9FC9, 6}, {0x9FDE, 2}, {0x8170, 1}, {0x20, 1}, {0x47, 1}};

// Available system library procedures, written as runs of procedure numbers per library.
struct ProcedureRun {
    std::uint8_t library;
    std::uint8_t first;
    // Inclusive: a run with first equal to last names one procedure.
    std::uint8_t last;
    // The run 0xA0 to 0xB8 with step 2 gives the 13 even numbers. A step of 0 would never reach
    // the end of the run.
    std::uint8_t step = 1;
};

// Flattens the runs, in order, into one array. The array size has to be a template argument, so
// the caller states the total N and the function checks it. Being consteval, it turns a reached
// throw into a compile error, and a wrong total cannot get into the program.
template <std::size_t N, std::size_t R>
consteval std::array<LibraryProcedure, N> Expand(const ProcedureRun (&runs)[R]) {
    std::array<LibraryProcedure, N> out{};
    std::size_t n = 0;
    for (const ProcedureRun& run : runs)
        for (unsigned p = run.first; p <= run.last; p += run.step) {
            // Tested before the write, so that surplus procedures give this message and not an
            // out-of-bounds access.
            if (n == N) throw "more procedures than declared";
            out[n++] = {run.library, static_cast<std::uint8_t>(p)};
        }
    // Without this test the unused tail would remain as entries for library 0, procedure 0.
    if (n != N) throw "fewer procedures than declared";
    return out;
}

constexpr ProcedureRun kTerminalRuns[] = {
    {0xC0, 0x64, 0x6D}, {0xC0, 0x96, 0x97}, {0xC0, 0xC8, 0xC8}, {0xC0, 0xCD, 0xCD},
    {0xC1, 0x64, 0x74},
    {0xC2, 0x00, 0x04}, {0xC2, 0x0A, 0x0D}, {0xC2, 0x14, 0x17}, {0xC2, 0x1E, 0x21},
    {0xC2, 0x28, 0x2B},
    {0xC3, 0x01, 0x07},
    {0xC4, 0x00, 0x0A}, {0xC4, 0x64, 0x70}, {0xC4, 0x78, 0x79},
    {0xC5, 0x00, 0x03},
    {0xC6, 0x64, 0x64}, {0xC6, 0xC8, 0xC8},
    {0xC7, 0x00, 0x00},
    {0xC8, 0x01, 0x05}, {0xC8, 0x07, 0x08},
    {0xC9, 0xA0, 0xB8, 2},
    {0xCA, 0x01, 0x05},
    {0xCB, 0x01, 0x06},
    {0xCC, 0x01, 0x05}, {0xCC, 0x07, 0x08},
    {0xCD, 0x01, 0x0C},
    {0xCE, 0x01, 0x06}, {0xCE, 0x0B, 0x0D}, {0xCE, 0x15, 0x15}, {0xCE, 0x1F, 0x21},
    {0xCE, 0x28, 0x28},
    {0xCF, 0x01, 0x1F},
    {0xD0, 0x01, 0x02}, {0xD0, 0x11, 0x14}, {0xD0, 0x21, 0x22}, {0xD0, 0x31, 0x32},
    {0xD0, 0x41, 0x44},
};
// The total has to be changed together with the runs; 0xC0, for example, contributes 10 + 2 + 1 +
// 1 = 14 of the 201.
constexpr auto kTerminalProcedures = Expand<201>(kTerminalRuns);

constexpr ProcedureRun kPluvaneRuns[] = {
    {0xC0, 0xC8, 0xCC}, {0xC0, 0xDC, 0xDC},
    {0xC2, 0x00, 0x03}, {0xC2, 0x0A, 0x0D},
    {0xC7, 0x00, 0x00},
    {0xC8, 0x01, 0x01}, {0xC8, 0x03, 0x08},
    {0xC9, 0xA0, 0xB8, 2},
    {0xCA, 0x01, 0x05},
    {0xCB, 0x01, 0x06},
    {0xCC, 0x01, 0x01}, {0xCC, 0x03, 0x08},
};
// Not a subset of the terminal's list: 0xC8 and 0xCC have procedure 0x06 here but lack 0x02, the
// reverse of the terminal.
constexpr auto kPluvaneProcedures = Expand<53>(kPluvaneRuns);

// ---- Rows -----------------------------------------------------------------------------------

// The fields shared by every single-application card row.
constexpr MachineModel CardRow(std::string_view name, std::string_view chip, MachineType type,
                               std::uint8_t version) {
    // Fields not assigned here keep the defaults of the record, so a row built on this one states
    // only where it differs.
    MachineModel m;
    m.name = name;
    m.chip = chip;
    m.type = type;
    m.version = version;
    m.protocols = 2;
    m.defaultProtocols = 2;
    // Bit 1 is clear, so the 3 V class is not available unless WithVoltage3V adds it.
    m.voltageClasses = 1;
    m.ramTop = 0xFF;
    m.ramBottom = 0x21;
    m.eepromStart = 0x8020;
    // Exactly at the limit: LongStrings() is true only above 254.
    m.longestString = 254;
    return m;
}

// Ambrel rows (type 3): what they all share, then the row's own values.
constexpr MachineModel AmbrelRow(std::string_view name, std::string_view chip,
                                 std::uint8_t version, std::uint32_t eepromEnd,
                                 std::uint32_t eepsysSize, std::uint32_t fileSystem,
                                 std::uint8_t optionByte, const EepromSystemLayout* layout,
                                 std::span<const AtWindow> windows, std::string_view atr) {
    // The layout, eepsysSize and windows arguments depend on one another and must be chosen
    // together: EepromLayoutL2 goes with 0x150 and EepromLayoutL3 with 0x152, each just large
    // enough to include the layout's highest offset.
    MachineModel m = CardRow(name, chip, mtAmbrel, version);
    m.defaultAtr = atr;
    m.eepromEnd = eepromEnd;
    m.systemLayout = layout;
    m.ramDataOffset = 0x70;
    m.minimumStack = 0x2C;
    m.eepsysSize = eepsysSize;
    m.algorithms = 0x30;
    // InitialAlgorithmWord() takes bits 12 to 18 of the mask as well; 0x30 has none of them, so
    // the initial word is simply 0xB1.
    m.algorithmByte = 0xB1;
    m.fileSystem = fileSystem;
    m.systemVariables = kAmbrelVariables;
    m.floatingPoint = 1;
    m.floatText = 1;
    m.keyOptions = 1;
    m.optionByte = optionByte;
    m.transportKeyMaterial = true;
    m.atWindows = windows;
    return m;
}

// Starts from a blank record, not from CardRow, so systemLayout stays null and the protocol fields
// stay 0. Code that handles all models has to test the layout pointer before using it.
constexpr MachineModel TerminalRow() {
    MachineModel m;
    m.name = "Terminal";
    m.chip = "PC";
    m.type = mtTerminal;
    m.version = 0;
    m.ramTop = 0xFFFF;
    m.ramBottom = 0xFFFF;
    m.eepromStart = 0;
    m.eepromEnd = 0xFFFF;
    m.algorithms = 0x7FC;
    m.algorithmByte = 0;
    m.fileSystem = fsHostFiles;
    m.wideDataAddresses = 1;
    m.wideFrame = 1;
    m.systemVariables = kTerminalVariables;
    m.floatingPoint = 1;
    m.floatText = 1;
    m.systemCalls = 1;
    m.defaultCommandByte = 1;
    // moAdduw (0x40) and moShift (0x04).
    m.optionByte = 0x44;
    // The EC167 and EC211 slots repeat the offsets in SystemVariables (0x36 is 54, 0x3C is 60), so
    // the two lists must be changed together.
    m.keySlots = kTerminalKeySlots;
    m.libraryProcedures = kTerminalProcedures;
    // Above 254, which turns on the long-string column of the instruction set; no other built-in
    // row does so.
    m.longestString = 16384;
    return m;
}

constexpr MachineModel LumetRow() {
    MachineModel m = CardRow("VQ1.1", "SLE44C10S", mtLumet, 1);
    m.defaultAtr = "(TB1,N=255,IFSC=80,CWI=5,HB=\"Selvandor VQ1.1\")";
    m.eepromEnd = 0x83FF;
    m.systemLayout = &EepromLayoutL1;
    m.ramDataOffset = 0x4C;
    m.minimumStack = 0;
    // Covers offsets 0 to 0x22, the last being the algorithm item of EepromLayoutL1.
    m.eepsysSize = 0x23;
    m.algorithms = 0x0C;
    m.algorithmByte = 0x0D;
    m.fileSystem = fsNone;
    m.systemVariables = kLumetVariables;
    m.checksumBlocks1K = 1;
    m.optionByte = 0x00;
    m.atWindows = kLumetWindows;
    return m;
}

// Like the terminal row, this one has no systemLayout.
constexpr MachineModel PluvaneRow() {
    MachineModel m;
    m.name = "Pluvan Rev 0";
    m.chip = "VQPluvan";
    m.type = mtPluvane;
    m.version = 0;
    m.protocols = 3;
    m.defaultProtocols = 0;
    m.voltageClasses = 3;
    m.ramTop = 0;
    m.ramBottom = 0;
    m.eepromStart = 0x1000;
    // The end is 0 and so lies below eepromStart; for this model the difference of the two is not
    // a size.
    m.eepromEnd = 0;
    m.minimumStack = 0x5A;
    m.eepsysSize = 0x164;
    m.algorithms = 0x7C0;
    m.algorithmByte = 0xF9;
    m.fileSystem = fsPluvane;
    m.wideDataAddresses = 1;
    m.wideFrame = 1;
    m.systemVariables = kPluvaneVariables;
    m.floatingPoint = 1;
    m.floatText = 1;
    m.systemCalls = 1;
    m.defaultCommandByte = 1;
    m.keyOptions = 1;
    // moShift alone. Without moAdduw, opcode 0x12 is not ADDUW here, although data addresses are
    // wide as on the terminal.
    m.optionByte = 0x04;
    m.options = kPluvaneOptions;
    m.libraryProcedures = kPluvaneProcedures;
    m.longestString = 254;
    return m;
}

// The With functions take a copy and return it changed, so they can be nested in any order within
// a constant initialiser. This one sets the count but leaves certificationList empty, so the count
// must not be used as a bound for indexing that list.
constexpr MachineModel WithCertification(MachineModel m, std::uint32_t digests) {
    m.certificationCount = digests;
    return m;
}
constexpr MachineModel WithConversionCode(MachineModel m) {
    m.conversionCode = true;
    return m;
}
constexpr MachineModel WithFileOptions(MachineModel m) {
    m.fileOptions = 1;
    return m;
}
constexpr MachineModel WithChecksumBlocks(MachineModel m) {
    m.checksumBlocks1K = 1;
    return m;
}
constexpr MachineModel WithVoltage3V(MachineModel m) {
    // Keeps bit 0 from CardRow and adds bit 1.
    m.voltageClasses = 3;
    return m;
}

}  // namespace

// Designated initialisers have to follow the order of declaration. Items left out, such as marker
// and ramStartup here, stay NoLayoutItem, which differs from offset 0, a real position used by
// zeros.
constinit const EepromSystemLayout EepromLayoutL1 = {
    .zeros = 0x00, .polynomial1 = 0x04, .polynomial2 = 0x08, .atr = 0x10, .applicationId = 0x12,
    .mainProgram = 0x14, .commandTable = 0x16, .keyTable = 0x18, .eepromHeap = 0x1A,
    .errorHandler = 0x1C, .defaultCommand = 0x1E, .ramData = 0x20, .ramHeap = 0x21,
    .algorithm = 0x22, .zeroMissing = 0,
};

// The file-information area runs from 0x19 up to endByte at 0x14F, which is the last of the 0x150
// reserved bytes.
constinit const EepromSystemLayout EepromLayoutL2 = {
    .zeros = 0x00, .atr = 0x04, .applicationId = 0x06, .ramStartup = 0x08, .mainProgram = 0x0A,
    .commandTable = 0x0C, .keyTable = 0x0E, .eepromHeap = 0x10, .errorHandler = 0x12,
    .defaultCommand = 0x14, .ramData = 0x16, .ramHeap = 0x17, .algorithm = 0x18,
    .fileInformation = 0x19, .endByte = 0x14F, .zeroMissing = 1,
};

// Here the algorithm and file-information items come after endByte, which is why these rows
// reserve 0x152 bytes.
constinit const EepromSystemLayout EepromLayoutL3 = {
    .zeros = 0x00, .marker = 0x04, .atr = 0x0C, .applicationId = 0x0E, .ramStartup = 0x10,
    .mainProgram = 0x12, .commandTable = 0x14, .keyTable = 0x16, .eepromHeap = 0x18,
    .errorHandler = 0x1A, .defaultCommand = 0x1C, .ramData = 0x1E, .ramHeap = 0x1F,
    .algorithm = 0x150, .fileInformation = 0x151, .endByte = 0x14F, .zeroMissing = 0,
};

// No row of MachineTable sets builtInAtWindows, so this list matters only for records filled
// elsewhere.
constinit const std::array<AtWindow, 4> BuiltInAtWindows = {{
    {0x20, 1}, {0x47, 1}, {0x2118, 1}, {0xB105, 8},
}};

constinit const std::array<MachineModel, 13> MachineTable = {
    TerminalRow(),
    LumetRow(),
    WithCertification(
        WithConversionCode(AmbrelRow("VQ3.1", "SLE44C20S", 1, 0x87F4, 0x150, 3, 0x02,
                                     &EepromLayoutL2, kAmbrelL2Windows,
                                     "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.1\")")),
        5),
    WithCertification(
        WithConversionCode(AmbrelRow("VQ3.2", "SLE44C40S", 2, 0x8FF4, 0x150, 3, 0x02,
                                     &EepromLayoutL2, kAmbrelL2Windows,
                                     "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.2\")")),
        14),
    WithChecksumBlocks(WithFileOptions(WithConversionCode(
        AmbrelRow("VQ3.3", "SLE44C80S", 3, 0x9FBC, 0x152, 2, 0x03, &EepromLayoutL3,
                  kAmbrelL3Windows, "(TB1,N=255,CWI=5,HB=\"Selvandor VQ2.3\")")))),
    WithCertification(
        WithConversionCode(AmbrelRow("VQ3.31", "SLE44C80S", 31, 0x9FF4, 0x150, 3, 0x02,
                                     &EepromLayoutL2, kAmbrelL2Windows,
                                     "(TB1,N=255,BWI=7,CWI=5,HB=\"SelvandorVQ3.31\")")),
        69),
    WithFileOptions(WithConversionCode(
        AmbrelRow("VQ3.4", "SLE44C160S", 4, 0xBFBC, 0x152, 2, 0x03, &EepromLayoutL3,
                  kAmbrelL3Windows, "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ2.4\")"))),
    WithChecksumBlocks(WithFileOptions(WithConversionCode(
        AmbrelRow("VQ3.5", "SLE44C80S", 5, 0x97B1, 0x152, 2, 0x03, &EepromLayoutL3,
                  kAmbrelL3Windows, "(TB1,N=255,CWI=5,HB=\"Selvandor VQ2.3\")")))),
    WithFileOptions(WithConversionCode(
        AmbrelRow("VQ3.6", "SLE44C160S", 6, 0xB7B1, 0x152, 2, 0x03, &EepromLayoutL3,
                  kAmbrelL3Windows, "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ2.4\")"))),
    WithVoltage3V(AmbrelRow("VQ3.7", "P83W862", 7, 0x87BF, 0x152, 3, 0x03, &EepromLayoutL3,
                            kVQ37Windows, "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.7\")")),
    AmbrelRow("VQ3.8", "P83W864", 8, 0x8FBF, 0x152, 3, 0x03, &EepromLayoutL3, kVQ38Windows,
              "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.8\")"),
    WithVoltage3V(AmbrelRow("VQ3.9", "P83W868", 9, 0x9FBF, 0x152, 3, 0x03, &EepromLayoutL3,
                            kVQ39Windows, "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.9\")")),
    PluvaneRow(),
};

// The result points into the static table, so it stays valid for the whole run and is not the
// caller's to free. Type mtNone matches no row and gives null.
const MachineModel* FindMachineModel(std::uint32_t type, std::uint8_t version) {
    const auto it = std::find_if(MachineTable.begin(), MachineTable.end(), [&](const auto& m) {
        return m.type == type && m.version == version;
    });
    return it == MachineTable.end() ? nullptr : &*it;
}

// Works on any filled record, not just on table rows. The terminal gets all four switches, Pluvane
// the last two, and the Lumet and Ambrel rows none.
InstructionSet::Options InstructionSetOptionsFor(const MachineModel& model) {
    InstructionSet::Options options;
    options.adduw = (model.optionByte & moAdduw) != 0;
    options.longStrings = model.LongStrings();
    options.wideDataAddresses = model.wideDataAddresses != 0;
    // Decided by the type, as the record has no field for it. With it set, InstructionLength
    // measures a system call without a table length as 3 bytes instead of failing.
    options.unlistedSystemCalls = model.type == mtTerminal || model.type == mtPluvane;
    return options;
}

InstructionSet InstructionSetFor(const MachineModel& model) {
    return InstructionSet(InstructionSetOptionsFor(model));
}

}  // namespace pcode
