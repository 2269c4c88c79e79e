// A simulated SLE44C80S with image B (or the chip of another minor version, or the Theseus Gold
// 48 with image T) and a card program of hand-assembled P-code, talked to through T=1 one APDU
// per I-block.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Exchanges.h"
#include "ImageBChip.h"
#include "cardos/CardOsLayout.h"
#include "testsupport/CardImage.h"

namespace cardtest {

struct Answer {
    Bytes data;
    uint16_t sw = 0;
};

// The T=1 blocks of a session, one APDU per I-block.
inline std::vector<Bytes> SessionBlocks(const std::vector<Bytes>& apdus)
{
    std::vector<Bytes> blocks;
    uint8_t ns = 0;
    for (const Bytes& apdu : apdus) {
        blocks.push_back(Block(ns, apdu));
        ns ^= 0x40;
    }
    return blocks;
}

// The answers of a session behind the ATR, each a single I-block.
inline std::vector<Answer> SingleBlockAnswers(const ScriptReader& reader)
{
    std::vector<Answer> answers;
    for (size_t k = 1; k < reader.answers.size(); ++k) {
        const Bytes& b = reader.answers[k];
        Answer a;
        if (b.size() < 6 || b[2] + 4u != b.size()) {
            ADD_FAILURE() << "not a single I-block answer";
            answers.push_back(a);
            continue;
        }
        a.data.assign(b.begin() + 3, b.end() - 3);
        a.sw = uint16_t(b[b.size() - 3] << 8 | b[b.size() - 2]);
        answers.push_back(a);
    }
    return answers;
}

// Commands 80 00, 80 01, ... (labels s0, s1, ...) with 8 parameter bytes, the k-th running ENTER
// 0, code(k) and EXIT.
template <class Code>
void AddCaseCommands(testsupport::CardProgram& p, size_t count, Code code)
{
    for (size_t k = 0; k < count; ++k) {
        const std::string name = "s" + std::to_string(k);
        p.commands.push_back({0x80, uint8_t(k), 8, name});
        p.Label(name).Op(pcode::Opcode::ENTER, {0});
        for (const auto& [op, operands] : code(k))
            p.Op(op, operands);
        p.Op(pcode::Opcode::EXIT);
    }
}

// A card with image B and a program, kept across sessions (each session starts with a reset).
class Card {
public:
    // Where the tests' EEPROM variables lie; image B runs the block of the text of Singles that
    // the compiler puts behind the system area.
    static constexpr uint16_t kData = testsupport::CardProgram::Data;
    static constexpr bool kFloatTextBlock = true;
    // Where the shared tests lay their fixed EEPROM data (texts, heaps, arrays, keys: 0x318
    // bytes), behind the programs that use them.
    static constexpr uint16_t kFixedData = 0x8800;

    explicit Card(const testsupport::CardProgram& program) : Card(program.Eeprom()) {}
    // A card whose EEPROM holds the given bytes (a compiled program's EEPROM image).
    explicit Card(const std::map<uint32_t, uint8_t>& eeprom, uint8_t variant = 3)
        : chip_(BuildCardOsChip(variant))
    {
        for (const auto& [address, value] : eeprom)
            *CardEepromByte(*chip_, address) = value;
    }

    // Resets the card and sends each APDU as one I-block; returns the answers.
    std::vector<Answer> Session(const std::vector<Bytes>& apdus)
    {
        ScriptReader reader(SessionBlocks(apdus));
        chip_->readerInterface = &reader;
        chip_->Reset();
        try {
            for (long step = 0; step < 20'000'000; ++step) {
                if (beforeStep)
                    beforeStep(*chip_);
                chip_->Step();
            }
            ADD_FAILURE() << "the card never asked for the end of the script";
        } catch (const ScriptDone&) {
        }
        chip_->readerInterface = nullptr;
        EXPECT_LT(chip_->highestSp, 0x20);
        return SingleBlockAnswers(reader);
    }
    Answer Command(const Bytes& apdu) { return Session({apdu}).at(0); }

    uint8_t Eeprom(uint16_t address) { return *CardEepromByte(*chip_, address); }
    void SetEeprom(uint16_t address, uint8_t value) { *CardEepromByte(*chip_, address) = value; }
    // The card program's RAM byte at a P-code address.
    uint8_t Ram(uint8_t address) { return *chip_->DataPointer(address); }
    cardsim::_8051Chip& Chip() { return *chip_; }

    // Called before every chip step of a session (a debugger's view of the chip).
    std::function<void(cardsim::_8051Chip&)> beforeStep;

private:
    std::unique_ptr<cardsim::_8051Chip> chip_;
};

// Records every opcode that the chip stands on at the fetch address (as the card debugger sees
// the P-code) into `executed`; the fetch address is image B's unless given.
inline void RecordOpcodes(Card& card, std::set<uint8_t>& executed, uint32_t fetch = CARDOS_B_FETCH)
{
    card.beforeStep = [&executed, fetch](cardsim::_8051Chip& chip) {
        if (chip.pc != fetch)
            return;
        const uint8_t* ram = chip.internalRam;
        executed.insert(*CardEepromByte(chip, uint16_t(ram[CARDOS_B_REG_PC] << 8 | ram[CARDOS_B_REG_PC + 1])));
    };
}

// The mnemonics of the opcodes in [first, last] that were not executed, apart from `except`.
inline std::string NotExecuted(const std::set<uint8_t>& executed, int first, int last,
                               const std::set<pcode::Opcode>& except = {})
{
    std::string missing;
    for (int op = first; op <= last; ++op)
        if (!executed.count(uint8_t(op)) && !except.count(pcode::Opcode(op)))
            missing += " " + std::string(pcode::PCodeInstructionTable[op].mnemonic);
    return missing;
}

// The mnemonics of the given opcodes that were not executed.
inline std::string NotExecuted(const std::set<uint8_t>& executed, std::initializer_list<pcode::Opcode> wanted)
{
    std::string missing;
    for (pcode::Opcode op : wanted)
        if (!executed.count(uint8_t(op)))
            missing += " " + std::string(pcode::PCodeInstructionTable[uint8_t(op)].mnemonic);
    return missing;
}

// A program whose command 80 30 takes a String variable alone (the parameter byte 0x82) and does
// nothing else, with RAMDATA 0xFA and no file information, so that its parameter area takes a
// text of up to 134 bytes. Its RAM start-up code pushes six bytes and drops them again; the RAM
// heap is empty and the EEPROM heap at the card's fixed data + 0x100 one free block of 256 bytes.
inline testsupport::CardProgram LongStringParameterProgram(uint16_t fixedData)
{
    using pcode::Opcode;
    testsupport::CardProgram p;
    p.ramData = 0xFA;
    p.ramHeap = 0xFB;
    p.fileInformation = 0xFB;
    p.eepromHeap = uint16_t(fixedData + 0x100);
    p.data[fixedData + 0x100] = {0x81, 0x00};
    p.data[fixedData + 0x202] = {0x00, 0x00, 0xFF};
    p.ramStartup = "startup";
    p.Label("startup")
        .Op(Opcode::PUCWW, {0xEE, 0xEE})
        .Op(Opcode::PUCWW, {0xEE, 0xEE})
        .Op(Opcode::PUCWW, {0xEE, 0xEE})
        .Op(Opcode::ADDSP, {uint8_t(-6)})
        .Op(Opcode::RETURN);
    p.commands.push_back({0x80, 0x30, 0x82, "text"});
    p.Label("text").Op(Opcode::ENTER, {0}).Op(Opcode::EXIT);
    return p;
}

inline Bytes Word(int v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Long(int64_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace cardtest
