/*
 * Shows the fields of one projects::ApplicationSettings object in a form and writes the user's
 * edits straight back into it. SetSettings() takes the object and fills the controls from it; from
 * then on the change signals connected in the constructor lead to small slots that store one value
 * each. Filling the controls can raise those same signals, so the loading methods hold a guard on
 * updateDepth_, and the slots ask Writing() before they touch the object. There is no apply step:
 * the object is kept by pointer, and an accepted edit is in it at once.
 */
#include "projectwidgets/ApplicationSettingsWidget.h"

#include "projects/ApplicationSettings.h"
#include "projectwidgets/DepthGuard.h"
#include "projectwidgets/FieldForm.h"
#include "projectwidgets/FileEditWidget.h"
#include "projectwidgets/IntOrEmptyValidator.h"
#include "projectwidgets/OptionTexts.h"
#include "projectwidgets/StringListEditWidget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace projectwidgets {

namespace {

// The parent owns the box. The object name is a fixed Latin-1 key for findChild() and style
// sheets, independent of the translated text.
QCheckBox* OutputBox(QWidget* parent, const char* objectName, const QString& text)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(objectName));
    return box;
}

QLineEdit* SizeEdit(QWidget* parent, const char* objectName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    return edit;
}

void Check(QCheckBox* box, bool on) { box->setChecked(on); }

}  // namespace

