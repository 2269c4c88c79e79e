// The free-memory window: how the loaded program's RAM heap, EEPROM heap and (on
// multi-application cards) application heap are used, in decimal or hexadecimal. The figures
// come from the current debugger; the window only asks for them and shows them.
#pragma once

#include <QDialog>
#include <QString>

#include <array>

#include "DbgLib/Debugger.h"
#include "debugwindows/WindowContext.h"

class QAction;
class QCheckBox;
class QGridLayout;
class QLabel;

namespace debugwindows {

// The three texts (heap size, free memory, largest block) of one heap; nothing for a status that
// leaves them as they are.
struct HeapTexts {
    bool changed = false;
    QString size, free, largest;
};
HeapTexts FormatHeap(const dbg::HeapUsage& heap, bool hexadecimal);

class FreeMemoryDialog : public QDialog {
    Q_OBJECT
public:
    FreeMemoryDialog(WindowContext& context, QWidget* parent = nullptr);

    // Refresh when visible.
    void Update();
    void Refresh();
    void ShowWindow();
    bool IsHexadecimal() const;
    void SetHexadecimal(bool on);
    // The action that follows the window's visibility (View, Free Memory).
    void SetViewAction(QAction* action) { viewAction_ = action; }

    QCheckBox* HexCheckBox() const { return hexCheckBox_; }
    // Row 1-3 (size, free, largest) of column 1-3 (RAM, EEPROM, application).
    QLabel* Value(int row, int column) const { return values_[size_t(column - 1)][size_t(row - 1)]; }
    QLabel* ColumnTitle(int column) const { return titles_[size_t(column - 1)]; }

public slots:
    void HexadecimalClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowHeap(int column, const dbg::HeapUsage& heap);

    WindowContext& context_;
    QGridLayout* gridLayout_;
    QCheckBox* hexCheckBox_;
    std::array<QLabel*, 3> titles_{};
    std::array<std::array<QLabel*, 3>, 3> values_{};
    QAction* viewAction_ = nullptr;
};

// The About box: program name, version, a copyright line and links to the kit's own documents.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    void SetProgramName(const QString& text);
    void SetVersion(const QString& text);
    QLabel* ProgramNameLabel() const { return programName_; }
    QLabel* VersionNumberLabel() const { return version_; }
    QLabel* StatusLink() const { return statusLink_; }
    QLabel* NotesLink() const { return notesLink_; }

private:
    QLabel* programName_;
    QLabel* version_;
    QLabel* statusLink_;
    QLabel* notesLink_;
};

// The folder of the kit's own documents (docs/ of the source tree).
QString DocumentsFolder();

}  // namespace debugwindows
