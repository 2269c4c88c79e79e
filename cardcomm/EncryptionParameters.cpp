/*
 * Keeps the extra keys in a singly linked list that owns a copy of each key's bytes.
 */
#include "cardcomm/EncryptionParameters.h"

#include <utility>

namespace cardcomm {

EncryptionParameters::~EncryptionParameters() {
    // One entry at a time, so that a long list does not recurse.
    while (extraKeys) extraKeys = std::move(extraKeys->next);
}

void EncryptionParameters::AddExtraKey(const ExtraKey& key) {
    // Removing the old entry first keeps the numbers unique. It also frees that entry, so key must
    // not refer to it.
    RemoveExtraKey(key.number);
    auto stored = std::make_unique<StoredKey>();
    stored->copy = SecretBytes(key.bytes, key.length);
    stored->key = {key.number, stored->copy.data(), key.length};
    stored->next = std::move(extraKeys);
    extraKeys = std::move(stored);
}

void EncryptionParameters::RemoveExtraKey(uint32_t number) {
    const uint16_t wanted = static_cast<uint16_t>(number);
    // link points at the owning pointer, so the head and the inner entries are unlinked the same
    // way.
    for (std::unique_ptr<StoredKey>* link = &extraKeys; *link; link = &(*link)->next) {
        if ((*link)->key.number == wanted) {
            *link = std::move((*link)->next);
            return;
        }
    }
}

// The result stays valid until that key is replaced or removed.
const EncryptionParameters::ExtraKey* EncryptionParameters::FindExtraKey(uint32_t number) const {
    const uint16_t wanted = static_cast<uint16_t>(number);
    for (const StoredKey* stored = extraKeys.get(); stored; stored = stored->next.get())
        if (stored->key.number == wanted) return &stored->key;
    return nullptr;
}

}  // namespace cardcomm
