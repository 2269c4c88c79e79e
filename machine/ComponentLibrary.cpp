// COMPONENT (library 0xC9): the components of a multi-application card and its load sequences.
// Each sub-code is the INS byte of the card command it sends through the machine's card
// interface to the reader of ComPort. Operands and results lie in place below the stack top
// (machine/LibrarySlots.h); a failed command leaves its status word in SW1SW2 and the component
// error code in LibError, and the result slots as they were.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "machine/LibrarySlots.h"
#include "machine/RunTimeLibraries.h"
#include "machine/SystemCalls.h"
#include "pcode/MachineModel.h"

using cardcomm::CommsException;

namespace SystemVariables = pcode::SystemVariables;
namespace machine {

uint16_t ComponentErrorCode(int32_t status) {
    if (status >= 0x69C0 && status <= 0x69FE) return uint16_t(0x4900 | (status & 0xFF));
    switch (status) {
    case cardcomm::swKeyNotFound: return 0x49CC;
    case cardcomm::swKeyTooShort: return 0x49DA;
    case cardcomm::swKeyDisabled: return 0x49CF;
    case cardcomm::swUnknownAlgorithm: return 0x49DB;
    default: return 0x49FE;
    }
}

namespace {

// Values asked for per request, and the most a list may hold: its number goes into an Integer.
constexpr int kListPiece = 64;
constexpr size_t kMostListValues = 0x7FFF;

// The string at SP-n as a name for the card: a zero byte in it is refused before anything is
// sent.
std::string_view Name(TerminalMachine& m, uint32_t n) {
    uint16_t length = 0;
    const uint8_t* bytes = slots::String(m, n, length);
    const std::string_view name(reinterpret_cast<const char*>(bytes), length);
    if (name.find('\0') != std::string_view::npos) throw CommsException(cardcomm::swBadComponentName);
    return name;
}

std::span<const uint8_t> Bytes(TerminalMachine& m, uint32_t n) {
    uint16_t length = 0;
    const uint8_t* bytes = slots::String(m, n, length);
    return {bytes, length};
}

uint8_t ByteSlot(TerminalMachine& m, uint32_t n) { return m.ReadByte(slots::Address(m, n)); }
uint16_t Id(TerminalMachine& m, uint32_t n) { return uint16_t(slots::Integer(m, n)); }

// 0xB6: the values of the list, fetched in pieces, into an Integer array.
void ListInto(TerminalMachine& m, ApplicationLoader& card) {
    slots::SetInteger(m, 8, 0);
    const std::string_view name = Name(m, 6);
    std::vector<uint16_t> values;
    uint16_t piece[kListPiece];
    for (;;) {
        // A card that never stops sending full pieces would keep the program here for ever.
        if (values.size() > kMostListValues) throw CommsException(cardcomm::swResponseTooLong);
        const int32_t n = card.ComponentList(uint8_t(values.size()), name, piece, 2 * kListPiece);
        values.insert(values.end(), piece, piece + n);
        if (n < kListPiece) break;
    }
    if (values.size() > kMostListValues) throw CommsException(cardcomm::swResponseTooLong);
    slots::SetInteger(m, 8, int16_t(values.size()));

    const uint16_t descriptor = Id(m, 2);
    m.DecodeArrayAt(descriptor);
    const ArrayWorkRecord& array = m.array;
    if (array.dimensions != 1 || array.elementSize != 2) m.RaisePCodeError(cardcomm::pcDimensionError);
    size_t count = values.size();
    if (array.dynamic) {
        // Exactly the values: the old data goes, the bounds become 1 to their number.
        m.FreeBlock(array.dataAddress);
        m.WriteWord(descriptor, 0);
        m.WriteWord(uint32_t(descriptor) + 4, 1);
        m.WriteWord(uint32_t(descriptor) + 6, uint16_t(count));
        if (count > 0) {
            const uint32_t size = uint32_t(2 * count);
            const uint16_t block = size > TerminalMachine::MaxDynamicString ? 0
                                   : descriptor < m.ramEnd                   ? m.AllocRam(size)
                                                                             : m.AllocEeprom(size, false);
            if (block == 0) m.RaisePCodeError(cardcomm::pcOutOfMemory);
            m.WriteWord(descriptor, block);
        }
        m.DecodeArrayAt(descriptor);
    } else {
        const int32_t elements = int32_t(array.upper[0]) - array.lower[0] + 1;
        count = std::min<size_t>(count, size_t(std::max(elements, 0)));
        if (array.dataAddress == 0) count = 0;
    }
    for (size_t i = 0; i < count; ++i) m.WriteWord(uint32_t(m.array.dataAddress) + 2 * uint32_t(i), values[i]);
}

void ComponentLibrary(TerminalMachine& m, uint8_t subCode) {
    switch (subCode) {
    case 0xA0: case 0xA2: case 0xA4: case 0xA6: case 0xA8: case 0xAA: case 0xAC: case 0xAE: case 0xB0:
    case 0xB2: case 0xB4: case 0xB6: case 0xB8: break;
    default: m.RaisePCodeError(cardcomm::pcBadLibraryCall);
    }
    m.SetSysWord(SystemVariables::SW1SW2, 0x9000);
    ApplicationLoader& card = m.cardReaders;
    card.readerNumber = m.SysByte(SystemVariables::ComPort);
    // Answers of any length the interface accepts.
    std::vector<uint8_t> answer;
    auto storeAnswer = [&](uint32_t n, int32_t length) {
        slots::StoreBytes(m, n, answer.data(), uint32_t(length));
    };
    try {
        switch (subCode) {
        case 0xA0: card.NamedComponentCommand(Name(m, 4)); break;
        case 0xA2: {
            const std::string_view name = Name(m, 12);
            card.CreateComponent(ByteSlot(m, 13), name, Bytes(m, 8), Bytes(m, 4));
            break;
        }
        case 0xA4: card.ComponentIdCommand(Id(m, 2)); break;
        case 0xA6: card.WriteComponentAttributes(Id(m, 6), Bytes(m, 4)); break;
        case 0xA8:
            answer.resize(ProcessorCardInterface::kBufferSize);
            storeAnswer(6, card.ReadComponentAttributes(Id(m, 2), answer));
            break;
        case 0xAA: card.WriteComponentData(Id(m, 6), Bytes(m, 4)); break;
        case 0xAC:
            answer.resize(ProcessorCardInterface::kBufferSize);
            storeAnswer(6, card.ReadComponentData(Id(m, 2), answer));
            break;
        case 0xAE: {
            const std::string_view name = Name(m, 4);
            slots::SetInteger(m, 7, int16_t(card.FindComponent(ByteSlot(m, 5), name)));
            break;
        }
        case 0xB0: {
            answer.resize(ProcessorCardInterface::kBufferSize + 1);
            const std::span<char> text(reinterpret_cast<char*>(answer.data()), answer.size());
            storeAnswer(6, card.ComponentName(Id(m, 2), text));
            break;
        }
        case 0xB2: {
            const std::string_view name = Name(m, 4);
            card.GrantPrivilege(Id(m, 6), name);
            break;
        }
        case 0xB4: {
            const std::string_view name = Name(m, 8);
            slots::SetInteger(m, 13, 0);
            try {
                card.AuthenticateFile(Id(m, 11), ByteSlot(m, 9), name, Bytes(m, 4));
            } catch (const CommsException& e) {
                // A signature the card does not accept is an answer, not a failure.
                if (e.status == cardcomm::swBadSignature) break;
                throw;
            }
            slots::SetInteger(m, 13, -1);
            break;
        }
        case 0xB6: ListInto(m, card); break;
        case 0xB8: card.LoadSequence(ByteSlot(m, 1)); break;
        default: break;
        }
    } catch (const CommsException& e) {
        m.SetSysWord(SystemVariables::SW1SW2, uint16_t(e.status));
        m.SetSysWord(SystemVariables::LibError, ComponentErrorCode(e.status));
    }
}

}  // namespace

void RegisterComponentLibrary() { RegisterLibraryCall(0xC9, ComponentLibrary); }

}  // namespace machine
