#include "compiler/front/CardAnswers.h"

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Placeholders.h"

#include <cctype>
#include <cstring>

namespace compiler {

namespace {

// ---- Value tables ------------------------------------------------------------------------------

struct IndexFactor {
    int32_t index;
    int32_t factor;
};

constexpr IndexFactor kFiTable[] = {{1, 372},  {0, 372},  {2, 558},  {3, 744},
                                    {4, 1116}, {5, 1488}, {6, 1860}, {9, 512},
                                    {10, 768}, {11, 1024}, {12, 1536}, {13, 2048}};
constexpr IndexFactor kDiTable[] = {{1, 1},  {2, 2},  {3, 4},  {4, 8}, {5, 16},
                                    {6, 32}, {7, 64}, {8, 12}, {9, 20}};
constexpr IndexFactor kGiTable[] = {{1, 1}, {2, 2}, {3, 4}};

bool SameName(const std::string& name, const char* other)
{
    return CompareNames(name, other) == 0;
}

// The short name gives the index, the long one the factor; the first match counts.
template <size_t N>
uint8_t Lookup(const IndexFactor (&table)[N], bool byFactor, int32_t value)
{
    for (const IndexFactor& row : table) {
        if ((byFactor ? row.factor : row.index) == value)
            return static_cast<uint8_t>(row.index);
    }
    throw ATRException{4};
}

uint8_t InRange(int32_t value, int32_t low, int32_t high)
{
    if (value < low || value > high)
        throw ATRException{4};
    return static_cast<uint8_t>(value);
}

// CWT = 11 + 2^CWI for CWI 0 to 15; BWT = 2^BWI for BWI 0 to 9.
uint8_t WaitingIndex(int32_t value, bool isTime, int32_t offset, int32_t highest)
{
    if (!isTime)
        return InRange(value, 0, highest);
    for (int32_t index = 0; index <= highest; ++index) {
        if (offset + (int32_t{1} << index) == value)
            return static_cast<uint8_t>(index);
    }
    throw ATRException{4};
}

[[noreturn]] void ReportAtrException(Compilation& c, const ATRException& failure)
{
    switch (failure.code) {
    case 0: ReportFatalError(c, 233);
    case 1: ReportFatalError(c, 231);
    case 2: ReportFatalError(c, 243);
    case 4: ReportFatalError(c, 241);
    default: ReportFatalError(c, 409, "ATR", 321);
    }
}

[[noreturn]] void ReportAtsException(Compilation& c, const ATSException& failure, const std::string& word)
{
    switch (failure.code) {
    case 1: ReportFatalError(c, 232);
    case 2: ReportFatalError(c, 240, word);
    case 3: ReportFatalError(c, 242);
    default: ReportFatalError(c, 234);
    }
}

bool IsTerminal(const Compilation& c)
{
    return c.machine.type == mtTerminal;
}

// The machine's "InverseConvention" option: its bits go into the pragma-flag byte; false when the
// machine has none.
bool SetInverseConventionFlag(Compilation& c)
{
    for (const pcode::CardOption& option : c.machine.options) {
        if (CompareNames(std::string(option.name), "InverseConvention") == 0) {
            c.machine.pragmaFlagByte = static_cast<uint8_t>(c.machine.pragmaFlagByte | option.bit);
            return true;
        }
    }
    return false;
}

// ---- A parameter list given as text -----------------------------------------------------------

// Reads a machine's default parameter list: words, "=", "," and parentheses, decimal and &H
// numbers, and strings in double quotes.
class TextReader : public ParameterListReader {
public:
    TextReader(Compilation& c, std::string text) : c_(c), text_(std::move(text)) {}

