// Folder lists that the compiler reads from the user's settings and the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace compiler {

// The string value of that name under HKEY_CURRENT_USER "Software\Velmora\SelvandorV7", cut to
// maxCharacters; nothing when the key or the value cannot be read.
std::optional<std::string> ReadUserSetting(const char* valueName, size_t maxCharacters);

// A user setting of exactly two hexadecimal digits per byte of `out` (either case), into `out`;
// false, with `out` untouched, when it is absent or not of that form.
bool ReadUserHexSetting(const char* valueName, std::span<uint8_t> out);

// The environment variable of that name when it is set and not empty.
std::optional<std::string> ReadEnvironmentSetting(const char* name);

}  // namespace compiler
