// VQ_SANITIZED: defined when this translation unit is compiled with AddressSanitizer, as the
// sanitizer build (VQ_SANITIZE) compiles every one, beside UndefinedBehaviorSanitizer. Code whose
// shape suits the optimiser but costs the instrumented build minutes of compile time chooses
// another shape under it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_SANITIZED 1
#endif
#endif
