// Tovanel's compile dialog: the terminal settings dialog with a Compile button. Compile runs
// drevlin for the program through the terminal project, shows its error (with a way to the source
// line) or its warnings, and after a successful compile the program's code and data sizes in the
// "Compilation Successful" dialog. A finished compile closes the dialog with the result 1, and the
// main window then loads the program again.
#pragma once

#include <QDialog>

#include "termdebugger/TerminalSettingsWidget.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace projects {
class SciTEInterface;
}

namespace termdbg {

// A size's share of the 64 KB address space in whole percent, rounded to the nearest:
// (bytes * 100 + 32768) / 65536.
int SizePercent(long long bytes);

// "Compilation Successful": the code and data sizes as numbers and as bars.
class TerminalBarsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TerminalBarsDialog(QWidget* parent = nullptr);

    // Sets both rows and runs the dialog modally (through the prompt service).
    void ShowSizes(int codeSize, int dataSize);

    QLabel* CodeSizeLabel() const { return codeSizeLabel_; }
    QProgressBar* CodeSizeBar() const { return codeSizeBar_; }
    QLabel* DataSizeLabel() const { return dataSizeLabel_; }
    QProgressBar* DataSizeBar() const { return dataSizeBar_; }

private:
    QLabel* codeSizeLabel_;
    QProgressBar* codeSizeBar_;
    QLabel* dataSizeLabel_;
    QProgressBar* dataSizeBar_;
};

class TerminalCompileDialog : public TerminalSettingsDialog {
    Q_OBJECT
public:
    // editor: the main window's editor link (may be null: no editor is told anything).
    TerminalCompileDialog(QWidget* parent, projects::SciTEInterface* editor);
    ~TerminalCompileDialog() override;

    // Places the dialog beside the main window the first time, then runs it modally (through the
    // prompt service); 1 when a compile finished.
    int Exec();

    QPushButton* CompileButton() const { return compile_; }
    TerminalBarsDialog* BarsDialog() const { return bars_; }
    bool Placed() const { return placed_; }

public slots:
    void Compile();

private:
    projects::SciTEInterface* editor_;
    QPushButton* compile_;
    TerminalBarsDialog* bars_;
    bool placed_ = false;
};

}  // namespace termdbg
