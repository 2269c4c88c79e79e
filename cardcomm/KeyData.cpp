#include "cardcomm/KeyData.h"
#include "platform/AtomicFile.h"
#include "platform/FileNames.h"

#include "errors/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace cardcomm {

void KeyData::SetKey(uint8_t number, const uint8_t* bytes, uint16_t length, uint8_t usage) {
    Key& key = keys[number];
    key.bytes = SecretBytes(bytes, length);
    key.length = length;
    key.usage = length ? usage : kNoUsage;
}

void KeyData::Clear() {
    polynomialA = kNotLoaded;
    polynomialB = kNotLoaded;
    for (int n = 0; n < 256; ++n) SetKey(static_cast<uint8_t>(n), nullptr, 0, kNoUsage);
}

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void Bad() { throw FileException(feBadKeyFile); }

struct WipeOnExit {
    std::vector<uint8_t>& bytes;
    ~WipeOnExit() { SecureWipe(bytes.data(), bytes.capacity()); }
};

// Reads a key file one line at a time into a 256-byte buffer; a longer line is read in pieces of
// 255 characters, each parsed as a line of its own.
class KeyFileParser {
public:
    explicit KeyFileParser(FILE* file) : file_(file) {}
    KeyFileParser(const KeyFileParser&) = delete;
    KeyFileParser& operator=(const KeyFileParser&) = delete;
    // The line buffer holds key text.
    ~KeyFileParser() { SecureWipe(line_, sizeof line_); }

    bool ReadLine() {
        pos_ = 0;
        if (std::fgets(line_, sizeof line_, file_)) return true;
        line_[0] = '\0';
        if (std::ferror(file_)) throw FileException(feReadError);
        return false;
    }

    // Skips white space; an underscore met here continues the statement on the next line (at
    // end of file the next line is empty).
    void SkipWhite() {
        for (;;) {
            const unsigned char c = static_cast<unsigned char>(line_[pos_]);
            if (c == '\0') return;
            if (std::isspace(c)) {
                ++pos_;
            } else if (c == '_') {
                ReadLine();
            } else {
                return;
            }
        }
    }

    char Peek() {
        SkipWhite();
        return line_[pos_];
    }

    bool Accept(char c) {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }

    void Expect(char c) {
        if (!Accept(c)) Bad();
    }

    // A keyword matches without regard to case when no letter or digit follows it.
    bool Keyword(const char* word) {
        SkipWhite();
        const size_t n = std::strlen(word);
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(line_[pos_ + i])) != word[i]) return false;
        if (std::isalnum(static_cast<unsigned char>(line_[pos_ + n]))) return false;
        pos_ += n;
        return true;
    }

    // The end of a statement: the line end, an apostrophe comment or REM.
    bool AtStatementEnd() {
        const char c = Peek();
        return c == '\0' || c == '\'' || Keyword("REM");
    }

    // &H hex, &O or a bare & octal, or decimal; at least one digit; 32 bits at most.
    uint32_t Number() {
        unsigned base = 10;
        if (Accept('&')) {
            SkipWhite();
            const char letter = line_[pos_];
            base = 8;
            if (letter == 'H' || letter == 'h') {
                base = 16;
                ++pos_;
            } else if (letter == 'O' || letter == 'o') {
                ++pos_;
            }
        } else {
            SkipWhite();
        }
        uint64_t value = 0;
        int digits = 0;
        for (;; ++pos_, ++digits) {
            const unsigned char c = static_cast<unsigned char>(line_[pos_]);
            unsigned d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            if (d >= base) break;
            value = value * base + d;
            // A number that does not fit 32 bits is an error, never a wrapped value.
            if (value > 0xFFFFFFFFu) Bad();
        }
        if (digits == 0) Bad();
        return static_cast<uint32_t>(value);
    }

    // A double-quoted string; a backslash takes the next character literally. It must end on
    // its line.
    void String(std::vector<uint8_t>& out) {
        ++pos_;  // the opening quote
        for (;;) {
            char c = line_[pos_];
            if (c == '\\') c = line_[++pos_];
            else if (c == '"') break;
            if (c == '\0' || c == '\n') Bad();
            out.push_back(static_cast<uint8_t>(c));
            ++pos_;
            if (out.size() > KeyData::kMaxKeyBytes) Bad();
        }
        ++pos_;  // the closing quote
    }

    void Parse(KeyData& table) {
        while (ReadLine()) {
            SkipWhite();
            if (line_[pos_] == '\0' || line_[pos_] == '\'' || Keyword("REM")) continue;
            if (!Keyword("DECLARE")) Bad();
            if (Keyword("POLYNOMIALS")) {
                Expect('=');
                const uint32_t a = Number();
                Expect(',');
                const uint32_t b = Number();
                table.polynomialA = a;
                table.polynomialB = b;
            } else if (Keyword("KEY")) {
                KeyStatement(table);
            } else {
                Bad();
            }
            if (!AtStatementEnd()) Bad();
        }
    }

