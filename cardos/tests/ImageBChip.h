// The kit's own SLE44 chip of an Ambrel minor version with its card operating-system image (A for
// minor versions 1, 2 and 31, B for 3 to 6), built as the edition builds it, and the
// contact-only line that the tests connect to it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "S51Card.h"
#include "cardos/CardOsImages.h"
#include "cardos/CardOsLayout.h"
#include "cardos/ImageCheck.h"
#include "cardsim/AtmelChip.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/PhilipsChip.h"
#include "cardsim/SLEChip.h"
#include "cardsim/TheseusGold.h"

// A stored image unscrambled into the chip's ROM from `start`.
inline void LoadRom(cardsim::SLEChip& chip, const uint8_t* stored, size_t length, uint16_t seed,
                    uint16_t multiplier, uint32_t start)
{
    std::vector<uint8_t> rom(stored, stored + length);
    cardos::ScrambleImage(seed, multiplier, rom);
    std::memcpy(chip.CodePointer(start), rom.data(), rom.size());
}

// Image B unscrambled into ROM, the EEPROM blocks and the chip configuration of the minor
// version, and the card state as the edition sets it (LOAD); the chip keeps its own
// identification and version blocks.
inline std::unique_ptr<cardsim::SLEChip> BuildImageBChip(uint8_t variant)
{
    std::unique_ptr<cardsim::SLEChip> chip;
    if (variant == 4 || variant == 6)
        chip = std::make_unique<cardsim::SLE44C160S>();
    else
        chip = std::make_unique<cardsim::SLE44C80S>();
    std::vector<uint8_t> rom(cardos::kCardOsImageB,
                             cardos::kCardOsImageB + CARDOS_IMAGE_B_LENGTH);
    std::vector<uint8_t> extension(cardos::kCardOsImageBExtension,
                                   cardos::kCardOsImageBExtension + CARDOS_B_EXTENSION_LENGTH);
    cardos::ScrambleImage(CARDOS_IMAGE_B_SEED, CARDOS_IMAGE_B_MULTIPLIER, rom);
    cardos::ScrambleImage(CARDOS_B_EXTENSION_SEED, CARDOS_B_EXTENSION_MULTIPLIER, extension);
    std::memcpy(chip->CodePointer(CARDOS_ROM_START), rom.data(), rom.size());
    chip->eepromTailBlock = cardos::kCardOsImageBTailBlock;
    chip->eepromExtension = extension.data();  // copied by Configure
    chip->Configure(variant);
    chip->eepromExtension = nullptr;
    for (const auto& [address, value] : AmbrelEeprom(variant))
        if (address >= CARDOS_B_EEPSYS || address == CARDOS_B_STATE_BYTE)
            *chip->DataPointer(address) = value;
    return chip;
}

// Image A unscrambled into ROM, the chip configuration of the minor version (the version block
// only) and the card state as the edition sets it (LOAD).
inline std::unique_ptr<cardsim::SLEChip> BuildImageAChip(uint8_t variant)
{
    std::unique_ptr<cardsim::SLEChip> chip;
    if (variant == 1)
        chip = std::make_unique<cardsim::SLE44C20S>();
    else if (variant == 2)
        chip = std::make_unique<cardsim::SLE44C40S>();
    else
        chip = std::make_unique<cardsim::SLE44C80S>();
    LoadRom(*chip, cardos::kCardOsImageA, CARDOS_IMAGE_A_LENGTH, CARDOS_IMAGE_A_SEED,
            CARDOS_IMAGE_A_MULTIPLIER, CARDOS_ROM_START);
    chip->Configure(variant);
    for (const auto& [address, value] : AmbrelEeprom(variant))
        if (address >= CARDOS_B_EEPSYS)
            *chip->DataPointer(address) = value;
    return chip;
}

// Image C unscrambled into the Philips chip's ROM from address 0, the chip configuration of the
// minor version (ROM bytes and the version block) and the card state as the edition sets it
// (LOAD).
inline std::unique_ptr<cardsim::SLEChip> BuildImageCChip(uint8_t variant)
{
    std::unique_ptr<cardsim::SLEChip> chip;
    if (variant == 7)
        chip = std::make_unique<cardsim::P83W862>();
    else if (variant == 8)
        chip = std::make_unique<cardsim::P83W864>();
    else
        chip = std::make_unique<cardsim::P83W868>();
    LoadRom(*chip, cardos::kCardOsImageC, CARDOS_IMAGE_C_LENGTH, CARDOS_IMAGE_C_SEED,
            CARDOS_IMAGE_C_MULTIPLIER, CARDOS_C_ROM_START);
    chip->Configure(variant);
    for (const auto& [address, value] : AmbrelEeprom(variant))
        if (address >= CARDOS_B_EEPSYS && address < chip->chipDataBlock)
            *chip->DataPointer(address) = value;
    *chip->DataPointer(StateByte(variant)) = 0xF0;  // LOAD
    return chip;
}

