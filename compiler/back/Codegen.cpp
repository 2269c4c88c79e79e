// Code generation of expression trees: constants, variables by storage class, unary and binary
// operators with their algebraic shortcuts, comparisons and truth values, branches and
// assignments. Every node emits into the current P-code region.
#include "compiler/back/Codegen.h"

#include "compiler/back/BackEnd.h"
#include "compiler/back/StringCode.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"

#include <cmath>

namespace compiler {

using pcode::Opcode;

namespace {

PCodeRegion& Code(Compilation& c)
{
    return c.backEnd.Code();
}

// Being marked noreturn lets the opcode choosers end a switch in a default case without returning
// a value. The line passed in comes from the place that found the inconsistency, so the message
// leads to that spot in the source.
[[noreturn]] void CodegenFault(Compilation& c, int line)
{
    ReportFatalError(c, 409, "Codegen", line);
}

[[noreturn]] void VariableFault(Compilation& c, int line)
{
    ReportFatalError(c, 409, "Variable", line);
}

bool IsLumet(const Compilation& c)
{
    return c.machine.type == mtLumet;
}

// The length part of a string descriptor is a word where strings may exceed 254 characters.
bool WideStrings(const Compilation& c)
{
    return c.machine.LongStrings();
}

bool IsStringKind(DataKind kind)
{
    return kind == dkString || kind == dkFixedString;
}

// Pushes a size as the length part of a descriptor.
void PushLength(Compilation& c, uint16_t size)
{
    // The length goes on the stack before the address, which the caller pushes next. A 20-byte
    // string takes PUCCB 20 in the byte form and PUCWW 20 in the word form.
    if (WideStrings(c))
        Code(c).EmitWord(Opcode::PUCWW, size);
    else
        Code(c).Emit(Opcode::PUCCB, static_cast<uint8_t>(size));
}

// Widths other than 1, 2 and 4 have no single instruction and end in a fault. The caller hands in
// its own line so that the message names the failing access and not this chooser.
Opcode ByWidth(Compilation& c, int width, Opcode one, Opcode two, Opcode four, int line)
{
    switch (width) {
    case 1: return one;
    case 2: return two;
    case 4: return four;
    default: VariableFault(c, line);
    }
}

// Byte is deliberately not among the accepted kinds, nor are strings, conditions and Types. A
// caller that may hold one of those has to widen it or guard the call.
Opcode ByKind(Compilation& c, DataKind kind, Opcode integer, Opcode longValue, Opcode single)
{
    switch (kind) {
    case dkInteger: return integer;
    case dkLong: return longValue;
    case dkSingle: return single;
    default: CodegenFault(c, __LINE__);
    }
}

// A constant node of a numeric kind with the value.
bool IsConstantValue(const Expression& node, int32_t value)
{
    // A string or condition constant answers false even if its stored value happens to match, so
    // the shortcuts built on this test cannot fire for text operands.
    if (!node.IsConstant())
        return false;
    const auto& constant = static_cast<const Exp_Constant&>(node);
    switch (node.Kind()) {
    case dkByte:
    case dkInteger:
    case dkLong: return constant.IntegerValue() == value;
    case dkSingle: return constant.SingleValue() == static_cast<float>(value);
    default: return false;
    }
}

// A shortcut that drops an operand has to ask this first: leaving out an operand that contains a
// call would also leave out whatever the call does.
bool IsPure(const Expression& node)
{
    return !node.hasCall;
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------------------------

StorageClass EffectiveStorageClass(const Compilation& c, StorageClass storage)
{
    // On machines with wide data addresses, Public and Static data are reached through the
    // word-operand instructions of the EEPROM class. The symbol keeps its declared class, so an
    // emitter must ask here before it chooses an opcode or a fix-up size.
    if ((storage == scPublic || storage == scStatic) && c.machine.wideDataAddresses)
        return scEeprom;
    return storage;
}

// Expects the value of the node on the stack in the node's own kind. Some callers replace
// node.type just before this call, because the starting kind is read from the node here.
void ConvertResult(Compilation& c, Expression& node, DataKind requested)
{
    DataKind from = node.Kind();
    if (from == dkArray && requested != dkArray) {
        if (node.kind != ekVariable)
            CodegenFault(c, __LINE__);
        node.GenerateAddress(c);
        Code(c).Emit(Opcode::PUINW);
        from = dkInteger;
    }
    // A truth value lies on the stack as an Integer word, -1 or 0, so it converts like any other
    // Integer.
    if (from == dkCondition)
        from = dkInteger;
    GenerateConversion(c, from, requested);
}

// The label lives in the symbol arena, so the reference outlasts this call and jumps may use it
// before it is defined. The caller supplies a fresh number and must still define the label in the
// region.
Label& MakeGeneratedLabel(Compilation& c, const char* format, unsigned number)
{
    Label* label = c.symbols.arena.Make<Label>(lkLabel);
    Token::FormatName(label, c.KeepsSymbolNames(), format, number);
    return *label;
}

// ---- Variables ---------------------------------------------------------------------------------

namespace {

// An instruction whose operand refers to the variable: a word fix-up for class 0, a byte fix-up
// for the RAM page, frame and reference classes.
void EmitAccess(Compilation& c, Opcode opcode, VariableSymbol& variable, StorageClass storage,
                uint16_t offset)
{
    Code(c).EmitReference(opcode, storage == scEeprom ? fixWord : fixByte, variable, offset);
}

}  // namespace

namespace {

// The raw-byte access of a storage class: push (load) or pop (store) of 1, 2 or 4 bytes.
Opcode RawAccess(Compilation& c, StorageClass storage, int width, bool store)
{
    using enum pcode::Opcode;
    // Reference variables have no raw-byte instructions here and fall into the default fault. The
    // class must already be the effective one, otherwise a Public variable on a wide-address
    // machine would get a RAM opcode.
    switch (storage) {
    case scPublic:
    case scStatic:
        return store ? ByWidth(c, width, PORCB, PORWB, PORLB, __LINE__)
                     : ByWidth(c, width, PURCB, PURWB, PURLB, __LINE__);
    case scEeprom:
        return store ? ByWidth(c, width, POECW, POEWW, POELW, __LINE__)
                     : ByWidth(c, width, PUECW, PUEWW, PUELW, __LINE__);
    case scPrivate:
        return store ? ByWidth(c, width, POFCB, POFWB, POFLB, __LINE__)
                     : ByWidth(c, width, PUFCB, PUFWB, PUFLB, __LINE__);
    default: VariableFault(c, __LINE__);
    }
}

}  // namespace

// The effective class is worked out once and used for both the opcode and the fix-up size. If the
// two came from different classes, the operand would have the wrong width for its instruction.
void VariableSymbol::GenerateLoadBytes(Compilation& c, int width, uint16_t offset)
{
    const StorageClass storage = EffectiveStorageClass(c, storageClass);
    EmitAccess(c, RawAccess(c, storage, width, false), *this, storage, offset);
}

// Pops the value that the source expression has left on the stack, so the source must have been
// generated with the same width.
void VariableSymbol::GenerateStoreBytes(Compilation& c, int width, uint16_t offset)
{
    const StorageClass storage = EffectiveStorageClass(c, storageClass);
    EmitAccess(c, RawAccess(c, storage, width, true), *this, storage, offset);
}

// A dynamic string is pushed by one instruction, fixed strings and Types as a length followed by
// an address, and scalars as their raw bytes. A given valueType replaces the variable's own type,
// which is how a member at an offset is read with its own kind and size.
void VariableSymbol::GeneratePushValue(Compilation& c, const DataType* valueType, uint16_t offset)
{
    const DataType& value = valueType ? *valueType : *type;
    const StorageClass storage = EffectiveStorageClass(c, storageClass);
    switch (value.kind) {
    case dkString: {
        Opcode opcode;
        switch (storage) {
        case scEeprom: opcode = Opcode::PUESW; break;
        case scPublic:
        case scStatic: opcode = Opcode::PURSB; break;
        case scPrivate: opcode = Opcode::PUFSB; break;
        case scReference: opcode = Opcode::PUPSB; break;
        default: VariableFault(c, __LINE__);
        }
        EmitAccess(c, opcode, *this, storage, offset);
        return;
    }
    // These values lie in place, so their descriptor is built from a known size and an address. A
    // 20-byte Private string on a model with byte lengths becomes PUCCB 20 and then PUFAB with its
    // frame position.
    case dkFixedString:
    case dkDefined:
        PushLength(c, value.Size());
        switch (storage) {
        case scEeprom: EmitAccess(c, Opcode::PUCWW, *this, storage, offset); return;
        case scPublic:
        case scStatic: EmitAccess(c, Opcode::PUCWC, *this, storage, offset); return;
        case scPrivate: EmitAccess(c, Opcode::PUFAB, *this, storage, offset); return;
        default: VariableFault(c, __LINE__);
        }
    case dkArray: VariableFault(c, __LINE__);
    default: GenerateLoadBytes(c, value.Size(), offset);
    }
}

// For strings and Types this stores nothing by itself: it leaves the destination descriptor on the
// stack, and the caller has to emit the copy. Scalars are popped straight into the variable.
void VariableSymbol::GenerateStore(Compilation& c, const DataType* valueType, uint16_t offset)
{
    const DataType& value = valueType ? *valueType : *type;
    switch (value.kind) {
    case dkString:
    case dkFixedString:
    case dkDefined: GeneratePushValue(c, &value, offset); return;  // for the COPY$ that follows
    case dkArray: VariableFault(c, __LINE__);
    default: GenerateStoreBytes(c, value.Size(), offset);
    }
}

// Leaves one address word on the stack, the form that the ARRAY, FREE$ and indirect load
// instructions of this file work on.
void VariableSymbol::GeneratePushAddress(Compilation& c, uint16_t offset)
{
    const StorageClass storage = EffectiveStorageClass(c, storageClass);
    switch (storage) {
    case scPublic:
    case scStatic: EmitAccess(c, Opcode::PUCWC, *this, storage, offset); return;
    case scEeprom: EmitAccess(c, Opcode::PUCWW, *this, storage, offset); return;
    case scPrivate: EmitAccess(c, Opcode::PUFAB, *this, storage, offset); return;
    case scReference:
        // The frame slot of an array reference holds the address itself, so loading that word is
        // enough. Other reference types are not expected here.
        if (type->kind != dkArray)
            VariableFault(c, __LINE__);
        EmitAccess(c, Opcode::PUFWB, *this, storage, offset);  // the address held in the frame
        return;
    default: VariableFault(c, __LINE__);
    }
}

// ---- Base behaviour of the nodes ---------------------------------------------------------------

void Expression::CompileAssign(Compilation& c, Expression& source)
{
    // The source node chooses how the assignment is made, since it knows whether its result can go
    // directly to the target. Temporaries are given back last, because until the store has run the
    // stack may still hold a descriptor that points into them.
    source.GenerateAssignTo(c, *this);
    source.FreeTemporary(c);
    FreeTemporary(c);
}

// Reaching this base version means that a node type without a value of its own was asked for one,
// which is an error in the compiler and not in the source program.
void Expression::GenerateValue(Compilation& c, DataKind)
{
    CodegenFault(c, __LINE__);
}

// The general path pushes the source in the target's kind and lets the target store it, so source
// code runs before the target's index expressions. The raw path needs equal sizes: two 4-byte
// Types move as one 4-byte load and store, while a 4-byte source for a 6-byte target goes through
// descriptors.
void Expression::GenerateAssignTo(Compilation& c, Expression& target)
{
    const DataKind sourceKind = Kind();
    const DataKind targetKind = target.Kind();
    const bool bothFixed = sourceKind == dkFixedString && targetKind == dkFixedString;
    const bool bothTypes = sourceKind == dkDefined && targetKind == dkDefined;
    if (bothFixed || bothTypes) {
        const uint16_t size = target.type->Size();
        if (size == type->Size() && (size == 1 || size == 2 || size == 4)) {
            // Small fixed-size values travel as raw bytes, without a copy through descriptors.
            GenerateLoadBytes(c, size);
            target.GenerateStoreBytes(c, size);
            return;
        }
    }
    GenerateValue(c, targetKind);
    target.GenerateStore(c);
}

// The size is known from the type, so it becomes a Long constant converted to the requested kind.
// The node itself is not evaluated, and calls inside it produce no code.
void Expression::GenerateSizeOf(Compilation& c, DataKind requested)
{
    Exp_Constant size(c, static_cast<int32_t>(type->Size()));
    size.GenerateValue(c, requested);
}

// Node types that can be the target of an assignment override this method and GenerateStore. Both
// base versions report the same message, separate from the internal faults.
void Expression::GenerateAddress(Compilation& c)
{
    ReportFatalError(c, 201);
}

void Expression::GenerateStore(Compilation& c)
{
    ReportFatalError(c, 201);
}

// The general way to branch: push the value, jump to the false label if it is zero, otherwise jump
// to the true label. Both labels must be given, and control does not fall through to the code that
// follows.
void Expression::GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel)
{
    const DataKind kind = Kind();
    if (type && type->IsString())
        ReportFatalError(c, 179);
    if (kind == dkDefined)
        ReportFatalError(c, 136);
    // The zero test works on a word, so Byte, array and truth values are asked for as Integer.
    // Long and Single keep their two words and are folded into one afterwards.
    const DataKind pushed = kind == dkByte || kind == dkArray || kind == dkCondition ? dkInteger : kind;
    GenerateValue(c, pushed);
    if (pushed == dkLong || pushed == dkSingle)
        Code(c).Emit(Opcode::ORW);  // any set bit of either word makes the value true
    // A temporary would have to be freed on both paths, but after the jumps there is no common
    // place left to do it. Values tested here must therefore not own one.
    if (temporary)
        CodegenFault(c, __LINE__);
    Code(c).GenerateJump(Opcode::JZRWB, *falseLabel);
    Code(c).GenerateJump(*trueLabel);
}

void Expression::GenerateLoadBytes(Compilation& c, int)
{
    CodegenFault(c, __LINE__);
}

void Expression::GenerateStoreBytes(Compilation& c, int)
{
    CodegenFault(c, __LINE__);
}

// The string held in the node's temporary is freed and the temporary given back to the frame.
void Expression::FreeTemporary(Compilation& c)
{
    // Calling this for a node without a temporary does nothing, and clearing the pointer makes a
    // second call harmless. The freeing code is emitted at the current position, so call it only
    // after the instruction that uses the string.
    if (!temporary)
        return;
    temporary->GeneratePushAddress(c, 0);
    Code(c).Emit(Opcode::FREE_S);
    ReleaseTemporary(c, *temporary);
    temporary = nullptr;
}

// ---- Constants ---------------------------------------------------------------------------------

void Exp_Constant::GenerateValue(Compilation& c, DataKind requested)
{
    PCodeRegion& code = Code(c);
    if (IsStringKind(requested)) {
        // The constant node itself is converted before anything is emitted, so the code below
        // reads the value already in its new form.
        ConvertTo(c, requested);
        // For a string constant, value holds the length and bytes holds the text. An empty string
        // has no text to refer to and just reserves the room of a descriptor: a two-byte address
        // plus one or two length bytes.
        if (value != 0)
            PushStringConstant(c, *this);
        else
            code.GenerateAdjustStack(WideStrings(c) ? 4 : 3);  // the empty string
        return;
    }
    if (requested == dkCondition)
        requested = dkInteger;
    ConvertTo(c, requested);
    switch (requested) {
    case dkByte: code.Emit(Opcode::PUCCB, static_cast<uint8_t>(value)); return;
    case dkInteger: code.GenerateWordConstant(static_cast<uint16_t>(value)); return;
    case dkLong:
        // The high word is pushed first: 0x00012345 becomes the words 0x0001 and 0x2345.
        // GenerateLoadBytes keeps the same order for four-byte values.
        code.GenerateWordConstant(static_cast<uint16_t>(value >> 16));
        code.GenerateWordConstant(static_cast<uint16_t>(value));
        return;
    case dkSingle: {
        // Zero is kept out of the short form, so its two words are pushed as stored and a negative
        // zero keeps its sign bit. As examples, 3.0 becomes the word 3 and CVTWR, while 2.5 is
        // pushed as two words.
        const float single = SingleValue();
        // Whole numbers of the Integer range take the short form: the word and CVTWR.
        if (single != 0 && single >= -32768.0f && single <= 32767.0f && std::trunc(single) == single) {
            code.GenerateWordConstant(static_cast<uint16_t>(static_cast<int16_t>(single)));
            code.Emit(Opcode::CVTWR);
        } else {
            code.GenerateWordConstant(static_cast<uint16_t>(value >> 16));
            code.GenerateWordConstant(static_cast<uint16_t>(value));
        }
        return;
    }
    default: CodegenFault(c, __LINE__);
    }
}

void Exp_Constant::GenerateLoadBytes(Compilation& c, int width)
{
    // The constant's bytes: a string's own, a number's big-endian ones.
    uint8_t raw[4] = {};
    // A string shorter than the width is filled up with zero bytes: "AB" at width 4 gives 0x41,
    // 0x42, 0, 0. Text beyond four bytes is ignored.
    if (type->IsString()) {
        for (uint32_t i = 0; i < 4 && i < value; ++i)
            raw[i] = bytes[i];
    } else {
        const uint16_t size = type->Size();
        // The shift runs down from the highest byte. A two-byte 0x1234 is shifted by 8 and then by
        // 0, which puts 0x12 in raw[0] and 0x34 in raw[1].
        for (uint16_t i = 0; i < size && i < 4; ++i)
            raw[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    }
    PCodeRegion& code = Code(c);
    switch (width) {
    case 0: return;
    case 1: code.Emit(Opcode::PUCCB, raw[0]); return;
    case 2: code.GenerateWordConstant(static_cast<uint16_t>(raw[0] << 8 | raw[1])); return;
    case 4:
        code.GenerateWordConstant(static_cast<uint16_t>(raw[0] << 8 | raw[1]));
        code.GenerateWordConstant(static_cast<uint16_t>(raw[2] << 8 | raw[3]));
        return;
    default: CodegenFault(c, __LINE__);
    }
}

// The outcome is known while compiling, so a single jump replaces the value and its test. Single
// is compared as a number, not as bits, so a negative zero also counts as false.
void Exp_Constant::GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel)
{
    if (IsString())
        ReportFatalError(c, 179);
    const bool isTrue = Kind() == dkSingle ? SingleValue() != 0 : value != 0;
    Code(c).GenerateJump(isTrue ? *trueLabel : *falseLabel);
}

// ---- Variables as nodes ------------------------------------------------------------------------

void Exp_Variable::GenerateValue(Compilation& c, DataKind requested)
{
    // An array name without indexes gives its address when an array is wanted. For other kinds,
    // the word found at that address is loaded as an Integer and then converted.
    if (variable->type->kind == dkArray) {
        variable->GeneratePushAddress(c, memberOffset);
        if (requested == dkArray)
            return;
        Code(c).Emit(Opcode::PUINW);
        GenerateConversion(c, dkInteger, requested);
        return;
    }
    variable->GeneratePushValue(c, type, memberOffset);
    ConvertResult(c, *this, requested);
}

void Exp_Variable::GenerateStore(Compilation& c)
{
    const DataKind kind = Kind();
    // The copy takes two descriptors, the source pushed earlier and the destination pushed here on
    // top of it. Both must have the same length format, which is why PushLength and the string
    // constants depend on the same machine property.
    if (IsStringKind(kind) || kind == dkDefined) {
        variable->GeneratePushValue(c, type, memberOffset);
        Code(c).Emit(Opcode::COPY_S);  // the source descriptor is already on the stack
        return;
    }
    variable->GenerateStore(c, type, memberOffset);
}

void Exp_Variable::GenerateLoadBytes(Compilation& c, int width)
{
    variable->GenerateLoadBytes(c, width, memberOffset);
}

void Exp_Variable::GenerateStoreBytes(Compilation& c, int width)
{
    variable->GenerateStoreBytes(c, width, memberOffset);
}

// ---- Array elements ----------------------------------------------------------------------------

namespace {

// The length part of an element's descriptor: the dynamic-string marker or the fixed size.
void PushElementLength(Compilation& c, const DataType& element)
{
    // The marker replaces a size because a dynamic element has no fixed one. PUCWB extends its
    // byte operand with the sign, so the marker is 0xFF in the byte form and 0xFFFF in the word
    // form.
    PCodeRegion& code = Code(c);
    if (element.kind == dkString) {
        code.Emit(WideStrings(c) ? Opcode::PUCWB : Opcode::PUCCB, 0xFF);
        return;
    }
    PushLength(c, element.Size());
}

}  // namespace

// Pushes the indexes from first to last as Integers, then the address of the array, and lets ARRAY
// turn them into the address of the element. One word remains on the stack, to which the member
// offset is added.
void Exp_ArrayElement::GenerateAddress(Compilation& c)
{
    PCodeRegion& code = Code(c);
    for (ExpressionPtr& index : indexes)
        index->GenerateValue(c, dkInteger);
    variable->GeneratePushAddress(c, 0);
    const auto& array = static_cast<const ArrayType&>(*variable->type);
    if (array.dimensions == 0)  // a parameter of any dimension count: checked at run time
        code.Emit(Opcode::CHKDIM, static_cast<uint8_t>(indexCount));
    // ARRAY is emitted without an operand, and the number of indexes it has to take from the stack
    // is recorded as a value fix-up. The fix-up is added before the instruction, and that order
    // should be kept.
    code.AddValueFixup(static_cast<uint32_t>(indexCount));
    code.Emit(Opcode::ARRAY);
    // A member of a Type element.
    if (memberOffset == 1 || memberOffset == 2) {
        // For tiny offsets, one or two increments do the work of a pushed constant and an
        // addition. An offset of 2 gives INCW twice, while an offset of 6 pushes 6 and adds it.
        for (uint16_t i = 0; i < memberOffset; ++i)
            code.Emit(Opcode::INCW);
    } else if (memberOffset > 2) {
        code.GenerateWordConstant(memberOffset);
        code.Emit(c.machine.optionByte & pcode::moAdduw ? pcode::AdduwOpcode : Opcode::ADDW);
    }
}

void Exp_ArrayElement::GenerateValue(Compilation& c, DataKind requested)
{
    const DataKind kind = Kind();
    // The length must be on the stack before the address to form a descriptor, so GenerateAddress
    // comes second here. Scalars need just the address, which the indirect load replaces with the
    // value.
    if (IsStringKind(kind) || kind == dkDefined) {
        PushElementLength(c, *type);
        GenerateAddress(c);
    } else {
        GenerateAddress(c);
        Code(c).Emit(ByWidth(c, kind == dkByte ? 1 : type->Size(), Opcode::PUINC, Opcode::PUINW,
                             Opcode::PUINL, __LINE__));
    }
    ConvertResult(c, *this, requested);
}

// The value to store is already on the stack when this runs, and the index expressions are
// evaluated above it. For strings and Types the destination descriptor is completed first, and
// COPY$ then uses both descriptors.
void Exp_ArrayElement::GenerateStore(Compilation& c)
{
    const DataKind kind = Kind();
    if (IsStringKind(kind) || kind == dkDefined) {
        PushElementLength(c, *type);
        GenerateAddress(c);
        Code(c).Emit(Opcode::COPY_S);
        return;
    }
    GenerateAddress(c);
    Code(c).Emit(ByWidth(c, type->Size(), Opcode::POINC, Opcode::POINW, Opcode::POINL, __LINE__));
}

void Exp_ArrayElement::GenerateLoadBytes(Compilation& c, int width)
{
    GenerateAddress(c);
    Code(c).Emit(ByWidth(c, width, Opcode::PUINC, Opcode::PUINW, Opcode::PUINL, __LINE__));
}

void Exp_ArrayElement::GenerateStoreBytes(Compilation& c, int width)
{
    GenerateAddress(c);
    Code(c).Emit(ByWidth(c, width, Opcode::POINC, Opcode::POINW, Opcode::POINL, __LINE__));
}

// ---- Unary operators ---------------------------------------------------------------------------

void Exp_UnaryOp::GenerateValue(Compilation& c, DataKind requested)
{
    const DataKind kind = Kind();
    operand->GenerateValue(c, kind);
    // NOP stands for an operator that has no instruction for the kind, such as Sqrt of an Integer
    // or Not of a Single. It is turned into a fault below and is not emitted as code.
    constexpr Opcode none = Opcode::NOP;
    Opcode opcode = none;
    switch (op) {
    case tkMinus: opcode = ByKind(c, kind, Opcode::NEGW, Opcode::NEGL, Opcode::NEGR); break;
    case kwNot: opcode = ByKind(c, kind, Opcode::NOTW, Opcode::NOTL, none); break;
    case kwAbs: opcode = ByKind(c, kind, Opcode::ABSW, Opcode::ABSL, Opcode::ABSR); break;
    case kwSqrt: opcode = ByKind(c, kind, none, none, Opcode::SQRTR); break;
    default: CodegenFault(c, __LINE__);
    }
    if (opcode == none)
        CodegenFault(c, __LINE__);
    Code(c).Emit(opcode);
    operand->FreeTemporary(c);
    ConvertResult(c, *this, requested);
}

void Exp_UnaryOp::GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel)
{
    // No operator instruction is emitted for a branch. Minus, Abs and Sqrt leave zero at zero and
    // other values away from it, so testing the operand alone gives the same answer.
    if (op == kwNot)
        operand->GenerateBranch(c, falseLabel, trueLabel);
    else
        operand->GenerateBranch(c, trueLabel, falseLabel);
}

// ---- Binary operators --------------------------------------------------------------------------

namespace {

Opcode Negation(Compilation& c, DataKind kind)
{
    return ByKind(c, kind, Opcode::NEGW, Opcode::NEGL, Opcode::NEGR);
}

// The operand in the operation kind, one-operand instructions, then the conversion to the
// requested kind.
void OperandThen(Compilation& c, Expression& operand, DataKind operation, DataKind requested,
                 std::initializer_list<Opcode> instructions)
{
    operand.GenerateValue(c, operation);
    for (Opcode opcode : instructions)
        Code(c).Emit(opcode);
    GenerateConversion(c, operation, requested);
}

bool IsWordOrLong(DataKind kind)
{
    return kind == dkInteger || kind == dkLong;
}

// The shortcuts of an operation with a special constant operand; false when none applies (nothing
// has been emitted then).
bool Simplify(Compilation& c, Exp_BinaryOp& node, DataKind k)
{
    Expression& L = *node.left;
    Expression& R = *node.right;
    // Two kinds are in play: op is the kind in which the operation is calculated, and k is the
    // kind the caller wants on the stack.
    const DataKind op = node.computeKind;
    auto zero = [](const Expression& e) { return IsConstantValue(e, 0); };
    auto one = [](const Expression& e) { return IsConstantValue(e, 1); };
    auto two = [](const Expression& e) { return IsConstantValue(e, 2); };
    auto minusOne = [](const Expression& e) { return IsConstantValue(e, -1); };
    // When the result equals one operand, that operand is generated directly in the requested
    // kind, without a detour through the operation kind.
    auto as = [&](Expression& e) {
        e.GenerateValue(c, k);
        return true;
    };
    // Here the operand does need instructions, so it is generated in the operation kind and
    // converted afterwards.
    auto then = [&](Expression& e, std::initializer_list<Opcode> instructions) {
        OperandThen(c, e, op, k, instructions);
        return true;
    };
    const Opcode inc = op == dkLong ? Opcode::INCL : Opcode::INCW;
    // This line runs for all operators, including those whose kind has no negation. Without the
    // guard, ByKind would stop the compilation on a string or Byte operation that does not need
    // one.
    const Opcode negation = op == dkInteger || op == dkLong || op == dkSingle ? Negation(c, op) : Opcode::NOP;
    const Opcode complement = op == dkLong ? Opcode::NOTL : Opcode::NOTW;

    switch (node.opIndex) {
    case opAdd:
        if (zero(R)) return as(L);
        if (zero(L)) return as(R);
        // The increments exist for Integer and Long, so adding 1 in Single is left to the ordinary
        // addition. The zero cases above hold for Single too and therefore come first.
        if (!IsWordOrLong(op)) return false;
        if (one(R)) return then(L, {inc});
        if (one(L)) return then(R, {inc});
        if (two(R)) return then(L, {inc, inc});
        if (two(L)) return then(R, {inc, inc});
        return false;
    case opSubtract:
        if (zero(R)) return as(L);
        if (zero(L) && !IsLumet(c)) return then(R, {negation});
        // Subtracting -1 is adding 1, so x - (-1) becomes x and one increment.
        if (minusOne(R) && IsWordOrLong(op)) return then(L, {inc});
        return false;
    case opMultiply:
        // This branch takes all products except a call-free left operand times a constant zero,
        // which is handled at the end. A left operand with a call times zero finds no shortcut
        // here, so the multiplication is generated in full and the call still runs.
        if (!IsPure(L) || !zero(R)) {
            if ((IsPure(R) && zero(L)) || one(R)) return as(L);
            if (one(L)) return as(R);
            if (!IsLumet(c) && minusOne(R)) return then(L, {negation});
            if (!IsLumet(c) && minusOne(L)) return then(R, {negation});
            return false;
        }
        return as(R);  // a pure operand times zero
    case opDivide:
        // A constant zero divisor is rejected while compiling, before the other shortcuts are
        // tried, so even 0 divided by 0 is reported.
        if (zero(R)) ReportFatalError(c, 200);
        if ((IsPure(R) && zero(L)) || one(R)) return as(L);
        if (minusOne(R) && !IsLumet(c)) return then(L, {negation});
        return false;
    case opMod:
        if (zero(R)) ReportFatalError(c, 200);
        if (IsPure(R) && zero(L)) return as(L);
        return false;
    // The operators work bit by bit, and -1 has all bits set: x And -1 is x, and x And 0 is 0. In
    // the second case x is dropped, which needs an operand without a call.
    case opAnd:
        if (zero(R) && IsPure(L)) return as(R);
        if ((IsPure(R) && zero(L)) || minusOne(R)) return as(L);
        if (minusOne(L)) return as(R);
        return false;
    // x Or -1 is -1 whatever x holds, so a call-free x can be left out. If x contains a call, no
    // shortcut applies and both operands are generated.
    case opOr:
        if (zero(R)) return as(L);
        if (zero(L) || (IsPure(L) && minusOne(R))) return as(R);
        if (IsPure(R) && minusOne(L)) return as(L);
        return false;
    case opXor:
        if (zero(R)) return as(L);
        if (zero(L)) return as(R);
        // Xor with -1 turns all bits over, which is what the one-operand complement instruction
        // does.
        if (minusOne(R)) return then(L, {complement});
        if (minusOne(L)) return then(R, {complement});
        return false;
    default: return false;
    }
}

// Belongs after the instruction that has used both operands. Freed earlier, a string could vanish
// while its descriptor is still on the stack.
void FreeOperands(Compilation& c, Exp_BinaryOp& node)
{
    node.left->FreeTemporary(c);
    node.right->FreeTemporary(c);
}

// A truth value as a number: -1 when the node branches true, 0 when false.
void GenerateTruthValue(Compilation& c, Expression& node, DataKind requested)
{
    // The counter is raised before the operands are generated, so a comparison nested inside this
    // one gets its own pair of labels.
    const unsigned number = ++c.backEnd.truthLabelCounter;
    Label& trueLabel = MakeGeneratedLabel(c, "$True%03u", number);
    Label& falseLabel = MakeGeneratedLabel(c, "$False%03u", number);
    PCodeRegion& code = Code(c);
    // The -1 is pushed before the branch code and stays below its operands. The false path runs
    // through INCW, which makes it 0, and the true path jumps past that instruction, so both meet
    // with one word on the stack.
    code.Emit(Opcode::PUCWB, 0xFF);
    node.GenerateBranch(c, &trueLabel, &falseLabel);
    code.DefineLabel(falseLabel);
    code.Emit(Opcode::INCW);
    code.DefineLabel(trueLabel);
    // The node now stands for a number. Later questions about its kind, such as those of the
    // enclosing operator, must get Integer and not a condition.
    node.type = GetScalarType(c, dkInteger);
    GenerateConversion(c, dkInteger, requested);
}

}  // namespace

// The order of the cases matters. Strings and shifts leave first, then conditions are turned into
// truth values or into a numeric operation, and the shortcuts and the general path rely on the
// kind settled by then.
void Exp_BinaryOp::GenerateValue(Compilation& c, DataKind requested)
{
    const OperatorRow& row = Row();
    if (type->IsString()) {
        if (opIndex != opAdd)
            CodegenFault(c, __LINE__);
        GenerateStringResult(c, *this, requested);
        return;
    }
    PCodeRegion& code = Code(c);
    if (row.operatorClass == ocShift) {
        left->GenerateValue(c, computeKind);
        // The shift count is an Integer even when the shifted value is Long, so the two operands
        // are generated in different kinds.
        right->GenerateValue(c, dkInteger);
        uint8_t operation;
        switch (computeKind) {
        case dkByte:
        case dkInteger: operation = row.integerCode; break;
        case dkLong: operation = row.longCode; break;
        default: CodegenFault(c, __LINE__);
        }
        code.Emit(Opcode::SYSTEM, 0x58);
        code.PutByte(operation);
        FreeOperands(c, *this);
        ConvertResult(c, *this, requested);
        return;
    }
    // Comparisons and pairs of truth values can only be decided by branching, so their value is
    // built from labels. GenerateTruthValue calls back into GenerateBranch of this same node.
    if (Kind() == dkCondition) {
        if (computeKind != dkCondition) {  // a comparison asked for a value
            GenerateTruthValue(c, *this, requested);
            return;
        }
        if (left->Kind() == dkCondition && right->Kind() == dkCondition) {
            GenerateTruthValue(c, *this, requested);
            return;
        }
        // And, Or between a truth value and a number: a numeric operation.
        computeKind = left->Kind() == dkLong || right->Kind() == dkLong ? dkLong : dkInteger;
        // With a comparison on one side and a Long on the other, the operation becomes Long, and
        // the truth value is widened from the word -1 or 0. Both the type and the compute kind
        // must change, since the code below reads one for the opcode and the other for the
        // operands.
        type = GetScalarType(c, computeKind);
    }
    if (Simplify(c, *this, requested))
        return;
    if (IsLumet(c) && opIndex == opDivide && computeKind == dkInteger) {
        // The Lumet machine divides Integers in Long arithmetic.
        left->GenerateValue(c, dkLong);
        right->GenerateValue(c, dkLong);
        code.Emit(Opcode::DIVL);
        // DIVL leaves a Long on the stack, so the node has to say Long before ConvertResult.
        // Otherwise the result would be treated as one word instead of two.
        type = GetScalarType(c, dkLong);
        FreeOperands(c, *this);
        ConvertResult(c, *this, requested);
        return;
    }
    left->GenerateValue(c, computeKind);
    right->GenerateValue(c, computeKind);
    uint8_t opcode;
    switch (Kind()) {
    case dkInteger: opcode = row.integerCode; break;
    case dkLong: opcode = row.longCode; break;
    case dkSingle: opcode = row.singleCode; break;
    default: CodegenFault(c, __LINE__);
    }
    // A zero in the operator row means that the operator has no instruction for this kind. The
    // other entries are opcode bytes and are written to the region as they are.
    if (opcode == 0)
        CodegenFault(c, __LINE__);
    code.PutByte(opcode);
    FreeOperands(c, *this);
    ConvertResult(c, *this, requested);
}

void Exp_BinaryOp::GenerateAssignTo(Compilation& c, Expression& target)
{
    // When the target accepts the result directly, the concatenation completes the whole
    // assignment, and the separate value and store steps of the base method are skipped.
    if (type->IsString() && TakesStoredResult(target)) {
        GenerateConcatenation(c, *this, target);
        return;
    }
    Expression::GenerateAssignTo(c, target);
}

void Exp_BinaryOp::GenerateBranch(Compilation& c, Label* trueLabel, Label* falseLabel)
{
    const OperatorRow& row = Row();
    PCodeRegion& code = Code(c);
    if (row.operatorClass == ocComparison) {
        if (opIndex == opEqual || opIndex == opNotEqual) {
            // Against zero the other operand branches by itself.
            Expression* other = IsConstantValue(*right, 0) ? left.get()
                                : IsConstantValue(*left, 0) ? right.get()
                                                            : nullptr;
            if (other) {
                // x <> 0 is true exactly when x is, so x branches with the same labels, and x = 0
                // uses them exchanged. This saves pushing the zero and comparing.
                if (opIndex == opNotEqual)
                    other->GenerateBranch(c, trueLabel, falseLabel);
                else
                    other->GenerateBranch(c, falseLabel, trueLabel);
                return;
            }
        }
        DataKind pushed = computeKind == dkByte ? dkInteger : computeKind;
        left->GenerateValue(c, pushed);
        right->GenerateValue(c, pushed);
        // Integers need no compare instruction, as the conditional jump below takes the two words
        // itself. The other kinds are first reduced by a compare, after which the same jump opcode
        // serves them all.
        if (pushed == dkLong)
            code.Emit(Opcode::COMPL);
        else if (pushed == dkSingle)
            code.Emit(Opcode::COMPR);
        else if (IsStringKind(pushed) || pushed == dkDefined)
            code.Emit(Opcode::COMP_S);
        // String temporaries are freed between the compare and the jumps, the last point that both
        // outcomes pass through. The result of the compare waits on the stack meanwhile.
        FreeOperands(c, *this);
        // In the row of a comparison, integerCode is the opcode of the conditional jump to the
        // true label and not an arithmetic instruction.
        code.GenerateJump(static_cast<Opcode>(row.integerCode), *trueLabel);
        code.GenerateJump(*falseLabel);
        return;
    }
    // The right side is skipped when the left one decides: a false left side of And goes straight
    // to the false label, a true left side of Or to the true label. Otherwise control reaches the
    // middle label, where the right side decides. If either side is a number, the base method
    // calculates the value and tests it.
    if (row.operatorClass == ocAndOr && left->Kind() == dkCondition && right->Kind() == dkCondition) {
        Label& middle = MakeGeneratedLabel(c, "$Cond%03u", ++c.backEnd.conditionLabelCounter);
        if (opIndex == opAnd)
            left->GenerateBranch(c, &middle, falseLabel);
        else
            left->GenerateBranch(c, trueLabel, &middle);
        code.DefineLabel(middle);
        right->GenerateBranch(c, trueLabel, falseLabel);
        return;
    }
    Expression::GenerateBranch(c, trueLabel, falseLabel);
}

}  // namespace compiler
