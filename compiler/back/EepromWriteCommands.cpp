/*
 * Splits an EEPROM area into write commands that skip erased bytes, and enciphers them when a
 * transport key is given. Start sets the ranges and clears the chaining value, then NextRange
 * yields one command per call until it returns false. Enciphered commands depend on those built
 * before them, so they must be used in the order they were built.
 */
#include "compiler/back/EepromWriteCommands.h"

#include "cardcomm/Des.h"
#include "cardos/CardOsImages.h"
#include "compiler/front/UserSettings.h"

#include <algorithm>

namespace compiler {

TransportKey TransportKeySetting()
{
    TransportKey key;
    std::copy(std::begin(cardos::kCardOsImageBTransportTable), std::end(cardos::kCardOsImageBTransportTable),
              key.table.begin());
    key.multiplier = CARDOS_B_TRANSPORT_MULTIPLIER;
    key.addend = CARDOS_B_TRANSPORT_ADDEND;
    TransportKey user;
    std::array<uint8_t, 2> transform;
    // The user's key counts only when both settings can be read. Reading into a separate object
    // keeps a half-read key out of the default.
    if (ReadUserHexSetting("TransportKeyTable", user.table) && ReadUserHexSetting("TransportKeyTransform", transform)) {
        user.multiplier = transform[0];
        user.addend = transform[1];
        key = user;
    }
    return key;
}

void EepromWriteCommandBuilder::Start(const ImageRegion& area, std::optional<uint16_t> lastWord,
                                      const TransportKey* key)
{
    area_ = &area;
    key_ = key;
    chain_.fill(0);
    ranges_.clear();
    range_ = 0;
    const auto size = static_cast<uint32_t>(area.bytes.size());
    // Both bytes of the word must lie inside the area, otherwise the area is sent as one plain
    // range.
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
        // An aligned address allows 64 bytes, and one 5 bytes past a boundary allows 59, so the
        // command ends on a 32-byte boundary or at the end of the range.
        uint32_t end = std::min<uint32_t>(position_ + 64 - address % 32, range.to);
        // Stops at position_ at the latest, as the byte there is not the fill value. Fill bytes
        // between others stay in the command.
        while (bytes[end - 1] == area_->fill)
            --end;
        command.address = static_cast<uint16_t>(address);
        command.bytes = BuildCommand(bytes.data() + position_, command.address, end - position_);
        position_ = end;
        return true;
    }
    return false;
}

// With a key this advances the chaining value like any other command.
LoadCommand EepromWriteCommandBuilder::CommandForPatch(const RelocationPatch& patch)
{
    return {patch.address, BuildCommand(patch.bytes.data(), patch.address, patch.bytes.size())};
}

std::vector<uint8_t> EepromWriteCommandBuilder::BuildCommand(const uint8_t* data, uint16_t address, size_t length)
{
    if (!key_)
        return std::vector<uint8_t>(data, data + length);
    std::vector<uint8_t> command = {0xC0, 0x06, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                    static_cast<uint8_t>(length)};
    command.insert(command.end(), data, data + length);
    command.insert(command.end(), 3, 0);
    // The key of this command: 8 table bytes from the offset in byte 2 of the chaining value.
    const unsigned offset = chain_[2];
    uint8_t commandKey[8];
    for (unsigned i = 0; i < 8; ++i)
        commandKey[i] = static_cast<uint8_t>((key_->table[offset + i] * key_->multiplier + key_->addend) ^ (offset + i));
    cardcomm::DES des;
    des.EncryptCbcCts(commandKey, 8, chain_.data(), command.data(), command.size());
    // Needed even after the last data command, because a patch command may follow and takes its
    // key offset from the new value.
    for (unsigned i = 0; i < 8; ++i)
        chain_[i] ^= commandKey[i];
    des.EncryptBlock(chain_.data());
    return command;
}

}  // namespace compiler
