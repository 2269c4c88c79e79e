/*
 * Turns INI text into nested maps of sections and keys and back, throwing an Exception when a step
 * fails. Reading goes piece by piece: each piece is trimmed, then split into a header or a key
 * line while still encoded, and only the parts are decoded, so an encoded character can't be
 * mistaken for syntax. Writing builds the whole text in memory first and then hands it to an
 * atomic file. The path-aware subclass keeps stored texts as they are in the file and converts
 * them against its remembered path when they are set or fetched, so that path has to be in place
 * before paths are used.
 */
#include "projects/IniFile.h"

#include <QDir>
#include <QFileInfo>

#include <cctype>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/DrivePaths.h"
#include "platform/FileNames.h"

namespace projects {

namespace {

// A line is read in pieces of this many bytes at most, its line end included.
constexpr int kPieceLength = 511;

struct NamedCharacter {
    char16_t character;
    const char* name;
};
// In the order the decoder tries them.
constexpr NamedCharacter kNamedCharacters[] = {
    {u'<', "&lt;"}, {u'>', "&gt;"}, {u'&', "&amp;"}, {u'"', "&quote;"}, {u'\'', "&apos;"},
};

// The encoder asks this before it looks at character ranges, since the five named characters are
// printable and would otherwise be written as themselves.
const char* NameOf(char16_t unit) {
    for (const NamedCharacter& named : kNamedCharacters)
        if (named.character == unit) return named.name;
    return nullptr;
}

// Returns -1 for a non-digit because 0 is a valid digit value; callers test for >= 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast matters for bytes above 127: where char is signed they would reach isspace as negative
// numbers, which is undefined.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The result is a view into the caller's buffer, not a copy, so it lasts only as long as that
// buffer stays unchanged. Text that is all blank gives an empty view, the second loop stopping at
// begin.
QByteArrayView Trimmed(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

// The next piece of a line as a C text: at most kPieceLength bytes, ending after the first line
// feed; CR LF counts as one line feed, as a text-mode read gives it. The text ends at its first
// zero byte. False at the end of the stream.
bool ReadPiece(std::FILE* stream, QByteArray& piece) {
    piece.clear();
    int taken = 0;
    int c = 0;
    bool any = false;
    bool ended = false;  // a zero byte ended the text; the rest of the piece is read and dropped
    while (taken < kPieceLength && (c = std::getc(stream)) != EOF) {
        any = true;
        if (c == '\r') {
            // One byte of lookahead tells CR LF from a lone CR. The LF is swallowed and the pair
            // counts as one byte towards the limit; after a lone CR the byte is pushed back and
            // the CR stays in the piece.
            const int next = std::getc(stream);
            if (next == '\n') c = '\n';
            else if (next != EOF) std::ungetc(next, stream);
        }
        ++taken;
        if (c == 0) ended = true;
        if (!ended) piece.append(char(c));
        if (c == '\n') break;
    }
    // An empty piece is not the end: a piece that begins with a zero byte is empty but still
    // returns true, so reading goes on.
    return any;
}

}  // namespace

// Works in two passes: the first adds up the exact length so that the second appends without
// reallocating. The branches of both must agree: U+00E9 becomes "&#xE9;" (6 bytes) and U+20AC
// becomes "&#x20AC;" (8 bytes).
QByteArray EncodeIniText(const QString& text) {
    qsizetype length = 0;
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (const char* name = NameOf(unit)) length += qsizetype(std::char_traits<char>::length(name));
        else if (unit >= 256) length += 8;
        else if (unit < 32 || unit > 126) length += 6;
        else length += 1;
    }
    QByteArray encoded;
    encoded.reserve(length);
    static const char kDigits[] = "0123456789ABCDEF";
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (const char* name = NameOf(unit)) {
            encoded.append(name);
        } else if (unit >= 256) {
            encoded.append("&#x");
            for (int shift = 12; shift >= 0; shift -= 4) encoded.append(kDigits[(unit >> shift) & 15]);
            encoded.append(';');
        } else if (unit < 32 || unit > 126) {
            encoded.append("&#x");
            // The unit is below 256 in this branch, so the shifted value is at most 15 and stays
            // inside the digit table.
            encoded.append(kDigits[unit >> 4]);
            encoded.append(kDigits[unit & 15]);
            encoded.append(';');
        } else {
            encoded.append(char(unit));
        }
    }
    return encoded;
}

