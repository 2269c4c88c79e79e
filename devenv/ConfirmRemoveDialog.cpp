/*
 * Asks the user to confirm a removal and, where wanted, whether the file should be deleted too.
 * The constructor lays out the dialog with filler texts, and Ask puts in the real ones, runs it
 * through the prompt service and returns the answer. Ask deletes nothing: the caller acts on the
 * answer and can use DeleteConfirmedFile for the file.
 */
#include "devenv/ConfirmRemoveDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include "guikit/UserPrompt.h"

namespace devenv {

namespace {

// The layout that receives the item takes ownership, so each place needs a new one.
QSpacerItem* Spacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

}  // namespace

ConfirmRemoveDialog::ConfirmRemoveDialog(QWidget* parent) : QDialog(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ConfirmRemoveDialog"));
    resize(322, 100);
    setWindowTitle(tr("Remove"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* firstRow = new QHBoxLayout();
    firstRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    iconLabel_ = new QLabel(tr("Icon"), this);
    iconLabel_->setObjectName(QStringLiteral("IconLabel"));
    textLabel_ = new QLabel(tr("Text"), this);
    textLabel_->setObjectName(QStringLiteral("TextLabel"));
    textLabel_->setTextFormat(Qt::PlainText);  // file names are never markup
    firstRow->addItem(Spacer());
    firstRow->addWidget(iconLabel_);
    firstRow->addItem(Spacer());
    firstRow->addWidget(textLabel_);
    firstRow->addItem(Spacer());
    verticalLayout->addLayout(firstRow);

    auto* secondRow = new QHBoxLayout();
    secondRow->setObjectName(QStringLiteral("horizontalLayout"));
    deletePermanently_ = new QCheckBox(tr("Delete file permanently"), this);
    deletePermanently_->setObjectName(QStringLiteral("DeletePermanently"));
    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    secondRow->addWidget(deletePermanently_);
    secondRow->addItem(Spacer());
    secondRow->addWidget(buttonBox_);
    verticalLayout->addLayout(secondRow);
    // The keyboard reaches the buttons before the check box, although the box stands to their
    // left.
    QWidget::setTabOrder(buttonBox_, deletePermanently_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The pixmap replaces the label's filler text.
    iconLabel_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

ConfirmRemoveDialog::~ConfirmRemoveDialog() = default;

// Returns 1 for OK and 0 otherwise. With a null deleteFile the check box is hidden.
int ConfirmRemoveDialog::Ask(QWidget* parent, const QString& title, const QString& text, bool* deleteFile) {
    ConfirmRemoveDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.textLabel_->setText(text);
    dialog.deletePermanently_->setVisible(deleteFile != nullptr);
    const bool confirmed = guikit::Prompt().RunDialog(dialog) == QDialog::Accepted;
    // Written on cancel as well, then as false, so a box ticked before cancelling has no effect.
    if (deleteFile) *deleteFile = confirmed && dialog.deletePermanently_->isChecked();
    return confirmed ? 1 : 0;
}

bool ConfirmRemoveDialog::DeleteConfirmedFile(QWidget* parent, const QString& absolutePath) {
    // remove() also fails for a file that no longer exists, so that case shows the message too.
    if (QFile::remove(absolutePath)) return true;
    guikit::Prompt().Message(guikit::PromptKind::warning, parent, tr("Delete Failed"),
                             tr("Can't delete file %1").arg(absolutePath));
    return false;
}

}  // namespace devenv
