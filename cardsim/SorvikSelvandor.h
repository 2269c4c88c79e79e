// The Sorvik card: chip and card operating system come from a card configuration file
// (crypto/ConfigurationFile.h). The configuration names the chip (the AT90SC3232C, a Theseus
// Gold chip or a P5CC/P5CD chip), carries the operating system's code and EEPROM data, and ends
// its code section with a table of addresses: the P-code register locations, the program word
// and program address, and the chip's hooks.
//
// The table's locations are kept as the other editions keep them: the fetch address, then the
// addresses of the P-code PC, SP and FP.
//
// The card machine's 64 KB memory is a 64 KB view of the chip that holds the card program's
// EEPROM area: the data space (AT90SC3232C), the chip's memory (Theseus Gold 48: card address a is
// chip address a - the configuration's card offset), the EEPROM buffer (Theseus Gold 96: its
// buffer addresses; P5CC/P5CD: address a is chip address 0xC00000 + a).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cardsim/SelvandorMachine.h"
#include "crypto/ConfigurationFile.h"

namespace cardsim {

class SorvikSelvandor : public SelvandorMachine {
public:
    // Builds the card that the image's configuration file describes. An image without a
    // configuration name is FileException feCardType (114); every failure with the configuration
    // file is a FatalError that names the file.
    explicit SorvikSelvandor(machine::ImageFileReader& image);

    void SetState(uint8_t state) override;
    uint16_t ProgramAddress() override;
    int GetState(bool* runnable) override;
    // PC (16-bit), SP and FP at the table's locations: on the 8051 chips in internal RAM (PC
    // big-endian), on the AT90SC3232C in the data space (PC in the AVR's byte order).
    std::vector<machine::RegisterValue> PcodeRegisters() const override;

    // The state byte's low three bits.
    uint8_t CardStateBits() const;
    uint16_t StateByteAddress() const { return stateByte_; }

    // Writes the card as a new card image that names the configuration file: its EEPROM area
    // and its state. Raises FileException.
    static void WriteCardImage(SorvikSelvandor& card, const std::string& newPath, const std::string& configPath);

    crypto::ConfigurationDescription description;
    std::vector<uint32_t> table;        // the code table of the configuration
    uint32_t programWordAddress = 0;    // 0: none
    uint32_t programAddress = 0;
    int32_t debuggerAddressA = -1;
    int32_t debuggerAddressB = -1;

private:
    enum class RegisterForm { DataSpace, InternalRam };

    void Load(std::FILE* file);
    void LoadAtmelConfiguration(std::FILE* file);
    bool LoadTheseusConfiguration(std::FILE* file, const std::string& chipName);
    bool LoadP5CxConfiguration(std::FILE* file, const std::string& chipName);
    // The table of a code section, at least `minimum` entries long (else feBadVQFile).
    void TakeTable(std::vector<uint32_t> words, size_t minimum);
    uint16_t ComputeStateByte() const;
    // Whether a program word address is set and both bytes of the word there are zero.
    bool ProgramWordIsZero() const;

    RegisterForm registerForm_ = RegisterForm::InternalRam;
    uint8_t* chipData_ = nullptr;  // the P5CC/P5CD 128-byte chip-data area; none on other chips
    uint16_t stateByte_ = 0;
    uint32_t eepromLast_ = 0;
};

}  // namespace cardsim
