// A scripted multi-application card behind a reader, for tests of the application loader and
// the COMPONENT library. It answers at the APDU level (no Le adjustment) the component and
// load-sequence commands (C0 A0-BA), the serial number (C0 0E 00 03), GET CHALLENGE, EXTERNAL
// and INTERNAL AUTHENTICATE, VERIFY, END ENCRYPTION, state and erase commands, and the card
// file-system commands the loader uses (C0 18: change and current directory, open, put,
// close). It keeps its components (a directory tree of files, directories, rules, privileges,
// flags and keys), the keys' values, the privileges granted and the load-sequence phases, and
// records every command. Ids are handed out from 1 (the root directory) upward.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cardcomm/Atr.h"
#include "cardcomm/Encryptor.h"
#include "cardcomm/Reader.h"
#include "errors/Errors.h"
#include "testsupport/Bytes.h"

namespace testsupport {

class MultiApplicationCard : public cardcomm::ProcessorCardReader {
public:
    struct Component {
        uint16_t id = 0;
        uint8_t type = 0;  // 0x10 files and directories (attribute bit 7), 0x20 rules, ...
        std::string name;
        uint16_t parent = 0;
        Bytes attributes;
        Bytes data;
        bool IsDirectory() const { return type == 0x10 && attributes.size() > 2 && (attributes[2] & 0x80); }
    };

    MultiApplicationCard() {
        leAdjustment = false;
        name = "multi-application card";
        Erase();
    }

    // An empty card: the root directory alone, open (lock 0).
    void Erase() {
        components.clear();
        Component root;
        root.id = 1;
        root.type = 0x10;
        root.name = "\\";
        root.attributes = Hex("00 00 80");
        components.push_back(root);
        nextId = 2;
        current = 1;
    }

    // The component with that id, or null.
    Component* Find(uint16_t id) {
        for (Component& c : components)
            if (c.id == id) return &c;
        return nullptr;
    }
    // The component of that type and name (case-insensitive) in a directory, or null.
    Component* Child(uint16_t directory, uint8_t type, const std::string& wanted) {
        for (Component& c : components)
            if (c.parent == directory && c.id != 1 && c.type == type && Same(c.name, wanted)) return &c;
        return nullptr;
    }
    // A path of "\"-separated names from the current directory ("\" first: from the root).
    Component* Lookup(uint8_t type, const std::string& path) {
        if (path == "\\") return type == 0x10 ? Find(1) : nullptr;
        uint16_t directory = current;
        size_t at = 0;
        if (!path.empty() && path[0] == '\\') {
            directory = 1;
            at = 1;
        }
        for (;;) {
            const size_t end = path.find('\\', at);
            const std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (end == std::string::npos) {
                if (part == "..") return Find(Find(directory)->parent ? Find(directory)->parent : 1);
                return Child(directory, type, part);
            }
            Component* next = part == ".." ? Find(Find(directory)->parent ? Find(directory)->parent : 1)
                                           : Child(directory, 0x10, part);
            if (!next || !next->IsDirectory()) return nullptr;
            directory = next->id;
            at = end + 1;
        }
    }
    std::string PathOf(uint16_t id) {
        if (id == 1) return "\\";
        const Component* c = Find(id);
        const std::string above = PathOf(c->parent);
        return (above == "\\" ? above : above + "\\") + c->name;
    }

    // ---- Reader ------------------------------------------------------------------------------
    void Open() override {}
    void PowerDown() override { cardState = csNoCard; }
    void CheckCard() override {
        if (cardState == csNoCard) cardState = csCardPresent;
    }
    void ResetCard() override {
        CheckCard();
        const Bytes t1 = Hex("3B 80 01 81");
        std::memcpy(atr, t1.data(), t1.size());
        atrLength = uint16_t(t1.size());
        cardcomm::T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
        protocol->reader = this;
        cardState = csCardReset;
        ++resets;
        current = 1;
        open.clear();
    }
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        const Bytes command(buffer, buffer + length);
        if (reportTraffic) ReportTraffic(buffer, length, cardcomm::ctSent);
        sent.push_back(command);
        if (auto f = readerErrors.find(command.size() > 1 ? command[1] : 0); f != readerErrors.end())
            throw cardcomm::CommsException(f->second);
        Bytes answer = Answer(command);
        if (answer.size() > capacity) throw cardcomm::CommsException(cardcomm::swResponseTooLong);
        std::memcpy(buffer, answer.data(), answer.size());
        length = uint16_t(answer.size());
        if (reportTraffic) ReportTraffic(buffer, length, cardcomm::ctReceived);
    }

