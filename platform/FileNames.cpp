/*
 * Finds files whose names may differ in separators or letter case, and tells whether two paths
 * reach one file. OpenExistingFile goes through ResolveExistingPath, which normalises with
 * WithSlashes and searches the folder only when the exact name fails. SameExistingFile does no
 * such search and takes its paths as they stand.
 */
#include "platform/FileNames.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace platform {

std::string WithSlashes(std::string_view name) {
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string ResolveExistingPath(std::string_view name) {
    std::string path = WithSlashes(name);
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) == 0) return path;

    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return path;

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return path;
    std::string match;
    while (const dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, leaf.c_str()) == 0) {
            // If "A.TXT" and "a.txt" both exist and "A.txt" is asked for, whichever readdir yields
            // first wins.
            match = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    if (match.empty()) return path;
    return slash == std::string::npos ? match : path.substr(0, slash + 1) + match;
}

FILE* OpenExistingFile(std::string& name, const char* mode) {
    std::string path = ResolveExistingPath(name);
    struct stat info;
    // On Linux fopen can open a folder for reading, so folders are turned away here.
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
    FILE* file = std::fopen(path.c_str(), mode);
    if (file) name = path;
    return file;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 &&
           ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace platform
