#include "cardcomm/EncryptionParameters.h"

#include <cstring>

namespace cardcomm {

EncryptionParameters::~EncryptionParameters() {
    while (extraKeys) {
        ExtraKey* next = extraKeys->next;
        delete[] extraKeys->bytes;
        delete extraKeys;
        extraKeys = next;
    }
}

void EncryptionParameters::AddExtraKey(const ExtraKey& key) {
    RemoveExtraKey(key.number);
    auto* copy = new ExtraKey;
    copy->number = key.number;
    copy->length = key.length;
    if (key.length != 0) {
        copy->bytes = new uint8_t[key.length];
        std::memcpy(copy->bytes, key.bytes, key.length);
    }
    copy->next = extraKeys;
    extraKeys = copy;
}

void EncryptionParameters::RemoveExtraKey(uint32_t number) {
    const uint16_t wanted = static_cast<uint16_t>(number);
    for (ExtraKey** link = &extraKeys; *link; link = &(*link)->next) {
        if ((*link)->number == wanted) {
            ExtraKey* gone = *link;
            *link = gone->next;
            delete[] gone->bytes;
            delete gone;
            return;
        }
    }
}

const EncryptionParameters::ExtraKey* EncryptionParameters::FindExtraKey(uint32_t number) const {
    const uint16_t wanted = static_cast<uint16_t>(number);
    for (const ExtraKey* key = extraKeys; key; key = key->next)
        if (key->number == wanted) return key;
    return nullptr;
}

}  // namespace cardcomm