    bool Word(const char* word) override
    {
        SkipBlanks();
        const size_t length = std::strlen(word);
        if (text_.size() - position_ < length)
            return false;
        for (size_t i = 0; i < length; ++i) {
            if (std::tolower(static_cast<unsigned char>(text_[position_ + i])) !=
                std::tolower(static_cast<unsigned char>(word[i])))
                return false;
        }
        if (position_ + length < text_.size() &&
            std::isalnum(static_cast<unsigned char>(text_[position_ + length])))
            return false;
        position_ += length;
        return true;
    }
    bool Character(char character) override
    {
        SkipBlanks();
        if (position_ >= text_.size() || text_[position_] != character)
            return false;
        ++position_;
        return true;
    }
    int32_t LongConstant() override
    {
        SkipBlanks();
        int base = 10;
        if (position_ + 1 < text_.size() && text_[position_] == '&' &&
            std::toupper(static_cast<unsigned char>(text_[position_ + 1])) == 'H') {
            base = 16;
            position_ += 2;
        }
        size_t used = 0;
        int64_t value = 0;
        try {
            value = std::stoll(text_.substr(position_), &used, base);
        } catch (const std::exception&) {
            Malformed();
        }
        position_ += used;
        return static_cast<int32_t>(value);
    }
    std::string StringConstant() override
    {
        if (!Character('"'))
            Malformed();
        const size_t end = text_.find('"', position_);
        if (end == std::string::npos)
            Malformed();
        std::string text = text_.substr(position_, end - position_);
        position_ = end + 1;
        return text;
    }
    std::string WordAhead() override
    {
        SkipBlanks();
        size_t end = position_;
        while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end])))
            ++end;
        return text_.substr(position_, end - position_);
    }

private:
    void SkipBlanks()
    {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t'))
            ++position_;
    }
    // A machine description's text that does not parse is the compiler's fault.
    [[noreturn]] void Malformed() { VQ_COMPILER_FAULT(c_); }

    Compilation& c_;
    std::string text_;
    size_t position_ = 0;
};

// A value that the machine's default gives and the program did not.
template <class T>
void CopyDefault(T& field, bool& given, const T& from, bool fromGiven)
{
    if (fromGiven && !given) {
        field = from;
        given = true;
    }
}

void Expect(Compilation& c, ParameterListReader& reader, char character, int kind)
{
    if (!reader.Character(character))
        ReportFatalError(c, 178, c.source.DescribeToken(kind));
}

}  // namespace

// ---- AtrSpec -----------------------------------------------------------------------------------

void AtrSpec::SetInterfaceParameter(const std::string& name, int32_t value)
{
    if (SameName(name, "FI") || SameName(name, "F")) {
        fi = Lookup(kFiTable, SameName(name, "F"), value);
        fiGiven = true;
    } else if (SameName(name, "DI") || SameName(name, "D")) {
        di = Lookup(kDiTable, SameName(name, "D"), value);
        diGiven = true;
    } else if (SameName(name, "GI") || SameName(name, "G")) {
        gi = Lookup(kGiTable, SameName(name, "G"), value);
        giGiven = true;
    } else if (SameName(name, "N")) {
        n = InRange(value, 0, 255);
        nGiven = true;
    } else if (SameName(name, "TA2")) {
        ta2 = InRange(value, 0, 255);
        ta2Given = true;
    } else if (SameName(name, "XI") || SameName(name, "X")) {
        xi = InRange(value, 0, 3);
        xiGiven = true;
    } else if (SameName(name, "UI") || SameName(name, "U")) {
        if (value == 5)
            throw ATRException{4};
        ui = InRange(value, 1, 7);
        uiGiven = true;
    } else {
        throw ATRException{3};
    }
}

void AtrSpec::SetT1Parameter(const std::string& name, int32_t value)
{
    if (SameName(name, "IFSC")) {
        ifsc = InRange(value, 1, 254);
        ifscGiven = true;
    } else if (SameName(name, "BWI") || SameName(name, "BWT")) {
        bwi = WaitingIndex(value, SameName(name, "BWT"), 0, 9);
        bwiGiven = true;
    } else if (SameName(name, "CWI") || SameName(name, "CWT")) {
        cwi = WaitingIndex(value, SameName(name, "CWT"), 11, 15);
        cwiGiven = true;
    } else {
        throw ATRException{3};
    }
}

void AtrSpec::SetWI(int32_t value)
{
    wi = InRange(value, 1, 255);
    wiGiven = true;
}

void AtrSpec::SetProtocol(int32_t protocol)
{
    switch (protocol) {
    case 0: t0 = true; break;
    case 1: t1 = true; break;
    case 15: t15 = true; break;
    default: throw ATRException{2};
    }
    protocolGiven = true;
}

void AtrSpec::SetErrorDetection(int crc)
{
    errorDetection = static_cast<uint8_t>(crc ? 1 : 0);
    errorDetectionGiven = true;
}

