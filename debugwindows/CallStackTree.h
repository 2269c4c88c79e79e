// The call-stack window: one item per active procedure of the stopped program, outermost first,
// each with its parameters and local variables. Items of frames that stay the same from the
// outermost one on are kept (with their expansion) at each refresh; a double click asks the
// source view to show the frame's code position.
#pragma once


#include <cstdint>
#include <vector>

#include "debugwindows/CallStack.h"
#include "debugwindows/EvalTree.h"
#include "debugwindows/WindowContext.h"

class QCheckBox;

namespace debugwindows {

class CallStackTree : public EvalTree {
    Q_OBJECT
public:
    CallStackTree(WindowContext& context, QCheckBox* hexCheckBox, QWidget* parent = nullptr);

    // Rebuilds the tree from the current debugger; with reset only the innermost frame is open.
    void Fill(bool resetExpansion);
    const std::vector<StackFrame>& Frames() const { return frames_; }
    QCheckBox* HexCheckBox() override { return hexCheckBox_; }
    // Refills while the tree is visible.
    void Refresh() override;

public slots:
    void DoubleClicked(QTreeWidgetItem* item);

signals:
    // The source view shows this code address.
    void ShowAddress(uint32_t address);

private:
    QCheckBox* hexCheckBox_;
    std::vector<StackFrame> frames_;
};

}  // namespace debugwindows
