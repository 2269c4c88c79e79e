/*
 * Builds the card project page and keeps its controls and the bound project in step. SetProject
 * loads the project and copies its values into the controls; later user changes reach it through
 * the slots connected at the end of the constructor. While code fills controls it raises
 * updateDepth_, and the slots for state, readers and card type then return early, so filling does
 * not write back. mode_ records which application area is built, and UpdateMultiSingleSettings
 * rebuilds it when the target's kind changes. Tab i stands for application i, an order that
 * MoveApp maintains and UpdateTabs relies on.
 */
#include "projectwidgets/CardSettingsWidget.h"

#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projectwidgets/ApplicationSettingsWidget.h"
#include "projectwidgets/CardTypeWidget.h"
#include "projectwidgets/DepthGuard.h"
#include "projectwidgets/FieldForm.h"
#include "projectwidgets/OptionTexts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabBar>
#include <QVBoxLayout>

#include <mutex>

// The resources of a static library are linked only when referenced: this is the reference.
static void InitProjectWidgetIcons() { Q_INIT_RESOURCE(projectwidgets_icons); }

namespace projectwidgets {

using projects::ApplicationSettings;
using projects::CardProject;
using projects::SvDevEnvironment;

QIcon LoadIcon(const QString& name)
{
    static std::once_flag registered;
    // Registration must precede the first lookup of a compiled-in icon; call_once lets every call
    // ask for it while it runs a single time.
    std::call_once(registered, InitProjectWidgetIcons);
    // "BlackPlus" becomes ":/icons/BlackPlus.png", while ":/icons/Vqcard16.png" is used as it
    // stands.
    const QString path = name.startsWith(QLatin1String(":/"))
                             ? name
                             : QStringLiteral(":/icons/") + name + QStringLiteral(".png");
    return QIcon(path);
}

namespace {

// The index counts from 0 and the label from 1: index 0 gives "[App 1]".
QString AppNumberText(int index) { return QStringLiteral("[App %1]").arg(index + 1); }

// Adds the readers in list order, so a row of the box is also an index into the list. The reader
// slots depend on this when they turn a row back into a reader number.
QComboBox* ReaderBox(QWidget* parent, const char* objectName, const QString& toolTip,
                     const projects::ReaderList& readers)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setToolTip(toolTip);
    for (const projects::ReaderInfo& reader : readers) box->addItem(reader.Text());
    return box;
}

// The position of the first reader with that number, or -1.
int ReaderIndex(const projects::ReaderList& readers, int number)
{
    for (int i = 0; i < readers.size(); ++i)
        if (readers[i].Number() == number) return i;
    // Callers must test for -1 before using the result as a row, because setCurrentIndex(-1) would
    // leave the box without a choice.
    return -1;
}

// The box layout falls back on a widget's own stretch when it is added without one. With 25 for
// the card type and 15 for the preferences, 640 pixels split into about 400 and 240, as long as
// the minimum widths allow it.
QSizePolicy HorizontalStretch(int stretch)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(stretch);
    return policy;
}

}  // namespace