void AtrSpec::SetHistoricalBytes(const std::string& historicalBytes)
{
    if (historicalBytes.size() > kMaxHistorical)
        throw ATRException{1};
    historical = historicalBytes;
    historicalGiven = true;
}

void AtrSpec::Build()
{
    const bool offersT0 = t0 || wiGiven || ta2Given;
    const bool offersT1 = t1 || ifscGiven || cwiGiven || bwiGiven || errorDetectionGiven;
    const bool offersT15 = t15 || xiGiven || uiGiven || giGiven;
    const bool anyProtocol = offersT0 || offersT1 || offersT15;
    std::vector<uint8_t> out;
    out.push_back(inverse ? 0x3F : 0x3B);
    out.push_back(static_cast<uint8_t>(historical.size() + (fiGiven || diGiven ? 0x10 : 0) +
                                       (tb1 ? 0x20 : 0) + (nGiven ? 0x40 : 0) + (anyProtocol ? 0x80 : 0)));
    if (fiGiven || diGiven)
        out.push_back(static_cast<uint8_t>(fi * 16 + di));
    if (tb1)
        out.push_back(0x00);
    if (nGiven)
        out.push_back(n);
    checkByte = false;
    if (anyProtocol) {
        const uint8_t protocol = offersT0 ? 0 : offersT1 ? 1 : 0;
        out.push_back(static_cast<uint8_t>(protocol + (ta2Given ? 0x10 : 0) + (wiGiven ? 0x40 : 0) +
                                           (offersT1 || offersT15 ? 0x80 : 0)));
        if (ta2Given)
            out.push_back(ta2);
        if (wiGiven)
            out.push_back(wi);
    }
    if (offersT1) {
        const bool waiting = cwiGiven || bwiGiven;
        out.push_back(static_cast<uint8_t>(0x01 + (ifscGiven ? 0x10 : 0) + (waiting ? 0x20 : 0) +
                                           (errorDetectionGiven ? 0x40 : 0) + (offersT15 ? 0x80 : 0)));
        if (ifscGiven)
            out.push_back(ifsc);
        if (waiting)
            out.push_back(static_cast<uint8_t>(bwi * 16 + cwi));
        if (errorDetectionGiven)
            out.push_back(errorDetection);
        checkByte = true;
    }
    if (offersT15) {
        out.push_back(static_cast<uint8_t>(0x0F + (xiGiven || uiGiven ? 0x10 : 0) + (giGiven ? 0x20 : 0)));
        if (xiGiven || uiGiven)
            out.push_back(static_cast<uint8_t>(xi * 64 + ui));
        if (giGiven)
            out.push_back(gi);
        checkByte = true;
    }
    out.insert(out.end(), historical.begin(), historical.end());
    if (out.size() + (checkByte ? 1 : 0) > kMaxLength)
        throw ATRException{0};
    if (checkByte) {
        uint8_t check = 0;
        for (size_t i = 1; i < out.size(); ++i)
            check ^= out[i];
        out.push_back(check);
    }
    bytes = std::move(out);
}

// ---- AtsSpec -----------------------------------------------------------------------------------

void AtsSpec::SetParameter(const std::string& name, int32_t value)
{
    auto check = [](bool valid) {
        if (!valid)
            throw ATSException{3};
    };
    if (SameName(name, "FSCI")) {
        check(value >= 0 && value <= 8);
        fsci = static_cast<uint8_t>(value);
        fsciGiven = true;
    } else if (SameName(name, "FSC")) {
        static constexpr int32_t kSizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
        int32_t index = -1;
        for (int32_t i = 0; i < 9; ++i) {
            if (kSizes[i] == value)
                index = i;
        }
        check(index >= 0);
        fsci = static_cast<uint8_t>(index);
        fsciGiven = true;
    } else if (SameName(name, "TA1")) {
        check(value >= 0 && value <= 255 && (value & 0x08) == 0);
        ta1 = static_cast<uint8_t>(value);
        ta1Given = true;
    } else if (SameName(name, "FWI")) {
        check(value >= 0 && value <= 14);
        fwi = static_cast<uint8_t>(value);
        fwiGiven = true;
    } else if (SameName(name, "SFGI")) {
        check(value >= 0 && value <= 14);
        sfgi = static_cast<uint8_t>(value);
        sfgiGiven = true;
    } else if (SameName(name, "TC1")) {
        check(value >= 0 && value <= 3);
        tc1 = static_cast<uint8_t>(value);
        tc1Given = true;
    } else {
        throw ATSException{2};
    }
}

