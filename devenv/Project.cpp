/*
 * Holds a multi-project's two lists of sub-projects in memory and carries them to and from the INI
 * sections. ReadIni empties the lists and appends one sub-project per entry, EnsureLoaded then
 * loads each of them and drops those that fail, and WriteIni saves the sub-projects before it
 * notes their paths. Adding, checking and removing an entry happens under the project lock in
 * templates that take no lock themselves. Save, IsModified and their like combine the base's own
 * state with that of the sub-projects.
 */
#include "devenv/Project.h"

#include <QCoreApplication>

#include "projects/IniFile.h"

namespace devenv {

namespace {

// Both names are part of the file format. ReadSection takes a missing section for an empty list,
// so with a changed name the entries of existing files would vanish without an error.
const QString kTerminalSection = QStringLiteral("VQT");
const QString kCardSection = QStringLiteral("VQC");

// The first entry of the object, or -1.
template <class List, class SubProject>
qsizetype IndexOf(const List& list, const SubProject* project) {
    // Compares object addresses, not files: two objects that name the same file are two different
    // entries.
    for (qsizetype k = 0; k < list.size(); ++k)
        if (list[k].project == project) return k;
    return -1;
}

// Reads one section's entries in the section's own key order; empty paths are skipped.
template <class Add>
void ReadSection(const projects::IniFile& file, const QString& name, Add add) {
    const projects::IniFileSection* section = file.FindSection(name);
    if (!section) return;
    // The key text is used only to look up the value, and the position in the list comes from the
    // order of reading. With keys 0, 1 and 2 where 1 has an empty path, the list gets two entries,
    // which WriteSection later numbers 0 and 1.
    for (auto key = section->keyBegin(); key != section->keyEnd(); ++key) {
        bool checked = false;
        const QString path = section->GetCheckedPath(*key, checked);
        if (!path.isEmpty()) add(QFileInfo(path), checked);
    }
}

// Writes one list under the section; false when a sub-project is untitled.
template <class List>
bool WriteSection(projects::IniFile& file, const QString& name, const List& list) {
    for (qsizetype n = 0; n < list.size(); ++n) {
        // Saving comes before the file info is read, because an untitled sub-project can get its
        // name only by being saved. The result is not looked at here; what decides is whether the
        // sub-project has a name afterwards. On false, the entries before it are already in the
        // INI object.
        list[n].project->SaveIfModified();
        const QFileInfo sub = list[n].project->ProjectFileInfo();
        if (!list[n].project->IsTitled()) return false;
        file.SetCheckedPath(name, QString::number(n), sub.absoluteFilePath(), list[n].checked);
    }
    return true;
}

// The list operations shared by both lists; the caller holds the project lock.
template <class List, class SubProject>
SubProject* Append(Project& owner, List& list, SubProject* project, bool checked) {
    // From here on the multi-project owns the object, so a caller must not delete it.
    project->setParent(&owner);
    list.append({project, checked});
    owner.SetModified();
    return project;
}

template <class List, class SubProject>
void SetChecked(Project& owner, List& list, const SubProject* project, bool checked) {
    const qsizetype k = IndexOf(list, project);
    // Setting the flag to the value it already has does not mark the project modified.
    if (k < 0 || list[k].checked == checked) return;
    owner.SetModified();
    list[k].checked = checked;
}

template <class List, class SubProject>
bool Remove(Project& owner, List& list, SubProject* project) {
    // The lookup comes first, so an object that is not listed is neither deleted nor touched.
    // After the delete, the entry is removed by its index, without using the pointer again.
    const qsizetype k = IndexOf(list, project);
    if (k < 0) return false;
    delete project;
    list.removeAt(k);
    owner.SetModified();
    return true;
}

}  // namespace

Project::Project(const QFileInfo& file, QObject* parent) : BaseProject(file, parent) {}

Project::Project(QObject* parent) : BaseProject(parent) {}

Project::~Project() {
    // The sub-projects go while the lists still exist. A deleted QObject leaves its parent's list
    // of children, so the QObject destructor does not delete them a second time.
    for (const auto& entry : terminalPrograms_) delete entry.project;
    for (const auto& entry : cards_) delete entry.project;
}

QString Project::FileFilter() { return QCoreApplication::translate("Project", "Halvery Project (*.vqp)"); }

QString Project::CaptionFormat() { return QCoreApplication::translate("Project", "%1 Halvery Project"); }

const TerminalProgramList& Project::TerminalPrograms() const {
    const auto lock = projects::LockProject(this);
    return terminalPrograms_;
}

const CardList& Project::Cards() const {
    const auto lock = projects::LockProject(this);
    return cards_;
}

TerminalProgramList Project::TerminalProgramsCopy() const {
    // Copies the entries, not the sub-projects: the pointers in the copy are valid only until the
    // objects are removed from the project. Walking a copy lets the loops call into sub-projects
    // without holding the lock.
    const auto lock = projects::LockProject(this);
    return terminalPrograms_;
}

CardList Project::CardsCopy() const {
    const auto lock = projects::LockProject(this);
    return cards_;
}

QList<projects::BaseProject*> Project::SubProjects() const {
    // The two lists are copied under two separate locks, one after the other.
    QList<projects::BaseProject*> all;
    for (const auto& entry : TerminalProgramsCopy()) all.append(entry.project);
    for (const auto& entry : CardsCopy()) all.append(entry.project);
    return all;
}

projects::TerminalProject* Project::AddTerminalProgram(const QFileInfo& file, bool checked) {
    return AddTerminalProgram(new projects::TerminalProject(file, this), checked);
}

projects::CardProject* Project::AddCard(const QFileInfo& file, bool checked) {
    return AddCard(new projects::CardProject(file, this), checked);
}

projects::TerminalProject* Project::AddNewTerminalProgram(bool checked) {
    return AddTerminalProgram(new projects::TerminalProject(this), checked);
}

projects::CardProject* Project::AddNewCard(bool checked) { return AddCard(new projects::CardProject(this), checked); }

projects::TerminalProject* Project::AddTerminalProgram(projects::TerminalProject* project, bool checked) {
    const auto lock = projects::LockProject(this);
    return Append(*this, terminalPrograms_, project, checked);
}

projects::CardProject* Project::AddCard(projects::CardProject* project, bool checked) {
    const auto lock = projects::LockProject(this);
    return Append(*this, cards_, project, checked);
}

void Project::SetTerminalProgramChecked(const projects::TerminalProject* project, bool checked) {
    const auto lock = projects::LockProject(this);
    SetChecked(*this, terminalPrograms_, project, checked);
}

void Project::SetCardChecked(const projects::CardProject* project, bool checked) {
    const auto lock = projects::LockProject(this);
    SetChecked(*this, cards_, project, checked);
}

bool Project::RemoveTerminalProgram(projects::TerminalProject* project) {
    const auto lock = projects::LockProject(this);
    return Remove(*this, terminalPrograms_, project);
}

bool Project::RemoveCard(projects::CardProject* project) {
    const auto lock = projects::LockProject(this);
    return Remove(*this, cards_, project);
}

void Project::Reset() {
    const auto lock = projects::LockProject(this);
    // Noted before the lists are cleared, so that resetting an already empty project does not mark
    // it modified.
    const bool hadEntries = !terminalPrograms_.isEmpty() || !cards_.isEmpty();
    for (const auto& entry : terminalPrograms_) delete entry.project;
    terminalPrograms_.clear();
    for (const auto& entry : cards_) delete entry.project;
    cards_.clear();
    if (hadEntries) SetModified();
}

bool Project::ReadIni(projects::IniFile& file) {
    try {
        // Without the reset, a second read would append the entries again behind the old ones. The
        // adders call SetModified for each entry, and ReadIni does not take that mark back. After
        // an exception the entries read so far stay in the lists.
        Reset();
        ReadSection(file, kTerminalSection,
                    [this](const QFileInfo& path, bool checked) { AddTerminalProgram(path, checked); });
        ReadSection(file, kCardSection, [this](const QFileInfo& path, bool checked) { AddCard(path, checked); });
        return true;
    } catch (...) {
        return false;
    }
}

bool Project::WriteIni(projects::IniFile& file) {
    try {
        // Emptying the INI object first removes the keys of entries that are no longer listed. If
        // the terminal programs fail, the card section is not written at all.
        file.Clear();
        return WriteSection(file, kTerminalSection, TerminalProgramsCopy()) &&
               WriteSection(file, kCardSection, CardsCopy());
    } catch (...) {
        return false;
    }
}

bool Project::EnsureLoaded() {
    // The base must have loaded first, since the loops below walk the lists that reading fills.
    bool result = BaseProject::EnsureLoaded();
    if (!result) return false;
    QList<projects::TerminalProject*> droppedPrograms;
    QList<projects::CardProject*> droppedCards;
    for (const auto& entry : TerminalProgramsCopy())
        if (!entry.project->EnsureLoaded()) droppedPrograms.append(entry.project);
    for (const auto& entry : CardsCopy())
        if (!entry.project->EnsureLoaded()) droppedCards.append(entry.project);
    // Failed sub-projects are collected first and destroyed only after both loops. With three
    // programs of which one fails, two stay in the list, the project is marked modified and the
    // result is false, so false does not mean that nothing was loaded.
    for (projects::TerminalProject* project : droppedPrograms) RemoveTerminalProgram(project);
    for (projects::CardProject* project : droppedCards) RemoveCard(project);
    return droppedPrograms.isEmpty() && droppedCards.isEmpty();
}

bool Project::IsLoadOk() const {
    if (!BaseProject::IsLoadOk()) return false;
    bool result = true;
    for (const projects::BaseProject* project : SubProjects()) result = project->IsLoadOk() && result;
    return result;
}

bool Project::Save() {
    bool result = true;
    // The call stands left of the && so that one failure does not keep the remaining sub-projects
    // from being saved. The multi-project itself comes last and is saved even then.
    for (projects::BaseProject* project : SubProjects()) result = project->Save() && result;
    return BaseProject::Save() && result;
}

bool Project::SaveIfModified() {
    bool result = true;
    for (projects::BaseProject* project : SubProjects()) result = project->SaveIfModified() && result;
    // Asks the base explicitly: the overridden IsModified also counts sub-projects, so a change in
    // a single card would otherwise rewrite the multi-project's file too.
    if (BaseProject::IsModified()) result = BaseProject::SaveIfModified() && result;
    return result;
}

bool Project::IsModified() const {
    if (BaseProject::IsModified()) return true;
    for (const auto& entry : CardsCopy())
        if (entry.project->IsModified()) return true;
    for (const auto& entry : TerminalProgramsCopy())
        if (entry.project->IsModified()) return true;
    return false;
}

void Project::ClearModified() {
    // The sub-projects must be cleared as well, because IsModified reports true as long as one of
    // them is modified.
    for (projects::BaseProject* project : SubProjects()) project->ClearModified();
    BaseProject::ClearModified();
}

}  // namespace devenv
