#include "compiler/back/BackEnd.h"

#include <algorithm>

namespace compiler {

void Region::PutBytes(const uint8_t* data, size_t count)
{
    size_t end = std::min<size_t>(writePosition + count, 0x10000);
    if (bytes.size() < end)
        bytes.resize(end);
    std::copy(data, data + (end - writePosition), bytes.begin() + writePosition);
    writePosition = static_cast<uint16_t>(writePosition + count);
}

void Region::Place(uint16_t address)
{
    start = address;
    placed = true;
}

BackEnd::BackEnd() = default;

Region* BackEnd::FindStaticRegion(const char* name)
{
    Region* all[] = {&pcode_,  &eepsys_,  &eepdata_, &constants_, &strcon_,
                     &cmdtab_, &eepheap_, &libdata_, &patch_};
    for (Region* region : all) {
        if (region->name == name)
            return region;
    }
    return nullptr;
}

CodeBlockRegion* BackEnd::FindCodeBlockRegion(const std::string& name)
{
    for (const auto& block : codeBlocks_) {
        if (CompareNames(block->name, name) == 0)
            return block.get();
    }
    return nullptr;
}

void BackEnd::DeclareCodeBlock(const std::string& name)
{
    auto block = std::make_unique<CodeBlockRegion>(name);
    block->nextCodeRegion = pcode_.nextCodeRegion;
    pcode_.nextCodeRegion = block.get();
    codeBlocks_.push_back(std::move(block));
}

LibraryFile& BackEnd::AddLibrary()
{
    libraries_.push_back(std::make_unique<LibraryFile>());
    return *libraries_.back();
}

bool BackEnd::IsEmpty() const
{
    const Region* all[] = {&pcode_,  &eepsys_,  &eepdata_, &constants_, &strcon_,
                           &cmdtab_, &eepheap_, &libdata_, &patch_};
    return std::all_of(std::begin(all), std::end(all),
                       [](const Region* region) { return region->IsEmpty(); }) &&
           codeBlocks_.empty() && libraries_.empty();
}

}  // namespace compiler
