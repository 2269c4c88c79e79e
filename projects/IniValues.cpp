// The typed values of an INI section: checked texts, paths, numbers, booleans and binary blocks.
#include <limits>

#include "cardcomm/Crc.h"
#include "crypto/BigNumber.h"
#include "projects/IniFile.h"

namespace projects {

namespace {

using Exception = IniFile::Exception;

// The mark stands directly before the text, so "[x]abc" reads as a checked "abc".
const QString kChecked = QStringLiteral("[x]");
const QString kUnchecked = QStringLiteral("[ ]");
const QString kCrcKey = QStringLiteral("CRC");
const QString kLengthKey = QStringLiteral("Length");

// A binary block keeps its bytes in pieces of this many bytes, each written as a base-94 number
// with the digits "!" (0) to "~" (93).
constexpr int kPieceBytes = 58;
// This must equal kLastDigit - kFirstDigit + 1, which is 126 - 33 + 1 = 94. GetBinary and
// SetBinary share the three constants, so changing one makes blocks already written unreadable.
constexpr uint32_t kDigitBase = 94;
constexpr char16_t kFirstDigit = u'!';
constexpr char16_t kLastDigit = u'~';

// Pieces are numbered from Block0 without gaps; both the reading loop and the clean-up in
// SetBinary count on that.
QString BlockKey(qsizetype k) { return QStringLiteral("Block%1").arg(k); }

// Gives -1 for a character that is no digit of the base, so "8" fails in octal and "g" in
// hexadecimal.
int DigitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9') value = u - u'0';
    else if (u >= u'a' && u <= u'z') value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'Z') value = u - u'A' + 10;
    return value >= 0 && value < base ? value : -1;
}

// A C-style number: optional sign, then "0x"/"0X" hexadecimal, a leading "0" octal, or decimal.
// The magnitude and whether it was negative; nothing when the text is not one number whole or
// the magnitude does not fit 32 bits.
bool ParseNumber(const QString& text, uint32_t& magnitude, bool& negative) {
    qsizetype i = 0;
    negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int base = 10;
    // At least one character must follow the zero for the prefix test, so a lone "0" falls through
    // to the octal case.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == u'0') {
        // The zero is not skipped here but read as the first octal digit: "0" gives 0, "010" gives
        // 8 and "08" is refused.
        base = 8;
    }
    // Catches an empty text, a lone sign and "0x" without digits, which the loop below would
    // otherwise accept as 0.
    if (i == text.size()) return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0) return false;
        value = value * uint64_t(base) + uint64_t(digit);
        // Testing after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit arithmetic cannot wrap however long the text is.
        if (value > std::numeric_limits<uint32_t>::max()) return false;
    }
    magnitude = uint32_t(value);
    return true;
}

}  // namespace

// Const because only the owner's flag changes, not the section; a section without an owner records
// nothing.
void IniFileSection::MarkModified() const {
    if (owner_) owner_->modified_ = true;
}

int IniFileSection::LineCount() const { return owner_ ? owner_->lineCount_ : 0; }

QString IniFileSection::GetString(const QString& key) const { return value(key); }

QString IniFileSection::GetPath(const QString& key) const {
    const QString text = GetString(key);
    return owner_ ? owner_->FromStoredPath(text) : text;
}

QString IniFileSection::GetCheckedString(const QString& key, bool& checked) const {
    const auto found = find(key);
    // Set before the key is examined, so a missing key and a text without a mark both report
    // unchecked.
    checked = false;
    if (found == cend()) return QString("");
    const QString& text = *found;
    if (text.startsWith(kChecked)) {
        checked = true;
        return text.mid(kChecked.size());
    }
    if (text.startsWith(kUnchecked)) return text.mid(kUnchecked.size());
    return text;
}

QString IniFileSection::GetCheckedPath(const QString& key, bool& checked) const {
    const QString text = GetCheckedString(key, checked);
    return owner_ ? owner_->FromStoredPath(text) : text;
}

