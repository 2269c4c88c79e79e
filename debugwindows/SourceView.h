// The source view in the centre of the debugger main window: the loaded program as a listing
// (source lines, the same with their P-code, or P-code only), beside it the line numbers and the
// mark column, above it the register line, all in one scroll area that scrolls them line for
// line. It also fills the Edit Source, Source File and Procedure menus when a program is loaded
// and returns the windows to the no-program state. GUI thread only.
#pragma once

#include <QScrollArea>

#include <cstdint>
#include <functional>
#include <vector>

#include "DbgLib/SourceFiles.h"
#include "debugwindows/FastTextEdit.h"

class QAction;

namespace dbg {
class Debugger;
}

namespace debugwindows {

class VQBreakpointWindow;
class VQRegisterLabel;

// What the source view uses of the main window and its form; the main window fills it before
// it loads a program. Unset entries are left out.
struct SourceViewLinks {
    QAction* editSource = nullptr;  // each with a submenu
    QAction* sourceFile = nullptr;
    QAction* procedure = nullptr;
    QAction* pcode = nullptr;  // checkable
    QAction* watches = nullptr;
    QAction* callStack = nullptr;
    QAction* localVariables = nullptr;
    QAction* freeMemory = nullptr;
    std::function<void(const QString&)> setSourceFile;
    std::function<void(int)> enableRunActions;
    std::function<void(int)> editSourceFile;        // by file index
    std::function<void(int)> viewSourceFile;        // by file index
    std::function<void(uint32_t)> viewProcedure;    // by start address
    std::function<void()> clearCallStack;
    std::function<void(const QString&)> evaluate;   // the Evaluate dialog with an expression
    std::function<void(const QString&, const QString&)> offerRecompile;  // file, message
};

// The text of the k-th (from 1) source-file menu entry: the name, shortened to 31 characters
// when longer than 32, after the accelerator "&1 " .. "&9 ", "&A " .. "&Z " (none from 36 on).
// The k-th procedure entry: the same accelerators; a name ending in "&" gets one more.
QString SourceFileMenuText(const QString& name, int k);
QString ProcedureMenuText(const QString& name, int k);

class VQLineNumberWindow : public FastTextEdit {
    Q_OBJECT
public:
    using FastTextEdit::FastTextEdit;
};

class VQSourceWindow : public FastTextEdit {
    Q_OBJECT
public:
    VQSourceWindow(WindowContext& context, SourceViewLinks& links, QWidget* parent = nullptr);

    // Called by the scroll area that holds the view and its columns.
    void SetCompanions(QScrollArea* area, VQLineNumberWindow* numbers, VQBreakpointWindow* marks,
                       VQRegisterLabel* registers);

    void LoadProgram(bool keepPcode);
    void ClearProgram();
    void ShowExecutionPoint();
    void ShowAddress(uint32_t address);
    void ShowSourceFile(uint16_t fileIndex);
    void SetViewMode(bool pcode);
    int32_t CursorLineAddress();
    void DrawListing();
    void AdjustSizes();
    void EvaluateSelection(bool extend);

    int LineCount() const { return lineCount_; }
    std::vector<dbg::ListingRecord>& Listing() { return listing_; }

public slots:
    void SetFontSize(int size) override;
    void EnsureCursorVisible();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    dbg::Debugger* Current();
    int ViewMode();
    void SetMode(int mode);
    void ShowCursor(bool wide);
    void ScrollToLine(const dbg::ListingRecord& record);
    void PlaceCursor(int line, bool selectLine);
    void FillMenus(dbg::Debugger& debugger);
    int LineAt(int y) const;
    bool HasCodeAt(int line, uint32_t address);
    void Enable(QAction* action, bool on);

    SourceViewLinks& links_;
    QScrollArea* area_ = nullptr;
    VQLineNumberWindow* numbers_ = nullptr;
    VQBreakpointWindow* marks_ = nullptr;
    VQRegisterLabel* registers_ = nullptr;
    std::vector<dbg::ListingRecord> listing_;
    int lineCount_ = 0;
    int32_t shownLocation_ = 0;
};

// The scroll area that holds the mark column, the line numbers and the source view side by side,
// and the register line above them.
class VQSourceScrollArea : public QScrollArea {
    Q_OBJECT
public:
    VQSourceScrollArea(WindowContext& context, SourceViewLinks& links, QWidget* parent = nullptr);

    VQSourceWindow* SourceWindow() const { return source_; }
    VQLineNumberWindow* LineNumberWindow() const { return numbers_; }
    VQBreakpointWindow* BreakpointWindow() const { return marks_; }
    VQRegisterLabel* RegisterLabel() const { return registers_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    WindowContext& context_;
    VQSourceWindow* source_ = nullptr;
    VQLineNumberWindow* numbers_ = nullptr;
    VQBreakpointWindow* marks_ = nullptr;
    VQRegisterLabel* registers_ = nullptr;
};

}  // namespace debugwindows
