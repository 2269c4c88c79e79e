// The files that the front end writes itself (the error file and the listing) and the outputs
// that it deletes: a file is put in place as a whole, a symbolic link is followed to the file it
// names, and a folder is never written over or deleted.
#pragma once

#include "platform/AtomicFile.h"

#include <cstdio>
#include <string>

namespace compiler {

// An output written through a standard-I/O stream and put in place as a whole when committed;
// until then the target stays as it was.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Begins the file; false when the name (its links followed) is a folder or the file cannot be
    // created.
    bool Open(const std::string& name);
    // The stream to write to while the file is open.
    FILE* Stream() const { return stream_; }
    // Puts what was written in place; false on any failure, the text written then being copied
    // to the given stream (when not null).
    bool Commit(FILE* copyOnFailure = nullptr);
    // Drops what was written.
    void Discard();

private:
    void CloseStream();

    platform::AtomicFile file_;
    FILE* stream_ = nullptr;
    char* text_ = nullptr;  // what the stream holds, once it is closed
    size_t size_ = 0;
};

// Deletes an output file of an earlier run (through a symbolic link, the file it names); true
// when there is none left. A folder is not deleted.
bool RemoveOutputFile(const std::string& name);

}  // namespace compiler
