// Regular expressions (ECMAScript grammar) whose compiling and matching code is instantiated once,
// in Regex.cpp: <regex>'s templates take tens of seconds to compile in every file that uses them
// (most of all with the sanitizers). The matches are the standard std::smatch.
#pragma once

#include <memory>
#include <string>

// GCC 12 with the sanitizers reports a false "may be used uninitialized" inside <regex>'s
// automaton; the pragma covers only the library's own lines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif

namespace platform {

class Regex {
public:
    enum Flags { kNone = 0, kIgnoreCase = 1 };
    // Throws std::regex_error for a malformed pattern.
    explicit Regex(const std::string& pattern, int flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    const std::regex& Standard() const { return *regex_; }

private:
    std::unique_ptr<std::regex> regex_;
};

// The whole text matches; its groups in `match`.
bool RegexMatch(const std::string& text, std::smatch& match, const Regex& regex);
bool RegexMatch(const std::string& text, const Regex& regex);
// Some part of the text matches; the groups of the first match in `match`.
bool RegexSearch(const std::string& text, std::smatch& match, const Regex& regex);
bool RegexSearch(const std::string& text, const Regex& regex);
// The text with every match replaced by the format ($1 for a group).
std::string RegexReplace(const std::string& text, const Regex& regex, const std::string& format);

// A match refers into its text, which a temporary would not outlive.
bool RegexMatch(std::string&&, std::smatch&, const Regex&) = delete;
bool RegexSearch(std::string&&, std::smatch&, const Regex&) = delete;

}  // namespace platform
