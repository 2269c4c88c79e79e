// The watch list of a project: VQ-Basic expressions that the debugger's watch window shows, each
// switched on or off, kept in the section "Watches" as "Watch0", "Watch1", ... with the values
// "[x]expression" (enabled) or "[ ]expression" (disabled).
//
// The list operations hold the owning project's recursive lock and return copies; every change
// marks the project modified. Read and Write rely on the caller holding the lock (the project's
// load and save do).
#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>

#include <optional>
#include <string>

namespace projects {

class BaseProject;
class IniFile;

// One watch: an enabled flag and an 8-bit expression text, which may be absent.
class WatchEntry {
public:
    WatchEntry() = default;
    // An empty text is an absent expression.
    WatchEntry(bool enabled, const char* expression);
    WatchEntry(bool enabled, std::optional<std::string> expression);
    // The copy makes its own text; an empty text becomes absent.
    WatchEntry(const WatchEntry& other);
    WatchEntry& operator=(const WatchEntry& other);

    bool enabled = false;
    std::optional<std::string> expression;

    // Equal flags, and the texts equal byte for byte or at least one of them absent.
    bool operator==(const WatchEntry& other) const;
};

class DebuggerSettings : public QObject {
public:
    // An empty list; the owner is also the Qt parent.
    explicit DebuggerSettings(BaseProject* owner);
    // An empty list, then Read when there is an owner; a reading error propagates.
    DebuggerSettings(BaseProject* owner, const IniFile& file);
    // No Qt parent; the owner is the new one, or the source's; the list is copied.
    DebuggerSettings(const DebuggerSettings& source, BaseProject* newOwner);

    // Empties the list, then reads "Watch0", "Watch1", ... up to the first missing number.
    bool Read(const IniFile& file);
    // Nothing without an owner; an empty list removes the section.
    bool Write(IniFile& file) const;

    int WatchCount() const;
    // The entry at the index, which must be in range.
    WatchEntry Watch(int index) const;
    QList<WatchEntry> Watches() const;
    // 0 to the count: inserts a copy there; a larger index gives false.
    bool InsertWatch(int index, const WatchEntry& entry);
    void AppendWatch(const WatchEntry& entry);
    // An index in range removes the entry; otherwise false and nothing changes.
    bool RemoveWatch(int index);
    void ClearWatches();
    bool SetWatchEnabled(int index, bool enabled);
    // An index in range replaces the entry unless it equals the given one; the count appends.
    bool SetWatch(int index, const WatchEntry& entry);
    // Null makes the expression absent; an empty text too.
    bool SetWatchExpression(int index, const char* expression);
    // The owner's project file (null without owner or while untitled).
    const QFileInfo* ProjectFile() const;

private:
    void MarkModified() const;

    BaseProject* owner_;
    QList<WatchEntry> watches_;
};

}  // namespace projects
