// The files that the front end writes itself (the error file and the listing) and the outputs
// that it deletes: a file is put in place as a whole, a symbolic link is followed to the file it
// names, and a folder is never written over or deleted.
#pragma once

#include "platform/AtomicFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compiler {

class Compilation;

// What a binary output stream is used for; only the debug kind changes what a writer writes.
enum OutputStreamKind : uint8_t {
    streamImage = 0,
    streamExecutable = 1,
    streamDebug = 2,
};

// An output written through a standard-I/O stream and put in place as a whole when committed;
// until then the target stays as it was.
//
// The writers of the binary output files use it as a stream with a position: to a file, to a
// caller's memory buffer (Attach), or to both; sizes written earlier are patched by seeking back.
// Their failures end the compilation with messages 33 (open) and 35 (write, seek, close).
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

    // ---- Binary stream ----
    // Opens the named file for binary writing; position, size and buffer start afresh.
    void Open(Compilation& c, const std::string& name);
    // A memory-only stream into the buffer (grown as needed), position and size 0.
    void Attach(std::vector<uint8_t>& buffer);
    void Write(const void* bytes, size_t count);
    void PutByte(uint8_t value);
    // Origin SEEK_SET, SEEK_CUR or SEEK_END (from the size); any other origin changes nothing.
    void Seek(int64_t offset, int origin);
    uint32_t Tell() const { return position_; }
    uint32_t Size() const { return highest_; }
    // Puts the file in place (when one is open) and forgets it.
    void Close();

    OutputStreamKind outputKind = streamImage;
    uint32_t stringBlockOffset = 0;  // running offset of the string block being written

private:
    void CloseStream();
    [[noreturn]] void WriteFailed();

    Compilation* compilation_ = nullptr;  // reports the failures of the binary stream
    std::vector<uint8_t>* buffer_ = nullptr;
    uint32_t position_ = 0;
    uint32_t highest_ = 0;

    platform::AtomicFile file_;
    FILE* stream_ = nullptr;
    char* text_ = nullptr;  // what the stream holds, once it is closed
    size_t size_ = 0;
};

// True when the name reaches the same file as one of the compilation's inputs: the source file,
// the include files read so far and the card configuration file.
bool IsCompilationInput(const Compilation& c, const std::string& name);

// Ends the compilation with message 33 when an output named on the command line is one of the
// inputs, before anything is written or deleted; an error file that is an input is forgotten
// first, so that the message goes to standard error.
void RefuseOutputsOverInputs(Compilation& c);

// Deletes an output file of an earlier run (through a symbolic link, the file it names); true
// when there is none left. A folder is not deleted; a device or FIFO is left alone (true).
bool RemoveOutputFile(const std::string& name);

}  // namespace compiler