CardSettingsWidget::CardSettingsWidget(QWidget* parent) : QWidget(parent)
{
    singlePage_ = new ApplicationSettingsWidget(this);
    tabs_ = new PluvanTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabWidgetApps"));
    // The close button of a tab merely emits tabCloseRequested; the tab stays until RemoveApp
    // takes it out.
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    addButton_ = new QPushButton(tabs_);
    addButton_->setObjectName(QStringLiteral("pushButtonAddApp"));
    addButton_->setIcon(LoadIcon(QStringLiteral("BlackPlus")));
    tabs_->setCornerWidget(addButton_, Qt::TopRightCorner);

    setObjectName(QStringLiteral("CardSettingsWidget"));
    setWindowTitle(tr("Form"));
    resize(531, 384);
    auto* page = new QVBoxLayout(this);
    page->setObjectName(QStringLiteral("verticalLayout_3"));
    page->setSizeConstraint(QLayout::SetMinimumSize);
    auto* top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("horizontalLayout_2"));
    page->addLayout(top);

    groupBoxCardType_ = new QGroupBox(tr("Card Type"), this);
    groupBoxCardType_->setObjectName(QStringLiteral("groupBoxCardType"));
    groupBoxCardType_->setMinimumWidth(350);
    groupBoxCardType_->setSizePolicy(HorizontalStretch(25));
    auto* cardType = new QVBoxLayout(groupBoxCardType_);
    cardType->setObjectName(QStringLiteral("verticalLayout_4"));
    cardType->setContentsMargins(4, 4, 4, 9);
    widgetCardType_ = new CardTypeWidget(groupBoxCardType_);
    widgetCardType_->setObjectName(QStringLiteral("widgetCardType"));
    widgetCardType_->setMinimumSize(100, 150);
    QSizePolicy typePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    typePolicy.setHorizontalStretch(90);
    widgetCardType_->setSizePolicy(typePolicy);
    cardType->addWidget(widgetCardType_);
    top->addWidget(groupBoxCardType_);

    groupBoxPref_ = new QGroupBox(tr("Preferences"), this);
    groupBoxPref_->setObjectName(QStringLiteral("groupBoxPref"));
    groupBoxPref_->setSizePolicy(HorizontalStretch(15));
    auto* pref = new QVBoxLayout(groupBoxPref_);
    pref->setObjectName(QStringLiteral("verticalLayout"));
    int left = 0, right = 0, bottom = 0;
    // Reads the style's margins so that the top one alone is replaced; the null pointer skips the
    // value that is not needed.
    pref->getContentsMargins(&left, nullptr, &right, &bottom);
    pref->setContentsMargins(left, 4, right, bottom);
    auto* stateRow = new QHBoxLayout;
    stateRow->setObjectName(QStringLiteral("horizontalLayout"));
    stateRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    stateRow->addWidget(NamedLabel(groupBoxPref_, "label", tr("Card State"),
                                  Qt::AlignRight | Qt::AlignVCenter));
    comboBoxCardState_ = new QComboBox(groupBoxPref_);
    comboBoxCardState_->setObjectName(QStringLiteral("comboBoxCardState"));
    stateRow->addWidget(comboBoxCardState_);
    pref->addLayout(stateRow);
    // The lists are kept as members and fetched once, before the boxes are filled from them, so
    // that rows and list positions agree for the life of the page.
    physicalReaders_ = SvDevEnvironment::PhysicalReaders();
    virtualReaders_ = SvDevEnvironment::VirtualReaders();
    pref->addWidget(NamedLabel(groupBoxPref_, "label_2", tr("Virtual Reader"),
                              Qt::AlignLeft | Qt::AlignVCenter));
    comboBoxVirtualReader_ = ReaderBox(
        groupBoxPref_, "comboBoxVirtualReader",
        tr("Automatically inserts the card in a Virtual Reader when the Selvandor Program is loaded"),
        virtualReaders_);
    pref->addWidget(comboBoxVirtualReader_);
    pref->addWidget(NamedLabel(groupBoxPref_, "label_3", tr("Physical Reader"),
                              Qt::AlignLeft | Qt::AlignVCenter));
    comboBoxComPort_ = ReaderBox(
        groupBoxPref_, "comboBoxComPort",
        tr("This COM port is used by default when a real, physical card reader is opened, e.g. "
           "for download"),
        physicalReaders_);
    pref->addWidget(comboBoxComPort_);
    pref->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Expanding));
    top->addWidget(groupBoxPref_);

    groupBoxApp_ = new QGroupBox(tr("Application"), this);
    groupBoxApp_->setObjectName(QStringLiteral("groupBoxApp"));
    auto* app = new QVBoxLayout(groupBoxApp_);
    app->setObjectName(QStringLiteral("verticalLayout_2"));
    app->setSizeConstraint(QLayout::SetMinimumSize);
    widgetAppSettings_ = new QWidget(groupBoxApp_);
    widgetAppSettings_->setObjectName(QStringLiteral("widgetAppSettings"));
    widgetAppSettings_->setMinimumSize(200, 100);
    app->addWidget(widgetAppSettings_);
    page->addWidget(groupBoxApp_);

    // The single page and the tabs share one layout and one of them is hidden at a time; a hidden
    // widget takes no room, so the visible one fills the area.
    appLayout_ = new QHBoxLayout(widgetAppSettings_);
    appLayout_->setContentsMargins(0, 0, 0, 0);
    appLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    singlePage_->SetSettings(nullptr);
    singlePage_->show();
    appLayout_->addWidget(singlePage_);
    tabs_->hide();
    appLayout_->addWidget(tabs_);

    // The card states in the order of drevlin's card state option: LOAD, PERS, TEST, RUN.
    comboBoxCardState_->addItems(CardStateWords());
    comboBoxCardState_->setCurrentIndex(projects::stateTest - 1);

    // Starts unbound with the three groups disabled. It has to follow the creation of the
    // controls, since it touches the groups, the single page and the tabs.
    SetProject(nullptr);

    // Connected after the boxes have their first rows, so the setup above triggers none of these
    // slots.
    connect(comboBoxCardState_, &QComboBox::currentIndexChanged, this,
            &CardSettingsWidget::CardStateChanged);
    connect(comboBoxComPort_, &QComboBox::currentIndexChanged, this,
            &CardSettingsWidget::PhysicalReaderChanged);
    connect(comboBoxVirtualReader_, &QComboBox::currentIndexChanged, this,
            &CardSettingsWidget::VirtualReaderChanged);
    connect(widgetCardType_, &CardTypeWidget::CardTypeChanged, this,
            &CardSettingsWidget::CardTypeChanged);
    connect(tabs_, &QTabWidget::tabCloseRequested, this, &CardSettingsWidget::RemoveApp);
    connect(tabs_->tabBar(), &QTabBar::tabMoved, this, &CardSettingsWidget::MoveApp);
    // AddApp is overloaded; qOverload<>() picks the one without arguments, and the checked flag of
    // clicked is dropped.
    connect(addButton_, &QPushButton::clicked, this, qOverload<>(&CardSettingsWidget::AddApp));
}

