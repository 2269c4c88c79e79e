// An integer validator that also accepts an empty text, for optional numbers such as the stack
// and heap sizes of the application settings.
#pragma once

#include <QIntValidator>

namespace projectwidgets {

class IntOrEmptyValidator : public QIntValidator {
    Q_OBJECT
public:
    explicit IntOrEmptyValidator(QObject* parent = nullptr);
    IntOrEmptyValidator(int bottom, int top, QObject* parent = nullptr);
    // An empty text is Acceptable; anything else as QIntValidator.
    State validate(QString& input, int& pos) const override;
    // A text that QIntValidator refuses outright becomes empty.
    void fixup(QString& input) const override;
};

}  // namespace projectwidgets