void AtsSpec::SetHistoricalBytes(const std::string& historicalBytes)
{
    if (historicalBytes.size() > kMaxHistorical)
        throw ATSException{1};
    historical = historicalBytes;
    historicalGiven = true;
}

void AtsSpec::Build()
{
    const bool tb1 = fwiGiven || sfgiGiven;
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(fsci + (ta1Given ? 0x10 : 0) + (tb1 ? 0x20 : 0) + (tc1Given ? 0x40 : 0)));
    if (ta1Given)
        out.push_back(ta1);
    if (tb1)
        out.push_back(static_cast<uint8_t>(fwi * 16 + sfgi));
    if (tc1Given)
        out.push_back(tc1);
    out.insert(out.end(), historical.begin(), historical.end());
    if (out.size() > kMaxLength)
        throw ATSException{0};
    bytes = std::move(out);
}

// ---- Parsing -----------------------------------------------------------------------------------

void ParseAtrParameters(Compilation& c, ParameterListReader& reader, AtrSpec& spec)
{
    Expect(c, reader, '(', tkLeftParen);
    uint8_t voltage = 0;
    try {
        do {
            const std::string word = reader.WordAhead();
            auto valueOf = [&](const char* name) {
                if (!reader.Word(name))
                    return false;
                Expect(c, reader, '=', tkEqual);
                return true;
            };
            bool matched = false;
            for (const char* name : {"FI", "F", "DI", "D", "GI", "G", "N", "TA2", "XI", "X", "UI", "U"}) {
                if (valueOf(name)) {
                    spec.SetInterfaceParameter(name, reader.LongConstant());
                    matched = true;
                    break;
                }
            }
            for (const char* name : {"IFSC", "BWI", "BWT", "CWI", "CWT"}) {
                if (!matched && valueOf(name)) {
                    spec.SetT1Parameter(name, reader.LongConstant());
                    matched = true;
                }
            }
            if (matched) {
                continue;
            } else if (valueOf("WI")) {
                spec.SetWI(reader.LongConstant());
            } else if (reader.Word("DIRECT")) {
                spec.SetConvention(false);
            } else if (reader.Word("INVERSE")) {
                spec.SetConvention(true);
                SetInverseConventionFlag(c);
            } else if (reader.Word("5V")) {
                voltage |= 1;
            } else if (reader.Word("3V")) {
                if ((c.machine.voltageClasses & 2) == 0)
                    ReportFatalError(c, 244);
                voltage |= 2;
            } else if (valueOf("T")) {
                const int32_t protocol = reader.LongConstant();
                if ((protocol == 0 && (c.machine.protocols & 1) == 0) ||
                    (protocol == 1 && (c.machine.protocols & 2) == 0))
                    ReportFatalError(c, 243);
                spec.SetProtocol(protocol);
            } else if (reader.Word("TB1")) {
                spec.SetTB1();
            } else if (reader.Word("LRC") || reader.Word("CRC")) {
                spec.SetErrorDetection(SameName(word, "CRC") ? 1 : 0);
            } else if (valueOf("HB")) {
                spec.SetHistoricalBytes(reader.StringConstant());
            } else {
                ReportFatalError(c, 239, word);
            }
        } while (reader.Character(','));
        Expect(c, reader, ')', tkRightParen);
        if (voltage)
            spec.SetInterfaceParameter("UI", voltage);
    } catch (const ATRException& failure) {
        ReportAtrException(c, failure);
    }
}

void ParseAtsParameters(Compilation& c, ParameterListReader& reader, AtsSpec& spec)
{
    Expect(c, reader, '(', tkLeftParen);
    do {
        const std::string word = reader.WordAhead();
        try {
            if (reader.Word("HB")) {
                Expect(c, reader, '=', tkEqual);
                spec.SetHistoricalBytes(reader.StringConstant());
                continue;
            }
            bool known = false;
            for (const char* name : {"FSCI", "FSC", "TA1", "FWI", "SFGI", "TC1"}) {
                if (reader.Word(name)) {
                    Expect(c, reader, '=', tkEqual);
                    spec.SetParameter(name, reader.LongConstant());
                    known = true;
                    break;
                }
            }
            if (!known)
                throw ATSException{2};
        } catch (const ATSException& failure) {
            ReportAtsException(c, failure, word);
        }
    } while (reader.Character(','));
    Expect(c, reader, ')', tkRightParen);
}

