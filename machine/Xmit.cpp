/*
 * Executes the P-code instruction that sends a command to a smart card. It takes header, lengths
 * and data from the stack, builds the command in the machine's command buffer, and lets the reader
 * replace it there with the response. Response data returns to the stack and, for some kinds, to a
 * string. A caught failure ends as a status word, just as a card's answer does.
 */
#include "machine/Xmit.h"

#include <algorithm>
#include <cstring>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "machine/SystemCalls.h"
#include "machine/TerminalMachine.h"
#include "pcode/MachineModel.h"

using cardcomm::ProcessorCardReader;
using cardcomm::EncryptionAlgorithm;
using cardcomm::CommsException;
using cardcomm::pcStackUnderflow;
using cardcomm::swCardError;
using cardcomm::swCommandTooLong;
namespace machine {

namespace {

namespace sv = pcode::SystemVariables;

// The length forms of the mode byte's upper two bits.
enum LengthForm : uint8_t {
    lfShort = 0x00,           // short fields only
    lfShortWhenFits = 0x40,
    lfExtendedUnlessT0 = 0x80,
    lfExtended = 0xC0,
};

// The command could not be built or sent; the status word goes to SW1SW2.
struct XmitFailure {
    int status;
};

}  // namespace

void ExecuteXmit(TerminalMachine& m) {
    const uint8_t mode = m.OperandByte();
    const uint32_t n = m.code[uint16_t(m.pc + 2)];
    // Bit 0 of the kind asks for response data. Kinds 2 to 5 also use a string, and 6 to 9 repeat
    // them without writing the string back: mode 0x47 gives form 0x40 and kind 3, input only.
    uint32_t kind = mode & 0x3F;
    bool inputOnly = false;
    if (kind >= 6 && kind <= 9) {
        kind -= 4;
        inputOnly = true;
    }
    // Kinds beyond those the compiler emits take their data from the stack alone.
    if (kind > 5) kind &= 1;
    const bool withString = kind >= 2;
    const bool expectsData = (kind & 1) != 0;
    const uint8_t form = mode & 0xC0;
    const uint32_t fieldWidth = form == lfShort ? 1 : 2;

    // Stack from P upward: header (4), Lc, N data-area bytes, Le.
    const int32_t span = int32_t(n + 4 + 2 * fieldWidth);
    m.CheckStack(-span);
    if (withString && n < 4) m.RaisePCodeError(pcStackUnderflow);
    // With N = 10 and one-byte length fields the instruction consumes 16 bytes from P and leaves
    // 12: the status word and the data area.
    const uint32_t p = uint32_t(m.sp) - uint32_t(span);
    const uint32_t lcAt = p + 4;
    const uint32_t dataAt = lcAt + fieldWidth;
    const uint32_t leAt = dataAt + n;
    auto field = [&](uint32_t at) -> uint32_t {
        return fieldWidth == 1 ? m.ReadByte(at) : m.ReadWord(at);
    };
    uint32_t lc = field(lcAt);
    const uint32_t le = field(leAt);
    m.SetSysByte(sv::ResponseLength, 0);

    uint8_t* const buffer = m.commandBuffer;
    const uint32_t capacity = VQBasicMachine::CommandBufferSize;
    const uint32_t stackData = withString ? n - 4 : n;
    StringReference stringRef{0, 0};
    bool moved = false;
    // Step 5: the data area of the result starts right behind the status word.
    auto moveDataArea = [&] {
        if (moved) return;
        std::memmove(m.Mem(p + 2, n), m.Mem(dataAt, n), n);
        moved = true;
    };

    int status;
    try {
        ProcessorCardReader* reader = m.cardReaders.OpenProcessorReader(m.SysByte(sv::ComPort));
        // What wrapping adds when a secure channel is open on the reader.
        EncryptionAlgorithm* const channel = reader->encryptor.algorithm.get();
        auto commandOverhead = [&](uint32_t lcValue) -> uint32_t {
            return channel ? uint32_t(std::max(0, channel->CommandOverhead(uint16_t(lcValue), uint16_t(le)))) : 0;
        };
        const uint32_t responseOverhead =
            channel ? uint32_t(std::max(0, channel->ResponseOverhead(uint16_t(le)))) : 0;
        // Zeroing matters because an Lc taken from the stack may exceed the data supplied; the
        // bytes past the data then go out as zeros.
        std::memset(buffer, 0, capacity);
        std::memcpy(buffer, m.Mem(p, 4), 4);

        // Command data from byte 7 on.
        std::memcpy(buffer + 7, m.Mem(dataAt, stackData), stackData);
        if (withString) {
            const uint32_t refAt = dataAt + stackData;
            stringRef = {m.ReadWord(refAt), m.ReadWord(refAt + 2)};
            const ResolvedString text = m.Resolve(stringRef);
            bool append = true;
            if (kind <= 3) {
                lc = stackData + text.length;
                if (form == lfShort && lc + commandOverhead(lc) > 255) {
                    // The throw skips the regular move below, yet the result still needs its data
                    // area behind the status word.
                    moveDataArea();
                    throw XmitFailure{swCommandTooLong};
                }
            } else if (lc < n - 3) {
                // Kinds 4 and 5 keep the stack's Lc: with N = 10, six data bytes lie on the stack,
                // so an Lc up to 6 needs nothing from the string.
                append = false;
            }
            if (append) {
                // What does not fit the command buffer cannot be sent anyway; the length check
                // below refuses such a command.
                const uint32_t room = capacity - 7 - stackData;
                const uint32_t count = std::min<uint32_t>(text.length, room);
                std::memcpy(buffer + 7 + stackData, m.Mem(text.address, count), count);
            }
        }

        moveDataArea();

        // Secure-channel overhead counts: 240 data bytes fit alone, but 20 added bytes make 260
        // and miss the short limit.
        const bool fitsShort = commandOverhead(lc) + lc <= 255 && responseOverhead + le <= 256;
        bool extended;
        switch (form) {
        case lfShort:
            if (!fitsShort) throw XmitFailure{swCommandTooLong};
            extended = false;
            break;
        case lfShortWhenFits:
            extended = !fitsShort;
            break;
        case lfExtendedUnlessT0:
            // Short fields need a known T=0 protocol and a command that fits; a reader without a
            // protocol object gets extended ones.
            extended = !(reader->protocol && reader->protocol->protocolNumber == 0) || !fitsShort;
            break;
        default:
            extended = true;
            break;
        }

        // The APDU must fit the buffer with its Le field.
        if (7 + lc + 2 > capacity) throw XmitFailure{swCommandTooLong};
        const bool sendLe = expectsData && n != 0;
        uint32_t length;
        if (!extended) {
            if (lc == 0) {
                buffer[4] = uint8_t(le);
                length = sendLe ? 5 : 4;
            } else {
                buffer[4] = uint8_t(lc);
                // Data was laid down at byte 7 to leave room for the three-byte extended Lc; a
                // one-byte Lc needs it at byte 5. With lc = 3 and an Le, the command is 9 bytes
                // here and 12 when extended.
                std::memmove(buffer + 5, buffer + 7, lc);
                buffer[5 + lc] = uint8_t(le);
                length = lc + (expectsData ? 6 : 5);
            }
        } else if (lc == 0) {
            buffer[4] = 0;
            buffer[5] = uint8_t(le >> 8);
            buffer[6] = uint8_t(le);
            length = sendLe ? 7 : 4;
        } else {
            buffer[4] = 0;
            buffer[5] = uint8_t(lc >> 8);
            buffer[6] = uint8_t(lc);
            buffer[7 + lc] = uint8_t(le >> 8);
            buffer[8 + lc] = uint8_t(le);
            length = lc + (expectsData ? 9 : 7);
        }

        uint16_t responseLength = uint16_t(length);
        // The length goes in as the command's and comes back as the response's, whose last two
        // bytes are the status word.
        reader->SendCommand(m, buffer, responseLength, uint16_t(capacity));
        m.commandLength = responseLength;
        if (responseLength < 2) throw XmitFailure{swCardError};
        const uint32_t r = responseLength - 2u;
        m.SetSysByte(sv::ResponseLength, uint8_t(r));
        m.SetSysByte(sv::SW1, buffer[r]);
        m.SetSysByte(sv::SW2, buffer[r + 1]);

        if (kind == 1) {
            std::memcpy(m.Mem(p + 2, n), buffer, std::min(r, n));
        } else if (kind == 3 || kind == 5) {
            // The stack part fills first and the string takes the rest: with six stack bytes, a
            // 20-byte response leaves 14 for the string, and a shorter one than six empties it,
            // unless the kind is input only.
            if (r < stackData) {
                std::memcpy(m.Mem(p + 2, r), buffer, r);
                if (!inputOnly) m.StoreString(stringRef, 0);
            } else {
                std::memcpy(m.Mem(p + 2, stackData), buffer, stackData);
                if (!inputOnly) {
                    const uint32_t rest = r - stackData;
                    std::memcpy(m.workBuffer, buffer + stackData, rest);
                    m.StoreString(stringRef, rest);
                }
            }
        }
        status = m.SysWord(sv::SW1SW2);
    } catch (const CommsException& e) {
        status = e.status;
    } catch (const XmitFailure& f) {
        status = f.status;
    } catch (const cardcomm::SMException& e) {
        // The reader's secure-messaging layer refused the command or the response.
        m.SetSysWord(sv::LibError, cardcomm::SMLibError(e.code));
        status = cardcomm::swSMError;
    }

    m.SetSysWord(sv::SW1SW2, uint16_t(status));
    // The status word replaces the first two header bytes and the N data bytes stay above it,
    // hence P + N + 2.
    m.sp = uint16_t(p + n + 2);
    m.WriteWord(p, uint16_t(status));
}

void RegisterXmit() { RegisterCardCommand(ExecuteXmit); }

}  // namespace machine
