#include "machine/VQBasicMachine.h"

VQBasicMachine::VQBasicMachine() : executionState(new int32_t(msBuilt)) {}

VQBasicMachine::~VQBasicMachine() {
    if (ownsCode) delete[] code;
    if (ownsMemory) delete[] memory;
    code = nullptr;
    memory = nullptr;
    delete executionState;
}
