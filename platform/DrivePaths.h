// Drive letters and Windows-style names of terminal programs on Linux.
//
// The one mapping:
//   - "\" and "/" both separate folders.
//   - Drive C: is the Linux root "/". Drive letter X: (A to Z) is the folder named by the
//     string value "X" under HKEY_CURRENT_USER "Software\Velmora\SelvandorV7\Drives"; a letter
//     without such a value (other than C) is no drive.
//   - "X:\rest" is rest below X's folder; "X:rest" is rest below X's current folder; "\rest" is
//     rest below the current drive's folder; any other name is used as given, relative to the
//     process's current folder.
//   - The current drive starts as C:. The current folder of the current drive is the process's
//     current folder; every other drive keeps its own current folder (its root at first), as
//     Windows does.
//   - Folder names are shown the Windows way: "X:\" and the path below X's folder with "\"
//     separators; a folder outside the current drive's folder is shown below C:.
//   - Patterns for listings match names without regard to ASCII case: "*" any run of
//     characters, "?" one character; a pattern ending in ".*" also matches names without a dot
//     ("*.*" matches every name).
// Process-wide; the functions may be called from any thread (one lock guards the current drive,
// the drives' current folders and the process's current folder they stand for).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Drive numbers: 1 for A, 2 for B, 3 for C and so on.
int CurrentDrive();
// The folder a drive letter stands for, or nothing when the drive has none.
std::optional<std::string> DriveFolder(int drive);
// Makes the drive current (and its current folder the process's); false when it has no folder
// or its current folder cannot be entered.
bool SetCurrentDrive(int drive);

// The Linux path of a name; nothing when it names a drive without a folder.
std::optional<std::string> HostPath(std::string_view name);

// The current folder of the drive (0: the current drive) in Windows form, or nothing when the
// drive has no folder or the folder cannot be read.
std::optional<std::string> CurrentFolderText(int drive);

// Enters the folder; a name with a drive letter sets that drive's current folder and makes the
// drive current. Returns 0 or the errno of the failure (ENODEV: a drive without folder).
int ChangeFolder(std::string_view name);

// True when the file name matches the listing pattern's last component.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace platform
