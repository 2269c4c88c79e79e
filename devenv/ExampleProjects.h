// The example multi-projects of the kit: each a sub-folder Foo of the kit's "Examples" folder
// (beside the programs) holding Foo.VQP. Choosing one copies it into the user's examples folder
// (the kit's folder is only read) unless a copy is there already; when the kit holds another
// version than the user's copy, the user is asked whether to overwrite it. Then the user's copy
// is opened.
#pragma once

#include <QAction>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace devenv {

// The version of an example folder: the first decimal number in its file "version"; -1 the
// folder does not exist, 0 no "version" file or no number in it, -2 the file cannot be read.
int ReadExampleVersion(const QString& folder);

// The kit's examples folder: "Examples" in the install folder.
QString KitExamplesFolder();
// The examples of a kit folder: its visible sub-folders Foo that hold Foo.VQP, by name
// without case.
QStringList ListExamples(const QString& kitFolder);

// Gives the action a menu with one entry per example of the kit folder; choosing one calls
// open with the example's name. Without examples (or without the folder) the action is
// disabled and has no menu. The menu belongs to window.
void CreateExamplesMenu(QAction* action, QWidget* window, const QString& kitFolder,
                        const std::function<void(const QString& name)>& open);

// Makes the user's copy of the example ready (copying, or asking first when the versions
// differ) and returns the project file to open; empty when nothing is to be opened (the user
// has been told why, or cancelled). Messages belong to parent.
QString PrepareExample(const QString& name, const QString& kitFolder, const QString& userFolder, QWidget* parent);

}  // namespace devenv
