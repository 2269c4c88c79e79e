// Texts in the three forms the GUI programs meet: Qt strings, zero-terminated wide (UTF-16)
// texts and zero-terminated 8-bit texts in the system's multi-byte encoding (UTF-8 on Linux,
// through compiler::NarrowLength and compiler::WideToNarrow). Also the comparison of a string list
// with a ";"-separated text that the up-to-date checks use.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace projects {

// One owned multi-byte copy of a narrow or wide text, or null.
class MultiByteString {
public:
    MultiByteString() = default;
    // A copy of the bytes; null stays null.
    explicit MultiByteString(const char* text) { Assign(text); }
    // The text converted to the multi-byte encoding; null stays null, and so does a text whose
    // buffer cannot be allocated.
    explicit MultiByteString(const char16_t* text) { Assign(text); }
    explicit MultiByteString(const std::u16string& text) { Assign(text); }
    MultiByteString(const MultiByteString& other) { Assign(other); }
    virtual ~MultiByteString() = default;

    MultiByteString& operator=(const char* text) { return Assign(text); }
    MultiByteString& operator=(const char16_t* text) { return Assign(text); }
    MultiByteString& operator=(const std::u16string& text) { return Assign(text); }
    MultiByteString& operator=(const MultiByteString& other) { return Assign(other); }

    // Each replaces the text as the matching constructor makes it.
    MultiByteString& Assign(const char* text);
    MultiByteString& Assign(const char16_t* text);
    MultiByteString& Assign(const std::u16string& text) { return Assign(text.c_str()); }
    MultiByteString& Assign(const MultiByteString& other) { return Assign(other.Text()); }

    const char* Text() const { return text_.get(); }

private:
    std::unique_ptr<char[]> text_;
};

// One text handed out as a Qt string, a wide text and a multi-byte text.
class StringConverter : public QObject {
    Q_OBJECT
public:
    explicit StringConverter(const QString& text, QObject* parent = nullptr);
    // Null gives a null text. Otherwise the text is the bytes read as Latin-1, and the
    // multi-byte form is the given bytes exactly.
    explicit StringConverter(const char* text, QObject* parent = nullptr);
    // Null gives a null text; otherwise the same UTF-16 units.
    explicit StringConverter(const char16_t* text, QObject* parent = nullptr);
    ~StringConverter() override;

    QString Text() const { return text_; }
    // Null for a null text; otherwise the text's units, zero-terminated, valid while the
    // converter lives.
    const char16_t* WideText() const;
    // Null for a null text; otherwise the multi-byte form, made from the wide text on the first
    // call unless the converter was built from bytes. Repeated calls give the same pointer.
    const char* MultiByteText();

private:
    std::unique_ptr<MultiByteString> multiByte_;
    QString text_;
};

// Whether the ";"-separated text (empty parts dropped) holds the items of the list: in order
// item for item, or else with the same count and each side's items found on the other side.
bool SameStringList(const QStringList& list, const QString& text, bool inOrder,
                    Qt::CaseSensitivity sensitivity);

}  // namespace projects
