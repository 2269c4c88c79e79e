#include "compiler/front/DataTypes.h"

#include "compiler/back/StringCode.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Messages.h"
#include "compiler/front/Placeholders.h"

#include <cctype>
#include <cstring>

namespace compiler {

namespace {

void Emit(Compilation& c, pcode::Opcode opcode)
{
    c.backEnd.Code().Emit(opcode);
}

// Writes the low `count` bytes of a value, most significant first.
void PutBigEndian(Region& region, uint32_t value, int count)
{
    uint8_t bytes[4];
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    region.PutBytes(bytes, static_cast<size_t>(count));
}

void PutZeros(Region& region, size_t count)
{
    static constexpr uint8_t kZeros[64] = {};
    while (count > 0) {
        size_t part = std::min(count, sizeof kZeros);
        region.PutBytes(kZeros, part);
        count -= part;
    }
}

bool IsIntegerKind(DataKind kind)
{
    return kind == dkByte || kind == dkInteger || kind == dkLong;
}

}  // namespace

// ---- Type classes ------------------------------------------------------------------------------

void DataType::ParseInitialData(Compilation& c, Region&) const
{
    VQ_COMPILER_FAULT(c);
}

uint16_t ScalarType::Size() const
{
    switch (kind) {
    case dkByte: return 1;
    case dkInteger: return 2;
    case dkLong: return 4;
    case dkSingle: return 4;
    case dkString: return 2;
    default: return 0;
    }
}

void ScalarType::ParseInitialData(Compilation& c, Region& region) const
{
    std::unique_ptr<Exp_Constant> constant = ParseConstantExpression(c, 0);
    const DataKind source = constant->Kind();
    const auto value = static_cast<int32_t>(constant->value);
    switch (kind) {
    case dkByte:
    case dkInteger:
    case dkLong:
        if (!IsIntegerKind(source))
            ReportFatalError(c, 185);
        if ((kind == dkByte && (value < -128 || value > 255)) ||
            (kind == dkInteger && (value < -32768 || value > 65535)))
            ReportFatalError(c, 171);
        PutBigEndian(region, constant->value, Size());
        return;
    case dkSingle: {
        if (source == dkSingle) {
            PutBigEndian(region, constant->value, 4);
            return;
        }
        if (!IsIntegerKind(source))
            ReportFatalError(c, 185);
        const auto single = static_cast<float>(value);
        uint32_t pattern;
        std::memcpy(&pattern, &single, 4);
        PutBigEndian(region, pattern, 4);
        return;
    }
    case dkString:
        if (!constant->IsString())
            ReportFatalError(c, 185);
        if (constant->value == 0) {
            PutBigEndian(region, 0, 2);
            return;
        }
        {
            // A reference word to the string's bytes, resolved when the regions are placed: RAM
            // and constant data share one copy in STRCON, any other EEPROM variable gets a heap
            // block of its own.
            const uint8_t* bytes = constant->bytes.get();
            Label& text = region.kind == regionRam || region.name == "CONST"
                              ? InternStringConstant(c, c.backEnd.StaticRegion("STRCON"), bytes,
                                                     constant->value, true, true)
                              : c.backEnd.StaticRegion("EEPHEAP").PutStringConstant(bytes, constant->value);
            region.AddFixup(text, fixWord);
            region.PutWord(0);
            return;
        }
    default:
        VQ_COMPILER_FAULT(c);
    }
}

bool FixedStringType::SameType(const DataType& other) const
{
    return other.kind == dkFixedString && static_cast<const FixedStringType&>(other).length == length;
}

void FixedStringType::ParseInitialData(Compilation& c, Region& region) const
{
    // Items: integers are one byte each, a string copies its bytes and ends the list.
    uint32_t written = 0;
    while (written < length) {
        std::unique_ptr<Exp_Constant> item = ParseConstantExpression(c, 0);
        if (item->IsString()) {
            if (written + item->value > length)
                ReportFatalError(c, 199);
            if (item->value > 0)
                region.PutBytes(item->bytes.get(), item->value);
            written += item->value;
            break;
        }
        if (!IsIntegerKind(item->Kind()))
            ReportFatalError(c, 185);
        const auto value = static_cast<int32_t>(item->value);
        if (value < -128 || value > 255)
            ReportFatalError(c, 171);
        PutBigEndian(region, item->value, 1);
        ++written;
        if (written == length || !c.source.Accept(tkComma))
            break;
    }
    PutZeros(region, length - written);
}

uint16_t ArrayType::Size() const
{
    return static_cast<uint16_t>(4 + dimensions * (wideBounds ? 4 : 2));
}

bool ArrayType::SameType(const DataType& other) const
{
    if (other.kind != dkArray)
        return false;
    const auto& array = static_cast<const ArrayType&>(other);
    return array.dimensions == dimensions && array.dynamic == dynamic &&
           array.element == element && array.wideBounds == wideBounds;
}

uint16_t DefinedType::Size() const
{
    uint32_t size = 0;
    for (const auto& member : members)
        size += member->Size();
    return static_cast<uint16_t>(size);
}

const MemberType* DefinedType::FindMember(const std::string& memberName) const
{
    for (const auto& member : members) {
        if (CompareNames(member->name, memberName) == 0)
            return member.get();
    }
    return nullptr;
}

bool DefinedType::SameType(const DataType& other) const
{
    if (&other == this)
        return true;
    if (other.kind != dkDefined)
        return false;
    const auto& defined = static_cast<const DefinedType&>(other);
    if (CompareNames(defined.name, name) != 0 || defined.members.size() != members.size())
        return false;
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberType& mine = *members[i];
        const MemberType& theirs = *defined.members[i];
        if (mine.type != theirs.type || CompareNames(mine.name, theirs.name) != 0)
            return false;
        // Equal members before this one give equal offsets: anything else is a broken type.
        if (mine.offset != theirs.offset)
            throw InternalFault{__FILE__, __LINE__};
    }
    return true;
}

