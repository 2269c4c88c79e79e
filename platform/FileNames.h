// File names as the kit's users write them: "\" and "/" both separate folders, and a file that
// does not exist under its exact name is found by a case-insensitive match in the same folder,
// so that "PROG.BAS", "prog.bas" and "Prog.Bas" all name one file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The name with every "\" turned into "/".
std::string WithSlashes(std::string_view name);

// The path under which an existing file or folder is found: the name itself (with "/"
// separators) when it exists, else its folder's one entry that matches the last component
// without ASCII case. Returns the name with "/" separators when nothing matches.
std::string ResolveExistingPath(std::string_view name);

// Opens an existing file (never a folder) for reading with fopen's mode, found as
// ResolveExistingPath finds it. On success the name becomes the path that was opened.
FILE* OpenExistingFile(std::string& name, const char* mode = "rb");

// True when both names reach one existing file (same device and inode, symbolic links followed),
// so that writing the one would destroy the other.
bool SameExistingFile(const std::string& a, const std::string& b);

}  // namespace platform
