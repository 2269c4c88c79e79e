/*
 * Copies text between Qt strings, UTF-16 and 8-bit buffers, and compares string lists. A converter
 * holds the Qt string and creates its 8-bit copy at most once, on demand; each assignment to a
 * copy frees the old buffer before filling a new one.
 */
#include "projects/StringConversions.h"

#include <cstring>
#include <new>

#include "compiler/front/StringHelpers.h"

namespace projects {

MultiByteString& MultiByteString::Assign(const char* text) {
    // Assigning a copy to itself passes its own buffer here, which the reset below would free
    // before it is read.
    if (text == text_.get()) return *this;
    text_.reset();
    if (!text) return *this;
    const size_t size = std::strlen(text) + 1;
    text_.reset(new (std::nothrow) char[size]);
    if (text_) std::memcpy(text_.get(), text, size);
    return *this;
}

MultiByteString& MultiByteString::Assign(const char16_t* text) {
    text_.reset();
    if (!text) return *this;
    const int size = compiler::NarrowLength(text) + 1;
    text_.reset(new (std::nothrow) char[size_t(size)]);
    if (text_) compiler::WideToNarrow(text, text_.get(), size);
    return *this;
}

StringConverter::StringConverter(const QString& text, QObject* parent) : QObject(parent), text_(text) {}

StringConverter::StringConverter(const char* text, QObject* parent) : QObject(parent) {
    if (!text) return;
    text_ = QString::fromLatin1(text);
    multiByte_ = std::make_unique<MultiByteString>(text);
}

StringConverter::StringConverter(const char16_t* text, QObject* parent) : QObject(parent) {
    if (text) text_ = QString::fromUtf16(text);
}

StringConverter::~StringConverter() = default;

const char16_t* StringConverter::WideText() const {
    if (text_.isNull()) return nullptr;
    return reinterpret_cast<const char16_t*>(text_.utf16());
}

const char* StringConverter::MultiByteText() {
    // Bytes given at construction win over re-encoding: byte E9 is read as U+00E9, which UTF-8
    // would turn into C3 A9.
    if (!multiByte_) {
        if (text_.isNull()) return nullptr;
        multiByte_ = std::make_unique<MultiByteString>(WideText());
    }
    return multiByte_->Text();
}

bool SameStringList(const QStringList& list, const QString& text, bool inOrder,
                    Qt::CaseSensitivity sensitivity) {
    const QStringList parts = text.split(u';', Qt::SkipEmptyParts);
    if (parts.size() != list.size()) return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (inOrder) {
            if (parts[i].compare(list[i], sensitivity) != 0) return false;
        } else if (!parts.contains(list[i], sensitivity) || !list.contains(parts[i], sensitivity)) {
            return false;
        }
    }
    return true;
}

}  // namespace projects
