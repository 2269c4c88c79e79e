// The window layout of a debugger, kept in its project file: the main window's geometry and dock
// state, a few display options, the console window's placement and the Files and free-memory
// windows. The byte strings are whatever the windows produce (Qt's saved geometry and state);
// they are stored unchanged.
//
// Sections: "Window Geometry", "Window State" (binary blocks), "Window Options", "Files Window",
// "Console Window", "FreeMem Window". The setters compare first and mark the owning project
// modified only on a real change; they run on the debugger's GUI thread and take no lock.
#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>

namespace projects {

class BaseProject;
class IniFile;

// The console window's placement in the layout of the Win32 record (44 bytes); a length of 0
// means that there is no placement. Only the normal rectangle and the show command are stored.
struct WindowPlacement {
    uint32_t length = 0;
    uint32_t flags = 0;
    uint32_t showCmd = 0;
    int32_t minX = 0, minY = 0;
    int32_t maxX = 0, maxY = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    static constexpr uint32_t kRecordLength = 44;
};

class WindowSettings : public QObject {
    Q_OBJECT
public:
    enum RegisterDisplay { ShowRegistersShow = 0, ShowRegistersHide = 1, ShowRegistersAuto = 2 };

    // Defaults; the owner is also the Qt parent.
    explicit WindowSettings(BaseProject* owner);
    // Defaults, then Read when there is an owner; a reading error propagates.
    WindowSettings(BaseProject* owner, const IniFile& file);
    // No Qt parent; the owner is the new one, or the source's. The Files and free-memory window
    // geometries start empty.
    WindowSettings(const WindowSettings& source, BaseProject* newOwner);

    // Every value back to its default, without marking the owner modified.
    void Reset();
    // Values are assigned directly; errors of the INI file (codes 9, 10, 11) propagate.
    bool Read(const IniFile& file);
    bool Write(IniFile& file) const;

    QByteArray Geometry() const { return geometry_; }
    void SetGeometry(const QByteArray& geometry);
    QByteArray State() const { return state_; }
    void SetState(const QByteArray& state);
    bool IOToolTipEnabled() const { return ioToolTips_; }
    void SetIOToolTipEnabled(bool enabled);
    bool CallStackHex() const { return callStackHex_; }
    void SetCallStackHex(bool hex);
    bool EvalDialogHex() const { return evalDialogHex_; }
    void SetEvalDialogHex(bool hex);
    int ShowRegisters() const { return showRegisters_; }
    void SetShowRegisters(int display);
    QByteArray FilesWindowGeometry() const { return filesGeometry_; }
    void SetFilesWindowGeometry(const QByteArray& geometry);
    bool FilesWindowVisible() const { return filesVisible_; }
    void SetFilesWindowVisible(bool visible);
    WindowPlacement ConsolePlacement() const { return console_; }
    // Stored only when the length differs, or, with an equal non-zero length, the normal
    // rectangle or the show command.
    void SetConsolePlacement(const WindowPlacement& placement);
    QByteArray FreeMemGeometry() const { return freeMemGeometry_; }
    void SetFreeMemGeometry(const QByteArray& geometry);
    bool FreeMemVisible() const { return freeMemVisible_; }
    void SetFreeMemVisible(bool visible);
    bool FreeMemHex() const { return freeMemHex_; }
    void SetFreeMemHex(bool hex);

    // Marks the owner modified when there is one.
    void SetModified();

private:
    void ReadGeometry(const IniFile& file);
    void ReadState(const IniFile& file);
    void ReadOptions(const IniFile& file);
    void ReadFilesWindow(const IniFile& file);
    void ReadConsoleWindow(const IniFile& file);
    void ReadFreeMemWindow(const IniFile& file);
    void WriteGeometry(IniFile& file) const;
    void WriteState(IniFile& file) const;
    void WriteOptions(IniFile& file) const;
    void WriteFilesWindow(IniFile& file) const;
    void WriteConsoleWindow(IniFile& file) const;
    void WriteFreeMemWindow(IniFile& file) const;
    template <typename T>
    void Change(T& member, const T& value);

    BaseProject* owner_;
    QByteArray geometry_;
    QByteArray state_;
    bool ioToolTips_ = true;
    bool callStackHex_ = false;
    bool evalDialogHex_ = false;
    int showRegisters_ = ShowRegistersAuto;
    QByteArray filesGeometry_;
    bool filesVisible_ = false;
    WindowPlacement console_;
    QByteArray freeMemGeometry_;
    bool freeMemVisible_ = false;
    bool freeMemHex_ = false;
};

}  // namespace projects
