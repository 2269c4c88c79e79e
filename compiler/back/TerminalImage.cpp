// The terminal program's image: the system area set up before parsing, the key declarations, and
// after parsing the memory map of the one 64 KB data memory (stack, system area, variables, RAM
// heap, string constants, EEPROM data, EEPROM heap, the last byte at 0xFFFE) with the two areas
// that the image file stores.
#include "compiler/back/BackEnd.h"
#include "compiler/back/EepromData.h"
#include "compiler/back/StringCode.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"
#include "compiler/front/Expression.h"

#include <algorithm>
#include <cstdio>

namespace compiler {

namespace {

// RAMSYS: the words of the heap bounds and the ErrorHandler, the polynomials and the predefined
// arrays at fixed offsets.
constexpr uint16_t kRamHeapWord = 0;
constexpr uint16_t kStringConstantsWord = 2;
constexpr uint16_t kEepromHeapWord = 4;
constexpr uint16_t kErrorHandlerWord = 6;
constexpr uint16_t kFirstPolynomial = 26;
constexpr uint16_t kSecondPolynomial = 30;
constexpr uint16_t kPredefinedArrays = 34;

// The whole data memory minus its last address.
constexpr uint32_t kMemoryBytes = 0xFFFF;
// A heap grows by at most this much: one free block whose length word carries 0x7FFF.
constexpr uint32_t kHeapGrowthLimit = 0x8001;
constexpr uint32_t kLongestKey = 0x3FFF;

const char* Plural(uint32_t count)
{
    return count == 1 ? "" : "s";
}

[[noreturn]] void RamExceeded(Compilation& c, uint32_t excess)
{
    ReportFatalError(c, 368, static_cast<int>(excess), Plural(excess));
}

VariableSymbol& PredefinedStringArray(Compilation& c, const char* name, bool enterName)
{
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, scPublic, enterName ? name : nullptr);
    variable->name = name;
    variable->type = GetScalarType(c, dkString);
    variable->predefined = true;
    return *variable;
}

// Grows a heap by as much of `rest` as it takes (see SizeTerminalMemory); the growth.
uint32_t HeapGrowth(uint32_t heap, uint32_t& rest)
{
    if (heap >= 0x8000)
        return 0;
    if (heap + rest <= 0x8000) {
        const uint32_t growth = rest;
        rest = 0;
        return growth;
    }
    const uint32_t growth = kHeapGrowthLimit - heap;
    rest -= growth;
    return growth;
}

const std::array<const char*, 7> kTerminalRegions = {"PCODE",   "RAMSYS",  "RAMDATA", "RAMHEAP",
                                                     "STRCON",  "EEPDATA", "EEPHEAP"};

void AppendBytes(ImageRegion& area, const Region& region)
{
    area.bytes.insert(area.bytes.end(), region.bytes.begin(), region.bytes.end());
}

}  // namespace

// ---- Before parsing ----------------------------------------------------------------------------

// RAMSYS: 26 zero bytes (the system variables among them), the two polynomials (0xFF until the
// program declares them), the descriptors of Param$ and Key, then one word per key slot. Key's
// data opens RAMDATA: its length word, then the 256 element words.
void InitTerminalImage(Compilation& c, TerminalImage& image)
{
    BackEnd& backEnd = c.backEnd;
    backEnd.image = &image;
    Region& ramsys = backEnd.StaticRegion("RAMSYS");
    ramsys.PutFill(26, 0x00);
    ramsys.PutFill(8, 0xFF);
    ramsys.DefineVariablesAt(c.machine.systemVariables);

    ArrayBounds parameters;
    parameters.noBounds = true;
    parameters.dims = 1;
    PlaceVariable(c, PredefinedStringArray(c, "Param$", true), parameters);

    // The keyword Key stands for the array until the compilation ends (the lexer hands it out).
    VariableSymbol& keys = PredefinedStringArray(c, "Key", false);
    ArrayBounds keyBounds;
    keyBounds.constant = true;
    keyBounds.dims = 1;
    keyBounds.lower[0] = 0;
    keyBounds.upper[0] = 255;
    PlaceVariable(c, keys, keyBounds);
    backEnd.keyTableVariable = &keys;

    if (ramsys.Length() != kPredefinedArrays + 16)
        VQ_COMPILER_FAULT(c);
    ramsys.PutFill(static_cast<uint32_t>(2 * c.machine.keySlots.size()), 0x00);
}

