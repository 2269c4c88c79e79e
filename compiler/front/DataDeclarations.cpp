// The data declarations Dim, Public, Private, Static and Eeprom, their AT clauses, and ReDim. The
// types, bounds and the placement of the variables and their initial data are DataTypes.cpp's and
// Variables.cpp's; this is the statement syntax around them.
#include "compiler/front/DataDeclarations.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Placeholders.h"

namespace compiler {

namespace {

bool ReadOnlyDataInConst(const Compilation& c)
{
    return (c.machine.optionByte & pcode::moSystemAreaAtTop) != 0;
}

// A constant of integer kind (Byte, Integer or Long); message 193 otherwise. A "=" after it is
// not a comparison: it is refused as initial data.
int32_t ParseIntegerKindConstant(Compilation& c)
{
    std::unique_ptr<Exp_Constant> value = ParseConstantExpression(c, pfNoEquals);
    const DataKind kind = value->Kind();
    if (kind != dkByte && kind != dkInteger && kind != dkLong)
        ReportFatalError(c, 193);
    return value->IntegerValue();
}

// The fixed-address ranges of the machine: its own list, or the built-in list of the Ambrel
// configurations that carry none.
std::span<const pcode::AtWindow> AtWindows(const Compilation& c)
{
    if (c.machine.builtInAtWindows)
        return pcode::BuiltInAtWindows;
    return c.machine.atWindows;
}

void PlaceAtAddress(Compilation& c, VariableSymbol& variable)
{
    const auto address = static_cast<uint16_t>(ParseIntegerKindConstant(c));
    if (variable.storageClass == scPrivate)
        variable.storageClass = scStatic;
    variable.at = true;
    variable.readOnly = true;
    if (!c.machine.wideDataAddresses && address > 255 && variable.storageClass != scEeprom)
        ReportFatalError(c, 126);
    const uint32_t end = uint32_t{address} + variable.type->Size();
    bool held = false;
    for (const pcode::AtWindow& window : AtWindows(c)) {
        if (window.address <= address && uint32_t{window.address} + window.length >= end)
            held = true;
    }
    if (!held)
        ReportFatalError(c, 297);
    // No storage: the variable names those bytes.
    variable.address = address;
}

// The region that holds the second variable of "var1 AT var2", for the first one's label.
Region* RegionOfVariable(Compilation& c, const VariableSymbol& second, const VariableSymbol& first)
{
    switch (second.storageClass) {
    case scEeprom:
        if (second.libraryData)
            return &c.backEnd.StaticRegion("LIBDATA");
        if (first.readOnly && ReadOnlyDataInConst(c))
            return &c.backEnd.StaticRegion("CONST");
        return &c.backEnd.StaticRegion("EEPDATA");
    case scPublic:
    case scStatic: return &c.backEnd.StaticRegion("RAMDATA");
    default: return nullptr;  // a frame offset needs no label
    }
}

void PlaceAtVariable(Compilation& c, VariableSymbol& variable, VariableSymbol& second)
{
    SourceInput& in = c.source;
    if (!second.type->IsFixedSize())
        ReportFatalError(c, 253);
    const StorageClass first = variable.storageClass;
    const StorageClass other = second.storageClass;
    const bool bothStatic = (first == scPublic || first == scStatic) && (other == scPublic || other == scStatic);
    if (first == scPrivate && (other == scPublic || other == scStatic))
        variable.storageClass = scStatic;
    else if (first != other && !bothStatic)
        ReportFatalError(c, 111);
    if (variable.readOnly != second.readOnly)
        ReportFatalError(c, 129);
    int32_t offset = 0;
    if (in.IsNext(tkMinus))
        ReportFatalError(c, 298);
    if (in.Accept(tkPlus))
        offset = ParseIntegerKindConstant(c);
    if (offset < 0 || offset + variable.type->Size() > second.type->Size())
        ReportFatalError(c, 298);
    const auto address = static_cast<uint16_t>(second.address + offset);
    variable.at = second.at;
    if (second.at) {
        variable.address = address;
        return;
    }
    if (Region* region = RegionOfVariable(c, second, variable))
        region->DefineLabelAt(variable, address);
    else
        variable.address = address;
}

void ParseAtClause(Compilation& c, VariableSymbol& variable)
{
    SourceInput& in = c.source;
    if (!variable.type->IsFixedSize())
        ReportFatalError(c, 253);
    if (in.Accept(tkVariable))
        PlaceAtVariable(c, variable, *static_cast<VariableSymbol*>(in.CurrentTokenPointer()));
    else
        PlaceAtAddress(c, variable);
}

VariableSymbol& NewVariable(Compilation& c, StorageClass storage, const std::string& name)
{
    auto* variable = c.symbols.arena.Make<VariableSymbol>();
    variable->Init(c, storage, name.c_str());
    return *variable;
}

// "As" type, else the type of the name.
DataType* ParseDeclaredType(Compilation& c, const std::string& name)
{
    if (c.source.Accept(kwAs))
        return ParseTypeName(c);
    return GetScalarType(c, KindOfName(c, name));
}

void ParseOneDeclaration(Compilation& c, StorageClass storage, bool dynamic, bool readOnly)
{
    SourceInput& in = c.source;
    if (!in.AcceptDefinedName())
        ReportFatalError(c, 178, "Variable name");
    const Token& token = *in.CurrentTokenPointer();
    if (token.kind != tkNewName)
        ReportFatalError(c, 76, token.name);
    const std::string name = token.name;
    VariableSymbol& variable = NewVariable(c, storage, name);
    variable.readOnly = readOnly;
    ArrayBounds bounds;
    const bool isArray = in.Accept(tkLeftParen);
    if (isArray) {
        ParseArrayBounds(c, bounds);
        bounds.dynamic = bounds.dynamic || dynamic;
    }
    variable.type = ParseDeclaredType(c, name);
    if (isArray) {
        PlaceVariable(c, variable, bounds);
        return;
    }
    if (in.Accept(kwAt)) {
        ParseAtClause(c, variable);
        if (in.IsNext(tkEqual))
            ReportFatalError(c, 127);
        return;
    }
    if (in.Accept(tkEqual)) {
        AllocateInitialisedVariable(c, variable);
        return;
    }
    if (readOnly)
        ReportFatalError(c, 128);
    AllocateVariable(c, variable);
    if (variable.storageClass == scEeprom && variable.type->kind == dkString)
        c.backEnd.eepromStrings = true;
}

}  // namespace

void ParseDataDeclaration(Compilation& c, StorageClass storage)
{
    SourceInput& in = c.source;
    // Static and Private declarations belong to a procedure: at the top level, the main program's.
    if (storage == scStatic || storage == scPrivate)
        OpenInitCode(c);
    bool dynamic = in.Accept(kwDynamic);
    bool readOnly = in.Accept(kwReadOnly);
    if (readOnly && !dynamic)
        dynamic = in.Accept(kwDynamic);
    if (dynamic && readOnly)
        ReportFatalError(c, 130);
    do {
        ParseOneDeclaration(c, storage, dynamic, readOnly);
    } while (in.Accept(tkComma));
    ExpectEndOfStatement(c);
}

void ParseReDimStatement(Compilation& c)
{
    SourceInput& in = c.source;
    OpenInitCode(c);
    do {
        VariableSymbol* variable = nullptr;
        std::string name;
        if (in.Accept(tkNewName)) {
            name = in.CurrentTokenPointer()->name;
            const int implicitMode = c.statements.implicitMode;
            if (implicitMode == 1 && !c.options.silent)
                ReportFatalError(c, 263, name);
            if (implicitMode == 0 && !c.options.silent)
                ReportWarning(c, 264, "Array", name);
        } else if (in.Accept(tkVariable)) {
            variable = static_cast<VariableSymbol*>(in.CurrentTokenPointer());
            name = variable->name;
            if (variable->type->kind != dkArray)
                ReportFatalError(c, 257);
            if (variable->readOnly)
                ReportFatalError(c, 132);
            if (!static_cast<const ArrayType*>(variable->type)->dynamic)
                ReportFatalError(c, 258);
        } else {
            ReportFatalError(c, 178, "Variable name");
        }
        in.Expect(tkLeftParen);
        ArrayBounds bounds;
        ParseArrayBounds(c, bounds);
        if (bounds.noBounds)
            ReportFatalError(c, 259);
        if (variable) {
            if (in.Accept(kwAs)) {
                DataType* element = ParseTypeName(c);
                if (element != static_cast<const ArrayType*>(variable->type)->element)
                    ReportFatalError(c, 260, name);
            }
        } else {
            variable = &NewVariable(c, static_cast<StorageClass>(c.statements.defaultStorageClass), name);
            variable->type = ParseDeclaredType(c, name);
        }
        if (in.IsNext(tkEqual))
            ReportFatalError(c, 261);
        if (variable->type->kind != dkArray) {
            // A new array: an empty dynamic descriptor of as many dimensions, filled at run time.
            ArrayBounds empty;
            empty.noBounds = true;
            empty.dims = bounds.dims;
            PlaceVariable(c, *variable, empty);
        }
        const auto& type = static_cast<const ArrayType&>(*variable->type);
        if (type.element->kind == dkString) {
            variable->GeneratePushAddress(c, 0);
            c.backEnd.Code().Emit(pcode::Opcode::FREEA_S);
        }
        GenerateArrayAllocation(c, type, *variable, bounds);
    } while (in.Accept(tkComma));
    ExpectEndOfStatement(c);
}

}  // namespace compiler
