// The multi-project that halvery opens, shows and saves (.vqp): two ordered lists of sub-projects,
// terminal programs (.vqt) and cards (.vqc), each with the checked flag that "Start Checked" uses.
// The file is the base's INI file with the sections "VQT" and "VQC"; each key is the entry's
// number and each value "[x]" or "[ ]" followed by the sub-project's path relative to the .vqp.
//
// The multi-project owns its sub-project objects (their QObject parent). Lists change only under
// the project lock; the operations that walk them walk a copy taken at their start.
#pragma once

#include <QList>

#include "projects/BaseProject.h"
#include "projects/CardProject.h"
#include "projects/TerminalProject.h"

namespace devenv {

template <class SubProject>
struct SubProjectEntry {
    SubProject* project = nullptr;
    bool checked = false;
};

using TerminalProgramList = QList<SubProjectEntry<projects::TerminalProject>>;
using CardList = QList<SubProjectEntry<projects::CardProject>>;

class Project : public projects::BaseProject {
    Q_OBJECT
    Q_PROPERTY(const QFileInfo* ProjectFile READ ProjectFile)
    Q_PROPERTY(bool IsModified READ IsModified)
public:
    // A multi-project that names a file; nothing is read until EnsureLoaded.
    Project(const QFileInfo& file, QObject* parent = nullptr);
    // A new, untitled multi-project with empty lists.
    explicit Project(QObject* parent = nullptr);
    ~Project() override;

    static QString FileFilter();
    static QString CaptionFormat();

    const TerminalProgramList& TerminalPrograms() const;
    const CardList& Cards() const;

    // A sub-project that names the file (not loaded), appended.
    projects::TerminalProject* AddTerminalProgram(const QFileInfo& file, bool checked);
    projects::CardProject* AddCard(const QFileInfo& file, bool checked);
    // A new untitled sub-project, appended.
    projects::TerminalProject* AddNewTerminalProgram(bool checked);
    projects::CardProject* AddNewCard(bool checked);
    // Appends the object, which the multi-project takes over, and marks it modified.
    projects::TerminalProject* AddTerminalProgram(projects::TerminalProject* project, bool checked);
    projects::CardProject* AddCard(projects::CardProject* project, bool checked);

    // The first entry of the object takes the flag; a change marks the multi-project modified.
    // An object that is not listed is ignored.
    void SetTerminalProgramChecked(const projects::TerminalProject* project, bool checked);
    void SetCardChecked(const projects::CardProject* project, bool checked);
    // Destroys the object and removes its first entry; false when it is not listed. Its file
    // stays on disk.
    bool RemoveTerminalProgram(projects::TerminalProject* project);
    bool RemoveCard(projects::CardProject* project);

    void Reset() override;
    bool Save() override;
    bool EnsureLoaded() override;
    bool SaveIfModified() override;
    bool IsModified() const override;
    void ClearModified() override;
    bool IsLoadOk() const override;
    bool ReadIni(projects::IniFile& file) override;
    bool WriteIni(projects::IniFile& file) override;
    QString GetFileFilter() const override { return FileFilter(); }
    QString GetCaption() const override { return CaptionFormat(); }

private:
    // Copies taken under the lock, for the operations that walk the lists.
    TerminalProgramList TerminalProgramsCopy() const;
    CardList CardsCopy() const;
    // Every sub-project, terminal programs first, from copies of the lists.
    QList<projects::BaseProject*> SubProjects() const;

    TerminalProgramList terminalPrograms_;
    CardList cards_;
};

}  // namespace devenv
