/*
 * Measures P-code instructions and formats them as listing text. InstructionLength lets a caller
 * step through code, with 0 as the signal that no length can be given, on which a walk must stop
 * because it would not advance. ListingText takes the bytes of one instruction already cut out and
 * does no measuring itself; for frame short forms it calls ShortFormFrameOffset to get the offset
 * that the opcode implies. Nothing here keeps state between calls.
 */
#include "pcode/PCode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pcode {

namespace {

// Declared apart from the definition because GCC does not accept the attribute on a definition. It
// makes the compiler check the arguments against the format.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // On a formatting error the text stays as it was.
    if (n < 0) return;
    // vsnprintf returns the full length without the terminator, so 511 characters still fit and
    // 512 do not.
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    // Long label names: format again into a buffer of the right size.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    // Drops the extra byte that held the terminator.
    big.resize(static_cast<std::size_t>(n));
    out += big;
}

// Other characters, lower-case letters included, count as 0 without an error, so short-form
// mnemonics must end in capital hex digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

// The length includes the opcode. It may reach past the end of the code, since only the bytes
// needed to find the length are checked; the caller has to compare it with what remains.
std::uint32_t InstructionLength(std::span<const std::uint8_t> code, std::size_t position,
                                const InstructionSet& set, SystemCallTableView systemCalls) {
    if (position >= code.size()) return 0;
    const std::uint8_t opcode = code[position];
    const InstructionRecord& record = set[opcode];
    const std::size_t remaining = code.size() - position;

    if (record.operandForm == OperandForm::SystemCall) {
        if (remaining < 2) return 0;
        const std::uint8_t length = systemCalls[code[position + 1]].length;
        if (length != 0) return length;
        // Opcode, call number and one more byte.
        return set.UnlistedSystemCalls() ? 3 : 0;
    }
    // A record length of 0 marks the block whose address can take two bytes; one with a non-zero
    // length keeps its count at index 2 on every set.
    if (record.operandForm == OperandForm::DataBlock) {
        // FDATA: opcode, frame offset, count. RDATA: opcode, address (one or two bytes), count.
        const std::size_t countAt =
            (record.length == 0 && set.WideDataAddresses()) ? 3 : 2;
        if (remaining <= countAt) return 0;
        // With the count at index 2 and a count of 5, the length is 2 + 1 + 5 = 8.
        return static_cast<std::uint32_t>(countAt + 1 + code[position + countAt]);
    }
    return record.length;
}

// The offset is read from the last two characters of the mnemonic as a signed byte: "FC" gives -4,
// "04" gives 4. As 0 is also the answer for opcodes below 0x80, the caller must know beforehand
// that the opcode is a short form.
int ShortFormFrameOffset(std::uint8_t opcode) {
    const char* mnemonic = PCodeInstructionTable[opcode].mnemonic;
    const std::size_t n = std::char_traits<char>::length(mnemonic);
    if (opcode < 0x80 || n < 2) return 0;
    const int value = HexDigit(mnemonic[n - 2]) * 16 + HexDigit(mnemonic[n - 1]);
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(value));
}

