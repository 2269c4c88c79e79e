/*
 * Translates Windows drive names into Linux paths and gives each drive letter a current folder,
 * although the process has only one. The current drive's folder lives in the process and is read
 * with getcwd, while driveFolders keeps those of drives that were left. SetCurrentDrive and
 * ChangeFolder move folders between the two places: they save the old one, call chdir and drop the
 * new drive's entry. The functions that touch this state take driveMutex once and then call
 * helpers that expect it held, as std::mutex cannot be locked twice by one thread. DriveFolder
 * takes no lock, so it may be called with or without it.
 */
#include "platform/DrivePaths.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Registry.h"

namespace platform {

namespace {

constexpr int kDriveC = 3;
constexpr const char* kDrivesKey = "Software\\Velmora\\SelvandorV7\\Drives";

// Guards currentDrive, driveFolders and the changes of the process's current folder.
std::mutex driveMutex;
int currentDrive = kDriveC;
std::map<int, std::string> driveFolders;  // current folders of the drives that are not current

// Both 'c' and 'C' give 3. A character that is no letter gives 0, which HasDrive and DriveFolder
// treat as no drive.
int DriveOfLetter(char letter) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) return 0;
    return std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1;
}

bool HasDrive(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' && DriveOfLetter(name[0]) != 0;
}

// Adds a slash only when the folder does not end in one: "/" and "usr" give "/usr", not "//usr".
std::string Join(const std::string& folder, std::string_view rest) {
    if (rest.empty()) return folder;
    if (!folder.empty() && folder.back() == '/') return folder + std::string(rest);
    return folder + "/" + std::string(rest);
}

std::optional<std::string> WorkingFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
        // ERANGE means that the path did not fit, so the buffer doubles; a buffer already over 1
        // MiB ends the attempts, as does any other error.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// The current folder of a drive as a Linux path.
std::optional<std::string> DriveCurrentFolder(int drive) {
    if (drive == currentDrive) return WorkingFolder();
    const auto known = driveFolders.find(drive);
    if (known != driveFolders.end()) return known->second;
    // A drive not yet entered starts in its root folder.
    return DriveFolder(drive);
}

std::optional<std::string> HostPathLocked(std::string_view name);

}  // namespace

int CurrentDrive() {
    std::lock_guard lock(driveMutex);
    return currentDrive;
}

