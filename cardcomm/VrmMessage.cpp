/*
 * Packs a record into its wire bytes and unpacks a received one; both directions use the same byte
 * offsets, so a layout change in one needs the same change in the other.
 */
#include "cardcomm/VrmMessage.h"

#include <cstring>

namespace cardcomm {

size_t VrmMessage::Serialise(uint8_t* out) const {
    const size_t length = dataLength <= kVrmMaxData ? dataLength : kVrmMaxData;
    out[0] = code;
    out[1] = flags;
    out[2] = static_cast<uint8_t>(length);
    out[3] = static_cast<uint8_t>(length >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(stateWord >> (8 * i));
    std::memcpy(out + kVrmHeader, data, length);
    return kVrmHeader + length;
}

bool ParseVrmMessage(const uint8_t* bytes, size_t length, VrmMessage& out) {
    if (length < kVrmHeader || length > kVrmMaxRecord) return false;
    // With bytes 02 01 here the data length is 0x0102 = 258, so the record passes only when 266
    // bytes were received.
    const size_t dataLength = bytes[2] | (bytes[3] << 8);
    if (dataLength > kVrmMaxData || dataLength + kVrmHeader != length) return false;
    out.code = bytes[0];
    out.flags = bytes[1];
    out.dataLength = static_cast<uint16_t>(dataLength);
    out.stateWord = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) |
                    (static_cast<uint32_t>(bytes[7]) << 24);
    std::memcpy(out.data, bytes + kVrmHeader, dataLength);
    return true;
}

}  // namespace cardcomm