// Builds three groups: input options across the top, output files and advanced options side by
// side below. Controls are created first, then put into their empty state, and connected last, so
// the initial clearing reaches no slot.
ApplicationSettingsWidget::ApplicationSettingsWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ApplicationSettingsWidget"));
    setWindowTitle(tr("Form"));
    resize(393, 207);
    setMinimumSize(0, 0);

    gridLayout4_ = new QGridLayout(this);
    gridLayout4_->setObjectName(QStringLiteral("gridLayout_4"));
    gridLayout4_->setContentsMargins(0, 0, 0, 0);

    // Input Options
    groupBoxBasics_ = new QGroupBox(tr("Input Options"), this);
    groupBoxBasics_->setObjectName(QStringLiteral("groupBoxBasics"));
    // A fixed vertical policy keeps this group at its natural height, so extra window height goes
    // to the row below.
    groupBoxBasics_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* basics = new QGridLayout(groupBoxBasics_);
    basics->setObjectName(QStringLiteral("gridLayout"));
    const Qt::Alignment rightCentred = Qt::AlignRight | Qt::AlignVCenter;
    basics->addWidget(NamedLabel(groupBoxBasics_, "label", tr("Source File"), rightCentred), 0, 0);
    widgetSourceFile_ = new FileEditWidget(groupBoxBasics_);
    widgetSourceFile_->setObjectName(QStringLiteral("widgetSourceFile"));
    widgetSourceFile_->setToolTip(tr("Main VQ-Basic source file"));
    // Caps the compound editors of this group at 20 pixels so that each stays a single line in the
    // grid.
    widgetSourceFile_->setMaximumHeight(20);
    basics->addWidget(widgetSourceFile_, 0, 1);
    basics->addWidget(NamedLabel(groupBoxBasics_, "label_2", tr("Include Paths"), rightCentred),
                      1, 0);
    widgetIncludes_ = new StringListEditWidget(groupBoxBasics_);
    widgetIncludes_->setObjectName(QStringLiteral("widgetIncludes"));
    widgetIncludes_->setToolTip(tr("Include file search paths"));
    widgetIncludes_->setMaximumHeight(20);
    basics->addWidget(widgetIncludes_, 1, 1);
    basics->addWidget(NamedLabel(groupBoxBasics_, "label_3", tr("Constants"), rightCentred), 2, 0);
    widgetConstants_ = new StringListEditWidget(groupBoxBasics_);
    widgetConstants_->setObjectName(QStringLiteral("widgetConstants"));
    widgetConstants_->setToolTip(tr("Pre-defined constants"));
    widgetConstants_->setMaximumHeight(20);
    basics->addWidget(widgetConstants_, 2, 1);
    gridLayout4_->addWidget(groupBoxBasics_, 0, 0, 1, 2);

    // Output Files: the extensions are those of drevlin's output options.
    groupBoxOutputOptions_ = new QGroupBox(tr("Output Files"), this);
    groupBoxOutputOptions_->setObjectName(QStringLiteral("groupBoxOutputOptions"));
    groupBoxOutputOptions_->setAlignment(Qt::AlignLeft);
    auto* outputs = new QGridLayout(groupBoxOutputOptions_);
    outputs->setObjectName(QStringLiteral("gridLayout_2"));
    QWidget* box = groupBoxOutputOptions_;
    checkBoxDebug_ = OutputBox(box, "checkBoxDebug", OutputFileLabel(tr("Debug File"), "DebugFile"));
    checkBoxMap_ = OutputBox(box, "checkBoxMap", OutputFileLabel(tr("Map File"), "MapFile"));
    checkBoxImage_ = OutputBox(box, "checkBoxImage", OutputFileLabel(tr("Image File"), "ImageFile"));
    checkBoxList_ = OutputBox(box, "checkBoxList", OutputFileLabel(tr("Listing File"), "ListFile"));
    checkBoxApp_ = OutputBox(box, "checkBoxApp",
                             OutputFileLabel(tr("Application File"), "ApplicationFile"));
    checkBoxExe_ = OutputBox(box, "checkBoxExe", OutputFileLabel(tr("Executable"), "Executable"));
    // The debug box is fixed: ticked, disabled and connected to no slot. It shows a constant fact
    // and is not loaded from the settings.
    checkBoxDebug_->setChecked(true);
    checkBoxDebug_->setEnabled(false);
    outputs->addWidget(checkBoxDebug_, 0, 0);
    outputs->addWidget(checkBoxMap_, 0, 1);
    outputs->addWidget(checkBoxImage_, 1, 0);
    outputs->addWidget(checkBoxList_, 1, 1);
    outputs->addWidget(checkBoxApp_, 2, 0);
    outputs->addWidget(checkBoxExe_, 2, 1);
    gridLayout4_->addWidget(groupBoxOutputOptions_, 1, 0);

    // Advanced Options
    groupBoxAdvanced_ = new QGroupBox(tr("Advanced Options"), this);
    groupBoxAdvanced_->setObjectName(QStringLiteral("groupBoxAdvanced"));
    auto* advanced = new QGridLayout(groupBoxAdvanced_);
    advanced->setObjectName(QStringLiteral("gridLayout_3"));
    advanced->addWidget(NamedLabel(groupBoxAdvanced_, "label_4", tr("Stack Size"), rightCentred),
                        0, 0);
    lineEditStackSize_ = SizeEdit(groupBoxAdvanced_, "lineEditStackSize");
    advanced->addWidget(lineEditStackSize_, 0, 1);
    heapSizeLabel_ = NamedLabel(groupBoxAdvanced_, "HeapSizeLabel", tr("Heap Size"), rightCentred);
    advanced->addWidget(heapSizeLabel_, 1, 0);
    lineEditHeapSize_ = SizeEdit(groupBoxAdvanced_, "lineEditHeapSize");
    advanced->addWidget(lineEditHeapSize_, 1, 1);
    // The expanding spacer under the two size fields takes up the spare height, which keeps both
    // fields at the top of the group.
    advanced->addItem(new QSpacerItem(40, 10, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    gridLayout4_->addWidget(groupBoxAdvanced_, 1, 1);

    // Both fields share one validator, owned by this widget. QLineEdit holds back editingFinished
    // on Enter while the validator does not accept the text, which keeps unacceptable input away
    // from the size slots. Text set by code is not checked this way.
    sizeValidator_ = new IntOrEmptyValidator(0, kMaximumSize, this);
    lineEditHeapSize_->setValidator(sizeValidator_);
    lineEditStackSize_->setValidator(sizeValidator_);

    ShowNoSettings();
    widgetSourceFile_->SetOpenDialog();

    connect(widgetSourceFile_, &FileEditWidget::FileChanged, this,
            &ApplicationSettingsWidget::SelectSourceFile);
    // The signal is overloaded, so qOverload has to name the QStringList variant for the
    // pointer-to-member connection to compile.
    connect(widgetIncludes_, qOverload<QStringList>(&StringListEditWidget::StringListChanged),
            this, &ApplicationSettingsWidget::IncludesChanged);
    connect(widgetConstants_, qOverload<QStringList>(&StringListEditWidget::StringListChanged),
            this, &ApplicationSettingsWidget::ConstantsChanged);
    // stateChanged also fires when code changes a box, not just on a click. That is why loading
    // needs the updateDepth_ guard.
    connect(checkBoxApp_, &QCheckBox::stateChanged, this, &ApplicationSettingsWidget::OutAppChanged);
    connect(checkBoxExe_, &QCheckBox::stateChanged, this, &ApplicationSettingsWidget::OutExeChanged);
    connect(checkBoxImage_, &QCheckBox::stateChanged, this,
            &ApplicationSettingsWidget::OutImgChanged);
    connect(checkBoxList_, &QCheckBox::stateChanged, this,
            &ApplicationSettingsWidget::OutListChanged);
    connect(checkBoxMap_, &QCheckBox::stateChanged, this, &ApplicationSettingsWidget::OutMapChanged);
    // editingFinished comes on Enter or loss of focus, not per keystroke, so a half-typed number
    // is not stored.
    connect(lineEditHeapSize_, &QLineEdit::editingFinished, this,
            &ApplicationSettingsWidget::HeapSizeChanged);
    connect(lineEditStackSize_, &QLineEdit::editingFinished, this,
            &ApplicationSettingsWidget::StackSizeChanged);
    widgetIncludes_->SetDialogTitle(tr("Include file search paths"));
    widgetConstants_->SetDialogTitle(tr("Pre-defined constants"));
}

// True when a change signal stems from the user and there is an object to store it in. Slots must
// test this before dereferencing settings_, which is null while nothing is shown.
bool ApplicationSettingsWidget::Writing() const { return updateDepth_ == 0 && settings_; }

// A size of -1 means "not set" and is shown as an empty field; 0 is a real value and is shown as
// "0".
QString ApplicationSettingsWidget::SizeText(int size)
{
    return size == -1 ? QString() : QString::number(size);
}

// Inverse of SizeText(): an empty text gives -1, "4096" gives 4096. toInt() yields 0 for text it
// cannot convert, so the caller relies on the field's validator to keep such text out.
int ApplicationSettingsWidget::SizeValue(const QString& text)
{
    return text.isEmpty() ? -1 : text.toInt();
}

// Empties and disables the form. It takes no guard itself: the constructor calls it before
// connecting, and SetSettings() calls it with its guard held and settings_ null.
void ApplicationSettingsWidget::ShowNoSettings()
{
    // Disabling a group disables its children without altering their own enabled flags, so the
    // debug box stays disabled when the group is enabled again.
    groupBoxAdvanced_->setEnabled(false);
    groupBoxBasics_->setEnabled(false);
    groupBoxOutputOptions_->setEnabled(false);
    Check(checkBoxExe_, false);
    Check(checkBoxApp_, false);
    Check(checkBoxDebug_, true);
    Check(checkBoxImage_, false);
    Check(checkBoxList_, false);
    Check(checkBoxMap_, false);
    widgetIncludes_->SetStringList(QStringList());
    widgetConstants_->SetStringList(QStringList());
    widgetSourceFile_->ClearFile();
    lineEditHeapSize_->clear();
    lineEditStackSize_->clear();
}

// Switches the form to another object, or to none with null. Passing the object already shown
// returns at once and does not reload it; UpdateEnabledSettings() is the way to re-read the values
// that it covers.
void ApplicationSettingsWidget::SetSettings(projects::ApplicationSettings* settings)
{
    if (settings == settings_) return;
    // Must be in force before settings_ changes and the controls are filled. Otherwise the first
    // box to change would call its slot and write into the new object while the form still showed
    // values of the old one.
    DepthGuard depth(updateDepth_);
    settings_ = settings;
    if (!settings_) {
        ShowNoSettings();
        return;
    }
    Check(checkBoxApp_, settings_->AppFile());
    Check(checkBoxExe_, settings_->ExeFile());
    Check(checkBoxDebug_, true);
    Check(checkBoxImage_, settings_->ImageFile());
    Check(checkBoxList_, settings_->ListingFile());
    Check(checkBoxMap_, settings_->MapFile());

    // Each constant becomes one list item: DEBUG with value 2 is shown as "DEBUG=2", and with an
    // empty value as plain "DEBUG". ConstantsChanged() takes the items apart again.
    QStringList constants;
    for (const QString& name : settings_->ConstantNames()) {
        const QString value = settings_->ConstantValue(name);
        constants.append(value.isEmpty() ? name : name + QLatin1Char('=') + value);
    }
    widgetConstants_->SetStringList(constants);
    widgetIncludes_->SetStringList(settings_->IncludePaths());

    // ProjectFile() may be null. The reference directory is then cleared, since the one from the
    // previously shown settings would otherwise remain.
    if (const QFileInfo* project = settings_->ProjectFile())
        widgetSourceFile_->SetReferenceDirectory(project->absoluteDir());
    else
        widgetSourceFile_->ClearReferenceDirectory();
    if (settings_->HasSourceFile())
        widgetSourceFile_->SetFile(settings_->SourceFile());
    else
        widgetSourceFile_->ClearFile();

    lineEditHeapSize_->setText(SizeText(settings_->HeapSize()));
    lineEditStackSize_->setText(SizeText(settings_->StackSize()));

    // The enabled flags of single controls are set apart from those of their groups. A control is
    // usable only when both allow it, so enabling the groups below does not open an option that
    // does not apply.
    checkBoxApp_->setEnabled(settings_->AppFileApplies());
    checkBoxExe_->setEnabled(settings_->ExeFileApplies());
    lineEditHeapSize_->setEnabled(settings_->HeapSizeApplies());
    heapSizeLabel_->setEnabled(settings_->HeapSizeApplies());
    groupBoxAdvanced_->setEnabled(true);
    groupBoxBasics_->setEnabled(true);
    groupBoxOutputOptions_->setEnabled(true);
}

// Re-reads the application file, executable and heap size, together with whether each applies, for
// use after these changed outside the form. The other controls keep what they show. The guard
// stops the refreshed boxes from writing their values back.
void ApplicationSettingsWidget::UpdateEnabledSettings()
{
    DepthGuard depth(updateDepth_);
    if (settings_) {
        Check(checkBoxApp_, settings_->AppFile());
        checkBoxApp_->setEnabled(settings_->AppFileApplies());
        Check(checkBoxExe_, settings_->ExeFile());
        checkBoxExe_->setEnabled(settings_->ExeFileApplies());
        lineEditHeapSize_->setText(SizeText(settings_->HeapSize()));
        lineEditHeapSize_->setEnabled(settings_->HeapSizeApplies());
        heapSizeLabel_->setEnabled(settings_->HeapSizeApplies());
    } else {
        Check(checkBoxApp_, false);
        checkBoxApp_->setEnabled(false);
        Check(checkBoxExe_, false);
        checkBoxExe_->setEnabled(false);
        lineEditHeapSize_->clear();
        lineEditHeapSize_->setEnabled(false);
        heapSizeLabel_->setEnabled(false);
    }
}

// Asks the widget, not the passed file, whether a file is chosen, so emptying the field clears the
// source file in the settings. The second signal argument is not needed.
void ApplicationSettingsWidget::SelectSourceFile(const QFileInfo& file, bool)
{
    if (!Writing()) return;
    if (widgetSourceFile_->HasFile())
        settings_->SetSourceFile(file);
    else
        settings_->ClearSourceFile();
}

void ApplicationSettingsWidget::IncludesChanged(const QStringList& list)
{
    if (!Writing()) return;
    settings_->SetIncludePaths(list);
}

// Replaces the whole set: the old constants are cleared first, so an item deleted from the list
// also disappears from the settings.
void ApplicationSettingsWidget::ConstantsChanged(const QStringList& list)
{
    if (!Writing()) return;
    settings_->ClearConstants();
    for (const QString& item : list) {
        // Keeping empty parts means there is at least one part, so first() is valid even for an
        // empty item. "A=1" gives "A" and "1", "A" gives just "A", and "=1" gives an empty name,
        // which is skipped below.
        const QStringList parts = item.split(QLatin1Char('='), Qt::KeepEmptyParts);
        // An empty item (two separators in a row in the field) names no constant; passed on it
        // would become a "-D" without a name on the compiler's command line.
        if (parts.first().isEmpty()) continue;
        // A constant without value has an empty value, never a null one (null means undefined).
        settings_->SetConstant(parts.first(), parts.size() > 1 ? parts.at(1) : QStringLiteral(""));
    }
}

// Like the other output slots, it stores any state but unchecked as true. During loading Writing()
// is false and the call does nothing.
void ApplicationSettingsWidget::OutAppChanged(int state)
{
    if (Writing()) settings_->SetAppFile(state != Qt::Unchecked);
}

void ApplicationSettingsWidget::OutExeChanged(int state)
{
    if (Writing()) settings_->SetExeFile(state != Qt::Unchecked);
}

void ApplicationSettingsWidget::OutImgChanged(int state)
{
    if (Writing()) settings_->SetImageFile(state != Qt::Unchecked);
}

void ApplicationSettingsWidget::OutListChanged(int state)
{
    if (Writing()) settings_->SetListingFile(state != Qt::Unchecked);
}

void ApplicationSettingsWidget::OutMapChanged(int state)
{
    if (Writing()) settings_->SetMapFile(state != Qt::Unchecked);
}

// The signal carries no text, so the slot reads the field. An emptied field stores -1, which
// returns the heap size to "not set".
void ApplicationSettingsWidget::HeapSizeChanged()
{
    if (Writing()) settings_->SetHeapSize(SizeValue(lineEditHeapSize_->text()));
}

void ApplicationSettingsWidget::StackSizeChanged()
{
    if (Writing()) settings_->SetStackSize(SizeValue(lineEditStackSize_->text()));
}

}  // namespace projectwidgets
