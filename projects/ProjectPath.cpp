/*
 * Turns a command-line argument into an absolute project path by text alone, without consulting
 * the file system. With current folder "/x/y", the argument "..\a.b.VQC" becomes
 * "/x/y/../a.b.VQC", then folder "/x" and name "a.b", and finally "/x/a.b.VQC".
 */
#include "projects/ProjectPath.h"

#include <algorithm>
#include <vector>

namespace projects {

namespace {

// Folder names joined with "/", "." dropped and ".." taking its parent away.
std::string CleanFolder(const std::string& folder) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= folder.size()) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const std::string part = folder.substr(start, end - start);
        if (part == "..") {
            // A ".." above the root is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string cleaned;
    for (const std::string& part : parts) cleaned += "/" + part;
    // The root comes back as an empty text, so the caller's added "/" is not doubled.
    return cleaned;
}

}  // namespace

std::string ProjectPathFromArgument(const std::string& argument, const std::string& currentFolder,
                                    const std::string& extension) {
    std::string path = argument;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path[0] != '/') path = currentFolder + "/" + path;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Without a dot the position is npos and substr keeps the whole name.
    const std::string rebuilt = CleanFolder(path.substr(0, slash)) + "/" + name.substr(0, dot);
    return rebuilt == argument ? rebuilt : rebuilt + extension;
}

}  // namespace projects
