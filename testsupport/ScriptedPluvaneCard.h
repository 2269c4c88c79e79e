// A multi-application card machine over a scripted chip, for the multi-application debugger's
// tests and pictures: the card memory is a laid-out scripted card (testsupport/MultiApplicationCardMemory.h)
// whose files hold applications, and the chip plays a script of P-code fetches instead of
// running a card operating system. Each fetch puts the running application's record word and the
// P-code registers into the chip's internal RAM, where the card keeps them, and stops the chip at
// the fetch address; one chip step of the operating system's own work lies between two fetches.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "DbgLib/PluvaneDebugger.h"
#include "cardsim/Processor.h"
#include "cardsim/SelvandorMachine.h"
#include "errors/Errors.h"
#include "testsupport/MultiApplicationCardMemory.h"

namespace testsupport {

// Where the scripted card keeps its words in internal RAM.
struct ScriptedPluvaneLayout {
    static constexpr uint32_t kRunningApplication = 0x40;  // big-endian record address
    static constexpr uint32_t kPc = 0x60, kSp = 0x62, kFp = 0x64;  // big-endian words
    static constexpr uint32_t kFetchAddress = 0x0123;
    static constexpr uint32_t kChipEepromStart = 0x4000;
    static constexpr uint32_t kLastRam = 0x07FF;
};

class ScriptedPluvaneChip : public cardsim::Processor {
public:
    struct Fetch {
        uint16_t running = 0;  // the running application's record (0: none)
        uint16_t pc = 0, sp = 0, fp = 0;
    };

    ScriptedPluvaneChip() {
        eepromStart = ScriptedPluvaneLayout::kChipEepromStart;
        eepromSize = 0x4000;
    }

    const char* ChipName() const override { return "ScriptedPluvaneChip"; }
    void Reset() override {
        pc = 0;
        next = 0;
        cycleCount = 0;
    }
    uint8_t* DataPointer(uint32_t address) override {
        if (address >= memory.size()) throw cardcomm::ExecutionException(cardcomm::esInvalidRead);
        return &memory[address];
    }
    uint8_t* CodePointer(uint32_t address) override { return DataPointer(address); }
    // Between two fetches the operating system works for one step; after the last fetch the
    // card has nothing left to run.
    uint32_t Step() override {
        ++cycleCount;
        if (pc == ScriptedPluvaneLayout::kFetchAddress || pc == 0) {
            pc = ScriptedPluvaneLayout::kFetchAddress + 1;
            return pc;
        }
        if (next >= script.size()) throw cardcomm::ExecutionException(cardcomm::esProgramExit);
        const Fetch& f = script[next++];
        Put(ScriptedPluvaneLayout::kRunningApplication, f.running);
        Put(ScriptedPluvaneLayout::kPc, f.pc);
        Put(ScriptedPluvaneLayout::kSp, f.sp);
        Put(ScriptedPluvaneLayout::kFp, f.fp);
        pc = ScriptedPluvaneLayout::kFetchAddress;
        return pc;
    }
    std::vector<machine::AddressSpace> Spaces() const override {
        return {machine::AddressSpace::InternalRam, machine::AddressSpace::External};
    }
    bool Read(machine::AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) override {
        const std::vector<uint8_t>* from = space == machine::AddressSpace::InternalRam ? &internalRam
                                           : space == machine::AddressSpace::External  ? &memory
                                                                                       : nullptr;
        if (!from || address > from->size() || length > from->size() - address) return false;
        std::memcpy(bytes, from->data() + address, length);
        return true;
    }
    bool Write(machine::AddressSpace space, uint32_t address, const uint8_t* bytes, size_t length) override {
        std::vector<uint8_t>* to = space == machine::AddressSpace::InternalRam ? &internalRam
                                   : space == machine::AddressSpace::External  ? &memory
                                                                               : nullptr;
        if (!to || address > to->size() || length > to->size() - address) return false;
        std::memcpy(to->data() + address, bytes, length);
        return true;
    }
    std::vector<machine::RegisterValue> Registers() override { return {}; }

    void Put(uint32_t at, uint16_t word) {
        internalRam[at] = uint8_t(word >> 8);
        internalRam[at + 1] = uint8_t(word);
    }

    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> internalRam = std::vector<uint8_t>(256, 0);
    std::vector<Fetch> script;
    size_t next = 0;

protected:
    void WriteEepromByte(uint32_t address, uint8_t value) override { memory.at(address) = value; }
};

// The card: the laid-out memory in the chip, the root directory as the program address, card
// state 3 (TEST), the P-code registers from internal RAM.
class ScriptedPluvaneCard : public cardsim::SelvandorMachine {
public:
    explicit ScriptedPluvaneCard(const ComponentMemory& laidOut) {
        auto chipOwned = std::make_unique<ScriptedPluvaneChip>();
        scripted = chipOwned.get();
        scripted->memory = laidOut.memory;
        chip = std::move(chipOwned);
        memory = scripted->memory.data();
        code = memory;
        eepromStart = uint16_t(laidOut.eepromStart);
        eepromEnd = uint16_t(laidOut.eepromEnd);
        root = laidOut.rootAddress;
        vmType = 6;
        fetchAddress = ScriptedPluvaneLayout::kFetchAddress;
    }

    void SetState(uint8_t value) override { state = value; }
    uint16_t ProgramAddress() override { return root; }
    int GetState(bool* runnable) override {
        if (runnable) *runnable = root != 0;
        return state;
    }
    std::vector<machine::RegisterValue> PcodeRegisters() const override {
        auto word = [&](uint32_t at) { return uint32_t(scripted->internalRam[at] << 8 | scripted->internalRam[at + 1]); };
        return {{"PC", word(ScriptedPluvaneLayout::kPc), 16},
                {"SP", word(ScriptedPluvaneLayout::kSp), 16},
                {"FP", word(ScriptedPluvaneLayout::kFp), 16}};
    }

    ScriptedPluvaneChip* scripted = nullptr;
    uint16_t root = 0;
    int state = 3;
};

// The card's record and image addresses of an application laid out as a file: the record at
// the component's header, its image behind the first block's four-byte header.
struct LaidOutApplication {
    uint16_t record = 0;
    uint16_t image = 0;
};
inline LaidOutApplication ApplicationAt(const ComponentMemory& m, uint16_t component) {
    const uint16_t record = m.addressOf.at(component);
    const uint16_t block = uint16_t(m.memory.at(record + 15u) << 8 | m.memory.at(record + 16u));
    return {record, uint16_t(block + 4)};
}

// The debugger's view of the scripted card's layout.
inline dbg::MultiApplicationLayout ScriptedMultiApplicationLayout() {
    dbg::MultiApplicationLayout layout;
    layout.runningApplicationOffset = ScriptedPluvaneLayout::kRunningApplication;
    layout.lastRamAddress = ScriptedPluvaneLayout::kLastRam;
    return layout;
}

// The multi-application debugger over a scripted card of the laid-out memory; `chip` receives
// the card's chip.
inline std::unique_ptr<dbg::PluvaneDebugger> ScriptedPluvaneDebugger(
    const ComponentMemory& laidOut, ScriptedPluvaneChip*& chip,
    const dbg::MultiApplicationLayout& layout = ScriptedMultiApplicationLayout()) {
    auto card = std::make_unique<ScriptedPluvaneCard>(laidOut);
    chip = card->scripted;
    return std::make_unique<dbg::PluvaneDebugger>(std::move(card), layout);
}

}  // namespace testsupport
