#include "compiler/front/Machine.h"

using pcode::FindMachineModel;
namespace compiler {

bool SelectBuiltInMachine(uint32_t type, uint32_t version, MachineDescription& machine)
{
    if (version > 0xFF)
        return false;
    const MachineModel* model = FindMachineModel(type, static_cast<uint8_t>(version));
    if (!model)
        return false;
    machine = MachineDescription{};
    static_cast<MachineModel&>(machine) = *model;
    // The Ambrel cards keep the number of open files in their system area.
    if (model->type == mtAmbrel)
        machine.filesPlace = 0;
    // The Lumet card enters a command with its return word above the parameters.
    if (model->type == mtLumet)
        machine.commandFrame = 2;
    return true;
}

}  // namespace compiler