inline std::unique_ptr<cardsim::SLEChip> BuildAmbrelChip(uint8_t variant)
{
    if (IsImageC(variant))
        return BuildImageCChip(variant);
    return IsImageA(variant) ? BuildImageAChip(variant) : BuildImageBChip(variant);
}

// The EEPROM byte at an address as the card operating system sees it: on the Theseus Gold 48 the
// card's 0x8000-0xBFFF is the chip's EEPROM from 0x4000 (whatever its maps), elsewhere the chip's
// data address itself.
inline uint8_t* CardEepromByte(cardsim::Processor& chip, uint32_t address)
{
    if (dynamic_cast<cardsim::TheseusGold48*>(&chip) != nullptr)
        return chip.PhysicalPointer(address - CARDOS_T_EEPROM_LOGICAL + CARDOS_T_EEPROM_PHYSICAL);
    if (dynamic_cast<cardsim::P5CxChip*>(&chip) != nullptr)
        return chip.DataPointer((uint32_t(CARDOS_P_EEPROM_BANK) << 16) + address);
    return chip.DataPointer(address);
}

// The byte at a card address of the command buffer or the session bytes (0x8040-0x8164) where the
// card operating system keeps it: images T and P keep them in the chip's XRAM at the card address
// less 0x8000 (the Gold 48's XRAM at its chip addresses 0x0000-0x02FF; the P5CC072's XDATA RAM,
// which MOVX reaches at 0x0000 up), image M in the Gold 96's XRAM behind its 11 slots of saved
// windows (0x580 + the card address less 0x8000; the XRAM at 0x18600 of the chip's flat
// addresses), the other images in the EEPROM.
inline uint8_t* CardBufferByte(cardsim::Processor& chip, uint32_t address)
{
    if (dynamic_cast<cardsim::TheseusGold48*>(&chip) != nullptr)
        return chip.PhysicalPointer(address - 0x8000);
    if (dynamic_cast<cardsim::TheseusGold96*>(&chip) != nullptr)
        return chip.PhysicalPointer(0x18600 + 0x580 + address - 0x8000);
    if (auto* p5 = dynamic_cast<cardsim::P5CxChip*>(&chip))
        return p5->XdataPointer(static_cast<uint16_t>(address - 0x8000));
    return CardEepromByte(chip, address);
}

// The command buffer and the session bytes (0x8040-0x8164) as the card keeps them.
inline std::vector<uint8_t> CardBufferBytes(cardsim::Processor& chip)
{
    std::vector<uint8_t> bytes;
    for (uint32_t a = 0x8040; a < 0x8165; ++a)
        bytes.push_back(*CardBufferByte(chip, a));
    return bytes;
}

// Image T in the Theseus Gold 48 as the Sorvik edition loads it: its first kilobyte into the
// chip's ROM, the rest into the OTP code at the same addresses, the input flush as the chip's
// hook; the configuration's EEPROM data: the version block (VQ3.1), the system area and the card
// state LOAD. The chip keeps its own identification bytes.
inline std::unique_ptr<cardsim::TheseusGold48> BuildImageTChip()
{
    auto chip = std::make_unique<cardsim::TheseusGold48>();
    constexpr uint32_t kRomFlat = 0x18000;  // the ROM in the chip's flat address space
    for (size_t a = 0; a < cardos::kCardOsImageTLength; ++a) {
        const uint8_t byte = cardos::kCardOsImageT[a];
        if (a <= CARDOS_T_ROM_LAST)
            *chip->PhysicalPointer(kRomFlat + static_cast<uint32_t>(a)) = byte;
        else if (a >= CARDOS_T_NATIVE_START)
            *chip->PhysicalPointer(static_cast<uint32_t>(a)) = byte;
    }
    chip->inputFlushAddress = CARDOS_T_FLUSH;
    for (const auto& [address, value] : AmbrelEeprom(kImageT))
        if (address >= CARDOS_VERSION_BLOCK)
            *CardEepromByte(*chip, address) = value;
    return chip;
}

