// The array instructions. An array descriptor (big-endian) holds the data address (0 when not
// allocated), the element size, a byte with bit 7 for a dynamic array and the dimension count
// in bits 0-6, then a lower and an upper bound per dimension. The data is preceded by a 16-bit
// size word: the heap header of a dynamic array, a word that the image provides for a static one.
#include <cstring>

#include "machine/TerminalMachine.h"
#include "pcode/PCode.h"

using pcode::Opcode;
namespace machine {

void TerminalMachine::DecodeArrayAt(uint16_t descriptor) {
    const uint8_t* head = Mem(descriptor, 4);
    array.dataAddress = GetWord(head);
    array.elementSize = head[2];
    array.dynamic = head[3] & 0x80;
    array.dimensions = head[3] & 0x7F;
    if (array.dimensions == 0 || array.dimensions > ArrayWorkRecord::MaxDimensions)
        throw FatalError("Invalid array descriptor at address %04X (nDims = %02X)",
                         unsigned(descriptor), unsigned(array.dimensions));
    const uint8_t* bounds = Mem(uint32_t(descriptor) + 4, 4u * array.dimensions);
    for (unsigned i = 0; i < array.dimensions; ++i) {
        array.lower[i] = int16_t(GetWord(bounds + 4 * i));
        array.upper[i] = int16_t(GetWord(bounds + 4 * i + 2));
    }
}

uint16_t TerminalMachine::DecodeArrayDescriptor() {
    const uint16_t descriptor = PopWord();
    DecodeArrayAt(descriptor);
    return descriptor;
}

void TerminalMachine::ExecuteArray(uint8_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::ARRAY: {
        DecodeArrayDescriptor();
        if (array.dataAddress == 0) RaisePCodeError(pcDeletedArray);
        // The first dimension varies fastest; the last dimension's index is on top.
        int64_t offset = 0;
        for (int i = array.dimensions - 1; i >= 0; --i) {
            const int16_t x = int16_t(PopWord());
            if (x < array.lower[i] || x > array.upper[i]) RaisePCodeError(pcBadSubscript);
            offset = (x - array.lower[i]) + (int64_t(array.upper[i]) - array.lower[i] + 1) * offset;
        }
        PushWord(uint16_t(array.dataAddress + offset * array.elementSize));
        break;
    }
    case Opcode::CHKDIM: {
        const uint16_t descriptor = DecodeArrayDescriptor();
        PushWord(descriptor);
        if (OperandByte() != array.dimensions) RaisePCodeError(pcDimensionError);
        break;
    }
    case Opcode::ALLOCA: {
        const uint16_t descriptor = DecodeArrayDescriptor();
        if (!array.dynamic) RaisePCodeError(pcArrayNotDynamic);
        // The old block is released first; the descriptor forgets it at once, so that a failure
        // below leaves an erased array rather than one that points at a freed block.
        FreeBlock(array.dataAddress);
        WriteWord(descriptor, 0);
        for (int i = array.dimensions - 1; i >= 0; --i) {
            const uint16_t upper = PopWord();
            const uint16_t lower = PopWord();
            WriteWord(uint32_t(descriptor) + 4 + 4 * i, lower);
            WriteWord(uint32_t(descriptor) + 6 + 4 * i, upper);
        }
        DecodeArrayAt(descriptor);
        uint32_t size = array.elementSize;
        for (unsigned i = 0; i < array.dimensions; ++i) {
            if (array.upper[i] < array.lower[i]) RaisePCodeError(pcBadBounds);
            size *= uint32_t(array.upper[i] - array.lower[i] + 1);
            if (size > 0x3FFF) RaisePCodeError(pcArrayTooBig);
        }
        const uint16_t block = descriptor < ramEnd ? AllocRam(size) : AllocEeprom(size, false);
        if (block == 0) RaisePCodeError(pcOutOfMemory);
        std::memset(Mem(block, size), 0, size);
        WriteWord(descriptor, block);
        break;
    }
    case Opcode::FREEA: {
        const uint16_t descriptor = DecodeArrayDescriptor();
        if (array.dataAddress == 0) break;
        if (array.dynamic) {
            FreeBlock(array.dataAddress);
            WriteWord(descriptor, 0);
        } else {
            // The low byte of the size word in front of the data.
            const uint32_t n = ReadByte(uint16_t(array.dataAddress - 1));
            std::memset(Mem(array.dataAddress, n), 0, n);
        }
        break;
    }
    case Opcode::FREEA_S: {
        const uint16_t descriptor = DecodeArrayDescriptor();
        if (array.dataAddress == 0) break;
        const uint32_t n = ReadWord(uint16_t(array.dataAddress - 2)) & 0x3FFF;
        for (uint32_t i = 0; i + 2 <= n; i += 2) FreeString(ReadWord(array.dataAddress + i));
        std::memset(Mem(array.dataAddress, n), 0, n);
        if (array.dynamic) {
            FreeBlock(array.dataAddress);
            WriteWord(descriptor, 0);
        }
        break;
    }
    case Opcode::BOUNDA:
        DecodeArrayDescriptor();
        RaisePCodeError(pcNotImplemented);
    case Opcode::LBOUND:
    case Opcode::UBOUND: {
        DecodeArrayDescriptor();
        if (array.dataAddress == 0) RaisePCodeError(pcDeletedArray);
        const uint8_t k = PopByte();
        if (k == 0 || k > array.dimensions) RaisePCodeError(pcDimensionError);
        const bool lower = opcode == uint8_t(Opcode::LBOUND);
        PushWord(uint16_t(lower ? array.lower[k - 1] : array.upper[k - 1]));
        break;
    }
    default:
        VQ_INTERNAL_ERROR();
    }
}

}  // namespace machine
