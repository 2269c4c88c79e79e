// The child items of an evaluated value in a tree: array elements, members and slices of a long
// string, each "name: value", every level built at once.
#pragma once

#include <string>

class QTreeWidgetItem;

namespace dbg {
class Debugger;
class VQBasicExpression;
}  // namespace dbg

namespace debugwindows {

// Builds the children of `item` for `value`: child i is reused or appended with its parent's
// hexadecimal state; its text is the prefix, the child's name, ": " and its value (or the
// evaluator's message, or "Evaluation failed"); surplus children are deleted.
void FillChildren(dbg::Debugger& debugger, const std::string& prefix, const dbg::VQBasicExpression& value,
                  QTreeWidgetItem* item);

}  // namespace debugwindows
