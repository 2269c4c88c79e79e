// Placement of variables and arrays: the region of each storage class, array bounds and their
// descriptors, and the array data with its initial values.
#include "compiler/back/EepromData.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Messages.h"

#include <cstdio>

namespace compiler {

namespace {

constexpr int kMaxDimensions = 32;

// Read-only data goes to CONST on machines whose option byte says so (with the alternative region
// order, which also keeps the computed-jump tables there).
bool ReadOnlyDataInConst(const Compilation& c)
{
    return (c.machine.optionByte & pcode::moSystemAreaAtTop) != 0;
}

Region& EepromDataRegion(Compilation& c, const VariableSymbol& variable)
{
    return c.backEnd.StaticRegion(variable.readOnly && ReadOnlyDataInConst(c) ? "CONST" : "EEPDATA");
}

bool IsEepromDataRegion(const Region& region)
{
    return region.name == "EEPDATA" || region.name == "CONST" || region.name == "LIBDATA";
}

// The region of a plain (non-array) variable by its storage class.
Region& PlainVariableRegion(Compilation& c, VariableSymbol& variable, bool markLibraryData)
{
    switch (variable.storageClass) {
    case scEeprom:
        if (c.options.libDataNesting > 0) {
            variable.libraryData = variable.libraryData || markLibraryData;
            return c.backEnd.StaticRegion("LIBDATA");
        }
        return EepromDataRegion(c, variable);
    case scPublic:
    case scStatic: return c.backEnd.StaticRegion("RAMDATA");
    case scPrivate: return c.backEnd.StaticRegion("FRAME");
    default: VQ_COMPILER_FAULT(c);
    }
}

// Classes 1 and 2 use 8-bit RAM addresses only on machines without 16-bit data addresses.
bool HasEffectiveStaticAddress(const Compilation& c, StorageClass storage)
{
    return storage == scEeprom ||
           ((storage == scPublic || storage == scStatic) && c.machine.wideDataAddresses);
}

bool OptionBaseExplicit(const Compilation& c)
{
    return c.options.optionBase == kOptionBaseExplicit;
}

int32_t OptionBase(const Compilation& c)
{
    return OptionBaseExplicit(c) ? 0 : c.options.optionBase;
}

// The length before a data block in a RAM region: a word with 16-bit data addresses, else a byte.
void PutRamLength(Compilation& c, Region& region, uint32_t length)
{
    if (c.machine.wideDataAddresses)
        region.PutWord(static_cast<uint16_t>(length));
    else
        region.PutByte(static_cast<uint8_t>(length));
}

void PutLength(Compilation& c, Region& region, uint32_t length)
{
    if (region.kind == regionRam)
        PutRamLength(c, region, length);
    else
        region.PutWord(static_cast<uint16_t>(length));
}

// The length before a data block: the data-block header in the EEPROM heap, else as PutLength.
void PutBlockLength(Compilation& c, Region& region, uint32_t length)
{
    if (region.name == "EEPHEAP")
        PutDataHeader(c, region, static_cast<uint16_t>(length), false);
    else
        PutLength(c, region, length);
}

// The open last dimension gets as many elements as the items need, rounded up to whole rows of
// the other dimensions; the new element count.
uint32_t CloseOpenDimension(ArrayBounds& bounds, uint32_t items, uint32_t otherExtents)
{
    const uint32_t extent = (items + otherExtents - 1) / otherExtents;
    const int last = bounds.dims - 1;
    bounds.upper[last] = bounds.lower[last] + static_cast<int32_t>(extent) - 1;
    return otherExtents * extent;
}

// The String elements of an array whose data lies in the EEPROM heap: the reference words come
// first, each string constant is placed behind them as a heap string of its own and its reference
// is entered at its element. An empty string leaves the reference 0. The element count.
uint32_t PlaceHeapStrings(Compilation& c, Region& heap, ArrayBounds& bounds, uint32_t count,
                          uint32_t otherExtents)
{
    SourceInput& in = c.source;
    std::vector<std::string> items;
    do {
        std::unique_ptr<Exp_Constant> item = ParseConstantExpression(c, 0);
        if (!item->IsString())
            ReportFatalError(c, 185);
        items.push_back(item->Text());
    } while ((bounds.open || items.size() < count) && in.Accept(tkComma));
    if (bounds.open)
        count = CloseOpenDimension(bounds, static_cast<uint32_t>(items.size()), otherExtents);
    const uint16_t references = heap.writePosition;
    heap.PutFill(count * 2, 0);
    for (size_t element = 0; element < items.size(); ++element) {
        const std::string& text = items[element];
        if (text.empty())
            continue;
        Label& stored = heap.PutStringConstant(reinterpret_cast<const uint8_t*>(text.data()),
                                               static_cast<uint32_t>(text.size()));
        heap.AddFixupAt(stored, static_cast<uint16_t>(references + 2 * element));
    }
    return count;
}

// A Private array's descriptor receives the frame address of its data when the procedure is
// entered: PUFAB data, POFWB descriptor at the start of the procedure's code.
void StoreFrameDataAddress(Compilation& c, VariableSymbol& variable, Label& data)
{
    auto& blocks = c.statements.blocks;
    if (blocks.empty() || blocks.front()->blockKind != bkProcedure)
        VQ_COMPILER_FAULT(c);
    auto& procedure = static_cast<ProcedureBlock&>(*blocks.front());
    PCodeRegion& code = c.backEnd.Code();
    RegionState saved;
    code.SetState(saved, procedure.start);
    const RegionState insertion = code.GetState();
    code.EmitReference(pcode::Opcode::PUFAB, fixByte, data, 0);
    code.EmitReference(pcode::Opcode::POFWB, fixByte, variable, 0);
    code.RelocateSince(saved, insertion);
}

// Inserts bytes at a position remembered as a region state and moves what follows behind them.
template <class Put>
void InsertAt(Region& region, const RegionState& at, Put put)
{
    RegionState saved;
    region.SetState(saved, at);
    put();
    region.RelocateSince(saved, at);
}

uint32_t Extent(const ArrayBounds& bounds, int dimension)
{
    return static_cast<uint32_t>(bounds.upper[dimension] - bounds.lower[dimension] + 1);
}

// A data label that no symbol of the table has yet: "<name> Data", else "<name> D000", ...
Label* MakeDataLabel(Compilation& c, const VariableSymbol& variable, SymbolTable& table)
{
    char name[64];
    snprintf(name, sizeof name, "%.34s Data", variable.name.c_str());
    for (int i = 0; BTreeFind(table, name); ++i)
        snprintf(name, sizeof name, "%.34s D%03d", variable.name.c_str(), i);
    Label* label = c.symbols.arena.Make<Label>(lkLabel, name);
    BTreeAdd(table, label);
    return label;
}

void CheckArraySize(Compilation& c, const VariableSymbol& variable, const ArrayBounds& bounds,
                    uint32_t count, uint32_t size)
{
    if (count > 0x3FFF || size > DataLengthLimit(c))
        ReportFatalError(c, 315);
    if (!HasEffectiveStaticAddress(c, variable.storageClass) &&
        (size > 255 || (bounds.dynamic && size > 127)))
        ReportFatalError(c, 316);
}

}  // namespace

// ---- Plain variables ---------------------------------------------------------------------------

void AllocateVariable(Compilation& c, VariableSymbol& variable)
{
    Region& region = PlainVariableRegion(c, variable, true);
    if (IsEepromDataRegion(region))
        region.AddLineRecord();
    region.AllocateVariable(variable, variable.type->Size());
}

void AllocateInitialisedVariable(Compilation& c, VariableSymbol& variable)
{
    Region& region = PlainVariableRegion(c, variable, false);
    if (IsEepromDataRegion(region))
        region.AddLineRecord();
    region.DefineLabel(variable);
    if (variable.type->kind == dkString && region.kind == regionRam)
        variable.stringState = 0;
    variable.type->ParseInitialData(c, region);
}

// ---- Bounds ------------------------------------------------------------------------------------

void GenerateBounds(Compilation& c, int32_t lower, int32_t upper)
{
    PCodeRegion& code = c.backEnd.Code();
    if (c.machine.wideFrame) {
        code.GenerateWordConstant(static_cast<uint16_t>(lower));
        code.GenerateWordConstant(static_cast<uint16_t>(upper));
    } else {
        code.GenerateWordConstant(PackBounds(c, lower, upper));
    }
}

void PutBounds(Compilation& c, Region& region, int32_t lower, int32_t upper)
{
    if (c.machine.wideFrame) {
        region.PutWord(static_cast<uint16_t>(lower));
        region.PutWord(static_cast<uint16_t>(upper));
    } else {
        region.PutWord(PackBounds(c, lower, upper));
    }
}

void ParseArrayBounds(Compilation& c, ArrayBounds& bounds)
{
    SourceInput& in = c.source;
    bounds = ArrayBounds{};
    if (in.Accept(tkRightParen)) {
        bounds.noBounds = bounds.open = true;
        bounds.dims = 1;
        bounds.lower[0] = bounds.upper[0] = OptionBase(c);
        return;
    }
    if (in.IsNext(tkComma)) {
        bounds.noBounds = true;
        bounds.dims = 1;
        while (in.Accept(tkComma)) {
            if (++bounds.dims > kMaxDimensions)
                ReportFatalError(c, 311);
        }
        in.Expect(tkRightParen);
        return;
    }
    bounds.constant = true;
    for (;;) {
        const int dimension = bounds.dims++;
        ExpressionPtr first = ParseExpression(c, 0);
        ExpressionPtr second;
        if (in.Accept(kwTo)) {
            second = ParseExpression(c, 0);
        } else {
            if (OptionBaseExplicit(c))
                ReportFatalError(c, 320);
            second = std::move(first);
            first = MakeNode<Exp_Constant>(c, c, OptionBase(c));
        }
        if (bounds.constant && first->IsConstant() && second->IsConstant()) {
            first->ConvertTo(c, dkInteger);
            second->ConvertTo(c, dkInteger);
            bounds.lower[dimension] = static_cast<Exp_Constant&>(*first).IntegerValue();
            bounds.upper[dimension] = static_cast<Exp_Constant&>(*second).IntegerValue();
            if (bounds.upper[dimension] < bounds.lower[dimension])
                ReportFatalError(c, 317);
        } else {
            // From the first bound known only at run time on, the bounds are pushed as code.
            if (bounds.constant) {
                for (int earlier = 0; earlier < dimension; ++earlier)
                    GenerateBounds(c, bounds.lower[earlier], bounds.upper[earlier]);
                bounds.constant = false;
            }
            first->GenerateValue(c, dkInteger);
            second->GenerateValue(c, dkInteger);
            if (!c.machine.wideFrame)
                c.backEnd.Code().Emit(pcode::Opcode::BOUNDA);
        }
        if (in.Accept(tkRightParen))
            return;
        in.Expect(tkComma);
        if (bounds.dims == kMaxDimensions)
            ReportFatalError(c, 311);
        if (in.Accept(tkRightParen)) {
            // An open last dimension: its size comes from the number of initial values.
            if (!bounds.constant)
                ReportFatalError(c, 188);
            bounds.open = true;
            const int last = bounds.dims++;
            if (OptionBaseExplicit(c))
                ReportWarning(c, 319);
            bounds.lower[last] = bounds.upper[last] = OptionBase(c);
            return;
        }
    }
}

void GenerateArrayAllocation(Compilation& c, const ArrayType& type, VariableSymbol& variable,
                             const ArrayBounds& bounds)
{
    PCodeRegion& code = c.backEnd.Code();
    if (bounds.constant) {
        for (int dimension = 0; dimension < bounds.dims; ++dimension)
            GenerateBounds(c, bounds.lower[dimension], bounds.upper[dimension]);
    }
    variable.GeneratePushAddress(c, 0);
    if (type.dimensions != 0) {
        if (type.dimensions != bounds.dims)
            ReportFatalError(c, 187);
    } else {
        code.Emit(pcode::Opcode::CHKDIM, static_cast<uint8_t>(bounds.dims));
    }
    code.AddValueFixup(bounds.dims);
    code.Emit(pcode::Opcode::ALLOCA);
}

// ---- Arrays ------------------------------------------------------------------------------------

namespace {

// Settles what the bounds say once it is known whether initial data follow, and gives the
// variable its array type. A Private dynamic array with constant bounds pushes them as code for its ALLOCA.
DataType* SettleBounds(Compilation& c, VariableSymbol& variable, ArrayBounds& bounds, bool initialised)
{
    const StorageClass storage = variable.storageClass;
    if (bounds.noBounds) {
        if (initialised) {
            if (bounds.dims > 1)
                ReportFatalError(c, 313);
            bounds.noBounds = false;
            bounds.constant = true;
        } else {
            bounds.dynamic = true;
            bounds.constant = bounds.open = false;
            if (storage == scEeprom)
                c.backEnd.uninitialisedEepromData = true;
        }
    } else if (!bounds.constant) {
        bounds.dynamic = true;
    }

    DataType* type = MakeArrayType(c, variable.type, &bounds);
    variable.type = type;
    if (bounds.open && !initialised)
        ReportFatalError(c, 318);
    if (storage == scPrivate && bounds.dynamic) {
        if (initialised)
            ReportFatalError(c, 312);
        if (bounds.constant) {
            for (int dimension = 0; dimension < bounds.dims; ++dimension)
                GenerateBounds(c, bounds.lower[dimension], bounds.upper[dimension]);
            bounds.constant = false;
        }
    } else if (initialised && !bounds.constant) {
        ReportFatalError(c, 314);
    }
    return type;
}

// The region of the array's descriptor.
Region& DescriptorRegion(Compilation& c, VariableSymbol& variable, const ArrayBounds& bounds)
{
    if (variable.predefined)
        return c.backEnd.StaticRegion("RAMSYS");
    if (variable.storageClass == scPrivate)
        return c.backEnd.StaticRegion("FRAME");
    if (variable.storageClass != scEeprom && bounds.dynamic)
        return c.backEnd.StaticRegion("RAMDATA");
    return EepromDataRegion(c, variable);
}

// The region of the array's data block.
Region& DataBlockRegion(Compilation& c, VariableSymbol& variable, const ArrayBounds& bounds)
{
    if (variable.storageClass == scEeprom) {
        Region& block = bounds.dynamic ? c.backEnd.StaticRegion("EEPHEAP") : EepromDataRegion(c, variable);
        block.AddLineRecord();
        return block;
    }
    if (variable.storageClass == scPrivate)
        return c.backEnd.StaticRegion("FRAME");
    return c.backEnd.StaticRegion(bounds.dynamic ? "RAMHEAP" : "RAMDATA");
}

// An array without data at compile time: an empty descriptor, and ALLOCA at run time when bounds
// were given (they were pushed as code before).
void PlaceEmptyDescriptor(Compilation& c, VariableSymbol& variable, const ArrayBounds& bounds,
                          Region& descriptor, uint8_t dimensionByte, uint16_t boundsSize,
                          const DataType& element)
{
    if (variable.readOnly)
        ReportFatalError(c, 131);
    descriptor.PutWord(0);
    descriptor.PutByte(static_cast<uint8_t>(element.Size()));
    descriptor.PutByte(dimensionByte);
    descriptor.PutFill(static_cast<uint32_t>(bounds.dims) * boundsSize, 0);
    if (!bounds.noBounds) {
        PCodeRegion& code = c.backEnd.Code();
        variable.GeneratePushAddress(c, 0);
        code.AddValueFixup(bounds.dims);
        code.Emit(pcode::Opcode::ALLOCA);
    }
}

// The array's elements in its data block: zeros, or the initial data that follow in the source
// (an open last dimension takes as many as are given). Returns the number of elements.
uint32_t PlaceElements(Compilation& c, VariableSymbol& variable, ArrayBounds& bounds, Region& block,
                       DataType& element, bool initialised, uint32_t count, uint32_t otherExtents)
{
    const uint32_t elementSize = element.Size();
    const uint16_t dataStart = block.writePosition;
    if (!initialised) {
        block.PutFill(count * elementSize, 0);
        return count;
    }
    if (element.kind == dkString && block.name == "EEPHEAP")
        return PlaceHeapStrings(c, block, bounds, count, otherExtents);
    if (element.kind == dkString && block.kind == regionRam)
        variable.stringState = 0;
    uint32_t items = 0;
    do {
        element.ParseInitialData(c, block);
        ++items;
    } while ((bounds.open || items < count) && c.source.Accept(tkComma));
    if (bounds.open)
        count = CloseOpenDimension(bounds, items, otherExtents);
    const uint32_t written = block.writePosition - dataStart;
    block.PutFill(count * elementSize - written, 0);
    return count;
}

}  // namespace

DataType* PlaceVariable(Compilation& c, VariableSymbol& variable, ArrayBounds& bounds)
{
    DataType* element = variable.type;
    const bool initialised = !variable.predefined && c.source.Accept(tkEqual);
    const StorageClass storage = variable.storageClass;
    DataType* type = SettleBounds(c, variable, bounds, initialised);

    Region& descriptor = DescriptorRegion(c, variable, bounds);
    if (IsEepromDataRegion(descriptor))
        descriptor.AddLineRecord();
    descriptor.DefineLabel(variable);
    const auto dimensionByte = static_cast<uint8_t>(bounds.dims | (bounds.dynamic ? 0x80 : 0));
    const uint16_t boundsSize = static_cast<uint16_t>(c.machine.wideFrame ? 4 : 2);
    if (bounds.noBounds || (!bounds.constant && !bounds.open)) {
        PlaceEmptyDescriptor(c, variable, bounds, descriptor, dimensionByte, boundsSize, *element);
        return type;
    }

    // The descriptor: the data's address, the element size, the dimensions and their bounds.
    if (bounds.dynamic && variable.readOnly)
        ReportFatalError(c, 131);
    SymbolTable& table =
        storage == scEeprom || storage == scPublic ? c.symbols.global : LocalSymbolTable(c);
    Label* data = MakeDataLabel(c, variable, table);
    if (storage == scPrivate)
        StoreFrameDataAddress(c, variable, *data);
    else
        descriptor.AddFixup(*data, fixWord);
    descriptor.PutWord(0);
    descriptor.PutByte(static_cast<uint8_t>(element->Size()));
    descriptor.PutByte(dimensionByte);
    const int lastKnown = bounds.open ? bounds.dims - 1 : bounds.dims;
    uint32_t count = 1;
    for (int dimension = 0; dimension < lastKnown; ++dimension) {
        PutBounds(c, descriptor, bounds.lower[dimension], bounds.upper[dimension]);
        count *= Extent(bounds, dimension);
        if (count > 0x3FFF)
            ReportFatalError(c, 315);
    }
    const RegionState openBounds = descriptor.GetState();
    const uint32_t otherExtents = count;  // of the dimensions before an open one
    const uint32_t elementSize = element->Size();
    CheckArraySize(c, variable, bounds, count, count * elementSize);

    // The data block, behind its length.
    Region& block = DataBlockRegion(c, variable, bounds);
    const RegionState lengthAt = block.GetState();
    if (!bounds.open)
        PutBlockLength(c, block, count * elementSize);
    block.DefineLabel(*data);
    count = PlaceElements(c, variable, bounds, block, *element, initialised, count, otherExtents);
    if (bounds.open) {
        // The size is known now: the length and the open dimension's bounds go in at the places
        // kept for them; the length first, as it lies behind the descriptor in a shared region.
        CheckArraySize(c, variable, bounds, count, count * elementSize);
        InsertAt(block, lengthAt, [&] { PutBlockLength(c, block, count * elementSize); });
        const int last = bounds.dims - 1;
        InsertAt(descriptor, openBounds,
                 [&] { PutBounds(c, descriptor, bounds.lower[last], bounds.upper[last]); });
    }
    // A static array whose descriptor lies in EEPROM is addressed as EEPROM data from now on.
    if ((storage == scPublic || storage == scStatic) && !bounds.dynamic)
        variable.storageClass = scEeprom;
    return type;
}

}  // namespace compiler