void DefinedType::ParseInitialData(Compilation& c, Region& region) const
{
    for (size_t i = 0; i < members.size(); ++i) {
        members[i]->ParseInitialData(c, region);
        if (i + 1 < members.size() && !c.source.Accept(tkComma)) {
            PutZeros(region, Size() - members[i + 1]->offset);
            return;
        }
    }
}

// ---- Type table --------------------------------------------------------------------------------

TypeTable::TypeTable()
{
    for (DataKind& kind : defaultKinds)
        kind = dkInteger;
}

DataType* InternType(Compilation& c, std::unique_ptr<DataType> type)
{
    for (Link* link = c.types.head; link; link = link->next) {
        auto* existing = static_cast<DataType*>(link);
        if (existing->SameType(*type))
            return existing;
    }
    DataType* result = type.get();
    c.types.head = ChainPush(result, c.types.head);
    c.types.owned.push_back(std::move(type));
    return result;
}

DataType* GetScalarType(Compilation& c, DataKind kind)
{
    if ((kind < dkByte || kind > dkString) && kind != dkCondition)
        VQ_COMPILER_FAULT(c);
    DataType*& scalar = c.types.scalars[kind];
    if (!scalar)
        scalar = MakeType<ScalarType>(c, kind);
    return scalar;
}

DataKind KindOfName(const Compilation& c, const std::string& name)
{
    if (name.empty())
        return dkInteger;
    switch (name.back()) {
    case kSingleSuffix: return dkSingle;
    case kStringSuffix: return dkString;
    case kIntegerSuffix: return dkInteger;
    case kLongSuffix: return dkLong;
    case kByteSuffix: return dkByte;
    default: break;
    }
    return c.types.defaultKinds[std::toupper(static_cast<unsigned char>(name.front()))];
}

char KindSuffix(DataKind kind)
{
    switch (kind) {
    case dkByte: return kByteSuffix;
    case dkInteger: return kIntegerSuffix;
    case dkLong: return kLongSuffix;
    case dkSingle: return kSingleSuffix;
    case dkString: return kStringSuffix;
    default: return 0;
    }
}

