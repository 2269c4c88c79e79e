// The recipe of a card configuration file: a text of "key value" lines that names the card
// operating system's name and chip, its code and EEPROM images (Intel HEX), its symbol list,
// the code table and the machine model's values; cardos_configtool turns it into a signed
// configuration file. The format is described in docs of the tool (cardos/README.md).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "crypto/ConfigurationFileWriter.h"

namespace cardos {

// "NAME 0xVALUE" lines (blank lines and "#" comments skipped). Throws std::runtime_error.
std::map<std::string, uint32_t> ParseSymbolList(const std::string& text);

// The configuration that the recipe at this path describes; its files are read relative to the
// recipe's folder. Throws std::runtime_error naming the line or file at fault.
crypto::ConfigurationContent BuildConfigurationFromRecipe(const std::string& recipePath);

// The signer's keys: the kit's section keys and curve with the private key of the key file (a
// line "d 0x<hex>"). Throws std::runtime_error when the key does not match the kit's public key.
crypto::ConfigurationSigningKeys ReadSigningKeys(const std::string& keyPath);

}  // namespace cardos
