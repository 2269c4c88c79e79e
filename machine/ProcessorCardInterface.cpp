/*
 * Turns short format strings into card commands and takes the card's answers apart by the same
 * kind of string, throwing a CommsException for what does not fit. A command is built in the
 * shared buffer, sent from there, and its answer overwrites it, so an answer has to be parsed
 * before the next command is built. Small bounded readers and writers walk the format, the
 * arguments, the answer data and the output fields in step. Errors met on the way to the card or
 * while parsing leave their status word in lastStatus. Key derivation at the end stands apart from
 * this exchange.
 */
#include "machine/ProcessorCardInterface.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <memory>

#include "cardcomm/Random.h"
#include "errors/Errors.h"

namespace machine {

using cardcomm::CommsException;

namespace {

// A number token: its 32-bit two's-complement value and its width in bytes (1-4).
struct Literal {
    uint32_t value = 0;
    int width = 0;
};

bool IsSeparator(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); }

// Gives -1 for anything that is not a hexadecimal digit, including the terminating zero, which is
// what stops the digit loop in Number.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The tokens of a format, one at a time. Every malformed token is swCommandFormat.
class FormatReader {
public:
    explicit FormatReader(const char* format) : p(format) {}

    // Skips separators; false at the end of the format.
    bool More() {
        while (*p && IsSeparator(*p)) ++p;
        return *p != 0;
    }
    bool AtDirective() const { return *p == '%'; }
    // Steps over whatever is there, even the terminating zero. A caller that gets zero back must
    // stop reading, as the directive code does by throwing when the letter after a count is
    // neither d nor s.
    char Next() { return *p++; }
    char Peek() const { return *p; }

    // A number at the current place.
    Literal Number() {
        const bool negative = *p == '-';
        if (negative) ++p;
        Literal literal;
        uint32_t value = 0;
        // Looking at p[1] stays inside the string because p[0] is then known to be '0' and not the
        // terminator.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            int digits = 0;
            // The loop may run past eight digits and shift the top ones out, but the check after
            // it refuses such a token. Leading zeros count towards the width: 0x0A is one byte,
            // 0x123 is 01 23 and 0x0001 is 00 01.
            for (int d; (d = HexDigit(*p)) >= 0; ++p, ++digits) value = (value << 4) | uint32_t(d);
            if (digits == 0 || digits > 8) throw CommsException(cardcomm::swCommandFormat);
            literal.width = (digits + 1) / 2;
        } else if (*p >= '0' && *p <= '9') {
            // A lone 0 takes the octal branch too and gives value 0 in one byte; 010 gives 8.
            const uint32_t base = *p == '0' ? 8 : 10;
            while (*p >= '0' && uint32_t(*p - '0') < base) value = value * base + uint32_t(*p++ - '0');
            literal.width = WidthOf(value, negative);
        } else {
            throw CommsException(cardcomm::swCommandFormat);
        }
        // Unsigned subtraction wraps to the two's complement. For -200 the value is 0xFFFFFF38 and
        // the width 2, so the bytes sent are FF 38.
        literal.value = negative ? 0u - value : value;
        return literal;
    }

private:
    // Negative numbers get the signed range and others the unsigned one: 255 takes one byte and
    // 256 two, while -128 takes one byte (80) and -129 two (FF 7F).
    static int WidthOf(uint32_t magnitude, bool negative) {
        const uint32_t limits[3] = {negative ? 128u : 255u, negative ? 32768u : 65535u,
                                    negative ? 8388608u : 16777215u};
        for (int i = 0; i < 3; ++i) {
            if (magnitude <= limits[i]) return i + 1;
        }
        return 4;
    }

    const char* p;
};

// The count of a %<count>d or %<count>s directive: a number, or "*" with the count taken by
// the caller-supplied function. A negative count is swCommandFormat.
template <typename TakeCount>
int32_t ReadCount(FormatReader& reader, TakeCount takeCount) {
    // The count is consumed before the directive's own argument or output, so with "*" it must
    // come first in the caller's list. An unknown letter after % also ends up here and is refused
    // by Number, since it starts no number.
    int32_t count;
    if (reader.Peek() == '*') {
        reader.Next();
        count = takeCount();
    } else {
        count = static_cast<int32_t>(reader.Number().value);
    }
    // This also catches a literal count of 0x80000000 or more, which the cast has made negative.
    if (count < 0) throw CommsException(cardcomm::swCommandFormat);
    return count;
}