DataType* ParseTypeName(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwByte))
        return GetScalarType(c, dkByte);
    if (in.Accept(kwInteger))
        return GetScalarType(c, dkInteger);
    if (in.Accept(kwLong))
        return GetScalarType(c, dkLong);
    if (in.Accept(kwSingle))
        return GetScalarType(c, dkSingle);
    if (in.Accept(kwString)) {
        if (!in.Accept(tkMultiply))
            return GetScalarType(c, dkString);
        // "=" after the length starts the initial data, not a comparison.
        const int32_t length = ParseLongConstant(c, pfNoEquals);
        if (length < 0)
            ReportFatalError(c, 197);
        if (static_cast<uint32_t>(length) > c.machine.longestString)
            ReportFatalError(c, 195);
        return MakeType<FixedStringType>(c, static_cast<uint16_t>(length));
    }
    if (in.Accept(tkTypeName))
        return static_cast<TypeNameSymbol*>(in.CurrentTokenPointer())->type;
    ReportFatalError(c, 81);
}

void CheckTypeCompatible(Compilation& c, const DataType* target, const DataType* source)
{
    if (target->IsString()) {
        if (!source->IsString())
            ReportFatalError(c, 180);
        return;
    }
    if (source->IsString())
        ReportFatalError(c, 179);
    if (target->kind == dkDefined) {
        if (source != target)
            ReportFatalError(c, 137, static_cast<const DefinedType*>(target)->name);
        return;
    }
    if (source->kind == dkDefined)
        ReportFatalError(c, 136);
    if (target->kind == dkArray) {
        if (source->kind != dkArray)
            ReportFatalError(c, 143);
        if (static_cast<const ArrayType*>(target)->element !=
            static_cast<const ArrayType*>(source)->element)
            ReportFatalError(c, 183);
    }
}

void CommonKind(Compilation& c, DataKind from, DataKind to)
{
    using enum pcode::Opcode;
    if (from == dkFixedString)
        from = dkString;
    if (to == dkFixedString)
        to = dkString;
    if (from == to)
        return;
    if (from == dkString)
        ReportFatalError(c, 179);
    if (to == dkString)
        ReportFatalError(c, 180);
    if (from == dkDefined || to == dkDefined)
        ReportFatalError(c, 136);
    if (from == dkByte) {
        Emit(c, CVTCW);
        if (to == dkInteger)
            return;
        from = dkInteger;
    }
    switch (to) {
    case dkByte:
        if (from == dkLong)
            Emit(c, CVTLW);
        else if (from == dkSingle)
            Emit(c, CVTRW);
        else if (from != dkInteger)
            return;
        Emit(c, CVTWC);
        return;
    case dkInteger:
        if (from == dkLong)
            Emit(c, CVTLW);
        else if (from == dkSingle)
            Emit(c, CVTRW);
        return;
    case dkLong:
        if (from == dkInteger)
            Emit(c, CVTWL);
        else if (from == dkSingle)
            Emit(c, CVTRL);
        return;
    case dkSingle:
        if (from == dkInteger)
            Emit(c, CVTWR);
        else if (from == dkLong)
            Emit(c, CVTLR);
        return;
    default:
        return;
    }
}

DataType* MakeArrayType(Compilation& c, DataType* element, const ArrayBounds* bounds)
{
    const uint16_t dimensions = bounds ? bounds->dims : 0;
    const bool dynamic = bounds ? bounds->dynamic : true;
    return MakeType<ArrayType>(c, element, dimensions, dynamic, c.machine.wideFrame != 0);
}

uint16_t PackBounds(Compilation& c, int32_t lower, int32_t upper)
{
    if (lower < -32)
        ReportFatalError(c, 307);
    if (lower > 31)
        ReportFatalError(c, 308);
    if (upper < lower)
        ReportFatalError(c, 309);
    if (upper - lower > 1023)
        ReportFatalError(c, 310);
    // The lower bound as a 6-bit two's-complement number in the top six bits.
    return static_cast<uint16_t>(((static_cast<uint32_t>(lower) & 0x3F) << 10) |
                                 static_cast<uint32_t>(upper - lower));
}

