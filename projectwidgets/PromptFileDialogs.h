// The file dialogs of the environment (projects::SvDevEnvironment's Open, Save and New dialogs)
// through guikit's prompt service, so that tests answer them like every other question.
#pragma once

#include "projects/SvDevEnvironment.h"

namespace projectwidgets {

class PromptFileDialogs : public projects::FileDialogs {
public:
    QString SaveFileName(QObject* parent, const QString& caption, const QString& start,
                         const QString& filter) override;
    QString OpenFileName(QObject* parent, const QString& caption, const QString& start,
                         const QString& filter) override;
};

// Installs one process-wide PromptFileDialogs into the environment; calling it again does nothing.
void UsePromptFileDialogs();

}  // namespace projectwidgets
