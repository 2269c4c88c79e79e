/*
 * Keeps a debugger's window layout in memory and converts it to and from sections of an INI file.
 * The setters mark the owning project modified and then store the value, through Change or the
 * similar test in SetConsolePlacement. Read, Reset and the copying constructor assign the members
 * directly, so loading, clearing or copying a layout marks nothing. When the main window or the
 * console has nothing to keep, Write removes the section, and Read turns the missing section back
 * into the empty state.
 */
#include "projects/WindowSettings.h"

#include "projects/BaseProject.h"
#include "projects/IniFile.h"

namespace projects {

namespace {

const QString kGeometrySection = QStringLiteral("Window Geometry");
const QString kStateSection = QStringLiteral("Window State");
const QString kOptionsSection = QStringLiteral("Window Options");
const QString kFilesSection = QStringLiteral("Files Window");
const QString kConsoleSection = QStringLiteral("Console Window");
const QString kFreeMemSection = QStringLiteral("FreeMem Window");
const QString kVisible = QStringLiteral("Visible");
// Indexed by RegisterDisplay for writing and reading alike, so the order must follow the enum
// values 0, 1 and 2.
const QString kRegisterWords[] = {QStringLiteral("Show"), QStringLiteral("Hide"), QStringLiteral("Auto")};

// The section's binary block, or empty when the section or its block is missing.
QByteArray ReadBlock(const IniFile& file, const QString& section) {
    QByteArray bytes;
    const IniFileSection* found = file.FindSection(section);
    if (!found || !found->GetBinary(bytes)) return {};
    return bytes;
}

}  // namespace

// As the Qt parent, the owner deletes this object along with itself. A null owner is allowed;
// SetModified then does nothing.
WindowSettings::WindowSettings(BaseProject* owner) : QObject(owner), owner_(owner) {}

WindowSettings::WindowSettings(BaseProject* owner, const IniFile& file) : WindowSettings(owner) {
    // The delegated constructor has finished by now, so if Read throws, the destructor runs and
    // QObject takes the half-loaded object out of its parent.
    if (owner_) Read(file);
}

// QObject cannot be copied, so the base starts fresh and the members are listed by hand; a new
// member is copied only if it is added here. Without a parent, the caller has to delete the copy
// or give it one.
WindowSettings::WindowSettings(const WindowSettings& source, BaseProject* newOwner)
    : QObject(nullptr),
      owner_(newOwner ? newOwner : source.owner_),
      geometry_(source.geometry_),
      state_(source.state_),
      ioToolTips_(source.ioToolTips_),
      callStackHex_(source.callStackHex_),
      evalDialogHex_(source.evalDialogHex_),
      showRegisters_(source.showRegisters_),
      filesVisible_(source.filesVisible_),
      console_(source.console_),
      freeMemVisible_(source.freeMemVisible_),
      freeMemHex_(source.freeMemHex_) {}

void WindowSettings::Reset() {
    // These values repeat the member initializers of the class, so a new default has to be entered
    // in both places.
    geometry_.clear();
    state_.clear();
    ioToolTips_ = true;
    callStackHex_ = false;
    evalDialogHex_ = false;
    showRegisters_ = ShowRegistersAuto;
    filesGeometry_.clear();
    filesVisible_ = false;
    console_ = WindowPlacement{};
    freeMemGeometry_.clear();
    freeMemVisible_ = false;
    freeMemHex_ = false;
}

void WindowSettings::SetModified() {
    if (owner_) owner_->SetModified();
}

template <typename T>
void WindowSettings::Change(T& member, const T& value) {
    // For byte arrays this compares the contents. The owner is told before the member changes, so
    // code that runs inside that call still sees the old value.
    if (member == value) return;
    SetModified();
    member = value;
}

void WindowSettings::SetGeometry(const QByteArray& geometry) { Change(geometry_, geometry); }
void WindowSettings::SetState(const QByteArray& state) { Change(state_, state); }
void WindowSettings::SetIOToolTipEnabled(bool enabled) { Change(ioToolTips_, enabled); }
void WindowSettings::SetCallStackHex(bool hex) { Change(callStackHex_, hex); }
void WindowSettings::SetEvalDialogHex(bool hex) { Change(evalDialogHex_, hex); }
// Any int is accepted here; WriteOptions checks the range.
void WindowSettings::SetShowRegisters(int display) { Change(showRegisters_, display); }
void WindowSettings::SetFilesWindowGeometry(const QByteArray& geometry) { Change(filesGeometry_, geometry); }
void WindowSettings::SetFilesWindowVisible(bool visible) { Change(filesVisible_, visible); }
void WindowSettings::SetFreeMemGeometry(const QByteArray& geometry) { Change(freeMemGeometry_, geometry); }
void WindowSettings::SetFreeMemVisible(bool visible) { Change(freeMemVisible_, visible); }
void WindowSettings::SetFreeMemHex(bool hex) { Change(freeMemHex_, hex); }

void WindowSettings::SetConsolePlacement(const WindowPlacement& placement) {
    const WindowPlacement& old = console_;
    // With a length of 0 on both sides the other fields mean nothing and are not compared. With 44
    // on both sides, a left edge going from 10 to 20 is a change, but a new flags value alone is
    // not, since the file does not hold it. A change stores the whole record, flags included.
    const bool differs =
        old.length != placement.length ||
        (old.length != 0 && (old.left != placement.left || old.top != placement.top ||
                             old.right != placement.right || old.bottom != placement.bottom ||
                             old.showCmd != placement.showCmd));
    if (!differs) return;
    SetModified();
    console_ = placement;
}

bool WindowSettings::Read(const IniFile& file) {
    // An exception stops the sequence: the parts before it keep their new values and the later
    // ones their old values. Missing sections are not all treated alike: the options stay as they
    // are, while the other parts go back to empty or hidden.
    ReadGeometry(file);
    ReadState(file);
    ReadOptions(file);
    ReadFilesWindow(file);
    ReadConsoleWindow(file);
    ReadFreeMemWindow(file);
    return true;
}

bool WindowSettings::Write(IniFile& file) const {
    WriteGeometry(file);
    WriteState(file);
    WriteOptions(file);
    WriteFilesWindow(file);
    WriteConsoleWindow(file);
    WriteFreeMemWindow(file);
    return true;
}

void WindowSettings::ReadGeometry(const IniFile& file) { geometry_ = ReadBlock(file, kGeometrySection); }

void WindowSettings::ReadState(const IniFile& file) { state_ = ReadBlock(file, kStateSection); }

void WindowSettings::ReadOptions(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kOptionsSection);
    if (!section) return;
    section->GetBool(QStringLiteral("IOToolTipEnabled"), ioToolTips_);
    section->GetBool(QStringLiteral("CallStackHex"), callStackHex_);
    section->GetBool(QStringLiteral("EvalDialogHex"), evalDialogHex_);
    const QString word = section->GetString(QStringLiteral("ShowRegisters"));
    // The index that matches is the RegisterDisplay value, so "hide" in any letter case gives 1.
    // An unknown word leaves showRegisters_ as it was.
    for (int k = 0; k < 3; ++k)
        if (!word.isNull() && word.compare(kRegisterWords[k], Qt::CaseInsensitive) == 0) showRegisters_ = k;
}

