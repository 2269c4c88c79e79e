/*
 * Manages the machine's own code and memory arrays: adopting one frees the array held before and
 * repoints the public pointer, so earlier copies of it dangle.
 */
#include "machine/VQBasicMachine.h"

namespace machine {

VQBasicMachine::VQBasicMachine() = default;

VQBasicMachine::~VQBasicMachine() = default;

void VQBasicMachine::AdoptCode(std::unique_ptr<uint8_t[]> bytes) {
    ownedCode_ = std::move(bytes);
    code = ownedCode_.get();
}

void VQBasicMachine::AdoptMemory(std::unique_ptr<uint8_t[]> bytes) {
    ownedMemory_ = std::move(bytes);
    memory = ownedMemory_.get();
}

void VQBasicMachine::DropCode() {
    ownedCode_.reset();
    code = nullptr;
}

}  // namespace machine
