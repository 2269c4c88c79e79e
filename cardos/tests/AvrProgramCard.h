// Our card operating system on the AT90SC3232C (the Sorvik card VQ3.14, built by the Sorvik
// edition from the kit's configuration) with a card program of hand-assembled P-code, talked to
// through T=1 one APDU per I-block: the interface of Card (ProgramCard.h), so that the
// interpreter's tests run on both.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "ProgramCard.h"
#include "cardos/avr/AvrCardLayout.h"
#include "cardsim/AtmelChip.h"
#include "cardsim/SorvikSelvandor.h"
#include "machine/ImageFileReader.h"

namespace cardtest {

// The Sorvik card of the kit's configuration VQ3.14 as the edition builds it, in state LOAD, with
// the EEPROM bytes over it.
inline std::unique_ptr<cardsim::SelvandorMachine> MakeAvrCard(const std::map<uint32_t, uint8_t>& eeprom)
{
    machine::ImageFileReader reader;
    reader.Open(CARDOS_AVR_CONFIGURATION, false);
    std::unique_ptr<cardsim::SelvandorMachine> card = std::make_unique<cardsim::SorvikSelvandor>(reader);
    card->SetState(1);
    for (const auto& [address, value] : eeprom)
        card->memory[address] = value;
    return card;
}

class AvrProgramCard {
public:
    // The tests' EEPROM variables (0x64 bytes): at the top of the program area, behind every
    // hand-assembled program of this card. The card runs the text of Singles from its own code:
    // its programs carry no block of it.
    static constexpr uint16_t kData = AVR_PROGRAM_END - 0x66;
    static constexpr bool kFloatTextBlock = false;
    // The shared tests' fixed EEPROM data (0x318 bytes): at the top of the program area, behind
    // every program that uses it. It takes the place of kData too: no program uses both.
    static constexpr uint16_t kFixedData = AVR_PROGRAM_END - 0x318;

    explicit AvrProgramCard(const testsupport::CardProgram& program) : AvrProgramCard(program.Eeprom()) {}
    explicit AvrProgramCard(const std::map<uint32_t, uint8_t>& eeprom) : card_(MakeAvrCard(eeprom)) {}

    // Resets the card and sends each APDU as one I-block; returns the answers.
    std::vector<Answer> Session(const std::vector<Bytes>& apdus)
    {
        ScriptReader reader(SessionBlocks(apdus));
        cardsim::AtmelChip& chip = Chip();
        chip.readerInterface = &reader;
        chip.Reset();
        uint32_t last[8] = {};  // the code addresses of the last steps, for a chip that stops
        try {
            for (long step = 0; step < 40'000'000; ++step) {
                if (beforeStep)
                    beforeStep(chip);
                last[step & 7] = chip.pc;
                chip.Step();
            }
            ADD_FAILURE() << "the card never asked for the end of the script";
        } catch (const ScriptDone&) {
        } catch (const cardcomm::ExecutionException& e) {
            std::ostringstream trail;
            for (uint32_t at : last)
                trail << " 0x" << std::hex << at;
            ADD_FAILURE() << "the chip stopped with state " << e.state << " at 0x" << std::hex << chip.pc
                          << "; the last steps (in a ring of 8):" << trail.str();
        }
        chip.readerInterface = nullptr;
        return SingleBlockAnswers(reader);
    }
    Answer Command(const Bytes& apdu) { return Session({apdu}).at(0); }

    uint8_t Eeprom(uint16_t address) { return card_->memory[address]; }
    void SetEeprom(uint16_t address, uint8_t value) { card_->memory[address] = value; }
    cardsim::AtmelChip& Chip() { return dynamic_cast<cardsim::AtmelChip&>(*card_->chip); }
    cardsim::SelvandorMachine& Machine() { return *card_; }
    // The card debugger's fetch address (the configuration's code table).
    uint32_t FetchAddress() const { return card_->fetchAddress; }

    // The P-code registers as the card debugger reads them (PC little-endian).
    uint16_t Pc() { return uint16_t(Ram(AVR_PCODE_PC) | Ram(AVR_PCODE_PC + 1) << 8); }
    uint8_t Sp() { return Ram(AVR_PCODE_SP); }
    uint8_t Fp() { return Ram(AVR_PCODE_FP); }
    uint8_t Ram(uint8_t address) { return *Chip().DataPointer(AVR_PCODE_RAM + address); }

    // Called before every chip step of a session.
    std::function<void(cardsim::AtmelChip&)> beforeStep;

private:
    std::unique_ptr<cardsim::SelvandorMachine> card_;
};

// Records every opcode that the chip stands on at the fetch address into `executed`.
inline void RecordOpcodes(AvrProgramCard& card, std::set<uint8_t>& executed)
{
    card.beforeStep = [&card, &executed, fetch = card.FetchAddress()](cardsim::AtmelChip& chip) {
        if (chip.pc == fetch)
            executed.insert(card.Eeprom(card.Pc()));
    };
}

}  // namespace cardtest
