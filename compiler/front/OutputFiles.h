// The files that the front end writes itself (the error file and the listing) and the outputs
// that it deletes: a file is written under a temporary name next to it and renamed over it, a
// symbolic link is followed to the file it names, and a folder is never written over or deleted.
#pragma once

#include <cstdio>
#include <string>

namespace compiler {

// The path that a write to the name reaches: symbolic links followed, also to a file that does
// not exist yet.
std::string ResolveOutputPath(const std::string& name);

// Opens a temporary file for the output path (already resolved) in text mode; null when the path
// is a folder or the temporary cannot be created. The temporary's name is returned.
FILE* OpenOutputTemporary(const std::string& path, std::string& temporaryName);

// Closes the temporary and renames it over the output path; false on any failure, the temporary
// then being removed after its contents have been copied to the given stream (when not null).
bool CommitOutputTemporary(FILE* file, const std::string& temporaryName, const std::string& path,
                           FILE* copyOnFailure = nullptr);

// Deletes an output file of an earlier run (through a symbolic link, the file it names); true
// when there is none left. A folder is not deleted.
bool RemoveOutputFile(const std::string& name);

}  // namespace compiler
