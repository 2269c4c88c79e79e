// The file and screen statements. Each pushes its operands on the P-code stack and emits a system
// call (SYSTEM n); the print and input calls find the file number on the stack top and leave it
// there, so the statement drops it at its end.
#include "compiler/front/FileStatements.h"

#include "compiler/back/Codegen.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/Statements.h"
#include "pcode/SystemCallTable.h"

namespace compiler {

using pcode::Opcode;

namespace {

// System-call numbers.
enum SystemCall : uint8_t {
    // An enumerator needs a constant expression, so each name is looked up in the system-call
    // table at compile time. The underlying type is the single operand byte that follows the
    // SYSTEM opcode; a number above 255 would be refused as a narrowing conversion.
    scUpdateScreen = pcode::SystemCallCode("UpdateScreen"),
    scClearScreen = pcode::SystemCallCode("Cls"),
    scWriteEeprom = pcode::SystemCallCode("WriteEeprom"),
    scKeyFile = pcode::SystemCallCode("KeyFile"),
    scChangeDrive = pcode::SystemCallCode("ChDrive"),
    scOpenLogFile = pcode::SystemCallCode("OpenLogFile"),
    scCloseLogFile = pcode::SystemCallCode("CloseLogFile"),
    scMakeFolder = pcode::SystemCallCode("MkDir"),
    scRemoveFolder = pcode::SystemCallCode("RmDir"),
    scChangeFolder = pcode::SystemCallCode("ChDir"),
    scEraseFile = pcode::SystemCallCode("EraseFile"),
    scRenameFile = pcode::SystemCallCode("RenameFile"),
    scOpenFile = pcode::SystemCallCode("OpenFile"),
    scOpenFreeFile = pcode::SystemCallCode("OpenFreeFile"),
    scCloseFile = pcode::SystemCallCode("CloseFile"),
    scCloseAll = pcode::SystemCallCode("CloseAll"),
    scSetFilePosition = pcode::SystemCallCode("SetFilepos"),
    scGet = pcode::SystemCallCode("Get"),
    scGetAt = pcode::SystemCallCode("GetPos"),
    scPut = pcode::SystemCallCode("Put"),
    scPutAt = pcode::SystemCallCode("PutPos"),
    scStartInput = pcode::SystemCallCode("StartInput"),
    scEndInput = pcode::SystemCallCode("EndInput"),
    scRead = pcode::SystemCallCode("Read"),
    scReadLong = pcode::SystemCallCode("ReadLong"),
    scReadSingle = pcode::SystemCallCode("ReadSingle"),
    scReadString = pcode::SystemCallCode("ReadString"),
    scReadBlock = pcode::SystemCallCode("ReadBlock"),
    scReadLine = pcode::SystemCallCode("ReadLine"),
    scWriteLong = pcode::SystemCallCode("WriteLong"),
    scWriteSingle = pcode::SystemCallCode("WriteSingle"),
    scWriteString = pcode::SystemCallCode("WriteString"),
    scPrintLong = pcode::SystemCallCode("PrintLong"),
    scPrintSingle = pcode::SystemCallCode("PrintSingle"),
    scPrintString = pcode::SystemCallCode("PrintString"),
    scPrintSpaces = pcode::SystemCallCode("PrintSpaces"),
    scPrintTab = pcode::SystemCallCode("PrintTab"),
    scSetColumn = pcode::SystemCallCode("SetColumn"),
    scPrintNewLine = pcode::SystemCallCode("PrintNewLine"),
    scLockFile = pcode::SystemCallCode("LockFile"),
    scGetLocks = pcode::SystemCallCode("GetLocks"),
    scSetAttributes = pcode::SystemCallCode("SetAttr"),
};

// Flags of the lock statements: bits 0 and 1 the number of key bytes.
enum LockFlag : uint8_t {
    // The values start at 4 because the two low bits hold the key count that ParseLockUnlock adds.
    // Read Write Lock with one key byte gives 4 + 8 + 1 = 13; the same access with Unlock and no
    // key gives 4 + 8 + 16 = 28.
    lfRead = 4,
    lfWrite = 8,
    lfUnlock = 16,
};

PCodeRegion& Code(Compilation& c)
{
    return c.backEnd.Code();
}

// Emits the opcode and its call number. ReadBlock, LockFile and the open calls carry one more byte
// in the instruction, which their callers add with PutByte directly afterwards; nothing may be
// emitted in between.
void EmitSystemCall(Compilation& c, uint8_t number)
{
    Code(c).Emit(Opcode::SYSTEM, number);
}

// The statement handlers call this before they generate code of their own. They have no path for a
// failed check: the code after it counts on the error ending the compilation.
void RequireFileSystem(Compilation& c)
{
    if (c.machine.fileSystem == fsNone)
        ReportFatalError(c, 271);
}

void RequireTerminal(Compilation& c)
{
    if (c.machine.type != mtTerminal)
        ReportFatalError(c, 79);
}

void RefuseOnMultiApplicationCard(Compilation& c)
{
    if (c.machine.type == mtPluvane)
        ReportFatalError(c, 325);
}

// A null type counts as not a string, so callers can pass an expression's type straight in and get
// the ordinary type error.
bool IsStringType(const DataType* type)
{
    return type && (type->kind == dkString || type->kind == dkFixedString);
}

// Parses an expression and pushes its value in the kind; the node stays for FreeTemporary.
ExpressionPtr PushExpression(Compilation& c, DataKind kind, int flags = 0)
{
    ExpressionPtr expression = ParseExpression(c, flags);
    // Only the string kind is checked here, before any code is generated for the value. A numeric
    // kind goes straight to GenerateValue, which is given the kind to produce.
    if (kind == dkString && !IsStringType(expression->type))
        ReportFatalError(c, 179);
    expression->GenerateValue(c, kind);
    return expression;
}

// For system calls with a single operand. The temporary is released after the call because the
// call still reads the string it may hold.
void PushAndFree(Compilation& c, DataKind kind, uint8_t call)
{
    ExpressionPtr expression = PushExpression(c, kind);
    EmitSystemCall(c, call);
    expression->FreeTemporary(c);
}

// An expression that can be assigned to (error 201 otherwise).
ExpressionPtr ParseTarget(Compilation& c)
{
    ExpressionPtr target = ParseExpression(c, 0);
    if (!target->isLValue)
        ReportFatalError(c, 201);
    return target;
}

// The length of a string in the form the run time reads before a byte address: a Byte, or an
// Integer when strings may be longer than 254 bytes.
void PushStringLength(Compilation& c, uint16_t length)
{
    // The two forms differ in width on the P-code stack: length 20 is the word 0014 hex with long
    // strings and the single byte 14 hex without. The choice must match what the run time takes
    // off, or every operand below it would be misread.
    if (c.machine.LongStrings())
        Code(c).GenerateWordConstant(length);
    else
        Code(c).Emit(Opcode::PUCCB, static_cast<uint8_t>(length));
}

// A reference to the bytes of a fixed-size value: its size as a string length, then its address.
void PushBytesReference(Compilation& c, Expression& value)
{
    // The length goes below the address, the same order as a string reference, so one system call
    // can serve both strings and records. A 10-byte record pushes length 10, then its address.
    PushStringLength(c, value.type->Size());
    value.GenerateAddress(c);
}

void DropFileNumber(Compilation& c)
{
    // The file number is an Integer and takes two bytes. CompileInput also uses this to drop the
    // item count that EndInput leaves in its place, so that count has to be two bytes wide as
    // well.
    Code(c).GenerateAdjustStack(-2);
}

// "#" file number, pushed as Integer; the "#" is optional where `hashOptional`.
void PushFileNumber(Compilation& c, bool hashOptional)
{
    // Expect is reached just when a required "#" is absent, and is there to report that. The
    // expression node is let go at once, since an Integer value leaves no string temporary to free
    // after the call.
    if (!c.source.Accept(tkHash) && !hashOptional)
        c.source.Expect(tkHash);
    PushExpression(c, dkInteger);
}

// ---- Path statements ---------------------------------------------------------------------------

void CompilePathStatement(Compilation& c, uint8_t call)
{
    PushAndFree(c, dkString, call);
    ExpectEndOfStatement(c);
}

// ---- Print -------------------------------------------------------------------------------------

// How a Print statement ends, by its file number.
enum PrintEnd : int {
    peComputed = 0,  // a computed file number: the screen is updated only for file 0
    peFile = 1,      // a constant file number other than 0
    peConsole = 2,   // the screen
};

// Prints one expression to the file whose number lies on the stack top, and leaves that number
// there for the next item. Byte, Integer and truth values are widened to Long so that one call
// prints them all. Only the string case has a temporary to free, and that after the call.
void PrintItem(Compilation& c)
{
    ExpressionPtr item = ParseExpression(c, 0);
    switch (item->Kind()) {
    case dkByte:
    case dkInteger:
    case dkLong:
    case dkCondition:
        item->GenerateValue(c, dkLong);
        EmitSystemCall(c, scPrintLong);
        return;
    case dkSingle:
        item->GenerateValue(c, dkSingle);
        EmitSystemCall(c, scPrintSingle);
        return;
    case dkString:
    case dkFixedString:
        item->GenerateValue(c, dkString);
        EmitSystemCall(c, scPrintString);
        item->FreeTemporary(c);
        return;
    default: ReportFatalError(c, 301);
    }
}

// Pushes the file number once, lets each item print above it, then ends the line and removes the
// number. Without "#" the number is the constant 0, the screen, which needs a terminal program.
// The ending is chosen while the file number is parsed, because only there is it known whether the
// number is a constant.
void CompilePrint(Compilation& c)
{
    SourceInput& in = c.source;
    RequireFileSystem(c);
    PrintEnd end = peConsole;
    bool items = true;  // "#n" without "," prints an empty line
    if (in.Accept(tkHash)) {
        ExpressionPtr file = ParseExpression(c, 0);
        if (file->IsConstant()) {
            // The conversion comes before IntegerValue so that the comparison with 0 is made on
            // the same Integer that is pushed below. "Print #0, A" therefore ends like a Print
            // without a file number.
            file->ConvertTo(c, dkInteger);
            end = static_cast<Exp_Constant&>(*file).IntegerValue() == 0 ? peConsole : peFile;
        } else {
            end = peComputed;
        }
        file->GenerateValue(c, dkInteger);
        // Without the comma the loop is skipped, the new line is still printed, and anything left
        // on the line is refused by ExpectEndOfStatement.
        items = in.Accept(tkComma);
    } else {
        RequireTerminal(c);
        Code(c).GenerateWordConstant(0);
    }
    // Decides whether a new line is printed. In "Print A; B" the last item clears the flag, so the
    // line ends. In "Print A;" or "Print A," the separator sets it last, so the next Print
    // continues on the same line. A bare Print never sets it and gives an empty line.
    bool separated = false;  // the last item was followed by a separator
    while (items && !AtEndOfStatement(c)) {
        separated = true;
        if (in.Accept(tkComma)) {
            EmitSystemCall(c, scPrintTab);
            continue;
        }
        if (in.Accept(tkSemicolon))
            continue;
        separated = false;
        if (in.Accept(kwSpc) || in.Accept(kwTab)) {
            // After a successful Accept the current token is the one just taken, so its kind must
            // be read before Expect moves on to the parenthesis.
            const bool spaces = in.CurrentTokenPointer()->kind == kwSpc;
            in.Expect(tkLeftParen);
            PushExpression(c, dkInteger);
            in.Expect(tkRightParen);
            EmitSystemCall(c, spaces ? scPrintSpaces : scSetColumn);
            continue;
        }
        // Nothing demands a separator between items: after one item the loop simply parses the
        // next, so "Print A$ B$" prints both.
        PrintItem(c);
    }
    if (!separated)
        EmitSystemCall(c, scPrintNewLine);
    switch (end) {
    case peFile: DropFileNumber(c); break;
    case peConsole:
        DropFileNumber(c);
        EmitSystemCall(c, scUpdateScreen);
        break;
    case peComputed: {
        // The file number still on the stack decides: JNZWB takes it off and skips the screen
        // update for a file other than 0.
        Label& done = MakeGeneratedLabel(c, "$EndPrint%03u", ++c.statements.printCounter);
        // No DropFileNumber is needed in this case, as the jump has removed the number whether or
        // not it was taken. The label must be defined after the screen update so that both paths
        // meet with the same stack depth.
        Code(c).GenerateJump(Opcode::JNZWB, done);
        EmitSystemCall(c, scUpdateScreen);
        Code(c).DefineLabel(done);
        break;
    }
    }
    ExpectEndOfStatement(c);
}

// ---- Close -------------------------------------------------------------------------------------

void CompileClose(Compilation& c)
{
    SourceInput& in = c.source;
    // The log file form is tested before RequireFileSystem because it asks for a terminal program
    // instead.
    if (in.Accept(kwLog)) {
        in.Expect(kwFile);
        RequireTerminal(c);
        EmitSystemCall(c, scCloseLogFile);
        ExpectEndOfStatement(c);
        return;
    }
    RequireFileSystem(c);
    if (AtEndOfStatement(c)) {
        EmitSystemCall(c, scCloseAll);
        ExpectEndOfStatement(c);
        return;
    }
    // Each number is pushed and closed before the next is parsed, and CloseFile takes it off the
    // stack, so no drop follows. "Close #1, 2" becomes push 1, CloseFile, push 2, CloseFile.
    do {
        PushFileNumber(c, true);
        EmitSystemCall(c, scCloseFile);
    } while (in.Accept(tkComma));
    ExpectEndOfStatement(c);
}

// ---- Input and Line Input ----------------------------------------------------------------------

// Reads one input item into the target, by the target's type.
void InputItem(Compilation& c, Expression& target)
{
    PCodeRegion& code = Code(c);
    switch (target.Kind()) {
    case dkByte:
    case dkInteger:
    case dkLong:
        EmitSystemCall(c, scReadLong);
        // The run time delivers every whole number as a Long, which is narrowed in steps: an
        // Integer takes the first conversion, a Byte takes this one and then the next. The value
        // on the stack must have the target's width before GenerateStore.
        if (target.Kind() != dkLong)
            code.Emit(Opcode::CVTLW);
        if (target.Kind() == dkByte)
            code.Emit(Opcode::CVTWC);
        target.GenerateStore(c);
        return;
    case dkSingle:
        EmitSystemCall(c, scReadSingle);
        target.GenerateStore(c);
        return;
    case dkString:
    case dkFixedString:
        // Unlike the numeric cases, the variable is pushed before the call and the run time fills
        // it in directly, so no store follows.
        target.GenerateValue(c, dkString);
        EmitSystemCall(c, scReadString);
        return;
    case dkDefined: {
        // ReadBlock takes its length as a Byte on every machine (a Type has at most 254 bytes)
        // and is a three-byte instruction, whose third byte carries the same length.
        const auto size = static_cast<uint8_t>(target.type->Size());
        code.Emit(Opcode::PUCCB, size);
        target.GenerateAddress(c);
        EmitSystemCall(c, scReadBlock);
        // This byte is part of the SYSTEM instruction and must come right after it.
        code.PutByte(size);
        return;
    }
    default: ReportFatalError(c, 201);
    }
}

// Pushes the file number, reads each target in turn above it, and takes it off at the end. Every
// target is parsed, read and stored before the next one is parsed.
void CompileInput(Compilation& c)
{
    SourceInput& in = c.source;
    RequireFileSystem(c);
    if (in.IsNext(tkLeftParen))
        ReportFatalError(c, 191);  // the function form has a value, it is no statement
    // A constant file other than 0 needs no start and end of input: nothing is read ahead, and
    // the count of items read is not wanted.
    bool simple = false;
    if (in.Accept(tkHash)) {
        ExpressionPtr file = ParseExpression(c, 0);
        if (file->IsConstant()) {
            file->ConvertTo(c, dkInteger);
            // "Input #1, A" is simple. "Input #0, A", a computed number and the form without "#"
            // are not, because each reads the screen's input or may turn out to do so at run time;
            // they get the StartInput and EndInput pair.
            simple = static_cast<Exp_Constant&>(*file).IntegerValue() != 0;
        }
        file->GenerateValue(c, dkInteger);
        in.Expect(tkComma);
    } else {
        RequireTerminal(c);
        Code(c).GenerateWordConstant(0);
    }
    if (!simple)
        EmitSystemCall(c, scStartInput);
    do {
        ExpressionPtr target = ParseTarget(c);
        InputItem(c, *target);
        target->FreeTemporary(c);
    } while (in.Accept(tkComma));
    // The end of input puts the count in place of the file number; the statement drops it, as
    // it drops the file number of the simple form.
    if (!simple)
        EmitSystemCall(c, scEndInput);
    DropFileNumber(c);
    ExpectEndOfStatement(c);
}

void CompileLineInput(Compilation& c)
{
    SourceInput& in = c.source;
    RequireFileSystem(c);
    // The dispatcher recognises this statement by Line alone, so Input has still to be demanded
    // here.
    in.Expect(kwInput);
    if (in.Accept(tkHash)) {
        PushExpression(c, dkInteger);
        in.Expect(tkComma);
    } else {
        RequireTerminal(c);
        Code(c).GenerateWordConstant(0);
    }
    ExpressionPtr target = ParseTarget(c);
    if (!IsStringType(target->type))
        ReportFatalError(c, 179);
    target->GenerateValue(c, dkString);
    // The call takes the file number off the stack with the variable.
    EmitSystemCall(c, scReadLine);
    ExpectEndOfStatement(c);
}

// ---- Get, Put and Seek -------------------------------------------------------------------------

// The file number, then the position when one is given; true when one was.
bool PushFileAndPosition(Compilation& c)
{
    // The position may be left out but its comma may not. "Get #1, 5, A" pushes 1 and 5 and
    // returns true; "Get #1,, A" pushes only 1 and returns false. The caller uses the result to
    // pick the system call with or without a position, since the operands on the stack differ.
    SourceInput& in = c.source;
    PushFileNumber(c, true);
    in.Expect(tkComma);
    if (in.Accept(tkComma))
        return false;
    PushExpression(c, dkLong);
    in.Expect(tkComma);
    return true;
}

void CompileGet(Compilation& c)
{
    SourceInput& in = c.source;
    RequireFileSystem(c);
    if (in.Accept(kwLock)) {
        RefuseOnMultiApplicationCard(c);
        ExpressionPtr name = PushExpression(c, dkString);
        in.Expect(tkComma);
        ExpressionPtr target = ParseTarget(c);
        if (!target->type->IsFixedSize())
            ReportFatalError(c, 170);
        // Only the address of the target is passed to GetLocks, with no length, so the run time
        // cannot tell how much room there is. The size has to be checked here, at compile time.
        if (target->type->Size() < 7)
            ReportFatalError(c, 169);
        target->GenerateAddress(c);
        EmitSystemCall(c, scGetLocks);
        name->FreeTemporary(c);
        ExpectEndOfStatement(c);
        return;
    }
    const bool positioned = PushFileAndPosition(c);
    ExpressionPtr target = ParseTarget(c);
    // Both forms leave the same operands: the number of bytes to read as a word, then a string
    // reference to the target. With a length given, the target is a string variable and the length
    // comes from the program. Otherwise it is the size of the type: a 10-byte record pushes word
    // 10, length 10 and the address.
    if (in.Accept(tkComma)) {
        if (!IsStringType(target->type))
            ReportFatalError(c, 164);
        PushExpression(c, dkInteger);
        target->GenerateValue(c, dkString);
    } else {
        if (!target->type->IsFixedSize())
            ReportFatalError(c, 165);
        Code(c).GenerateWordConstant(target->type->Size());
        PushBytesReference(c, *target);
    }
    EmitSystemCall(c, positioned ? scGetAt : scGet);
    ExpectEndOfStatement(c);
}

void CompilePut(Compilation& c)
{
    RequireFileSystem(c);
    const bool positioned = PushFileAndPosition(c);
    ExpressionPtr data = ParseExpression(c, 0);
    // No separate byte count is pushed, because a string value and a bytes reference both carry
    // their own length.
    if (IsStringType(data->type))
        data->GenerateValue(c, dkString);
    else
        PushBytesReference(c, *data);
    EmitSystemCall(c, positioned ? scPutAt : scPut);
    data->FreeTemporary(c);
    ExpectEndOfStatement(c);
}

void CompileSeek(Compilation& c)
{
    RequireFileSystem(c);
    PushFileNumber(c, true);
    c.source.Expect(tkComma);
    PushExpression(c, dkLong);
    // The call takes both the file number and the Long position, so nothing is dropped afterwards.
    EmitSystemCall(c, scSetFilePosition);
    ExpectEndOfStatement(c);
}

// ---- Locks -------------------------------------------------------------------------------------

// The keyword Key, which terminal programs read as their key table.
bool AcceptKeyWord(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwKey))
        return true;
    // In a program with a key table, Key arrives as a variable token. Comparing the token pointer
    // accepts that one variable and no other; where there is no key table the pointer is null and
    // the test is passed over.
    if (c.backEnd.keyTableVariable && in.IsNext(tkVariable) &&
        in.CurrentTokenPointer() == c.backEnd.keyTableVariable) {
        in.SkipToken();
        return true;
    }
    return false;
}

