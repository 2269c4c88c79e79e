// A card program compiled for the Ambrel VQ3.3 model (or another card model: system area at
// 0x8020) with its image finished, and the image's EEPROM bytes by address.
#pragma once

#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace compiler::frontend_test {

constexpr uint16_t kSystemArea = 0x8020;

class CardImageFixture : public InFolderTest {
protected:
    // Compiles the program for the model (VQ3.3 unless set) and finishes the image; a stack
    // size of -1 leaves it to the finisher, as after a call tree with recursion.
    ReadResult Build(const std::string& program, int32_t stackSize = 0x2C,
                     const std::function<void()>& beforeFinish = {})
    {
        comp = PrepareCompiler(machineType, machineVersion);
        comp->backEnd.optimise = true;
        comp->options.cardState = stateTest;
        comp->options.enabledEncryption = static_cast<uint16_t>(comp->machine.InitialAlgorithmWord());
        image = std::make_unique<SelvandorImage>();
        folder_.Write("prog.bas", program);
        return CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            InitCardRam(*comp, *image);
            InitCardEeprom(*comp, *image);
            CompileProgram(*comp);
            image->stackSize = static_cast<uint16_t>(stackSize);
            if (beforeFinish)
                beforeFinish();
            image->Finish(*comp);
        });
    }

    uint8_t At(uint16_t address) const { return image->eeprom.bytes.at(address - kSystemArea); }
    uint16_t WordAt(uint16_t address) const { return static_cast<uint16_t>(At(address) << 8 | At(address + 1)); }
    uint16_t Item(uint16_t offset) const { return WordAt(kSystemArea + offset); }
    std::vector<uint8_t> BytesAt(uint16_t address, size_t count) const
    {
        const auto from = image->eeprom.bytes.begin() + (address - kSystemArea);
        return std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(count));
    }
    Region& R(const char* name) { return comp->backEnd.StaticRegion(name); }
    uint16_t LabelAddress(const char* name)
    {
        Token* symbol = nullptr;
        EXPECT_TRUE(BTreeFind(comp->symbols.global, name, &symbol)) << name;
        return symbol ? static_cast<Label*>(symbol)->address : 0;
    }

    std::unique_ptr<SelvandorImage> image;
    uint32_t machineType = mtAmbrel;
    uint32_t machineVersion = 3;
};

}  // namespace compiler::frontend_test