// A missing key returns false and leaves value as it was, so a caller can preset a default; a text
// that is present but malformed or out of range throws instead.
bool IniFileSection::GetInt(const QString& key, int& value) const {
    const auto found = find(key);
    if (found == cend()) return false;
    uint32_t magnitude = 0;
    bool negative = false;
    if (!ParseNumber(*found, magnitude, negative)) throw Exception(Exception::BadInteger, 0);
    // The negative range reaches one further than the positive: -2147483648 is accepted,
    // 2147483648 is not.
    if (negative ? magnitude > 0x80000000u : magnitude > 0x7FFFFFFFu)
        throw Exception(Exception::BadInteger, 0);
    // Negated in 64 bits because the magnitude 0x80000000 does not fit an int.
    value = negative ? int(-int64_t(magnitude)) : int(magnitude);
    return true;
}

bool IniFileSection::GetUInt(const QString& key, uint32_t& value) const {
    const auto found = find(key);
    if (found == cend()) return false;
    uint32_t magnitude = 0;
    bool negative = false;
    // A minus sign is refused whatever follows it, even in "-0".
    if (!ParseNumber(*found, magnitude, negative) || negative) throw Exception(Exception::BadInteger, 0);
    value = magnitude;
    return true;
}

// Only the four words are accepted, in any case of letters; "1" or an empty text throws. A missing
// key leaves value untouched.
bool IniFileSection::GetBool(const QString& key, bool& value) const {
    const auto found = find(key);
    if (found == cend()) return false;
    const QString& text = *found;
    if (text.compare(u"true", Qt::CaseInsensitive) == 0 || text.compare(u"yes", Qt::CaseInsensitive) == 0)
        value = true;
    else if (text.compare(u"false", Qt::CaseInsensitive) == 0 || text.compare(u"no", Qt::CaseInsensitive) == 0)
        value = false;
    else
        throw Exception(Exception::BadBoolean, LineCount());
    return true;
}

// Rebuilds the block piece by piece and compares its checksum with the stored one. Returns false
// only when CRC or Length is missing; other damage throws. The caller's array is assigned last, so
// a failure leaves it unchanged.
bool IniFileSection::GetBinary(QByteArray& bytes) const {
    uint32_t crc = 0;
    int length = 0;
    if (!contains(kCrcKey) || !contains(kLengthKey)) return false;
    // The results can be ignored because both keys were just found; a malformed number still
    // leaves through BadInteger rather than BadBinary.
    GetUInt(kCrcKey, crc);
    GetInt(kLengthKey, length);
    // Every piece must be present before anything is allocated, so that the Length of a damaged
    // or hostile file cannot ask for more memory than its own keys could fill.
    if (length < 0) throw Exception(Exception::BadBinary, 0);
    // Rounds up: a Length of 59 gives (59 + 57) / 58 = 2 pieces, and 0 gives none.
    const qsizetype pieces = (qsizetype(length) + kPieceBytes - 1) / kPieceBytes;
    for (qsizetype k = 0; k < pieces; ++k)
        if (value(BlockKey(k)).isEmpty()) throw Exception(Exception::BadBinary, 0);

    QByteArray result(length, Qt::Uninitialized);
    crypto::BigNumber number;
    for (qsizetype k = 0; k < pieces; ++k) {
        const qsizetype offset = k * kPieceBytes;
        // Only the last piece can be shorter: with 59 bytes, piece 1 starts at offset 58 and holds
        // 1 byte.
        const int pieceLength = int(qMin<qsizetype>(kPieceBytes, length - offset));
        // The same number object serves all pieces, so the previous piece must be cleared first.
        number.SetValue(0);
        for (const QChar digit : value(BlockKey(k))) {
            if (digit.unicode() < kFirstDigit || digit.unicode() > kLastDigit)
                throw Exception(Exception::BadBinary, 0);
            // The most significant digit comes first, so each step shifts the number by one digit
            // before adding the next: the digits 1 and 0 give 1 * 94 + 0 = 94.
            number.MultiplyValue(kDigitBase);
            number.AddValue(uint32_t(digit.unicode() - kFirstDigit));
            // Stopping here keeps a long digit string from growing the number without end.
            if (number.ByteCount() > pieceLength) throw Exception(Exception::BadBinary, 0);
        }
        number.GetBytes(reinterpret_cast<uint8_t*>(result.data()) + offset, size_t(pieceLength));
    }
    if (cardcomm::Crc32(result.constData(), size_t(result.size())) != crc)
        throw Exception(Exception::BadBinary, 0);
    bytes = result;
    return true;
}

