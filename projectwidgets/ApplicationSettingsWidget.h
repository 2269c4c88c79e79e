// The panel on which the user edits the compiler options of one program or application (a
// projects::ApplicationSettings): source file, include paths and constants, the output files
// and the stack and heap sizes. Every change goes at once into the bound settings through their
// setters; which options can be changed follows the program's kind and the project's target.
// The panel does not own the settings: the owner unbinds it before they go.
#pragma once

#include <QFileInfo>
#include <QStringList>
#include <QWidget>

#include "projects/ApplicationSettings.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace projectwidgets {

class FileEditWidget;
class IntOrEmptyValidator;
class StringListEditWidget;

class ApplicationSettingsWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(projects::ApplicationSettings* Settings READ Settings WRITE SetSettings)
public:
    // The stack and heap sizes the fields accept (or an empty field, the compiler's default).
    static constexpr int kMaximumSize = 131072;

    explicit ApplicationSettingsWidget(QWidget* parent = nullptr);

    projects::ApplicationSettings* Settings() const { return settings_; }

    FileEditWidget* SourceFile() const { return widgetSourceFile_; }
    StringListEditWidget* Includes() const { return widgetIncludes_; }
    StringListEditWidget* Constants() const { return widgetConstants_; }
    QCheckBox* DebugBox() const { return checkBoxDebug_; }
    QCheckBox* MapBox() const { return checkBoxMap_; }
    QCheckBox* ImageBox() const { return checkBoxImage_; }
    QCheckBox* ListBox() const { return checkBoxList_; }
    QCheckBox* AppBox() const { return checkBoxApp_; }
    QCheckBox* ExeBox() const { return checkBoxExe_; }
    QLineEdit* StackSizeEdit() const { return lineEditStackSize_; }
    QLineEdit* HeapSizeEdit() const { return lineEditHeapSize_; }

public slots:
    // Binds settings (or none) and fills every control; the same settings again do nothing.
    void SetSettings(projects::ApplicationSettings* settings);
    // Re-reads the controls that depend on the project's target.
    void UpdateEnabledSettings();
    void SelectSourceFile(const QFileInfo& file, bool hasFile);
    void IncludesChanged(const QStringList& list);
    // Clears the constants and sets each "name=value" item again (later items win).
    void ConstantsChanged(const QStringList& list);
    void OutAppChanged(int state);
    void OutExeChanged(int state);
    void OutImgChanged(int state);
    void OutListChanged(int state);
    void OutMapChanged(int state);
    void HeapSizeChanged();
    void StackSizeChanged();

private:
    // Whether a slot may write: settings bound and the panel not filling itself.
    bool Writing() const;
    void ShowNoSettings();
    static QString SizeText(int size);
    static int SizeValue(const QString& text);

    projects::ApplicationSettings* settings_ = nullptr;
    int updateDepth_ = 0;

    QGridLayout* gridLayout4_;
    QGroupBox* groupBoxBasics_;
    FileEditWidget* widgetSourceFile_;
    StringListEditWidget* widgetIncludes_;
    StringListEditWidget* widgetConstants_;
    QGroupBox* groupBoxOutputOptions_;
    QCheckBox* checkBoxDebug_;
    QCheckBox* checkBoxMap_;
    QCheckBox* checkBoxImage_;
    QCheckBox* checkBoxList_;
    QCheckBox* checkBoxApp_;
    QCheckBox* checkBoxExe_;
    QGroupBox* groupBoxAdvanced_;
    QLineEdit* lineEditStackSize_;
    QLabel* heapSizeLabel_;
    QLineEdit* lineEditHeapSize_;
    IntOrEmptyValidator* sizeValidator_;
};

}  // namespace projectwidgets