CardSettingsWidget::~CardSettingsWidget() = default;

int CardSettingsWidget::CurrentApplication() const
{
    // A multi-application project without tabs gives -1, the tab widget's answer for no current
    // tab.
    return project_ && project_->IsPluvane() ? tabs_->currentIndex() : 0;
}

void CardSettingsWidget::SetCurrentApplication(int n)
{
    if (project_ && project_->IsPluvane() && n >= 0 && n < tabs_->count())
        tabs_->setCurrentIndex(n);
}

ApplicationSettingsWidget* CardSettingsWidget::CurrentApplicationWidget() const
{
    // The cast passes a null current widget through as null, so callers have to test the result.
    if (project_ && project_->IsPluvane())
        return qobject_cast<ApplicationSettingsWidget*>(tabs_->currentWidget());
    return singlePage_;
}

void CardSettingsWidget::RemoveTab(int index)
{
    // The page is fetched before the removal, because afterwards the same index means the next
    // tab. removeTab does not delete the page, hence the deleteLater below.
    QWidget* page = tabs_->widget(index);
    tabs_->removeTab(index);
    // The page may point at an application about to go: unbind it before it is deleted later.
    if (auto* settingsPage = qobject_cast<ApplicationSettingsWidget*>(page))
        settingsPage->SetSettings(nullptr);
    if (page) page->deleteLater();
}

void CardSettingsWidget::ClearApplicationTabs()
{
    while (tabs_->count() > 0) RemoveTab(tabs_->count() - 1);
}

void CardSettingsWidget::ClearApplicationArea()
{
    singlePage_->SetSettings(nullptr);
    ClearApplicationTabs();
    // Mode 0 matches neither kind, so the next UpdateMultiSingleSettings builds the area afresh.
    // With the old mode left in place it would return early and the new project's applications
    // would not appear.
    mode_ = 0;
}