// Image P in the P5CC072 as the Sorvik edition loads it: the image into the code bank from its
// first byte, the input flush as the chip's hook; the configuration's EEPROM data: the version
// block (VQ3.1), the system area and the card state LOAD.
inline std::unique_ptr<cardsim::P5CC072> BuildImagePChip()
{
    auto chip = std::make_unique<cardsim::P5CC072>();
    std::memcpy(chip->Code(), cardos::kCardOsImageP, cardos::kCardOsImagePLength);
    chip->hookAddress = CARDOS_P_CODE_BANK + CARDOS_P_FLUSH;
    for (const auto& [address, value] : AmbrelEeprom(kImageP))
        if (address >= CARDOS_VERSION_BLOCK)
            *CardEepromByte(*chip, address) = value;
    return chip;
}

// A byte of the card's 16-bit data addresses: the internal RAM below 0x100, else the EEPROM.
inline uint8_t* CardDataByte(cardsim::_8051Chip& chip, uint32_t address)
{
    return address < 0x100 ? chip.internalRam + address : CardEepromByte(chip, address);
}

// Whether the chip's card operating system waits for the terminal's next byte: at the SLE
// receive routine, at the byte receiver of image T, P or M (T and M: the same address), or at the
// AT90SC3232C's receive routine.
// The chip's kind is found once, for loops that ask after every instruction (a dynamic_cast a
// step was most of an exchange's time under the sanitizers).
class ByteWaitCheck {
public:
    explicit ByteWaitCheck(cardsim::Processor& chip)
        : chip8051_(dynamic_cast<cardsim::_8051Chip*>(&chip)), sle_(dynamic_cast<cardsim::SLEChip*>(&chip)),
          atmel_(dynamic_cast<cardsim::AtmelChip*>(&chip)),
          p5cx_(dynamic_cast<cardsim::P5CxChip*>(&chip) != nullptr),
          theseus_(dynamic_cast<cardsim::TheseusGold*>(&chip) != nullptr)
    {
    }
    [[gnu::always_inline]] bool operator()() const
    {
        if (sle_)
            return sle_->pc == sle_->receiveEntryA || sle_->pc == sle_->receiveEntryB;
        if (atmel_)
            return atmel_->pc == atmel_->receiveHook;
        if (p5cx_)
            return chip8051_->pc == CARDOS_P_CODE_BANK + CARDOS_P_RECEIVE;
        return theseus_ && chip8051_->pc == CARDOS_T_RECEIVE;
    }

private:
    const cardsim::_8051Chip* chip8051_;
    const cardsim::SLEChip* sle_;
    const cardsim::AtmelChip* atmel_;
    bool p5cx_;
    bool theseus_;
};

inline bool WaitsForByte(cardsim::Processor& chip)
{
    return ByteWaitCheck(chip)();
}

// The chip of a minor version (or kImageT, kImageP) with its image, as the edition builds it.
inline std::unique_ptr<cardsim::_8051Chip> BuildCardOsChip(uint8_t variant)
{
    if (IsImageT(variant))
        return BuildImageTChip();
    if (IsImageP(variant))
        return BuildImagePChip();
    return BuildAmbrelChip(variant);
}

// A contact line: the card operating system never uses contactless bytes or the inverse
// convention, so a contactless byte fails the test.
class ContactLine : public cardsim::CardReaderInterface {
public:
    bool IsInverseConvention() override { return false; }
    void SendFrameByte(uint8_t, int) override { ADD_FAILURE() << "contactless byte"; }
    uint8_t ReceiveFrameByte(int& validBits) override
    {
        ADD_FAILURE() << "contactless byte";
        validBits = 8;
        return 0;
    }
};

struct ScriptDone {};

// Hands the chip one command at a time, as the in-process reader does: when a command is used
// up and the card asks for more, the answer collected so far is complete and the next command
// starts. The flush drops the rest of the current command.
class ScriptReader : public ContactLine {
public:
    explicit ScriptReader(const std::vector<Bytes>& commands)
        : commands_(commands.begin(), commands.end())
    {
    }

    void SendByte(uint8_t byte) override
    {
        // The reader refuses an answer while a command is only partly read.
        EXPECT_EQ(position_, command_.size()) << "answer before the command was read";
        answers.back().push_back(byte);
    }
    uint8_t ReceiveByte() override
    {
        if (position_ < command_.size())
            return command_[position_++];
        if (commands_.empty())
            throw ScriptDone{};
        command_ = commands_.front();
        commands_.pop_front();
        position_ = 0;
        answers.emplace_back();
        return command_[position_++];
    }
    void FlushInput() override { position_ = command_.size(); }
    unsigned PendingInput() override { return static_cast<unsigned>(command_.size() - position_); }

    std::vector<Bytes> answers{Bytes{}};

private:
    std::deque<Bytes> commands_;
    Bytes command_;
    size_t position_ = 0;
};
