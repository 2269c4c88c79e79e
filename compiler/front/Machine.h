// The description of the target machine: the selected machine model with what the front end
// keeps beside it.
#pragma once

#include "pcode/MachineModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compiler {

// The model table's names, as the compiler uses them everywhere.
using pcode::MachineModel;
using pcode::MachineType;
using pcode::mtTerminal;
using pcode::mtLumet;
using pcode::mtAmbrel;
using pcode::mtSorvik4;
using pcode::mtSorvik5;
using pcode::mtPluvane;
using pcode::mtSorvik7;
using pcode::mtNone;
using pcode::fsNone;
using pcode::fsHostFiles;
using pcode::fsPluvane;

// The texts and tables that a machine model read from a card configuration file refers to.
struct ConfigurationModelData {
    std::string name, chip, defaultAtr;
    std::vector<std::string> variableNames;
    std::vector<pcode::SystemVariable> variables;
};

struct MachineDescription : MachineModel {
    MachineDescription() { type = mtNone; }

    // Places in the chip description; 0xFFFF when the chip has none.
    uint16_t filesPlace = 0xFFFF;
    uint16_t uidPlace = 0xFFFF;
    uint16_t highestPatchAddress = 0xFFFF;
    uint16_t atsPlace = 0xFFFF;
    uint16_t clockPlace = 0xFFFF;
    bool highSpeedClock = false;  // CPU speeds above 31 MHz allowed
    bool twoKeyLocks = false;     // a single key of a lock statement counts as a pair
    uint8_t pragmaFlagByte = 0;  // bits of the named card options switched on by #Pragma
    // Where a card command's parameter list begins in RAM; with the parameter list's size it
    // makes the operand of CommandString and ResponseString on the Lumet card.
    uint8_t commandFrame = 0;
    // Configuration-file machines.
    bool fromConfiguration = false;
    bool revisionFlag = false;  // "VQ5.5 REV I", "VQ5.5 REV J", "VQ5.6 REV A"
    // What the model's texts and tables point into, shared by the copies of the description.
    std::shared_ptr<const ConfigurationModelData> configurationData;
};

// Copies the built-in model of that type and minor version; false when there is none.
bool SelectBuiltInMachine(uint32_t type, uint32_t version, MachineDescription& machine);

}  // namespace compiler
