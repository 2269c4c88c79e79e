// The image of a single-application card program: after parsing, the card's RAM (system
// variables, the program's data and RAM heap below the open-file table, the stack below them) is
// laid out and its contents become start-up code; the EEPROM regions are placed behind (or, on
// some models, in front of) the operating system's system area, whose items are filled with the
// addresses the operating system looks for; the result is the EEPROM area of the image file.
#include "compiler/back/BackEnd.h"
#include "compiler/back/Components.h"
#include "compiler/back/EepromData.h"
#include "compiler/back/EepromWriteCommands.h"
#include "compiler/back/StringCode.h"

#include "cardcomm/Crc.h"
#include "cardos/CardOsImages.h"
#include "compiler/back/Libraries.h"
#include "compiler/front/CodeDigest.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Procedures.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace compiler {

namespace {

using pcode::EepromSystemLayout;
using pcode::NoLayoutItem;
using pcode::Opcode;

constexpr uint8_t kReturn = 0x48;
// The stack that a command without parameters takes on the Lumet card.
constexpr uint16_t kLumetCommandStack = 5;
// The status word of the generated default command, and where the card keeps SW1SW2.
constexpr uint16_t kNoSuchInstruction = 0x6D00;
constexpr uint8_t kStatusWordAddress = 0x56;
// The parameter byte of the generated default command.
constexpr uint8_t kDefaultCommandParameters = 0x82;
// The root directory's entry: next, parent and name 0, read lock FF 00, write lock FF 01,
// attributes 0x80.
constexpr uint8_t kRootDirectoryEntry[11] = {0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0xFF, 0x01, 0x80};

const char* Plural(int32_t count)
{
    return count == 1 ? "" : "s";
}

[[noreturn]] void Fault(Compilation& c, int line)
{
    ReportFatalError(c, 409, "Card", line);
}

Label* GlobalLabel(Compilation& c, const char* name, int32_t kind)
{
    Token* symbol = nullptr;
    if (!BTreeFind(c.symbols.global, name, &symbol) || symbol->kind != kind)
        return nullptr;
    return static_cast<Label*>(symbol);
}

Label* ProcedureWithRole(Compilation& c, ProcedureRole role)
{
    for (const auto& block : c.statements.finishedProcedures) {
        auto* procedure = static_cast<Procedure*>(block->procedure);
        if (procedure->role == role)
            return procedure;
    }
    return nullptr;
}

// Writes the system-area items of one image. "Or 0": an item whose object the program lacks
// is 0 under the layout's zero-missing flag and keeps its erased bytes otherwise.
class SystemArea {
public:
    SystemArea(Compilation& c, Region& eepsys)
        : c_(c), eepsys_(eepsys), layout_(*c.machine.systemLayout)
    {
    }

    const EepromSystemLayout& Layout() const { return layout_; }

