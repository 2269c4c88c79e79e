// Runs T=1 blocks on the kit's own chip of a card from reset, as the in-process reader hands them
// over; tells which cards s51 can run as well, and compares the EEPROM both leave.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Exchanges.h"
#include "ImageBChip.h"
#include "S51Card.h"

namespace cardtest {

// s51 runs the images of the SLE chips, with stand-ins of their ROM routines.
inline bool OnS51(uint8_t variant)
{
    return !std::string(CARDOS_S51).empty() && !IsImageC(variant) && !IsSorvik(variant);
}

struct ChipRun {
    std::vector<Bytes> answers;  // [0] the ATR, [k] the answer to command k
    Bytes eeprom;                // the chip's EEPROM from 0x8000
    int highestSp = 0;
};

// Runs the commands on the chip of an Ambrel minor version (or kImageT, kImageP), card state
// LOAD, with the extra EEPROM bytes written over the card image.
inline ChipRun RunOnChip(uint8_t variant, const std::vector<Bytes>& commands,
                         const std::map<uint32_t, uint8_t>& extraEeprom = {})
{
    const std::unique_ptr<cardsim::_8051Chip> chip = BuildCardOsChip(variant);
    for (const auto& [address, value] : extraEeprom)
        *CardEepromByte(*chip, address) = value;
    ScriptReader reader(commands);
    chip->readerInterface = &reader;
    chip->Reset();
    try {
        for (long step = 0; step < 10'000'000; ++step)
            chip->Step();
        ADD_FAILURE() << "the card never asked for the end of the script";
    } catch (const ScriptDone&) {
    } catch (const cardcomm::ExecutionException& e) {
        ADD_FAILURE() << "the chip stopped with state " << e.state << " at 0x" << std::hex << chip->pc;
    } catch (const cardcomm::FatalError& e) {
        ADD_FAILURE() << "the chip stopped: " << e.text << " at 0x" << std::hex << chip->pc;
    }
    ChipRun run;
    run.answers = reader.answers;
    run.eeprom.assign(CardEepromByte(*chip, 0x8000), CardEepromByte(*chip, EepromLast(variant)) + 1);
    run.highestSp = chip->highestSp;
    return run;
}

// The same EEPROM as s51 leaves it (s51 has the EEPROM of the SLE44C80S): on image A all of the
// chip's, on image B up to the tail block, which only the chip configuration writes.
inline void ExpectSameEeprom(const ChipRun& chip, const S51Run& s51, uint8_t variant)
{
    const size_t size = IsImageA(variant) ? chip.eeprom.size() : ProgramEnd(variant) - 0x8000;
    ASSERT_LE(size, chip.eeprom.size());
    ASSERT_LE(size, s51.eeprom.size());
    EXPECT_EQ(Bytes(chip.eeprom.begin(), chip.eeprom.begin() + static_cast<long>(size)),
              Bytes(s51.eeprom.begin(), s51.eeprom.begin() + static_cast<long>(size)));
}

}  // namespace cardtest
