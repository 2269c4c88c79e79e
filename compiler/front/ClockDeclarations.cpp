// The CLOCK and RFCLOCK pragma items: the CPU clock of the card's chip for contact and contactless
// operation, as one setting byte per item that the back end writes into the card image.
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Placeholders.h"

namespace compiler {

namespace {

struct Code {
    int32_t value;
    uint8_t code;
};

// The Ambrel edition: the first row whose limit is at least the speed gives the code.
constexpr Code kAmbrelSpeeds[] = {{4, 14},  {6, 10},  {8, 6},   {11, 4},  {13, 3},
                                  {17, 2},  {25, 1},  {31, 0},  {35, 13}, {39, 12},
                                  {43, 11}, {46, 9},  {50, 8},  {54, 7},  {58, 5}};

constexpr Code kSpeeds[] = {{4, 4},   {8, 5},   {12, 6},  {18, 8},  {24, 9},
                            {31, 10}, {36, 11}, {43, 12}, {54, 13}, {62, 14}};
constexpr Code kSecondParameters[] = {{4, 0x00},  {8, 0x20},  {18, 0x40},
                                      {36, 0x60}, {48, 0xC0}, {72, 0xE0}};

int Find(std::span<const Code> table, int32_t value)
{
    for (const Code& row : table) {
        if (row.value == value)
            return row.code;
    }
    return -1;
}

void ParseAmbrelClock(Compilation& c)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    const int32_t speed = ParseLongConstant(c);
    in.Expect(tkRightParen);
    if (speed <= 0)
        ReportFatalError(c, 65);
    uint8_t setting = 16;
    for (const Code& row : kAmbrelSpeeds) {
        if (row.value >= speed) {
            setting = static_cast<uint8_t>(row.code + 1);
            break;
        }
    }
    c.card.ambrelClock = setting;
}

// One place of the parameter list: empty (a "," or ")" follows at once) keeps the default.
int32_t ParseParameter(Compilation& c, int32_t defaultValue)
{
    SourceInput& in = c.source;
    if (in.IsNext(tkComma) || in.IsNext(tkRightParen))
        return defaultValue;
    return ParseLongConstant(c);
}

void ParseClockParameters(Compilation& c, bool contactless)
{
    SourceInput& in = c.source;
    int32_t speed = contactless ? 18 : 31;
    int32_t second = contactless ? 18 : 72;
    int32_t third = contactless ? 4 : -1;  // -1: absent
    in.Expect(tkLeftParen);
    speed = ParseParameter(c, speed);
    if (in.Accept(tkComma)) {
        second = ParseParameter(c, second);
        if (in.Accept(tkComma))
            third = ParseParameter(c, third);
    }
    in.Expect(tkRightParen);
    if (speed > 31 && !c.machine.highSpeedClock) {
        ReportWarning(c, 63);
        speed = 31;
    }
    const int speedCode = Find(kSpeeds, speed);
    if (speedCode < 0)
        ReportFatalError(c, 60);
    const int secondCode = Find(kSecondParameters, second);
    if (secondCode < 0)
        ReportFatalError(c, 61);
    if (third != -1 && third != 4)
        ReportFatalError(c, 62);
    const auto setting = static_cast<uint8_t>(speedCode | secondCode | (third == 4 ? 0x10 : 0));
    uint8_t& stored = contactless ? c.card.contactlessClock : c.card.contactClock;
    if (stored != 0 && stored != setting)
        ReportFatalError(c, 64);
    stored = setting;
}

}  // namespace

void PragmaClock(Compilation& c, bool radioFrequency)
{
    const char* item = radioFrequency ? "RFClock()" : "Clock()";
    if (c.machine.clockPlace == 0xFFFF || (c.machine.type == mtAmbrel && radioFrequency)) {
        ReportWarning(c, 56, item);
        c.source.SkipRestOfLine();
        return;
    }
    switch (c.machine.type) {
    case mtAmbrel: ParseAmbrelClock(c); return;
    case mtSorvik7: ParseClockParameters(c, radioFrequency); return;
    default: FatalErrorText(c, "*** Internal error at line 25 in file Clock ***");
    }
}

}  // namespace compiler
