/*
 * Output text is gathered in a memory stream and handed to an AtomicFile only at commit, so a run
 * that fails leaves the old target as it was. The binary writers keep a 32-bit position and a
 * highest position over that stream or over a caller's buffer, and their failures end in an
 * exception. Discard is the common way out of commit, failure, reopening and destruction. The free
 * functions keep inputs from being named as outputs and delete what earlier runs left.
 */
#include "compiler/front/OutputFiles.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Messages.h"
#include "platform/FileNames.h"

#include <cstring>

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
        // A relative target counts from the folder of the link: out/list pointing to a.lst becomes
        // out/a.lst, while a link named without a slash leaves the target as it is.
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
    // The error flag is read before the stream is closed, and closing must come before text_ and
    // size_ are used, since a memory stream settles them only when flushed or closed.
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
    // Success passes here as well, to free the text, so the copy for the caller has to be made
    // before.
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

// ---- Binary stream ----------------------------------------------------------------------------

void OutputFile::Open(Compilation& c, const std::string& name)
{
    compilation_ = &c;
    buffer_ = nullptr;
    position_ = 0;
    highest_ = 0;
    if (!Open(name))
        ReportFatalError(c, 33, name);
}

void OutputFile::Attach(std::vector<uint8_t>& buffer)
{
    // An unfinished file is dropped. The buffer is not emptied: writes go over its old bytes from
    // position 0, and it must outlive its use here.
    Discard();
    buffer_ = &buffer;
    position_ = 0;
    highest_ = 0;
}

void OutputFile::WriteFailed()
{
    Discard();
    if (!compilation_)
        throw CompilerExit{1};
    ReportFatalError(*compilation_, 35);
}

void OutputFile::Write(const void* bytes, size_t count)
{
    // Comparing with the room left avoids a sum that wraps: at position 4294967290 five bytes
    // still fit and six fail.
    if (count > UINT32_MAX - position_)
        WriteFailed();
    if (stream_ && fwrite(bytes, 1, count, stream_) != count)
        WriteFailed();
    if (buffer_) {
        if (buffer_->size() < position_ + count)
            buffer_->resize(position_ + count);
        if (count != 0)
            memcpy(buffer_->data() + position_, bytes, count);
    }
    position_ += static_cast<uint32_t>(count);
    // Going back to patch does not shrink the size: 10 bytes written, then 4 at offset 2, leave
    // position 6 and size 10.
    if (position_ > highest_)
        highest_ = position_;
}

void OutputFile::PutByte(uint8_t value)
{
    Write(&value, 1);
}

void OutputFile::Seek(int64_t offset, int origin)
{
    int64_t base = 0;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position_; break;
    case SEEK_END: base = highest_; break;
    default: return;
    }
    int64_t target = base + offset;
    if (target < 0 || target > UINT32_MAX)
        WriteFailed();
    if (stream_) {
        // The memory stream cannot seek past what it holds: pad with zeros first.
        if (target > highest_) {
            // With size 10 and target 14, four zeros are written; the gap counts in the size even
            // if no write follows.
            if (fseek(stream_, highest_, SEEK_SET) != 0)
                WriteFailed();
            for (int64_t at = highest_; at < target; ++at) {
                if (fputc(0, stream_) == EOF)
                    WriteFailed();
            }
        }
        if (fseek(stream_, static_cast<long>(target), SEEK_SET) != 0)
            WriteFailed();
    }
    position_ = static_cast<uint32_t>(target);
    if (position_ > highest_)
        highest_ = position_;
}

void OutputFile::Close()
{
    // A memory stream closed at an earlier position reports only the bytes up to there, so without
    // the seek a header patched last would cut the file short.
    if (stream_) {
        // The file holds everything up to the highest position written.
        if (fseek(stream_, highest_, SEEK_SET) != 0 || !Commit())
            WriteFailed();
    }
    buffer_ = nullptr;
}

bool IsCompilationInput(const Compilation& c, const std::string& name)
{
    // No output of that kind: nothing to look up on the disk.
    if (name.empty())
        return false;
    if (platform::SameExistingFile(name, platform::ResolveExistingPath(c.options.inputFileName)) ||
        platform::SameExistingFile(name, c.options.configFileName))
        return true;
    for (int index = 0; index < c.source.FileCount(); ++index) {
        const char* input = c.source.FileName(index);
        if (input && platform::SameExistingFile(name, input))
            return true;
    }
    return false;
}

void RefuseOutputsOverInputs(Compilation& c)
{
    std::string* names = c.options.outputNames;
    if (IsCompilationInput(c, names[outError])) {
        // Copied because the name is cleared before the message that quotes it.
        const std::string name = names[outError];
        names[outError].clear();
        ReportFatalError(c, 33, name);
    }
    for (int kind = 0; kind < outCount; ++kind) {
        if (IsCompilationInput(c, names[kind]))
            ReportFatalError(c, 33, names[kind]);
    }
}

bool RemoveOutputFile(const std::string& name)
{
    std::string path = ResolveOutputPath(name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    // A device or FIFO is no output of an earlier run: it is written in place, never deleted.
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return true;
    // A link still found here is one whose chain was not followed to its end; the link itself is
    // deleted.
    return unlink(path.c_str()) == 0;
}

}  // namespace compiler
