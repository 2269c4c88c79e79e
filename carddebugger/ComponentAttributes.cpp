/*
 * Builds the HTML page that describes one component of the card file system. AttributePage runs a
 * fixed series of steps that append to one string; the node kinds supply their own title and,
 * where they have any, their own attribute lines, while CID, location and locks are written by the
 * common ComponentNode code. Whether the card is multi-application decides if a CID is shown and
 * if the lock comes from an ACR or from four lock bytes. Component names pass through Html before
 * they enter the page.
 */
#include "carddebugger/ComponentAttributes.h"

#include <cstdio>

#include "carddebugger/CardFileSystem.h"

namespace carddbg {

namespace {

constexpr BitName kKeyUsage[] = {
    {0x01, "kuVerify"}, {0x02, "kuExtAuth"}, {0x04, "kuSMEnc"},    {0x08, "kuSMMac"},
    {0x10, "kuSign"},   {0x20, "kuIntAuth"}, {0x40, "kuSecTrans"},
};

// AlgTripleDesEDE3Crc comes third although its mask is higher: names follow the table's order.
constexpr BitName kKeyAlgorithms[] = {
    {0x0001, "AlgSingleDesCrc"}, {0x0002, "AlgTripleDesEDE2Crc"}, {0x2000, "AlgTripleDesEDE3Crc"},
    {0x0004, "AlgAes128"},       {0x0008, "AlgAes192"},           {0x0010, "AlgAes256"},
    {0x0020, "AlgEaxAes128"},    {0x0040, "AlgEaxAes192"},        {0x0080, "AlgEaxAes256"},
    {0x0100, "AlgOmacAes128"},   {0x0200, "AlgOmacAes192"},       {0x0400, "AlgOmacAes256"},
    {0x0800, "AlgEC167"},        {0x1000, "AlgEC211"},            {0x4000, "AlgEC167DSA"},
    {0x8000, "AlgEC211DSA"},
};

// Bit 0x01 has no entry because it holds the flag's state; FlagNode::AttributesHtml masks it off
// before it asks for the names.
constexpr BitName kFlagAttributes[] = {
    {0x02, "faPermanent"}, {0x04, "faClearOnNewApp"}, {0x08, "faClearOnCommand"},
};

// The format must take exactly one unsigned long, hence the %lX forms; the parameter type widens
// the 16-bit and 32-bit arguments to match. Output beyond 31 characters would be cut off.
std::string Format(const char* format, unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Number(long value) { return std::to_string(value); }

// A card name as HTML text: the few characters that HTML reads as markup are escaped.
std::string Html(const std::string& text) {
    // Quotes are left alone, so the result fits between tags but not inside an attribute value.
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string Strong(const std::string& text) { return "<strong>" + text + "</strong>"; }

void NamedTitle(std::string& page, const char* word, const std::string& name) {
    page += word;
    page += "<strong>" + Html(name) + "</strong><br>";
}

}  // namespace

std::span<const BitName> KeyUsageBits() { return kKeyUsage; }
std::span<const BitName> KeyAlgorithmBits() { return kKeyAlgorithms; }
std::span<const BitName> FlagAttributeBits() { return kFlagAttributes; }

std::string FlagsText(uint32_t bits, std::span<const BitName> table) {
    if (bits == 0) return "None";
    std::string text;
    uint32_t left = bits;
    for (const BitName& entry : table) {
        if (!(entry.mask & left)) continue;
        if (!text.empty()) text += ", ";
        text += entry.name;
        left &= ~entry.mask;
    }
    if (left != 0) {
        if (!text.empty()) text += ", ";
        text += Format("???? (&H%04lX)", left);
    }
    return text;
}

bool SingleKeyRule(int vmType, int minorVersion) { return vmType == 3 && minorVersion >= 3 && minorVersion <= 6; }

// The order of the tests matters: FF 00 also has a first key above the second and would count as
// locked if that were tested first. As examples, 05 03 is locked, 05 05 is the one key 5, and 05
// FF is the one key 5 under the single-key rule but otherwise the two keys 5 and 255. The classes
// without keys store zeros, so two locked pairs compare equal whatever their bytes.
LockKeys ClassifyLock(uint8_t firstKey, uint8_t secondKey, bool singleKeyRule) {
    if (firstKey == 0xFF && secondKey == 0x00) return {LockKeys::unlocked, 0, 0};
    if (firstKey > secondKey) return {LockKeys::locked, 0, 0};
    if (firstKey == secondKey || (singleKeyRule && secondKey == 0xFF)) return {LockKeys::oneKey, firstKey, 0};
    return {LockKeys::twoKeys, firstKey, secondKey};
}

// The caption is inserted as HTML, so a name must be escaped by the caller. CID 0x2A gives the
// link target "002A".
std::string CidLink(uint16_t cid, const std::string& caption) {
    return "<strong><a href=\"" + Format("%04lX", cid) + "\" style=\"color:darkblue\">" + caption + "</a></strong>";
}

// ---- The page -------------------------------------------------------------------------------

std::string ComponentNode::AttributePage(const CardMemoryView& card) const {
    std::string page;
    TitleHtml(page);
    CidHtml(page, card);
    LocationHtml(page);
    LocksHtml(page, card);
    AttributesHtml(page);
    return page;
}

// The default for kinds without attributes of their own: the page then ends with the lock lines.
void ComponentNode::AttributesHtml(std::string&) const {}

void ComponentNode::CidHtml(std::string& page, const CardMemoryView& card) const {
    if (!card.MultiApplication()) return;
    page += "CID: " + Strong(Format("&H%04lX", cid)) + "<br>";
}

void ComponentNode::LocationHtml(std::string& page) const {
    // A component with a parent address always has its parent linked: the reader refuses orphans.
    if (parentAddress == 0 || parent == nullptr) return;
    const std::string where = parent->name.empty() ? "Root Directory" : Html(parent->PathText());
    page += "Location: " + Strong(where) + "<br>";
}

namespace {

// One lock line's text: (wrapped in strong, the plain text after it).
struct LockLine {
    std::string strong;
    std::string plain;
};

std::string KeyText(const char* words, const LockKeys& keys) {
    std::string text = std::string(words) + " Key=" + Number(keys.first);
    if (keys.kind == LockKeys::twoKeys) text += "," + Number(keys.second);
    return text;
}

void AppendLock(std::string& page, const LockLine& line) { page += Strong(line.strong) + line.plain + "<br>"; }

// A keyed lock has all its text in the strong part; the two classes without keys add an
// explanation in plain text. The unlocked case leaves the switch and takes the last return.
LockLine OneLock(const LockKeys& keys, const char* lockWords, const char* unlockWords, const char* lockedText,
                 const char* unlockedText) {
    switch (keys.kind) {
        case LockKeys::twoKeys:
        case LockKeys::oneKey: return {KeyText(lockWords, keys), ""};
        case LockKeys::locked: return {std::string(lockWords) + "    ", lockedText};
        case LockKeys::unlocked: break;
    }
    return {std::string(unlockWords) + "    ", unlockedText};
}

}  // namespace

void ComponentNode::LocksHtml(std::string& page, const CardMemoryView& card) const {
    if (card.MultiApplication()) {
        // An acrCid of 0 means no lock line at all. Otherwise a named ACR is linked by its path,
        // and one without a name or without a node by its CID.
        if (acrCid == 0) return;
        if (acr && !acr->name.empty())
            page += "Lock: " + CidLink(acrCid, Html(acr->PathText()));
        else
            page += "Lock CID: " + CidLink(acrCid, Format("&H%04lX", acrCid));
        page += "<br>";
        return;
    }
    // This line comes in addition to the keyed locks below, which are still evaluated.
    if (customLock != 0) AppendLock(page, {"Lock    ", "Custom lock configured"});
    const bool rule = SingleKeyRule(card.vmType, card.minorVersion);
    const LockKeys read = ClassifyLock(lockBytes[0], lockBytes[1], rule);
    const LockKeys write = ClassifyLock(lockBytes[2], lockBytes[3], rule);
    // One line covers both when class and keys agree: FF 00 FF 00 gives a single "Read Write
    // Unlock". With 02 02 03 05 the read lock has key 2 and the write lock keys 3 and 5, so two
    // lines are written.
    if (read == write) {
        AppendLock(page, OneLock(read, "Read Write Lock", "Read Write Unlock", "Locked against all access",
                                 customLock != 0 ? "No keyed locks configured" : "No locks configured"));
        return;
    }
    AppendLock(page, OneLock(read, "Read Lock", "Read Unlock", "Locked against reading", "No Read Locks configured"));
    AppendLock(page,
               OneLock(write, "Write Lock", "Write Unlock", "Locked against writing", "No Write Locks configured"));
}

void DirectoryNode::TitleHtml(std::string& page) const {
    if (name.empty()) page += "<strong>Root Directory</strong><br>";
    else NamedTitle(page, "Directory: ", name);
}

void DirectoryNode::AttributesHtml(std::string& page) const { page += "Items: " + Strong(Number(items)) + "<br>"; }

void DataFileNode::TitleHtml(std::string& page) const {
    NamedTitle(page, application ? "Application: " : "File: ", name);
}

void DataFileNode::AttributesHtml(std::string& page) const {
    if (!rights.empty()) {
        page += "Rights: ";
        for (size_t i = 0; i < rights.size(); ++i) {
            if (i > 0) page += " , ";
            page += CidLink(rights[i], Format("&H%04lX", rights[i]));
        }
        page += "<br>";
    }
    page += "Length: " + Strong(Number(long(data.size()))) + "    Block Length: " + Strong(Number(blockLength)) +
            "<br>";
}

void KeyNode::TitleHtml(std::string& page) const { NamedTitle(page, "Key: ", name); }

void KeyNode::AttributesHtml(std::string& page) const {
    if (resetValue != 0)
        page += "Error Counter: " + Strong(Number(errorCounter)) + "    Reset Value: " + Strong(Number(resetValue)) +
                "<br>";
    page += "Usage: " + Strong(FlagsText(usage, KeyUsageBits())) + "<br>";
    page += "Algorithms: " + Strong(FlagsText(algorithms, KeyAlgorithmBits())) + "<br>";
    // The page gets the length of the key value, not its bytes.
    page += "Length: " + Strong(Number(long(value.size()))) + "<br>";
}

void ACRNode::TitleHtml(std::string& page) const {
    if (name.empty()) page += "<strong>Anonymous ACR</strong><br>";
    else NamedTitle(page, "ACR: ", name);
}

void PrivilegeNode::TitleHtml(std::string& page) const { NamedTitle(page, "Privilege: ", name); }

void FlagNode::TitleHtml(std::string& page) const { NamedTitle(page, "Flag: ", name); }

void FlagNode::AttributesHtml(std::string& page) const {
    page += "Attributes: " + Strong(FlagsText(flag & ~1u, FlagAttributeBits())) + "<br>";
    // The state bit 0x01 counts only when 0x02 is set: 0x03 shows "On", 0x02 shows "Off", and 0x05
    // shows "faClearOnNewApp" with the state "Unavailable".
    const char* state = (flag & 0x02) ? ((flag & 0x01) ? "On" : "Off") : "Unavailable";
    page += "State: " + Strong(state) + "<br>";
}

}  // namespace carddbg
