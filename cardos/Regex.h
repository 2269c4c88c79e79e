// <regex> for the build tools. GCC 12 with the sanitizers reports a false "may be used
// uninitialized" inside <regex>'s automaton; the pragma covers only the library's own lines.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