std::optional<std::string> DriveFolder(int drive) {
    if (drive == kDriveC) return std::string("/");
    // This also keeps the letter computed below within A to Z.
    if (drive < 1 || drive > 26) return std::nullopt;
    RegKey key = nullptr;
    if (RegOpenKey(RegRootKey(RegCurrentUser), kDrivesKey, RegRead, &key) != RegSuccess)
        return std::nullopt;
    const char name[2] = {char('A' + drive - 1), 0};
    char data[4096];
    uint32_t type = 0;
    uint32_t size = sizeof data;
    const int32_t status = RegQueryValue(key, name, &type, data, &size);
    RegCloseKey(key);
    if (status != RegSuccess || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return std::nullopt;
    // The stored size may count terminating zeros; they are stripped so that comparing and joining
    // see only the path.
    std::string folder(data, size);
    while (!folder.empty() && folder.back() == '\0') folder.pop_back();
    if (folder.empty()) return std::nullopt;
    return folder;
}

bool SetCurrentDrive(int drive) {
    std::lock_guard lock(driveMutex);
    if (drive == currentDrive) return true;
    if (!DriveFolder(drive)) return false;
    const std::optional<std::string> target = DriveCurrentFolder(drive);
    // This must be read before chdir, after which getcwd would report the new drive's folder.
    const std::optional<std::string> here = WorkingFolder();
    if (!target || chdir(target->c_str()) != 0) return false;
    // State changes only after chdir has succeeded, so a failure leaves the old drive current. If
    // the old folder could not be read, that drive has no entry and starts at its root next time.
    if (here) driveFolders[currentDrive] = *here;
    driveFolders.erase(drive);
    currentDrive = drive;
    return true;
}

std::optional<std::string> HostPath(std::string_view name) {
    std::lock_guard lock(driveMutex);
    return HostPathLocked(name);
}

namespace {

// The caller must hold driveMutex.
std::optional<std::string> HostPathLocked(std::string_view name) {
    if (HasDrive(name)) {
        const int drive = DriveOfLetter(name[0]);
        const std::optional<std::string> root = DriveFolder(drive);
        if (!root) return std::nullopt;
        const std::string rest = WithSlashes(name.substr(2));
        // With D: at "/srv/d", "D:\a\b" becomes "/srv/d/a/b"; the leading slash is cut because
        // Join adds its own.
        if (!rest.empty() && rest[0] == '/') return Join(*root, std::string_view(rest).substr(1));
        // The process already stands in this drive's folder, so a relative path is enough; a bare
        // "C:" becomes "." rather than an empty path.
        if (drive == currentDrive) return rest.empty() ? std::string(".") : rest;
        const std::optional<std::string> folder = DriveCurrentFolder(drive);
        if (!folder) return std::nullopt;
        return Join(*folder, rest);
    }
    std::string path = WithSlashes(name);
    // On C: the root is "/", so such a path is already right.
    if (!path.empty() && path[0] == '/' && currentDrive != kDriveC) {
        const std::optional<std::string> root = DriveFolder(currentDrive);
        if (!root) return std::nullopt;
        return Join(*root, std::string_view(path).substr(1));
    }
    return path;
}

}  // namespace

std::optional<std::string> CurrentFolderText(int drive) {
    std::lock_guard lock(driveMutex);
    if (drive == 0) drive = currentDrive;
    const std::optional<std::string> root = DriveFolder(drive);
    if (!root) return std::nullopt;
    const std::optional<std::string> folder = DriveCurrentFolder(drive);
    if (!folder) return std::nullopt;
    // A root stored as "/srv/d/" must compare equal to "/srv/d"; a lone "/" is kept.
    std::string base = *root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string below;
    char letter = char('A' + drive - 1);
    if (base == "/" ) {
        below = folder->substr(1);
    } else if (folder->compare(0, base.size(), base) == 0 &&
               (folder->size() == base.size() || (*folder)[base.size()] == '/')) {
        // With base "/srv/d", "/srv/d/a" leaves "a" and the base itself leaves nothing. The test
        // for a following slash keeps "/srv/data" from counting as below "/srv/d".
        below = folder->size() > base.size() ? folder->substr(base.size() + 1) : "";
    } else {
        letter = 'C';  // outside the drive's folder: shown from the root
        below = folder->substr(1);
    }
    for (char& c : below)
        if (c == '/') c = '\\';
    return std::string(1, letter) + ":\\" + below;
}

int ChangeFolder(std::string_view name) {
    std::lock_guard lock(driveMutex);
    const std::optional<std::string> path = HostPathLocked(name);
    if (!path) return ENODEV;
    const std::string resolved = ResolveExistingPath(*path);
    if (HasDrive(name)) {
        const int drive = DriveOfLetter(name[0]);
        // The path was worked out while the old drive was still current, so "D:x" was taken from
        // D's own remembered folder.
        if (drive != currentDrive) {
            const std::optional<std::string> here = WorkingFolder();
            if (chdir(resolved.c_str()) != 0) return errno;
            if (here) driveFolders[currentDrive] = *here;
            driveFolders.erase(drive);
            currentDrive = drive;
            return 0;
        }
    }
    // Without a change of drive, the process's folder is all there is to update.
    return chdir(resolved.c_str()) == 0 ? 0 : errno;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    // "x.*" also matches "x" (a name without an extension), as Windows listings do.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos &&
        MatchesPattern(pattern.substr(0, pattern.size() - 2), name))
        return true;
    // Iterative wildcard match with one back-tracking point for the last "*".
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the rest is tried again.
            // For "*.bas" and "a.b.bas", ".b" fits at the first dot, then 'a' fails against '.',
            // and the retries move on until ".bas" fits the end.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so only stars may remain: "a*" matches "a", but "a?" does not.
    return p == pattern.size();
}

}  // namespace platform