void PushByteExpression(Compilation& c)
{
    PushExpression(c, dkByte);
}

// Common code for every lock and unlock statement; the caller gives the access and unlock bits and
// this adds the key count. The operands are always two key bytes and then the file name, whatever
// was written, so the run time finds the name at a fixed place.
void ParseLockUnlock(Compilation& c, uint8_t flags)
{
    SourceInput& in = c.source;
    RefuseOnMultiApplicationCard(c);
    // A plain Lock or Unlock, with neither access bit, is not held to the file system check.
    const bool alone = (flags & (lfRead | lfWrite)) == 0;
    if (!alone)
        RequireFileSystem(c);
    // The name is only parsed here. Its code is generated after the key bytes, because it must lie
    // above them on the stack although it comes first in the source.
    ExpressionPtr name = ParseExpression(c, 0);
    if (!IsStringType(name->type))
        ReportFatalError(c, 179);
    if (AcceptKeyWord(c)) {
        if (flags & lfUnlock)
            ReportFatalError(c, 168);
        in.Expect(tkEqual);
        PushByteExpression(c);
        // "Key = 3, 5" pushes 3 and 5 with count 2. "Key = 3" alone pushes 3 and FF hex with count
        // 2 on a machine with two-key locks, and 3 and 0 with count 1 elsewhere. Without Key, a
        // zero word fills the same two bytes and the count stays 0.
        if (in.Accept(tkComma)) {
            PushByteExpression(c);
            flags |= 2;
        } else if (c.machine.twoKeyLocks) {
            Code(c).Emit(Opcode::PUCCB, 0xFF);
            flags |= 2;
        } else {
            Code(c).Emit(Opcode::PUCCB, 0);
            flags |= 1;
        }
    } else {
        Code(c).GenerateWordConstant(0);
    }
    name->GenerateValue(c, dkString);
    Code(c).Emit(Opcode::SYSTEM, scLockFile);
    // The flags are not on the stack but form the third byte of the instruction, so they are fixed
    // at compile time.
    Code(c).PutByte(flags);
    name->FreeTemporary(c);
    ExpectEndOfStatement(c);
}