void ParseTerminalKeyDeclaration(Compilation& c, TerminalImage& image)
{
    SourceInput& in = c.source;
    Region& heap = c.backEnd.StaticRegion("RAMHEAP");
    heap.AddLineRecord();
    // "=" ends the number and the length: it introduces the key bytes.
    const int32_t number = ParseLongConstant(c, pfNoEquals);
    if (number < 0 || number > 255)
        ReportFatalError(c, 212);
    if (image.declaredKeys.test(static_cast<size_t>(number)))
        ReportFatalError(c, 211, static_cast<int>(number));
    image.declaredKeys.set(static_cast<size_t>(number));

    heap.PutWord(0);
    char name[8];
    snprintf(name, sizeof name, "$Key%02X", static_cast<unsigned>(number));
    Label* label = c.symbols.arena.Make<Label>(lkLabel, name);
    heap.DefineLabel(*label);
    c.backEnd.StaticRegion("RAMDATA").AddFixupAt(*label, static_cast<uint16_t>(2 + 2 * number));
    const uint16_t lengthWord = heap.writePosition;
    heap.PutWord(0);

    int32_t length = -1;
    if (in.Accept(tkLeftParen)) {
        length = ParseLongConstant(c, pfNoEquals);
        if (length < 1 || length > static_cast<int32_t>(kLongestKey))
            ReportFatalError(c, 213);
        if (in.Accept(tkComma))
            ParseLongConstant(c, pfNoEquals);  // the error counter: cards keep it, the terminal does not
        in.Expect(tkRightParen);
    }
    if (in.Accept(tkEqual)) {
        const std::vector<uint8_t> data = ParseKeyBytes(c);
        if (length < 0) {
            if (data.size() > kLongestKey)
                ReportFatalError(c, 213);
            length = static_cast<int32_t>(data.size());
        } else if (data.size() > static_cast<size_t>(length)) {
            ReportFatalError(c, 216);
        }
        heap.PutBytes(data.data(), data.size());
        heap.PutFill(static_cast<uint32_t>(length) - static_cast<uint32_t>(data.size()), 0x00);
    } else {
        if (length < 0)
            length = 8;
        heap.PutFill(static_cast<uint32_t>(length), 0x00);
    }
    heap.PatchWord(lengthWord, static_cast<uint16_t>(length));
}

// ---- After parsing -----------------------------------------------------------------------------

