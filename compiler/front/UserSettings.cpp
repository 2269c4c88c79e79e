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
        std::unique_ptr<char16_t[]> wideName = NarrowToWideString(valueName);
        std::vector<char16_t> buffer(maxCharacters + 1, 0);
        key.ReadString(wideName.get(), buffer.data(),
                       static_cast<uint32_t>(buffer.size() * sizeof(char16_t)));
        int length = 0;
        std::unique_ptr<char[]> narrow = WideToNarrowCopy(buffer.data(), -1, &length);
        return std::string(narrow.get(), static_cast<size_t>(length));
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
