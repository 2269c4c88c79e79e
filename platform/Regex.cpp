/*
 * Wraps the standard regex algorithms: the constructor compiles a pattern into a heap-allocated
 * std::regex, and the free functions hand that object to regex_match, regex_search or
 * regex_replace.
 */
#include "platform/Regex.h"

namespace platform {

Regex::Regex(const std::string& pattern, int flags)
    : regex_(std::make_unique<std::regex>(
          pattern, (flags & kIgnoreCase) ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript))
{
}

Regex::~Regex() = default;
// Moving leaves the source with a null pointer, so it may then be destroyed or assigned to, but
// not used for matching.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool RegexMatch(const std::string& text, std::smatch& match, const Regex& regex)
{
    // The groups are iterators into text, which must stay alive and unchanged while match is read.
    return std::regex_match(text, match, regex.Standard());
}

bool RegexMatch(const std::string& text, const Regex& regex)
{
    return std::regex_match(text, regex.Standard());
}

bool RegexSearch(const std::string& text, std::smatch& match, const Regex& regex)
{
    return std::regex_search(text, match, regex.Standard());
}

bool RegexSearch(const std::string& text, const Regex& regex)
{
    return std::regex_search(text, regex.Standard());
}

std::string RegexReplace(const std::string& text, const Regex& regex, const std::string& format)
{
    return std::regex_replace(text, regex.Standard(), format);
}

}  // namespace platform