// After Read or Write: [Write] Lock or [Write] Unlock; false when neither follows.
bool ParseAccessLock(Compilation& c, uint8_t flags)
{
    SourceInput& in = c.source;
    // Only Read can be widened by a following Write: the flags go from 4 to 12. A statement that
    // began with Write enters with 8 and skips this test. Once both bits are set only Lock or
    // Unlock may follow, and the Expect below reports anything else.
    if ((flags & lfRead) && in.Accept(kwWrite))
        flags |= lfWrite;
    if (in.Accept(kwLock))
        ParseLockUnlock(c, flags);
    else if (in.Accept(kwUnlock))
        ParseLockUnlock(c, flags | lfUnlock);
    else if (flags == (lfRead | lfWrite))
        in.Expect(kwLock);
    else
        return false;
    return true;
}

// ---- Read and Write ----------------------------------------------------------------------------

void CompileRead(Compilation& c)
{
    SourceInput& in = c.source;
    // "Read Key File" is tried first; otherwise Read must lead to a lock or unlock, as there is no
    // form that reads data.
    if (AcceptKeyWord(c)) {
        in.Expect(kwFile);
        RequireTerminal(c);
        CompilePathStatement(c, scKeyFile);
        return;
    }
    if (!ParseAccessLock(c, lfRead))
        ReportFatalError(c, 191);
}

