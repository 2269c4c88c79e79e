#include "Exchanges.h"

#include <algorithm>
#include <string>

#include "cardos/avr/AvrCardLayout.h"
#include "testsupport/T1Block.h"

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const char* s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

Bytes DefaultAtr(uint8_t tb3, const char* history)
{
    Bytes atr = Concat({{0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, tb3}, Text(history)});
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

Bytes LumetDefaultAtr()
{
    Bytes atr = Concat({{0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x31, 0x50, 0x45}, Text("Selvandor VQ1.1")});
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

bool IsImageA(uint8_t variant)
{
    return variant == 1 || variant == 2 || variant == 31;
}

bool IsImageC(uint8_t variant)
{
    return variant >= 7 && variant <= 9;
}

bool IsImageT(uint8_t variant)
{
    return variant == kImageT;
}

bool IsImageP(uint8_t variant)
{
    return variant == kImageP;
}

bool IsSorvik(uint8_t variant)
{
    return IsImageT(variant) || IsImageP(variant);
}

uint32_t EepromLast(uint8_t variant)
{
    switch (variant) {
    case 1: return 0x87FF;  // SLE44C20S
    case 2: return 0x8FFF;  // SLE44C40S
    case 7: return 0x87DF;  // P83W862
    case 8: return 0x8FDF;  // P83W864
    case 9: return 0x9FDF;  // P83W868
    case 4:
    case 6:
    case kImageT:
    case kImageP: return 0xBFFF;  // SLE44C160S; the 16 KB of the Theseus Gold 48 and of the
                                  // P5CC072's card window
    default: return 0x9FFF;  // SLE44C80S; the AT90SC3232C's EEPROM as its card sees it
    }
}

uint32_t ProgramEnd(uint8_t variant)
{
    // The machine table's EEPROM end of each model, plus 1.
    switch (variant) {
    case 1: return 0x87F5;
    case 2: return 0x8FF5;
    case 31: return 0x9FF5;
    case 4: return 0xBFBD;
    case 5: return 0x97B2;
    case 6: return 0xB7B2;
    case 7: return 0x87C0;
    case 8: return 0x8FC0;
    case 9: return 0x9FC0;
    case kImageT:
    case kImageP: return 0xBFFF;  // no tail block: up to the state number, the last byte
    case kImageAvr: return AVR_PROGRAM_END;  // below the state number, the high code and the chip identification
    default: return 0x9FBD;
    }
}

bool KeepsStateNumber(uint8_t variant)
{
    return IsImageA(variant) || IsSorvik(variant);
}

uint8_t KeptAlgorithmBits(uint8_t variant)
{
    if (IsImageA(variant))
        return 0xFF;  // no state bits: its algorithm byte is not at 0x8170
    return IsSorvik(variant) ? 0x7C : 0xFC;
}

uint32_t StateByte(uint8_t variant)
{
    if (IsSorvik(variant))
        return 0xBFFF;  // the last EEPROM byte, where the Sorvik edition of type 3 reads the state
    if (IsImageC(variant))
        return EepromLast(variant) - 0x0B;  // byte 0x14 of the chip-data block, the last 32 bytes
    return IsImageA(variant) ? EepromLast(variant) - 8 : 0x8014;
}

std::string VersionText(uint8_t variant)
{
    if (IsSorvik(variant))
        return "VQ3.1";
    if (variant == kImageAvr)
        return "VQ3.14";
    return "VQ3." + std::to_string(variant);
}

Bytes DefaultAtrOf(uint8_t variant)
{
    switch (variant) {
    case 1: return DefaultAtr(0x75, "Selvandor VQ3.1");
    case 2: return DefaultAtr(0x75, "Selvandor VQ3.2");
    case 31: return DefaultAtr(0x75, "SelvandorVQ3.31");
    case 7: return DefaultAtr(0x75, "Selvandor VQ3.7");
    case 8: return DefaultAtr(0x75, "Selvandor VQ3.8");
    case 9: return DefaultAtr(0x75, "Selvandor VQ3.9");
    case kImageT:
    case kImageP: return DefaultAtr(0x75, "Selvandor VQ3.1");
    case kImageAvr: return DefaultAtr(0x75, "SelvandorVQ3.14");
    case 4:
    case 6: return DefaultAtr(0x75, "Selvandor VQ2.4");
    default: return DefaultAtr(0x45, "Selvandor VQ2.3");
    }
}

std::map<uint32_t, uint8_t> ProgramAtrEeprom(const Bytes& atr, uint8_t variant)
{
    std::map<uint32_t, uint8_t> eeprom;
    const uint32_t item = 0x8020 + (IsImageA(variant) ? 0x04 : 0x0C);
    eeprom[item] = 0x82;
    eeprom[item + 1] = 0x00;
    eeprom[0x8200] = static_cast<uint8_t>(atr.size());
    for (size_t i = 0; i < atr.size(); ++i)
        eeprom[static_cast<uint32_t>(0x8201 + i)] = atr[i];
    return eeprom;
}

std::vector<ProgramAtrCase> ProgramAtrCases()
{
    return {
        {"well formed, T=1", {0x3B, 0x93, 0x13, 0x81, 0x31, 0x40, 0x45, 'V', 'Q', '1'},
         {0x3B, 0x93, 0x13, 0x81, 0x31, 0x40, 0x45, 'V', 'Q', '1', 0x03}},
        {"well formed, T=0 only", {0x3B, 0x02, 0x14, 0x50}, {0x3B, 0x02, 0x14, 0x50}},
        {"T0 announces a missing TD1", {0x3B, 0x80}, {}},
        {"TD1 announces a missing TD2", {0x3B, 0x90, 0x11, 0x81}, {}},
        {"TA1 missing", {0x3B, 0x10}, {}},
        {"one historical byte too many", {0x3B, 0x01, 0x41, 0x42}, {}},
        {"one historical byte missing", {0x3B, 0x02, 0x41}, {}},
    };
}

Bytes Block(uint8_t pcb, const Bytes& info)
{
    return testsupport::T1Block(pcb, info);
}

Bytes Pattern(size_t n, int step, int first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * step + first);
    return b;
}

void Put(std::map<uint32_t, uint8_t>& eeprom, uint32_t address, const Bytes& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        eeprom[address + static_cast<uint32_t>(i)] = bytes[i];
}

std::vector<std::pair<Bytes, Bytes>> StateEchoExchange(uint8_t variant)
{
    const Bytes version = Text(VersionText(variant).c_str());
    Bytes data(250);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes echo = Concat({{0xC0, 0x14, 0x00, 0x00, 250}, data, {250}});  // 256 bytes
    auto piece = [&](size_t k) {
        return Bytes(echo.begin() + static_cast<long>(32 * k),
                     echo.begin() + static_cast<long>(32 * k + 32));
    };
    const Bytes response = Concat({data, {0x90, 0x00}});  // 252 bytes
    auto answer = [&](size_t k) {
        const size_t from = 32 * k, to = std::min<size_t>(from + 32, response.size());
        return Bytes(response.begin() + static_cast<long>(from),
                     response.begin() + static_cast<long>(to));
    };
    Bytes badBlock = Block(0x60, piece(2));
    badBlock.back() ^= 0x5A;

    // Terminal blocks and the card's expected answers, in order. The terminal's N(S) starts at
    // 0 and toggles with each I-block; so does the card's.
    return {
        // GET STATE: state 1 (LOAD) and the version text of the minor version.
        {Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x00}),
         Block(0x00, Concat({{0x01}, version, {0x90, 0x00}}))},
        // SET STATE 3 (RUN in the card's numbering), no data, no Le.
        {Block(0x40, {0xC0, 0x0C, 0x03, 0x00}), Block(0x40, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x00}),
         Block(0x00, Concat({{0x03}, version, {0x90, 0x00}}))},
        // ECHO of 250 bytes: 8 chained I-blocks of 32 bytes, each acknowledged by R(ACK)
        // with the N(S) expected next; the third arrives with a bad LRC, the card asks for it
        // again with an R-block naming it (error 1), and the resent block is accepted.
        {Block(0x60, piece(0)), Block(0x80)},
        {Block(0x20, piece(1)), Block(0x90)},
        {badBlock, Block(0x91)},
        {Block(0x60, piece(2)), Block(0x80)},
        {Block(0x20, piece(3)), Block(0x90)},
        {Block(0x60, piece(4)), Block(0x80)},
        {Block(0x20, piece(5)), Block(0x90)},
        {Block(0x60, piece(6)), Block(0x80)},
        // The last piece: the card answers with the first of 8 chained I-blocks.
        {Block(0x00, piece(7)), Block(0x60, answer(0))},
        {Block(0x80), Block(0x20, answer(1))},
        // The terminal got a bad block and asks for it again (error 1, N(R) of that block).
        {Block(0x81), Block(0x20, answer(1))},
        {Block(0x90), Block(0x60, answer(2))},
        {Block(0x80), Block(0x20, answer(3))},
        {Block(0x90), Block(0x60, answer(4))},
        {Block(0x80), Block(0x20, answer(5))},
        {Block(0x90), Block(0x60, answer(6))},
        {Block(0x80), Block(0x00, answer(7))},
        // Unknown instruction of the operating-system class, unknown class.
        {Block(0x40, {0xC0, 0xFE, 0x00, 0x00}), Block(0x40, {0x6D, 0x00})},
        {Block(0x00, {0x80, 0x10, 0x00, 0x00}), Block(0x00, {0x6E, 0x00})},
        // A set state outside LOAD, TEST and RUN is refused; a wrong length too.
        {Block(0x40, {0xC0, 0x0C, 0x07, 0x00}), Block(0x40, {0x69, 0x87})},
        {Block(0x00, {0xC0, 0x0C, 0x02, 0x00, 0x01}), Block(0x00, {0x67, 0x00})},
    };
}