// ---- Declarations ------------------------------------------------------------------------------

void SetBinaryAtr(Compilation& c, const std::vector<uint8_t>& bytes)
{
    AtrSpec& atr = c.card.atr;
    if (atr.binaryGiven)
        ReportFatalError(c, 228);
    if (bytes.size() < 2)
        ReportFatalError(c, 230);
    if (bytes.size() > AtrSpec::kMaxLength)
        ReportFatalError(c, 233);
    if (bytes[0] != 0x3B && bytes[0] != 0x3F)
        ReportFatalError(c, 246);
    if (bytes[0] == 0x3F && !SetInverseConventionFlag(c))
        ReportFatalError(c, 245);
    // The stored ATR has no check byte: it is checked with one more byte, or, behind the trailer
    // byte, with the trailer (bit 0x04: a check byte was dropped) standing in for it. The copy
    // keeps the check inside the buffer.
    size_t checked = bytes.size() + 1;
    if (c.machine.protocolByteInAtr)
        checked = (bytes.back() & 0x04) ? bytes.size() : bytes.size() - 1;
    uint8_t buffer[AtrSpec::kMaxLength + 1] = {};
    std::memcpy(buffer, bytes.data(), bytes.size());
    bool valid = false;
    try {
        cardcomm::ATRParameters parameters;
        valid = parameters.Parse(buffer, checked, false);
    } catch (const cardcomm::CommsException&) {
        valid = false;
    }
    if (!valid)
        ReportWarning(c, 236);
    atr.binary = bytes;
    atr.binaryGiven = true;
    atr.declared = true;
}

void SetAtrHistoricalBytes(Compilation& c, const std::string& bytes)
{
    try {
        c.card.atr.SetHistoricalBytes(bytes);
    } catch (const ATRException&) {
        ReportFatalError(c, 231);
    }
    c.card.atr.declared = true;
}

namespace {

void CheckProtocolDeclaration(Compilation& c)
{
    if (IsTerminal(c))
        ReportFatalError(c, 78);
    if (c.machine.type == mtPluvane || c.machine.type > mtSorvik7)
        ReportFatalError(c, 302);
}

}  // namespace

void SetAtrProtocols(Compilation& c, uint8_t bits)
{
    CheckProtocolDeclaration(c);
    if (bits & ~c.machine.protocols)
        ReportFatalError(c, 243);
    AtrSpec& atr = c.card.atr;
    if (bits & 1)
        atr.SetProtocol(0);
    if (bits & 2)
        atr.SetProtocol(1);
    atr.declared = true;
}

void SetBwt(Compilation& c, int32_t bwt)
{
    CheckProtocolDeclaration(c);
    AtrSpec& atr = c.card.atr;
    if (atr.binaryGiven)
        ReportFatalError(c, 235);
    try {
        atr.SetT1Parameter("BWT", bwt);
    } catch (const ATRException& failure) {
        ReportAtrException(c, failure);
    }
    atr.declared = true;
}

void SetBinaryAts(Compilation& c, const std::vector<uint8_t>& bytes)
{
    AtsSpec& ats = c.card.ats;
    if (ats.binaryGiven)
        ReportFatalError(c, 229);
    if (bytes.size() > AtsSpec::kMaxLength)
        ReportFatalError(c, 234);
    ats.binary = bytes;
    ats.binaryGiven = true;
    ats.declared = true;
}

void SetAtsHistoricalBytes(Compilation& c, const std::string& bytes)
{
    try {
        c.card.ats.SetHistoricalBytes(bytes);
    } catch (const ATSException& failure) {
        ReportAtsException(c, failure, "");
    }
    c.card.ats.declared = true;
}

// ---- Pragmas -----------------------------------------------------------------------------------

namespace {

// The items of a directive line: words and "(" from the line itself, values through the token
// reader, which may hold the token after a value, so punctuation after a value is a token.
template <class Source>
class DirectiveReader : public ParameterListReader {
public:
    explicit DirectiveReader(Compilation& c, Source& source) : c_(c), source_(source) {}
    bool Word(const char* word) override { return source_.Word(word); }
    bool Character(char character) override { return source_.Character(character); }
    int32_t LongConstant() override { return ParseLongConstant(c_); }
    std::string StringConstant() override { return ParseStringConstant(c_); }
    std::string WordAhead() override { return source_.WordAhead(); }

private:
    Compilation& c_;
    Source& source_;
};

}  // namespace