private:
    void KeyStatement(KeyData& table) {
        const uint32_t number = Number();
        if (number > 255) Bad();
        uint32_t size = 0;
        uint8_t usage = KeyData::kNoUsage;
        const bool sized = Accept('(');
        if (sized) {
            size = Number();
            if (size < 1 || size > KeyData::kMaxKeyBytes) Bad();
            if (Accept(',')) {
                const uint32_t u = Number();
                if (u > 15) Bad();
                usage = static_cast<uint8_t>(u);
            }
            Expect(')');
        }
        // Room for the longest key up front, so that no copy of key bytes is left behind by a
        // reallocation; wiped however the statement ends.
        std::vector<uint8_t> bytes;
        bytes.reserve(KeyData::kMaxKeyBytes + 1);
        const WipeOnExit wipe{bytes};
        if (Accept('=')) {
            do {
                if (Peek() == '"') {
                    String(bytes);
                } else {
                    const uint32_t value = Number();
                    if (value > 255) Bad();
                    bytes.push_back(static_cast<uint8_t>(value));
                    if (bytes.size() > KeyData::kMaxKeyBytes) Bad();
                }
            } while (Accept(','));
            if (sized && bytes.size() != size) Bad();
        } else if (sized) {
            bytes.assign(size, 0);  // declared with a size only: zero bytes
        }
        if (bytes.empty()) Bad();
        table.SetKey(static_cast<uint8_t>(number), bytes.data(),
                     static_cast<uint16_t>(bytes.size()), usage);
    }

    FILE* file_;
    char line_[256] = {};
    size_t pos_ = 0;
};

}  // namespace

void KeyData::LoadKeyFile(const char* path, bool clearFirst) {
    std::string found = path;
    File file(platform::OpenExistingFile(found, "r"));
    if (!file) throw FileException(feFileNotFound);
    if (clearFirst) Clear();
    KeyFileParser(file.get()).Parse(*this);
}

void KeyData::SaveKeyFile(const char* path) const {
    // The text holds key bytes: room for all of it is reserved first, so that growing it never
    // leaves a copy behind in freed memory.
    size_t bound = 64;
    for (const Key& key : keys) bound += 48 + size_t(key.length) * 5 + (size_t(key.length) / 16 + 1) * 12;
    std::string text;
    text.reserve(bound);
    char item[64];
    if (polynomialA != kNotLoaded) {
        std::snprintf(item, sizeof item, "Declare Polynomials = &H%" PRIX32 ",&H%" PRIX32 "\n",
                      polynomialA, polynomialB);
        text += item;
    }
    for (int n = 0; n < 256; ++n) {
        const Key& key = keys[n];
        if (key.length == 0) continue;
        std::snprintf(item, sizeof item, "Declare Key %d", n);
        text += item;
        const bool hasUsage = key.usage <= 15;
        if (key.length != 8 || hasUsage) {
            std::snprintf(item, sizeof item, "(%d", key.length);
            text += item;
            if (hasUsage) {
                std::snprintf(item, sizeof item, ",%d", key.usage);
                text += item;
            }
            text += ")";
        }
        text += " = ";
        for (int i = 0; i < key.length; ++i) {
            std::snprintf(item, sizeof item, "&H%02X", key.bytes.data()[i]);
            text += item;
            if (i + 1 == key.length) text += "\n";
            else if ((i + 1) % 16 == 0) text += ",_\n        ";
            else text += ",";
        }
    }

    if (text.size() > bound) VQ_INTERNAL_ERROR();  // the reservation above must hold everything

    // The keys are secret: the temporary file is private from the start, and the old file is
    // replaced only once the new one is complete.
    platform::AtomicFile::Options options;
    options.ownerOnly = true;
    platform::AtomicFile file;
    platform::AtomicFile::Status status = file.Create(path, options);
    if (status == platform::AtomicFile::Status::Ok) status = file.Write(text);
    SecureWipe(text.data(), text.size());
    SecureWipe(item, sizeof item);
    if (status == platform::AtomicFile::Status::Ok) status = file.Commit();
    switch (status) {
    case platform::AtomicFile::Status::Ok:
        return;
    case platform::AtomicFile::Status::TargetIsFolder:
    case platform::AtomicFile::Status::CannotCreate:
        throw FileException(feOpenError);
    case platform::AtomicFile::Status::CannotWrite:
    case platform::AtomicFile::Status::CannotSync:
    case platform::AtomicFile::Status::CannotRename:
        throw FileException(feWriteError);
    }
}

}  // namespace cardcomm
