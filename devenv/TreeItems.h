// The project tree's item kinds (item types) and data roles, shared by the tree and the commands
// that read its items (build driver, debugger processes).
#pragma once

#include <QTreeWidgetItem>

class QObject;

namespace devenv {

enum TreeItemKind {
    ProjectItem = 1000,
    TerminalGroupItem = 1001,
    CardGroupItem = 1002,
    TerminalItem = 1003,
    CardItem = 1004,
    PluvaneCardItem = 1005,
    ApplicationItem = 1006,
    MainSourceItem = 1007,
    SourceItem = 1008,
};

enum TreeItemRole {
    ProjectRole = 32,      // the Project, TerminalProject or CardProject (untyped pointer)
    ApplicationRole = 33,  // the ApplicationSettings of an application item
    ProjectTimeRole = 34,  // last-modified time of the project file when the item was built
    DebugTimeRole = 35,    // of the debug file when the source children were built
    SourceTimeRole = 36,   // of the main source when its item was built
};

// The object an item's role holds (stored as a QObject* or an untyped pointer to one).
QObject* TreeItemObject(const QTreeWidgetItem* item, int role);

}  // namespace devenv
