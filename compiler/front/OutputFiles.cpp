#include "compiler/front/OutputFiles.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace compiler {

std::string ResolveOutputPath(const std::string& name)
{
    // At most as many links as the system follows itself; a longer chain or a loop leaves the
    // last link, which the write then replaces.
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            break;
        std::string next(target, static_cast<size_t>(length));
        if (next[0] != '/') {
            size_t slash = path.rfind('/');
            if (slash != std::string::npos)
                next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    return path;
}

FILE* OpenOutputTemporary(const std::string& path, std::string& temporaryName)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return nullptr;
    temporaryName = path + ".tmp";
    return fopen(temporaryName.c_str(), "w");
}

bool CommitOutputTemporary(FILE* file, const std::string& temporaryName, const std::string& path,
                           FILE* copyOnFailure)
{
    bool failed = ferror(file) != 0;
    failed |= fclose(file) != 0;
    if (!failed && rename(temporaryName.c_str(), path.c_str()) == 0)
        return true;
    if (copyOnFailure) {
        if (FILE* written = fopen(temporaryName.c_str(), "r")) {
            char buffer[4096];
            for (size_t count; (count = fread(buffer, 1, sizeof buffer, written)) > 0;)
                fwrite(buffer, 1, count, copyOnFailure);
            fclose(written);
            fflush(copyOnFailure);
        }
    }
    remove(temporaryName.c_str());
    return false;
}

bool RemoveOutputFile(const std::string& name)
{
    std::string path = ResolveOutputPath(name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    return unlink(path.c_str()) == 0;
}

}  // namespace compiler
