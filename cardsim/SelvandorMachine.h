// The simulated Selvandor card as a whole: one emulated chip whose ROM holds the card operating
// system, the card program image loaded into its memory, and the card state kept by the
// operating system in EEPROM. Built from an image file by CreateSelvandorMachine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/Processor.h"
#include "machine/ImageFileMachine.h"

namespace cardsim {

// Unscrambles a stored operating-system image: state := multiplier * state mod 65537 for each
// byte, and the low 8 bits of the state are XORed into it.
void DescrambleImage(uint16_t seed, uint16_t multiplier, uint8_t* destination,
                     const uint8_t* source, size_t length);

// Execution-state word of a card machine that is ready to run.
inline constexpr int32_t kCardMachineReady = 7;

class SelvandorMachine : public virtual machine::ImageFileMachine {
public:
    ~SelvandorMachine() override;

    // EEPR into chip memory, then an optional RELO section right after it.
    void LoadImageSections() override;
    // Resets the chip.
    virtual void Reset();
    // Writes the card state into the operating system's memory; 0 counts as 1.
    virtual void SetState(uint8_t state) = 0;
    // Chip-memory address of the loaded program's descriptor; 0 without a runnable program.
    virtual uint16_t ProgramAddress() = 0;
    // Card state from chip memory: 0 erased, 1 LOAD, 2 PERS, 3 TEST, 4 RUN. `runnable`, when
    // given, tells whether a runnable card program is present.
    virtual int GetState(bool* runnable);

    // The first byte of the LOAD section (feBadVQFile when it is empty).
    uint8_t ReadLoadState();
    // The 16-bit CERT value; 0 for an empty section.
    uint16_t ReadCertChunk();

    Processor& Chip() { return *chip; }

    // The card program's P-code registers PC (16-bit), SP and FP (bytes), read afresh from card
    // memory at the edition's register addresses. They describe the next P-code instruction
    // while the chip stands at the fetch address.
    virtual std::vector<machine::RegisterValue> PcodeRegisters() const;

    std::unique_ptr<Processor> chip;
    uint32_t fetchAddress = 0;  // the chip code address at which the OS fetches each P-code instruction
    // Card-memory addresses of the P-code registers: PC (big-endian word), SP, FP.
    uint32_t pcRegister = 0;
    uint32_t spRegister = 0;
    uint32_t fpRegister = 0;

protected:
    SelvandorMachine() = default;
    // Replaces the image's operating-system text by the edition's ("VQ1.1", "VQ3.5").
    void SetSystemText(const char* text);

private:
    // Skips the rest of a section it reads: feReadError when the file ends inside it.
    void SkipInFile(uint32_t length);
};

// The smallest card (machine type 1) on an SLE44C10S.
class LumetSelvandor : public SelvandorMachine {
public:
    explicit LumetSelvandor(machine::ImageFileReader& image);
    void SetState(uint8_t state) override;
    uint16_t ProgramAddress() override;
    int GetState(bool* runnable) override;
};

// Machine type 3 on the SLE44 or P83W86x chip of its minor version.
class AmbrelSelvandor : public SelvandorMachine {
public:
    explicit AmbrelSelvandor(machine::ImageFileReader& image);
    void SetState(uint8_t state) override;
    uint16_t ProgramAddress() override;
    int GetState(bool* runnable) override;

private:
    // Minor versions 1, 2 and 31 keep the state as one byte below the EEPROM end.
    bool OldStateLayout() const;
    uint32_t stateByteAddress_ = 0;
};

// Opens a card image and builds its card: the edition by machine type, the image's EEPROM
// loaded, the card state from LOAD set. Raises FileException (feCardType for an image that no
// edition takes) or FatalError.
std::unique_ptr<SelvandorMachine> CreateSelvandorMachine(const std::string& path);

}  // namespace cardsim