void WindowSettings::ReadFilesWindow(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kFilesSection);
    if (!section) {
        filesVisible_ = false;
        filesGeometry_.clear();
        return;
    }
    section->GetBool(kVisible, filesVisible_);
    // The block sits in the same section as the Visible key; a section without a block gives an
    // empty geometry.
    filesGeometry_ = ReadBlock(file, kFilesSection);
}

void WindowSettings::ReadConsoleWindow(const IniFile& file) {
    // Clearing first keeps the coordinates of an earlier placement from surviving a second Read.
    console_ = WindowPlacement{};
    const IniFileSection* section = file.FindSection(kConsoleSection);
    if (!section) return;
    // The section's presence alone makes the placement count. The length is not stored, so any
    // non-zero length that was written comes back as 44.
    console_.length = WindowPlacement::kRecordLength;
    section->GetInt(QStringLiteral("Left"), console_.left);
    section->GetInt(QStringLiteral("Right"), console_.right);
    section->GetInt(QStringLiteral("Top"), console_.top);
    section->GetInt(QStringLiteral("Bottom"), console_.bottom);
    section->GetUInt(QStringLiteral("ShowCmd"), console_.showCmd);
}

void WindowSettings::ReadFreeMemWindow(const IniFile& file) {
    const IniFileSection* section = file.FindSection(kFreeMemSection);
    if (!section) {
        freeMemVisible_ = false;
        freeMemHex_ = false;
        freeMemGeometry_.clear();
        return;
    }
    section->GetBool(kVisible, freeMemVisible_);
    section->GetBool(QStringLiteral("Hex"), freeMemHex_);
    freeMemGeometry_ = ReadBlock(file, kFreeMemSection);
}