namespace {

// A name (a symbol or a new name, not a keyword); message 101 describing anything else.
std::string ExpectName(Compilation& c)
{
    SourceInput& in = c.source;
    in.IsNext(tkInvalid);  // holds the next token
    Token* token = in.CurrentTokenPointer();
    if (token->kind < tkConstant || token->kind > tkNewName)
        ReportFatalError(c, 101, in.DescribeToken(token->kind));
    in.SkipToken();
    return token->name;
}

// One member: a name, then "As" and a type or the kind of the name; at the given offset.
std::unique_ptr<MemberType> ParseMember(Compilation& c, uint16_t offset)
{
    SourceInput& in = c.source;
    std::string name = ExpectName(c);
    if (in.IsNext(tkLeftParen))
        ReportFatalError(c, 254);
    DataType* type = in.Accept(kwAs) ? ParseTypeName(c) : GetScalarType(c, KindOfName(c, name));
    if (!type->IsFixedSize())
        ReportFatalError(c, 255);
    return std::make_unique<MemberType>(std::move(name), offset, type);
}

}  // namespace

void ParseTypeDeclaration(Compilation& c)
{
    SourceInput& in = c.source;
    if (!in.IsNext(tkNewName))
        ReportFatalError(c, 76, in.CurrentTokenPointer()->name);
    in.SkipToken();
    auto* symbol = c.symbols.arena.Make<TypeNameSymbol>(in.CurrentTokenPointer()->name);
    BTreeAdd(c.symbols.global, symbol);
    auto defined = std::make_unique<DefinedType>(symbol->name);
    symbol->type = defined.get();
    ExpectEndOfStatement(c);

    uint32_t size = 0;
    for (;;) {
        if (in.Accept(tkEndOfLine) || in.Accept(kwRem))
            continue;
        if (in.IsNext(tkEndOfFile))
            in.Expect(kwEnd);
        if (in.Accept(kwEnd))
            break;
        do {
            std::unique_ptr<MemberType> member = ParseMember(c, static_cast<uint16_t>(size));
            if (defined->FindMember(member->name))
                ReportFatalError(c, 256, member->name);
            size += member->Size();
            defined->members.push_back(std::move(member));
        } while (in.Accept(tkComma));
        ExpectEndOfStatement(c);
    }
    in.Expect(kwType);
    if (defined->members.empty())
        ReportFatalError(c, 134);
    if (size > 254)
        ReportFatalError(c, 135, symbol->name);
    symbol->type = InternType(c, std::move(defined));
    ExpectEndOfStatement(c);
}

DataType* ParseMemberAccess(Compilation& c, DataType* type, uint16_t& offset)
{
    SourceInput& in = c.source;
    while (type->kind == dkDefined && in.Accept(tkFullStop)) {
        const std::string name = ExpectName(c);
        const MemberType* member = static_cast<DefinedType*>(type)->FindMember(name);
        if (!member)
            ReportFatalError(c, 138, name);
        offset = static_cast<uint16_t>(offset + member->offset);
        type = member->type;
    }
    return type;
}

// ---- Variables ---------------------------------------------------------------------------------

void VariableSymbol::Init(Compilation& c, StorageClass storage, const char* variableName)
{
    kind = 25;
    address = 0xFFFF;
    storageClass = storage;
    at = predefined = readOnly = libraryData = temporary = false;
    stringState = 1;
    if (variableName)
        SetName(c, variableName);
}

void VariableSymbol::SetName(Compilation& c, const std::string& variableName)
{
    name = variableName;
    if (storageClass == scEeprom || storageClass == scPublic) {
        BTreeAdd(c.symbols.global, this);
        return;
    }
    BTreeAdd(LocalSymbolTable(c), this);
}

SymbolTable& LocalSymbolTable(Compilation& c)
{
    // Outside a procedure, local declarations belong to the main program (or are refused after
    // its end).
    if (!c.symbols.local)
        OpenInitCode(c);
    if (!c.symbols.local)
        VQ_COMPILER_FAULT(c);
    return *c.symbols.local;
}

}  // namespace compiler
