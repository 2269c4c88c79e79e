// The kit's INI-style project files: card projects, terminal projects and multi-projects, with
// their window settings and watch lists as sections of the same file.
//
// Syntax: lines that are blank, comments (first non-blank character ";"), section headers
// "[name]" or key lines "key=value". Leading and trailing white space of a line is ignored, and so
// is white space around "=" and inside the brackets. A line is read in pieces of at most 511
// bytes (its line end included), each piece parsed as a line of its own. Files are written with
// CR LF line ends, sections and keys in map order, one blank line between sections, sections
// without keys left out; CR LF and a bare LF both end a line when reading.
//
// Names, keys and values pass through a text codec (EncodeIniText, DecodeIniText) that keeps the
// file printable ASCII: "&#x..;" references for other characters and five named characters.
//
// Every failure throws IniFile::Exception with one of the codes below. A failed read leaves the
// sections read up to the error. Files are written through platform::AtomicFile, so a failed write
// leaves the old file as it was.
//
// One thread at a time; the projects read and write their files under their own lock.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <cstdint>
#include <cstdio>

namespace platform {
class AtomicFile;
}

namespace projects {

class IniFile;

// The encoded, printable-ASCII form of a text: each UTF-16 unit on its own, units of 256 and up
// as "&#x%04X;", units below 32 or above 126 as "&#x%02X;", the five characters < > & " ' as
// "&lt;", "&gt;", "&amp;", "&quote;" (five letters) and "&apos;", the rest as themselves.
QByteArray EncodeIniText(const QString& text);
// The text of an encoded form. A byte above 126 is its Latin-1 character; "&" followed by one of
// the five names, or by "#x" (or "#X"), hex digits and ";" (the low 16 bits of the number give
// one unit), is decoded; any other "&" stands for itself.
QString DecodeIniText(QByteArrayView encoded);

// One section: the keys and their values, decoded. Sections are copied by value; a copy keeps
// the owner, through which setters mark the file modified and paths are converted.
class IniFileSection : public QMap<QString, QString> {
public:
    explicit IniFileSection(IniFile* owner = nullptr) : owner_(owner) {}

    IniFile* Owner() const { return owner_; }

    // Null when absent.
    QString GetString(const QString& key) const;
    // The stored path of the key, converted by the owner's FromStoredPath.
    QString GetPath(const QString& key) const;
    // A value "[x]text" is checked, "[ ]text" not, any other value is not checked and kept
    // whole; a missing key gives an empty text and false.
    QString GetCheckedString(const QString& key, bool& checked) const;
    QString GetCheckedPath(const QString& key, bool& checked) const;
    // False when the key is absent (value untouched). C-style prefixes: "0x" hexadecimal, a
    // leading "0" octal, else decimal, with an optional sign; anything else, or a value outside
    // the signed (unsigned) 32-bit range, throws code 9.
    bool GetInt(const QString& key, int& value) const;
    bool GetUInt(const QString& key, uint32_t& value) const;
    // "true"/"yes" and "false"/"no" in any letter case; anything else throws code 10.
    bool GetBool(const QString& key, bool& value) const;
    // The byte string kept in the keys "CRC", "Length" and "Block0", "Block1", ...: false when
    // "CRC" or "Length" is absent; code 11 when the block is inconsistent.
    bool GetBinary(QByteArray& bytes) const;

    // The one writer every setter ends in: an equal value (a null and an empty text being equal)
    // changes nothing; otherwise the value is stored and the file marked modified.
    void SetString(const QString& key, const QString& text);
    void SetPath(const QString& key, const QString& path);
    void SetCheckedString(const QString& key, const QString& text, bool checked);
    void SetCheckedPath(const QString& key, const QString& path, bool checked);
    void SetBool(const QString& key, bool value);
    // "0x" and the value in lower-case hex digits, padded with zeros to width (never cut).
    void SetHex(const QString& key, uint32_t value, int width);
    void SetInt(const QString& key, int value);
    void SetUInt(const QString& key, uint32_t value);
    // Stores "CRC" (Crc32 of the bytes), "Length" and the base-94 pieces of 58 bytes each, and
    // removes block keys beyond the last piece.
    void SetBinary(const void* bytes, qsizetype length);

    // True when the key was there; does not mark the file modified.
    bool RemoveKey(const QString& key);
    // Equal names do nothing; a missing old key is code 7, an existing new key code 8.
    void RenameKey(const QString& oldKey, const QString& newKey);

private:
    void MarkModified() const;
    int LineCount() const;

    IniFile* owner_;
};

class IniFile : public QMap<QString, IniFileSection> {
public:
    // What every failure of the INI classes throws, by value.
    class Exception {
    public:
        enum Code {
            CannotOpen = 0,        // the file cannot be opened for reading
            CannotCreate = 1,      // the file cannot be created for writing
            CannotWrite = 2,       // writing or finishing the file failed
            BadSectionHeader = 3,  // "[" without a closing "]", or an empty name
            KeyOutsideSection = 4,
            EmptyKey = 5,
            MissingEquals = 6,
            MissingKey = 7,        // renaming: no such section or key
            DuplicateKey = 8,      // reading: a key twice in a section; renaming: the new key exists
            BadInteger = 9,
            BadBoolean = 10,
            BadBinary = 11,        // a binary block that is missing pieces, malformed or fails its CRC
        };
        Exception(int code, int line) : code(code), line(line) {}
        int code;
        int line;  // the line of a syntax error, the file's line count for code 10, else 0
    };

