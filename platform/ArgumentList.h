// Command-line arguments handed out one at a time, from the process's argument vector or from one
// command-line string, with response files: an argument @name stands for the lines of the file
// name, one argument per line, which may name further response files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace platform {

class ArgumentList {
public:
    // Response files may include each other this deep; a deeper @ (a file that includes itself,
    // directly or through others) raises a FatalError.
    static constexpr int maxResponseFileDepth = 32;

    // Vector form; the first entry (the program's name) is skipped when the count is not 0.
    ArgumentList(int argc, const char* const* argv);
    // String form, split by the usual command-line rules (blanks, double quotes, backslashes);
    // the list keeps its own copy. A null or empty string gives a list without arguments.
    explicit ArgumentList(const char* commandLine);
    ~ArgumentList();
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;

    // The next argument, or null when none is left; valid until the next call. With expand
    // false, arguments that begin with "@" come back like others. Raises FatalError when a
    // response file cannot be opened, nests too deeply or has a line with an unmatched quote.
    const char* Next(bool expand);
    // String form only: splits the next argument off into the current token; false at the end.
    bool NextToken();
    // Makes the named response file the innermost one. A relative name is looked for first in the
    // folder of the enclosing response file, then against the current folder.
    void OpenResponseFile(const std::string& name);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct ResponseFile {
        std::string name;
        std::unique_ptr<std::FILE, FileCloser> file;
        std::string line;
        std::unique_ptr<ResponseFile> enclosing;
        int depth = 1;
    };

    bool ReadLine(ResponseFile& rf);

    std::unique_ptr<ResponseFile> responseFile_;  // the innermost open response file
    int argumentsLeft_ = 0;                       // vector entries left; -1 for the string form
    const char* const* vector_ = nullptr;         // the next vector entry
    std::string string_;                          // string form: the list's copy of the string
    size_t stringPosition_ = 0;                   // string form: the next character
    std::string token_;                           // string form: the current token
    std::string argument_;                        // the argument last returned
};

}  // namespace platform
