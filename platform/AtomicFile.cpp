#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// True when the text is one or more decimal digits.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Removes the temporary files that writers of the same target left when they were killed: the
// names stem + "<pid>-<n>.tmp" (stem being "." + the target's name + ".") whose process no longer
// exists, when they are regular files of this user. A live process (or one of another user,
// which kill cannot probe) keeps its file.
void RemoveStaleTemporaries(const std::string& folder, const std::string& stem) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string_view tail = ".tmp";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= stem.size() + tail.size() || name.substr(0, stem.size()) != stem ||
            name.substr(name.size() - tail.size()) != tail)
            continue;
        const std::string_view middle =
            name.substr(stem.size(), name.size() - stem.size() - tail.size());
        const size_t dash = middle.find('-');
        if (dash == std::string_view::npos || dash > 9 || !AllDigits(middle.substr(0, dash)) ||
            !AllDigits(middle.substr(dash + 1)))
            continue;
        const pid_t pid = pid_t(std::stol(std::string(middle.substr(0, dash))));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.c_str());
    }
    ::closedir(dir);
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
    if (exists && !S_ISREG(old.st_mode)) return OpenInPlace(old.st_mode, old.st_dev, old.st_ino);

    // The temporary file is created with O_EXCL under a name of our own, so that the kernel
    // applies the umask to the default mode; a clash with another writer just tries the next name.
    const mode_t createMode = options.ownerOnly ? 0600 : 0666;
    static std::atomic<unsigned> counter{0};
    // The name is cut so that the temporary name stays within the 255 bytes a folder entry may have.
    const std::string stem = "." + BaseNameOf(path_).substr(0, 200) + ".";
    RemoveStaleTemporaries(FolderOf(path_), stem);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%d-%u.tmp", int(::getpid()), counter++);
        temporary_ = FolderOf(path_) + "/" + stem + suffix;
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

// A device or FIFO is opened as it is, never created, truncated or renamed over. O_NONBLOCK
// makes the open of a FIFO without a reader fail at once (ENXIO) instead of waiting for one; the
// writes then block as usual.
AtomicFile::Status AtomicFile::OpenInPlace(uint32_t mode, uint64_t device, uint64_t inode) {
    if (!S_ISCHR(mode) && !S_ISFIFO(mode))
        return Fail(Status::CannotCreate, S_ISSOCK(mode) ? ENXIO : EINVAL);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return Fail(Status::CannotCreate, errno);
    inPlace_ = true;
    struct stat opened;
    if (::fstat(fd_, &opened) != 0) return Fail(Status::CannotCreate, errno);
    // The name may have been replaced between the look and the open.
    if (opened.st_dev != device || opened.st_ino != inode)
        return Fail(Status::CannotCreate, EAGAIN);
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Fail(Status::CannotCreate, errno);
    return Status::Ok;
}

AtomicFile::Status AtomicFile::CommitInPlace() {
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(Status::CannotWrite, n == 0 ? EIO : errno);
        data += n;
        left -= size_t(n);
    }
    Wipe(buffer_);
    const int result = ::close(fd_);
    fd_ = -1;
    inPlace_ = false;
    if (result != 0) return Fail(Status::CannotSync, errno);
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
    return buffer_.size() >= kBufferSize && !inPlace_ ? Flush() : Status::Ok;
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
    if (inPlace_) return CommitInPlace();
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
    inPlace_ = false;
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
