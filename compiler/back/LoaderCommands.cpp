// Loader commands: their calls with the typed arguments, the value sources of keys and key-like
// arguments, the compile-time directives that set the signature curves, the argument encoding
// and the command records, with the commands whose records the compiler completes itself.
#include "compiler/back/Components.h"

#include "compiler/back/CompileTimeCrypto.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"

#include <cstring>

namespace compiler {

namespace {

// Turns loader command calls in the source into records of the load output, in two phases. While
// parsing, ParseLoaderCommandCall reads the arguments by their declared parameter types, carries
// out curve directives at once and queues the other calls as actions. Later
// LoaderActionCommand::Write encodes each queued action, and for some built-in commands adds or
// replaces arguments with values computed at that point. Both phases share the crypto object of
// the file system definitions, so a curve has to be set before anything that depends on it, and
// secure transport follows the order of writing.
constexpr uint8_t kBuiltInClass = 0xC0;
enum BuiltInCommand : uint8_t {
    insStartEncryption = 0x10,
    insEndEncryption = 0x12,
    insExternalAuthenticate = 0x42,
    insInternalAuthenticate = 0x44,
    insAuthenticateFile = 0x94,
    insStartSecureTransport = 0x9A,
    insEndSecureTransport = 0x9B,
    insCheckSerialNumber = 0x9C,
};

enum LookupTime { ltCompileTime = 1, ltLoadTime = 2 };

// Leaves the source field at its default, which the later tests against vsLiteral rely on.
ValueRecord Literal(std::vector<uint8_t> bytes)
{
    ValueRecord record;
    record.bytes = std::move(bytes);
    return record;
}

void CheckLiteralLength(Compilation& c, const std::vector<uint8_t>& bytes)
{
    // The encoding holds the length in one byte.
    if (bytes.size() > 0xFF)
        ReportFatalError(c, 195);
}

// Compile time (1) puts the looked-up bytes into the program as a literal; load time (2) records
// only where the value comes from. Other numbers end with error 396.
int32_t ParseLookupTime(Compilation& c)
{
    const int32_t time = ParseLongConstant(c);
    if (time != ltCompileTime && time != ltLoadTime)
        ReportFatalError(c, 396);
    return time;
}

// Actions are written after parsing has moved on, so errors found then need the position stored
// with the action.
SourcePosition MessagePosition(const ActionPosition& position)
{
    return {static_cast<uint16_t>(position.fileIndex), static_cast<uint16_t>(position.line)};
}

}  // namespace

// Tries the value keywords first, then a data list if the caller allows one, and otherwise a
// constant string. Whatever can be computed now comes back as literal bytes; the rest comes back
// as a source with its parameters. Key building and public key derivation call this function again
// for their inner value.
ValueRecord ParseValueSource(Compilation& c, bool dataList)
{
    SourceInput& in = c.source;
    if (in.Accept(kwLCSerialNumber)) {
        in.Expect(tkLeftParen);
        const int32_t time = ParseLookupTime(c);
        in.Expect(tkRightParen);
        if (time == ltLoadTime) {
            ValueRecord record;
            record.source = vsSerialNumber;
            return record;
        }
        if (!c.options.serialNumberGiven)
            ReportFatalError(c, 395);
        return Literal({std::begin(c.options.serialNumber), std::end(c.options.serialNumber)});
    }
    if (in.Accept(kwLCIndexedKey)) {
        in.Expect(tkLeftParen);
        const int32_t time = ParseLookupTime(c);
        in.Expect(tkComma);
        const int32_t index = ParseLongConstant(c);
        in.Expect(tkRightParen);
        // The index is stored and written as one byte, so the range is checked before the cast,
        // for both lookup times.
        if (index < 0 || index > 255)
            ReportFatalError(c, 212);
        if (time == ltLoadTime) {
            ValueRecord record;
            record.source = vsIndexedKey;
            record.index = static_cast<uint8_t>(index);
            return record;
        }
        const std::vector<uint8_t>* key = CompileTimeKey(c, index);
        if (!key)
            ReportFatalError(c, 397, index);
        return Literal(*key);
    }
    if (in.Accept(kwLCBuildKey)) {
        in.Expect(tkLeftParen);
        SVComponent* key = ParseComponentReference(c, ctKey);
        in.Expect(tkComma);
        const uint8_t length = ParseByteConstant(c);
        in.Expect(tkComma);
        ValueRecord source = ParseValueSource(c, false);
        in.Expect(tkRightParen);
        const auto& master = DefinitionAs<KeyDefinition>(*key);
        if (!master.valueGiven)
            ReportFatalError(c, 220, "LCBuildKey");
        // With both inputs known the key is built here and the result is a plain literal. If
        // either is known only at load time, the record keeps the master key, the length and the
        // inner source instead.
        if (master.value.source == vsLiteral && source.source == vsLiteral)
            return Literal(BuildKeyNow(master.value.bytes, source.bytes, length));
        // The record refers to the master key only by reference, so the key's own bytes have to be
        // loaded as well.
        key->valueNeeded = true;
        ValueRecord record;
        record.source = vsBuiltKey;
        record.key = key;
        record.length = length;
        // A ValueRecord cannot contain another one by value, so the inner source is held through a
        // shared pointer.
        record.nested = std::make_shared<ValueRecord>(std::move(source));
        return record;
    }
    if (in.Accept(kwLCKey)) {
        in.Expect(tkLeftParen);
        ValueRecord record;
        record.source = vsKeyValue;
        record.key = ParseComponentReference(c, ctKey);
        // The loader sends the key's own bytes: they must be in the load sequence.
        record.key->valueNeeded = true;
        in.Expect(tkRightParen);
        return record;
    }
    if (in.Accept(kwLCPublicKey)) {
        in.Expect(tkLeftParen);
        ValueRecord privateKey = ParseValueSource(c, false);
        in.Expect(tkComma);
        const uint8_t algorithm = ParseByteConstant(c);
        in.Expect(tkRightParen);
        // The derivation runs in the compiler and needs the actual bytes. A private key from
        // LCIndexedKey is accepted with lookup time 1 but ends with error 220 with lookup time 2.
        if (privateKey.source != vsLiteral)
            ReportFatalError(c, 220, "LCPublicKey");
        return Literal(DerivePublicKey(c, privateKey.bytes, algorithm));
    }
    if (dataList) {
        ValueRecord record = Literal(ParseDataList(c));
        return record;
    }
    std::unique_ptr<Exp_Constant> text = ParseConstantExpression(c, 0);
    if (!text->IsString())
        ReportFatalError(c, 180);
    const std::string bytes = text->Text();
    ValueRecord record = Literal({bytes.begin(), bytes.end()});
    CheckLiteralLength(c, record.bytes);
    return record;
}

namespace {

ArgumentRecord ParseArgument(Compilation& c, const LoaderParameter& parameter)
{
    ArgumentRecord record;
    record.parameter = parameter;
    switch (parameter.type) {
    case lpByte: record.number = ParseByteConstant(c); break;
    // The cast to 16 bits keeps a negative value from being sign-extended: -1 is stored as 0xFFFF,
    // not 0xFFFFFFFF.
    case lpInteger: record.number = static_cast<uint16_t>(ParseIntegerConstant(c)); break;
    case lpLong: record.number = static_cast<uint32_t>(ParseLongConstant(c)); break;
    case lpSingle: {
        const float value = ParseSingleConstant(c);
        // Keeps the bit pattern of the float instead of converting its value, so WriteArgument can
        // send it as four bytes just like a Long.
        std::memcpy(&record.number, &value, sizeof value);
        break;
    }
    case lpString:
    case lpFixedString: {
        const std::string text = ParseStringConstant(c);
        record.bytes.assign(text.begin(), text.end());
        // Pads a short string with zero bytes and cuts a long one, so the length test below sees
        // the declared length.
        if (parameter.type == lpFixedString)
            record.bytes.resize(parameter.length, 0);
        if (record.bytes.size() > 0xFF)
            ReportFatalError(c, 195);
        break;
    }
    case lpKey:
    case lpByValKey:
    case lpByRefKey:
        record.component = ParseComponentReference(c, ctKey);
        // A plain key parameter sets both flags, a by-value one only valueNeeded and a
        // by-reference one only referenceNeeded.
        if (parameter.type != lpByRefKey)
            record.component->valueNeeded = true;
        if (parameter.type != lpByValKey)
            record.component->referenceNeeded = true;
        break;
    case lpFile:
    case lpAcr:
    case lpPrivilege:
    case lpFlag:
    // The parameter type doubles as the component type to look for, so these enumerators must keep
    // corresponding to each other.
    case lpDir: record.component = ParseComponentReference(c, parameter.type); break;
    case lpPrivateKey:
    case lpBinaryString: record.value = ParseValueSource(c, false); break;
    default: VQ_COMPILER_FAULT(c);
    }
    return record;
}

// The record of a curve parameter argument: the literal bytes of a Binary String or a String.
const std::vector<uint8_t>& CurveRecord(Compilation& c, const LoaderActionCommand& call, size_t size)
{
    if (call.arguments.empty())
        VQ_COMPILER_FAULT(c);
    const ArgumentRecord& argument = call.arguments.front();
    const std::vector<uint8_t>& bytes =
        argument.parameter.type == lpBinaryString || argument.parameter.type == lpPrivateKey ? argument.value.bytes
                                                                                              : argument.bytes;
    // SetParameters receives a bare pointer without a length, so the exact record size has to be
    // established here.
    if (bytes.size() != size)
        VQ_COMPILER_FAULT(c);
    return bytes;
}

// Only peeks at the next token and consumes nothing, so the caller of the statement parser still
// finds the separator.
bool IsEndOfStatement(SourceInput& in)
{
    return in.IsNext(tkEndOfLine) || in.IsNext(tkColon) || in.IsNext(kwRem) || in.IsNext(tkEndOfFile);
}

}  // namespace

// Matches the arguments to the declared parameters one after another, then handles the call by
// class and instruction. Curve directives take effect immediately and return without an action;
// other calls are checked, where they are built-in, and queued for Write.
void ParseLoaderCommandCall(Compilation& c, const LoaderCommandSymbol& declaration)
{
    SourceInput& in = c.source;
    FileSystemDefinitions& d = Definitions(c);
    auto call = std::make_unique<LoaderActionCommand>();
    call->cla = declaration.cla;
    call->code = declaration.ins;
    call->declaration = &declaration;
    const std::vector<LoaderParameter>& parameters = declaration.parameters;
    in.Expect(tkLeftParen);
    size_t next = 0;
    if (!in.Accept(tkRightParen)) {
        do {
            if (next >= parameters.size())
                ReportFatalError(c, 87);
            call->arguments.push_back(ParseArgument(c, parameters[next++]));
            // A Private Key is given only with the signature algorithms.
            const ArgumentRecord& just = call->arguments.back();
            // Looks at the argument just read. After 0xC1 to 0xC4 the private key is expected as
            // the next argument. After another value, such as 0x23, a placeholder marked vsOmitted
            // takes its place and the source continues with the parameter after it.
            const bool signature = just.parameter.type <= lpLong && just.number >= 0xC1 && just.number <= 0xC4;
            if (next < parameters.size() && parameters[next].type == lpPrivateKey && !signature) {
                ArgumentRecord omitted;
                omitted.parameter = parameters[next++];
                omitted.value.source = vsOmitted;
                call->arguments.push_back(std::move(omitted));
            }
        } while (in.Accept(tkComma));
        in.Expect(tkRightParen);
    }
    // Catches too few arguments. Omitted private keys have already advanced the counter, so they
    // count as given.
    if (next != parameters.size())
        ReportFatalError(c, 87);

    CompileTimeCrypto& crypto = *d.crypto;
    // Sets the EC-167 curve for the compiler's own calculations and puts nothing in the load
    // output. It may appear once; a second call ends with error 401, and parameters that are
    // refused end with error 399.
    if (declaration.cla == 0xC8 && declaration.ins == 0x01) {
        if (crypto.ec167Set)
            ReportFatalError(c, 401);
        if (!crypto.ec167.SetParameters(CurveRecord(c, *call, crypto::EC167Curve::RecordSize).data(), true))
            ReportFatalError(c, 399);
        crypto.ec167Set = true;
        return;
    }
    // Works the same way for the EC-211 curve, with its own flag, so both curves can be set in one
    // program.
    if (declaration.cla == 0xCC && declaration.ins == 0x01) {
        if (crypto.ec211Set)
            ReportFatalError(c, 404);
        if (!crypto.ec211.SetParameters(CurveRecord(c, *call, crypto::EC211Curve::RecordSize).data(), true))
            ReportFatalError(c, 402);
        crypto.ec211Set = true;
        return;
    }
    if (declaration.cla == kBuiltInClass) {
        switch (declaration.ins) {
        case insStartEncryption:
            // Encryption sections cannot be nested: a start needs a closed section and an end
            // needs an open one, in source order.
            if (d.encryptionStarted)
                ReportFatalError(c, 405);
            d.encryptionStarted = true;
            break;
        case insEndEncryption:
            if (!d.encryptionStarted)
                ReportFatalError(c, 406);
            d.encryptionStarted = false;
            break;
        case insAuthenticateFile:
        case insStartSecureTransport:
            // Records on the key what it is used for. The component is tested first because
            // arguments that name no component leave it null.
            if (!call->arguments.empty() && call->arguments.front().component &&
                call->arguments.front().component->type == ctKey) {
                SVComponent& key = *call->arguments.front().component;
                (declaration.ins == insAuthenticateFile ? key.usedForFileAuthentication : key.usedForSecureTransport) =
                    true;
            }
            break;
        default: break;
        }
        // Updated after each built-in command, so after the last one it tells whether an
        // encryption section was left open.
        c.backEnd.encryptionStillOpen = d.encryptionStarted;
        // A Byte as second parameter is taken as the algorithm and must be in the range of its
        // command. For example, 0x41 is accepted for starting secure transport but gives error 281
        // for an external authentication.
        if (parameters.size() >= 2 && parameters[1].type == lpByte) {
            const uint32_t algorithm = call->arguments[1].number;
            bool valid = true;
            switch (declaration.ins) {
            case insStartEncryption: valid = algorithm >= 0x23 && algorithm <= 0x83; break;
            case insExternalAuthenticate:
            case insInternalAuthenticate: valid = algorithm >= 0x23 && algorithm <= 0x33; break;
            case insAuthenticateFile: valid = algorithm > 0x80; break;
            case insStartSecureTransport: valid = algorithm >= 0x41 && algorithm <= 0x43; break;
            default: break;
            }
            if (!valid)
                ReportFatalError(c, 281, declaration.name, algorithm);
        }
    }
    AddLoaderAction(c, std::move(call));
    if (!IsEndOfStatement(in))
        in.Expect(tkEndOfLine);
}

// ---- Records -------------------------------------------------------------------------------------

void WriteBinaryString(Compilation& c, LoadOutput& out, const ValueRecord& value)
{
    // The type and the source come first, and the source decides what follows. The literal bytes
    // 01 02 are written as lpBinaryString, vsLiteral, 02, 01, 02.
    out.Byte(lpBinaryString);
    out.Byte(value.source);
    switch (value.source) {
    case vsLiteral:
        out.Byte(static_cast<uint8_t>(value.bytes.size()));
        out.Bytes(value.bytes);
        return;
    case vsIndexedKey: out.Byte(value.index); return;
    // The source byte is enough here, so nothing follows it.
    case vsSerialNumber: return;
    case vsBuiltKey:
        out.Byte(0x70);
        out.Le32(value.key->GetDefinition().reference);
        out.Byte(lpByte);
        out.Byte(value.length);
        // The inner value is written as a complete binary string with its own type and source
        // bytes, and may itself be a built key.
        WriteBinaryString(c, out, *value.nested);
        return;
    case vsKeyValue: out.Le32(value.key->GetDefinition().reference); return;
    default: VQ_COMPILER_FAULT(c);
    }
}

namespace {

// Writes a type byte and then the value in the form of that type. The cases that return have
// written their value; those that break name a component and share the reference written at the
// end.
void WriteArgument(Compilation& c, LoadOutput& out, const ArgumentRecord& argument)
{
    const LoaderParameterType type = argument.parameter.type;
    switch (type) {
    case lpByte:
        out.Byte(type);
        out.Byte(static_cast<uint8_t>(argument.number));
        return;
    case lpInteger:
        out.Byte(type);
        out.Le16(static_cast<uint16_t>(argument.number));
        return;
    case lpLong:
    case lpSingle:
        out.Byte(type);
        out.Le32(argument.number);
        return;
    case lpString:
    case lpFixedString:
        // A fixed string already has its full length from ParseArgument, so it is sent as an
        // ordinary string with a length byte.
        out.Byte(lpString);
        out.Byte(static_cast<uint8_t>(argument.bytes.size()));
        out.Bytes(argument.bytes);
        return;
    case lpPrivateKey:
        out.Byte(lpString);
        if (argument.value.source == vsOmitted)
            return;
        // A private key has no encoding for load-time sources, so its bytes must be known by now.
        if (argument.value.source != vsLiteral)
            VQ_COMPILER_FAULT(c);
        out.Byte(static_cast<uint8_t>(argument.value.bytes.size()));
        out.Bytes(argument.value.bytes);
        return;
    case lpBinaryString: WriteBinaryString(c, out, argument.value); return;
    case lpByValKey:
    // Both kinds are sent as a plain key reference. The difference has already taken effect
    // through the flags set on the key in ParseArgument.
    case lpByRefKey: out.Byte(lpKey); break;
    default: out.Byte(type); break;
    }
    out.Le32(argument.component->GetDefinition().reference);
}

// The literal value of a key argument, or null.
const std::vector<uint8_t>* LiteralKeyValue(const ArgumentRecord& argument)
{
    if (!argument.component)
        return nullptr;
    const auto& key = DefinitionAs<KeyDefinition>(*argument.component);
    // The pointer leads into the key's definition and stays owned by it. Null also covers a key
    // without a value and one whose value comes from another source.
    return key.valueGiven && key.value.source == vsLiteral ? &key.value.bytes : nullptr;
}

}  // namespace

// Encodes the argument count and the arguments after the common part of the action. Writing also
// changes state, since secure transport is started and ended in the crypto object here, so actions
// have to be written in load order.
void LoaderActionCommand::Write(Compilation& c, LoadOutput& out) const
{
    LoaderAction::Write(c, out);
    // A command without a declaration uses the number of its own arguments as the count.
    const size_t declared = declaration ? declaration->parameters.size() : arguments.size();
    CompileTimeCrypto& crypto = *Definitions(c).crypto;
    // The authentication value takes the place of the private key, so the count does not change:
    // four declared parameters become three arguments and one computed string.
    if (cla == kBuiltInClass && code == insAuthenticateFile && arguments.size() == 4) {
        out.Byte(static_cast<uint8_t>(declared));
        const ArgumentRecord& file = arguments[3];
        if (!file.component || file.component->IsDirectory())
            ReportFatalErrorAtSource(c, MessagePosition(position), 339);
        // Skips index 2, the private key, which is used below for the calculation and is not
        // written.
        for (size_t i : {0, 1, 3})
            WriteArgument(c, out, arguments[i]);
        const auto& definition = DefinitionAs<FileDefinition>(*file.component);
        // An application file is authenticated over its compiled image, other files over their
        // defined data. The image must therefore be complete before this record is written.
        const std::vector<uint8_t> data = definition.isApplication ? ApplicationImageBytes(c) : definition.data;
        const std::vector<uint8_t>* privateKey =
            arguments[2].value.source == vsLiteral ? &arguments[2].value.bytes : nullptr;
        const auto algorithm = static_cast<uint8_t>(arguments[1].number);
        const std::vector<uint8_t> value =
            FileAuthenticationValue(c, algorithm, LiteralKeyValue(arguments[0]), privateKey, data);
        out.Byte(lpString);
        out.Byte(static_cast<uint8_t>(value.size()));
        out.Bytes(value);
        return;
    }
    if (cla == kBuiltInClass && code == insStartSecureTransport && arguments.size() >= 2) {
        // One more than declared, for the nonce that the compiler appends as a last string
        // argument.
        out.Byte(static_cast<uint8_t>(declared + 1));
        for (const ArgumentRecord& argument : arguments)
            WriteArgument(c, out, argument);
        const std::vector<uint8_t>* key = LiteralKeyValue(arguments[0]);
        // The compiler has to start the transport itself with the key's bytes, so a reference to a
        // key without a literal value is not enough.
        if (!key)
            ReportFatalErrorAtSource(c, MessagePosition(position), 220, "Secure Transport");
        // The same 16 bytes start the compiler's side and go into the record; if they differed,
        // the two sides would not start from the same nonce.
        const std::vector<uint8_t> nonce = crypto.RandomBytes(16);
        crypto.StartSecureTransport(c, *key, static_cast<uint8_t>(arguments[1].number), nonce.data());
        out.Byte(lpString);
        out.Byte(16);
        out.Bytes(nonce);
        return;
    }
    // Ends the compiler's side and then goes on to the ordinary encoding below, because the
    // command still needs its record.
    if (cla == kBuiltInClass && code == insEndSecureTransport)
        crypto.EndSecureTransport(c);
    // The record holds one string with the 8 bytes of the serial number from the options;
    // arguments of the call are not written.
    if (cla == kBuiltInClass && code == insCheckSerialNumber) {
        if (!c.options.serialNumberGiven)
            ReportFatalErrorAtSource(c, MessagePosition(position), 395);
        out.Byte(1);
        out.Byte(lpString);
        out.Byte(8);
        out.Bytes(c.options.serialNumber, 8);
        return;
    }
    out.Byte(static_cast<uint8_t>(declared));
    for (const ArgumentRecord& argument : arguments)
        WriteArgument(c, out, argument);
}

}  // namespace compiler
