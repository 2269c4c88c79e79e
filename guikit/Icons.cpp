#include "guikit/Icons.h"

#include <QFile>

// The resources of a static library are linked only when referenced: this is the reference.
static void InitKitIcons() { Q_INIT_RESOURCE(guikit_icons); }

namespace guikit {

const QStringList& KitIconNames() {
    static const QStringList names = {
        "run",     "step-into", "step-over", "step-out",         "breakpoint",
        "pause",   "stop",      "compile",   "card",             "reader",
        "project", "terminal-project", "card-project", "multiapp-project", "application",
        "restart", "run-to-cursor"};
    return names;
}

QIcon KitIcon(const QString& name) {
    static const bool initialised = (InitKitIcons(), true);
    (void)initialised;
    const QString path = QStringLiteral(":/guikit/icons/%1.svg").arg(name);
    if (!QFile::exists(path)) return QIcon();
    return QIcon(path);
}

}  // namespace guikit
