// The key table of a card program (KEYTAB): a count byte, then one entry per declared key: the
// key number, its length (not on Lumet, whose keys are all 8 bytes; a word on models with long
// strings), the error-counter byte on models that keep one, and the key bytes.
#include "compiler/back/BackEnd.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Declarations.h"
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

constexpr int32_t kLumetKeyLength = 8;
constexpr int32_t kDefaultKeyLength = 8;
constexpr int32_t kHighestErrorCounter = 15;
constexpr uint8_t kMostKeys = 255;  // what the count byte can tell

}  // namespace

void ParseCardKeyDeclaration(Compilation& c, Region& keyTable)
{
    SourceInput& in = c.source;
    const MachineDescription& machine = c.machine;
    const bool lumet = machine.type == mtLumet;
    const bool errorCounters = machine.keyOptions != 0;
    const bool wideLength = machine.LongStrings();

    keyTable.AddLineRecord();
    const uint16_t entryStart = keyTable.writePosition;
    if (keyTable.Length() == 0)
        keyTable.PutByte(0);

    const int32_t number = ParseLongConstant(c, pfNoEquals);
    if (number < 0 || number > 255)
        ReportFatalError(c, 212);
    std::bitset<256>& declared = c.declared.cardKeys;
    if (declared.test(static_cast<size_t>(number)))
        ReportFatalError(c, 211, number);
    if (keyTable.bytes[0] == kMostKeys)
        FatalErrorText(c, "Too many keys in the key table (at most 255)");
    declared.set(static_cast<size_t>(number));
    keyTable.PutByte(static_cast<uint8_t>(number));
    const uint16_t lengthAt = keyTable.writePosition;
    if (!lumet) {
        if (wideLength)
            keyTable.PutWord(0);
        else
            keyTable.PutByte(0);
    }

    int32_t length = -1;
    int32_t counter = 1;
    bool dropped = false;
    if (in.Accept(tkLeftParen)) {
        length = ParseLongConstant(c, pfNoEquals);
        if (lumet) {
            if (length != kLumetKeyLength) {
                ReportWarning(c, 215, static_cast<int>(number));
                dropped = true;
            }
        } else if (length < 1 || length > static_cast<int32_t>(machine.longestString)) {
            ReportFatalError(c, 213);
        }
        if (in.Accept(tkComma)) {
            counter = ParseLongConstant(c, pfNoEquals);
            if (counter < 0 || counter > kHighestErrorCounter)
                ReportFatalError(c, 214, kHighestErrorCounter);
        }
        in.Expect(tkRightParen);
    }
    // A Lumet key is always 8 bytes: its entry has no length for a longer key to hide behind.
    if (lumet && length < 0)
        length = kLumetKeyLength;
    if (errorCounters)
        keyTable.PutByte(static_cast<uint8_t>(counter * 17));

    std::vector<uint8_t> bytes;
    if (in.Accept(tkEqual)) {
        bytes = ParseByteList(c);
        if (length < 0) {
            if (bytes.size() > machine.longestString)
                ReportFatalError(c, 213);
            length = static_cast<int32_t>(bytes.size());
        } else if (bytes.size() > static_cast<size_t>(length)) {
            ReportFatalError(c, 216);
        }
    } else if (length < 0) {
        length = kDefaultKeyLength;
    }
    if (dropped) {
        // The table stays as it was, without even the count byte when it was empty.
        keyTable.DeleteRange(entryStart, keyTable.writePosition);
        declared.reset(static_cast<size_t>(number));
        return;
    }
    keyTable.PutBytes(bytes.data(), bytes.size());
    keyTable.PutFill(static_cast<uint32_t>(length) - static_cast<uint32_t>(bytes.size()), 0x00);
    if (!lumet) {
        if (wideLength)
            keyTable.PatchWord(lengthAt, static_cast<uint16_t>(length));
        else
            keyTable.bytes[lengthAt] = static_cast<uint8_t>(length);
    }
    ++keyTable.bytes[0];
}

}  // namespace compiler
