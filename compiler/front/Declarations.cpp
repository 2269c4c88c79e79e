// The Declare forms that are not procedure declarations. Keys go to the target's key store (the
// terminal's key blocks, the card's key table, the multi-application card's compile-time table),
// the application ID and the ATR/ATS bytes to the card's data, the polynomials to the image, and
// loader commands into the global symbol table for the calls of the file definition section.
#include "compiler/front/Declarations.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/CardAnswers.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Placeholders.h"

namespace compiler {

namespace {

// The count goes into a single byte ahead of the data. A list of 127 bytes passes, and one of 128
// ends in error 267.
constexpr size_t kLongestApplicationId = 127;
// Applies only when a compile-time key is declared with neither a length nor a byte list. A list
// without a length sets the length itself.
constexpr int32_t kDefaultKeyLength = 8;

// "=" and the byte list that follows it.
std::vector<uint8_t> ParseAssignedBytes(Compilation& c)
{
    c.source.Expect(tkEqual);
    return ParseByteList(c);
}

// Copies by range, so a zero byte in the list is kept as a character and does not end the string.
std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Lays out the identifier as a label, one length byte and then the bytes. The label pointer
// doubles as the mark that an identifier has been declared, so it is tested before a second label
// could be made.
void DeclareApplicationId(Compilation& c)
{
    if (c.machine.type == mtTerminal)
        ReportFatalError(c, 78);
    DeclaredData& declared = c.declared;
    const bool inConst = (c.machine.optionByte & pcode::moSystemAreaAtTop) != 0;
    Region& region = c.backEnd.StaticRegion(inConst ? "CONST" : "EEPDATA");
    region.AddLineRecord();
    if (declared.applicationIdLabel)
        ReportFatalError(c, 227);
    Label* label = c.symbols.arena.Make<Label>(lkLabel, "$ApplicationID");
    BTreeAdd(c.symbols.global, label);
    region.DefineLabel(*label);
    declared.applicationIdLabel = label;
    // The count is known only after the list has been parsed, so the position of a placeholder
    // byte is remembered and filled in later. With three bytes and the placeholder at position 10,
    // the data takes 11 to 13 and position 10 becomes 3.
    const uint16_t lengthAt = region.writePosition;
    region.PutByte(0);
    const std::vector<uint8_t> bytes = ParseAssignedBytes(c);
    if (bytes.size() > kLongestApplicationId)
        ReportFatalError(c, 267);
    region.PutBytes(bytes.data(), bytes.size());
    region.bytes[lengthAt] = static_cast<uint8_t>(bytes.size());
    declared.applicationId = bytes;
}

void DeclareAtr(Compilation& c, bool binary)
{
    if (c.machine.type == mtTerminal || c.machine.type == mtPluvane)
        ReportFatalError(c, 302);
    const std::vector<uint8_t> bytes = ParseAssignedBytes(c);
    if (binary)
        SetBinaryAtr(c, bytes);
    else
        SetAtrHistoricalBytes(c, AsText(bytes));
}

void DeclareAts(Compilation& c, bool binary)
{
    // A place of 0xFFFF marks a machine that has no ATS, which gives the same error as an ATR on a
    // machine without one.
    if (c.machine.atsPlace == 0xFFFF)
        ReportFatalError(c, 302);
    const std::vector<uint8_t> bytes = ParseAssignedBytes(c);
    if (binary)
        SetBinaryAts(c, bytes);
    else
        SetAtsHistoricalBytes(c, AsText(bytes));
}

// Two Long constants for the shrinking generator: A of degree 31, S of degree 32.
void DeclarePolynomials(Compilation& c)
{
    SourceInput& in = c.source;
    in.Expect(tkEqual);
    const int32_t first = ParseLongConstant(c);
    // As a signed Long, a value from 0x40000000 upwards has bit 30 set and bit 31 clear.
    // 0x3FFFFFFF is refused, and so is anything negative.
    if (first < 0x40000000)
        ReportFatalError(c, 226);
    in.Expect(tkComma);
    const int32_t second = ParseLongConstant(c);
    // A negative Long is one with bit 31 set, so 0x80000000 to 0xFFFFFFFF pass here. The casts
    // below keep the bit pattern unchanged.
    if (second >= 0)
        ReportFatalError(c, 225);
    VirtualMachineImage* image = c.backEnd.image;
    if (!image)
        VQ_COMPILER_FAULT(c);
    image->firstPolynomial = static_cast<uint32_t>(first);
    image->secondPolynomial = static_cast<uint32_t>(second);
}

// Declare Key of the multi-application card: number [( length [, counter] )] [= bytes] into the
// compile-time key table.
void DeclareCompileTimeKey(Compilation& c)
{
    SourceInput& in = c.source;
    // The "=" that may follow the number introduces the key bytes, so it must stay unread here
    // instead of being taken as a comparison.
    const int32_t number = ParseLongConstant(c, pfNoEquals);
    if (number < 0 || number > 255)
        ReportFatalError(c, 212);
    // A reference to the table slot, filled at the end. A slot that holds a value means the number
    // is already declared, so a second declaration is error 211. The range check above keeps the
    // index inside the 256 slots.
    std::optional<std::vector<uint8_t>>& entry = c.declared.compileTimeKeys[static_cast<size_t>(number)];
    if (entry)
        ReportFatalError(c, 211, number);
    // -1 stands for "no length given" until the list or the default supplies one.
    int32_t length = -1;
    if (in.Accept(tkLeftParen)) {
        length = ParseLongConstant(c, pfNoEquals);
        if (length < 1 || length > 255)
            ReportFatalError(c, 213);
        if (in.Accept(tkComma)) {
            const int32_t counter = ParseLongConstant(c, pfNoEquals);
            if (counter < 0 || counter > 15)
                ReportFatalError(c, 214, 15);
        }
        in.Expect(tkRightParen);
    }
    std::vector<uint8_t> bytes;
    if (in.Accept(tkEqual)) {
        bytes = ParseByteList(c);
        // Without a stated length the list decides it, so it has to meet the same limit of 255
        // that a stated length does.
        if (length < 0 && bytes.size() > 255)
            ReportFatalError(c, 213);
        if (length >= 0 && bytes.size() > static_cast<size_t>(length))
            ReportFatalError(c, 216);
        if (length < 0)
            length = static_cast<int32_t>(bytes.size());
    } else if (length < 0) {
        length = kDefaultKeyLength;
    }
    // A list shorter than the stated length is filled up with zero bytes at its end: length 8 with
    // the bytes 1, 2, 3 gives those three and five zeros. A longer list has been refused above, so
    // this never cuts bytes off.
    bytes.resize(static_cast<size_t>(length), 0x00);
    entry = std::move(bytes);
}

void DeclareKey(Compilation& c)
{
    switch (c.machine.type) {
    case mtTerminal: {
        // The cast gives null both when there is no image and when the image is not a terminal's.
        // Either is an internal fault, not an error in the source program.
        auto* image = dynamic_cast<TerminalImage*>(c.backEnd.image);
        if (!image)
            VQ_COMPILER_FAULT(c);
        ParseTerminalKeyDeclaration(c, *image);
        break;
    }
    case mtPluvane: DeclareCompileTimeKey(c); break;
    default: ParseCardKeyDeclaration(c, c.backEnd.StaticRegion("KEYTAB")); break;
    }
}

// ---- Loader commands -----------------------------------------------------------------------------

LoaderParameter ParseLoaderParameter(Compilation& c)
{
    SourceInput& in = c.source;
    LoaderParameter parameter;
    if (in.Accept(kwDir)) {
        parameter.type = lpDir;
    } else if (in.Accept(kwFile)) {
        parameter.type = lpFile;
    } else if (in.Accept(kwACR)) {
        parameter.type = lpAcr;
    } else if (in.Accept(kwPrivilege)) {
        parameter.type = lpPrivilege;
    } else if (in.Accept(kwFlag)) {
        parameter.type = lpFlag;
    } else if (in.Accept(kwKey)) {
        parameter.type = lpKey;
    } else if (in.Accept(kwByVal)) {
        // ByVal, ByRef and Private are parameter types only together with the word Key after them.
        in.Expect(kwKey);
        parameter.type = lpByValKey;
    } else if (in.Accept(kwByRef)) {
        in.Expect(kwKey);
        parameter.type = lpByRefKey;
    } else if (in.Accept(kwPrivate)) {
        in.Expect(kwKey);
        parameter.type = lpPrivateKey;
    } else if (in.Accept(kwBinary)) {
        in.Expect(kwString);
        parameter.type = lpBinaryString;
    } else {
        const DataType* type = ParseTypeName(c);
        switch (type->kind) {
        case dkByte: parameter.type = lpByte; break;
        case dkInteger: parameter.type = lpInteger; break;
        case dkLong: parameter.type = lpLong; break;
        case dkSingle: parameter.type = lpSingle; break;
        case dkString: parameter.type = lpString; break;
        case dkFixedString:
            parameter.type = lpFixedString;
            // Only String*n sets a length. Other types leave it 0, so comparing two parameters
            // tells String*8 from String*10 without disturbing the rest.
            parameter.length = type->Size();
            break;
        default: ReportFatalError(c, 136);
        }
    }
    return parameter;
}

// Declare Loader Command cla ins name ( parameter {, parameter} ). A repeated declaration must
// agree with the first and is dropped.
void DeclareLoaderCommand(Compilation& c)
{
    SourceInput& in = c.source;
    const uint8_t cla = ParseByteConstant(c);
    const uint8_t ins = ParseByteConstant(c);
    LoaderCommandSymbol* existing = nullptr;
    std::string name;
    if (in.Accept(tkNewName)) {
        name = in.CurrentTokenPointer()->name;
    } else if (in.Accept(tkLoaderCommand)) {
        // The downcast rests on the token kind just accepted. From here on, a non-null pointer
        // means the declaration is checked against the first one and adds nothing.
        existing = static_cast<LoaderCommandSymbol*>(in.CurrentTokenPointer());
        if (existing->cla != cla || existing->ins != ins)
            ReportFatalError(c, 76, existing->name);
    } else if (in.AcceptDefinedName()) {
        ReportFatalError(c, 76, in.CurrentTokenPointer()->name);
    } else {
        in.IsNext(tkInvalid);
        ReportFatalError(c, 101, in.DescribeToken(in.CurrentTokenPointer()->kind));
    }
    std::vector<LoaderParameter> parameters;
    in.Expect(tkLeftParen);
    if (!in.Accept(tkRightParen)) {
        do {
            const LoaderParameter parameter = ParseLoaderParameter(c);
            if (existing) {
                const size_t index = parameters.size();
                // Tested before the element is read, so a repeated declaration with too many
                // parameters ends here and does not index past the first one's list.
                if (index >= existing->parameters.size())
                    ReportFatalError(c, 87);
                if (!(existing->parameters[index] == parameter))
                    ReportFatalError(c, 83, std::to_string(index + 1));
            }
            parameters.push_back(parameter);
        } while (in.Accept(tkComma));
        in.Expect(tkRightParen);
    }
    if (existing) {
        // Extra parameters were caught in the loop, so this finds the list that is too short,
        // including an empty "()".
        if (parameters.size() != existing->parameters.size())
            ReportFatalError(c, 87);
        return;
    }
    // The symbol is made and entered only after the whole parameter list has parsed, so the table
    // never holds a half-filled command.
    auto* command = c.symbols.arena.Make<LoaderCommandSymbol>(name);
    command->cla = cla;
    command->ins = ins;
    command->parameters = std::move(parameters);
    BTreeAdd(c.symbols.global, command);
}

}  // namespace

// Appends each constant's bytes in source order, so "AB", 1 gives 0x41, 0x42, 0x01. At least one
// constant is required, because the loop parses before it looks for a comma.
std::vector<uint8_t> ParseByteList(Compilation& c)
{
    std::vector<uint8_t> bytes;
    do {
        std::unique_ptr<Exp_Constant> constant = ParseConstantExpression(c, 0);
        if (constant->IsString()) {
            const std::string text = constant->Text();
            bytes.insert(bytes.end(), text.begin(), text.end());
            // In a do-while loop this jumps to the condition, so the comma after a string is still
            // consumed.
            continue;
        }
        const DataKind kind = constant->Kind();
        if (kind != dkByte && kind != dkInteger && kind != dkLong)
            ReportFatalError(c, 185);
        const int32_t value = constant->IntegerValue();
        // Negative values are stored as their low byte: -1 and 255 both give 0xFF, and -128 gives
        // 0x80.
        if (value < -128 || value > 255)
            ReportFatalError(c, 171);
        bytes.push_back(static_cast<uint8_t>(value));
    } while (c.source.Accept(tkComma));
    return bytes;
}

// The pointer leads into the compilation's own table, so it must not outlive the compilation.
// Numbers outside 0 to 255 give null, just like undeclared keys.
const std::vector<uint8_t>* CompileTimeKey(const Compilation& c, int number)
{
    if (number < 0 || number > 255)
        return nullptr;
    const auto& entry = c.declared.compileTimeKeys[static_cast<size_t>(number)];
    return entry ? &*entry : nullptr;
}

// Picks the form by the next word, and each form reads its own operands. The end-of-statement
// check is shared, so leftover text is noticed even after a repeated loader command that was
// dropped.
void CompileDeclareForm(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwKey))
        DeclareKey(c);
    else if (in.Accept(kwApplicationID))
        DeclareApplicationId(c);
    else if (in.Accept(kwATR))
        DeclareAtr(c, false);
    else if (in.Accept(kwATS))
        DeclareAts(c, false);
    else if (in.Accept(kwBinary)) {
        if (in.Accept(kwATR))
            DeclareAtr(c, true);
        else if (in.Accept(kwATS))
            DeclareAts(c, true);
        else
            ReportFatalError(c, 237);
    } else if (in.Accept(kwPolynomials))
        DeclarePolynomials(c);
    else if (in.Accept(kwLoader)) {
        in.Expect(kwCommand);
        DeclareLoaderCommand(c);
    } else
        ReportFatalError(c, 112);
    ExpectEndOfStatement(c);
}

}  // namespace compiler
