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
    // The Lumet card receives a command's parameter list at the bottom of its P-code stack, the
    // start of the program's RAM: CommandString and ResponseString name the address of the final
    // String parameter's place there, so that the stack analysis starts the command's body at the
    // depth of its parameter list.
    if (model->type == mtLumet)
        machine.commandFrame = static_cast<uint8_t>(model->ramDataOffset);
    return true;
}

}  // namespace compiler