// Scans once from left to right and never rescans its output, so "&amp;lt;" gives the text "&lt;"
// and not "<". Decoding never lengthens the text, so reserving the encoded size is enough.
QString DecodeIniText(QByteArrayView encoded) {
    QString text;
    text.reserve(encoded.size());
    qsizetype i = 0;
    const qsizetype n = encoded.size();
    while (i < n) {
        const char c = encoded[i];
        if (c != '&') {
            // Going through unsigned char avoids sign extension: byte 0xE9 must become U+00E9, not
            // U+FFE9.
            text.append(QChar(char16_t(static_cast<unsigned char>(c))));
            ++i;
            continue;
        }
        const QByteArrayView rest = encoded.sliced(i);
        bool named = false;
        for (const NamedCharacter& character : kNamedCharacters) {
            if (rest.startsWith(QByteArrayView(character.name))) {
                text.append(QChar(character.character));
                i += qsizetype(std::char_traits<char>::length(character.name));
                named = true;
                break;
            }
        }
        if (named) continue;
        if (rest.size() >= 4 && rest[1] == '#' && (rest[2] == 'x' || rest[2] == 'X') &&
            HexValue(rest[3]) >= 0) {
            // Only the low 16 bits are kept, so the number may wrap while it is read.
            uint32_t value = 0;
            qsizetype j = 3;
            while (j < rest.size() && HexValue(rest[j]) >= 0) value = value * 16 + uint32_t(HexValue(rest[j++]));
            // For "&#x41;" j stops at 5 on the semicolon, "A" is appended and i moves on by 6.
            // Without the semicolon only the "&" is taken literally, and the characters after it
            // are read again as plain text.
            if (j < rest.size() && rest[j] == ';') {
                text.append(QChar(char16_t(value & 0xFFFF)));
                i += j + 1;
                continue;
            }
        }
        text.append(QChar(u'&'));
        ++i;
    }
    return text;
}

// ---- IniFile -----------------------------------------------------------------------------------

IniFile::IniFile() : defaultSection_(this) {}

IniFile::~IniFile() = default;

void IniFile::Read(const QString& path, bool denyWrite) {
    (void)denyWrite;  // see the header: the kit's writers never change an open file
    std::string name = path.toStdString();
    std::FILE* stream = platform::OpenExistingFile(name, "rb");
    if (!stream) throw Exception(Exception::CannotOpen, 0);
    ReadFile(stream);
}

// Takes ownership of the stream: it is closed at the end and before each syntax error is thrown.
void IniFile::ReadFile(std::FILE* stream) {
    QMap::clear();
    // The pointer refers to an entry of the map just cleared, so it has to go with it. Null also
    // means that no header has been seen yet, which the key check below relies on.
    current_ = nullptr;
    modified_ = false;
    lineCount_ = 0;
    const auto fail = [&](int code) {
        std::fclose(stream);
        throw Exception(code, lineCount_);
    };
    QByteArray piece;
    while (ReadPiece(stream, piece)) {
        ++lineCount_;
        // The views taken from here on point into piece and die with the next ReadPiece; decoding
        // copies what is kept.
        const QByteArrayView line = Trimmed(piece);
        if (line.isEmpty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // A line of just "[" fails here, since its last character is the bracket itself. That
            // guarantees at least two characters for the slice below.
            if (line.back() != ']') fail(Exception::BadSectionHeader);
            const QByteArrayView name = Trimmed(line.sliced(1, line.size() - 2));
            if (name.isEmpty()) fail(Exception::BadSectionHeader);
            // A header that repeats an earlier name continues that section, so its keys are
            // checked for duplicates against the earlier ones too.
            current_ = &Section(DecodeIniText(name));
            continue;
        }
        if (!current_) fail(Exception::KeyOutsideSection);
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) fail(Exception::MissingEquals);
        const QByteArrayView keyText = Trimmed(line.first(equals));
        if (keyText.isEmpty()) fail(Exception::EmptyKey);
        const QString key = DecodeIniText(keyText);
        // Compares decoded keys: "A" and "&#x41;" count as the same key.
        if (current_->contains(key)) fail(Exception::DuplicateKey);
        const QByteArrayView valueText = Trimmed(line.sliced(equals + 1));
        // Inserts into the map directly instead of through SetString, as loading is not a
        // modification.
        current_->insert(key, valueText.isEmpty() ? QString() : DecodeIniText(valueText));
    }
    std::fclose(stream);
    modified_ = false;
}