    void Address(uint16_t item, Label* label)
    {
        if (item == NoLayoutItem)
            return;
        if (label)
            eepsys_.PatchAddress(item, label);
        else if (layout_.zeroMissing)
            eepsys_.PatchWord(item, 0);
    }
    void Word(uint16_t item, uint16_t value)
    {
        if (item != NoLayoutItem)
            eepsys_.PatchWord(item, value);
    }
    void Byte(uint16_t item, uint8_t value)
    {
        if (item == NoLayoutItem)
            return;
        if (item >= eepsys_.Length())
            Fault(c_, __LINE__);
        eepsys_.bytes[item] = value;
    }
    void Long(uint16_t item, uint32_t value)
    {
        if (item != NoLayoutItem)
            eepsys_.PatchLong(item, value);
    }
    // A region's start, or 0 (under zero-missing) when it is empty.
    void RegionStart(uint16_t item, const Region& region)
    {
        if (item == NoLayoutItem)
            return;
        if (!region.bytes.empty())
            eepsys_.PatchWord(item, region.start);
        else if (layout_.zeroMissing)
            eepsys_.PatchWord(item, 0);
    }

private:
    Compilation& c_;
    Region& eepsys_;
    const EepromSystemLayout& layout_;
};

// The generated default command: SW1SW2 := 6D00, then leave; its entry "$DefaultCommand" in
// EEPDATA as a declared one would have.
void GenerateDefaultCommand(Compilation& c)
{
    PCodeRegion& code = c.backEnd.MainCodeRegion();
    code.writePosition = code.Length();
    Label* entry = c.symbols.arena.Make<Label>(lkLabel, "$DefaultCommandCode");
    code.DefineLabel(*entry);
    BTreeAdd(c.backEnd.labels, entry);
    code.Emit(Opcode::ENTER, 0);
    code.EmitWord(Opcode::PUCWW, kNoSuchInstruction);
    code.Emit(Opcode::PORWB, kStatusWordAddress);
    code.Emit(Opcode::EXIT);

    Region& data = c.backEnd.StaticRegion("EEPDATA");
    data.writePosition = data.Length();
    data.AddLineRecord();
    data.DefineLabel(*c.symbols.arena.Make<Label>(lkLabel, "$DefaultCommand"));
    if (c.machine.defaultCommandByte == 1)
        data.PutByte(0);
    data.PutByte(kDefaultCommandParameters);
    data.AddFixup(*entry, fixWord);
    data.PutWord(0);
}

// Copies the fix-ups of a region into another one, `offset` bytes further on.
void CopyFixups(const Region& from, Region& to, uint16_t offset)
{
    std::vector<const Fixup*> fixups;
    for (Link* item = from.fixups; item; item = item->next)
        fixups.push_back(static_cast<const Fixup*>(item));
    std::stable_sort(fixups.begin(), fixups.end(),
                     [&](const Fixup* a, const Fixup* b) { return from.FixupOffset(*a) < from.FixupOffset(*b); });
    const uint16_t end = to.writePosition;
    for (const Fixup* fixup : fixups) {
        to.writePosition = static_cast<uint16_t>(offset + from.FixupOffset(*fixup));
        if (fixup->kind == fixValue)
            to.AddValueFixup(fixup->value);
        else if (fixup->kind == fixJumpTable)
            to.AddObjectFixup(*fixup->table);
        else
            to.AddFixup(*fixup->target, fixup->kind);
    }
    to.writePosition = end;
}

// Ambrel minor versions served by image A (1, 2, 31) and image B (3 to 6) of our card operating
// system.
bool OnImageA(const MachineDescription& machine)
{
    return machine.type == mtAmbrel
           && (machine.version == 1 || machine.version == 2 || machine.version == 31);
}

bool OnImageB(const MachineDescription& machine)
{
    return machine.type == mtAmbrel && machine.version >= 3 && machine.version <= 6;
}

// The card operating system's code block for the text of Singles, header included. Our images A
// and B run it at a fixed place: the first STRVAL region, right behind the system area and the
// root directory entry, each image its own block for its own place. The other models that carry
// conversion code have no operating system of ours yet.
void PlaceConversionCode(Compilation& c)
{
    const MachineDescription& machine = c.machine;
    if (!OnImageA(machine) && !OnImageB(machine))
        throw NotImplemented{"Floating-point text conversion code of this card"};
    Region& strval = c.backEnd.StringValueRegion(0);
    strval.writePosition = strval.Length();
    if (OnImageA(machine))
        strval.PutBytes(cardos::kCardOsImageAFloatText, cardos::kCardOsImageAFloatTextLength);
    else
        strval.PutBytes(cardos::kCardOsImageBFloatText, cardos::kCardOsImageBFloatTextLength);
}

std::vector<PCodeRegion*> CodeBlocks(BackEnd& backEnd)
{
    std::vector<PCodeRegion*> blocks;
    for (PCodeRegion* region = backEnd.MainCodeRegion().NextCodeRegion(); region; region = region->NextCodeRegion())
        blocks.push_back(region);
    return blocks;
}

}  // namespace

// ---- Before parsing ----------------------------------------------------------------------------

void InitCardEeprom(Compilation& c, VirtualMachineImage&)
{
    c.backEnd.StaticRegion("EEPSYS").PutFill(c.machine.eepsysSize, c.machine.ErasedEepromValue());
}

