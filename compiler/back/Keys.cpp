// Keys of the multi-application card: the Key statement with its error counters, usages,
// algorithms and key data, and the key body of the load sequence.
#include "compiler/back/Components.h"

#include "compiler/back/CompileTimeCrypto.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

// The card's algorithm codes and their bits in a key's algorithm set.
constexpr struct {
    uint8_t id;
    uint16_t bit;
} kAlgorithmBits[] = {
    {0x23, 0x0001}, {0x24, 0x0002}, {0x25, 0x2000}, {0x31, 0x0004}, {0x32, 0x0008}, {0x33, 0x0010},
    {0x41, 0x0020}, {0x42, 0x0040}, {0x43, 0x0080}, {0x81, 0x0100}, {0x82, 0x0200}, {0x83, 0x0400},
    {0xC1, 0x0800}, {0xC2, 0x1000}, {0xC3, 0x4000}, {0xC4, 0x8000},
};

// Looks the code up in the table, so 0x31 gives 0x0004. The id is compared at full width, which
// keeps a value such as 0x131 from matching by truncation. Two pairs of codes have messages of
// their own; any other unknown code is reported with its number.
uint16_t AlgorithmBit(Compilation& c, int32_t id)
{
    for (const auto& entry : kAlgorithmBits) {
        if (entry.id == id)
            return entry.bit;
    }
    if (id == 0x11 || id == 0x12)
        ReportFatalError(c, 279);
    if (id == 0x21 || id == 0x22)
        ReportFatalError(c, 278);
    ReportFatalError(c, 280, id);
}

uint8_t ParseCounter(Compilation& c)
{
    const int32_t value = ParseLongConstant(c);
    // Checked before the cast, since 256 would otherwise become 0.
    if (value < 0 || value > 255)
        ReportFatalError(c, 214, 255);
    return static_cast<uint8_t>(value);
}

// Usage, Algorithm or a line of key data.
void ParseKeyLine(Compilation& c, KeyDefinition& key, bool& literalLines)
{
    SourceInput& in = c.source;
    if (in.Accept(kwUsage)) {
        in.Accept(tkEqual);
        do {
            const int32_t value = ParseLongConstant(c);
            if (value < 1 || value > 7)
                ReportFatalError(c, 282, value);
            // Usage numbers 1 to 7 become bits 0 to 6 and accumulate over the list and over
            // repeated lines: "1, 3" gives 0x01 | 0x04 = 0x05.
            key.usage = static_cast<uint16_t>(key.usage | (1u << (value - 1)));
        } while (in.Accept(tkComma));
        key.usageGiven = true;
        return;
    }
    if (in.Accept(kwAlgorithm)) {
        in.Accept(tkEqual);
        do
            key.algorithms = static_cast<uint16_t>(key.algorithms | AlgorithmBit(c, ParseLongConstant(c)));
        while (in.Accept(tkComma));
        key.algorithmsGiven = true;
        return;
    }
    ValueRecord line = ParseValueSource(c, true);
    const bool literal = line.source == vsLiteral;
    // Key data may span several lines only when all of them are literals; a line from another
    // source must stand alone, whether it comes first or later.
    if (key.valueGiven && (!literal || !literalLines))
        ReportFatalError(c, 398);
    if (key.valueGiven) {
        key.value.bytes.insert(key.value.bytes.end(), line.bytes.begin(), line.bytes.end());
    } else {
        key.value = std::move(line);
        key.valueGiven = true;
    }
    literalLines = literal;
    // The limit applies to the joined lines: 200 bytes followed by 60 is an error although each
    // line alone would pass.
    if (key.value.bytes.size() > 0xFF)
        ReportFatalError(c, 213);
}

}  // namespace