QByteArray IniFile::FileText() const {
    QByteArray text;
    bool first = true;
    for (auto section = cbegin(); section != cend(); ++section) {
        // Skipped before the separator is handled, so an empty section leaves no stray blank line.
        if (section->isEmpty()) continue;
        if (!first) text.append("\r\n");
        first = false;
        text.append('[').append(EncodeIniText(section.key())).append("]\r\n");
        for (auto key = section->cbegin(); key != section->cend(); ++key)
            text.append(EncodeIniText(key.key())).append('=').append(EncodeIniText(key.value())).append("\r\n");
    }
    return text;
}

void IniFile::Write(const QString& path) {
    platform::AtomicFile file;
    if (file.Create(path.toStdString()) != platform::AtomicFile::Status::Ok)
        throw Exception(Exception::CannotCreate, 0);
    WriteFile(file);
}

void IniFile::WriteFile(platform::AtomicFile& file) {
    const QByteArray text = FileText();
    if (file.Write(text.constData(), size_t(text.size())) != platform::AtomicFile::Status::Ok ||
        file.Commit() != platform::AtomicFile::Status::Ok) {
        file.Discard();
        throw Exception(Exception::CannotWrite, 0);
    }
    // Reached only after a successful commit; when writing fails the file still counts as
    // modified.
    modified_ = false;
}

QString IniFile::ToStoredPath(const QString& path) const { return path; }

QString IniFile::FromStoredPath(const QString& text) const { return text; }

void IniFile::Clear() {
    QMap::clear();
    current_ = nullptr;
    modified_ = false;
}

IniFileSection& IniFile::Section(const QString& name) {
    auto found = find(name);
    // New sections are copies of defaultSection_ because it carries this file as owner; a plain
    // default-constructed section would have none, and its setters could not mark the file
    // modified.
    if (found == end()) found = insert(name, defaultSection_);
    return *found;
}

IniFileSection* IniFile::FindSection(const QString& name) {
    auto found = find(name);
    return found == end() ? nullptr : &*found;
}

const IniFileSection* IniFile::FindSection(const QString& name) const {
    auto found = find(name);
    return found == cend() ? nullptr : &*found;
}

const IniFileSection& IniFile::operator[](const QString& name) const {
    const IniFileSection* section = FindSection(name);
    return section ? *section : defaultSection_;
}

void IniFile::RemoveSection(const QString& name) {
    // Has to run before the removal, while the entry can still be compared; afterwards current_
    // would dangle.
    if (current_ && FindSection(name) == current_) current_ = nullptr;
    remove(name);
}

bool IniFile::RemoveKey(const QString& section, const QString& key) {
    IniFileSection* found = FindSection(section);
    return found && found->RemoveKey(key);
}

void IniFile::RenameKey(const QString& section, const QString& oldKey, const QString& newKey) {
    IniFileSection* found = FindSection(section);
    if (!found) throw Exception(Exception::MissingKey, 0);
    found->RenameKey(oldKey, newKey);
}

// In a const method the brackets pick the const operator, so a missing section is answered by the
// empty default one and nothing is created. The other getters written this way rely on the same.
QString IniFile::GetString(const QString& section, const QString& key) const {
    return (*this)[section].GetString(key);
}

QString IniFile::GetPath(const QString& section, const QString& key) const {
    return (*this)[section].GetPath(key);
}

QString IniFile::GetCheckedString(const QString& section, const QString& key, bool& checked) const {
    // Avoids the brackets on purpose: the default section would treat this as a missing key and
    // set checked to false, while a missing section must leave it untouched.
    const IniFileSection* found = FindSection(section);
    return found ? found->GetCheckedString(key, checked) : QString("");
}

QString IniFile::GetCheckedPath(const QString& section, const QString& key, bool& checked) const {
    const IniFileSection* found = FindSection(section);
    return found ? found->GetCheckedPath(key, checked) : FromStoredPath(QString(""));
}

bool IniFile::GetInt(const QString& section, const QString& key, int& value) const {
    return (*this)[section].GetInt(key, value);
}

bool IniFile::GetBool(const QString& section, const QString& key, bool& value) const {
    return (*this)[section].GetBool(key, value);
}