void CreateRootDirectory(Compilation& c)
{
    FileSystemDefinitions& d = Definitions(c);
    if (d.root)
        return;
    Region& eepsys = c.backEnd.StaticRegion("EEPSYS");
    auto definition = std::make_unique<FileDefinition>();
    definition->attributes = 0x80;
    definition->create = coNever;
    definition->writeLock = LockPair{0xFF, 0x01};
    SVComponent* label = CreateComponent(c, ctDir, nullptr, "RootDirectory", std::move(definition));
    d.root = label;
    label->entryRegion = &eepsys;
    const uint16_t item = c.machine.systemLayout ? c.machine.systemLayout->rootDirectory : NoLayoutItem;
    if (c.machine.optionByte & pcode::moSystemAreaAtTop) {
        if (item == NoLayoutItem || item + sizeof kRootDirectoryEntry > eepsys.Length())
            Fault(c, __LINE__);
        std::copy(std::begin(kRootDirectoryEntry), std::end(kRootDirectoryEntry), eepsys.bytes.begin() + item);
        eepsys.DefineLabelAt(*label, item);
        label->entryPosition = item;
    } else {
        eepsys.writePosition = eepsys.Length();
        eepsys.DefineLabel(*label);
        label->entryPosition = eepsys.writePosition;
        eepsys.PutBytes(kRootDirectoryEntry, sizeof kRootDirectoryEntry);
    }
    BTreeAdd(c.symbols.global, label);
}

// ---- After parsing -----------------------------------------------------------------------------

SelvandorImage::SelvandorImage() = default;
SelvandorImage::~SelvandorImage() = default;

void SelvandorImage::Finish(Compilation& c)
{
    if (!c.machine.systemLayout)
        Fault(c, __LINE__);
    LayoutCardRegions(c);
    FinishCardProgram(c);
    finished = true;
}

void SelvandorImage::LayoutCardRegions(Compilation& c)
{
    BackEnd& backEnd = c.backEnd;
    const MachineDescription& machine = c.machine;
    Region& ramsys = backEnd.StaticRegion("RAMSYS");
    Region& ramData = backEnd.StaticRegion("RAMDATA");
    Region& ramHeap = backEnd.StaticRegion("RAMHEAP");
    Region& fileInfo = backEnd.StaticRegion("FILEINFO");

    PlaceFileTable(c, fileInfo, c.options.filesCount);
    const int32_t top = fileInfo.start;

    if (stackSize == 0xFFFF) {
        int32_t room = top - static_cast<int32_t>(machine.ramDataOffset) - ramData.Length() - ramHeap.Length();
        if (room < 0)
            ReportFatalError(c, 368, static_cast<int>(-room), Plural(-room));
        if (ramHeap.Length() == 0) {
            if (room == 0)
                ReportFatalError(c, 368, 1, Plural(1));
            --room;
        }
        stackSize = static_cast<uint16_t>(std::min(room, 0x100));
    }
    // The Lumet card's built-in command C0 18 takes the rest of the stack as its parameter area,
    // so it is made once the stack is laid out, also when the free RAM decided its size. Like
    // every command of this card it needs 5 bytes of stack beyond its parameters.
    if (machine.type == mtLumet) {
        stackSize = std::max(stackSize, kLumetCommandStack);
        AddBuiltInCommand(c, backEnd.MainCodeRegion(), stackSize);
    }

    int32_t dataStart = stackSize + static_cast<int32_t>(machine.ramDataOffset);
    int32_t heapStart = dataStart + ramData.Length();
    if (!machine.wideDataAddresses && heapStart < top - 0x80) {
        heapStart = top - 0x80;
        dataStart = heapStart - ramData.Length();
    }
    if (heapStart + ramHeap.Length() > top) {
        const int32_t excess = heapStart + ramHeap.Length() - top;
        ReportFatalError(c, 368, static_cast<int>(excess), Plural(excess));
    }

    ramsys.Place(0);
    ramData.Place(static_cast<uint16_t>(dataStart));
    ramHeap.Place(static_cast<uint16_t>(heapStart));
    FinishRamHeap(c, ramHeap, static_cast<uint16_t>(top - 1));
    ramData.RelocateFixups();
    ramHeap.RelocateFixups();
    for (Region* region : {&ramsys, &ramData, &ramHeap})
        region->SortLists();

    // The RAM image: zeros below RAMDATA, then RAMDATA and RAMHEAP with their fix-ups.
    ram_ = std::make_unique<Region>(c, "RAM", regionRam);
    Region& image = *ram_;
    image.PutFill(static_cast<uint32_t>(dataStart), 0x00);
    image.PutBytes(ramData.bytes.data(), ramData.Length());
    image.PutBytes(ramHeap.bytes.data(), ramHeap.Length());
    CopyFixups(ramData, image, static_cast<uint16_t>(dataStart));
    CopyFixups(ramHeap, image, static_cast<uint16_t>(heapStart));
    image.Place(0);

    // The start-up code that writes the RAM image.
    PCodeRegion& code = backEnd.MainCodeRegion();
    backEnd.currentCodeRegion = &code;
    if (machine.type == mtLumet) {
        // The Lumet card has no start-up item: the main program, which it runs after each reset,
        // begins with the code.
        ProcedureBlock* main = MainProgramBlock(c);
        if (!main)
            Fault(c, __LINE__);
        RegionState saved;
        code.SetState(saved, main->start);
        const RegionState insertion = code.GetState();
        image.GenerateDataInitCode(dataInitGlobal);
        const RegionState behind = code.GetState();
        code.RelocateSince(saved, insertion);
        // Copies of shared strings made at the main program's start must follow the RAM's
        // initial values, not be overwritten by them.
        main->start = behind;
        FinishDataInitCode(c, ramData);
    } else {
        // Elsewhere the operating system calls it before the first command; it ends with RETURN.
        // A program without a main program gets the copies of shared strings here.
        code.writePosition = code.Length();
        Label* startup = c.symbols.arena.Make<Label>(lkLabel, "$RamStartup");
        code.DefineLabel(*startup);
        BTreeAdd(backEnd.labels, startup);
        image.GenerateDataInitCode(dataInitGlobal);
        FinishDataInitCode(c, ramData);
        code.PutByte(kReturn);
        ramStartup_ = startup;
    }
}

