/*
 * Wraps the card settings page in a window with a Close button. The constructor stacks the page
 * above the button row; afterwards the project and the current application are read and set
 * through the page, which holds them. Binding a project also refits the window, since the page may
 * swap its contents.
 */
#include "projectwidgets/CardSettingsDialog.h"

#include "projectwidgets/CardSettingsWidget.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QVBoxLayout>

namespace projectwidgets {

CardSettingsDialog::CardSettingsDialog(QWidget* parent)
    : QDialog(parent), verticalLayout_(new QVBoxLayout(this)), widget_(new CardSettingsWidget(this)),
      buttonBox_(new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("CardSettingsDialog"));
    resize(262, 209);
    setWindowTitle(tr("Card Settings"));
    setWindowIcon(LoadIcon(QStringLiteral(":/icons/Vqcard16.png")));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    verticalLayout_->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    widget_->setObjectName(QStringLiteral("widget"));
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout_->addWidget(widget_);
    verticalLayout_->addWidget(buttonBox_);
    // Close has the reject role and so ends the dialog through rejected; accepted fires once a
    // button with an accept role is in the box.
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

projects::CardProject* CardSettingsDialog::Project() const { return widget_->GetProject(); }

void CardSettingsDialog::SetProject(projects::CardProject* project)
{
    // Binding comes first because it decides whether the tabs or the single page show, and the new
    // size depends on that.
    widget_->SetProject(project);
    // The pages of one and of several applications differ in height: fit the dialog to the one shown.
    verticalLayout_->activate();
    adjustSize();
}

CardTypeWidget* CardSettingsDialog::GetCardTypeWidget() const { return widget_->CardType(); }

int CardSettingsDialog::CurrentApplication() const { return widget_->CurrentApplication(); }

void CardSettingsDialog::SetCurrentApplication(int index) { widget_->SetCurrentApplication(index); }

}  // namespace projectwidgets
