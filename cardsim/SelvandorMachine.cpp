#include "cardsim/SelvandorMachine.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "errors/Errors.h"
#include "cardos/CardOsImages.h"
#include "cardos/CardOsLayout.h"
#include "cardsim/PhilipsChip.h"
#include "cardsim/SLEChip.h"
#include "cardsim/SorvikSelvandor.h"

using cardcomm::FatalError;
using cardcomm::FileException;
using cardcomm::ThrowInternalError;
using cardcomm::feBadVQFile;
using cardcomm::feMachineType;
using cardcomm::feReadError;
using cardcomm::feSeekError;
using machine::ImageFileReader;
namespace ImageFormat = machine::ImageFormat;

namespace cardsim {

void DescrambleImage(uint16_t seed, uint16_t multiplier, uint8_t* destination,
                     const uint8_t* source, size_t length) {
    uint32_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        state = (uint32_t(multiplier) * state) % 65537u;
        destination[i] = uint8_t(state) ^ source[i];
    }
}

// ---- SelvandorMachine ------------------------------------------------------------------------

SelvandorMachine::~SelvandorMachine() {
    // The memory belongs to the chip: the machine must not keep a pointer into freed storage.
    memory = nullptr;
    code = nullptr;
    chip.reset();
}

void SelvandorMachine::Reset() { chip->Reset(); }

void SelvandorMachine::SetSystemText(const char* text) {
    const size_t length = std::strlen(text) + 1;
    vmtpText = std::make_unique<char[]>(length);
    std::memcpy(vmtpText.get(), text, length);
}

int SelvandorMachine::GetState(bool* runnable) {
    if (runnable) *runnable = false;
    return 0;
}

void SelvandorMachine::LoadImageSections() {
    if (memory == nullptr) ThrowInternalError(74, "Svmac");
    code = memory;
    LoadEepromSection(FindSection(ImageFormat::tagEeprom));

    std::FILE* file = File();
    const long position = std::ftell(file);
    const uint32_t remainingBefore = remaining;
    char tag[5];
    uint32_t length = 0;
    bool haveHeader = true;
    try {
        ReadSectionHeader(tag, length);
    } catch (const FileException&) {
        haveHeader = false;  // nothing behind EEPR: the LOAD search reports it
    }
    if (!haveHeader || !ImageFormat::TagIs(tag, ImageFormat::tagRelocation)) {
        if (position < 0 || std::fseek(file, position, SEEK_SET) != 0)
            throw FileException(feSeekError);
        remaining = remainingBefore;
        return;
    }
    if (remaining < 8 || remaining - 8 < length) throw FileException(feBadVQFile);
    remaining -= length + 8;
    if (length < 2) throw FileException(feBadVQFile);
    const uint16_t count = ReadLe16();
    uint32_t left = length - 2;
    for (unsigned i = 0; i < count; ++i) {
        if (left < 3) throw FileException(feBadVQFile);
        uint8_t size;
        ReadBytes(&size, 1);
        const uint16_t address = ReadLe16();
        left -= 3;
        // A record must lie inside its section and inside the 64 KB chip memory.
        if (left < size || uint32_t(address) + size > machine::VQBasicMachine::MemorySize)
            throw FileException(feBadVQFile);
        if (size != 0) ReadBytes(memory + address, size);
        left -= size;
    }
    if (left != 0) throw FileException(feBadVQFile);
}

// A seek past the end of the file succeeds: a file cut inside the section is a short read.
void SelvandorMachine::SkipInFile(uint32_t length) {
    RequireReadable(length);
    Skip(length);
}

uint8_t SelvandorMachine::ReadLoadState() {
    const uint32_t length = FindSection(ImageFormat::tagLoad);
    if (length == 0) throw FileException(feBadVQFile);
    uint8_t state;
    ReadBytes(&state, 1);
    SkipInFile(length - 1);
    return state;
}

uint16_t SelvandorMachine::ReadCertChunk() {
    const uint32_t length = FindSection(ImageFormat::tagCertification);
    if (length == 0) return 0;
    if (length == 1) throw FileException(feBadVQFile);
    const uint16_t value = ReadLe16();
    SkipInFile(length - 2);
    return value;
}

// ---- Card state encodings --------------------------------------------------------------------

namespace {

// State number from the state byte v and the state bits b (Lumet and the later Ambrel cards).
int StateFromByteAndBits(uint8_t v, uint8_t b) {
    if (v == 0xF0) {
        static const int byBits[4] = {0, 1, 3, 4};
        return byBits[b & 3];
    }
    return v == 0xFF ? 0 : 4;
}

// The state byte that the Lumet and later Ambrel cards keep for state s (1 or more).
uint8_t StateByteFor(uint8_t s) { return s <= 2 ? 0xF0 : 0x00; }

// A program is runnable when its program byte p is set and the state allows it.
bool AmbrelRunnable(int state, uint8_t p, uint8_t f) {
    if (p == 0) return false;
    if (state > 2) return true;
    return state == 1 && (f & 0x80) == 0;
}

}  // namespace