void CompileWriteEeprom(Compilation& c)
{
    SourceInput& in = c.source;
    RequireTerminal(c);
    if (c.options.outputRequested[outExecutable])
        ReportFatalError(c, 36);
    if (in.Accept(tkLeftParen)) {
        ExpressionPtr name = PushExpression(c, dkString);
        in.Expect(tkRightParen);
        EmitSystemCall(c, scWriteEeprom);
        name->FreeTemporary(c);
    } else {
        // No name: an empty string, so the run time writes the program's own image.
        Exp_Constant empty(c, 0u, nullptr);
        empty.GenerateValue(c, dkString);
        EmitSystemCall(c, scWriteEeprom);
    }
    ExpectEndOfStatement(c);
}

// The forms are told apart by what follows Write: Eeprom, then Lock or Unlock, and otherwise a
// list of values for a file. ParseAccessLock consumes nothing when it returns false, so the file
// number can still be parsed. It is pushed once and stays below the values until the end.
void CompileWrite(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwEeprom)) {
        CompileWriteEeprom(c);
        return;
    }
    if (ParseAccessLock(c, lfWrite))
        return;
    RequireFileSystem(c);
    PushFileNumber(c, true);
    in.Expect(tkComma);
    do {
        ExpressionPtr item = ParseExpression(c, 0);
        switch (item->Kind()) {
        case dkByte:
        case dkInteger:
        case dkLong:
            item->GenerateValue(c, dkLong);
            EmitSystemCall(c, scWriteLong);
            break;
        case dkSingle:
            item->GenerateValue(c, dkSingle);
            EmitSystemCall(c, scWriteSingle);
            break;
        case dkString:
        case dkFixedString:
            item->GenerateValue(c, dkString);
            EmitSystemCall(c, scWriteString);
            item->FreeTemporary(c);
            break;
        // A record is written through the same call as a string, as a run of bytes.
        case dkDefined:
            item->GenerateValue(c, dkDefined);
            EmitSystemCall(c, scWriteString);
            break;
        default: break;  // arrays and truth values write nothing
        }
    } while (in.Accept(tkComma));
    DropFileNumber(c);
    ExpectEndOfStatement(c);
}