std::vector<std::pair<Bytes, Bytes>> EepromExchange(uint8_t variant)
{
    const Bytes digits = Text("123456789");
    const uint32_t size = ProgramEnd(variant) - 0x8020;
    return {
        // TEST first: in LOAD the card takes its EEPROM writes only enciphered (the download).
        {Block(0x00, {0xC0, 0x0C, 0x02, 0x00}), Block(0x00, {0x90, 0x00})},
        {Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00}),
         Block(0x40, Concat({{0x02}, Text(VersionText(variant).c_str()), {0x90, 0x00}}))},
        // The program area: 0x8020 up to the machine table's EEPROM end (on minor version 3
        // the 67-byte tail block below 0xA000).
        {Block(0x00, {0xC0, 0x02, 0x00, 0x00, 0x04}),
         Block(0x00, {0x80, 0x20, uint8_t(size >> 8), uint8_t(size), 0x90, 0x00})},
        {Block(0x40, Concat({{0xC0, 0x06, 0x81, 0x80, 0x09}, digits})), Block(0x40, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x08, 0x81, 0x80, 0x09}), Block(0x00, Concat({digits, {0x90, 0x00}}))},
        // CRC-16 and CRC-32 of the digits (reflected 0xCA00 and 0xA3000000, from 0).
        {Block(0x40, {0xC0, 0x0A, 0x81, 0x80, 0x02, 0x00, 0x09, 0x02}), Block(0x40, {0x81, 0x41, 0x90, 0x00})},
        {Block(0x00, {0xC0, 0x0A, 0x81, 0x80, 0x02, 0x00, 0x09, 0x04}),
         Block(0x00, {0xEC, 0xD5, 0x64, 0x23, 0x90, 0x00})},
        {Block(0x40, {0xC0, 0x04, 0x81, 0x84, 0x02, 0x00, 0x02}), Block(0x40, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x06, 0x81, 0x00, 0x02, 0x01, 0x02}), Block(0x00, {0x6A, 0x02})},
        {Block(0x40, {0xC0, 0x0C, 0x03, 0x00}), Block(0x40, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x06, 0x81, 0x80, 0x01, 0x00}), Block(0x00, {0x69, 0x85})},
        {Block(0x40, {0xC0, 0x08, 0x81, 0x80, 0x09}), Block(0x40, {0x69, 0x85})},
        {Block(0x00, {0xC0, 0x0C, 0x01, 0x00}), Block(0x00, {0x69, 0x85})},
    };
}