// Appends bytes to the command, never past the buffer.
class CommandWriter {
public:
    explicit CommandWriter(std::span<uint8_t> out) : out(out) {}

    void Byte(uint8_t b) {
        if (length >= out.size()) throw CommsException(cardcomm::swCommandTooLong);
        out[length++] = b;
    }
    // The low `width` bytes of value, most significant first.
    void BigEndian(uint32_t value, int width) {
        // Shifting a 32-bit value by 32 or more is undefined, so places above the fourth byte are
        // written as zero. A width of 6 sends 0x01020304 as 00 00 01 02 03 04; a width of 1 sends
        // just 04. The padding is zero for negative numbers as well.
        for (int i = width - 1; i >= 0; --i) Byte(static_cast<uint8_t>(i >= 4 ? 0 : value >> (8 * i)));
    }
    void Bytes(const uint8_t* bytes, size_t count) {
        // length never exceeds out.size(), so the subtraction cannot wrap, whereas length + count
        // could for a huge count.
        if (count > out.size() - length) throw CommsException(cardcomm::swCommandTooLong);
        if (count > 0) std::memcpy(out.data() + length, bytes, count);
        length += count;
    }

    std::span<uint8_t> out;
    size_t length = 0;
};

// The arguments of a command format in order, each checked for its kind.
class ArgumentReader {
public:
    explicit ArgumentReader(std::span<const CommandArgument> arguments)
        : next(arguments.data()), end(arguments.data() + arguments.size()) {}

    const CommandArgument& Take(CommandArgument::Kind kind) {
        if (next == end) throw CommsException(cardcomm::swCommandFormat);
        const CommandArgument& argument = *next++;
        if (argument.kind != kind) throw CommsException(cardcomm::swCommandFormat);
        return argument;
    }
    // An unsigned argument was cast to int32_t when it was wrapped; callers cast it back to
    // uint32_t, which restores the same 32 bits.
    int32_t Int() { return Take(CommandArgument::kInt).number; }

private:
    const CommandArgument* next;
    const CommandArgument* end;
};

// Reads the answer data, never past the response length.
class ResponseReader {
public:
    ResponseReader(const uint8_t* data, size_t length) : data(data), length(length) {}

    // Returns a pointer into the answer itself, not a copy, so it holds until the buffer is
    // written again. position stays at or below length, which keeps the subtraction from wrapping.
    const uint8_t* Take(size_t count) {
        if (count > length - position) throw CommsException(cardcomm::swResponseTooShort);
        const uint8_t* at = data + position;
        position += count;
        return at;
    }
    size_t Remaining() const { return length - position; }
    uint32_t BigEndian(size_t count) {
        const uint8_t* at = Take(count);
        uint32_t value = 0;
        // Earlier bytes are shifted out at the top: 09 00 01 02 03 04 gives 0x01020304. A count of
        // 0 gives 0.
        for (size_t i = 0; i < count; ++i) value = (value << 8) | at[i];  // the last four count
        return value;
    }

private:
    const uint8_t* data;
    size_t length;
    size_t position = 0;
};

// The output fields of an answer format in order, each checked for its kind.
class FieldReader {
public:
    explicit FieldReader(std::span<const ResponseField> fields)
        : next(fields.data()), end(fields.data() + fields.size()) {}

    const ResponseField& Take() {
        if (next == end) throw CommsException(cardcomm::swCommandFormat);
        return *next++;
    }
    // A null output is refused here, because a skipped field has no count to give.
    int32_t Count() {
        const ResponseField& field = Take();
        if (field.kind != ResponseField::kCount) throw CommsException(cardcomm::swCommandFormat);
        return field.count;
    }

private:
    const ResponseField* next;
    const ResponseField* end;
};

void WrongField() { throw CommsException(cardcomm::swCommandFormat); }

// Stores a number of up to 32 bits in a %c, %h, %l or %d output.
void StoreNumber(const ResponseField& field, uint32_t value, ResponseField::Kind wanted) {
    // The bytes were already consumed when the argument was evaluated, so a skipped field still
    // moves the answer on.
    if (field.kind == ResponseField::kSkip) return;
    // %l and %<count>d accept a signed or an unsigned 32-bit output. Other numbers need the exact
    // type: %h into a uint32_t is refused, not widened.
    if (wanted == ResponseField::kLong && field.kind == ResponseField::kInt) {
        *field.integer = static_cast<int32_t>(value);
    } else if (field.kind != wanted) {
        WrongField();
    } else if (wanted == ResponseField::kByte) {
        *field.byte = static_cast<uint8_t>(value);
    } else if (wanted == ResponseField::kWord) {
        *field.word = static_cast<uint16_t>(value);
    } else if (wanted == ResponseField::kSingle) {
        *field.single = std::bit_cast<float>(value);
    } else {
        *field.longWord = value;
    }
}