namespace {

// What the steps of finishing a card program hand on to each other: the regions, the system
// area's items, the order of the regions below the top area and the bounds found for them.
struct CardProgram {
    CardProgram(Compilation& c, BackEnd& backEnd)
        : c(c),
          machine(c.machine),
          systemAreaAtTop((machine.optionByte & pcode::moSystemAreaAtTop) != 0),
          eepsys(backEnd.StaticRegion("EEPSYS")),
          items(c, eepsys),
          layout(items.Layout()),
          eepData(backEnd.StaticRegion("EEPDATA")),
          commandTable(backEnd.StaticRegion("CMDTAB")),
          constants(backEnd.StaticRegion("CONST")),
          libraryData(backEnd.StaticRegion("LIBDATA")),
          strval1(backEnd.StringValueRegion(0)),
          strval2(backEnd.StringValueRegion(1)),
          code(backEnd.MainCodeRegion()),
          strcon(backEnd.StaticRegion("STRCON")),
          keyTable(backEnd.StaticRegion("KEYTAB")),
          heapRegion(backEnd.StaticRegion("EEPHEAP")),
          patch(backEnd.StaticRegion("PATCH")),
          heap(heapRegion),
          eepromStart(machine.eepromStart),
          eepromEnd(machine.eepromEnd)
    {
    }

