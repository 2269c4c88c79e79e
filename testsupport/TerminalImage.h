// Terminal program images made from hand-assembled P-code with the kit's image writer, so that
// the simulator and the run time can run real image files before the compiler writes them.
//
// The memory layout is fixed and small:
//   stack 0x0000-0x0FFF, system variables at 0x1000, program variables from 0x1100,
//   RAM heap 0x2000-0x2FFF, EEPROM area 0x8000-0x8FFF with its heap from 0x8800.
// The DATA section carries what every image must: the system words 0, 2 and 4 (heap bounds), the
// argument array's element size and dimension count, and one free block over the RAM heap; the
// EEPR section one free block over the EEPROM heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "machine/ImageFileFormat.h"

namespace testsupport {

class TerminalImage {
public:
    static constexpr uint16_t DataStart = 0x1000;
    static constexpr uint16_t Vars = 0x1100;
    static constexpr uint16_t RamHeap = 0x2000;
    static constexpr uint16_t RamEnd = 0x3000;
    static constexpr uint16_t EepromStart = 0x8000;
    static constexpr uint16_t EepromHeap = 0x8800;
    static constexpr uint16_t EepromEnd = 0x9000;

    std::vector<uint8_t> code;  // from address 0
    uint16_t entry = 0;
    uint8_t columns = 0, rows = 0;  // a console size the program asks for (0, 0: none)

    // Initial values: bytes at an address of the RAM area or of the EEPROM area.
    TerminalImage& Ram(uint16_t address, std::vector<uint8_t> bytes) {
        ram_.emplace_back(address, std::move(bytes));
        return *this;
    }
    TerminalImage& Eeprom(uint16_t address, const std::vector<uint8_t>& bytes) {
        std::memcpy(eeprom_.data() + (address - EepromStart), bytes.data(), bytes.size());
        return *this;
    }
    TerminalImage& RamText(uint16_t address, const std::string& text) {
        return Ram(address, std::vector<uint8_t>(text.begin(), text.end()));
    }

    TerminalImage() : eeprom_(EepromEnd - EepromStart, 0xFF) {
        PutWord(eeprom_.data() + (EepromHeap - EepromStart), 0x8000 | (EepromEnd - EepromHeap - 2));
    }

    // The whole file.
    std::vector<uint8_t> Bytes() const {
        Buffer out;
        Write(out);
        return out.bytes;
    }
    // Written through the image writer's safe file output.
    void Write(const std::string& path) const {
        machine::ImageFormat::ImageFileOutput out(path, 6 /* feOpenError */);
        Write(out);
        out.Commit();
    }

private:
    struct Buffer : machine::ImageFormat::ImageOutput {
        std::vector<uint8_t> bytes;
        void Write(const void* data, size_t length) override {
            const auto* p = static_cast<const uint8_t*>(data);
            bytes.insert(bytes.end(), p, p + length);
        }
        uint32_t Position() const override { return uint32_t(bytes.size()); }
        void Patch(uint32_t position, const void* data, size_t length) override {
            std::memcpy(bytes.data() + position, data, length);
        }
    };

    static void PutWord(uint8_t* p, uint16_t v) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }

    void Write(machine::ImageFormat::ImageOutput& out) const {
        using namespace machine::ImageFormat;
        out.WriteTag(tagProgramImage);
        const uint32_t file = WriteSectionLengthPlaceholder(out);
        WriteVersionSection(out);
        const uint8_t vmtp[4] = {0, 0, columns, rows};
        WriteSection(out, tagMachineType, vmtp, columns || rows ? 4 : 2);

        out.WriteTag(tagCode);
        uint32_t section = WriteSectionLengthPlaceholder(out);
        out.WriteLe16(entry);
        out.Write(code.data(), code.size());
        PatchSectionLength(out, section);

        // The blocks every image needs, then the program's own.
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> blocks = {
            {DataStart, {RamHeap >> 8, RamHeap & 0xFF, RamEnd >> 8, RamEnd & 0xFF, EepromHeap >> 8,
                         EepromHeap & 0xFF}},
            {DataStart + 36, {2, 1}},  // the argument array: 2-byte elements, one dimension
            {RamHeap, {uint8_t(0x80 | (RamEnd - RamHeap - 2) >> 8), uint8_t(RamEnd - RamHeap - 2)}},
        };
        blocks.insert(blocks.end(), ram_.begin(), ram_.end());
        out.WriteTag(tagData);
        section = WriteSectionLengthPlaceholder(out);
        out.WriteLe16(DataStart);
        out.WriteLe16(RamEnd - DataStart);
        out.WriteLe16(uint16_t(blocks.size()));
        for (const auto& [address, bytes] : blocks) {
            out.WriteLe16(address);
            out.WriteLe16(uint16_t(bytes.size()));
            out.Write(bytes.data(), bytes.size());
        }
        PatchSectionLength(out, section);

        out.WriteTag(tagEeprom);
        section = WriteSectionLengthPlaceholder(out);
        WriteSegmentList(out, EepromStart, eeprom_.data(), uint16_t(eeprom_.size()), 0xFF);
        PatchSectionLength(out, section);

        PatchSectionLength(out, file);
    }

    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> ram_;
    std::vector<uint8_t> eeprom_;
};

}  // namespace testsupport
