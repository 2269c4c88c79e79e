/*
 * Passes the environment's file dialog requests on to guikit's prompt service.
 */
#include "projectwidgets/PromptFileDialogs.h"

#include "guikit/UserPrompt.h"

#include <QWidget>

#include <mutex>

namespace projectwidgets {

QString PromptFileDialogs::SaveFileName(QObject* parent, const QString& caption,
                                        const QString& start, const QString& filter)
{
    // The cast gives null when the parent is null or not a widget.
    return guikit::Prompt().SaveFileName(qobject_cast<QWidget*>(parent), caption, start, filter);
}

QString PromptFileDialogs::OpenFileName(QObject* parent, const QString& caption,
                                        const QString& start, const QString& filter)
{
    return guikit::Prompt().OpenFileName(qobject_cast<QWidget*>(parent), caption, start, filter);
}

void UsePromptFileDialogs()
{
    // The environment is given a pointer, so the object is static and outlives the call; call_once
    // also covers simultaneous first calls.
    static PromptFileDialogs dialogs;
    static std::once_flag installed;
    std::call_once(installed, [] { projects::SvDevEnvironment::SetFileDialogs(&dialogs); });
}

}  // namespace projectwidgets