    Compilation& c;
    const MachineDescription& machine;
    const bool systemAreaAtTop;
    Region& eepsys;
    SystemArea items;
    const EepromSystemLayout& layout;
    Region& eepData;
    Region& commandTable;
    Region& constants;
    Region& libraryData;
    Region& strval1;
    Region& strval2;
    Region& code;
    Region& strcon;
    Region& keyTable;
    Region& heapRegion;
    Region& patch;
    EepromHeap heap;
    const uint32_t eepromStart;
    const uint32_t eepromEnd;
    // The regions below the top area, in the order of their addresses.
    std::vector<Region*> order;
    // The first address of the certified library code at the top (eepromEnd + 1 without it),
    // and the first address above the room of the regions below.
    uint32_t certified = 0;
    uint32_t top = 0;
    // Bytes left out between regions that must start at a boundary.
    uint32_t gaps = 0;
};

// 1. Floating-point text conversion code, and the root directory.
void PlaceConversionCodeAndRoot(CardProgram& p)
{
    Compilation& c = p.c;
    const bool conversionCode = c.backEnd.usesFloatText && p.machine.conversionCode;
    if (conversionCode)
        PlaceConversionCode(c);
    if (p.machine.type != mtLumet && (conversionCode || c.options.filesCount != 0))
        CreateRootDirectory(c);
}

// 2-3. The answers to reset and select, the UID option and the clock.
void SetAnswersAndClock(CardProgram& p)
{
    Compilation& c = p.c;
    const MachineDescription& machine = p.machine;
    const EepromSystemLayout& layout = p.layout;
    const bool atrFromParameters = c.card.atr.declared && !c.card.atr.binaryGiven;
    GenerateApplicationAtr(c);
    if (layout.ats != NoLayoutItem)
        GenerateApplicationAts(c);
    if (layout.uidOption != NoLayoutItem && c.options.uidSetting != 0)
        p.items.Byte(layout.uidOption, static_cast<uint8_t>(c.options.uidSetting));
    if (layout.contactlessTiming != NoLayoutItem) {
        if (machine.type == mtAmbrel) {
            p.items.Byte(layout.contactlessTiming, c.card.ambrelClock);
        } else if (machine.type == mtSorvik7) {
            const uint8_t contact = c.card.contactClock, contactless = c.card.contactlessClock;
            p.items.Byte(layout.contactlessTiming, contact);
            p.items.Byte(static_cast<uint16_t>(layout.contactlessTiming + 1), contactless);
            p.items.Byte(static_cast<uint16_t>(layout.contactlessTiming - 1),
                         static_cast<uint8_t>((contact ? 1 : 0) | (contactless ? 2 : 0)));
        } else {
            Fault(c, __LINE__);
        }
    }
    if (atrFromParameters && c.card.atr.n == 0 && machine.chip.starts_with("TheseusTitanium"))
        ReportFatalError(c, 247);
}

// 4. The default command.
void AddDefaultCommand(CardProgram& p)
{
    if ((p.machine.optionByte & pcode::moDefaultCommand) && !LabelIn(p.eepData, "$DefaultCommand"))
        GenerateDefaultCommand(p.c);
}

// 5-6. The option byte, and a command table that is never empty where the EEPROM starts at 0.
void SetOptionByteAndCommandTable(CardProgram& p)
{
    if (p.layout.optionByte != NoLayoutItem && p.layout.optionByte != 0)
        p.items.Byte(p.layout.optionByte, p.machine.pragmaFlagByte);
    if (p.machine.eepromStart == 0 && p.commandTable.Length() == 0) {
        p.commandTable.writePosition = 0;
        p.commandTable.PutByte(0);
    }
}

// 7. The order of the regions below the top area.
void OrderRegions(CardProgram& p)
{
    if (p.systemAreaAtTop) {
        if (!p.libraryData.bytes.empty())
            Fault(p.c, __LINE__);
        p.order = {&p.commandTable, &p.code, &p.strcon, &p.constants, &p.keyTable, &p.eepData, &p.heapRegion, &p.eepsys};
    } else {
        if (!p.constants.bytes.empty())
            Fault(p.c, __LINE__);
        p.order = {&p.eepsys, &p.strval1, &p.commandTable, &p.code, &p.strcon, &p.keyTable, &p.eepData, &p.heapRegion};
    }
}

// 8-9. The EEPROM area and its top: the second STRVAL, library data below it.
void PlaceTopArea(CardProgram& p)
{
    p.strval2.PlaceEndingAt(static_cast<uint16_t>(p.eepromEnd));
    p.certified = p.strval2.bytes.empty() ? p.eepromEnd + 1 : p.strval2.start;
    if (!LibraryModules(p.c).empty())
        p.certified = PlaceLibraryModules(p.c, p.certified);
    p.top = p.certified;
    if (!p.libraryData.bytes.empty()) {
        p.libraryData.PlaceEndingAt(static_cast<uint16_t>(p.top - 1));
        p.top = p.libraryData.start;
    }
}

// 10-12. System-area items.
void SetSystemAreaItems(CardProgram& p, const SelvandorImage& image, Label* ramStartup)
{
    Compilation& c = p.c;
    const MachineDescription& machine = p.machine;
    const EepromSystemLayout& layout = p.layout;
    SystemArea& items = p.items;
    items.Long(layout.zeros, 0);
    items.Long(layout.polynomial1, image.firstPolynomial);
    items.Long(layout.polynomial2, image.secondPolynomial);
    items.Address(layout.atr, LabelIn(p.eepData, "$ApplicationATR"));
    items.Address(layout.ats, LabelIn(p.eepData, "$ApplicationATS"));
    items.Address(layout.applicationId, c.declared.applicationIdLabel);
    items.Address(layout.ramStartup, ramStartup);
    Label* mainProgram = GlobalLabel(c, "$InitCode", lkSubroutine);
    items.Address(layout.mainProgram, mainProgram && mainProgram->address != kUndefinedAddress ? mainProgram : nullptr);
    items.Address(layout.errorHandler, ProcedureWithRole(c, roleErrorHandler));
    items.Address(layout.defaultCommand, LabelIn(p.eepData, "$DefaultCommand"));
    items.Address(layout.claInsFilter, ProcedureWithRole(c, roleClaInsFilter));
    for (uint16_t item : {layout.keyList, layout.acrList, layout.privilegeList, layout.flagList})
        items.Address(item, nullptr);
    const Region& ramData = c.backEnd.StaticRegion("RAMDATA");
    const Region& ramHeap = c.backEnd.StaticRegion("RAMHEAP");
    const Region& fileInfo = c.backEnd.StaticRegion("FILEINFO");
    if (machine.wideDataAddresses) {
        items.Word(layout.ramData, ramData.start);
        items.Word(layout.ramHeap, ramHeap.start);
        items.Word(layout.fileInformation, c.options.filesCount != 0 ? fileInfo.start : 0);
    } else {
        items.Byte(layout.ramData, static_cast<uint8_t>(ramData.start));
        items.Byte(layout.ramHeap, static_cast<uint8_t>(ramHeap.start));
        items.Byte(layout.fileInformation, static_cast<uint8_t>(fileInfo.start));
    }
    const uint16_t algorithm = c.options.enabledEncryption;
    if (machine.algorithms < 0x1000)
        items.Byte(layout.algorithm, static_cast<uint8_t>(algorithm));
    else
        items.Word(layout.algorithm, algorithm);
    items.Byte(layout.endByte, 0xFF);
    if (layout.marker != NoLayoutItem) {
        items.Byte(layout.marker, 0xE4);
        items.Byte(static_cast<uint16_t>(layout.marker + 1), 0x73);
    }
}

// 13. Line records.
void PackLineRecords(CardProgram& p)
{
    if (p.c.options.lineRecordsWanted)
        p.heapRegion.AddLineRecord(0xFFFF, 0, 0);
    for (Region* region : p.order)
        region->PackLineRecords();
    for (PCodeRegion* block : CodeBlocks(p.c.backEnd))
        block->PackLineRecords();
}

// 14. Placement.
void PlaceRegions(CardProgram& p)
{
    Compilation& c = p.c;
    auto exceeded = [&](uint32_t excess) {
        ReportFatalError(c, 370, static_cast<int>(excess), Plural(static_cast<int32_t>(excess)));
    };
    if (!p.systemAreaAtTop) {
        uint32_t address = p.eepromStart;
        for (Region* region : p.order) {
            region->Place(static_cast<uint16_t>(address));
            address += region->Length();
        }
        if (address > p.top)
            exceeded(address - p.top);
        // The operating system runs the conversion code only where it was linked for.
        if (!p.strval1.bytes.empty()
            && p.strval1.start != (OnImageA(p.machine) ? CARDOS_A_FLOAT_TEXT : CARDOS_B_FLOAT_TEXT))
            Fault(c, __LINE__);
        FinishEepromHeap(c, p.heap, static_cast<uint16_t>(p.top - 1));
        return;
    }
    p.eepsys.PlaceEndingAt(static_cast<uint16_t>(p.top - 1));
    uint32_t address = p.eepromStart;
    auto place = [&](Region& region, uint32_t notBelow) {
        if (address < notBelow) {
            p.gaps += notBelow - address;
            address = notBelow;
        }
        region.Place(static_cast<uint16_t>(address));
        address += region.Length();
    };
    place(p.commandTable, 0);
    place(p.code, 0);
    place(p.strcon, p.machine.firstLayoutBoundary);
    place(p.constants, p.eepromStart + p.machine.secondLayoutBoundary);
    place(p.keyTable, 0);
    place(p.eepData, 0);
    place(p.heapRegion, 0);
    if (address > p.eepsys.start)
        exceeded(address - p.eepsys.start);
    FinishEepromHeap(c, p.heap, static_cast<uint16_t>(p.eepsys.start - 1));
}

// 15-16. The patch data and the code blocks live in the EEPROM heap.
void AllocateHeapBlocks(CardProgram& p)
{
    if (!p.patch.bytes.empty())
        AllocateHeapBlock(p.c, p.heap, p.patch);
    for (PCodeRegion* block : CodeBlocks(p.c.backEnd))
        AllocateHeapBlock(p.c, p.heap, *block);
}

// 17-18. The command and key tables, the heap, and the key slots of library variables.
void SetTableAddresses(CardProgram& p)
{
    p.items.RegionStart(p.layout.commandTable, p.commandTable);
    p.items.RegionStart(p.layout.keyTable, p.keyTable);
    p.items.Word(p.layout.eepromHeap, p.heapRegion.start);
    for (const pcode::KeySlot& slot : p.machine.keySlots) {
        if (slot.offset < p.eepsys.start)
            Fault(p.c, __LINE__);
        if (VariableSymbol* variable = FindLibraryVariable(p.c, std::string(slot.variable)))
            p.eepsys.PatchWord(static_cast<uint16_t>(slot.offset - p.eepsys.start), variable->address);
    }
}

// 19. References.
void ResolveReferences(CardProgram& p)
{
    std::vector<Region*> resolved = p.order;
    for (PCodeRegion* block : CodeBlocks(p.c.backEnd))
        resolved.push_back(block);
    if (!p.patch.bytes.empty())
        resolved.push_back(&p.patch);
    resolved.push_back(&p.strval2);
    if (!p.libraryData.bytes.empty())
        resolved.push_back(&p.libraryData);
    for (Region* region : resolved)
        region->ResolveAddresses();
    for (auto& module : LibraryModules(p.c))
        ApplyModuleFixups(p.c, *module);
    for (Region* region : resolved) {
        region->RelocateFixupsAndSortLists();
    }
}

// 20. The EEPROM bytes: everything placed, copied at its address; the heap holds the blocks.
ImageRegion EepromBytes(CardProgram& p, int eepromAvailable)
{
    ImageRegion eeprom;
    eeprom.start = static_cast<uint16_t>(p.eepromStart);
    eeprom.fill = p.machine.ErasedEepromValue();
    eeprom.bytes.assign(static_cast<size_t>(eepromAvailable), eeprom.fill);
    auto copy = [&](const Region& region) {
        if (region.bytes.empty())
            return;
        if (region.start < p.eepromStart || region.start + region.bytes.size() > p.eepromEnd + 1)
            Fault(p.c, __LINE__);
        std::copy(region.bytes.begin(), region.bytes.end(), eeprom.bytes.begin() + (region.start - p.eepromStart));
    };
    for (Region* region : p.order)
        copy(*region);
    if (!p.patch.bytes.empty())
        copy(p.patch);
    for (PCodeRegion* block : CodeBlocks(p.c.backEnd))
        copy(*block);
    copy(p.libraryData);
    // Each module's gap above it keeps the erased value.
    for (auto& module : LibraryModules(p.c))
        copy(*module);
    copy(p.strval2);
    return eeprom;
}

// 21. Certification of the library code at the top.
void CertifyLibraryCode(Compilation& c, SelvandorImage& image, uint32_t certified)
{
    const MachineDescription& machine = c.machine;
    image.certStart = 0;
    image.certPath.clear();
    if (machine.certificationCount > 0 && certified <= machine.eepromEnd) {
        const size_t from = certified - machine.eepromStart;
        const DigestEntry digest =
            DesChunkHash(std::span<const uint8_t>(image.eeprom.bytes).subspan(from));
        const auto& list = machine.certificationList;
        const auto found = std::find(list.begin(), list.end(), digest);
        if (found == list.end())
            ReportFatalError(c, 385);
        image.certStart = static_cast<uint16_t>(certified);
        image.certPath = BuildSearchTable(static_cast<uint32_t>(list.size()),
                                    std::span<const DigestEntry>(list.data(), list.size()),
                                    static_cast<uint32_t>(found - list.begin()));
    }
}

}  // namespace