// ---- SetAttr and Name --------------------------------------------------------------------------

void CompileSetAttr(Compilation& c)
{
    RequireTerminal(c);
    ExpressionPtr name = PushExpression(c, dkString);
    c.source.Expect(tkComma);
    PushExpression(c, dkInteger);
    EmitSystemCall(c, scSetAttributes);
    name->FreeTemporary(c);
    ExpectEndOfStatement(c);
}

// Both names must be on the stack together, the old one below the new one, so neither temporary
// can be freed until the rename call has been emitted.
void CompileName(Compilation& c)
{
    RequireFileSystem(c);
    ExpressionPtr oldName = PushExpression(c, dkString, pfNoCast);  // "As" follows
    c.source.Expect(kwAs);
    ExpressionPtr newName = PushExpression(c, dkString);
    EmitSystemCall(c, scRenameFile);
    oldName->FreeTemporary(c);
    newName->FreeTemporary(c);
    ExpectEndOfStatement(c);
}

// ---- Open --------------------------------------------------------------------------------------

uint8_t ParseOpenMode(Compilation& c)
{
    // Packs the clauses of Open into one byte: the mode in the high four bits, access in bits 2
    // and 3 (4 read, 8 write), and locking in bits 0 and 1 (1 read, 2 write). "For Input" gives 30
    // + 4 + 3 = 37 hex; "For Random Shared" gives 50 + C + 0 = 5C hex.
    SourceInput& in = c.source;
    uint8_t mode = 0;
    if (in.Accept(kwFor)) {
        in.SkipToken();
        switch (in.CurrentTokenPointer()->kind) {
        case kwBinary: mode = 0x20; break;
        case kwInput: mode = 0x30; break;
        case kwOutput: mode = 0x40; break;
        case kwRandom: mode = 0x50; break;
        case kwAppend: mode = 0x60; break;
        default: ReportFatalError(c, 160);
        }
    }
    uint8_t access = 0;
    if (in.Accept(kwAccess)) {
        if (in.Accept(kwRead))
            access = in.Accept(kwWrite) ? 12 : 4;
        else if (in.Accept(kwWrite))
            access = 8;
        else
            ReportFatalError(c, 161);
    }
    // Whichever of mode and access is absent is derived from the other. With neither, the file is
    // opened for input with read access. "Access Write" alone means output, and "Access Read
    // Write" alone means append, giving 60 + C + 3 = 6F hex with the default locking.
    if (mode == 0) {
        switch (access) {
        case 0: access = 4; mode = 0x30; break;
        case 4: mode = 0x30; break;
        case 8: mode = 0x40; break;
        default: mode = 0x60; break;
        }
    } else if (access == 0) {
        switch (mode) {
        case 0x20:
        case 0x50: access = 12; break;
        case 0x30: access = 4; break;
        default: access = 8; break;
        }
    }
    // Checked after the defaults are filled in, so only an explicit pair can fail. Input must be
    // read only and Output write only; Append needs write access but may also read; Binary and
    // Random take any access.
    if ((mode == 0x30 && access != 4) || (mode == 0x40 && access != 8) ||
        (mode == 0x60 && access == 4))
        ReportFatalError(c, 163);
    // Without a clause the result is the same as for "Lock Read Write".
    uint8_t sharing = 3;
    if (in.Accept(kwShared)) {
        sharing = 0;
    } else if (in.Accept(kwLock)) {
        if (in.Accept(kwRead))
            sharing = in.Accept(kwWrite) ? 3 : 1;
        else if (in.Accept(kwWrite))
            sharing = 2;
        else
            ReportFatalError(c, 162);
    }
    return static_cast<uint8_t>(mode | access | sharing);
}