void SizeTerminalMemory(Compilation& c, TerminalImage& image)
{
    BackEnd& backEnd = c.backEnd;
    Region& ramHeap = backEnd.StaticRegion("RAMHEAP");
    Region& eepromHeap = backEnd.StaticRegion("EEPHEAP");
    const uint32_t fixed = uint32_t{backEnd.StaticRegion("RAMSYS").Length()} +
                           backEnd.StaticRegion("RAMDATA").Length() +
                           backEnd.StaticRegion("STRCON").Length() +
                           backEnd.StaticRegion("EEPDATA").Length();
    const uint32_t h = ramHeap.Length();
    const uint32_t e = eepromHeap.Length();
    const bool stackSet = image.stackSize != 0xFFFF;
    if (e + h + fixed > kMemoryBytes)
        RamExceeded(c, e + h + fixed - kMemoryBytes + (stackSet ? image.stackSize : 0));
    const uint32_t free = kMemoryBytes - h - fixed - e;
    if (!stackSet)
        image.stackSize = static_cast<uint16_t>(std::min<uint32_t>(free / 2, 0x1000));
    if (image.stackSize > free)
        RamExceeded(c, image.stackSize - free);

    uint32_t rest = free - image.stackSize;
    image.dataSize = static_cast<uint16_t>(kMemoryBytes - rest);
    uint32_t eepromGrowth = 0, ramGrowth = 0;
    if (rest != 1) {
        eepromGrowth = HeapGrowth(e, rest);
        if (rest != 1)
            ramGrowth = HeapGrowth(h, rest);
    }
    image.stackSize = static_cast<uint16_t>(image.stackSize + rest);

    if (ramGrowth != 0) {
        ramHeap.PutWord(static_cast<uint16_t>(ramGrowth - 2 + 0x8000));
        ramHeap.PutFill(ramGrowth - 2, 0x00);
    }
    if (eepromGrowth != 0) {
        const uint32_t header = DataHeaderSize(c);
        PutDataHeader(c, eepromHeap, static_cast<uint16_t>(eepromGrowth - header), true);
        eepromHeap.PutFill(eepromGrowth - header, eepromHeap.FillValue());
    }
}

// The variable of that name: in the global symbol table, else in exactly one procedure's table.
VariableSymbol* FindLibraryVariable(Compilation& c, const std::string& name)
{
    Token* symbol = nullptr;
    const uint64_t hash = HashName(name);  // once for all the tables
    if (!BTreeFind(c.symbols.global, name, hash, &symbol)) {
        for (const auto& procedure : c.statements.finishedProcedures) {
            Token* local = nullptr;
            if (!BTreeFind(procedure->locals, name, hash, &local))
                continue;
            if (symbol)
                ReportFatalError(c, 384, name);
            symbol = local;
        }
    }
    return symbol && symbol->kind == tkVariable ? static_cast<VariableSymbol*>(symbol) : nullptr;
}

void TerminalImage::Finish(Compilation& c)
{
    BackEnd& backEnd = c.backEnd;
    // The image holds the RAM's initial values; the main program starts with the copies of the
    // shared strings that are written in place.
    FinishDataInitCode(c, backEnd.StaticRegion("RAMDATA"));
    for (const char* name : {"RAMDATA", "RAMHEAP", "EEPHEAP"}) {
        if (c.options.lineRecordsWanted)
            backEnd.StaticRegion(name).AddLineRecord(0xFFFF, 0, 0);
    }
    SizeTerminalMemory(c, *this);

    Region& ramsys = backEnd.StaticRegion("RAMSYS");
    Token* handler = nullptr;
    const bool hasHandler = BTreeFind(c.symbols.global, "ErrorHandler", &handler) &&
                            handler->kind == lkSubroutine;
    ramsys.PatchAddress(kErrorHandlerWord, hasHandler ? static_cast<Label*>(handler) : nullptr);
    ramsys.PatchLong(kFirstPolynomial, firstPolynomial);
    ramsys.PatchLong(kSecondPolynomial, secondPolynomial);

    for (const char* name : kTerminalRegions)
        backEnd.StaticRegion(name).PackLineRecords();
    PCodeRegion& code = backEnd.MainCodeRegion();
    code.Place(0);
    codeSize = code.Length();

    uint32_t address = stackSize;
    for (size_t i = 1; i < kTerminalRegions.size(); ++i) {
        Region& region = backEnd.StaticRegion(kTerminalRegions[i]);
        region.Place(static_cast<uint16_t>(address));
        address += region.Length();
    }
    if (address != kMemoryBytes)
        VQ_COMPILER_FAULT(c);

    ramsys.PatchWord(kRamHeapWord, backEnd.StaticRegion("RAMHEAP").start);
    ramsys.PatchWord(kStringConstantsWord, backEnd.StaticRegion("STRCON").start);
    ramsys.PatchWord(kEepromHeapWord, backEnd.StaticRegion("EEPHEAP").start);

    for (const pcode::KeySlot& slot : c.machine.keySlots) {
        if (VariableSymbol* variable = FindLibraryVariable(c, std::string(slot.variable)))
            ramsys.PatchWord(slot.offset, variable->address);
    }

    for (const char* name : kTerminalRegions)
        backEnd.StaticRegion(name).ResolveAddresses();
    for (const char* name : kTerminalRegions) {
        Region& region = backEnd.StaticRegion(name);
        region.RelocateFixupsAndSortLists();
    }

    ram = ImageRegion{};
    ram.start = stackSize;
    ram.fill = 0x00;
    for (const char* name : {"RAMSYS", "RAMDATA", "RAMHEAP", "STRCON"})
        AppendBytes(ram, backEnd.StaticRegion(name));
    eeprom = ImageRegion{};
    eeprom.start = static_cast<uint16_t>(ram.start + ram.bytes.size());
    eeprom.fill = c.machine.ErasedEepromValue();
    for (const char* name : {"EEPDATA", "EEPHEAP"})
        AppendBytes(eeprom, backEnd.StaticRegion(name));
    if (eeprom.start + eeprom.bytes.size() != kMemoryBytes)
        VQ_COMPILER_FAULT(c);
    finished = true;
}

