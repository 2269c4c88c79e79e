// Two companions of the source view: the mark column left of the line numbers (execution arrow,
// code markers, breakpoints; a left click sets or clears breakpoints) and the register line that
// floats in the upper right corner of the source area. Both live in the GUI thread and read the
// current debugger through the window context.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "DbgLib/SourceFiles.h"
#include "debugwindows/WindowContext.h"

class QAction;
class QScrollArea;

namespace debugwindows {

// The mark byte of one listing line.
enum LineMark : uint8_t {
    lmExecutionLine = 0x01,         // the execution point lies in this source line's code
    lmExecutionInstruction = 0x02,  // the execution point lies at this instruction line
    lmSourceCode = 0x04,            // a source line with code
    lmFirstAddressBreak = 0x08,     // a breakpoint at the source line's first code address
    lmPcodeLine = 0x10,             // a label or instruction line
    lmOtherBreak = 0x20,            // a breakpoint elsewhere in the source line, or at this line
};

class VQBreakpointWindow : public QWidget {
    Q_OBJECT
public:
    explicit VQBreakpointWindow(WindowContext& context, QWidget* parent = nullptr);

    // The source view's listing records, one per text line (owned by the source view).
    void SetListing(std::vector<dbg::ListingRecord>* records) { listing_ = records; }
    void UpdateMarks();
    // Clears the arrows (a run or step starts).
    void ClearMarks();
    void SetLineCount(int count);
    // With count 0 the column is hidden; else sized to 7h/3 by count * h + 2 * margin.
    void SetMetrics(int topMargin, int count, int lineHeight);
    const std::vector<uint8_t>& Marks() const { return marks_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Placed {
        int x = 0, y = 0;
        QPixmap pixmap;
    };
    // large arrow, small arrow, source marker, first-address break, P-code marker, other break
    using PixmapSet = std::array<Placed, 6>;
    const PixmapSet& SetFor(int lineHeight);
    dbg::ListingRecord* Record(int line);

    WindowContext& context_;
    QPixmap arrow_, blueBall_, redBall_;
    std::map<int, PixmapSet> sets_;
    int lineCount_ = 0;
    int lineHeight_ = 0;
    int topMargin_ = 0;
    std::vector<uint8_t> marks_;
    std::vector<dbg::ListingRecord>* listing_ = nullptr;
};

// The register line: the P-code machine's PC, SP and FP as rich text, in a raised frame.
class VQRegisterLabel : public QLabel {
    Q_OBJECT
public:
    enum Mode : int { Show = 0, Hide = 1, Auto = 2 };

    // A child of the source area, above the listing. `pcode`: the P-Code action, which decides
    // the Auto mode (may be null: then Auto hides the line).
    VQRegisterLabel(WindowContext& context, QScrollArea& area, const QAction* pcode);

    int DisplayMode() const { return mode_; }
    void SetDisplayMode(int mode) { mode_ = mode; }
    void SetPcodeAction(const QAction* pcode) { pcode_ = pcode; }
    void UpdateRegisters();

public slots:
    void SetPosition();
    void SetFontSize(int size);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    WindowContext& context_;
    QScrollArea& area_;
    const QAction* pcode_;
    int mode_ = Auto;
};

// The arrow and ball pictures of the mark column, drawn at a side of `size` pixels.
QPixmap DrawArrow(int size);
QPixmap DrawBall(int size, const QColor& colour);

}  // namespace debugwindows
