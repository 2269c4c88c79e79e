#include "platform/TextConversion.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one character from [p, end) and advances p past it. A malformed sequence gives
// kMalformed and advances p by one byte only, so that decoding resumes at the next byte.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) return lead;
    int extra;
    char32_t code;
    char32_t minimum;  // the smallest code point that needs this many bytes
    if (lead >= 0xC0 && lead <= 0xDF) {
        extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        return kMalformed;  // a continuation byte or a lead of a 5- or 6-byte form
    }
    if (end - p < extra) return kMalformed;
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return kMalformed;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kMalformed;
    p += extra;
    return code;
}

// Decodes one character from [p, end); an unpaired surrogate gives kMalformed.
char32_t DecodeUtf16(const char16_t*& p, const char16_t* end) {
    const char16_t unit = *p++;
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit >= 0xDC00 || p == end || *p < 0xDC00 || *p > 0xDFFF) return kMalformed;
    const char32_t code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(*p) - 0xDC00);
    ++p;
    return code;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += char16_t(code);
        return;
    }
    code -= 0x10000;
    out += char16_t(0xD800 + (code >> 10));
    out += char16_t(0xDC00 + (code & 0x3FF));
}

// Converts with the given decoder and encoder; a malformed character either ends the conversion
// (strict) or is replaced.
template <typename Out, typename In, typename Decode, typename Append>
std::optional<Out> Convert(const In* p, const In* end, bool strict, Decode decode, Append append) {
    Out out;
    out.reserve(size_t(end - p));
    while (p != end) {
        char32_t code = decode(p, end);
        if (code == kMalformed) {
            if (strict) return std::nullopt;
            code = kReplacement;
        }
        append(out, code);
    }
    return out;
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::optional<std::u16string> FromUtf8(std::string_view text, bool strict) {
    return Convert<std::u16string>(Bytes(text), Bytes(text) + text.size(), strict, DecodeUtf8,
                                   AppendUtf16);
}

std::optional<std::string> FromUtf16(std::u16string_view text, bool strict) {
    return Convert<std::string>(text.data(), text.data() + text.size(), strict, DecodeUtf16,
                                AppendUtf8);
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) { return FromUtf8(text, true); }

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) { return FromUtf16(text, true); }

std::u16string Utf8ToUtf16Replacing(std::string_view text) { return *FromUtf8(text, false); }

std::string Utf16ToUtf8Replacing(std::u16string_view text) { return *FromUtf16(text, false); }

std::vector<uint8_t> Utf16LeBytes(std::u16string_view units) {
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    return bytes;
}

std::u16string Utf16FromLeBytes(const uint8_t* bytes, size_t count) {
    std::u16string units(count / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return units;
}

}  // namespace platform