// Copies answer bytes into a %b or %<count>s output that must hold them.
void StoreBytes(const ResponseField& field, const uint8_t* bytes, size_t count) {
    if (field.kind == ResponseField::kSkip) return;
    if (field.kind != ResponseField::kBytes) WrongField();
    // A span larger than the data is accepted and its tail left untouched. The number of bytes
    // stored is not reported back to the caller.
    if (count > field.bytes.size()) throw CommsException(cardcomm::swResponseTooLong);
    if (count > 0) std::memcpy(field.bytes.data(), bytes, count);
}

}  // namespace

ProcessorCardInterface::ProcessorCardInterface() = default;

// KeyData wipes its keys and EncryptionParameters its extra keys; the reader manager then
// closes the readers.
ProcessorCardInterface::~ProcessorCardInterface() = default;

// Storing comes before throwing so that lastStatus agrees with the exception the caller catches.
void ProcessorCardInterface::Fail(int32_t status) {
    lastStatus = status;
    throw CommsException(status);
}

// Errors from opening go through Fail. As Fail never returns, the catch needs no return value.
cardcomm::ProcessorCardReader& ProcessorCardInterface::Reader() {
    try {
        return *OpenProcessorReader(readerNumber);
    } catch (const CommsException& e) {
        Fail(e.status);
    }
}

void ProcessorCardInterface::ResetCard() {
    lastStatus = 0x9000;
    cardcomm::ProcessorCardReader& reader = Reader();
    try {
        reader.ResetCard();
    } catch (const CommsException& e) {
        Fail(e.status);
    }
}

std::string ProcessorCardInterface::ReaderName() {
    lastStatus = 0x9000;
    return Reader().name;
}

bool ProcessorCardInterface::CardInserted() {
    lastStatus = 0x9000;
    // Opening the reader lies outside the try block, so a failure there is raised whatever its
    // status; a false result comes from CheckCard alone.
    cardcomm::ProcessorCardReader& reader = Reader();
    try {
        reader.CheckCard();
    } catch (const CommsException& e) {
        lastStatus = e.status;
        if (e.status == cardcomm::swNoCardInReader) return false;
        // Rethrows the original exception; its status has been recorded above.
        throw;
    }
    return true;
}

// An empty key slot gives a null pointer and length 0. Otherwise the pointer leads to the key held
// by this object, so it must not outlive that key.
const uint8_t* ProcessorCardInterface::GetKey(uint8_t number, uint16_t& length) {
    const Key& key = keys[number];
    length = key.length;
    return key.length ? key.bytes.data() : nullptr;
}

uint16_t ProcessorCardInterface::GetKeyLength(uint8_t number) { return keys[number].length; }

void ProcessorCardInterface::ReadKeyFile(const std::string& path) {
    LoadKeyFile(path.c_str(), false);
    for (int i = 0; i < 4; ++i) {
        // Splits each polynomial most significant byte first: 0x01020304 becomes 01 02 03 04. If
        // loading throws, this loop is not reached and the previous bytes stay.
        polynomialABytes[i] = static_cast<uint8_t>(polynomialA >> (24 - 8 * i));
        polynomialBBytes[i] = static_cast<uint8_t>(polynomialB >> (24 - 8 * i));
    }
}