void WindowSettings::WriteGeometry(IniFile& file) const {
    // Without the removal, a block already in the IniFile would bring back a geometry that has
    // since been cleared.
    if (geometry_.isEmpty())
        file.RemoveSection(kGeometrySection);
    else
        file.SetBinary(kGeometrySection, geometry_.constData(), geometry_.size());
}

void WindowSettings::WriteState(IniFile& file) const {
    if (state_.isEmpty())
        file.RemoveSection(kStateSection);
    else
        file.SetBinary(kStateSection, state_.constData(), state_.size());
}

void WindowSettings::WriteOptions(IniFile& file) const {
    IniFileSection& section = file.Section(kOptionsSection);
    // The tooltip flag defaults to true, so it is written in both states. The two hex flags
    // default to false, so only true is written and a removed key stands for false.
    section.SetBool(QStringLiteral("IOToolTipEnabled"), ioToolTips_);
    if (callStackHex_)
        section.SetBool(QStringLiteral("CallStackHex"), true);
    else
        section.RemoveKey(QStringLiteral("CallStackHex"));
    if (evalDialogHex_)
        section.SetBool(QStringLiteral("EvalDialogHex"), true);
    else
        section.RemoveKey(QStringLiteral("EvalDialogHex"));
    // The range test keeps the index inside the three words, since the setter takes any int.
    if (showRegisters_ >= 0 && showRegisters_ < 3)
        section.SetString(QStringLiteral("ShowRegisters"), kRegisterWords[showRegisters_]);
}

void WindowSettings::WriteFilesWindow(IniFile& file) const {
    // Both tests are needed: a window that is visible but has no geometry yet still needs its
    // section for the Visible key.
    if (filesGeometry_.isEmpty() && !filesVisible_) {
        file.RemoveSection(kFilesSection);
        return;
    }
    IniFileSection& section = file.Section(kFilesSection);
    section.SetBool(kVisible, filesVisible_);
    section.SetBinary(filesGeometry_.constData(), filesGeometry_.size());
}

void WindowSettings::WriteConsoleWindow(IniFile& file) const {
    // Matches ReadConsoleWindow, where a missing section gives a length of 0.
    if (console_.length == 0) {
        file.RemoveSection(kConsoleSection);
        return;
    }
    IniFileSection& section = file.Section(kConsoleSection);
    // The flags and the minimum and maximum positions are not written, so they are 0 after
    // reading.
    section.SetInt(QStringLiteral("Left"), console_.left);
    section.SetInt(QStringLiteral("Right"), console_.right);
    section.SetInt(QStringLiteral("Top"), console_.top);
    section.SetInt(QStringLiteral("Bottom"), console_.bottom);
    section.SetUInt(QStringLiteral("ShowCmd"), console_.showCmd);
}

void WindowSettings::WriteFreeMemWindow(IniFile& file) const {
    if (freeMemGeometry_.isEmpty()) {
        file.RemoveSection(kFreeMemSection);
        return;
    }
    IniFileSection& section = file.Section(kFreeMemSection);
    section.SetBool(kVisible, freeMemVisible_);
    section.SetBool(QStringLiteral("Hex"), freeMemHex_);
    // The block shares its section with the two keys above, which is where ReadFreeMemWindow looks
    // for it.
    section.SetBinary(freeMemGeometry_.constData(), freeMemGeometry_.size());
}

}  // namespace projects