// ---- What the writers and the statistics take ---------------------------------------------------

ImageFileContents CollectImageFileContents(Compilation& c, const VirtualMachineImage& image)
{
    if (const auto* card = dynamic_cast<const SelvandorImage*>(&image))
        return CollectCardImageFileContents(c, *card);
    if (const auto* application = dynamic_cast<const AppFileImage*>(&image))
        return CollectApplicationImageFileContents(c, *application);
    const auto* terminal = dynamic_cast<const TerminalImage*>(&image);
    if (!terminal)
        VQ_COMPILER_FAULT(c);
    if (!terminal->finished)
        VQ_COMPILER_FAULT(c);
    ImageFileContents contents;
    contents.machineType = static_cast<int>(c.machine.type);
    contents.machineVersion = c.machine.version;
    contents.screenSizeSet = c.options.screenWidth != 0 || c.options.screenHeight != 0;
    contents.screenWidth = static_cast<uint8_t>(c.options.screenWidth);
    contents.screenHeight = static_cast<uint8_t>(c.options.screenHeight);
    if (c.machine.fromConfiguration) {
        contents.configFile = c.options.configFileName;
        contents.configMachineName = std::string(c.machine.name);
    }
    Token* main = nullptr;
    if (!BTreeFind(c.symbols.global, "$InitCode", &main))
        VQ_COMPILER_FAULT(c);
    contents.entry = static_cast<Label*>(main)->address;
    contents.code = c.backEnd.MainCodeRegion().bytes;
    contents.ram = terminal->ram;
    contents.eeprom = terminal->eeprom;
    return contents;
}

ImageStatistics CollectImageStatistics(Compilation& c, const VirtualMachineImage& image)
{
    if (const auto* card = dynamic_cast<const SelvandorImage*>(&image))
        return CollectCardImageStatistics(c, *card);
    if (const auto* application = dynamic_cast<const AppFileImage*>(&image)) {
        if (!application->finished)
            VQ_COMPILER_FAULT(c);
        ImageStatistics statistics;
        statistics.applicationUsage = static_cast<int>(application->eeprom.bytes.size() + AppFileImage::HeaderSize);
        return statistics;
    }
    const auto* terminal = dynamic_cast<const TerminalImage*>(&image);
    if (!terminal)
        VQ_COMPILER_FAULT(c);
    if (!terminal->finished)
        VQ_COMPILER_FAULT(c);
    ImageStatistics statistics;
    statistics.codeSize = terminal->codeSize;
    statistics.dataSize = terminal->dataSize;
    return statistics;
}

}  // namespace compiler
