// The components of a scripted multi-application card (testsupport/MultiApplicationCard.h) laid
// out in card memory as the card keeps its file system, for the card debugger's file-system
// viewer: component headers of the multi-application layout (CID, next, parent, name pointer,
// ACR CID, the kind's fields), the file chain behind the root directory and the key, ACR,
// privilege and flag chains from four head words at the EEPROM start.
//
// The scripted card numbers its components 1, 2, ...; in memory each gets the CID of its type
// in the top four bits and its number below (files and directories 0x1nnn, ACRs 0x2nnn,
// privileges 0x3nnn, flags 0x4nnn, keys 0x7nnn), and every lock and rule operand is mapped the
// same way.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/MultiApplicationCard.h"

namespace testsupport {

struct ComponentMemory {
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
    uint32_t eepromStart = 0x4000;
    uint32_t eepromEnd = 0x8000;
    uint16_t rootAddress = 0;
    // Offsets from the EEPROM start of the key, ACR, privilege and flag chain heads.
    std::array<uint16_t, 4> chainHeadOffsets = {0, 2, 4, 6};
    std::map<uint16_t, uint16_t> addressOf;  // component number -> header address
};

// Appends a component as the card's create command would, numbered after the last one.
inline uint16_t AddComponent(MultiApplicationCard& card, uint8_t type, uint16_t parent, const std::string& name,
                             const Bytes& attributes, const Bytes& data = {}) {
    MultiApplicationCard::Component c;
    c.id = card.nextId++;
    c.type = type, c.parent = parent, c.name = name, c.attributes = attributes, c.data = data;
    card.components.push_back(c);
    return c.id;
}

// The memory as the card debugger's view of a multi-application card (VM type 6); `View` is the
// viewer's view type, which this header does not include.
template <class View>
View MemoryView(const ComponentMemory& m) {
    View view;
    view.memory = m.memory;
    view.eepromStart = m.eepromStart;
    view.eepromEnd = m.eepromEnd;
    view.vmType = 6;
    view.rootAddress = m.rootAddress;
    view.chainHeadOffsets = m.chainHeadOffsets;
    return view;
}

inline uint16_t ComponentCid(const MultiApplicationCard::Component& c) {
    return uint16_t((c.type >> 4) << 12 | (c.id & 0x0FFF));
}

inline ComponentMemory LayOutComponents(MultiApplicationCard& card) {
    ComponentMemory m;
    uint32_t cursor = m.eepromStart + 0x10;
    auto allocate = [&](size_t n) {
        const uint32_t at = cursor;
        cursor += uint32_t(n);
        if (cursor > m.eepromEnd) throw std::runtime_error("the components do not fit in the EEPROM");
        return uint16_t(at);
    };
    auto byte = [&](uint32_t at, uint8_t b) { m.memory.at(at) = b; };
    auto word = [&](uint32_t at, uint16_t w) { byte(at, uint8_t(w >> 8)), byte(at + 1, uint8_t(w)); };
    auto wordOf = [](const Bytes& b, size_t at) { return b.size() >= at + 2 ? uint16_t(b[at] << 8 | b[at + 1]) : 0; };
    auto cidOf = [&](uint16_t id) -> uint16_t {
        const MultiApplicationCard::Component* c = card.Find(id);
        return c ? ComponentCid(*c) : id;
    };

    // Headers first, so that parents and chains know every address.
    for (const auto& c : card.components) m.addressOf[c.id] = allocate(20);
    m.rootAddress = m.addressOf.at(1);
    std::map<uint8_t, uint32_t> last = {{0x10, m.rootAddress}};  // the root's next field starts the file chain
    const std::map<uint8_t, uint16_t> heads = {{0x70, m.chainHeadOffsets[0]}, {0x20, m.chainHeadOffsets[1]},
                                               {0x30, m.chainHeadOffsets[2]}, {0x40, m.chainHeadOffsets[3]}};
    for (const auto& c : card.components) {
        const uint16_t at = m.addressOf.at(c.id);
        const Bytes& a = c.attributes;
        word(at, ComponentCid(c));
        if (c.id != 1) {
            if (const auto previous = last.find(c.type); previous != last.end()) word(previous->second + 2, at);
            else if (const auto head = heads.find(c.type); head != heads.end()) word(m.eepromStart + head->second, at);
            last[c.type] = at;
            const bool anonymous = c.name.empty();
            word(at + 4, anonymous ? 0 : m.addressOf.at(c.parent ? c.parent : 1));
            if (!anonymous) {
                const uint16_t name = allocate(c.name.size() + 1);
                byte(name, uint8_t(c.name.size()));
                for (size_t i = 0; i < c.name.size(); ++i) byte(name + 1 + uint32_t(i), uint8_t(c.name[i]));
                word(at + 6, name);
            }
        }
        if (const uint16_t lock = wordOf(a, 0)) word(at + 8, cidOf(lock));
        switch (c.type) {
            case 0x10: {
                byte(at + 10, a.size() > 2 ? a[2] : 0);
                if (c.IsDirectory()) break;
                uint16_t blockLength = wordOf(a, 3);
                if (blockLength == 0) blockLength = c.data.empty() ? 32 : uint16_t(c.data.size());
                word(at + 11, uint16_t(c.data.size()));
                word(at + 13, blockLength);
                uint32_t previousNext = at + 15u;
                for (size_t done = 0; done < c.data.size(); done += blockLength) {
                    const size_t n = std::min<size_t>(blockLength, c.data.size() - done);
                    const uint16_t block = allocate(4 + n);
                    word(previousNext, block);
                    word(block, uint16_t(n + 2));
                    for (size_t i = 0; i < n; ++i) byte(block + 4 + uint32_t(i), c.data[done + i]);
                    previousNext = block + 2u;
                }
                break;
            }
            case 0x70:
                word(at + 10, wordOf(a, 2));
                word(at + 12, wordOf(a, 4));
                byte(at + 14, a.size() > 6 ? a[6] : 0);
                byte(at + 15, a.size() > 7 ? a[7] : 0);
                if (!c.data.empty()) {
                    const uint16_t value = allocate(1 + c.data.size());
                    byte(value, uint8_t(c.data.size()));
                    for (size_t i = 0; i < c.data.size(); ++i) byte(value + 1 + uint32_t(i), c.data[i]);
                    word(at + 16, value);
                }
                break;
            case 0x20: {
                const uint8_t rule = a.size() > 2 ? a[2] : 0;
                byte(at + 10, rule);
                if (rule == 3 || rule == 4 || rule == 5) {
                    // A length byte, then the CIDs (3, 4) or the rights byte and CID of each entry (5).
                    const size_t width = rule == 5 ? 3 : 2;
                    const size_t entries = c.data.size() / width;
                    const uint16_t list = allocate(1 + entries * width);
                    byte(list, uint8_t(entries * width));
                    for (size_t i = 0; i < entries; ++i) {
                        const uint32_t entry = list + 1u + uint32_t(i * width);
                        if (rule == 5) byte(entry, c.data[i * 3]);
                        word(entry + (rule == 5 ? 1 : 0), cidOf(wordOf(c.data, i * width + (rule == 5 ? 1 : 0))));
                    }
                    word(at + 11, list);
                } else if (rule != 1 && rule != 2 && rule != 16) {
                    word(at + 11, cidOf(wordOf(c.data, 0)));
                }
                break;
            }
            case 0x40: byte(at + 10, a.size() > 2 ? a[2] : 0); break;
            default: break;  // privileges: the header alone
        }
    }
    return m;
}

}  // namespace testsupport
