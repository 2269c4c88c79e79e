#include "compiler/back/EepromWriteCommands.h"

#include <algorithm>

namespace compiler {

void EepromWriteCommandBuilder::Start(const ImageRegion& area, std::optional<uint16_t> lastWord)
{
    area_ = &area;
    ranges_.clear();
    range_ = 0;
    const auto size = static_cast<uint32_t>(area.bytes.size());
    if (lastWord && *lastWord >= area.start && *lastWord - area.start + 2u <= size) {
        const uint32_t word = *lastWord - area.start;
        ranges_ = {{0, word}, {word + 2, size}, {word, word + 2}};
    } else {
        ranges_ = {{0, size}};
    }
    position_ = ranges_.front().from;
}

bool EepromWriteCommandBuilder::NextRange(LoadCommand& command)
{
    const std::vector<uint8_t>& bytes = area_->bytes;
    while (range_ < ranges_.size()) {
        const Range& range = ranges_[range_];
        while (position_ < range.to && bytes[position_] == area_->fill)
            ++position_;
        if (position_ >= range.to) {
            if (++range_ < ranges_.size())
                position_ = ranges_[range_].from;
            continue;
        }
        const uint32_t address = area_->start + position_;
        uint32_t end = std::min<uint32_t>(position_ + 64 - address % 32, range.to);
        while (bytes[end - 1] == area_->fill)
            --end;
        command.address = static_cast<uint16_t>(address);
        command.bytes = BuildCommand(bytes.data() + position_, command.address, end - position_);
        position_ = end;
        return true;
    }
    return false;
}

LoadCommand EepromWriteCommandBuilder::CommandForPatch(const RelocationPatch& patch) const
{
    return {patch.address, BuildCommand(patch.bytes.data(), patch.address, patch.bytes.size())};
}

std::vector<uint8_t> EepromWriteCommandBuilder::BuildCommand(const uint8_t* data, uint16_t, size_t length) const
{
    return std::vector<uint8_t>(data, data + length);
}

}  // namespace compiler
