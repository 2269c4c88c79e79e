// The in-memory form of one registry store file, its text format and its name rules.
// Used by Registry.cpp; the format is described in platform/Registry.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegValueRecord {
    std::string name;
    uint32_t type;
    std::string data;  // the stored bytes; a REG_DWORD holds exactly 4
};

struct RegKeyRecord {
    std::string path;  // names joined by "\"; "" is the root
    std::vector<RegValueRecord> values;  // in the order of creation

    RegValueRecord* FindValue(std::string_view name);
};

// One root's tree. keys[0] is always the root; a key always comes after its parent.
struct RegStoreData {
    std::vector<RegKeyRecord> keys;

    RegStoreData();
    RegKeyRecord* FindKey(std::string_view path);
    // Finds the key or creates it and every missing key above it; new names keep their case.
    RegKeyRecord& AddKey(std::string_view path, bool* created = nullptr);
    bool HasSubKeys(std::string_view path) const;
    // Direct sub-keys of path, in the order of creation (pointers into keys).
    std::vector<const RegKeyRecord*> SubKeys(std::string_view path) const;
    // Removes the key and its values (the caller checks that it has no sub-keys).
    void RemoveKey(std::string_view path);
};

// ASCII comparison without case.
bool RegNamesEqual(std::string_view a, std::string_view b);
// Checks a key path below some key: names separated by "\", none empty, none over 255 bytes.
// "" is valid (the key itself).
bool RegValidKeyPath(std::string_view path);
// Joins a key's path and a relative path below it.
std::string RegJoinPath(std::string_view parent, std::string_view sub);
// The last name of a path.
std::string_view RegLeafName(std::string_view path);

// Reads the text of a store file. On failure returns false and describes the fault with its
// line number in error.
bool ParseRegStore(std::string_view text, RegStoreData& store, std::string& error);
// The text of a store file.
std::string FormatRegStore(const RegStoreData& store);

}  // namespace platform
