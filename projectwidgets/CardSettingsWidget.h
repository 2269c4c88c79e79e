// The page on which the user edits a card project: the card configuration it targets (an
// embedded CardTypeWidget), the card state and the two readers, and the compiler options of its
// applications (ApplicationSettingsWidget pages). A multi-application (Pluvane) target shows one
// closable, movable tab per application with a corner button that adds one; every other target
// shows a single application page. Every change goes at once into the bound project; the page
// owns neither the project nor its applications.
#pragma once

#include <QIcon>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SelvandorConfig.h"
#include "projects/SvDevEnvironment.h"

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QPushButton;


namespace projectwidgets {

class ApplicationSettingsWidget;
class CardTypeWidget;

// The icon of a compiled-in resource: the name itself when it begins with ":/", else
// ":/icons/" + name + ".png". A missing resource gives an empty icon.
QIcon LoadIcon(const QString& name);

// The application tabs of a multi-application card.
class PluvanTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit PluvanTabWidget(QWidget* parent = nullptr) : QTabWidget(parent) {}
};

class CardSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit CardSettingsWidget(QWidget* parent = nullptr);
    ~CardSettingsWidget() override;

    // While true, UpdateTabs shows each application's build state in its tab's icon and tool tip.
    bool ShowApplicationState = false;

    // The current tab's index for a multi-application project, else 0. A project must be bound.
    int CurrentApplication() const;
    // Makes tab n current for a multi-application project with such a tab; else nothing.
    void SetCurrentApplication(int n);
    // The current tab's page of a multi-application project, else the single page; null when
    // there is no current tab.
    ApplicationSettingsWidget* CurrentApplicationWidget() const;
    // Unbinds and schedules every tab page for deletion, then removes all tabs.
    void ClearApplicationTabs();

    CardTypeWidget* CardType() const { return widgetCardType_; }
    QComboBox* CardStateBox() const { return comboBoxCardState_; }
    QComboBox* VirtualReaderBox() const { return comboBoxVirtualReader_; }
    QComboBox* ComPortBox() const { return comboBoxComPort_; }
    QGroupBox* CardTypeGroup() const { return groupBoxCardType_; }
    QGroupBox* PreferencesGroup() const { return groupBoxPref_; }
    QGroupBox* ApplicationGroup() const { return groupBoxApp_; }
    ApplicationSettingsWidget* SinglePage() const { return singlePage_; }
    PluvanTabWidget* Tabs() const { return tabs_; }
    QPushButton* AddButton() const { return addButton_; }
    // 0 none, 1 several applications (tabs), 2 one application (single page).
    int Mode() const { return mode_; }

public slots:
    // Binds a project (loading it first when it is not loaded), or none, and fills every control.
    void SetProject(projects::CardProject* project);
    projects::CardProject* GetProject() { return project_; }
    const projects::CardProject* GetProject() const { return project_; }
    void UpdateTabs();
    void UpdateMultiSingleSettings();
    void VirtualReaderChanged(int index);
    void PhysicalReaderChanged(int index);
    void CardStateChanged(int index);
    void CardTypeChanged(const projects::SelvandorConfig* config);
    // The corner button: appends a default application with a tab of its own.
    void AddApp();
    // Appends a tab for an application of the project.
    void AddApp(projects::ApplicationSettings* settings);
    // Asks, then removes the application of the tab; the last application stays.
    void RemoveApp(int index);
    void MoveApp(int from, int to);

private:
    // The application area back to mode 0: no settings on the single page, no tabs.
    void ClearApplicationArea();
    void RemoveTab(int index);

    projects::CardProject* project_ = nullptr;
    int mode_ = 0;
    int updateDepth_ = 0;
    projects::ReaderList physicalReaders_;
    projects::ReaderList virtualReaders_;

    ApplicationSettingsWidget* singlePage_;
    PluvanTabWidget* tabs_;
    QPushButton* addButton_;
    QGroupBox* groupBoxCardType_;
    CardTypeWidget* widgetCardType_;
    QGroupBox* groupBoxPref_;
    QComboBox* comboBoxCardState_;
    QComboBox* comboBoxVirtualReader_;
    QComboBox* comboBoxComPort_;
    QGroupBox* groupBoxApp_;
    QWidget* widgetAppSettings_;
    QHBoxLayout* appLayout_;
};

}  // namespace projectwidgets
