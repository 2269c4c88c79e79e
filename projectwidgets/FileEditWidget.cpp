/*
 * Keeps a file, and a flag telling whether it counts as one, in step with the text of a line edit.
 * SetFile and ClearFile store the change, rewrite the text through UpdateText and emit
 * FileChanged. Typing ends in EditLineFinished, which reads the text back through TextToFile,
 * stores the result and emits the same signal. UpdateText and TextToFile are counterparts: one
 * makes paths relative to the reference folder, the other resolves them against it.
 */
#include "projectwidgets/FileEditWidget.h"

#include "projectwidgets/FieldForm.h"
#include "projectwidgets/PromptFileDialogs.h"
#include "projects/SvDevEnvironment.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

namespace projectwidgets {

using projects::SvDevEnvironment;

FileEditValidator::FileEditValidator(FileEditWidget* widget) : QValidator(widget), widget_(widget)
{
}

// Resolves the text just as EditLineFinished will, so a relative name is tested in the reference
// folder.
QValidator::State FileEditValidator::validate(QString& input, int&) const
{
    const QFileInfo file = widget_->TextToFile(input).file;
    if (widget_->Directory() && file.exists() && !file.isDir()) return Invalid;
    return Acceptable;
}

FileEditWidget::FileEditWidget(QWidget* parent)
    : QWidget(parent), layout_(new QGridLayout(this)), lineEdit_(new QLineEdit(this)),
      button_(new QPushButton(QStringLiteral("..."), this))
{
    UsePromptFileDialogs();
    SetUpFieldForm(this, 271, layout_, lineEdit_, button_,
                   {"FileEditWidget", "gridLayout", "lineEditFile", "pushButtonEdit"});
    layout_->addWidget(lineEdit_, 0, 0);
    layout_->addWidget(button_, 0, 1);
    lineEdit_->setValidator(new FileEditValidator(this));
    connect(button_, &QPushButton::clicked, this, &FileEditWidget::EditButtonClick);
    connect(lineEdit_, &QLineEdit::editingFinished, this, &FileEditWidget::EditLineFinished);
}

// With the reference folder /p, "src/a.c" gives /p/src/a.c, while an absolute path stays as it is.
// Empty text returns before that step, because resolving it would name the reference folder
// itself.
FileEditWidget::TextFile FileEditWidget::TextToFile(const QString& text) const
{
    QString path = text.isNull() ? lineEdit_->text() : text;
    if (path.isEmpty()) return {false, QFileInfo(path)};
    path = QDir::fromNativeSeparators(path);
    if (hasReferenceDir_) path = referenceDir_.absoluteFilePath(path);
    return {true, QFileInfo(path)};
}

void FileEditWidget::UpdateText()
{
    if (!hasFile_) {
        lineEdit_->setText(QString());
        return;
    }
    // While this is above zero, EditLineFinished returns at once and does not take the new text
    // for typing.
    ++updating_;
    // The canonical path is empty for a file that does not exist, such as one still to be saved,
    // so the absolute path stands in.
    QString path = file_.canonicalFilePath();
    if (path.isEmpty()) path = file_.absoluteFilePath();
    if (hasReferenceDir_) path = referenceDir_.relativeFilePath(path);
    lineEdit_->setText(QDir::toNativeSeparators(path));
    --updating_;
}

void FileEditWidget::SetFile(const QFileInfo& file)
{
    file_ = file;
    hasFile_ = true;
    UpdateText();
    emit FileChanged(file_, true);
}

void FileEditWidget::ClearFile()
{
    hasFile_ = false;
    UpdateText();
    emit FileChanged(file_, false);
}

// Only the displayed text depends on the folder: file_ stays the same and no FileChanged is
// emitted.
void FileEditWidget::SetReferenceDirectory(const QDir& folder)
{
    referenceDir_ = folder;
    hasReferenceDir_ = true;
    UpdateText();
}

void FileEditWidget::ClearReferenceDirectory()
{
    hasReferenceDir_ = false;
    UpdateText();
}

void FileEditWidget::EditButtonClick()
{
    const QString title =
        dialogTitle_.isEmpty() ? SvDevEnvironment::SourceFileTitle() : dialogTitle_;
    const QString filter =
        nameFilter_.isEmpty() ? SvDevEnvironment::SourceFileFilter() : nameFilter_;
    const QString chosen = openDialog_
                               ? SvDevEnvironment::OpenFileDialog(this, title, filter)
                               : SvDevEnvironment::SaveFileDialog(this, title, filter, QString());
    // An empty name keeps the present file and emits nothing.
    if (chosen.isEmpty()) return;
    SetFile(QFileInfo(chosen));
}

void FileEditWidget::EditLineFinished()
{
    if (updating_ > 0) return;
    const TextFile typed = TextToFile();
    // The text is not rewritten here, so the user's spelling stays in the field. An emptied field
    // stores an empty file with the flag false, whereas ClearFile keeps the old file.
    file_ = typed.file;
    hasFile_ = typed.hasText;
    emit FileChanged(file_, hasFile_);
}

}  // namespace projectwidgets