// Arguments are pushed in the order they are added, so the calls to this function fix the stack
// layout. The separate count is kept equal to the size of the list.
void AddArgument(Compilation& c, Exp_Intrinsic& node, ExpressionPtr value, DataKind kind)
{
    node.args.push_back(MakeNode<Exp_Argument>(c, c, std::move(value), kind));
    node.argCount = static_cast<int32_t>(node.args.size());
}

void CompileOpen(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwLog)) {
        in.Expect(kwFile);
        RequireTerminal(c);
        CompilePathStatement(c, scOpenLogFile);
        return;
    }
    std::unique_ptr<Exp_Intrinsic> node = ParseOpenStatement(c, true);
    GenerateOpenCall(c, *node);
    ExpectEndOfStatement(c);
}

}  // namespace

// Builds a call node and emits no code; GenerateOpenCall does that later. The statement form
// requires "As" and a file number, while the other form has no file argument and uses
// OpenFreeFile. The arguments are ordered for the run time, not as written: file number if any,
// length, name, mode.
std::unique_ptr<Exp_Intrinsic> ParseOpenStatement(Compilation& c, bool statementForm)
{
    SourceInput& in = c.source;
    RequireFileSystem(c);
    ExpressionPtr name = ParseExpression(c, pfNoCast);  // "As" may follow
    if (!IsStringType(name->type))
        ReportFatalError(c, 179);
    const uint8_t mode = ParseOpenMode(c);
    ExpressionPtr file;
    if (statementForm) {
        in.Expect(kwAs);
        in.Accept(tkHash);
        file = ParseExpression(c, 0);
    }
    ExpressionPtr length;
    if (in.Accept(kwLen)) {
        in.Expect(tkEqual);
        length = ParseExpression(c, 0);
    } else {
        // A record length that is not given is passed as 0, so the argument is always present.
        length = MakeNode<Exp_Constant>(c, c, 0);
    }
    auto node = MakeNode<Exp_Intrinsic>(c, GetScalarType(c, dkInteger), static_cast<uint8_t>(Opcode::SYSTEM));
    node->sysCall = statementForm ? scOpenFile : scOpenFreeFile;
    if (file)
        AddArgument(c, *node, std::move(file), dkInteger);
    AddArgument(c, *node, std::move(length), dkInteger);
    AddArgument(c, *node, std::move(name), dkString);
    // The mode must be last and must be a constant node, because GenerateOpenCall casts it and
    // reads its value.
    AddArgument(c, *node, MakeNode<Exp_Constant>(c, c, static_cast<int32_t>(mode)), dkByte);
    return node;
}