// The directive line as the parameter-list readers see it.
struct ParameterLineAccess {
    SourceInput& in;
    bool Word(const char* word) { return !in.held_ && in.MatchWord(word); }
    bool Character(char character)
    {
        if (in.held_) {
            const int kind = character == ',' ? tkComma : character == ')' ? tkRightParen
                             : character == '(' ? tkLeftParen : tkEqual;
            return in.Accept(kind);
        }
        const char pattern[2] = {character, 0};
        return in.MatchChars(pattern);
    }
    std::string WordAhead()
    {
        if (in.held_)
            return in.token_->name;
        in.SkipBlanks();
        size_t end = in.position_;
        while (std::isalnum(static_cast<unsigned char>(in.line_[end])))
            ++end;
        return std::string(in.line_ + in.position_, in.line_ + end);
    }
};

void SourceInput::PragmaAtr()
{
    if (IsTerminal(c_))
        ReportFatalError(c_, 78);
    if (c_.machine.type == mtPluvane)
        ReportFatalError(c_, 326);
    ParameterLineAccess access{*this};
    DirectiveReader<ParameterLineAccess> reader(c_, access);
    ParseAtrParameters(c_, reader, c_.card.atr);
    c_.card.atr.declared = true;
}

void SourceInput::PragmaAts()
{
    if (c_.machine.atsPlace == 0xFFFF)
        ReportFatalError(c_, 302);
    ParameterLineAccess access{*this};
    DirectiveReader<ParameterLineAccess> reader(c_, access);
    ParseAtsParameters(c_, reader, c_.card.ats);
    c_.card.ats.declared = true;
}

void PragmaProtocols(Compilation& c)
{
    SourceInput& in = c.source;
    uint8_t bits = 0;
    do {
        if (!in.MatchChars("T="))
            ReportFatalError(c, 75);
        const int32_t protocol = ParseLongConstant(c);
        if (protocol != 0 && protocol != 1)
            ReportFatalError(c, 243);
        bits = static_cast<uint8_t>(bits | (protocol == 0 ? 1 : 2));
    } while (in.Accept(tkComma));
    SetAtrProtocols(c, bits);
}

// ---- Finishing ---------------------------------------------------------------------------------

void FinishAtr(Compilation& c)
{
    AtrSpec& atr = c.card.atr;
    if (atr.finished)
        return;
    atr.finished = true;
    if (atr.binaryGiven) {
        atr.bytes = atr.binary;
        return;
    }
    try {
        AtrSpec defaults;
        if (!c.machine.defaultAtr.empty()) {
            TextReader reader(c, std::string(c.machine.defaultAtr));
            ParseAtrParameters(c, reader, defaults);
            defaults.Build();
        }
        if (!atr.protocolGiven) {
            atr.t0 = (c.machine.defaultProtocols & 1) != 0;
            atr.t1 = (c.machine.defaultProtocols & 2) != 0;
        }
        CopyDefault(atr.fi, atr.fiGiven, defaults.fi, defaults.fiGiven);
        CopyDefault(atr.di, atr.diGiven, defaults.di, defaults.diGiven);
        CopyDefault(atr.n, atr.nGiven, defaults.n, defaults.nGiven);
        CopyDefault(atr.ta2, atr.ta2Given, defaults.ta2, defaults.ta2Given);
        CopyDefault(atr.xi, atr.xiGiven, defaults.xi, defaults.xiGiven);
        CopyDefault(atr.ui, atr.uiGiven, defaults.ui, defaults.uiGiven);
        CopyDefault(atr.gi, atr.giGiven, defaults.gi, defaults.giGiven);
        if (atr.t0)
            CopyDefault(atr.wi, atr.wiGiven, defaults.wi, defaults.wiGiven);
        if (atr.t1) {
            CopyDefault(atr.ifsc, atr.ifscGiven, defaults.ifsc, defaults.ifscGiven);
            CopyDefault(atr.bwi, atr.bwiGiven, defaults.bwi, defaults.bwiGiven);
            CopyDefault(atr.cwi, atr.cwiGiven, defaults.cwi, defaults.cwiGiven);
        }
        CopyDefault(atr.historical, atr.historicalGiven, defaults.historical, defaults.historicalGiven);
        // A program that declares nothing about its ATR has the model's default ATR, which the
        // card sends as it stands: TB1 too, which the merge leaves to a declaration otherwise.
        if (!atr.declared)
            atr.tb1 = defaults.tb1;
        atr.Build();
    } catch (const ATRException& failure) {
        ReportAtrException(c, failure);
    }
    const bool dropped = atr.checkByte;
    if (dropped)
        atr.bytes.pop_back();
    if (c.machine.protocolByteInAtr)
        atr.bytes.push_back(AtrProtocolByte(atr, dropped));
}