void CardSettingsWidget::SetProject(CardProject* project)
{
    // Setting a row below emits currentIndexChanged; without the raised depth the slots would
    // write those values back into the project while it is still being shown.
    DepthGuard depth(updateDepth_);
    // Another project's applications never stay on the pages, whatever the kinds of the two.
    if (project != project_) ClearApplicationArea();
    project_ = project;
    if (!project_) {
        groupBoxApp_->setEnabled(false);
        groupBoxCardType_->setEnabled(false);
        groupBoxPref_->setEnabled(false);
        ClearApplicationArea();
        return;
    }
    // Loading comes before anything is read, since the project's kind, applications, state,
    // readers and target are all used below.
    if (!project_->IsLoaded()) project_->Load();
    UpdateMultiSingleSettings();
    const int state = project_->CardState();
    // Row 0 stands for stateLoad, so the row is the state minus stateLoad; CardStateChanged adds
    // it again. A state outside the range leaves the box as it is.
    if (state >= projects::stateLoad && state <= projects::stateRun)
        comboBoxCardState_->setCurrentIndex(state - projects::stateLoad);
    const int physical = ReaderIndex(physicalReaders_, project_->ComPort());
    if (physical >= 0) comboBoxComPort_->setCurrentIndex(physical);
    const int simulated = ReaderIndex(virtualReaders_, project_->VirtualReader());
    if (simulated >= 0) comboBoxVirtualReader_->setCurrentIndex(simulated);
    // Choosing the rows makes the card type widget emit CardTypeChanged, possibly for a
    // configuration passed on the way. The raised depth keeps those from becoming the project's
    // target.
    widgetCardType_->SetCardType(project_->Target());
    groupBoxApp_->setEnabled(true);
    groupBoxCardType_->setEnabled(true);
    groupBoxPref_->setEnabled(true);
}

// Matches the application area to the kind of the target. When mode_ already fits, nothing is
// rebuilt, so changing from one multi-application target to another keeps the tabs and the current
// one. Going from mode 1 to 2 unbinds the tab pages and shows application 0 on the single page;
// the other applications are not removed here, and a later return to mode 1 makes a tab for each
// application the project holds.
void CardSettingsWidget::UpdateMultiSingleSettings()
{
    DepthGuard depth(updateDepth_);
    if (!project_) return;
    if (project_->IsPluvane()) {
        if (mode_ == 1) return;
        singlePage_->SetSettings(nullptr);
        ClearApplicationTabs();
        mode_ = 1;
        for (int i = 0; i < project_->ApplicationCount(); ++i) AddApp(project_->Application(i));
        singlePage_->hide();
        tabs_->show();
        return;
    }
    if (mode_ == 2) return;
    singlePage_->SetSettings(nullptr);
    // The single page needs an application 0 to bind to, so an empty project is given one first.
    if (project_->ApplicationCount() == 0) {
        // The default application the page supplies does not make the project modified.
        const bool wasModified = project_->IsModified();
        project_->AddApplication();
        if (!wasModified) project_->ClearModified();
    }
    singlePage_->SetSettings(project_->Application(0));
    ClearApplicationTabs();
    tabs_->hide();
    singlePage_->show();
    mode_ = 2;
}

// Adds the application to the project first and then a tab bound to it. The label comes from its
// position in the project: a third application gets "[App 3]". Without a multi-application project
// it does nothing.
void CardSettingsWidget::AddApp()
{
    if (!project_ || !project_->IsPluvane()) return;
    DepthGuard depth(updateDepth_);
    ApplicationSettings* settings = project_->AddApplication();
    auto* page = new ApplicationSettingsWidget(this);
    page->SetSettings(settings);
    tabs_->addTab(page, LoadIcon(QStringLiteral("BlueApp16")),
                  AppNumberText(project_->IndexOfApplication(settings)));
}

// Adds a tab alone; the application must already belong to the project, which supplies the number
// for the label when there is no source file. With one, /work/main.src gives the text "main.src",
// and the tool tip holds the full path to tell files of equal name apart.
void CardSettingsWidget::AddApp(ApplicationSettings* settings)
{
    if (!project_ || !project_->IsPluvane()) return;
    DepthGuard depth(updateDepth_);
    auto* page = new ApplicationSettingsWidget(this);
    page->SetSettings(settings);
    const QIcon icon = LoadIcon(QStringLiteral("BlueApp16"));
    if (settings && settings->HasSourceFile()) {
        const QFileInfo source = settings->SourceFile();
        const int tab = tabs_->addTab(page, icon, source.fileName());
        tabs_->setTabToolTip(tab, source.absoluteFilePath());
    } else {
        tabs_->addTab(page, icon, AppNumberText(project_->IndexOfApplication(settings)));
    }
}