std::string ListingText(const InstructionSet& set, SystemCallTableView systemCalls,
                        const ListedInstruction& instruction) {
    std::string out;
    for (std::string_view label : instruction.labels)
        Append(out, "%.*s:\n", static_cast<int>(label.size()), label.data());

    const std::span<const std::uint8_t> bytes = instruction.bytes;
    // An entry without bytes lists its labels alone.
    if (bytes.empty()) return out;
    const std::uint8_t opcode = bytes[0];
    const InstructionRecord& record = set[opcode];
    const std::span<const std::uint8_t> operand = bytes.subspan(1);
    const bool dataBlock = record.operandForm == OperandForm::DataBlock;
    const bool systemCall = record.operandForm == OperandForm::SystemCall;
    const bool wideSystemCall = systemCall && operand.size() >= 2;

    Append(out, "        %-12.*s%04X:  %02X", static_cast<int>(instruction.regionName.size()),
           instruction.regionName.data(), instruction.address, opcode);

    // The operand bytes, always 7 characters wide.
    if ((dataBlock || wideSystemCall) && operand.size() >= 2)
        Append(out, " %02X %02X ", operand[0], operand[1]);
    else if (operand.empty())
        out += "       ";
    else if (operand.size() == 1)
        Append(out, " %02X    ", operand[0]);
    else
        Append(out, " %02X%02X  ", operand[0], operand[1]);

    out += record.mnemonic;

    const ListingFixup* fixup = instruction.fixup;
    if (dataBlock) {
        if (operand.size() >= 2) Append(out, " %02X %02X", operand[0], operand[1]);
    } else if (systemCall) {
        if (!operand.empty()) {
            // A call without a name is shown by its number.
            const char* name = systemCalls[operand[0]].name;
            if (name != nullptr && *name != '\0')
                Append(out, " %s", name);
            else
                Append(out, " %02X", operand[0]);
            if (wideSystemCall) Append(out, " %02X", operand[1]);
        }
    } else if (fixup != nullptr && fixup->kind >= 0 && fixup->kind <= 3) {
        const auto name = fixup->label;
        const int nameLength = static_cast<int>(name.size());
        const unsigned byteOperand = operand.empty() ? 0u : operand[0];
        switch (fixup->kind) {
        case 3: {
            Append(out, " (%.*s", nameLength, name.data());
            if (record.flags & ifFrameShortForm) {
                // Kept to 8 bits: offset -4 against label value -6 shows .02, and -8 against -6
                // shows .FE.
                const unsigned difference =
                    static_cast<unsigned>(ShortFormFrameOffset(opcode) - fixup->labelValue) & 0xFF;
                if (difference != 0) Append(out, ".%02X", difference);
            }
            out += ")";
            break;
        }
        case 1: {
            Append(out, " %.*s", nameLength, name.data());
            const unsigned difference = (byteOperand - (fixup->labelValue & 0xFFu)) & 0xFF;
            if (difference != 0) Append(out, ".%02X", difference);
            break;
        }
        case 2: {
            Append(out, " %.*s", nameLength, name.data());
            // Destination of a relative jump: the next instruction plus the signed displacement.
            const int destination = instruction.address + static_cast<int>(bytes.size()) +
                                    static_cast<std::int8_t>(byteOperand);
            // Signed, unlike the other kinds: a 2-byte jump at 0x1000 with displacement 0xFE goes
            // to 0x1000, which is +02 from a label at 0x0FFE.
            const int distance = destination - fixup->labelValue;
            if (distance > 0) Append(out, "+%02X", distance);
            if (distance < 0) Append(out, "-%02X", -distance);
            break;
        }
        default: {
            Append(out, " %.*s", nameLength, name.data());
            const unsigned word =
                operand.size() >= 2 ? (unsigned{operand[0]} << 8 | operand[1]) : byteOperand;
            // The operand is big-endian: bytes 12 34 against label value 0x1230 show .0004.
            const unsigned difference = (word - fixup->labelValue) & 0xFFFF;
            if (difference != 0) Append(out, ".%04X", difference);
            break;
        }
        }
    } else if (operand.size() == 1) {
        Append(out, " %02X", operand[0]);
    } else if (operand.size() >= 2) {
        Append(out, " %02X%02X", operand[0], operand[1]);
    }
    out += "\n";

    // Further data bytes of RDATA and FDATA, three to a line, as hex and again as hex.
    if (dataBlock && operand.size() > 2) {
        const std::span<const std::uint8_t> rest = operand.subspan(2);
        for (std::size_t group = 0; group < rest.size(); group += 3) {
            const std::size_t count = std::min<std::size_t>(3, rest.size() - group);
            // The 27 spaces put the first byte under the opcode column. The padding below brings
            // the second copy to column 42 for one, two or three bytes alike.
            Append(out, "%27s%02X", "", rest[group]);
            if (count >= 2) Append(out, " %02X", rest[group + 1]);
            if (count == 3) Append(out, " %02X       ", rest[group + 2]);
            if (count == 2) out += "          ";
            if (count == 1) out += "             ";
            Append(out, "%02X", rest[group]);
            for (std::size_t i = 1; i < count; ++i) Append(out, " %02X", rest[group + i]);
            out += "\n";
        }
    }
    return out;
}

}  // namespace pcode
