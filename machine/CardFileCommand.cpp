#include "machine/CardFileCommand.h"

#include <cstring>

#include "cardcomm/Atr.h"
#include "cardcomm/errors/Errors.h"
#include "machine/TerminalMachine.h"
#include "pcode/MachineModel.h"

namespace machine {

namespace sv = pcode::SystemVariables;

using cardcomm::CommsException;
using cardcomm::FileException;

namespace {

bool IsSuccess(uint16_t status) { return status == 0x9000 || (status >> 8) == 0x61; }

}  // namespace

void CardFileError(TerminalMachine& m, int32_t status) {
    if (IsSuccess(m.SysWord(sv::SW1SW2))) m.SetSysWord(sv::SW1SW2, static_cast<uint16_t>(status));
    throw FileException(cardcomm::feCommsError);
}

uint32_t CardFileReadLe(const cardcomm::ProcessorCardReader& reader, uint32_t length) {
    const bool t0 = reader.protocol && reader.protocol->protocolNumber == 0;
    return length + (t0 ? 1 : 0);
}

uint32_t SendFileCommand(TerminalMachine& m, cardcomm::ProcessorCardReader& reader, uint8_t subCommand,
                         uint32_t le, uint8_t p2, uint32_t dataLength, bool extended) {
    uint8_t* const buffer = m.commandBuffer;
    constexpr uint32_t capacity = VQBasicMachine::CommandBufferSize;
    // The data, the Le bytes and the header must fit the buffer; Le must fit its field.
    if (dataLength > capacity - kCardFileDataOffset - 2 || le > 0xFFFF) {
        CardFileError(m, cardcomm::swCommandTooLong);
    }
    extended = extended || dataLength >= 256 || le >= 256;
    buffer[0] = 0xC0;
    buffer[1] = 0x18;
    buffer[2] = subCommand;
    buffer[3] = p2;
    uint32_t length;
    if (extended) {
        buffer[4] = 0;
        length = 5;
        if (dataLength > 0) {
            buffer[5] = static_cast<uint8_t>(dataLength >> 8);
            buffer[6] = static_cast<uint8_t>(dataLength);
            length = kCardFileDataOffset + dataLength;
        }
        buffer[length++] = static_cast<uint8_t>(le >> 8);
        buffer[length++] = static_cast<uint8_t>(le);
    } else {
        length = 4;
        if (dataLength > 0) {
            buffer[4] = static_cast<uint8_t>(dataLength);
            std::memmove(buffer + 5, buffer + kCardFileDataOffset, dataLength);
            length = 5 + dataLength;
        }
        buffer[length++] = static_cast<uint8_t>(le);
    }

    uint16_t answerLength = static_cast<uint16_t>(length);
    try {
        reader.SendCommand(m, buffer, answerLength, static_cast<uint16_t>(capacity));
    } catch (const CommsException& e) {
        m.SetSysWord(sv::SW1SW2, static_cast<uint16_t>(e.status));
        throw FileException(cardcomm::feCommsError);
    }
    m.SetSysByte(sv::ResponseLength, 0);
    if (answerLength < 2) CardFileError(m, cardcomm::swCardError);
    uint32_t dataBytes = answerLength - 2u;
    m.SetSysByte(sv::SW1, buffer[dataBytes]);
    m.SetSysByte(sv::SW2, buffer[dataBytes + 1]);
    m.SetSysByte(sv::ResponseLength, static_cast<uint8_t>(dataBytes));
    if (!IsSuccess(m.SysWord(sv::SW1SW2))) throw FileException(cardcomm::feCommsError);
    if (dataBytes == 0) CardFileError(m, cardcomm::swCardError);

    const uint8_t status = buffer[0];
    if (status == cardcomm::feTooManyOpenFiles) throw FileException(cardcomm::feTooManyCardFiles);
    if (status != 0) throw FileException(status);
    --dataBytes;
    std::memmove(buffer, buffer + 1, dataBytes);
    m.commandLength = static_cast<uint16_t>(dataBytes);
    return dataBytes;
}

}  // namespace machine
