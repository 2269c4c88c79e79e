// A small P-code assembler and a terminal machine with a fixed memory layout for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/Console.h"
#include "machine/TerminalMachine.h"
#include "pcode/PCode.h"

namespace testsupport {

// Assembles P-code with labels. Relative jumps (byte displacement from the next instruction) and
// absolute targets (CALL, JUMPW) are resolved by Build.
class Assembler {
public:
    Assembler& Op(pcode::Opcode op) { return Byte(uint8_t(op)); }
    Assembler& Op(pcode::Opcode op, uint8_t operand) { return Byte(uint8_t(op)).Byte(operand); }
    Assembler& OpW(pcode::Opcode op, uint16_t operand) {
        return Byte(uint8_t(op)).Byte(uint8_t(operand >> 8)).Byte(uint8_t(operand));
    }
    Assembler& Byte(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    Assembler& Word(uint16_t w) { return Byte(uint8_t(w >> 8)).Byte(uint8_t(w)); }
    Assembler& Label(const std::string& name) {
        labels[name] = Here();
        return *this;
    }
    Assembler& Jump(pcode::Opcode op, const std::string& label) {
        Byte(uint8_t(op));
        relative.push_back({Here(), label});
        return Byte(0);
    }
    Assembler& JumpTo(pcode::Opcode op, const std::string& label) {  // CALL, JUMPW
        Byte(uint8_t(op));
        absolute.push_back({Here(), label});
        return Word(0);
    }
    // Pushes a fixed-length string reference.
    Assembler& PushRef(uint16_t length, uint16_t address) {
        return OpW(pcode::Opcode::PUCWW, length).OpW(pcode::Opcode::PUCWW, address);
    }
    // Pushes a dynamic string variable's reference.
    Assembler& PushVar(uint16_t variable) { return OpW(pcode::Opcode::PUESW, variable); }
    // Inline data copied to an address.
    Assembler& Data(uint16_t address, const std::string& text) {
        OpW(pcode::Opcode::RDATA, address).Byte(uint8_t(text.size()));
        for (char c : text) Byte(uint8_t(c));
        return *this;
    }
    Assembler& Long(uint16_t address, uint32_t v) {
        OpW(pcode::Opcode::RDATA, address).Byte(4);
        return Word(uint16_t(v >> 16)).Word(uint16_t(v));
    }
    uint16_t Here() const { return uint16_t(bytes.size()); }

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out = bytes;
        for (const auto& [at, label] : relative) {
            const int distance = int(labels.at(label)) - int(at + 1);
            EXPECT_TRUE(distance >= -128 && distance <= 127) << label;
            out[at] = uint8_t(int8_t(distance));
        }
        for (const auto& [at, label] : absolute) {
            out[at] = uint8_t(labels.at(label) >> 8);
            out[at + 1] = uint8_t(labels.at(label));
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes;
    std::map<std::string, uint16_t> labels;
    std::vector<std::pair<uint16_t, std::string>> relative;
    std::vector<std::pair<uint16_t, std::string>> absolute;
};

class TestConsole : public machine::Console {
public:
    void PollInput() override {}
    bool WaitForKey(uint32_t) override { return false; }
    uint16_t GetKey(uint32_t) override { return 0; }
    void Refresh() override { ++refreshes; }
    void ClearScreen() override {}
    void SetCursorPosition(int32_t column, int32_t row) override {
        moves.push_back({column, row});
        cursorColumn = column;
        cursorRow = row;
    }
    void FillCells(uint8_t character, uint8_t attribute) override {
        fillCharacter = character;
        fillAttribute = attribute;
        for (auto& row : cells)
            for (machine::ConsoleCell& cell : row) cell = machine::ConsoleCell{character, attribute};
    }
    int32_t CursorColumn() const override { return cursorColumn; }
    int32_t CursorRow() const override { return cursorRow; }
    void ClearKeyQueue() override { ++keyQueueClears; }
    int32_t Columns() const override { return Width; }
    int32_t Rows() const override { return Height; }
    machine::ConsoleCell* Row(int32_t row) override {
        return row >= 0 && row < Height ? cells[row] : nullptr;
    }

    static constexpr int32_t Width = 80;
    static constexpr int32_t Height = 25;
    machine::ConsoleCell cells[Height][Width];

    std::vector<std::pair<int32_t, int32_t>> moves;
    int32_t cursorColumn = 0;
    int32_t cursorRow = 0;
    int refreshes = 0;
    int keyQueueClears = 0;
    int fillCharacter = -1;
    int fillAttribute = -1;
};

class TestMachine : public machine::TerminalMachine {
public:
    void WriteBackEeprom() override { ++writeBacks; }
    int writeBacks = 0;
};

// Memory layout of the test programs:
//   stack 0x0000-0x0FFF, system variables at 0x1000, program variables from 0x1100,
//   RAM heap 0x2000-0x2FFF, EEPROM area 0x8000-0x8FFF with its heap from 0x8800.
class MachineTest : public ::testing::Test {
public:
    static constexpr uint16_t DataStart = 0x1000;
    static constexpr uint16_t Vars = 0x1100;
    static constexpr uint16_t RamHeap = 0x2000;
    static constexpr uint16_t RamEnd = 0x3000;
    static constexpr uint16_t EepromStart = 0x8000;
    static constexpr uint16_t EepromHeap = 0x8800;
    static constexpr uint16_t EepromEnd = 0x9000;

    // Gives a machine the layout above and the console.
    static void Prepare(TestMachine& machine, TestConsole& testConsole) {
        machine.dataStart = DataStart;
        machine.ramEnd = RamEnd;
        machine.stackLimit = DataStart;
        machine.eepromStart = EepromStart;
        machine.eepromEnd = EepromEnd;
        machine.ramHeapStart = RamHeap;
        machine.eepromHeapStart = EepromHeap;
        machine.console = &testConsole;
        // The DATA section: system words 0, 2, 4 and the free block covering the RAM heap.
        machine.dataSection = {0x00, 0x10, 0x00, 0x20, 0x02, 0x00,  // data start, RAM size, 2 blocks
                               0x00, 0x10, 0x06, 0x00, 0x20, 0x00, 0x30, 0x00, 0x88, 0x00,
                               0x00, 0x20, 0x02, 0x00, 0x8F, 0xFE};
        // The EEPROM heap persists: one free block.
        machine.WriteWord(EepromHeap, 0x8000 | (EepromEnd - EepromHeap - 2));
    }

    // Loads the code into a machine, whose code is kept in `bytes`, and resets the machine.
    static void Load(TestMachine& machine, const Assembler& a, std::vector<uint8_t>& bytes) {
        bytes = a.Build();
        machine.code = bytes.data();
        machine.codeLength = uint32_t(bytes.size());
        machine.entryPc = 0;
        machine.Reset(false);
    }

protected:
    void SetUp() override { Prepare(m, console); }

    // Loads the code and resets the machine.
    void Load(const Assembler& a) { Load(m, a, program); }

    // Runs; "" when the program ended normally, else the text of the FatalError.
    std::string Run() {
        try {
            m.Run();
            return "";
        } catch (const cardcomm::FatalError& e) {
            return e.text;
        }
    }

    uint16_t Word(uint32_t address) { return m.ReadWord(address); }
    uint32_t Long(uint32_t address) { return m.ReadLong(address); }
    uint8_t PCodeError() { return m.SysByte(pcode::SystemVariables::PCodeError); }
    std::string Text(uint32_t address, uint32_t length) {
        const uint8_t* p = m.Mem(address, length);
        return std::string(reinterpret_cast<const char*>(p), length);
    }
    // The text of a dynamic string variable.
    std::string DynamicText(uint16_t variable) {
        const machine::ResolvedString s = m.Resolve({0xFFFF, variable});
        return Text(s.address, s.length);
    }

    TestMachine m;
    TestConsole console;
    std::vector<uint8_t> program;
};

}  // namespace testsupport
