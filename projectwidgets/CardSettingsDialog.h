// The "Card Settings" dialog: a frame around one CardSettingsWidget with a Close button. Every
// call passes through to the page; the dialog itself writes nothing into the project. The card
// debugger's compile dialog derives from it and replaces the buttons of ButtonBox.
#pragma once

#include <QDialog>

#include "projects/CardProject.h"
#include "projectwidgets/CardSettingsWidget.h"

class QDialogButtonBox;
class QVBoxLayout;

namespace projectwidgets {

class CardTypeWidget;

class CardSettingsDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(projects::CardProject* Project READ Project WRITE SetProject)
    Q_PROPERTY(projectwidgets::CardSettingsWidget* Widget READ Widget)
public:
    explicit CardSettingsDialog(QWidget* parent = nullptr);

    CardSettingsWidget* Widget() const { return widget_; }
    projects::CardProject* Project() const;
    CardTypeWidget* GetCardTypeWidget() const;
    int CurrentApplication() const;
    void SetCurrentApplication(int index);
    QDialogButtonBox* ButtonBox() const { return buttonBox_; }

public slots:
    void SetProject(projects::CardProject* project);

private:
    QVBoxLayout* verticalLayout_;
    CardSettingsWidget* widget_;
    QDialogButtonBox* buttonBox_;
};

}  // namespace projectwidgets