void SelvandorImage::FinishCardProgram(Compilation& c)
{
    CardProgram p(c, c.backEnd);
    PlaceConversionCodeAndRoot(p);
    SetAnswersAndClock(p);
    AddDefaultCommand(p);
    SetOptionByteAndCommandTable(p);
    OrderRegions(p);
    eepromAvailable = static_cast<int>(p.eepromEnd + 1 - p.eepromStart);
    PlaceTopArea(p);
    SetSystemAreaItems(p, *this, ramStartup_);
    PackLineRecords(p);
    PlaceRegions(p);
    AllocateHeapBlocks(p);
    eepromUsed = static_cast<int>(eepromAvailable - p.heap.freeSize - p.gaps);
    SetTableAddresses(p);
    ResolveReferences(p);
    eeprom = EepromBytes(p, eepromAvailable);
    CertifyLibraryCode(c, *this, p.certified);
    // 22. Relocation patches: only card configuration files carry symbol-patch records.
    relocations.clear();
    if (!c.machine.symbolPatches.empty())
        throw NotImplemented{"Relocation patches of card configurations"};
}

// ---- What the writers and the statistics take ---------------------------------------------------

ImageFileContents CollectCardImageFileContents(Compilation& c, const SelvandorImage& image)
{
    if (!image.finished)
        VQ_COMPILER_FAULT(c);
    const MachineDescription& machine = c.machine;
    ImageFileContents contents;
    contents.machineType = static_cast<int>(machine.type);
    contents.machineVersion = machine.version;
    if (machine.fromConfiguration) {
        contents.configFile = c.options.configFileName;
        contents.configMachineName = std::string(machine.name);
    }
    contents.eeprom = image.eeprom;
    contents.relocations = image.relocations;

    CardLoadRecord& load = contents.cardLoad;
    load.state = CardLoadState(static_cast<uint8_t>(c.options.cardState), static_cast<int>(machine.fileSystem));
    EepromWriteCommandBuilder builder;
    std::optional<uint16_t> keyTableWord;
    if (machine.type == mtAmbrel && machine.systemLayout->keyTable != NoLayoutItem)
        keyTableWord = static_cast<uint16_t>(c.backEnd.StaticRegion("EEPSYS").start + machine.systemLayout->keyTable);
    // The download is enciphered on models with transport key material: all of them Ambrel cards.
    std::optional<TransportKey> transport;
    if (machine.transportKeyMaterial) {
        if (machine.type != mtAmbrel)
            throw NotImplemented{"Transport encryption of downloads to this card"};
        transport = TransportKeySetting();
    }
    builder.Start(image.eeprom, keyTableWord, transport ? &*transport : nullptr);
    for (const RelocationPatch& patch : image.relocations)
        load.commands.push_back(builder.CommandForPatch(patch));
    for (LoadCommand command; builder.NextRange(command);)
        load.commands.push_back(command);
    const bool sorvik7 = machine.type == mtSorvik7;
    load.blocks = CardChecksumBlocks(image.eeprom, machine.checksumBlocks1K != 0,
                                     machine.fileSystem == 3 && image.certPath.empty(),
                                     [&](const uint8_t* data, size_t length) {
                                         return sorvik7 ? cardcomm::Crc16Ccitt(data, length)
                                                        : cardcomm::Crc16(data, length);
                                     });

    contents.writeCertSection = machine.certificationCount > 0;
    contents.certified = !image.certPath.empty();
    contents.certStart = image.certStart;
    contents.certPath = image.certPath;
    return contents;
}

ImageStatistics CollectCardImageStatistics(Compilation& c, const SelvandorImage& image)
{
    if (!image.finished)
        VQ_COMPILER_FAULT(c);
    ImageStatistics statistics;
    statistics.eepromUsed = image.eepromUsed;
    statistics.eepromSize = image.eepromAvailable;
    return statistics;
}

Label* LabelIn(const Region& region, const char* name)
{
    for (Link* item = region.labels; item; item = item->next) {
        auto* label = static_cast<Label*>(item);
        if (label->name == name)
            return label;
    }
    return nullptr;
}

}  // namespace compiler
