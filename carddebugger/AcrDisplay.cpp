/*
 * Turns an access condition rule of the card into a tree of text lines. AcrTree starts a Builder
 * at one ACR; AddRule writes the rule's own line and hands each CID in its operands to
 * AddReference, which finds that ACR and calls AddRule again one level deeper. The recursion is
 * held by two things: the visiting mark on each ACR of the current path, which catches cycles, and
 * a line counter shared by the whole tree.
 */
#include "carddebugger/AcrDisplay.h"

#include <cstdio>

namespace carddbg {

namespace {

std::string CidText(uint32_t cid, const char* format = "&H%04X") {
    char text[16];
    std::snprintf(text, sizeof text, format, unsigned(cid & 0xFFFF));
    return text;
}

// ACRs own the CIDs 2000 to 2FFF; the top hex digit decides.
bool InAcrRange(uint16_t cid) { return (cid >> 12) == 2; }

class Builder {
public:
    explicit Builder(CardFileSystem& fs) : fs_(fs) {}

    // AddAcrRule: the line of one rule, and beneath it the lines of its operands.
    void AddRule(ACRNode& acr, std::vector<AcrLine>& siblings, const std::string& prefix) {
        // An unnamed rule of kind 7 is a mere alias: it gets no line, and its target takes its
        // place and its prefix.
        if (acr.ruleKind == 7 && acr.name.empty()) return AddReference(acr.operand, siblings, prefix);
        const CardMemoryView& v = fs_.View();
        struct Entry {
            uint8_t rights;
            uint16_t cid;
        };
        std::vector<Entry> entries;
        const int kind = acr.ruleKind;
        if (kind == 3 || kind == 4 || kind == 5) {
            const int width = kind == 5 ? 3 : 2;
            // The operand points to a list that starts with its length in bytes. A length of 7 for
            // kind 5 gives 7 / 3 = 2 entries, and the odd byte is ignored.
            const int count = v.Byte(acr.operand) / width;
            for (int i = 0; i < count; ++i) {
                const uint32_t at = acr.operand + 1u + uint32_t(i * width);
                entries.push_back(kind == 5 ? Entry{v.Byte(at), v.Word(at + 1)} : Entry{0, v.Word(at)});
            }
        }
        const bool operands = !entries.empty() || kind == 6 || kind == 7;
        std::string text = prefix;
        // A rule without operands fits on one line, such as "PIN" = Always. With operands the line
        // is just a heading, so an unnamed rule shows its CID there.
        if (!acr.name.empty()) {
            text += "\"" + acr.name + "\"";
            if (!operands) text += " = ";
        } else if (operands) {
            text += CidText(acr.cid);
        }
        text += RuleText(acr, entries.empty());
        AcrLine* line = Add(siblings, text);
        // A null line means the display is full. Stopping here also ends the expansion below it.
        // The pointer holds because the recursion adds to line->children and never to siblings.
        if (!line || !operands) return;
        switch (kind) {
            case 3:
            case 4:
                for (size_t i = 0; i < entries.size(); ++i)
                    AddReference(entries[i].cid, line->children, i == 0 ? "" : kind == 3 ? "And " : "Or ");
                break;
            case 5:
                for (const Entry& e : entries) AddReference(e.cid, line->children, RightsText(e.rights));
                break;
            case 6: AddReference(acr.operand, line->children, "Not "); break;
            default: AddReference(acr.operand, line->children, ""); break;
        }
    }

    // AddAcrReference: the ACR with that CID expanded in place, or a line that says why not.
    void AddReference(uint16_t cid, std::vector<AcrLine>& siblings, const std::string& prefix) {
        const char* message = nullptr;
        ACRNode* target = nullptr;
        if (!InAcrRange(cid)) {
            message = "Invalid CID";
        } else {
            for (const auto& n : fs_.Nodes())
                if (n->kind == ckAcr && n->cid == cid) {
                    target = static_cast<ACRNode*>(n.get());
                    break;
                }
            if (!target) message = "ACR not found";
            else if (target->visiting) message = "Circular ACR definition";
        }
        if (message) {
            Add(siblings, CidText(cid) + ": " + message);
            return;
        }
        // The mark is set only while the target is being expanded. An ACR used in two branches is
        // thus shown twice, and only one that leads back to itself counts as circular.
        target->visiting = true;
        AddRule(*target, siblings, prefix);
        target->visiting = false;
    }

    std::vector<AcrLine> top;
    bool cut = false;  // lines were left out

private:
    std::string RuleText(const ACRNode& acr, bool emptyList) const {
        static const char* const kKeywords[] = {"Verify (", "ExtAuth (", "SMEnc (",  "SMMac (",   "Privilege (",
                                                "Flag (",   "Signed (",  "App (",    "SecTrans ("};
        switch (acr.ruleKind) {
            case 1: return "Always";
            case 2: return "Never";
            // An empty AND list holds without condition, whereas an empty OR or rights list can
            // never be met.
            case 3: return emptyList ? "Always" : "";
            case 4:
            case 5: return emptyList ? "Never" : "";
            case 0x10: return "Write Once";
            default: break;
        }
        if (acr.ruleKind < 0x20 || acr.ruleKind > 0xA0 || (acr.ruleKind & 0x0F) != 0) return "";
        const ComponentNode* node = fs_.FindByCID(acr.operand);
        const std::string target = node ? node->PathText() : CidText(acr.operand);
        // Kinds 20 to A0 in steps of 10 (hex) select the keyword: 20 gives index 0, A0 gives index
        // 8, the last one.
        return std::string(kKeywords[(acr.ruleKind >> 4) - 2]) + "\"" + target + "\")";
    }

    // A new line at the end of `siblings`; none once the display is full.
    AcrLine* Add(std::vector<AcrLine>& siblings, std::string text) {
        if (lines_ >= kMaxAcrLines) {
            cut = true;
            return nullptr;
        }
        ++lines_;
        siblings.push_back({std::move(text), {}});
        return &siblings.back();
    }

    CardFileSystem& fs_;
    int lines_ = 0;
};

}  // namespace

// Rights 0x13 give "Read, Write, Grant: ". Higher bits are ignored, and no set bit leaves just ":
// ".
std::string RightsText(uint8_t rights) {
    static const char* const kNames[] = {"Read", "Write", "Execute", "Delete", "Grant"};
    std::string text;
    for (int bit = 0; bit < 5; ++bit)
        if (rights & (1 << bit)) text += (text.empty() ? "" : ", ") + std::string(kNames[bit]);
    return text + ": ";
}

std::vector<AcrLine> AcrTree(CardFileSystem& fs, ACRNode& acr) {
    if (InAcrRange(acr.cid))
        for (const auto& n : fs.Nodes())
            if (n->kind == ckAcr) static_cast<ACRNode*>(n.get())->visiting = false;
    Builder builder(fs);
    builder.AddRule(acr, builder.top, "");
    // Added directly, because Add would refuse it once the limit is reached.
    if (builder.cut) builder.top.push_back({kAcrCutText, {}});
    return std::move(builder.top);
}

}  // namespace carddbg