std::vector<machine::RegisterValue> SelvandorMachine::PcodeRegisters() const {
    const uint16_t pc = uint16_t(memory[pcRegister] << 8 | memory[uint16_t(pcRegister + 1)]);
    return {{"PC", pc, 16}, {"SP", memory[spRegister], 8}, {"FP", memory[fpRegister], 8}};
}

// ---- LumetSelvandor --------------------------------------------------------------------------

LumetSelvandor::LumetSelvandor(ImageFileReader& image) : ImageFileReader(image) {
    if (vmType != 1) throw FileException(feMachineType);
    SetSystemText("VQ1.1");
    auto sle = std::make_unique<SLE44C10S>();
    memory = sle->memory;
    DescrambleImage(CARDOS_IMAGE_L_SEED, CARDOS_IMAGE_L_MULTIPLIER,
                    sle->CodePointer(CARDOS_ROM_START), cardos::kCardOsImageL,
                    CARDOS_IMAGE_L_LENGTH);
    // The version block FF FF FF FF FF FF 84 00 FF ... at 0x8010, the input flush at 0x12F7 and
    // the end of the hardware stack below the P-code registers.
    sle->ConfigureLumet();
    chip = std::move(sle);
    fetchAddress = CARDOS_L_FETCH;
    pcRegister = 28;
    spRegister = 31;
    fpRegister = 30;
}

void LumetSelvandor::SetState(uint8_t state) {
    const uint8_t s = state == 0 ? 1 : state;
    memory[0x8014] = StateByteFor(s);
    memory[0x8042] = uint8_t((memory[0x8042] & 0xFC) | (s & 3));
}

uint16_t LumetSelvandor::ProgramAddress() { return 0; }

int LumetSelvandor::GetState(bool* runnable) {
    if (runnable) *runnable = false;
    return StateFromByteAndBits(memory[0x8014], memory[0x8042] & 3);
}

// ---- AmbrelSelvandor -------------------------------------------------------------------------

namespace {

struct AmbrelVariant {
    int minor;
    uint32_t stateByte;
};
constexpr AmbrelVariant kAmbrelVariants[] = {
    {1, 0x87F7}, {2, 0x8FF7}, {3, 0x8014}, {4, 0x8014}, {5, 0x8014},
    {6, 0x8014}, {7, 0x87D4}, {8, 0x8FD4}, {9, 0x9FD4}, {31, 0x9FF7},
};

// Image B into the chip's ROM, its EEPROM blocks and the chip configuration.
void ConfigureImageB(SLEChip& sle, int minor) {
    DescrambleImage(CARDOS_IMAGE_B_SEED, CARDOS_IMAGE_B_MULTIPLIER,
                    sle.CodePointer(CARDOS_ROM_START), cardos::kCardOsImageB,
                    CARDOS_IMAGE_B_LENGTH);
    std::vector<uint8_t> extension(CARDOS_B_EXTENSION_LENGTH);
    DescrambleImage(CARDOS_B_EXTENSION_SEED, CARDOS_B_EXTENSION_MULTIPLIER, extension.data(),
                    cardos::kCardOsImageBExtension, extension.size());
    sle.eepromTailBlock = cardos::kCardOsImageBTailBlock;
    sle.eepromExtension = extension.data();
    sle.Configure(minor);
    sle.eepromTailBlock = nullptr;  // copied by Configure
    sle.eepromExtension = nullptr;
}

// Images A and C, which need no EEPROM blocks: into the chip's ROM at its code start, then the
// chip configuration (the version block; on the Philips chips also the ROM bytes it patches).
void ConfigurePlainImage(SLEChip& sle, int minor, uint16_t seed, uint16_t multiplier,
                         uint32_t romStart, const uint8_t* image, size_t length) {
    DescrambleImage(seed, multiplier, sle.CodePointer(romStart), image, length);
    sle.Configure(minor);
}

}  // namespace

