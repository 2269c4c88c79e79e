// Replaces a file as a whole, so that a failure at any point leaves the old file as it was and a
// reader never sees a half-written one: the new contents go to a temporary file in the target's
// folder, which is synced, renamed over the target and followed by a sync of the folder.
//
// A target that is a symbolic link is not replaced itself: the file it leads to (through any
// chain of links) is, so that the link keeps pointing at the new contents. A target that is a
// folder is refused before anything is created.
//
// Only a regular file (or a name that does not exist yet) is replaced. A character device or a
// FIFO is written in place instead: the whole contents in one go at the commit, so a failed write
// (a full device, a reader that went away) is CannotWrite; a FIFO without a reader cannot be
// opened (CannotCreate). Any other kind of file (block device, socket) is refused with
// CannotCreate: a rename over it would put a regular file in its place.
//
// A writer that was killed leaves its temporary file behind; the next Create of the same target
// removes the temporaries whose process no longer exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class AtomicFile {
public:
    enum class Status {
        Ok,
        TargetIsFolder,  // the target (after following links) is a folder
        CannotCreate,    // the temporary file (or an in-place target) cannot be created or opened
        CannotWrite,
        CannotSync,      // the data could not be flushed, synced or closed
        CannotRename,    // the finished file could not take the target's place
    };

    struct Options {
        // Permission bits 0600 whatever the umask, from the moment the file exists (secrets).
        bool ownerOnly = false;
        // Otherwise the new file takes the permission bits of this file when it exists, else those
        // of the old target when there is one, else 0666 less the umask.
        std::string modeFrom;
    };

    AtomicFile() = default;
    // An uncommitted temporary file is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for the target. Any file begun earlier is discarded.
    Status Create(const std::string& target, const Options& options);
    Status Create(const std::string& target) { return Create(target, Options{}); }
    // Appends bytes.
    Status Write(const void* data, size_t length);
    Status Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Overwrites bytes already written, at a position counted from the file's start.
    Status WriteAt(uint64_t position, const void* data, size_t length);
    // Bytes written so far (the size of the new file).
    uint64_t Size() const { return size_; }
    // Syncs and closes the temporary file, renames it over the target and syncs the folder. On
    // failure the temporary file is removed and the target is left as it was.
    Status Commit();
    // Drops the temporary file; the target is left as it was.
    void Discard();

    // The file that the commit replaces (the target with its links followed).
    const std::string& Path() const { return path_; }
    // True when the target is a device or FIFO that the commit writes in place.
    bool InPlace() const { return inPlace_; }
    // The errno of the last failure.
    int Error() const { return error_; }
    // A readable explanation of the last failure, naming the target.
    std::string ErrorText() const;

    // Create, Write and Commit of a whole file in one call; errorText (when given) receives
    // ErrorText() on failure.
    static Status Replace(const std::string& target, std::string_view bytes,
                          const Options& options, std::string* errorText = nullptr);

private:
    Status Fail(Status status, int error);
    Status Flush();
    // Opens a device or FIFO (its mode, device and inode as the look at the name found them).
    Status OpenInPlace(uint32_t mode, uint64_t device, uint64_t inode);
    Status CommitInPlace();

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    bool inPlace_ = false;  // fd_ is the target itself; everything stays buffered until the commit
    uint64_t size_ = 0;
    std::string buffer_;  // bytes not yet written to the file; wiped when written
    Status last_ = Status::Ok;
    int error_ = 0;
};

}  // namespace platform