// Parses the form of Input that yields a string, with its count and file number in parentheses. It
// only builds the node. The count is added before the file number, whereas the input statements
// push the file number first.
std::unique_ptr<Exp_Intrinsic> ParseInputFunction(Compilation& c)
{
    SourceInput& in = c.source;
    RequireFileSystem(c);
    in.Expect(tkLeftParen);
    ExpressionPtr count = ParseExpression(c, 0);
    in.Expect(tkComma);
    in.Accept(tkHash);
    ExpressionPtr file = ParseExpression(c, 0);
    in.Expect(tkRightParen);
    auto node = MakeNode<Exp_Intrinsic>(c, GetScalarType(c, dkString), static_cast<uint8_t>(Opcode::SYSTEM));
    node->sysCall = scRead;
    node->resultByStore = true;
    AddArgument(c, *node, std::move(count), dkInteger);
    AddArgument(c, *node, std::move(file), dkInteger);
    return node;
}

// Pushes all arguments but the last, which becomes the third byte of the instruction. The
// statement form has four arguments and pushes three; the other form has three and pushes two.
// Taking the mode from the end lets one loop serve both. Temporaries are freed after the call,
// which still reads the name.
void GenerateOpenCall(Compilation& c, Exp_Intrinsic& node)
{
    const size_t last = node.args.size() - 1;
    for (size_t i = 0; i < last; ++i)
        node.args[i]->expression->GenerateValue(c, node.args[i]->Kind());
    auto& mode = static_cast<Exp_Constant&>(*node.args[last]->expression);
    Code(c).Emit(Opcode::SYSTEM, node.sysCall);
    Code(c).PutByte(static_cast<uint8_t>(mode.value));
    for (size_t i = 0; i < last; ++i)
        node.args[i]->expression->FreeTemporary(c);
}

