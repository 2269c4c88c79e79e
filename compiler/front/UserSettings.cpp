/*
 * Fetches single settings as text from the per-user registry key or the process environment, with
 * an empty optional for an absent one. The hex reader builds on the registry reader and decodes
 * its text. Each registry read opens and closes its own key, so no state is kept between calls.
 */
#include "compiler/front/UserSettings.h"

#include "compiler/front/StringHelpers.h"
#include "compiler/front/VQRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace compiler {

std::optional<std::string> ReadUserSetting(const char* valueName, size_t maxCharacters)
{
    try {
        VQRegistry key(1, u"Software\\Velmora\\SelvandorV7", false, false);
        std::unique_ptr<char16_t[]> wideName = NarrowToWideString(valueName);
        // Room for maxCharacters UTF-16 units and the terminator; ReadString throws on a longer
        // text, which ends here as nullopt.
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

bool ReadUserHexSetting(const char* valueName, std::span<uint8_t> out)
{
    const std::optional<std::string> text = ReadUserSetting(valueName, 2 * out.size());
    if (!text || text->size() != 2 * out.size())
        return false;
    std::vector<uint8_t> bytes(out.size());
    for (size_t i = 0; i < text->size(); ++i) {
        const char ch = (*text)[i];
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return false;
        // The first digit of a pair ends up in the high half: "A5" gives 0 << 4 | 10 = 10, then 10
        // << 4 | 5 = 165.
        bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | digit);
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

std::optional<std::string> ReadEnvironmentSetting(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    // Copied because a later change to the environment may invalidate getenv's storage.
    return std::string(value);
}

}  // namespace compiler
