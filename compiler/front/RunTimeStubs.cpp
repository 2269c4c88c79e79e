// Stand-ins for the run-time library's argument list, Intel HEX reader and card-configuration
// reader until that library provides them.
#include "compiler/front/RunTime.h"

#include "cardcomm/Errors.h"

#include <cctype>
#include <fstream>

namespace {

// Splits one response-file line into arguments; double quotes group blanks into an argument.
void SplitLine(const std::string& line, const std::string& fileName,
               std::vector<std::string>& out)
{
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i])))) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                argument += line[i];
            ++i;
        }
        if (quoted)
            throw FatalError("%s: matching quote expected at end of line", fileName.c_str());
        out.push_back(argument);
    }
}

void Expand(const std::string& argument, std::vector<std::string>& out, int depth)
{
    if (argument.size() < 2 || argument[0] != '@' || depth > 16) {
        out.push_back(argument);
        return;
    }
    std::string name = argument.substr(1);
    std::ifstream file(name);
    if (!file)
        throw FatalError("\"@%s\": file \"%s\" not found", name.c_str(), name.c_str());
    std::string line;
    std::vector<std::string> words;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        SplitLine(line, name, words);
    }
    for (const std::string& word : words)
        Expand(word, out, depth + 1);
}

}  // namespace

ArgumentList::ArgumentList(int count, char** arguments)
{
    for (int i = 1; i < count; ++i)
        arguments_.emplace_back(arguments[i]);
}

const char* ArgumentList::Next(bool expand)
{
    while (next_ < arguments_.size()) {
        std::string argument = arguments_[next_];
        if (expand && argument.size() > 1 && argument[0] == '@') {
            std::vector<std::string> expanded;
            Expand(argument, expanded, 0);
            arguments_.erase(arguments_.begin() + static_cast<long>(next_));
            arguments_.insert(arguments_.begin() + static_cast<long>(next_), expanded.begin(),
                              expanded.end());
            continue;
        }
        return arguments_[next_++].c_str();
    }
    return nullptr;
}

void IntelHexFile::Open(const std::string& path, bool)
{
    file_ = fopen(path.c_str(), "rb");
    if (!file_)
        throw FileException(feFileNotFound);
}

int IntelHexFile::ReadData(uint32_t&, uint8_t*)
{
    throw FileException(feNotImplemented);
}

void IntelHexFile::Close()
{
    if (file_)
        fclose(file_);
    file_ = nullptr;
}

void ReadCardConfiguration(FILE*, MachineDescription&, CardConfiguration&)
{
    throw FileException(feNotVQFile);
}
