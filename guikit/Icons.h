// The kit's own icon set (SVG files in guikit/icons/, built into the program as Qt resources).
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace guikit {

// Every icon of the set: run, step-into, step-over, step-out, breakpoint, pause, stop, compile,
// card, reader, restart, run-to-cursor, and the project kinds project (multi-project), terminal-project, card-project,
// multiapp-project and application.
const QStringList& KitIconNames();
// The icon of that name; a null icon for a name outside the set.
QIcon KitIcon(const QString& name);

}  // namespace guikit
