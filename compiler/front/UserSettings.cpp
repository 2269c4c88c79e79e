#include "compiler/front/UserSettings.h"

#include "compiler/front/StringHelpers.h"
#include "compiler/front/VQRegistry.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace compiler {

std::optional<std::string> ReadUserSetting(const char* valueName, size_t maxCharacters)
{
    try {
        VQRegistry key(1, u"Software\\Velmora\\SelvandorV7", false, false);
        char16_t* wideName = nullptr;
        NarrowToWideString(valueName, &wideName);
        std::unique_ptr<char16_t[]> nameOwner(wideName);
        std::vector<char16_t> buffer(maxCharacters + 1, 0);
        key.ReadString(wideName, buffer.data(),
                       static_cast<uint32_t>(buffer.size() * sizeof(char16_t)));
        char* narrow = nullptr;
        int length = 0;
        WideToNarrowCopy(buffer.data(), -1, &narrow, &length);
        std::unique_ptr<char[]> owner(narrow);
        return std::string(narrow, static_cast<size_t>(length));
    } catch (const VQRegistryException&) {
        return std::nullopt;
    }
}

std::optional<std::string> ReadEnvironmentSetting(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace compiler
