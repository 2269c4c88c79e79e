// Machines loaded from image files. ImageFileMachine adds to a machine the reader of its image,
// the loading of EEPR sections and the EEPROM write-back; the simulated cards derive from it.
// ImageFileTerminalMachine is the simulator's terminal machine, loaded from a terminal program's
// CODE, DATA and EEPR sections.
#pragma once

#include "machine/ImageFileFormat.h"
#include "machine/ImageFileReader.h"
#include "machine/TerminalMachine.h"
#include "platform/ThreadHandler.h"
#include "machine/VQBasicMachine.h"

#include <cstdint>
#include <string>

namespace machine {

class ImageFileMachine : public virtual ImageFileReader, public virtual VQBasicMachine, public platform::ThreadHandler {
public:
    ~ImageFileMachine() override = default;

    // Loads the machine's sections from the open file.
    virtual void LoadImageSections() = 0;

    // Reads an EEPR section of `length` bytes at the file position into the memory: fills the
    // area with the erased value, then applies the segments. A machine without memory yet gets
    // its 64 KB here. Every field is checked against the section and the 64 KB memory
    // (feBadVQFile); a short read is feReadError.
    void LoadEepromSection(uint32_t length);
    void LoadEepromSegments(uint32_t left);

    // Rewrites the image or debug file at `sourcePath` with the machine's present EEPROM data:
    // every section is copied byte for byte and in its order, except the EEPR sections, whose
    // areas are written afresh from memory. With an empty `newPath`, or one naming the same file,
    // the source is replaced; otherwise the result goes to `newPath`. The new file is written
    // under a temporary name in the target's folder and renamed only when complete, so that a
    // failure leaves the old file as it was. Raises FileException.
    static void WriteImageFile(ImageFileMachine& machine, const std::string& sourcePath,
                               const std::string& newPath);

    // Appends an EEPR section of the area [start, start + length) of the memory.
    void WriteEepromSection(ImageFormat::ImageOutput& out, uint16_t start, uint16_t length);
    // The erased value of this machine's EEPROM.
    uint8_t ErasedValue() const { return ImageFormat::ErasedValue(vmType); }
};

// Writes a complete card image for a card built from a card configuration file, which has no
// image of its own: VERS, VMTP (the operating-system version text of the configuration), CONF (the
// configuration's absolute path), EEPR of the area [eepromStart, eepromLastByte] and a one-byte
// LOAD with the card state. Written safely like WriteImageFile. Raises FileException; an area
// that reaches the last byte of the memory cannot be described and gives feBadVQFile.
void WriteCardImage(ImageFileMachine& card, const std::string& newPath, const std::string& configPath,
                    const std::string& osVersionText, uint16_t eepromStart, uint16_t eepromLastByte,
                    uint8_t cardState);

class ImageFileTerminalMachine : public virtual ImageFileMachine, public virtual TerminalMachine {
public:
    ImageFileTerminalMachine() = default;
    ~ImageFileTerminalMachine() override = default;

    // Loads a terminal program image; a file that is not a terminal program (a card image, a
    // configuration file, an operating-system image) gives feMachineType.
    void Load(const std::string& path);
    // CODE, DATA and EEPR, then the heap bounds from the system words.
    void LoadImageSections() override;
    void LoadCodeSection(uint32_t length);
    void LoadDataSection(uint32_t length);
    // Takes the new path off the program's stack (an empty string: the loaded image itself) and
    // writes the EEPROM area back into the image.
    void WriteBackEeprom() override;
};

}  // namespace machine
