// String code: constants shared in STRCON, string temporaries and their release, the string
// results of concatenation and of the intrinsic functions, and the copy that a dynamic string
// gets before a part of it is overwritten in place.
#include "compiler/back/StringCode.h"

#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/front/Compilation.h"

#include <algorithm>
#include <vector>

namespace compiler {

using pcode::Opcode;

namespace {

PCodeRegion& Code(Compilation& c)
{
    return c.backEnd.Code();
}

bool IsTerminal(const Compilation& c)
{
    return c.machine.type == mtTerminal;
}

}  // namespace

void PushDescriptorLength(Compilation& c, uint16_t length)
{
    if (c.machine.LongStrings())
        Code(c).EmitWord(Opcode::PUCWW, length);
    else
        Code(c).Emit(Opcode::PUCCB, static_cast<uint8_t>(length));
}

// ---- String constants --------------------------------------------------------------------------

Label& InternStringConstant(Compilation& c, Region& region, const uint8_t* data, uint32_t length,
                            bool lengthPrefix, bool packed)
{
    // Checked before anything is stored, so a string that is too long leaves the region and its
    // counter unchanged.
    if (length > c.machine.longestString)
        ReportFatalError(c, 195);
    // Each call makes a label of its own, even for shared bytes, so several labels may stand for
    // one position.
    Label& label = MakeGeneratedLabel(c, "$StrCon%03u", ++region.stringCounter);
    std::vector<uint8_t> text;
    if (lengthPrefix) {
        // The high byte comes first: a length of 300 is stored as 0x01, 0x2C.
        if (c.machine.LongStrings())
            text.push_back(static_cast<uint8_t>(length >> 8));
        text.push_back(static_cast<uint8_t>(length));
    }
    text.insert(text.end(), data, data + length);

    // The packed form starts a string only right after a non-zero byte.
    const bool packedForm = lengthPrefix && packed && (c.machine.optionByte & pcode::moPackedStrings) &&
                            length > 0;
    // This is a reference, so the tests further down also see a 0xFF byte appended in between.
    const std::vector<uint8_t>& bytes = region.bytes;
    auto startsHere = [&](size_t position) {
        // Position 0 has no byte before it and therefore never qualifies for the packed form.
        return !packedForm || (position > 0 && bytes[position - 1] != 0);
    };
    const size_t n = text.size();
    // Any position inside the stored bytes will do: without a prefix, "BC" is found within "ABCD".
    // An empty text matches at position 0 and stores nothing. Adding n to p, instead of
    // subtracting it from the size, avoids unsigned wraparound when the region is shorter than the
    // text.
    for (size_t p = 0; p + n <= bytes.size(); ++p) {
        if (startsHere(p) && std::equal(text.begin(), text.end(), bytes.begin() + static_cast<long>(p))) {
            region.DefineLabelAt(label, static_cast<uint16_t>(p));
            return label;
        }
    }
    // This byte gives the string a valid start at the end of the region. It must come before the
    // size is taken, because the fallback position is that end and is not tested again.
    if (packedForm && (bytes.empty() || bytes.back() == 0))
        region.PutByte(0xFF);
    // The first position whose tail is the beginning of the string, else the end.
    const size_t size = bytes.size();
    // A complete match was ruled out above, so at most n - 1 bytes can overlap. With the region
    // "XYAB" and the text "BCD" the search starts at 2, matches at 3, and only "CD" is appended.
    size_t at = size >= n ? size - n + 1 : 0;
    for (; at < size; ++at) {
        if (startsHere(at) &&
            std::equal(bytes.begin() + static_cast<long>(at), bytes.end(), text.begin()))
            break;
    }
    region.AddLineRecord();
    // The label may lie before the end of the region, on the first overlapped byte, so it is
    // defined by position.
    region.DefineLabelAt(label, static_cast<uint16_t>(at));
    const size_t overlap = size - at;
    region.PutBytes(text.data() + overlap, n - overlap);
    return label;
}

Label& InternStringConstantText(Compilation& c, Region& region, const std::string& text)
{
    return InternStringConstant(c, region, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), false, false);
}

Label& Region::PutStringConstant(const uint8_t* data, uint32_t count)
{
    // Nothing is shared here: equal texts are stored once per call. The counter is the one that
    // InternStringConstant uses.
    Compilation& c = c_;
    if (count > c.machine.longestString)
        ReportFatalError(c, 195);
    Label& label = MakeGeneratedLabel(c, "$String%03u", ++stringCounter);
    if (c.machine.optionByte & pcode::moFlaggedHeaders)
        PutByte(0);
    // The label marks the length field, so header bytes lie in front of it. On a card "AB" becomes
    // 0, 2, 'A', 'B' with the label on the 2; flagged headers put one more zero first.
    if (IsTerminal(c)) {
        DefineLabel(label);
        PutWord(static_cast<uint16_t>(count));
    } else {
        PutByte(0);
        DefineLabel(label);
        PutByte(static_cast<uint8_t>(count));
    }
    PutBytes(data, count);
    return label;
}

