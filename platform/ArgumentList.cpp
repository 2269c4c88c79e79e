/*
 * Hands out program arguments one by one from an argument vector or a single string, reading
 * response files in between. Next takes its candidate from the innermost open response file, or
 * from the vector or NextToken when none is open. An "@" candidate goes to OpenResponseFile, which
 * puts the new file on top of a chain linked through enclosing; the loop then reads from it. At
 * its end the file is popped and its includer continues where it stopped.
 */
#include "platform/ArgumentList.h"
#include "platform/FileNames.h"

#include "errors/Errors.h"

#include <cstdlib>
#include <filesystem>

using cardcomm::FatalError;

namespace platform {

namespace {

// A fixed set of characters, so the result does not depend on the locale and negative char values
// are harmless.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trimmed(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

}  // namespace

ArgumentList::ArgumentList(int argc, const char* const* argv) {
    if (argc > 0 && argv) {
        argumentsLeft_ = argc - 1;
        vector_ = argv + 1;
    }
}

ArgumentList::ArgumentList(const char* commandLine) : argumentsLeft_(-1) {
    if (commandLine) string_ = commandLine;
}

ArgumentList::~ArgumentList() {
    // Closes the open response files innermost first, without recursing through the chain.
    while (responseFile_) responseFile_ = std::move(responseFile_->enclosing);
}

// Returns false only when the file ends before a single character is read. An empty line thus
// still counts as a line, and a last line without a newline is not lost.
bool ArgumentList::ReadLine(ResponseFile& rf) {
    rf.line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(rf.file.get())) != EOF) {
        any = true;
        if (c == '\n') break;
        rf.line.push_back(char(c));
    }
    return any;
}

const char* ArgumentList::Next(bool expand) {
    for (;;) {
        std::string candidate;
        if (!responseFile_) {
            if (argumentsLeft_ < 0) {
                if (!NextToken()) return nullptr;
                candidate = token_;
            } else {
                if (argumentsLeft_ == 0) return nullptr;
                --argumentsLeft_;
                // A std::string cannot be built from a null pointer, so a null entry becomes an
                // empty argument.
                const char* entry = *vector_++;
                candidate = entry ? entry : "";
            }
        } else {
            if (!ReadLine(*responseFile_)) {
                // The move detaches the includer before the finished file is destroyed and closed,
                // so the rest of the chain survives.
                responseFile_ = std::move(responseFile_->enclosing);
                continue;
            }
            std::string line = Trimmed(responseFile_->line);
            if (line.empty() || line[0] == '\'') continue;  // empty lines and comments
            if (line[0] == '"') {
                std::string rest = line.substr(1);
                if (rest.empty() || rest.back() != '"')
                    throw FatalError("%s: matching quote expected at end of line", rest.c_str());
                // Only the outer quotes go: the line "a "b" c" gives a "b" c. A lone quote has
                // already failed above because rest is empty.
                rest.pop_back();
                argument_ = rest;  // quoted lines are taken literally, "@" included
                return argument_.c_str();
            }
            candidate = line;  // one line is one argument, blanks and all
        }
        if (!expand || candidate.empty() || candidate[0] != '@') {
            argument_ = candidate;
            return argument_.c_str();
        }
        size_t i = 1;
        while (i < candidate.size() && IsBlank(candidate[i])) ++i;
        if (i == candidate.size()) continue;  // "@" and blanks only: dropped
        if (candidate[i] == '@') {            // "@@text" stands for the argument "@text"
            argument_ = candidate.substr(i);
            return argument_.c_str();
        }
        OpenResponseFile(candidate.substr(i));
    }
}

void ArgumentList::OpenResponseFile(const std::string& name) {
    namespace fs = std::filesystem;
    // Counts the files open at once, not all those read: a file named on the command line has
    // depth 1, and depth 33 is refused.
    int depth = responseFile_ ? responseFile_->depth + 1 : 1;
    if (depth > maxResponseFileDepth)
        throw FatalError("\"@%s\": response files nested more than %d deep (does one include itself?)",
                         name.c_str(), maxResponseFileDepth);
    auto rf = std::make_unique<ResponseFile>();
    rf->depth = depth;
    if (responseFile_ && fs::path(WithSlashes(name)).is_relative()) {
        std::error_code ec;
        // The folder comes from the name under which the includer was opened: inside lists/a.rsp,
        // @b.rsp tries lists/b.rsp first.
        fs::path folder = fs::absolute(fs::path(responseFile_->name), ec).parent_path();
        if (!ec) {
            std::string beside = (folder / name).string();
            rf->file.reset(OpenExistingFile(beside));
            if (rf->file) rf->name = beside;
        }
    }
    if (!rf->file) {
        std::string found = name;
        rf->file.reset(OpenExistingFile(found));
        if (!rf->file) throw FatalError("\"@%s\": file \"%s\" not found", name.c_str(), name.c_str());
        rf->name = found;
    }
    // The includer must be handed over first, since assigning responseFile_ directly would destroy
    // it. A throw above leaves the chain unchanged.
    rf->enclosing = std::move(responseFile_);
    responseFile_ = std::move(rf);
}

bool ArgumentList::NextToken() {
    const std::string& s = string_;
    size_t& p = stringPosition_;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size()) return false;
    // From here a token exists even if it stays empty: "" yields an empty argument, not the end of
    // the list.
    token_.clear();
    bool quoted = false;
    while (p < s.size()) {
        char c = s[p];
        if (!quoted && (c == ' ' || c == '\t')) break;  // the blank stays for the next call
        if (c == '"') {
            quoted = !quoted;
            ++p;
        } else if (c == '\\') {
            // Backslashes are special only before a quote: two and a quote give one backslash and
            // toggle quoting, three and a quote give one backslash and a literal quote, while
            // C:\dir stays as it is.
            size_t n = 0;
            while (p < s.size() && s[p] == '\\') ++n, ++p;
            if (p < s.size() && s[p] == '"') {
                ++p;
                token_.append(n / 2, '\\');
                if (n % 2)
                    token_.push_back('"');
                else
                    quoted = !quoted;
            } else {
                token_.append(n, '\\');
            }
        } else {
            token_.push_back(c);
            ++p;
        }
    }
    return true;
}

}  // namespace platform
