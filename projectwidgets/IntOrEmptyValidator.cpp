/*
 * Lets a number field be left blank by settling empty text before QIntValidator, which would call
 * it Intermediate, gets to see it.
 */
#include "projectwidgets/IntOrEmptyValidator.h"

namespace projectwidgets {

IntOrEmptyValidator::IntOrEmptyValidator(QObject* parent) : QIntValidator(parent) {}

IntOrEmptyValidator::IntOrEmptyValidator(int bottom, int top, QObject* parent)
    : QIntValidator(bottom, top, parent)
{
}

QValidator::State IntOrEmptyValidator::validate(QString& input, int& pos) const
{
    if (input.isEmpty()) return Acceptable;
    return QIntValidator::validate(input, pos);
}

void IntOrEmptyValidator::fixup(QString& input) const
{
    if (input.isEmpty()) return;
    // The check runs on a copy because validate may change its argument, and the base fixup needs
    // the original text.
    QString probe = input;
    int pos = 0;
    if (QIntValidator::validate(probe, pos) == Invalid) {
        input.clear();
        return;
    }
    QIntValidator::fixup(input);
}

}  // namespace projectwidgets