void ParseKeyStatement(Compilation& c)
{
    SourceInput& in = c.source;
    if (c.machine.fileSystem != fsPluvane)
        ReportFatalError(c, 347);
    const std::string path = ParseComponentPath(c);
    SVComponent* existing = FindNamedComponent(c, ctKey, path);
    std::string last;
    SVComponent* parent = ResolveParentPath(c, path, last);
    SVComponent* key = existing;
    if (!key)
        key = CreateComponent(c, ctKey, parent, last, std::make_unique<KeyDefinition>());
    // A redefinition is parsed into this separate object and merged only after its last attribute,
    // so the existing key keeps its old values while the lines are read. A new key is filled in
    // directly.
    auto fresh = std::make_unique<KeyDefinition>();
    KeyDefinition& definition = existing ? *fresh : DefinitionAs<KeyDefinition>(*key);
    if (in.Accept(tkLeftParen)) {
        // A single number serves as counter and reset value: (5) sets both to 5, with only the
        // counter marked as given, while (5, 3) resets to 3.
        definition.errorCounter = definition.resetValue = ParseCounter(c);
        definition.errorCounterGiven = true;
        if (in.Accept(tkComma)) {
            definition.resetValue = ParseCounter(c);
            definition.resetValueGiven = true;
        }
        in.Expect(tkRightParen);
    }
    bool literalLines = true;
    while (NextAttribute(c)) {
        if (ParseCreateOption(c, definition, key, ctKey, path) || ParseLockAttribute(c, definition, ctKey, path) ||
            ParseRefAttribute(c, definition, key, ctKey, path))
            continue;
        // The fallback after the shared attributes: what is neither Usage nor Algorithm is read as
        // key data.
        ParseKeyLine(c, definition, literalLines);
    }
    if (existing)
        MergeRedefinition(c, *existing, definition);
    // Comes after the merge, so the action is added when the key already has its final definition.
    AddComponentAction(c, *key, existing != nullptr, path);
}

void KeyDefinition::Merge(Compilation&, const ComponentDefinition& redefinition)
{
    // The cast is unchecked; the caller must pass another KeyDefinition, as ParseKeyStatement
    // does.
    const auto& other = static_cast<const KeyDefinition&>(redefinition);
    TakeGiven(usage, usageGiven, other.usage, other.usageGiven);
    TakeGiven(algorithms, algorithmsGiven, other.algorithms, other.algorithmsGiven);
    TakeGiven(errorCounter, errorCounterGiven, other.errorCounter, other.errorCounterGiven);
    TakeGiven(resetValue, resetValueGiven, other.resetValue, other.resetValueGiven);
    TakeGiven(value, valueGiven, other.value, other.valueGiven);
}

void KeyDefinition::Write(Compilation& c, LoadOutput& out) const
{
    // A key with create set to coNever has its value written only if the owner is marked as
    // needing it.
    const bool writeValue = valueGiven && !(create == coNever && !owner->valueNeeded);
    if (writeValue && !out.debug) {
        if (owner->usedForSecureTransport)
            ReportWarning(c, 221, "Secure Transport", owner->name);
        if (owner->usedForFileAuthentication)
            ReportWarning(c, 221, "File Authentication", owner->name);
    }
    out.Le32(lock ? lock->GetDefinition().reference : 0);
    // The fixed fields below are written whether given or not, and these bits tell which of them
    // count: usage and algorithms alone give 0x06. Bit 0x20 announces the value that follows the
    // fixed part, so it must agree with the early return below.
    out.Byte(static_cast<uint8_t>((lockGiven ? 0x01 : 0) | (usageGiven ? 0x02 : 0) | (algorithmsGiven ? 0x04 : 0) |
                                  (errorCounterGiven ? 0x08 : 0) | (resetValueGiven ? 0x10 : 0) |
                                  (writeValue ? 0x20 : 0)));
    out.Le16(usage);
    out.Le16(algorithms);
    out.Byte(errorCounter);
    out.Byte(resetValue);
    if (!writeValue)
        return;
    // A key that is never created is only checked: its value never reaches the card and stays
    // in clear, outside the chain of sealed items.
    CompileTimeCrypto& crypto = *Definitions(c).crypto;
    if (crypto.SecureTransportActive() && create != coNever) {
        if (value.source != vsLiteral)
            ReportFatalError(c, 219);
        if (value.bytes.size() >= 240)
            ReportFatalError(c, 217);
        // Encryption works on a copy because Write is const and the definition must keep its clear
        // bytes. At most 239 bytes get this far.
        ValueRecord sealed = value;
        crypto.EncryptItem(sealed.bytes);
        WriteBinaryString(c, out, sealed);
        return;
    }
    WriteBinaryString(c, out, value);
}

}  // namespace compiler