    // ---- What the card keeps ------------------------------------------------------------------
    std::vector<Component> components;
    uint16_t nextId = 2;
    uint16_t current = 1;  // the current directory
    Bytes serialNumber = Hex("01 02 03 04 05 06 07 08");
    std::vector<int> phases;                                // LoadSequence P1s in order
    std::vector<std::pair<uint16_t, std::string>> granted;  // privilege id, file name
    std::vector<Bytes> secureTransports;                    // the data of each C0 BA
    std::vector<std::pair<uint16_t, Bytes>> authenticated;  // key id, signature of each C0 B4
    std::vector<uint16_t> listValues;  // when not empty, the answer of every ComponentList
    // Status words to answer in place of the normal answer, by INS (once each when `once`).
    std::map<uint8_t, uint16_t> refuse;
    bool refuseOnce = true;
    // Status words that the reader raises, by INS, instead of passing the command on.
    std::map<uint8_t, int> readerErrors;
    std::vector<Bytes> sent;  // every command as it arrived
    // Commands and answers go to the manager's traffic hook, as a physical reader's do.
    bool reportTraffic = false;
    int resets = 0;
    Bytes challenge;  // the last GET CHALLENGE answer
    int state = 1;

private:
    static bool Same(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    static Bytes Sw(uint16_t sw) { return Bytes{uint8_t(sw >> 8), uint8_t(sw)}; }
    static Bytes Word(uint16_t v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; }

    // The data field of a short APDU (after Lc), or nothing.
    static Bytes DataOf(const Bytes& c) {
        if (c.size() <= 5) return {};
        const size_t lc = c[4];
        if (c.size() < 5 + lc) return {};
        return Bytes(c.begin() + 5, c.begin() + 5 + long(lc));
    }

    Bytes Answer(const Bytes& c) {
        if (c.size() < 4 || c[0] != 0xC0) return Sw(0x6E00);
        const uint8_t ins = c[1], p1 = c[2], p2 = c[3];
        if (auto r = refuse.find(ins); r != refuse.end()) {
            const uint16_t sw = r->second;
            if (refuseOnce) refuse.erase(r);
            return Sw(sw);
        }
        const Bytes data = DataOf(c);
        const std::string text(data.begin(), data.end());
        const uint16_t p1p2 = uint16_t(p1 << 8 | p2);
        switch (ins) {
        case 0x00: return Bytes{uint8_t(state)} + Bytes{'V', 'Q', '7', '.', '0'} + Sw(0x9000);
        case 0x04: Erase(); return Sw(0x9000);
        case 0x0C: state = p1; return Sw(0x9000);
        case 0x0E:
            if (p1 == 0 && p2 == 3) return serialNumber + Sw(0x9000);
            return Sw(0x6A86);
        case 0x12: return Sw(0x9000);
        case 0x18: return FileCommand(p1, p2, data);
        case 0x40: {
            challenge.clear();
            const size_t n = c.size() > 4 ? (c[4] ? c[4] : 256) : 0;
            for (size_t i = 0; i < n; ++i) challenge.push_back(uint8_t(0xA0 + i));
            return challenge + Sw(0x9000);
        }
        case 0x42:    // EXTERNAL AUTHENTICATE: algorithm, the challenge enciphered
        case 0x44: {  // INTERNAL AUTHENTICATE: algorithm, a challenge; its encipherment back
            const Component* key = Find(p1p2);
            if (!key || key->type != 0x70 || data.empty()) return Sw(0x6611);
            Bytes block(data.begin() + 1, data.end());
            if (ins == 0x42) {
                Bytes expected = challenge;
                if (expected.size() != block.size()) return Sw(0x6700);
                cardcomm::EncryptBlockWithKey(data[0], key->data.data(), expected.data());
                return Sw(expected == block ? 0x9000 : 0x6300);
            }
            cardcomm::EncryptBlockWithKey(data[0], key->data.data(), block.data());
            return block + Sw(0x9000);
        }
        case 0x46: {
            const Component* key = Find(p1p2);
            if (!key || key->type != 0x70) return Sw(0x6611);
            return Sw(key->data == data ? 0x9000 : 0x6300);
        }
        case 0xA0: case 0xA4: return Sw(0x9000);
        case 0xA2: return Create(p1, data);
        case 0xA6: case 0xAA: {
            Component* target = Find(p1p2);
            if (!target) return Sw(0x69C1);
            Bytes& field = ins == 0xA6 ? target->attributes : target->data;
            if (ins == 0xAA) field.clear();
            if (field.size() < data.size()) field.resize(data.size());
            std::copy(data.begin(), data.end(), field.begin());
            return Sw(0x9000);
        }
        case 0xA8: case 0xAC: {
            const Component* target = Find(p1p2);
            if (!target) return Sw(0x69C1);
            return (ins == 0xA8 ? target->attributes : target->data) + Sw(0x9000);
        }
        case 0xAE: {
            const Component* found = Lookup(p1, text);
            if (!found) return Sw(0x69C1);
            return Word(found->id) + Sw(0x9000);
        }
        case 0xB0: {
            const Component* target = Find(p1p2);
            if (!target) return Sw(0x69C1);
            return Bytes(target->name.begin(), target->name.end()) + Sw(0x9000);
        }
        case 0xB2: {
            const Component* privilege = Find(p1p2);
            if (!privilege || privilege->type != 0x30) return Sw(0x69C1);
            if (!Lookup(0x10, text)) return Sw(0x69C1);
            granted.emplace_back(p1p2, text);
            return Sw(0x9000);
        }
        case 0xB4: {
            if (data.size() < 2 || data.size() < 2u + data[1]) return Sw(0x6700);
            const Bytes signature(data.begin() + 2 + data[1], data.end());
            authenticated.emplace_back(p1p2, signature);
            return Sw(signature == Bytes{'B', 'A', 'D'} ? 0x66C6 : 0x9000);
        }
        case 0xB6: {
            std::vector<uint16_t> values = listValues;
            if (values.empty()) {
                const Component* directory = text.empty() ? Find(current) : Lookup(0x10, text);
                if (!directory) return Sw(0x69C1);
                for (const Component& child : components)
                    if (child.parent == directory->id && child.id != 1) values.push_back(child.id);
            }
            const size_t le = c.size() > 5 + data.size() ? (c.back() ? c.back() : 256) : 256;
            Bytes answer;
            for (size_t i = p1; i < values.size() && answer.size() + 2 <= le; ++i) answer = answer + Word(values[i]);
            return answer + Sw(0x9000);
        }
        case 0xB8: phases.push_back(p1); return Sw(0x9000);
        case 0xBA: secureTransports.push_back(data.empty() ? Bytes{} : Bytes{p1, p2} + data); return Sw(0x9000);
        default: return Sw(0x6D00);
        }
    }

    // C0 A2 type 00 Lc: name length, name, attribute count, attributes, data.
    Bytes Create(uint8_t type, const Bytes& data) {
        if (data.empty() || data.size() < 2u + data[0]) return Sw(0x6700);
        const size_t nameLength = data[0];
        std::string path(data.begin() + 1, data.begin() + 1 + long(nameLength));
        const size_t attributeCount = data[1 + nameLength];
        if (data.size() < 2 + nameLength + attributeCount) return Sw(0x6700);
        Component c;
        c.type = type;
        c.attributes.assign(data.begin() + 2 + long(nameLength), data.begin() + 2 + long(nameLength + attributeCount));
        c.data.assign(data.begin() + 2 + long(nameLength + attributeCount), data.end());
        // The parent is the current directory, or the one the path names before its last part.
        c.parent = current;
        const size_t cut = path.rfind('\\');
        if (cut != std::string::npos) {
            const Component* parent = cut == 0 ? Find(1) : Lookup(0x10, path.substr(0, cut));
            if (!parent || !parent->IsDirectory()) return Sw(0x69C1);
            c.parent = parent->id;
            path = path.substr(cut + 1);
        }
        c.name = path;
        if (!path.empty() && Child(c.parent, type, path)) return Sw(0x69C3);
        c.id = nextId++;
        components.push_back(c);
        return Word(c.id) + Sw(0x9000);
    }

    // C0 18: a status byte (0 or a file error), then the answer data.
    Bytes FileCommand(uint8_t operation, uint8_t p2, const Bytes& data) {
        auto status = [](uint8_t code) { return Bytes{code} + Sw(0x9000); };
        const std::string text(data.begin(), data.end());
        switch (operation) {
        case 0x82: {  // ChDir
            const Component* directory = Lookup(0x10, text);
            if (!directory || !directory->IsDirectory()) return status(cardcomm::feFileNotFound);
            current = directory->id;
            return status(0);
        }
        case 0x83: {  // CurDir
            const std::string path = PathOf(current);
            return Bytes{0} + Bytes(path.begin(), path.end()) + Sw(0x9000);
        }
        case 0x89: {  // Open: record length (2), name
            if (data.size() < 2) return status(cardcomm::feBadParameter);
            Component* file = Lookup(0x10, std::string(data.begin() + 2, data.end()));
            if (!file || file->IsDirectory()) return status(cardcomm::feFileNotFound);
            file->data.clear();
            const uint8_t handle = uint8_t(open.size() + 1);
            open[handle] = file->id;
            return Bytes{0, 0, handle} + Sw(0x9000);
        }
        case 0x93: {  // Put
            const auto f = open.find(p2);
            if (f == open.end()) return status(cardcomm::feFileNotOpen);
            Component* file = Find(f->second);
            file->data.insert(file->data.end(), data.begin(), data.end());
            puts.push_back(data.size());
            return status(0);
        }
        case 0x8A:  // Close
            if (!open.erase(p2)) return status(cardcomm::feFileNotOpen);
            return status(0);
        default: return status(cardcomm::feBadParameter);
        }
    }

public:
    std::map<uint8_t, uint16_t> open;  // card-file handle -> file id
    std::vector<size_t> puts;          // the length of every piece written to a card file
};

}  // namespace testsupport