// Builds the command directly in buffer while reading the arguments, so no text or byte argument
// may point into buffer, for instance at the previous answer. A failure while building is recorded
// and raised before anything is sent.
void ProcessorCardInterface::SendFormatted(const char* format,
                                           std::span<const CommandArgument> arguments, int le) {
    lastStatus = 0x9000;
    CommandWriter out(buffer);
    try {
        FormatReader reader(format ? format : "");
        ArgumentReader args(arguments);
        while (reader.More()) {
            if (!reader.AtDirective()) {
                const Literal literal = reader.Number();
                out.BigEndian(literal.value, literal.width);
                continue;
            }
            reader.Next();
            switch (reader.Peek()) {
            case 'c': reader.Next(); out.BigEndian(uint32_t(args.Int()), 1); continue;
            case 'h': reader.Next(); out.BigEndian(uint32_t(args.Int()), 2); continue;
            case 'l': reader.Next(); out.BigEndian(uint32_t(args.Int()), 4); continue;
            case 'f': {
                reader.Next();
                const CommandArgument& a = args.Take(CommandArgument::kDouble);
                // The double is narrowed to float first, and then its bit pattern is sent: 1.0
                // goes out as 3F 80 00 00.
                out.BigEndian(std::bit_cast<uint32_t>(static_cast<float>(a.real)), 4);
                continue;
            }
            case 's': {
                reader.Next();
                const std::string_view text = args.Take(CommandArgument::kText).text;
                // A string_view may hold zeros inside; the text ends at the first one, and no
                // terminator is sent.
                const size_t n = text.find('\0');
                out.Bytes(reinterpret_cast<const uint8_t*>(text.data()),
                          n == std::string_view::npos ? text.size() : n);
                continue;
            }
            default: break;
            }
            // For "%*d" the arguments 3 and 0x010203 give 01 02 03: the count is read first, then
            // the number.
            const int32_t count = ReadCount(reader, [&] { return args.Int(); });
            const char kind = reader.Next();
            if (kind == 'd') {
                out.BigEndian(uint32_t(args.Int()), count);
            } else if (kind == 's') {
                const std::span<const uint8_t> bytes = args.Take(CommandArgument::kBytes).bytes;
                // A longer span is allowed and only its first count bytes are sent.
                if (bytes.size() < size_t(count)) throw CommsException(cardcomm::swCommandFormat);
                out.Bytes(bytes.data(), size_t(count));
            } else {
                throw CommsException(cardcomm::swCommandFormat);
            }
        }
        // The first four bytes are the header CLA INS P1 P2, which a command cannot do without.
        if (out.length < 4) throw CommsException(cardcomm::swCommandTooShort);
        if (out.length > 4) {
            // The data field moves up one place for Lc, which is one byte: a longer data field
            // would be announced wrongly, so it is refused.
            const size_t dataLength = out.length - 4;
            if (dataLength > 255) throw CommsException(cardcomm::swCommandTooLong);
            // The zero only makes the command one byte longer; the move then overwrites it. With
            // 00 A4 04 00 01 02, dataLength is 2 and the result is 00 A4 04 00 02 01 02. The
            // ranges overlap, hence memmove.
            out.Byte(0);
            std::memmove(buffer.data() + 5, buffer.data() + 4, dataLength);
            buffer[4] = static_cast<uint8_t>(dataLength);
        }
        if (le != -1) {
            // The cast turns negative values other than -1 into large ones, so a single comparison
            // refuses both ends of the range.
            if (static_cast<uint32_t>(le) > 256) throw CommsException(cardcomm::swLcLeError);
            out.Byte(static_cast<uint8_t>(le));
        }
    } catch (const CommsException& e) {
        Fail(e.status);
    }
    // Stands outside the try block because SendBuffer records its own failures. The length fits 16
    // bits, as the writer stops at kBufferSize.
    SendBuffer(static_cast<uint16_t>(out.length));
}

void ProcessorCardInterface::SendBuffer(uint16_t commandLength) {
    lastStatus = 0x9000;
    // Cleared before anything can throw, so that a failed command leaves no answer length from an
    // earlier one.
    responseLength = 0;
    cardcomm::ProcessorCardReader& reader = Reader();
    uint16_t length = commandLength;
    try {
        // length goes in as the size of the command and is read afterwards as the size of the
        // answer. The object passes itself along so the reader can ask it for keys and encryption
        // settings.
        reader.SendCommand(*this, buffer.data(), length, static_cast<uint16_t>(kBufferSize));
    } catch (const CommsException& e) {
        Fail(e.status);
    } catch (const cardcomm::SMException&) {
        // A secure-messaging layer on the reader refused the command or its answer.
        Fail(cardcomm::swSMError);
    }
    // Every answer must end in the two status bytes; a shorter one would make the indexes below
    // wrap.
    if (length < 2) Fail(cardcomm::swCardError);
    const int32_t status = (buffer[length - 2] << 8) | buffer[length - 1];
    lastStatus = status;
    // With 12 34 61 10 in the buffer the status is 0x6110: it passes, stays in lastStatus for the
    // caller to act on, and responseLength becomes 2.
    if (status != 0x9000 && (status >> 8) != 0x61) Fail(status);
    responseLength = length - 2;
}