// The other typed setters end here, so storing a value equal to the present one does not mark the
// file as modified. A new key is inserted even when its text is empty.
void IniFileSection::SetString(const QString& key, const QString& text) {
    const auto found = find(key);
    // QString compares a null and an empty text as equal.
    if (found != end() && *found == text) return;
    insert(key, text);
    MarkModified();
}

void IniFileSection::SetPath(const QString& key, const QString& path) {
    SetString(key, owner_ ? owner_->ToStoredPath(path) : path);
}

void IniFileSection::SetCheckedString(const QString& key, const QString& text, bool checked) {
    SetString(key, (checked ? kChecked : kUnchecked) + text);
}

// The path is converted before the mark is put in front, the reverse of GetCheckedPath, which
// strips the mark and then converts.
void IniFileSection::SetCheckedPath(const QString& key, const QString& path, bool checked) {
    SetCheckedString(key, owner_ ? owner_->ToStoredPath(path) : path, checked);
}

void IniFileSection::SetBool(const QString& key, bool value) {
    SetString(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

// The width counts the digits after "0x" and only pads: 10 with width 4 becomes "0x000a", while a
// longer number keeps all its digits.
void IniFileSection::SetHex(const QString& key, uint32_t value, int width) {
    SetString(key, QStringLiteral("0x") + QString::number(value, 16).rightJustified(width, u'0'));
}

void IniFileSection::SetInt(const QString& key, int value) { SetString(key, QString::number(value)); }

void IniFileSection::SetUInt(const QString& key, uint32_t value) { SetString(key, QString::number(value)); }

// Writes the checksum and length, then each piece as a base-94 number, in the form that GetBinary
// reads. The data must hold length readable bytes.
void IniFileSection::SetBinary(const void* data, qsizetype length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    SetHex(kCrcKey, cardcomm::Crc32(bytes, size_t(length)), 8);
    SetInt(kLengthKey, int(length));
    crypto::BigNumber number;
    // After the loop k is the number of pieces written, which is where the removal of pieces left
    // over from a longer earlier block begins.
    qsizetype k = 0;
    for (qsizetype offset = 0; offset < length; offset += kPieceBytes, ++k) {
        number.SetBytes(bytes + offset, size_t(qMin<qsizetype>(kPieceBytes, length - offset)));
        QString digits;
        // The body runs at least once, so a piece of zero bytes is written as "!" and not as an
        // empty text, which GetBinary takes for a missing piece.
        do {
            // Remainders come out lowest digit first, hence the prepend, and each must be taken
            // before the division discards it. The number 95 gives remainder 1, then quotient 1,
            // so two digits of value 1.
            digits.prepend(QChar(char16_t(kFirstDigit + number.ModValue(kDigitBase))));
            number.DivideValue(kDigitBase);
        } while (!number.IsZero());
        SetString(BlockKey(k), digits);
    }
    while (RemoveKey(BlockKey(k))) ++k;
}

// True only when the key was present, which is what ends the clean-up loop in SetBinary.
bool IniFileSection::RemoveKey(const QString& key) { return remove(key) > 0; }

// Both names are checked before anything changes, so an exception leaves the section as it was.
// Equal names return first, even when no such key exists.
void IniFileSection::RenameKey(const QString& oldKey, const QString& newKey) {
    if (oldKey == newKey) return;
    const auto found = find(oldKey);
    if (found == end()) throw Exception(Exception::MissingKey, 0);
    if (contains(newKey)) throw Exception(Exception::DuplicateKey, 0);
    // Copied out because erasing the entry invalidates the iterator.
    const QString text = *found;
    erase(found);
    insert(newKey, text);
    MarkModified();
}

}  // namespace projects
