// How a download to a real card or a load of applications stops early.
#pragma once

namespace carddbg {

// Thrown by value by a download or a load: 0 stops it quietly (the user cancelled, or a message
// was already shown), 1 starts the current card again.
struct DownloadException {
    int code = 0;
};

}  // namespace carddbg