    IniFile();
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Opens the file and reads it (ReadFile); code 0 when it cannot be opened. A name that does
    // not exist as written is looked up once more without regard to case in its folder. The
    // deny-write flag asks that no other writer change the file while it is read: every writer of
    // the kit replaces a file by renaming a new one over it, so an open file never changes under
    // its reader.
    virtual void Read(const QString& path, bool denyWrite);
    // Replaces the contents by the file read from the stream, and closes the stream.
    virtual void ReadFile(std::FILE* stream);
    // Writes the file in place of the one at the path (WriteFile); code 1 when it cannot be
    // begun.
    virtual void Write(const QString& path);
    // Writes FileText into the begun file and commits it; code 2 on failure.
    virtual void WriteFile(platform::AtomicFile& file);
    // The stored form of a path and the path of a stored form; both unchanged here.
    virtual QString ToStoredPath(const QString& path) const;
    virtual QString FromStoredPath(const QString& text) const;

    // The bytes WriteFile writes.
    QByteArray FileText() const;

    bool IsModified() const { return modified_; }
    // Lines (pieces) read by the current or last read.
    int LineCount() const { return lineCount_; }

    // Removes every section; clears the modified flag (the line count stays).
    void Clear();
    // The section, created empty when missing (which does not mark the file modified).
    IniFileSection& Section(const QString& name);
    IniFileSection& operator[](const QString& name) { return Section(name); }
    // The section or null; never creates.
    IniFileSection* FindSection(const QString& name);
    const IniFileSection* FindSection(const QString& name) const;
    // The section, or an empty one when missing.
    const IniFileSection& operator[](const QString& name) const;
    // Neither marks the file modified.
    void RemoveSection(const QString& name);
    bool RemoveKey(const QString& section, const QString& key);
    // The section must exist (else code 7); then IniFileSection::RenameKey.
    void RenameKey(const QString& section, const QString& oldKey, const QString& newKey);

    // Getters look the section up without creating it (a missing section is a missing value);
    // setters create it.
    QString GetString(const QString& section, const QString& key) const;
    QString GetPath(const QString& section, const QString& key) const;
    // A missing section gives an empty text and leaves the flag untouched.
    QString GetCheckedString(const QString& section, const QString& key, bool& checked) const;
    QString GetCheckedPath(const QString& section, const QString& key, bool& checked) const;
    bool GetInt(const QString& section, const QString& key, int& value) const;
    bool GetBool(const QString& section, const QString& key, bool& value) const;
    bool GetBinary(const QString& section, QByteArray& bytes) const;
    void SetString(const QString& section, const QString& key, const QString& text);
    void SetPath(const QString& section, const QString& key, const QString& path);
    void SetCheckedString(const QString& section, const QString& key, const QString& text,
                          bool checked);
    void SetCheckedPath(const QString& section, const QString& key, const QString& path,
                        bool checked);
    void SetBool(const QString& section, const QString& key, bool value);
    void SetHex(const QString& section, const QString& key, uint32_t value, int width);
    void SetInt(const QString& section, const QString& key, int value);
    void SetBinary(const QString& section, const void* bytes, qsizetype length);

private:
    friend class IniFileSection;

    bool modified_ = false;
    int lineCount_ = 0;
    IniFileSection* current_ = nullptr;  // where key lines go while reading
    IniFileSection defaultSection_;      // the start of every new section; stands for missing ones
};

// An INI file that stores paths relative to its own folder, with "/" separators.
//
// Stored texts written on Windows are read with "\" as a separator like "/", and a text that
// begins with a drive letter ("X:\" or "X:/") is an absolute path on that drive: C: is the Linux
// root, other drives are the folders named in platform/DrivePaths.h; on a drive without a folder
// the text stays as it is.
class RelativeIniFile : public IniFile {
public:
    RelativeIniFile() = default;

    // Reset(path) first, even when the file cannot be opened.
    void Read(const QString& path, bool denyWrite) override;
    // Remembers the absolute form of the path and writes there.
    void Write(const QString& path) override;
    // The absolute form of the path (relative ones taken against the current folder) relative to
    // the file's folder; an empty path stays empty.
    QString ToStoredPath(const QString& path) const override;
    // Empty stays empty, absolute stays as it is; a relative text is put below the file's folder,
    // each leading "../" taking the base one folder up (no further normalisation).
    QString FromStoredPath(const QString& text) const override;

    // Clear, and remember the absolute form of the path.
    void Reset(const QString& path);
    const QString& Path() const { return path_; }

private:
    QString path_;
};

}  // namespace projects
