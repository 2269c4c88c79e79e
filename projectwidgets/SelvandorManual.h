// The kit's manual: an HTML user's guide installed in the folder "Doc" beside the programs. The
// Help commands of halvery and of both debuggers open its entry page with the desktop's viewer.
#pragma once

#include <QDir>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace projectwidgets {

// The manual's entry page, relative to the kit's folder.
inline constexpr char kManualPage[] = "Doc/Selvman.html";

// Hands a file URL to a viewer; false when no viewer could be started.
using UrlOpener = std::function<bool(const QUrl&)>;

// Opens the entry page below kitFolder with open. A missing page or a viewer that does not start
// gives the warning "Selvandor Manual <absolute path> not found" (parent the window); true when
// the page was handed over.
bool OpenManual(QWidget* parent, const QDir& kitFolder, const UrlOpener& open);

// The Help commands: the manual below the running kit's folder, through QDesktopServices.
void OpenSelvandorManual(QWidget* parent);

}  // namespace projectwidgets
