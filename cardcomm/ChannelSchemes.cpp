#include "cardcomm/Encryptor.h"

namespace cardcomm {

// No channel scheme is available in this build yet: every start answer and local start
// command is refused as an unknown algorithm.
EncryptionAlgorithm* CreateChannelScheme(uint8_t, bool) { return nullptr; }

}  // namespace cardcomm
