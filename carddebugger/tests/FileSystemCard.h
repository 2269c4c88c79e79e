// A card memory laid out by hand for the file-system tests: EEPROM from 0x8000 to 0xA000 (a
// chain limit of 630), the root at 0x8010 unless a test puts it elsewhere, names, headers and
// blocks allocated upwards from 0x8100; on the multi-application layout the chain heads lie at 0x8000.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "carddebugger/CardFileSystem.h"

namespace fstest {

class Card {
public:
    using Bytes = std::vector<uint8_t>;
    using CardFileSystem = carddbg::CardFileSystem;

    // `root`: the root directory's address (another card type keeps it elsewhere).
    explicit Card(bool multi = false, uint16_t root = 0x8010) : multi_(multi) {
        view.memory = memory;
        view.eepromStart = 0x8000;
        view.eepromEnd = 0xA000;
        view.vmType = multi ? 6 : 3;
        view.rootAddress = root;
        if (multi) view.chainHeadOffsets = {0, 2, 4, 6};  // key, ACR, privilege, flag heads at 0x8000
        last_[0] = view.rootAddress;
        Byte(view.rootAddress + 10, 0x80);
    }

    void Byte(uint32_t at, uint8_t b) { memory.at(at) = b; }
    void Word(uint32_t at, uint16_t w) { Byte(at, uint8_t(w >> 8)), Byte(at + 1, uint8_t(w)); }
    uint16_t Allocate(size_t n) {
        const uint16_t at = cursor_;
        cursor_ = uint16_t(cursor_ + n);
        return at;
    }
    uint16_t Name(const std::string& text) {
        const uint16_t at = Allocate(text.size() + 1);
        Byte(at, uint8_t(text.size()));
        for (size_t i = 0; i < text.size(); ++i) Byte(at + 1 + uint32_t(i), uint8_t(text[i]));
        return at;
    }
    // A component header appended to its chain (0 files and directories, 1 keys, 2 ACRs, 3
    // privileges, 4 flags); a name of "" is no name.
    uint16_t Component(int chain, uint16_t parent, const std::string& name, uint16_t cid = 0) {
        const uint16_t at = Allocate(20);
        const int base = multi_ ? 2 : 0;
        Word(at + base + 2u, parent);
        Word(at + base + 4u, name.empty() ? 0 : Name(name));
        if (multi_) Word(at, cid);
        const uint16_t previous = last_[chain];
        if (previous == 0) Word(0x8000 + 2u * uint32_t(chain - 1), at);  // the head of a chain
        else Word(previous + uint32_t(base), at);                        // the root or the last one
        last_[chain] = at;
        return at;
    }
    uint16_t Directory(uint16_t parent, const std::string& name, uint16_t cid = 0) {
        const uint16_t at = Component(0, parent, name, cid);
        Byte(at + 10u, 0x80);
        return at;
    }
    // A data file whose data lies in blocks of `blockData` bytes each.
    uint16_t File(uint16_t parent, const std::string& name, const Bytes& data, size_t blockData = 32, uint16_t cid = 0) {
        const uint16_t at = Component(0, parent, name, cid);
        Word(at + 11u, uint16_t(data.size()));
        Word(at + 13u, uint16_t(blockData));
        uint16_t previousNext = uint16_t(at + 15);
        for (size_t done = 0; done < data.size(); done += blockData) {
            const size_t n = std::min(blockData, data.size() - done);
            const uint16_t block = Allocate(4 + blockData + (view.heapHeaderSize == 3 ? 1 : 0));
            const uint32_t h = block + (view.heapHeaderSize == 3 ? 1u : 0u);
            Word(previousNext, block);
            Word(h, uint16_t(blockData + 2));
            for (size_t i = 0; i < n; ++i) Byte(h + 4 + uint32_t(i), data[done + i]);
            previousNext = uint16_t(h + 2);
        }
        return at;
    }
    CardFileSystem& Read(bool expected = true) {
        EXPECT_EQ(fs.Read(view), expected) << fs.Message();
        return fs;
    }

    Bytes memory = Bytes(0x10000, 0);
    carddbg::CardMemoryView view;
    CardFileSystem fs;

private:
    bool multi_;
    uint16_t cursor_ = 0x8100;
    uint16_t last_[5] = {0, 0, 0, 0, 0};
};

}  // namespace fstest
