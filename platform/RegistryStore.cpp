/*
 * Turns the text of a store file into a tree of keys and values and back again, with the lookups
 * and edits in between. ParseRegStore splits the text into lines and fields, undoes the escapes
 * and fills the tree through AddKey and FindValue; FormatRegStore writes it out in the order of
 * the vectors. The tree is a flat list of keys that each hold their full path, so parent and child
 * are found by comparing path prefixes. Adding or removing a key can move the records, so pointers
 * and references to keys must not be kept across such a call.
 */
#include "platform/RegistryStore.h"

#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

constexpr std::string_view kHeader = "VQREGISTRY 1";
// Limits one name between separators, counted in bytes; the path as a whole has no limit here.
constexpr size_t kMaxKeyName = 255;

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && RegNamesEqual(text.substr(0, prefix.size()), prefix);
}

// "%" and every control byte are escaped, so that a field never holds a tab or a line end.
void AppendEscaped(std::string& out, std::string_view field) {
    static const char hex[] = "0123456789ABCDEF";
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would count as below
    // 0x20 and index the digit table out of range. A tab becomes %09 and "%" becomes %25.
    for (unsigned char c : field) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(std::string_view field, std::string& out, std::string& error) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        unsigned char c = field[i];
        if (c < 0x20 || c == 0x7F) {
            error = "control character that is not escaped";
            return false;
        }
        if (c != '%') {
            out += char(c);
            continue;
        }
        // Both digits must lie inside the field, so "%4" at its end gives -1 and is refused
        // instead of being read past the end.
        int high = i + 2 < field.size() ? HexDigit(field[i + 1]) : -1;
        int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0) {
            error = "\"%\" not followed by two hex digits";
            return false;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

// Returns at least one field, even for an empty line, so callers may look at fields[0]. A tab at
// the end yields a last empty field, which is how a value with empty data still has its four
// fields.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

const char* TypeTag(uint32_t type) {
    switch (type) {
    case REG_SZ: return "sz";
    case REG_EXPAND_SZ: return "expand_sz";
    case REG_DWORD: return "dword";
    default: return nullptr;
    }
}

}  // namespace

bool RegNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool RegValidKeyPath(std::string_view path) {
    if (path.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t sep = path.find('\\', start);
        size_t length = (sep == std::string_view::npos ? path.size() : sep) - start;
        // A leading, trailing or doubled separator shows up as a name of length 0 and is refused.
        if (length == 0 || length > kMaxKeyName) return false;
        if (sep == std::string_view::npos) return true;
        start = sep + 1;
    }
}

std::string RegJoinPath(std::string_view parent, std::string_view sub) {
    std::string path(parent);
    // The separator is left out when either side is empty: below the root the result is just sub,
    // and an empty sub gives the parent itself.
    if (!parent.empty() && !sub.empty()) path += '\\';
    path += sub;
    return path;
}

