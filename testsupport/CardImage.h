// Card program EEPROM made from hand-assembled card P-code, laid out as the compiler lays out an
// Ambrel program (system-area layout L3): the system area at 0x8020 with its items, the command
// table right behind it, the P-code, then the default command entry. EEPROM variables of a test
// live at the fixed address Data, so that the P-code can name them before the layout is known.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pcode/PCode.h"
#include "testsupport/ImageFileTestFiles.h"

namespace testsupport {

class CardProgram {
public:
    static constexpr uint16_t SystemArea = 0x8020;
    static constexpr uint16_t SystemAreaSize = 0x152;
    // EEPROM variables of the tests on the 8051 cards: behind every hand-assembled program (with
    // image B's block of the text of Singles) and inside their program areas. The AVR card, whose
    // program area is smaller, keeps them at an address of its own (AvrProgramCard::kData).
    // Eeprom() refuses data that overlaps the program.
    static constexpr uint16_t Data = 0x8C94;
    static constexpr uint8_t StackBase = 0x70;

    struct Command {
        uint8_t cla, ins, parameters;
        std::string label;
    };
    std::vector<Command> commands;
    std::string defaultCommand;  // label of the default command's procedure; empty: none
    uint8_t defaultParameters = 0;
    std::string errorHandler, ramStartup, mainProgram;  // labels; empty: none
    uint8_t ramData = StackBase + 0x2C;                  // RAMDATA start = the stack's end
    uint8_t ramHeap = StackBase + 0x2C;                  // RAM heap start
    uint8_t fileInformation = 0xED;                      // file information = the RAM heap's end
    uint16_t eepromHeap = 0xFFFF;                        // EEPROM heap start; 0xFFFF: none
    std::map<uint16_t, std::vector<uint8_t>> data;       // initial EEPROM data by address
    // Bytes right behind the system area, in front of the command table, as the compiler puts
    // the root directory entry and the code block of the text of Singles there.
    std::vector<uint8_t> behindSystemArea;

    uint16_t CommandTable() const {
        return uint16_t(SystemArea + SystemAreaSize + behindSystemArea.size());
    }

    // One instruction with its operand bytes.
    CardProgram& Op(pcode::Opcode op, std::initializer_list<uint8_t> operands = {}) {
        code_.push_back(static_cast<uint8_t>(op));
        code_.insert(code_.end(), operands.begin(), operands.end());
        return *this;
    }
    CardProgram& Op(pcode::Opcode op, const std::vector<uint8_t>& operands) {
        code_.push_back(static_cast<uint8_t>(op));
        code_.insert(code_.end(), operands.begin(), operands.end());
        return *this;
    }
    // A jump or call to a label: a relative byte for the byte-displacement jumps, else an
    // absolute word.
    CardProgram& To(pcode::Opcode op, const std::string& label) {
        code_.push_back(static_cast<uint8_t>(op));
        const bool relative = pcode::PCodeInstructionTable[static_cast<size_t>(op)].length == 2;
        fixups_.push_back({code_.size(), label, relative});
        code_.insert(code_.end(), relative ? 1 : 2, 0);
        return *this;
    }
    CardProgram& Label(const std::string& name) {
        labels_[name] = code_.size();
        return *this;
    }

    uint16_t CodeStart() const {
        return uint16_t(CommandTable() + (commands.empty() ? 0 : 1 + 5 * commands.size()));
    }
    uint16_t Address(const std::string& label) const {
        const auto it = labels_.find(label);
        if (it == labels_.end())
            throw std::runtime_error("no label " + label);
        return uint16_t(CodeStart() + it->second);
    }

    // EEPROM bytes from the system area on (the version block and the state stay the chip's).
    std::map<uint32_t, uint8_t> Eeprom() const {
        std::map<uint32_t, uint8_t> e;
        for (uint32_t a = SystemArea; a < SystemArea + 0x150; ++a)
            e[a] = 0xFF;
        auto word = [&](uint32_t at, uint16_t v) {
            e[at] = uint8_t(v >> 8);
            e[at + 1] = uint8_t(v);
        };
        auto item = [&](uint16_t offset, const std::string& label) {
            if (!label.empty())
                word(SystemArea + offset, Address(label));
        };
        for (uint16_t i = 0; i < 4; ++i)
            e[SystemArea + i] = 0;
        e[SystemArea + 4] = 0xE4;
        e[SystemArea + 5] = 0x73;
        item(0x10, ramStartup);
        item(0x12, mainProgram);
        item(0x1A, errorHandler);
        e[SystemArea + 0x1E] = ramData;
        e[SystemArea + 0x1F] = ramHeap;
        e[SystemArea + 0x14F] = 0xFF;
        e[SystemArea + 0x151] = fileInformation;
        word(SystemArea + 0x18, eepromHeap);
        for (size_t i = 0; i < behindSystemArea.size(); ++i)
            e[SystemArea + SystemAreaSize + uint32_t(i)] = behindSystemArea[i];
        uint32_t at = CommandTable();
        if (!commands.empty()) {
            word(SystemArea + 0x14, CommandTable());
            e[at++] = uint8_t(commands.size());
            for (const Command& c : commands) {
                e[at++] = c.cla;
                e[at++] = c.ins;
                e[at++] = c.parameters;
                word(at, Address(c.label));
                at += 2;
            }
        }
        std::vector<uint8_t> code = code_;
        for (const Fixup& f : fixups_) {
            const uint16_t target = Address(f.label);
            if (f.relative) {
                const int distance = int(target) - int(CodeStart() + f.position + 1);
                if (distance < -128 || distance > 127)
                    throw std::runtime_error("jump too far to " + f.label);
                code[f.position] = uint8_t(distance);
            } else {
                code[f.position] = uint8_t(target >> 8);
                code[f.position + 1] = uint8_t(target);
            }
        }
        for (uint8_t b : code)
            e[at++] = b;
        if (!defaultCommand.empty()) {
            word(SystemArea + 0x1C, uint16_t(at));
            e[at++] = defaultParameters;
            word(at, Address(defaultCommand));
            at += 2;
        }
        for (const auto& [address, bytes] : data) {
            if (address < at && address + bytes.size() > CodeStart())
                throw std::runtime_error("EEPROM data at " + std::to_string(address) + " overlaps the program");
            for (size_t i = 0; i < bytes.size(); ++i)
                e[address + uint32_t(i)] = bytes[i];
        }
        return e;
    }

private:
    struct Fixup {
        size_t position;
        std::string label;
        bool relative;
    };
    std::vector<uint8_t> code_;
    std::vector<Fixup> fixups_;
    std::map<std::string, size_t> labels_;
};

// The image file of a program for an Ambrel card of minor version 3: its EEPROM bytes in one
// segment from the lowest to the highest placed address (the gaps erased) and a LOAD section.
inline Bytes AmbrelImageFile(const CardProgram& program) {
    const auto eeprom = program.Eeprom();
    const unsigned start = eeprom.begin()->first;
    Bytes bytes(eeprom.rbegin()->first - start + 1, 0xFF);
    for (const auto& [address, value] : eeprom) bytes[address - start] = value;
    return File("VQIF", {Vers(), Vmtp({3, 3}),
                         Section("EEPR", SegmentList(start, unsigned(bytes.size()), {{start, bytes}})),
                         Section("LOAD", {0x01})});
}

}  // namespace testsupport
