// The access-condition display of the multi-application card: an ACR as a tree of lines, one per
// rule, with the ACRs it refers to expanded beneath it. Broken references are lines of their own
// ("Invalid CID", "ACR not found", "Circular ACR definition", each after the CID) instead of being
// followed. The model is plain text; the viewer copies it into its ACR tree widget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carddebugger/CardFileSystem.h"

namespace carddbg {

struct AcrLine {
    std::string text;
    std::vector<AcrLine> children;
};

// At most this many lines: rules that share sub-rules can expand to far more lines than the card
// holds ACRs, so a damaged or hostile card could otherwise make the display grow without end.
inline constexpr int kMaxAcrLines = 4096;
// The last line of a display that reached kMaxAcrLines.
inline constexpr const char* kAcrCutText = "...";

// The lines of `acr`'s display (ACRNode::ShowContents): the top lines with their children.
std::vector<AcrLine> AcrTree(CardFileSystem& fs, ACRNode& acr);

// The names of the set rights bits (0x01 "Read", 0x02 "Write", 0x04 "Execute", 0x08 "Delete",
// 0x10 "Grant") joined by ", ", then ": ".
std::string RightsText(uint8_t rights);

}  // namespace carddbg
