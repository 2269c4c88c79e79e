/*
 * Each statement is compiled in one pass: operands are parsed, P-code is emitted and
 * ExpectEndOfStatement closes it, with checks of the target machine where a statement depends on
 * it. The functions that emit code call OpenInitCode before the first instruction. Enable and
 * Disable Encryption on a card go another way: they fold algorithm ids into a bit word in the
 * options and emit nothing. The card-reader statement does not skip its first token, because the
 * whole statement is parsed as an expression.
 */
#include "compiler/front/PlainStatements.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Placeholders.h"
#include "pcode/SystemCallTable.h"

#include <array>
#include <utility>

namespace compiler {

using pcode::Opcode;

namespace {

// System-call numbers the statements emit.
enum SystemCall : uint8_t {
    // The numbers are looked up by name, so they follow the system-call table.
    scWtx = pcode::SystemCallCode("WTX"),
    scEnableKey = pcode::SystemCallCode("EnableKey"),
    scEnableEncrypt = pcode::SystemCallCode("EnableEncrypt"),
    scDisableEncrypt = pcode::SystemCallCode("DisableEncrypt"),
    scEnableOvCheck = pcode::SystemCallCode("EnableOvCheck"),
    scDisableOvCheck = pcode::SystemCallCode("DisableOvCheck"),
    scLongSeed = pcode::SystemCallCode("LongSeed"),
    scStringSeed = pcode::SystemCallCode("StringSeed"),
};

void EmitSystemCall(Compilation& c, uint8_t number)
{
    c.backEnd.Code().Emit(Opcode::SYSTEM, number);
}

// Pushes the value in the kind, then the system call; the value's temporary is freed after it.
void SystemCallWith(Compilation& c, Expression& value, DataKind kind, uint8_t number)
{
    value.GenerateValue(c, kind);
    EmitSystemCall(c, number);
    value.FreeTemporary(c);
}

}  // namespace

// ---- Erase -------------------------------------------------------------------------------------

void CompileErase(Compilation& c)
{
    OpenInitCode(c);
    SourceInput& in = c.source;
    PCodeRegion& code = c.backEnd.Code();
    in.SkipToken();
    do {
        if (in.Accept(tkString)) {
            const std::string name = in.CurrentTokenPointer()->name;
            CodeBlockRegion* block = c.backEnd.FindCodeBlockRegion(name);
            if (!block)
                ReportFatalError(c, 71, name);
            code.EmitReference(Opcode::PUCWW, fixWord, *block->variable, 0);
            code.Emit(Opcode::FREE_S);
            // In a do loop this goes on to the comma test, so code blocks and arrays can be mixed
            // in one list.
            continue;
        }
        Token* token = in.ExpectVariable();
        auto* variable = dynamic_cast<VariableSymbol*>(token);
        // A token that is no VariableSymbol gives null and gets the same message as a variable
        // that is not an array.
        if (!variable || variable->type->kind != dkArray)
            ReportFatalError(c, 262);
        if (variable->readOnly)
            ReportFatalError(c, 133);
        // Erase A and Erase A() are the same; anything between the parentheses is refused.
        if (in.Accept(tkLeftParen))
            in.Expect(tkRightParen);
        variable->GeneratePushAddress(c, 0);
        const DataType* element = static_cast<const ArrayType*>(variable->type)->element;
        code.Emit(element->kind == dkString ? Opcode::FREEA_S : Opcode::FREEA);
    } while (in.Accept(tkComma));
    ExpectEndOfStatement(c);
}

// ---- Enable and Disable ------------------------------------------------------------------------

namespace {

// Algorithm ids and their bits in the encryption-algorithm mask.
constexpr std::array<std::pair<uint8_t, uint32_t>, 16> kAlgorithmBits = {{
    {17, 0x4}, {18, 0x8}, {33, 0x10}, {34, 0x20}, {35, 0x40}, {36, 0x80}, {37, 0x8000},
    {49, 0x100}, {50, 0x200}, {51, 0x400}, {65, 0x1000}, {66, 0x2000}, {67, 0x4000},
    {129, 0x10000}, {130, 0x20000}, {131, 0x40000},
}};

// The bits above the 16-bit word that fold onto bits of it, in this order.
constexpr std::array<std::pair<uint32_t, uint32_t>, 10> kFoldedBits = {{
    {0x100, 0x8}, {0x200, 0x10}, {0x400, 0x20}, {0x1000, 0x100}, {0x2000, 0x200},
    {0x4000, 0x400}, {0x8000, 0x800}, {0x10000, 0x1000}, {0x20000, 0x2000}, {0x40000, 0x4000},
}};

uint32_t AlgorithmBit(uint8_t id)
{
    for (auto [algorithm, bit] : kAlgorithmBits) {
        if (algorithm == id)
            return bit;
    }
    // Zero marks an unknown id: Enable reports it, while for Disable it adds nothing to the mask.
    return 0;
}

// Enable or Disable Encryption on a card: changes the program's encryption-algorithm word.
void ChangeEncryption(Compilation& c, bool enable)
{
    const uint32_t supported = c.machine.algorithms;
    uint32_t mask = 0;
    if (AtEndOfStatement(c)) {
        // Without a list the statement covers every algorithm of the machine.
        mask = supported;
    } else {
        do {
            const uint8_t id = ParseByteConstant(c);
            const uint32_t bit = AlgorithmBit(id);
            if (bit == 0 && enable)
                ReportFatalError(c, 280, id);
            if (enable && !(supported & bit)) {
                if (id == 17 || id == 18)
                    ReportFatalError(c, 279);
                if (id == 33 || id == 34)
                    ReportFatalError(c, 276);
                if (id == 35 || id == 36)
                    ReportFatalError(c, 277);
            }
            mask |= bit;
        } while (c.source.Accept(tkComma));
    }
    const bool wideSet = supported > 255;
    // On a wide set Disable drops the bits of ids 17, 18, 33 and 34 before folding, so that 0x8,
    // 0x10 and 0x20 then come only from folded ids.
    if (!enable && wideSet)
        mask &= ~uint32_t{0x4 | 0x8 | 0x10 | 0x20};
    if (enable || wideSet) {
        // The order keeps a bit from being folded twice: id 65 turns 0x1000 into 0x100, and 0x100
        // was tested earlier, so it does not go on to 0x8. Id 129 ends as 0x1000, which fits the
        // 16-bit word.
        for (auto [from, onto] : kFoldedBits) {
            if (mask & from)
                mask ^= from | onto;
        }
    }
    const auto word = static_cast<uint16_t>(mask);
    // Statements add up over the program: with the word at 0x28, a Disable whose mask is 0x8
    // leaves 0x20.
    if (enable)
        c.options.enabledEncryption |= word;
    else
        c.options.enabledEncryption &= static_cast<uint16_t>(~word);
}

// Enable or Disable Key n [(m)] on a card: SYSTEM EnableKey with the key and its use count.
void ChangeKey(Compilation& c, bool enable)
{
    if (c.machine.type == mtLumet)
        ReportFatalError(c, 224);
    if (c.machine.type == mtPluvane)
        ReportFatalError(c, 284);
    PCodeRegion& code = c.backEnd.Code();
    ExpressionPtr key = ParseExpression(c, 0);
    // The key is pushed first in all three forms and the use count after it: 0 for Disable, the
    // value in parentheses when Enable gives one, else 255.
    key->GenerateValue(c, dkByte);
    if (!enable) {
        code.Emit(Opcode::PUCCB, 0);
        EmitSystemCall(c, scEnableKey);
    } else if (c.source.Accept(tkLeftParen)) {
        ExpressionPtr uses = ParseExpression(c, 0);
        c.source.Expect(tkRightParen);
        SystemCallWith(c, *uses, dkByte, scEnableKey);
    } else {
        code.Emit(Opcode::PUCCB, 255);
        EmitSystemCall(c, scEnableKey);
    }
}

}  // namespace

void CompileEnableDisable(Compilation& c, bool enable)
{
    SourceInput& in = c.source;
    in.SkipToken();
    const bool terminal = c.machine.type == mtTerminal;
    // Tested before OpenInitCode because this form emits no code; a terminal goes on to the later
    // branch, which emits a system call.
    if (!terminal && in.Accept(kwEncryption)) {
        ChangeEncryption(c, enable);
        ExpectEndOfStatement(c);
        return;
    }
    OpenInitCode(c);
    if (in.Accept(kwKey)) {
        if (terminal)
            ReportFatalError(c, 78);
        ChangeKey(c, enable);
    } else if (in.Accept(kwOverflowCheck)) {
        // The machine descriptions carry no overflow flag address: every target switches the
        // check through the run time.
        EmitSystemCall(c, enable ? scEnableOvCheck : scDisableOvCheck);
    } else if (terminal && in.Accept(kwEncryption)) {
        EmitSystemCall(c, enable ? scEnableEncrypt : scDisableEncrypt);
    } else {
        ReportFatalError(c, 80);
    }
    ExpectEndOfStatement(c);
}

// ---- WTX, Randomize and the card-reader statements ---------------------------------------------

void CompileWtx(Compilation& c)
{
    OpenInitCode(c);
    c.source.SkipToken();
    // WTX alone counts as WTX 1.
    if (AtEndOfStatement(c)) {
        c.backEnd.Code().Emit(Opcode::PUCCB, 1);
        EmitSystemCall(c, scWtx);
    } else {
        ExpressionPtr count = ParseExpression(c, 0);
        SystemCallWith(c, *count, dkByte, scWtx);
    }
    ExpectEndOfStatement(c);
}

void CompileRandomize(Compilation& c)
{
    OpenInitCode(c);
    c.source.SkipToken();
    ExpressionPtr seed = ParseExpression(c, 0);
    // An expression without a type is treated as a number and pushed as a long.
    const bool text = seed->type && seed->type->IsString();
    SystemCallWith(c, *seed, text ? dkString : dkLong, text ? scStringSeed : scLongSeed);
    ExpectEndOfStatement(c);
}

void CompileCardReaderStatement(Compilation& c)
{
    OpenInitCode(c);
    if (c.machine.type != mtTerminal)
        ReportFatalError(c, 79);
    ExpressionPtr call = ParseExpression(c, 0);
    call->GenerateValue(c, dkInteger);
    // The result is not used: its two bytes are taken off the stack again, otherwise each such
    // statement would leave them there.
    c.backEnd.Code().GenerateAdjustStack(-2);
    call->FreeTemporary(c);
    ExpectEndOfStatement(c);
}

}  // namespace compiler
