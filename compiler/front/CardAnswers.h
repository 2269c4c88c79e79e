// The card program's answer to reset (ATR, ISO/IEC 7816-3) and answer to select (ATS, ISO/IEC
// 14443-4): the program declares them by named parameters (#Pragma ATR, ATS, T=, #BWT), by raw
// bytes (Declare Binary ATR/ATS) or by historical bytes (Declare ATR/ATS); they are merged with the
// machine's defaults and placed as "$ApplicationATR" and "$ApplicationATS" in EEPDATA when the
// card image is finished. The clock settings of the CLOCK and RFCLOCK pragmas live here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compiler {

class Compilation;

// Failures inside the parameter lists, by code; the declarations turn them into messages.
struct ATRException {
    int code;
};
struct ATSException {
    int code;
};

class AtrSpec {
public:
    static constexpr size_t kMaxLength = 33;
    static constexpr size_t kMaxHistorical = 15;

    // FI, F, DI, D, GI, G, N, TA2, XI, X, UI, U: code 4 for a value out of range.
    void SetInterfaceParameter(const std::string& name, int32_t value);
    // IFSC, BWI, BWT, CWI, CWT.
    void SetT1Parameter(const std::string& name, int32_t value);
    void SetWI(int32_t value);
    // 0, 1 or 15; others code 2.
    void SetProtocol(int32_t protocol);
    void SetConvention(bool isInverse) { inverse = isInverse; }
    void SetErrorDetection(int crc);
    void SetTB1() { tb1 = true; }
    // More than 15 bytes is code 1.
    void SetHistoricalBytes(const std::string& historicalBytes);
    // The bytes from the fields, with TCK when one is needed; code 0 when they exceed 33 bytes.
    void Build();

    std::vector<uint8_t> bytes;  // the built ATR
    bool inverse = false;
    bool t0 = false, t1 = false, t15 = false, protocolGiven = false;
    uint8_t fi = 1, di = 1;
    bool fiGiven = false, diGiven = false;
    bool tb1 = false;
    uint8_t n = 0;
    bool nGiven = false;
    uint8_t xi = 0, ui = 1, gi = 0;
    bool xiGiven = false, uiGiven = false, giGiven = false;
    uint8_t ta2 = 0;
    bool ta2Given = false;
    uint8_t wi = 10;
    bool wiGiven = false;
    uint8_t ifsc = 32;
    bool ifscGiven = false;
    uint8_t bwi = 4, cwi = 13;
    bool bwiGiven = false, cwiGiven = false;
    uint8_t errorDetection = 0;  // 0 LRC, 1 CRC
    bool errorDetectionGiven = false;
    std::string historical;
    bool historicalGiven = false;
    bool checkByte = false;  // the build computed TCK
    bool declared = false;
    bool finished = false;
    std::vector<uint8_t> binary;  // Declare Binary ATR
    bool binaryGiven = false;
};

class AtsSpec {
public:
    static constexpr size_t kMaxLength = 253;
    static constexpr size_t kMaxHistorical = 252;

    // FSCI, FSC, TA1, FWI, SFGI, TC1: code 2 for another name, 3 for a value out of range.
    void SetParameter(const std::string& name, int32_t value);
    // More than 252 bytes is code 1.
    void SetHistoricalBytes(const std::string& historicalBytes);
    // T0, TA1, TB1, TC1 as given, then the historical bytes; no length byte. Code 0 beyond 253.
    void Build();

    std::vector<uint8_t> bytes;
    uint8_t fsci = 2, ta1 = 0, fwi = 4, sfgi = 0, tc1 = 2;
    bool fsciGiven = false, ta1Given = false, fwiGiven = false, sfgiGiven = false, tc1Given = false;
    std::string historical;
    bool historicalGiven = false;
    bool declared = false;
    std::vector<uint8_t> binary;
    bool binaryGiven = false;
};

// What a card program declares about its answers and clocks.
struct CardDeclarations {
    AtrSpec atr;
    AtsSpec ats;
    // Clock settings; 0: not declared.
    uint8_t ambrelClock = 0;
    uint8_t contactClock = 0;
    uint8_t contactlessClock = 0;
};

// The items of an ATR or ATS parameter list, read from the program's directive line or from a
// machine's default text.
class ParameterListReader {
public:
    virtual ~ParameterListReader() = default;
    // The word (without regard to case) when it stands next, not followed by a letter or digit.
    virtual bool Word(const char* word) = 0;
    // The character (after blanks) when it stands next.
    virtual bool Character(char character) = 0;
    virtual int32_t LongConstant() = 0;
    virtual std::string StringConstant() = 0;
    // The word at the read position up to the first character that is neither letter nor digit.
    virtual std::string WordAhead() = 0;
};

// "(" item {"," item} ")", the items into the ATR or ATS description; errors become messages.
void ParseAtrParameters(Compilation& c, ParameterListReader& reader, AtrSpec& spec);
void ParseAtsParameters(Compilation& c, ParameterListReader& reader, AtsSpec& spec);

// The declaration entry points.
void SetBinaryAtr(Compilation& c, const std::vector<uint8_t>& bytes);
void SetAtrHistoricalBytes(Compilation& c, const std::string& bytes);
void SetAtrProtocols(Compilation& c, uint8_t bits);
void SetBwt(Compilation& c, int32_t bwt);
void SetBinaryAts(Compilation& c, const std::vector<uint8_t>& bytes);
void SetAtsHistoricalBytes(Compilation& c, const std::string& bytes);

// Merges the program's ATR with the machine's default and builds it, once.
void FinishAtr(Compilation& c);
// The protocol byte that follows an ATR stored without its check byte: 1 T=0 (or none named),
// 2 T=1, 3 both; plus 4 when the check byte was left out.
uint8_t AtrProtocolByte(const AtrSpec& atr, bool checkByteDropped);
// An ATR parameter list of the source built on its own (no machine defaults): the ATR without
// its check byte, then the protocol byte.
std::vector<uint8_t> ParseAtrSettings(Compilation& c);
// When the program declared them: the labelled data in the EEPDATA region.
void GenerateApplicationAtr(Compilation& c);
void GenerateApplicationAts(Compilation& c);

// The ATS that a machine uses when the program gives none of its parameters.
inline constexpr const char* kDefaultAts = "(FSC=256,TA1=&H11,FWI=14,SFGI=1,HB=\"VQ7.5\")";

}  // namespace compiler