std::string_view RegLeafName(std::string_view path) {
    size_t sep = path.rfind('\\');
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

RegValueRecord* RegKeyRecord::FindValue(std::string_view name) {
    for (auto& value : values)
        if (RegNamesEqual(value.name, name)) return &value;
    return nullptr;
}

// The root record exists from the start, so its values have a place even when the file has no line
// for it.
RegStoreData::RegStoreData() { keys.push_back(RegKeyRecord{}); }

RegKeyRecord* RegStoreData::FindKey(std::string_view path) {
    for (auto& key : keys)
        if (RegNamesEqual(key.path, path)) return &key;
    return nullptr;
}

RegKeyRecord& RegStoreData::AddKey(std::string_view path, bool* created) {
    if (created) *created = false;
    if (RegKeyRecord* key = FindKey(path)) return *key;
    // Create the parent first so that the parent keeps coming before its children.
    size_t sep = path.rfind('\\');
    std::string parentPath;
    // The recursion ends at an existing key or at a name without a separator. The path is copied
    // because the push_back below may move the records. It is the stored spelling, so adding
    // "SOFTWARE\X" below an existing "Software" creates "Software\X".
    if (sep != std::string_view::npos) parentPath = AddKey(path.substr(0, sep)).path;
    keys.push_back(RegKeyRecord{RegJoinPath(parentPath, RegLeafName(path)), {}});
    if (created) *created = true;
    return keys.back();
}

bool RegStoreData::HasSubKeys(std::string_view path) const {
    // The separator at the end keeps "AB" from counting as a child of "A". For the root the prefix
    // is empty and matches every path, so the root's own empty path has to be excluded below.
    std::string prefix = path.empty() ? std::string() : std::string(path) + '\\';
    for (const auto& key : keys)
        if (!key.path.empty() && key.path.size() > prefix.size() &&
            StartsWithNoCase(key.path, prefix))
            return true;
    return false;
}

std::vector<const RegKeyRecord*> RegStoreData::SubKeys(std::string_view path) const {
    std::string prefix = path.empty() ? std::string() : std::string(path) + '\\';
    std::vector<const RegKeyRecord*> children;
    for (const auto& key : keys) {
        if (key.path.size() <= prefix.size() || !StartsWithNoCase(key.path, prefix)) continue;
        // A further separator after the prefix means a deeper key: for "A", the path "A\B" is
        // taken and "A\B\C" is not.
        if (key.path.find('\\', prefix.size()) == std::string::npos) children.push_back(&key);
    }
    return children;
}

void RegStoreData::RemoveKey(std::string_view path) {
    // The search starts behind keys[0], so the root cannot be removed; a path that is not found
    // changes nothing.
    auto it = std::find_if(keys.begin() + 1, keys.end(),
                           [&](const RegKeyRecord& key) { return RegNamesEqual(key.path, path); });
    if (it != keys.end()) keys.erase(it);
}

bool ParseRegStore(std::string_view text, RegStoreData& store, std::string& error) {
    // Starts from a fresh tree, so nothing the caller had in store survives, whatever the outcome.
    store = RegStoreData();
    if (text.empty()) return true;  // a new, empty store
    RegKeyRecord* current = nullptr;
    size_t lineNumber = 0;
    size_t start = 0;
    std::string reason;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Files with "\r\n" line ends are accepted too; the carriage return would otherwise fail
        // as an unescaped control character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (lineNumber == 1) {
            if (line != kHeader) {
                reason = "the first line is not \"VQREGISTRY 1\"";
                break;
            }
            continue;
        }
        if (line.empty() || line[0] == '#') continue;

        std::vector<std::string_view> fields = SplitTabs(line);
        if (fields[0] == "key" && fields.size() == 2) {
            std::string path;
            if (!Unescape(fields[1], path, reason)) break;
            if (!RegValidKeyPath(path)) {
                reason = "invalid key path";
                break;
            }
            // The pointer is replaced at every key line, the one place in this loop where records
            // can move. A key that appears twice is continued, not duplicated.
            current = &store.AddKey(path);
        } else if (fields[0] == "value" && fields.size() == 4) {
            if (!current) {
                reason = "value before the first key";
                break;
            }
            RegValueRecord value;
            if (!Unescape(fields[1], value.name, reason)) break;
            if (fields[2] == "dword") {
                std::string_view digits = fields[3];
                bool ok = digits.size() == 10 && digits.substr(0, 2) == "0x";
                uint32_t number = 0;
                for (size_t i = 2; ok && i < digits.size(); ++i) {
                    int digit = HexDigit(digits[i]);
                    ok = digit >= 0;
                    // Builds the number from the highest digit down, so 0x0000001F gives 1 * 16 +
                    // 15 = 31. A bad digit counts as 0 here and ok ends the loop.
                    number = number * 16 + uint32_t(std::max(digit, 0));
                }
                if (!ok) {
                    reason = "a dword is not written as 0x and 8 hex digits";
                    break;
                }
                value.type = REG_DWORD;
                value.data.assign(reinterpret_cast<const char*>(&number), 4);
            } else {
                if (fields[2] == "sz") {
                    value.type = REG_SZ;
                } else if (fields[2] == "expand_sz") {
                    value.type = REG_EXPAND_SZ;
                } else {
                    reason = "unknown value type \"" + std::string(fields[2]) + "\"";
                    break;
                }
                if (!Unescape(fields[3], value.data, reason)) break;
            }
            // A repeated name, compared without case, replaces the earlier record in its old
            // position and takes over the later spelling.
            if (RegValueRecord* old = current->FindValue(value.name))
                *old = std::move(value);
            else
                current->values.push_back(std::move(value));
        } else {
            reason = "not a key or value line";
            break;
        }
    }
    if (reason.empty()) return true;
    error = "line " + std::to_string(lineNumber) + ": " + reason;
    // A half-read tree is dropped, so after a failure the caller holds just an empty root.
    store = RegStoreData();
    return false;
}

// Comment lines are not part of the tree, so a file that is read and written again loses them.
std::string FormatRegStore(const RegStoreData& store) {
    std::string text(kHeader);
    text += '\n';
    for (const auto& key : store.keys) {
        // A root without values needs no line, since the parser creates it anyway.
        if (key.path.empty() && key.values.empty()) continue;
        text += "key\t";
        AppendEscaped(text, key.path);
        text += '\n';
        for (const auto& value : key.values) {
            text += "value\t";
            AppendEscaped(text, value.name);
            text += '\t';
            text += TypeTag(value.type);
            text += '\t';
            if (value.type == REG_DWORD) {
                uint32_t number = 0;
                // Copies the bytes back in host order, as the parser stored them; the data must
                // hold 4 bytes.
                std::copy_n(value.data.data(), 4, reinterpret_cast<char*>(&number));
                char digits[16];
                std::snprintf(digits, sizeof digits, "0x%08X", number);
                text += digits;
            } else {
                AppendEscaped(text, value.data);
            }
            text += '\n';
        }
    }
    return text;
}

}  // namespace platform
