// Stand-ins for the run-time library's Intel HEX reader and card-configuration reader until that
// library provides them.
#include "compiler/front/RunTime.h"

#include "compiler/front/Messages.h"

#include "cardcomm/errors/Errors.h"

namespace compiler {

void IntelHexFile::Open(const std::string& path, bool)
{
    file_ = fopen(path.c_str(), "rb");
    if (!file_)
        throw FileException(feFileNotFound);
}

int IntelHexFile::ReadData(uint32_t&, uint8_t*)
{
    throw NotImplemented{"Intel Hex reader"};
}

void IntelHexFile::Close()
{
    if (file_)
        fclose(file_);
    file_ = nullptr;
}

void ReadCardConfiguration(FILE*, MachineDescription&, CardConfiguration&)
{
    throw FileException(feNotImplemented);
}

}  // namespace compiler
