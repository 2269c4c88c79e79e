/*
 * Edits a list of strings in two forms: joined by a separator in a line edit, or one item per line
 * in a dialog. list_ holds the actual value and the line edit only displays it. Typed text, the
 * dialog's result and text set by a caller all end in SetStringList with a list, which stores it,
 * redraws the line and emits both change signals.
 */
#include "projectwidgets/StringListEditWidget.h"

#include "guikit/UserPrompt.h"
#include "projectwidgets/FieldForm.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace projectwidgets {

DialogEditStringList::DialogEditStringList(QWidget* parent)
    : QDialog(parent), layout_(new QVBoxLayout(this)), plainTextEdit_(new QPlainTextEdit(this)),
      buttonBox_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                     Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("DialogEditStringList"));
    resize(405, 300);
    setWindowTitle(QStringLiteral("Dialog"));
    layout_->setObjectName(QStringLiteral("verticalLayout"));
    plainTextEdit_->setObjectName(QStringLiteral("plainTextEdit"));
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    layout_->addWidget(plainTextEdit_);
    layout_->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The class also has a two-argument finished signal, so qOverload picks the one taking the
    // dialog's result code.
    connect(this, &QDialog::finished, this, qOverload<int>(&DialogEditStringList::finished));
}

void DialogEditStringList::SetStringList(const QStringList& list)
{
    QString text;
    // The last item gets a line break too. StringList skips empty parts, so "a\nb\n" comes back as
    // two items; blank lines are dropped in the same way.
    for (const QString& item : list) text += item + QLatin1Char('\n');
    plainTextEdit_->setPlainText(text);
}

QStringList DialogEditStringList::StringList() const
{
    return plainTextEdit_->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Accepted is 1 and Rejected is 0, so the flag is true after OK.
void DialogEditStringList::finished(int result)
{
    emit finished(StringList(), result > 0);
}

StringListEditWidget::StringListEditWidget(QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)), lineEdit_(new QLineEdit(this)),
      button_(new QPushButton(QStringLiteral("..."), this)), dialogTitle_(tr("Edit Items"))
{
    SetUpFieldForm(this, 259, layout_, lineEdit_, button_,
                   {"StringListEditWidget", "horizontalLayout", "lineEdit", "pushButton"});
    layout_->addWidget(lineEdit_);
    layout_->addWidget(button_);
    connect(lineEdit_, &QLineEdit::editingFinished, this, &StringListEditWidget::EditFinished);
    connect(button_, &QPushButton::clicked, this, &StringListEditWidget::Edit);
}

QString StringListEditWidget::String() const
{
    QString text;
    for (const QString& item : list_) {
        if (!text.isEmpty()) text += separator_;
        text += item;
    }
    return text;
}

void StringListEditWidget::ShowText()
{
    // A list longer than the field shows its first items, not the end of its last one.
    lineEdit_->setText(String());
    lineEdit_->setCursorPosition(0);
}

// The line is redrawn first, so receivers that read the field see the new text. The signal goes
// out once with the list and once with the joined text.
void StringListEditWidget::ShowAndEmit()
{
    ShowText();
    emit StringListChanged(list_);
    emit StringListChanged(String());
}

void StringListEditWidget::SetStringList(const QStringList& list)
{
    list_ = list;
    ShowAndEmit();
}

// Empty parts are kept: with the separator ";", "a;;b" gives three items, and an empty text gives
// one empty item, not an empty list.
void StringListEditWidget::SetStringList(const QString& text)
{
    SetStringList(text.split(separator_, Qt::KeepEmptyParts, Qt::CaseSensitive));
}

// The items stay as they are and no signal is sent. The line must be redrawn, since EditFinished
// will split it at the new separator.
void StringListEditWidget::SetSeparator(const QString& separator)
{
    separator_ = separator;
    ShowText();
}

void StringListEditWidget::EditFinished()
{
    const QStringList typed = lineEdit_->text().split(separator_, Qt::KeepEmptyParts,
                                                      Qt::CaseSensitive);
    // editingFinished also comes when the field merely loses focus, so a list equal to the stored
    // one ends here without signals.
    if (typed == list_) return;
    SetStringList(typed);
}

void StringListEditWidget::Edit()
{
    // Created on first use and kept as a child of this widget. Its text is reloaded from list_
    // each time, so cancelled edits do not reappear.
    if (!dialog_) dialog_ = new DialogEditStringList(this);
    dialog_->setWindowTitle(dialogTitle_);
    dialog_->SetStringList(list_);
    if (guikit::Prompt().RunDialog(*dialog_) != QDialog::Accepted) return;
    SetStringList(dialog_->StringList());
}

}  // namespace projectwidgets
