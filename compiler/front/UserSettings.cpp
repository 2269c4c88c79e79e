#include "compiler/front/UserSettings.h"

#include <cstdlib>

std::optional<std::string> ReadUserSetting(const char*, size_t)
{
    // The registry store is not available yet: treated like a key that cannot be opened.
    return std::nullopt;
}

std::optional<std::string> ReadEnvironmentSetting(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}