bool IniFile::GetBinary(const QString& section, QByteArray& bytes) const {
    return (*this)[section].GetBinary(bytes);
}

// The section is created before the value is looked at, so a setter that stores nothing can leave
// an empty section behind; FileText leaves it out.
void IniFile::SetString(const QString& section, const QString& key, const QString& text) {
    Section(section).SetString(key, text);
}

void IniFile::SetPath(const QString& section, const QString& key, const QString& path) {
    Section(section).SetPath(key, path);
}

void IniFile::SetCheckedString(const QString& section, const QString& key, const QString& text,
                               bool checked) {
    Section(section).SetCheckedString(key, text, checked);
}

void IniFile::SetCheckedPath(const QString& section, const QString& key, const QString& path,
                             bool checked) {
    Section(section).SetCheckedPath(key, path, checked);
}

void IniFile::SetBool(const QString& section, const QString& key, bool value) {
    Section(section).SetBool(key, value);
}

void IniFile::SetHex(const QString& section, const QString& key, uint32_t value, int width) {
    Section(section).SetHex(key, value, width);
}

void IniFile::SetInt(const QString& section, const QString& key, int value) {
    Section(section).SetInt(key, value);
}

// Takes no key because the block uses fixed key names, so a section holds one block at most.
void IniFile::SetBinary(const QString& section, const void* bytes, qsizetype length) {
    Section(section).SetBinary(bytes, length);
}

// ---- RelativeIniFile ---------------------------------------------------------------------------

namespace {

// A stored text that starts with a drive letter and a separator.
bool IsDrivePath(const QString& text) {
    // The size test must come first to protect the indexing. Only "/" is tested, as the caller has
    // already replaced backslashes; "C:name" without a separator does not match.
    return text.size() >= 3 && text[1] == u':' && text[2] == u'/' &&
           ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
}

}  // namespace

void RelativeIniFile::Read(const QString& path, bool denyWrite) {
    // Contents and path are replaced before the file is opened, so after a failed open the object
    // is empty and already refers to the new path.
    Reset(path);
    IniFile::Read(path, denyWrite);
}

void RelativeIniFile::Write(const QString& path) {
    // The new folder becomes the base for path conversion even if writing then throws. Texts
    // already stored are written unchanged.
    path_ = QFileInfo(path).absoluteFilePath();
    IniFile::Write(path_);
}

void RelativeIniFile::Reset(const QString& path) {
    Clear();
    path_ = QFileInfo(path).absoluteFilePath();
}

QString RelativeIniFile::ToStoredPath(const QString& path) const {
    if (path.isEmpty()) return path;
    // With the file at /home/p/a.ini, the path /home/lib/f.bin is stored as "../lib/f.bin".
    return QFileInfo(path_).absoluteDir().relativeFilePath(QFileInfo(path).absoluteFilePath());
}

QString RelativeIniFile::FromStoredPath(const QString& stored) const {
    if (stored.isEmpty()) return QString();
    QString text = stored;
    text.replace(u'\\', u'/');
    if (IsDrivePath(text)) {
        // Drives are numbered from 1, so "c" gives 3.
        const int drive = text[0].toUpper().unicode() - u'A' + 1;
        const std::optional<std::string> folder = platform::DriveFolder(drive);
        // The text returned here already has its backslashes turned into "/".
        if (!folder) return text;
        QString root = QString::fromStdString(*folder);
        if (!root.endsWith(u'/')) root += u'/';
        // Dropping three characters removes the drive letter, colon and separator; root supplies
        // the one slash needed between the parts.
        return root + text.mid(3);
    }
    if (!QDir::isRelativePath(text)) return text;
    QString base = QFileInfo(path_).absolutePath();
    // A file directly in "/" has a base that ends in a slash; chopping it leaves an empty base,
    // and the final join still gives a single leading slash.
    if (base.endsWith(u'/')) base.chop(1);
    // With base /home/p, "../lib/f.bin" becomes base /home and text "lib/f.bin", giving
    // /home/lib/f.bin. Once the base is empty the loop stops, and any further "../" stays in the
    // result.
    while (!base.isEmpty() && text.startsWith(u"../")) {
        text.remove(0, 3);
        base.truncate(qMax(base.lastIndexOf(u'/'), qsizetype(0)));
    }
    return base + u'/' + text;
}

}  // namespace projects
