#include "cardcomm/Encryptor.h"
#include "cardcomm/errors/Errors.h"

namespace cardcomm {

namespace {

// A scheme that the kit knows but that this build does not provide yet. Opening its channel
// fails with swNotImplemented, so the start command is refused as not implemented rather than
// as an unknown algorithm, and the Encryptor closes the channel again.
class SchemeNotImplemented : public EncryptionAlgorithm {
public:
    using EncryptionAlgorithm::EncryptionAlgorithm;
    void Start(EncryptionParameters&, const uint8_t*, uint16_t, const uint8_t*, uint16_t) override {
        throw CommsException(swNotImplemented);
    }
    void EncryptCommand(uint8_t*, uint16_t&) override { throw CommsException(swNotImplemented); }
    bool DecryptResponse(uint8_t*, uint16_t&) override { throw CommsException(swNotImplemented); }
};

}  // namespace

const char* ChannelSchemeName(uint8_t id, bool local) {
    if (local) {
        switch (id) {
        case 0xC0:
        case 0xC1: return "EMVEncryptor";
        case 0xC2: return "eGKEncryptor";
        case 0xC3: return "eGK3TDESEncryptor";
        default: return nullptr;
        }
    }
    if (id == 0x00 || (id >= 0x21 && id <= 0x25)) return "DesEncryptor";
    if (id == 0x11 || id == 0x12) return "SG_LFSR_Encryptor";
    if (id >= 0x31 && id <= 0x33) return "AesEncryptor";
    if (id >= 0x41 && id <= 0x43) return "EAXEncryptor";
    if (id >= 0x81 && id <= 0x83) return "OMACEncryptor";
    return nullptr;
}

std::unique_ptr<EncryptionAlgorithm> CreateChannelScheme(uint8_t id, bool local) {
    if (!ChannelSchemeName(id, local)) return nullptr;
    return std::make_unique<SchemeNotImplemented>(id);
}

}  // namespace cardcomm
