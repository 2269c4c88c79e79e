// The application image of the multi-application card: addresses from 0x4000, a 37-byte header,
// then the application's EEPROM regions (command table, code, string constants, EEPROM data and
// heap). The RAM data becomes start-up code that the card runs before the application. The
// application file (-OA) is exactly the header and the EEPROM bytes.
#include "compiler/back/BackEnd.h"

#include "compiler/back/Components.h"
#include "compiler/back/EepromData.h"
#include "compiler/back/StringCode.h"
#include "compiler/front/Compilation.h"

#include <array>

namespace compiler {

namespace {

constexpr uint16_t kApplicationBase = 0x4000;
constexpr uint16_t kRamHeapStart = 0x1000;
constexpr std::array<const char*, 5> kEepromRegions = {"CMDTAB", "PCODE", "STRCON", "EEPDATA", "EEPHEAP"};

// The address of a defined global symbol of that name (and kind, when given); 0 when there is none.
uint16_t AddressOf(Compilation& c, const char* name, int32_t kind = -1)
{
    Token* symbol = nullptr;
    if (!BTreeFind(c.symbols.global, name, &symbol) || (kind >= 0 && symbol->kind != kind))
        return 0;
    const uint16_t address = static_cast<Label*>(symbol)->address;
    return address == kUndefinedAddress ? 0 : address;
}

void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

// The RAM heap from 0x1000, RAMDATA after it, the system variables after that. The card sets the
// heap and the data with start-up code made from the image's RAM area: zeros up to the heap, then
// the heap and the data with their fix-ups.
void LayoutApplicationRam(Compilation& c, AppFileImage& image)
{
    BackEnd& backEnd = c.backEnd;
    Region& heap = backEnd.StaticRegion("RAMHEAP");
    Region& data = backEnd.StaticRegion("RAMDATA");
    Region& system = backEnd.StaticRegion("RAMSYS");
    heap.PutByte(0xFF);
    heap.Place(kRamHeapStart);
    data.Place(static_cast<uint16_t>(heap.start + heap.Length()));
    system.Place(static_cast<uint16_t>(data.start + data.Length()));
    for (Region* region : {&data, &heap, &system}) {
        region->RelocateFixupsAndSortLists();
    }

    image.ram = std::make_unique<Region>(c, "RAM", regionRam);
    Region& ram = *image.ram;
    ram.Place(0);
    ram.bytes.assign(kRamHeapStart, 0x00);
    ram.bytes.insert(ram.bytes.end(), heap.bytes.begin(), heap.bytes.end());
    ram.bytes.insert(ram.bytes.end(), data.bytes.begin(), data.bytes.end());
    // The fix-ups of both (ascending, the heap's first) now belong to the RAM area.
    Link* tail = heap.fixups;
    while (tail && tail->next)
        tail = tail->next;
    if (tail)
        tail->next = data.fixups;
    ram.fixups = heap.fixups ? heap.fixups : data.fixups;
    heap.fixups = data.fixups = nullptr;

    PCodeRegion& code = backEnd.MainCodeRegion();
    backEnd.currentCodeRegion = &code;
    code.writePosition = code.Length();
    image.startupCode = c.symbols.arena.Make<Label>(lkLabel);
    code.DefineLabel(*image.startupCode);
    // The targets of the copied fix-ups (string constants an initial value points to) go into the
    // global label table, so that the debug file numbers the symbols the start-up code refers to.
    ram.GenerateDataInitCode(dataInitGlobal);
    FinishDataInitCode(c, data);
    code.Emit(pcode::Opcode::EXIT);
}

void LayoutApplicationEeprom(Compilation& c, AppFileImage& image)
{
    BackEnd& backEnd = c.backEnd;
    Region& heap = backEnd.StaticRegion("EEPHEAP");
    if (c.options.lineRecordsWanted)
        heap.AddLineRecord(0xFFFF, 0, 0);
    uint32_t address = kApplicationBase + AppFileImage::HeaderSize;
    for (const char* name : kEepromRegions) {
        Region& region = backEnd.StaticRegion(name);
        region.PackLineRecords();
        region.Place(static_cast<uint16_t>(address));
        address += region.Length();
    }

    const uint32_t needed = heap.Length();
    uint32_t size = needed;
    if (c.options.heapSize >= 0) {
        size = static_cast<uint32_t>(c.options.heapSize);
        if (size < needed || size == needed + 1)
            ReportFatalError(c, 10);
    }
    EepromHeap eepromHeap(heap);
    FinishEepromHeap(c, eepromHeap, static_cast<uint16_t>(heap.start + size));

    for (const char* name : kEepromRegions)
        backEnd.StaticRegion(name).ResolveAddresses();
    image.eeprom = ImageRegion{};
    image.eeprom.start = kApplicationBase + AppFileImage::HeaderSize;
    image.eeprom.fill = c.machine.ErasedEepromValue();
    for (const char* name : kEepromRegions) {
        Region& region = backEnd.StaticRegion(name);
        region.RelocateFixupsAndSortLists();
        image.eeprom.bytes.insert(image.eeprom.bytes.end(), region.bytes.begin(), region.bytes.end());
    }
    if (image.eeprom.start + image.eeprom.bytes.size() > 0x10000)
        VQ_COMPILER_FAULT(c);
}

void BuildApplicationHeader(Compilation& c, AppFileImage& image)
{
    BackEnd& backEnd = c.backEnd;
    std::vector<uint8_t>& header = image.header;
    header = {'V', 'Q', 'A', 'F', 0x0A, 0x01, 0x00, 0x01, 0x10, 0x00, 0x40, 0x00};
    header.resize(AppFileImage::HeaderSize, 0);
    const Region& commands = backEnd.StaticRegion("CMDTAB");
    const Region& heap = backEnd.StaticRegion("EEPHEAP");
    const bool heapUsed = heap.Length() > 1;
    PutBigEndian(header, 12, image.stackSize);
    PutBigEndian(header, 14,
                 static_cast<uint16_t>(backEnd.StaticRegion("RAMDATA").Length() +
                                       backEnd.StaticRegion("RAMHEAP").Length()));
    PutBigEndian(header, 16, AddressOf(c, "$ApplicationID"));
    PutBigEndian(header, 18, image.startupCode->address);
    PutBigEndian(header, 20, AddressOf(c, "$InitCode"));
    PutBigEndian(header, 22, commands.Length() ? commands.start : 0);
    PutBigEndian(header, 24, backEnd.StaticRegion("EEPDATA").start);
    PutBigEndian(header, 26, heapUsed ? heap.start : 0);
    PutBigEndian(header, 28, heapUsed ? static_cast<uint16_t>(heap.start + heap.Length()) : 0);
    PutBigEndian(header, 30, AddressOf(c, "ErrorHandler", lkSubroutine));
    // The default command's entry is a label of EEPDATA, not a global symbol.
    const Label* defaultCommand = LabelIn(backEnd.StaticRegion("EEPDATA"), "$DefaultCommand");
    PutBigEndian(header, 32, defaultCommand ? defaultCommand->address : 0);
    PutBigEndian(header, 34, AddressOf(c, "ClaInsFilter", lkSubroutine));
    header[36] = c.machine.pragmaFlagByte;
}

}  // namespace

void AppFileImage::Finish(Compilation& c)
{
    LayoutApplicationRam(c, *this);
    LayoutApplicationEeprom(c, *this);
    BuildApplicationHeader(c, *this);
    finished = true;
}

std::vector<uint8_t> ApplicationImageBytes(Compilation& c)
{
    auto* application = dynamic_cast<AppFileImage*>(c.backEnd.image);
    if (!application || !application->finished)
        VQ_COMPILER_FAULT(c);
    std::vector<uint8_t> bytes = application->header;
    bytes.insert(bytes.end(), application->eeprom.bytes.begin(), application->eeprom.bytes.end());
    return bytes;
}

ImageFileContents CollectApplicationImageFileContents(Compilation& c, const AppFileImage& image)
{
    if (!image.finished)
        VQ_COMPILER_FAULT(c);
    ImageFileContents contents;
    contents.machineType = static_cast<int>(c.machine.type);
    contents.machineVersion = c.machine.version;
    if (c.machine.fromConfiguration) {
        contents.configFile = c.options.configFileName;
        contents.configMachineName = std::string(c.machine.name);
    }
    contents.applicationState = static_cast<uint8_t>(c.options.cardState);
    contents.loadActions = WriteLoadSequence(c, false);
    contents.writeCertSection = c.machine.certificationCount > 0;
    return contents;
}

void WriteApplicationFile(Compilation& c, VirtualMachineImage& image, const std::string& name)
{
    auto* application = dynamic_cast<AppFileImage*>(&image);
    if (!application || !application->finished)
        VQ_COMPILER_FAULT(c);
    OutputFile file;
    file.Open(c, name);
    file.Write(application->header.data(), application->header.size());
    file.Write(application->eeprom.bytes.data(), application->eeprom.bytes.size());
    file.Close();
}

}  // namespace compiler