// Brings the tabs in line with the applications by position. With 2 tabs and 4 applications, i = 2
// finds no tab and appends one, then i = 3 does the same; with 5 tabs and 4 applications, the last
// loop removes tab 4. Appending at i equal to the count makes tab i exist before its text is set.
void CardSettingsWidget::UpdateTabs()
{
    if (!project_) return;
    DepthGuard depth(updateDepth_);
    if (!project_->IsPluvane()) return;
    const int count = project_->ApplicationCount();
    for (int i = 0; i < count; ++i) {
        ApplicationSettings* settings = project_->Application(i);
        if (i == tabs_->count()) AddApp(settings);
        if (settings->HasSourceFile()) {
            QString suffix;
            if (ShowApplicationState) {
                static const struct {
                    const char* icon;
                    const char* suffix;
                } kStates[] = {{"RedApp16", " [UNCOMPILED]"},
                               {"AmberApp16", " [COMPILED]"},
                               {"GreenApp16", " [LOADED]"}};
                // The build state indexes the table: 0 uncompiled, 1 compiled, 2 loaded. A value
                // outside leaves the icon alone and adds nothing to the tool tip.
                const int state = settings->BuildState();
                if (state >= 0 && state < 3) {
                    tabs_->setTabIcon(i, LoadIcon(QLatin1String(kStates[state].icon)));
                    suffix = QLatin1String(kStates[state].suffix);
                }
            }
            const QFileInfo source = settings->SourceFile();
            tabs_->setTabText(i, source.fileName());
            tabs_->setTabToolTip(i, source.absoluteFilePath() + suffix);
        } else {
            tabs_->setTabText(i, AppNumberText(i));
            tabs_->setTabToolTip(i, QString());
        }
    }
    while (tabs_->count() > count) RemoveTab(count);
}

void CardSettingsWidget::RemoveApp(int index)
{
    if (!project_) return;
    DepthGuard depth(updateDepth_);
    if (!project_->IsPluvane() || index < 0 || project_->ApplicationCount() < 2 ||
        index >= tabs_->count())
        return;
    const QMessageBox::StandardButton answer = guikit::Prompt().Message(
        guikit::PromptKind::question, this, tr("Remove Application?"),
        tr("Remove application \"%1\"?").arg(tabs_->tabText(index)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, so pressing Enter in the question keeps the application.
    if (answer != QMessageBox::Yes) return;
    auto* page = qobject_cast<ApplicationSettingsWidget*>(tabs_->widget(index));
    if (!page) return;
    // The application is looked up through the settings its page is bound to, and a page whose
    // settings the project does not know is left untouched.
    const int application = project_->IndexOfApplication(page->Settings());
    if (application < 0) return;
    // The order matters: the page leaves the tabs and drops its pointer before the project removes
    // the application, so it cannot reach settings that are gone. removeTab leaves the page alive,
    // so it is deleted last.
    tabs_->removeTab(index);
    page->SetSettings(nullptr);
    project_->RemoveApplication(application);
    delete page;
}

// The tab bar has already moved the tab when this runs; the project repeats the move so that tab i
// still shows application i.
void CardSettingsWidget::MoveApp(int from, int to)
{
    if (project_) project_->MoveApplication(from, to);
}

void CardSettingsWidget::CardStateChanged(int index)
{
    if (updateDepth_ > 0 || !project_) return;
    // An emptied box reports -1, which the range test drops. Row 0 becomes stateLoad, the reverse
    // of the step in SetProject.
    if (index >= 0 && index < 4) project_->SetCardState(projects::stateLoad + index);
}

void CardSettingsWidget::PhysicalReaderChanged(int index)
{
    // The row is the position in physicalReaders_, and what the project stores is that reader's
    // number, not the row.
    if (updateDepth_ > 0) return;
    if (index >= 0 && index < physicalReaders_.size() && project_)
        project_->SetComPort(physicalReaders_[index].Number());
}

void CardSettingsWidget::VirtualReaderChanged(int index)
{
    // Works like PhysicalReaderChanged, with the list from which the virtual reader box was
    // filled.
    if (updateDepth_ > 0) return;
    if (index >= 0 && index < virtualReaders_.size() && project_)
        project_->SetVirtualReader(virtualReaders_[index].Number());
}

void CardSettingsWidget::CardTypeChanged(const projects::SelvandorConfig* config)
{
    if (updateDepth_ > 0 || !project_) return;
    // The target is set first because it decides the project's kind, which the next call reads to
    // swap tabs and single page. Only then is the current page known, and it re-reads the options
    // that depend on the target.
    project_->SetTarget(config);
    UpdateMultiSingleSettings();
    if (ApplicationSettingsWidget* page = CurrentApplicationWidget()) page->UpdateEnabledSettings();
}

}  // namespace projectwidgets
