/*
 * Keeps a project's list of watch expressions and moves it to and from the project's settings
 * file. The list operations take the owner's lock, and those that change the list mark the project
 * modified while still holding it. Read and Write take no lock and mark nothing. The constructors
 * and copy operations of WatchEntry keep a text either absent or not empty.
 */
#include "projects/DebuggerSettings.h"

#include <cstring>
#include <mutex>

#include "projects/BaseProject.h"
#include "projects/IniFile.h"

namespace projects {

namespace {

const QString kSection = QStringLiteral("Watches");

QString WatchKey(int n) { return QStringLiteral("Watch%1").arg(n); }

std::optional<std::string> OwnText(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

}  // namespace

WatchEntry::WatchEntry(bool enabled, const char* expression)
    : enabled(enabled), expression(expression && *expression ? std::optional<std::string>(expression) : std::nullopt) {}

WatchEntry::WatchEntry(bool enabled, std::optional<std::string> expression)
    : enabled(enabled), expression(OwnText(expression)) {}

// The expression field is public, so an empty string can have been assigned to it directly;
// copying turns that into an absent text. With the copy operations declared there is no implicit
// move, so moving an entry copies it too.
WatchEntry::WatchEntry(const WatchEntry& other) : enabled(other.enabled), expression(OwnText(other.expression)) {}

WatchEntry& WatchEntry::operator=(const WatchEntry& other) {
    enabled = other.enabled;
    expression = OwnText(other.expression);
    return *this;
}

// An absent text matches any text, so SetWatch with the same flag and no text leaves the stored
// text in place; SetWatchExpression with null clears it.
bool WatchEntry::operator==(const WatchEntry& other) const {
    if (enabled != other.enabled) return false;
    return !expression || !other.expression || *expression == *other.expression;
}

DebuggerSettings::DebuggerSettings(BaseProject* owner) : QObject(owner), owner_(owner) {}

DebuggerSettings::DebuggerSettings(BaseProject* owner, const IniFile& file) : DebuggerSettings(owner) {
    if (owner_) Read(file);
}

// Watches() takes the source project's lock for the copy. The new owner is not marked modified,
// and without a Qt parent the creator must manage the object's lifetime.
DebuggerSettings::DebuggerSettings(const DebuggerSettings& source, BaseProject* newOwner)
    : QObject(nullptr), owner_(newOwner ? newOwner : source.owner_), watches_(source.Watches()) {}

void DebuggerSettings::MarkModified() const {
    if (owner_) owner_->SetModified();
}

bool DebuggerSettings::Read(const IniFile& file) {
    watches_.clear();
    const IniFileSection* section = file.FindSection(kSection);
    if (!section) return true;
    // The numbering must have no gaps: with Watch0, Watch1 and Watch3 present, the list ends up
    // with two entries.
    for (int n = 0;; ++n) {
        const QString key = WatchKey(n);
        if (!section->contains(key)) break;
        bool checked = false;
        const QString text = section->GetCheckedString(key, checked);
        // Characters outside Latin-1 become "?".
        const QByteArray bytes = text.toLatin1();
        // An empty value still adds an entry, with its expression absent, so later watches keep
        // their indexes.
        watches_.append(WatchEntry(checked, std::optional<std::string>(bytes.toStdString())));
    }
    return true;
}

bool DebuggerSettings::Write(IniFile& file) const {
    if (!owner_) return true;
    if (watches_.isEmpty()) {
        // Without this the old watches would be read again at the next load.
        file.RemoveSection(kSection);
        return true;
    }
    IniFileSection& section = file.Section(kSection);
    for (int n = 0; n < watches_.size(); ++n) {
        const WatchEntry& entry = watches_[n];
        // Latin-1 maps each byte to one character, matching the conversion in Read. An absent
        // expression is written as an empty text, which Read turns into absent again.
        const QString text = entry.expression ? QString::fromLatin1(entry.expression->c_str()) : QString();
        section.SetCheckedString(WatchKey(n), text, entry.enabled);
    }
    return true;
}

int DebuggerSettings::WatchCount() const {
    const auto lock = LockProject(owner_);
    return int(watches_.size());
}

WatchEntry DebuggerSettings::Watch(int index) const {
    const auto lock = LockProject(owner_);
    return watches_.at(index);
}

QList<WatchEntry> DebuggerSettings::Watches() const {
    const auto lock = LockProject(owner_);
    return watches_;
}

bool DebuggerSettings::InsertWatch(int index, const WatchEntry& entry) {
    const auto lock = LockProject(owner_);
    if (index < 0 || index > watches_.size()) return false;
    watches_.insert(index, entry);
    MarkModified();
    return true;
}

void DebuggerSettings::AppendWatch(const WatchEntry& entry) {
    const auto lock = LockProject(owner_);
    watches_.append(entry);
    MarkModified();
}

bool DebuggerSettings::RemoveWatch(int index) {
    const auto lock = LockProject(owner_);
    if (index >= watches_.size()) return false;
    if (index >= 0) watches_.removeAt(index);
    MarkModified();
    return true;
}

void DebuggerSettings::ClearWatches() {
    const auto lock = LockProject(owner_);
    // Clearing a list that is already empty does not mark the project modified.
    if (watches_.isEmpty()) return;
    watches_.clear();
    MarkModified();
}

bool DebuggerSettings::SetWatchEnabled(int index, bool enabled) {
    const auto lock = LockProject(owner_);
    if (index < 0 || index >= watches_.size()) return false;
    if (watches_[index].enabled != enabled) {
        watches_[index].enabled = enabled;
        MarkModified();
    }
    return true;
}

bool DebuggerSettings::SetWatch(int index, const WatchEntry& entry) {
    const auto lock = LockProject(owner_);
    if (index < 0 || index > watches_.size()) return false;
    if (index == watches_.size()) {
        watches_.append(entry);
        MarkModified();
        return true;
    }
    if (watches_[index] == entry) return true;
    watches_[index] = entry;
    MarkModified();
    return true;
}

bool DebuggerSettings::SetWatchExpression(int index, const char* expression) {
    const auto lock = LockProject(owner_);
    if (index < 0 || index >= watches_.size()) return false;
    // This reference into the list stays usable because the lock is held until the method returns.
    std::optional<std::string>& stored = watches_[index].expression;
    if (expression) {
        if (!stored || *stored != expression) {
            // The assignment bypasses the WatchEntry constructors, so it has to turn an empty text
            // into an absent one itself.
            stored = *expression ? std::optional<std::string>(expression) : std::nullopt;
            MarkModified();
        }
    } else if (stored) {
        stored.reset();
        MarkModified();
    }
    return true;
}

const QFileInfo* DebuggerSettings::ProjectFile() const { return owner_ ? owner_->ProjectFile() : nullptr; }

}  // namespace projects
