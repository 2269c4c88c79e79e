#include "compiler/front/OutputFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace compiler {

namespace {

// The path that a deletion of the name reaches: symbolic links followed. A chain longer than the
// system follows itself, or a loop, leaves the last link.
std::string ResolveOutputPath(const std::string& name)
{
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

}  // namespace

OutputFile::~OutputFile()
{
    Discard();
}

bool OutputFile::Open(const std::string& name)
{
    Discard();
    if (file_.Create(name) != platform::AtomicFile::Status::Ok)
        return false;
    // The text is held in memory until the commit hands it to the file.
    stream_ = open_memstream(&text_, &size_);
    if (stream_)
        return true;
    file_.Discard();
    return false;
}

void OutputFile::CloseStream()
{
    if (stream_)
        fclose(stream_);
    stream_ = nullptr;
}

bool OutputFile::Commit(FILE* copyOnFailure)
{
    bool failed = !stream_ || ferror(stream_) != 0;
    CloseStream();
    if (!failed) {
        failed = file_.Write(text_, size_) != platform::AtomicFile::Status::Ok ||
                 file_.Commit() != platform::AtomicFile::Status::Ok;
    }
    if (failed && copyOnFailure && text_) {
        fwrite(text_, 1, size_, copyOnFailure);
        fflush(copyOnFailure);
    }
    Discard();
    return !failed;
}

void OutputFile::Discard()
{
    CloseStream();
    free(text_);
    text_ = nullptr;
    size_ = 0;
    file_.Discard();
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