// Entry point for these statements, called with the first token not yet consumed. It returns false
// for a token it does not know, before it has emitted or skipped anything, so the caller can try
// other statements. For a known one it opens the code, skips the keyword and runs the handler,
// which parses up to the end of the statement.
bool CompileFileStatement(Compilation& c, int firstToken)
{
    static constexpr struct {
        int keyword;
        uint8_t call;
    } kPathStatements[] = {
        {kwMkDir, scMakeFolder}, {kwRmDir, scRemoveFolder}, {kwChDir, scChangeFolder},
        {kwChDrive, scChangeDrive}, {kwKill, scEraseFile},
    };
    // These statements differ only in keyword and system call: each takes one string. ChDrive
    // alone asks for a terminal program; the rest need a file system.
    for (const auto& path : kPathStatements) {
        if (path.keyword != firstToken)
            continue;
        OpenInitCode(c);
        c.source.SkipToken();
        if (firstToken == kwChDrive)
            RequireTerminal(c);
        else
            RequireFileSystem(c);
        CompilePathStatement(c, path.call);
        return true;
    }
    void (*handler)(Compilation&) = nullptr;
    switch (firstToken) {
    case kwOpen: handler = CompileOpen; break;
    case kwClose: handler = CompileClose; break;
    case kwInput: handler = CompileInput; break;
    case kwLine: handler = CompileLineInput; break;
    case kwGet: handler = CompileGet; break;
    case kwPut: handler = CompilePut; break;
    case kwPrint: handler = CompilePrint; break;
    case kwSeek: handler = CompileSeek; break;
    case kwRead: handler = CompileRead; break;
    case kwWrite: handler = CompileWrite; break;
    case kwSetAttr: handler = CompileSetAttr; break;
    case kwName: handler = CompileName; break;
    case kwCls:
        handler = [](Compilation& comp) {
            EmitSystemCall(comp, scClearScreen);
            ExpectEndOfStatement(comp);
        };
        break;
    // The handler pointer takes only the compilation, so these lambdas supply the starting flags.
    // Neither sets an access bit, which makes them the plain forms.
    case kwLock: handler = [](Compilation& comp) { ParseLockUnlock(comp, 0); }; break;
    case kwUnlock: handler = [](Compilation& comp) { ParseLockUnlock(comp, lfUnlock); }; break;
    default: return false;
    }
    OpenInitCode(c);
    c.source.SkipToken();
    handler(c);
    return true;
}

}  // namespace compiler
