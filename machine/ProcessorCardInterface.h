// The terminal side's handle on the card in one reader: it owns the readers it opens, answers the
// reader's command encryption with its own settings and keys, and sends card commands described
// by short format strings ("0xC0 0x0A %h %h"), taking the answers apart by a second format
// ("%h %h"). All multi-byte values on the wire are big-endian.
//
// Format tokens are separated by white space or commas. A number is an optional "-", then "0x"
// and 1-8 hexadecimal digits (half as many bytes, rounded up), "0" and octal digits, or decimal
// digits (the fewest bytes that hold the value, by sign); it stands for its own bytes.
// Directives: %c one byte, %h two, %l four, %f an IEEE single, %s a text, %b (answers only) all
// remaining bytes, %<count>d a number of count bytes, %<count>s count bytes; the count is a
// number or "*", which takes it from the next argument.
//
// Arguments and outputs are typed: a directive whose argument has the wrong kind, a byte span
// shorter than its count, or an output buffer too small for what the answer holds is refused
// with a status word, never read or written past its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "cardcomm/CardReaderManager.h"
#include "cardcomm/EncryptionParameters.h"
#include "cardcomm/KeyData.h"
#include "cardcomm/SecureWipe.h"

namespace machine {

// One argument of a command format.
struct CommandArgument {
    enum Kind { kInt, kDouble, kText, kBytes };

    CommandArgument(int32_t v) : kind(kInt), number(v) {}
    CommandArgument(uint32_t v) : kind(kInt), number(static_cast<int32_t>(v)) {}
    CommandArgument(double v) : kind(kDouble), real(v) {}
    // A zero-terminated text, for %s: its bytes up to the terminator.
    CommandArgument(const char* v) : kind(kText), text(v ? v : "") {}
    CommandArgument(std::string_view v) : kind(kText), text(v) {}
    // Bytes, for %<count>s: count bytes of them.
    CommandArgument(std::span<const uint8_t> v) : kind(kBytes), bytes(v) {}

    Kind kind;
    int32_t number = 0;
    double real = 0;
    std::string_view text;
    std::span<const uint8_t> bytes;
};

// One output of an answer format. A null output consumes its bytes and stores nothing.
struct ResponseField {
    enum Kind { kSkip, kByte, kWord, kLong, kInt, kSingle, kBytes, kText, kCount };

    ResponseField(std::nullptr_t) : kind(kSkip) {}
    ResponseField(uint8_t* p) : kind(p ? kByte : kSkip), byte(p) {}      // %c
    ResponseField(uint16_t* p) : kind(p ? kWord : kSkip), word(p) {}     // %h
    ResponseField(uint32_t* p) : kind(p ? kLong : kSkip), longWord(p) {} // %l, %<count>d
    ResponseField(int32_t* p) : kind(p ? kInt : kSkip), integer(p) {}    // %l, %<count>d
    ResponseField(float* p) : kind(p ? kSingle : kSkip), single(p) {}    // %f: the bits as sent
    // %b, %<count>s: the bytes, which must fit the span.
    ResponseField(std::span<uint8_t> p) : kind(kBytes), bytes(p) {}
    // %s: the bytes and a terminating zero, which must fit the span.
    ResponseField(std::span<char> p) : kind(kText), text(p) {}
    // The count of a "%*s" or "%*d".
    static ResponseField Count(int32_t n) {
        ResponseField f(nullptr);
        f.kind = kCount;
        f.count = n;
        return f;
    }

    Kind kind;
    uint8_t* byte = nullptr;
    uint16_t* word = nullptr;
    uint32_t* longWord = nullptr;
    int32_t* integer = nullptr;
    float* single = nullptr;
    std::span<uint8_t> bytes;
    std::span<char> text;
    int32_t count = 0;
};

class ProcessorCardInterface : public cardcomm::ProcessorCardReaderManager,
                               public cardcomm::EncryptionParameters,
                               public cardcomm::KeyData {
public:
    static constexpr size_t kBufferSize = 10000;

    ProcessorCardInterface();
    ~ProcessorCardInterface() override;

    // Opens the reader of the reader number and resets its card (ATR, protocol).
    virtual void ResetCard();
    // The display name of the reader of the reader number, opening it when needed.
    std::string ReaderName();
    // Whether the reader sees a card; no card is false with swNoCardInReader in lastStatus.
    bool CardInserted();

    // ---- EncryptionParameters, answered from KeyData and the fields below ---------------------
    const uint8_t* GetKey(uint8_t number, uint16_t& length) override;
    uint16_t GetKeyLength(uint8_t number) override;
    uint8_t* AlgorithmByte() override { return &algorithm; }
    uint8_t* KeyNumberBytes() override { return keyNumber; }
    uint8_t* PolynomialABytes() override { return polynomialABytes; }
    uint8_t* PolynomialBBytes() override { return polynomialBBytes; }

    // Loads a key file over the keys held (keys in the file replace those of the same number)
    // and copies its polynomials into the polynomial bytes. Raises FileException.
    void ReadKeyFile(const std::string& path);

    // Builds a command APDU from the format and its arguments (Lc inserted after P2 when there
    // is data; le -1 for no Le, 0-256 for one Le byte, 256 sent as 0x00) and sends it.
    void SendFormatted(const char* format, std::span<const CommandArgument> arguments, int le);
    void SendFormatted(const char* format, std::initializer_list<CommandArgument> arguments, int le) {
        SendFormatted(format, std::span<const CommandArgument>(arguments.begin(), arguments.size()), le);
    }
    // Sends the first commandLength bytes of the buffer; the answer replaces them: data first
    // (responseLength bytes), then SW1 SW2. A status word other than 9000 and 61xx is raised.
    void SendBuffer(uint16_t commandLength);
    // Checks the answer data of the last command against the format (null: no data expected)
    // and stores its fields. Outputs filled before a failure keep their values.
    void ParseResponse(const char* format, std::span<const ResponseField> fields);
    void ParseResponse(const char* format, std::initializer_list<ResponseField> fields = {}) {
        ParseResponse(format, std::span<const ResponseField>(fields.begin(), fields.size()));
    }

    // The reader the commands go to (1-4, 100-199, 201-204, 251-254).
    int32_t readerNumber = 0;
    // The command being built, then the answer in its place.
    std::array<uint8_t, kBufferSize> buffer{};
    // Answer data bytes (without SW1 SW2) of the last command; 0 after a failed one.
    int32_t responseLength = 0;
    // SW1SW2 of the last command, or the status word of the last error.
    int32_t lastStatus = 0x9000;

    // What command encryption reads: algorithm, key number and polynomials (big-endian).
    uint8_t algorithm = 0;
    uint8_t keyNumber[2] = {};
    uint8_t polynomialABytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t polynomialBBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};

protected:
    // Records the status word and raises it.
    [[noreturn]] void Fail(int32_t status);
    // The processor-card reader of the reader number, opened on first use; failures recorded.
    cardcomm::ProcessorCardReader& Reader();
};

// Key material derived for the application loader: the SHA-1 generator seeded with the
// derivation bytes, then the key bytes, gives the wanted number of bytes.
class KeyBuilder {
public:
    virtual ~KeyBuilder() = default;

    void Build(const uint8_t* key, size_t keyLength, const uint8_t* derivation,
               size_t derivationLength, size_t wantedSize);

    const uint8_t* Data() const { return bytes.data(); }
    size_t Length() const { return bytes.size(); }

private:
    cardcomm::SecretBytes bytes;  // wiped when replaced or destroyed
};

}  // namespace machine