uint8_t AtrProtocolByte(const AtrSpec& atr, bool checkByteDropped)
{
    const bool t0 = atr.t0 || atr.wiGiven || atr.ta2Given;
    const bool t1 = atr.t1 || atr.ifscGiven || atr.cwiGiven || atr.bwiGiven || atr.errorDetectionGiven;
    const uint8_t offered = t0 && t1 ? 3 : t1 ? 2 : 1;
    return static_cast<uint8_t>(offered + (checkByteDropped ? 4 : 0));
}

std::vector<uint8_t> ParseAtrSettings(Compilation& c)
{
    ParameterLineAccess access{c.source};
    DirectiveReader<ParameterLineAccess> reader(c, access);
    AtrSpec atr;
    ParseAtrParameters(c, reader, atr);
    try {
        atr.Build();
    } catch (const ATRException& failure) {
        ReportAtrException(c, failure);
    }
    std::vector<uint8_t> bytes = atr.bytes;
    if (atr.checkByte)
        bytes.pop_back();
    bytes.push_back(AtrProtocolByte(atr, atr.checkByte));
    return bytes;
}

namespace {

// "$ApplicationATR" or "$ApplicationATS" at the EEPDATA region's position.
Region& LabelledData(Compilation& c, const char* name)
{
    Region& region = c.backEnd.StaticRegion("EEPDATA");
    Label* label = c.symbols.arena.Make<Label>(lkLabel, name);
    BTreeAdd(c.symbols.global, label);
    region.DefineLabel(*label);
    return region;
}

}  // namespace

void GenerateApplicationAtr(Compilation& c)
{
    AtrSpec& atr = c.card.atr;
    if (!atr.declared)
        return;
    FinishAtr(c);
    Region& region = LabelledData(c, "$ApplicationATR");
    const std::vector<uint8_t>& bytes = atr.bytes;
    if (c.machine.type > mtAmbrel) {
        region.PutByte(static_cast<uint8_t>(bytes.size() - 1));
        region.PutBytes(bytes.data() + 1, static_cast<uint32_t>(bytes.size() - 1));
    } else {
        region.PutByte(static_cast<uint8_t>(bytes.size()));
        region.PutBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

void GenerateApplicationAts(Compilation& c)
{
    AtsSpec& ats = c.card.ats;
    if (!ats.declared)
        return;
    if (ats.binaryGiven) {
        ats.bytes = ats.binary;
    } else {
        AtsSpec defaults;
        TextReader reader(c, kDefaultAts);
        ParseAtsParameters(c, reader, defaults);
        try {
            defaults.Build();
            CopyDefault(ats.fsci, ats.fsciGiven, defaults.fsci, defaults.fsciGiven);
            CopyDefault(ats.ta1, ats.ta1Given, defaults.ta1, defaults.ta1Given);
            CopyDefault(ats.fwi, ats.fwiGiven, defaults.fwi, defaults.fwiGiven);
            CopyDefault(ats.sfgi, ats.sfgiGiven, defaults.sfgi, defaults.sfgiGiven);
            CopyDefault(ats.tc1, ats.tc1Given, defaults.tc1, defaults.tc1Given);
            CopyDefault(ats.historical, ats.historicalGiven, defaults.historical, defaults.historicalGiven);
            ats.Build();
        } catch (const ATSException& failure) {
            ReportAtsException(c, failure, "");
        }
    }
    Region& region = LabelledData(c, "$ApplicationATS");
    region.PutByte(static_cast<uint8_t>(ats.bytes.size()));
    region.PutBytes(ats.bytes.data(), static_cast<uint32_t>(ats.bytes.size()));
}

}  // namespace compiler