Label& Region::PutStringConstantText(const std::string& text)
{
    return PutStringConstant(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

void PushStringConstant(Compilation& c, const Exp_Constant& constant)
{
    // No length is stored with the bytes, because the descriptor carries it; this lets a constant
    // share part of another one.
    Label& label = InternStringConstant(c, c.backEnd.StaticRegion("STRCON"), constant.bytes.get(),
                                        constant.value, false, false);
    PushDescriptorLength(c, static_cast<uint16_t>(constant.value));
    Code(c).EmitReference(Opcode::PUCWW, fixWord, label, 0);
}

// ---- Temporaries -------------------------------------------------------------------------------

std::unique_ptr<Exp_Variable> MakeTemporary(Compilation& c, Expression& node, DataKind kind)
{
    VariableSymbol& variable = NewTemporary(c, kind);
    // The node keeps the symbol, so the temporary can still be found after the returned expression
    // is destroyed.
    node.temporary = &variable;
    return MakeNode<Exp_Variable>(c, &variable);
}

void GenerateStringResult(Compilation& c, Expression& node, DataKind requested)
{
    std::unique_ptr<Exp_Variable> holder = MakeTemporary(c, node, dkString);
    node.GenerateAssignTo(c, *holder);
    // The pushed value comes from the temporary, which therefore stays with the node and is not
    // released here.
    holder->GenerateValue(c, dkString);
    GenerateConversion(c, dkString, requested);
}

bool TakesStoredResult(const Expression& target)
{
    return target.kind == ekVariable || target.kind == ekArrayElement;
}

// ---- Concatenation -----------------------------------------------------------------------------

void GenerateConcatenation(Compilation& c, Exp_BinaryOp& node, Expression& target)
{
    node.left->GenerateValue(c, dkString);
    node.right->GenerateValue(c, dkString);
    target.GenerateValue(c, dkString);
    Code(c).Emit(Opcode::ADD_S);
    // The operands' temporaries are released only after ADD_S, which still needs the strings that
    // their descriptors refer to.
    node.left->FreeTemporary(c);
    node.right->FreeTemporary(c);
}

// ---- Copies of shared string data --------------------------------------------------------------

void VariableSymbol::GenerateStorageCode(Compilation& c)
{
    PCodeRegion& code = Code(c);
    const bool array = type->kind == dkArray;
    // State 0 means that no copy has been arranged yet. Arrays skip this part and get the run-time
    // copy at the end of the function.
    if (stringState == 0 && !array) {
        switch (storageClass) {
        case scPublic:
        case scStatic:
            // The copy is made once at the start of the program (FinishDataInitCode).
            c.backEnd.pendingStringCopies = true;
            stringState = 3;
            return;
        case scPrivate:
        case scReference: {
            // The copy is made when the procedure is entered.
            auto& blocks = c.statements.blocks;
            // The cast below relies on this check of the block's kind.
            if (blocks.empty() || blocks.front()->blockKind != bkProcedure)
                ReportFatalError(c, 409, "Variable", __LINE__);
            auto& procedure = static_cast<ProcedureBlock&>(*blocks.front());
            RegionState saved;
            code.SetState(saved, procedure.start);
            const RegionState insertion = code.GetState();
            GeneratePushValue(c, nullptr, 0);
            GeneratePushValue(c, nullptr, 0);
            code.Emit(Opcode::COPY_S);
            code.RelocateSince(saved, insertion);
            // Later writes in place now return early, so the inserted copy is generated once per
            // variable.
            stringState = 3;
            return;
        }
        default: ReportFatalError(c, 409, "Variable", __LINE__);
        }
    }
    if (stringState == 1 || stringState == 3)
        return;
    // State 2 suppresses the copy and turns into state 1, which needs none from then on.
    if (stringState == 2) {
        stringState = 1;
        return;
    }
    // The descriptor on the stack is copied onto itself: the string gets bytes of its own.
    if (c.machine.type == mtLumet) {
        // Each round reads a word three bytes back from the moving top. With the descriptor's
        // bytes numbered 0 1 2, the rounds append 0 1, 2 0 and 1 2: two more descriptors, as the
        // two DUPs give below.
        for (int i = 0; i < 3; ++i) {
            code.Emit(Opcode::PUSAB, 3);
            code.Emit(Opcode::PUINW);
        }
    } else {
        // A word address plus a length of one or two bytes, matching PushDescriptorLength. COPY_S
        // takes two descriptors, and the original stays for the write that follows.
        const uint8_t size = c.machine.LongStrings() ? 4 : 3;
        code.Emit(Opcode::DUP, size);
        code.Emit(Opcode::DUP, size);
    }
    code.Emit(Opcode::COPY_S);
}

ProcedureBlock* MainProgramBlock(Compilation& c)
{
    ProcedureBlock* main = nullptr;
    for (const auto& procedure : c.statements.finishedProcedures) {
        if (procedure->procedure->name == "$InitCode")
            main = procedure.get();
    }
    return main;
}

void FinishDataInitCode(Compilation& c, Region& region)
{
    // The flag is set while statements are generated, so this must run after the last of them.
    if (!c.backEnd.pendingStringCopies)
        return;
    PCodeRegion& code = c.backEnd.MainCodeRegion();
    // GeneratePushValue takes no region, so the main one is made current to receive its code; it
    // stays current on return.
    c.backEnd.currentCodeRegion = &code;
    auto generateCopies = [&] {
        for (Link* link = region.labels; link; link = link->next) {
            auto* variable = dynamic_cast<VariableSymbol*>(static_cast<Label*>(link));
            // Private and reference variables also reach state 3, but their copy already stands at
            // the procedure's entry.
            if (!variable || variable->stringState != 3 ||
                (variable->storageClass != scPublic && variable->storageClass != scStatic))
                continue;
            variable->GeneratePushValue(c, nullptr, 0);
            variable->GeneratePushValue(c, nullptr, 0);
            code.Emit(Opcode::COPY_S);
        }
    };
    ProcedureBlock* main = MainProgramBlock(c);
    if (!main) {
        generateCopies();
        return;
    }
    RegionState saved;
    // The copies go in front of the main program's existing code and lengthen it, so the caller
    // must do this before it measures or places the region.
    code.SetState(saved, main->start);
    const RegionState insertion = code.GetState();
    generateCopies();
    code.RelocateSince(saved, insertion);
}

}  // namespace compiler
