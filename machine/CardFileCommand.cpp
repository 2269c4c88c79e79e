/*
 * Carries out file operations on a processor card by sending a C0 18 command and turning the
 * answer into data or a FileException. The caller leaves the command data at the start of the
 * machine's commandBuffer; SendFileCommand builds the command around it in place, and the answer's
 * data comes back at the same spot with its length in commandLength. System variables such as
 * SW1SW2 and ResponseLength record the outcome of the exchange, also for several of the failures.
 */
#include "machine/CardFileCommand.h"

#include <cstring>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "machine/FileCallsCommon.h"
#include "machine/TerminalMachine.h"
#include "pcode/MachineModel.h"

namespace machine {

namespace sv = pcode::SystemVariables;

using cardcomm::CommsException;
using cardcomm::FileException;
using filecalls::CardError;

namespace {

// The processor-card reader of the number; a reader that cannot be opened is feCommsError with
// its status word in SW1SW2.
cardcomm::ProcessorCardReader& OpenReader(TerminalMachine& m, int readerNumber) {
    try {
        return *m.cardReaders.OpenProcessorReader(readerNumber);
    } catch (const CommsException& e) {
        m.SetSysWord(sv::SW1SW2, static_cast<uint16_t>(e.status));
        throw FileException(cardcomm::feCommsError);
    }
}

// 0x61 in the high byte also means success, with more response bytes available.
bool IsSuccess(uint16_t status) { return status == 0x9000 || (status >> 8) == 0x61; }

}  // namespace

bool CardReaderFileDevice::UsesT0(TerminalMachine& m, int readerNumber) {
    const cardcomm::ProcessorCardReader& reader = OpenReader(m, readerNumber);
    // A reader that has no protocol set counts as not using T=0.
    return reader.protocol && reader.protocol->protocolNumber == 0;
}

void CardReaderFileDevice::SendFileCommand(TerminalMachine& m, int readerNumber, uint8_t subCommand,
                                           uint16_t le, uint8_t p2, uint16_t dataLength, bool extended) {
    uint8_t* const buffer = m.commandBuffer;
    constexpr uint32_t capacity = VQBasicMachine::CommandBufferSize;
    // Header, the longer Lc and Le and the data must fit; a short form holds one-byte fields.
    if (dataLength + 9u > capacity) CardError(m, cardcomm::swCommandTooLong);
    if (!extended && (dataLength > 255 || le > 256)) CardError(m, cardcomm::swCommandTooLong);
    cardcomm::ProcessorCardReader& reader = OpenReader(m, readerNumber);

    const uint32_t header = extended ? 7 : 5;
    // The data starts at offset 0, where the header goes, so it must move before the first header
    // byte is written.
    if (dataLength > 0) std::memmove(buffer + header, buffer, dataLength);
    buffer[0] = 0xC0;
    buffer[1] = 0x18;
    buffer[2] = subCommand;
    buffer[3] = p2;
    uint32_t length;
    if (extended) {
        buffer[4] = 0;
        buffer[5] = static_cast<uint8_t>(dataLength >> 8);
        buffer[6] = static_cast<uint8_t>(dataLength);
        // Without data the Le bytes overwrite the unused Lc at offset 5, giving 7 bytes in all;
        // 300 data bytes give Lc 01 2C and 7 + 300 + 2 = 309.
        length = dataLength > 0 ? header + dataLength : 5;
        buffer[length++] = static_cast<uint8_t>(le >> 8);
        buffer[length++] = static_cast<uint8_t>(le);
    } else {
        buffer[4] = static_cast<uint8_t>(dataLength);
        length = dataLength > 0 ? header + dataLength : 4;
        // An le of 256 is cut to 0, which a short command reads as 256.
        buffer[length++] = static_cast<uint8_t>(le);
    }

    uint16_t answerLength = static_cast<uint16_t>(length);
    try {
        reader.SendCommand(m, buffer, answerLength, static_cast<uint16_t>(capacity));
    } catch (const CommsException& e) {
        // ResponseLength stays as it was.
        m.SetSysWord(sv::SW1SW2, static_cast<uint16_t>(e.status));
        throw FileException(cardcomm::feCommsError);
    } catch (const cardcomm::SMException& e) {
        // A secure-messaging layer on the reader refused the command or its answer.
        m.SetSysWord(sv::LibError, cardcomm::SMLibError(e.code));
        m.SetSysWord(sv::SW1SW2, cardcomm::swSMError);
        throw FileException(cardcomm::feCommsError);
    }
    // Cleared first, so an answer too short for a status word does not leave an older length
    // behind.
    m.SetSysByte(sv::ResponseLength, 0);
    if (answerLength < 2) CardError(m, cardcomm::swCardError);
    uint32_t dataBytes = answerLength - 2u;
    m.SetSysByte(sv::SW1, buffer[dataBytes]);
    m.SetSysByte(sv::SW2, buffer[dataBytes + 1]);
    // This length includes the leading file status byte, while commandLength below does not: a
    // 13-byte answer gives 11 here and 10 there.
    m.SetSysByte(sv::ResponseLength, static_cast<uint8_t>(dataBytes));
    if (!IsSuccess(m.SysWord(sv::SW1SW2))) throw FileException(cardcomm::feCommsError);
    if (dataBytes == 0) CardError(m, cardcomm::swCardError);

    // Even with a successful status word, the first data byte carries the card's own file error; a
    // nonzero one becomes the exception's code, except the one translated below.
    const uint8_t status = buffer[0];
    if (status == cardcomm::feTooManyOpenFiles) throw FileException(cardcomm::feTooManyCardFiles);
    if (status != 0) throw FileException(status);
    --dataBytes;
    std::memmove(buffer, buffer + 1, dataBytes);
    m.commandLength = static_cast<uint16_t>(dataBytes);
}

void RegisterCardFiles() {
    // Static, so the registered pointer stays valid after this function returns.
    static CardReaderFileDevice device;
    RegisterCardFileDevice(&device);
}

}  // namespace machine
