// Where the Sorvik card's values lie in a configuration description (ConfigurationFile.h): the
// 32-bit little-endian fields of the 184-byte fixed part, its byte fields, the texts and the
// value table, as the simulated card, the compiler and the configuration writer use them.
#pragma once

#include <cstddef>

namespace crypto::configfield {

// 32-bit fields of the fixed part.
inline constexpr size_t kRamBottom = 0x00;
inline constexpr size_t kRamTop = 0x04;
inline constexpr size_t kVmType = 0x08;
inline constexpr size_t kVersion = 0x0C;
inline constexpr size_t kRamDataOffset = 0x10;
inline constexpr size_t kMinimumStack = 0x14;
inline constexpr size_t kEepsysSize = 0x18;
inline constexpr size_t kAlgorithms = 0x1C;
inline constexpr size_t kEepromStart = 0x24;
inline constexpr size_t kEepromLast = 0x28;
inline constexpr size_t kFileSystem = 0x2C;
inline constexpr size_t kTailLength = 0x3C;  // 16-bit
inline constexpr size_t kSizeValue = 0x40;
// Theseus Gold 48: the card's addresses are chip addresses + this offset.
inline constexpr size_t kCardOffset = 0x44;
// Byte fields of the fixed part.
inline constexpr size_t kAlgorithmByte = 0x20;
inline constexpr size_t kProtocols = 0x21;
inline constexpr size_t kDefaultProtocols = 0x22;
inline constexpr size_t kVoltageClasses = 0x23;
inline constexpr size_t kOptionByte = 0x30;
inline constexpr size_t kFloatingPoint = 0x31;
inline constexpr size_t kFloatText = 0x32;
inline constexpr size_t kKeyOptions = 0x33;
inline constexpr size_t kLayoutFlags = 0x5F;  // bit 5: the state area lies at the end of EEPROM
inline constexpr unsigned kStateAreaAtEnd = 0x20;

// The value table: the state byte's offset.
inline constexpr size_t kStateOffsetValue = 15;
// Multi-application configurations (VM type 6), offsets from the EEPROM start: the EEPROM heap's
// pointer word, then the head words of the key, ACR, privilege and flag chains (the reader turns
// a 0 of values 19 to 28 into 0xFFFF: none).
inline constexpr size_t kEepromHeapPointerValue = 19;
inline constexpr size_t kChainHeadValues = 20;  // four values

// The texts: the type text is the operating-system name; text 2 the chip name; text 3 the
// ATR text the compiler takes as the default (empty: none).
// The records: the system variables, each record {32-bit address, 32-bit kind (0 Byte,
// 1 Integer), 32-bit read-only flag, 32-bit zero} with the variable's name as its text.

}  // namespace crypto::configfield
