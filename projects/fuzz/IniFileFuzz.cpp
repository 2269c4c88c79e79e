// Arbitrary bytes as an INI file. A file that reads writes a text that reads back to the same
// sections, keys and values and writes the same text again; every value can be asked for as each
// typed value (failing only with the format's own errors) and every section as a binary block.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "projects/IniFile.h"
#include "testsupport/FuzzInput.h"

using projects::IniFile;

namespace {

bool ReadBytes(IniFile& file, const char* data, size_t size) {
    std::FILE* stream = size ? fmemopen(const_cast<char*>(data), size, "rb") : std::tmpfile();
    if (!stream) testsupport::FuzzFailure("cannot open a memory stream");
    try {
        file.ReadFile(stream);
    } catch (const IniFile::Exception& e) {
        if (e.code < 3 || e.code > 8 || e.code == 7 || e.line < 1 || e.line > file.LineCount())
            testsupport::FuzzFailure("a read failed with a code or line it cannot give");
        return false;
    }
    return true;
}

template <typename Call>
void Expect(Call call, int allowed) {
    try {
        call();
    } catch (const IniFile::Exception& e) {
        if (e.code != allowed) testsupport::FuzzFailure("a typed value failed with another code");
    }
}

// Whether the text keeps its blanks through a written line (the reader trims a line and the
// parts around "=", and the codec leaves the space as it is).
bool KeepsItsBlanks(const QString& text) { return !text.startsWith(u' ') && !text.endsWith(u' '); }

// Whether every name, key and value comes back as it is from a written file.
bool Writable(const IniFile& file) {
    for (auto section = file.cbegin(); section != file.cend(); ++section) {
        if (!KeepsItsBlanks(section.key())) return false;
        for (auto key = section->cbegin(); key != section->cend(); ++key) {
            const QString& name = key.key();
            if (!KeepsItsBlanks(name) || !KeepsItsBlanks(key.value()) || name.startsWith(u';') ||
                name.startsWith(u'[') || name.contains(u'='))
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile file;
    if (!ReadBytes(file, reinterpret_cast<const char*>(data), size)) return 0;
    for (auto section = file.cbegin(); section != file.cend(); ++section) {
        QByteArray bytes;
        try {
            section->GetBinary(bytes);
        } catch (const IniFile::Exception& e) {
            if (e.code != IniFile::Exception::BadInteger && e.code != IniFile::Exception::BadBinary)
                testsupport::FuzzFailure("a binary block failed with another code");
        }
        for (auto key = section->cbegin(); key != section->cend(); ++key) {
            int i = 0;
            uint32_t u = 0;
            bool b = false;
            Expect([&] { section->GetInt(key.key(), i); }, IniFile::Exception::BadInteger);
            Expect([&] { section->GetUInt(key.key(), u); }, IniFile::Exception::BadInteger);
            Expect([&] { section->GetBool(key.key(), b); }, IniFile::Exception::BadBoolean);
        }
    }
    const QByteArray text = file.FileText();
    bool longLine = false;  // a line beyond the line limit is read as two
    for (const QByteArray& line : text.split('\n')) longLine = longLine || line.size() > 511;
    if (longLine || !Writable(file)) return 0;
    IniFile again;
    if (!ReadBytes(again, text.constData(), size_t(text.size())))
        testsupport::FuzzFailure("a written file does not read");
    if (again.FileText() != text) testsupport::FuzzFailure("a written file reads back different");
    return 0;
}