AmbrelSelvandor::AmbrelSelvandor(ImageFileReader& image) : ImageFileReader(image) {
    const int minor = vmVersion;
    const AmbrelVariant* variant = nullptr;
    for (const auto& v : kAmbrelVariants)
        if (v.minor == minor) variant = &v;
    if (variant == nullptr) throw FileException(feMachineType);
    stateByteAddress_ = variant->stateByte;
    // Image A serves minor versions 1, 2 and 31, image B 3 to 6, image C 7 to 9: every listed one.
    const bool imageA = minor == 1 || minor == 2 || minor == 31;
    const bool imageC = minor >= 7 && minor <= 9;

    char text[16];
    std::snprintf(text, sizeof text, "VQ3.%d", minor);
    SetSystemText(text);

    std::unique_ptr<SLEChip> sle;
    if (minor == 7)
        sle = std::make_unique<P83W862>();
    else if (minor == 8)
        sle = std::make_unique<P83W864>();
    else if (minor == 9)
        sle = std::make_unique<P83W868>();
    else if (minor == 1)
        sle = std::make_unique<SLE44C20S>();
    else if (minor == 2)
        sle = std::make_unique<SLE44C40S>();
    else if (minor == 4 || minor == 6)
        sle = std::make_unique<SLE44C160S>();
    else
        sle = std::make_unique<SLE44C80S>();
    memory = sle->memory;
    if (imageC)
        ConfigurePlainImage(*sle, minor, CARDOS_IMAGE_C_SEED, CARDOS_IMAGE_C_MULTIPLIER,
                            CARDOS_C_ROM_START, cardos::kCardOsImageC, CARDOS_IMAGE_C_LENGTH);
    else if (imageA)
        ConfigurePlainImage(*sle, minor, CARDOS_IMAGE_A_SEED, CARDOS_IMAGE_A_MULTIPLIER,
                            CARDOS_ROM_START, cardos::kCardOsImageA, CARDOS_IMAGE_A_LENGTH);
    else
        ConfigureImageB(*sle, minor);
    chip = std::move(sle);
    fetchAddress = imageC ? CARDOS_C_FETCH : imageA ? CARDOS_A_FETCH : CARDOS_B_FETCH;
    pcRegister = 93;
    spRegister = 96;
    fpRegister = 95;
}

bool AmbrelSelvandor::OldStateLayout() const {
    return vmVersion == 1 || vmVersion == 2 || vmVersion == 31;
}

void AmbrelSelvandor::SetState(uint8_t state) {
    const uint8_t s = state == 0 ? 1 : state;
    if (OldStateLayout()) {
        memory[stateByteAddress_] = uint8_t(s - 1);
        return;
    }
    memory[stateByteAddress_] = StateByteFor(s);
    memory[CARDOS_B_STATE_BITS] = uint8_t((memory[CARDOS_B_STATE_BITS] & 0xFC) | (s & 3));
}

int AmbrelSelvandor::GetState(bool* runnable) {
    int state;
    uint8_t p, f;
    if (OldStateLayout()) {
        const uint32_t eepromLast = chip->eepromStart + chip->eepromSize - 1;
        const uint8_t v = memory[eepromLast - 8];
        state = v == 0 ? 1 : v + 2;
        p = memory[uint16_t(eepromStart + 0x19)];
        f = memory[uint16_t(eepromStart + 0x18)];
    } else {
        // The state byte lies in the chip-data block: at 0x8014 on the SLE chips, in the last
        // EEPROM page on the Philips chips.
        state = StateFromByteAndBits(memory[stateByteAddress_],
                                     memory[uint16_t(eepromStart + 0x150)] & 3);
        p = memory[uint16_t(eepromStart + 0x151)];
        f = memory[uint16_t(eepromStart + 0x150)];
    }
    if (runnable) *runnable = AmbrelRunnable(state, p, f);
    return state;
}

uint16_t AmbrelSelvandor::ProgramAddress() {
    bool runnable = false;
    GetState(&runnable);
    if (!runnable) return 0;
    return uint16_t(eepromStart + (OldStateLayout() ? 0x150 : 0x152));
}

// ---- The factory -----------------------------------------------------------------------------

std::unique_ptr<SelvandorMachine> CreateSelvandorMachine(const std::string& path) {
    ImageFileReader reader;
    reader.Open(path, false);
    if (reader.fileType == ImageFormat::ftConfigFile) {
        // The card holds only its operating system: no section is loaded, no state set.
        if (reader.vmType < 4) throw FileException(feMachineType);
        auto card = std::make_unique<SorvikSelvandor>(reader);
        if (card->memory == nullptr) ThrowInternalError(20, "Svmac");
        card->code = card->memory;
        card->executionState = kCardMachineReady;
        return card;
    }
    std::unique_ptr<SelvandorMachine> card;
    if (!reader.configFileName.empty()) {
        if (!(reader.vmType >= 4 || (reader.vmType == 3 && reader.vmVersion >= 12)))
            throw FileException(feMachineType);
        card = std::make_unique<SorvikSelvandor>(reader);
    } else if (reader.vmType == 1)
        card = std::make_unique<LumetSelvandor>(reader);
    else if (reader.vmType == 3)
        card = std::make_unique<AmbrelSelvandor>(reader);
    else
        throw FileException(feMachineType);

    card->LoadImageSections();
    const uint8_t state = card->ReadLoadState();
    card->SetState(state == 0 ? 1 : state);
    const int minor = card->vmVersion;
    if (card->vmType == 3 && (minor == 1 || minor == 2 || minor == 31)) {
        const uint32_t eepromLast = card->chip->eepromStart + card->chip->eepromSize - 1;
        uint16_t value = card->ReadCertChunk();
        if (value == 0) value = uint16_t(eepromLast - 10);
        card->memory[eepromLast - 10] = uint8_t(value >> 8);
        card->memory[eepromLast - 9] = uint8_t(value);
    }
    card->Close();
    card->executionState = kCardMachineReady;
    return card;
}

}  // namespace cardsim