// Does not reset lastStatus: after success it still holds the command's status word, such as 61xx,
// and after a failure the parsing error.
void ProcessorCardInterface::ParseResponse(const char* format,
                                           std::span<const ResponseField> fieldList) {
    ResponseReader in(buffer.data(), static_cast<size_t>(responseLength));
    try {
        FormatReader reader(format ? format : "");
        FieldReader fields(fieldList);
        while (reader.More()) {
            if (!reader.AtDirective()) {
                const Literal literal = reader.Number();
                // Width 4 is handled apart because shifting a 32-bit one by 32 is undefined. The
                // mask cuts a negative literal to its own bytes: -1 has width 1 and matches a
                // single FF.
                const uint32_t mask = literal.width == 4 ? 0xFFFFFFFFu : (1u << (8 * literal.width)) - 1;
                if (in.BigEndian(literal.width) != (literal.value & mask)) {
                    throw CommsException(cardcomm::swUnexpectedResponse);
                }
                continue;
            }
            reader.Next();
            switch (reader.Peek()) {
            case 'c': reader.Next(); StoreNumber(fields.Take(), in.BigEndian(1), ResponseField::kByte); continue;
            case 'h': reader.Next(); StoreNumber(fields.Take(), in.BigEndian(2), ResponseField::kWord); continue;
            case 'l': reader.Next(); StoreNumber(fields.Take(), in.BigEndian(4), ResponseField::kLong); continue;
            case 'f': reader.Next(); StoreNumber(fields.Take(), in.BigEndian(4), ResponseField::kSingle); continue;
            case 'b': {
                reader.Next();
                const ResponseField& field = fields.Take();
                // %b and %s take all that is left, so a later token that needs bytes fails with
                // swResponseTooShort.
                const size_t n = in.Remaining();
                StoreBytes(field, in.Take(n), n);
                continue;
            }
            case 's': {
                reader.Next();
                const ResponseField& field = fields.Take();
                const size_t n = in.Remaining();
                const uint8_t* bytes = in.Take(n);
                if (field.kind == ResponseField::kSkip) continue;
                if (field.kind != ResponseField::kText) WrongField();
                // The comparison is >= to keep room for the terminating zero: a span of 8
                // characters holds at most 7 bytes.
                if (n >= field.text.size()) throw CommsException(cardcomm::swResponseTooLong);
                if (n > 0) std::memcpy(field.text.data(), bytes, n);
                field.text[n] = 0;
                continue;
            }
            default: break;
            }
            const int32_t count = ReadCount(reader, [&] { return fields.Count(); });
            const char kind = reader.Next();
            if (kind == 'd') {
                StoreNumber(fields.Take(), in.BigEndian(size_t(count)), ResponseField::kLong);
            } else if (kind == 's') {
                const ResponseField& field = fields.Take();
                StoreBytes(field, in.Take(size_t(count)), size_t(count));
            } else {
                throw CommsException(cardcomm::swCommandFormat);
            }
        }
        // The format must account for the whole answer. An empty or null format therefore accepts
        // only an answer without data.
        if (in.Remaining() > 0) throw CommsException(cardcomm::swResponseTooLong);
    } catch (const CommsException& e) {
        Fail(e.status);
    }
}

void KeyBuilder::Build(const uint8_t* key, size_t keyLength, const uint8_t* derivation,
                       size_t derivationLength, size_t wantedSize) {
    // The old result goes before the inputs are read, so neither key nor derivation may point into
    // this builder's own Data(). With a wantedSize of 0 the result stays empty.
    bytes.Reset();
    cardcomm::RandomGenerator generator;
    cardcomm::RandomInit(&generator, derivation, derivationLength);
    // The seeding order is part of the derivation: derivation bytes first, key second. Swapping
    // them would give different key material.
    cardcomm::RandomAddSeed(&generator, key, keyLength);
    if (wantedSize > 0) {
        std::unique_ptr<uint8_t[]> derived(new uint8_t[wantedSize]);
        cardcomm::RandomGetBytes(&generator, derived.get(), wantedSize);
        bytes = cardcomm::SecretBytes(derived.get(), wantedSize);
        // unique_ptr frees the array without clearing it, so the temporary copy of the key
        // material is wiped by hand first.
        cardcomm::SecureWipe(derived.get(), wantedSize);
    }
    // The generator's state comes from the key, so it is wiped too, even when no bytes were asked
    // for.
    cardcomm::SecureWipe(&generator, sizeof generator);
}

}  // namespace machine
