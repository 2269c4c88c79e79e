#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of links

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the chain of symbolic links that starts at path; a name that does not exist (yet)
// ends the chain. Returns false with errno set on a loop or an unreadable link.
bool FollowLinks(std::string& path) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0) return false;
        std::string next(link, size_t(n));
        path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

bool WriteAllAt(int fd, const char* data, size_t length, off_t position) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= size_t(n);
        position += n;
    }
    return true;
}

void Wipe(std::string& bytes) {
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

// Folder entries are made durable by a sync of the folder itself. Some file systems refuse to
// sync a folder; the rename has happened then and the failure is not the caller's concern.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

const char* StatusText(AtomicFile::Status status) {
    switch (status) {
    case AtomicFile::Status::Ok: return "no error";
    case AtomicFile::Status::TargetIsFolder: return "the target is a folder";
    case AtomicFile::Status::CannotCreate: return "cannot create a temporary file for";
    case AtomicFile::Status::CannotWrite: return "cannot write";
    case AtomicFile::Status::CannotSync: return "cannot finish writing";
    case AtomicFile::Status::CannotRename: return "cannot replace";
    }
    return "cannot write";
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

AtomicFile::Status AtomicFile::Fail(Status status, int error) {
    last_ = status;
    error_ = error;
    Discard();
    return status;
}

AtomicFile::Status AtomicFile::Create(const std::string& target, const Options& options) {
    Discard();
    last_ = Status::Ok;
    error_ = 0;
    path_ = target;
    if (!FollowLinks(path_)) return Fail(Status::CannotCreate, errno);
    struct stat old;
    const bool exists = ::stat(path_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return Fail(Status::TargetIsFolder, EISDIR);

    // The temporary file is created with O_EXCL under a name of our own, so that the kernel
    // applies the umask to the default mode; a clash with another writer just tries the next name.
    const mode_t createMode = options.ownerOnly ? 0600 : 0666;
    static std::atomic<unsigned> counter{0};
    // The name is cut so that the temporary name stays within the 255 bytes a folder entry may have.
    const std::string stem = FolderOf(path_) + "/." + BaseNameOf(path_).substr(0, 200) + ".";
    for (int attempt = 0; fd_ < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%d-%u.tmp", int(::getpid()), counter++);
        temporary_ = stem + suffix;
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
            const int error = errno;
            temporary_.clear();
            return Fail(Status::CannotCreate, error);
        }
    }

    struct stat from;
    int mode = -1;
    if (options.ownerOnly) mode = 0600;
    else if (!options.modeFrom.empty() && ::stat(options.modeFrom.c_str(), &from) == 0)
        mode = int(from.st_mode & 07777);
    else if (exists)
        mode = int(old.st_mode & 07777);
    if (mode >= 0 && ::fchmod(fd_, mode_t(mode)) != 0) return Fail(Status::CannotCreate, errno);
    return Status::Ok;
}

AtomicFile::Status AtomicFile::Flush() {
    const uint64_t start = size_ - buffer_.size();
    const bool ok = WriteAllAt(fd_, buffer_.data(), buffer_.size(), off_t(start));
    Wipe(buffer_);
    return ok ? Status::Ok : Fail(Status::CannotWrite, errno);
}

AtomicFile::Status AtomicFile::Write(const void* data, size_t length) {
    if (fd_ < 0) return Fail(Status::CannotWrite, EBADF);
    buffer_.append(static_cast<const char*>(data), length);
    size_ += length;
    return buffer_.size() >= kBufferSize ? Flush() : Status::Ok;
}

AtomicFile::Status AtomicFile::WriteAt(uint64_t position, const void* data, size_t length) {
    if (fd_ < 0) return Fail(Status::CannotWrite, EBADF);
    if (position > size_ || length > size_ - position) return Fail(Status::CannotWrite, EINVAL);
    const uint64_t buffered = size_ - buffer_.size();
    if (position >= buffered) {
        std::memcpy(buffer_.data() + (position - buffered), data, length);
        return Status::Ok;
    }
    if (Status status = Flush(); status != Status::Ok) return status;
    return WriteAllAt(fd_, static_cast<const char*>(data), length, off_t(position))
               ? Status::Ok
               : Fail(Status::CannotWrite, errno);
}

AtomicFile::Status AtomicFile::Commit() {
    if (fd_ < 0) return Fail(Status::CannotWrite, EBADF);
    if (Status status = Flush(); status != Status::Ok) return status;
    int result;
    while ((result = ::fsync(fd_)) != 0 && errno == EINTR) {
    }
    if (result != 0) return Fail(Status::CannotSync, errno);
    // close() is not retried: on Linux the descriptor is gone even when it reports EINTR.
    result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return Fail(Status::CannotSync, errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return Fail(Status::CannotRename, errno);
    temporary_.clear();
    SyncFolder(FolderOf(path_));
    return Status::Ok;
}

void AtomicFile::Discard() {
    Wipe(buffer_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    size_ = 0;
}

std::string AtomicFile::ErrorText() const {
    if (last_ == Status::Ok) return {};
    std::string text = StatusText(last_);
    if (last_ == Status::TargetIsFolder) return text + ": " + path_;
    return text + " " + path_ + ": " + std::strerror(error_);
}

AtomicFile::Status AtomicFile::Replace(const std::string& target, std::string_view bytes,
                                       const Options& options, std::string* errorText) {
    AtomicFile file;
    Status status = file.Create(target, options);
    if (status == Status::Ok) status = file.Write(bytes);
    if (status == Status::Ok) status = file.Commit();
    if (status != Status::Ok && errorText) *errorText = file.ErrorText();
    return status;
}

}  // namespace platform
