/*
 * Fills a value's subtree depth first and reuses the items already there, so their check marks
 * outlast a refresh. An element that fails to evaluate shows the error as its text and loses its
 * children, while its siblings are still filled.
 */
#include "debugwindows/ValueItems.h"

#include <QTreeWidgetItem>

#include "DbgLib/Debugger.h"
#include "DbgLib/Values.h"

namespace debugwindows {

void FillChildren(dbg::Debugger& debugger, const std::string& prefix, const dbg::VQBasicExpression& value,
                  QTreeWidgetItem* item) {
    const int count = debugger.ChildCount(value);
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = i < item->childCount() ? item->child(i) : nullptr;
        if (!child) {
            child = new QTreeWidgetItem(item);
            child->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            child->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        }
        std::string name = prefix;
        std::string text;
        dbg::Value element;
        try {
            std::string suffix;
            element = debugger.ChildExpression(value, i, suffix);
            // Added before FormatValue can throw, so a formatting error still appears under the
            // element's full name.
            name += suffix;
            std::string shown;
            // The child's own mark picks the format; a reused child may differ from its parent.
            debugger.FormatValue(*element, shown, child->checkState(0) == Qt::Checked);
            text = name + ": " + shown;
        } catch (const dbg::UserException& e) {
            text = name + ": " + e.text;
            // Without a value the old children are removed below.
            element.reset();
        } catch (...) {
            text = name + ": Evaluation failed";
            element.reset();
        }
        child->setText(0, QString::fromLatin1(text));
        if (element)
            FillChildren(debugger, name, *element, child);
        else
            qDeleteAll(child->takeChildren());
    }
    while (item->childCount() > count) delete item->takeChild(item->childCount() - 1);
}

}  // namespace debugwindows
