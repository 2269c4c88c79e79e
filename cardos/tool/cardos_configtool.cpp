// Build step of the Sorvik cards: writes a signed card configuration file from its recipe.
//   cardos_configtool RECIPE KEYFILE OUTPUT.VQF
// The recipe names the operating system, chip, code and EEPROM images, symbols and code table
// (cardos/README.md); the key file holds the private key that signs the kit's own files.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardos/ConfigRecipe.h"
#include "platform/AtomicFile.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: cardos_configtool RECIPE KEYFILE OUTPUT.VQF\n");
        return 2;
    }
    try {
        const crypto::ConfigurationContent content = cardos::BuildConfigurationFromRecipe(argv[1]);
        const crypto::ConfigurationSigningKeys keys = cardos::ReadSigningKeys(argv[2]);
        const std::vector<uint8_t> file = crypto::WriteConfigurationFile(content, keys);
        std::string error;
        if (platform::AtomicFile::Replace(argv[3], std::string(file.begin(), file.end()), {}, &error) !=
            platform::AtomicFile::Status::Ok)
            throw std::runtime_error(error);
        std::printf("cardos: configuration %s (%s on %s), %zu bytes\n", argv[3],
                    content.description.typeText.c_str(), content.description.text2.c_str(), file.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardos_configtool: %s\n", e.what());
        return 1;
    }
    return 0;
}
