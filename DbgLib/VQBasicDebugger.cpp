/*
 * Turns raw code, memory and debug information into what the debugger displays. The virtual
 * ReadData and ReadCode of the derived debugger supply the bytes, and the byte and word readers
 * build on them. InstructionLength is the common base of the listing: the row count, the
 * disassembly and the hex rows all depend on it and must agree. Symbol and label names come from
 * info_, which SetDebugInfo fills and ClearDebugInfo empties.
 */
#include "DbgLib/Debugger.h"

#include <algorithm>
#include <cstdio>

#include "DbgLib/ProgramThread.h"
#include "pcode/PCode.h"
#include "pcode/SystemCallTable.h"

namespace dbg {

namespace {

// These opcodes need their own rule in InstructionLength, because the length depends on a
// following byte or on the kind of program.
constexpr uint8_t kSystem = 0x06, kPursb = 0x12, kRdata = 0x6F, kFdata = 0x70;

std::string Format(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

VQBasicDebugger::VQBasicDebugger() = default;
VQBasicDebugger::~VQBasicDebugger() = default;

// An unreadable address gives 0, which the caller cannot tell from a stored 0. This holds for the
// other three readers too.
uint8_t VQBasicDebugger::DataByte(uint32_t address) {
    uint8_t b = 0;
    return ReadData(address, &b, 1) ? b : 0;
}

uint16_t VQBasicDebugger::DataWord(uint32_t address) {
    uint8_t b[2] = {};
    // Words are big-endian: the bytes 12 34 give 0x1234. If either byte is out of range the whole
    // word is 0.
    return ReadData(address, b, 2) ? uint16_t(b[0] << 8 | b[1]) : 0;
}

uint8_t VQBasicDebugger::CodeByte(uint32_t address) const {
    uint8_t b = 0;
    return ReadCode(address, &b, 1) ? b : 0;
}

uint16_t VQBasicDebugger::CodeWord(uint32_t address) const {
    uint8_t b[2] = {};
    return ReadCode(address, b, 2) ? uint16_t(b[0] << 8 | b[1]) : 0;
}

std::string VQBasicDebugger::RegistersHtml() {
    const int32_t state = programState_.load();
    // In every other state the registers are shown as zeros. SP and FP take four digits with long
    // frames and two otherwise, and the mask keeps the value within that width.
    const bool live = state == psRunning || state == psPaused;
    const char* form = UsesLongFrames() ? "%04X" : "%02X";
    const unsigned mask = UsesLongFrames() ? 0xFFFF : 0xFF;
    std::string html = " <font color=\"grey\">PC:</font>" + Format("%04X", live ? GetPCRegister() & 0xFFFF : 0);
    html += "<br><font color=\"grey\">SP:</font>" + Format(form, live ? GetSPRegister() & mask : 0);
    html += "<br><font color=\"grey\">FP:</font>" + Format(form, live ? GetFPRegister() & mask : 0);
    return html;
}

void VQBasicDebugger::StepOutOf() {
    // The present stack pointer is the mark for leaving the procedure. It and the code are stored
    // before Resume, so the woken thread finds the full request.
    request_->stepFrame.store(uint16_t(GetSPRegister()));
    request_->code.store(rcStepOut);
    Resume();
}

void VQBasicDebugger::Resume() {
    // The pointer is loaded once and tested, so without a program thread this does nothing.
    if (TThread* thread = programThread_.load()) thread->Resume();
}

// ---- Disassembly ----------------------------------------------------------------------------

uint8_t VQBasicDebugger::InstructionLength(uint32_t address) const {
    const uint8_t op = CodeByte(address);
    switch (op) {
    case kSystem: {
        const auto& call = pcode::SystemCallTable[CodeByte(address + 1)];
        // A table length of 0 is replaced by 3, so a listing always moves forward.
        return call.length ? call.length : 3;
    }
    case kPursb:
        return AdduwOpcode() ? 1 : 2;
    case kRdata:
        // The count byte lies at offset 3 with long frames and at offset 2 without. A count of 5
        // gives 9 or 8 bytes in all; the cap at 255 keeps the sum from wrapping in the one-byte
        // result.
        return UsesLongFrames() ? uint8_t(std::min(255, CodeByte(address + 3) + 4))
                                : uint8_t(std::min(255, CodeByte(address + 2) + 3));
    case kFdata:
        return uint8_t(std::min(255, CodeByte(address + 2) + 3));
    default:
        return uint8_t(pcode::PCodeInstructionTable[op].length);
    }
}

int VQBasicDebugger::DisplayLineCount(uint32_t address) const {
    // Three code bytes fit on a row, rounded up: 7 bytes take 3 rows. Each label at the address
    // adds a row of its own.
    int lines = (InstructionLength(address) + 2) / 3;
    int label = 0;
    if (FindLabel(address, label)) {
        do ++lines;
        while (NextLabel(address, label));
    }
    return lines;
}

void VQBasicDebugger::Disassemble(const ListingRecord& record, std::string& bytes, std::string& text) {
    const uint32_t a = record.address;
    const uint8_t op = CodeByte(a);
    const uint8_t length = InstructionLength(a);
    bytes = Format("%02X", op);
    // In such programs this opcode is a one-byte instruction with its own table record, so the
    // entry under its number must not be used.
    if (op == kPursb && AdduwOpcode()) {
        text = pcode::PCodeInstructionTable[pcode::AdduwRecord].mnemonic;
        return;
    }
    const pcode::InstructionRecord& instruction = pcode::PCodeInstructionTable[op];
    text = instruction.mnemonic;
    if (op >= 0x80) {
        // These opcodes carry the operand in themselves, so the symbol is looked up at the
        // instruction's own address. An offset of 6 in a symbol that starts at 4 adds ".02".
        if (const SymbolRef* s = FindOperandSymbol(a)) {
            text += " (" + s->symbol->name;
            const int offset = pcode::ShortFormFrameOffset(op);
            if (offset != int(int16_t(s->symbol->start))) text += "." + Format("%02X", unsigned(offset - s->symbol->start) & 0xFF);
            text += ")";
        }
        return;
    }
    // For the longer forms the symbol belongs to the operand, which begins one byte after the
    // opcode.
    const SymbolRef* s = FindOperandSymbol(a + 1);
    switch (instruction.operandForm) {
    case pcode::OperandForm::None:
        break;
    case pcode::OperandForm::Immediate:
    case pcode::OperandForm::Address: {
        int32_t operand = 0;
        if (length == 2) {
            operand = int8_t(CodeByte(a + 1));
            bytes += Format(" %02X", CodeByte(a + 1));
        } else if (length == 3) {
            operand = CodeWord(a + 1);
            bytes += Format(" %04X", unsigned(operand));
        }
        if (s) {
            text += " " + s->symbol->name;
            // A byte operand is measured by its low byte.
            const unsigned d = unsigned(operand - int32_t(SymbolValue(*s->symbol))) & (length == 2 ? 0xFF : 0xFFFF);
            // The distance into the symbol is shown only when it is not zero: operand 0x1234 and
            // symbol value 0x1230 add ".04".
            if (d != 0) text += "." + Format("%02X", d);
        } else if (length == 2) {
            text += Format(" %02X", unsigned(operand) & 0xFF);
        } else if (length == 3) {
            text += Format(" %04X", unsigned(operand));
        }
        break;
    }
    case pcode::OperandForm::CodeTarget: {
        uint32_t target = 0;
        if (length == 2) {
            // A short jump counts from the end of its two bytes and wraps at 16 bits: at 0x0100
            // the byte 0xFE (-2) leads to 0x0100 itself.
            target = uint32_t(int32_t(a) + 2 + int8_t(CodeByte(a + 1))) & 0xFFFF;
            bytes += Format(" %02X", CodeByte(a + 1));
        } else {
            target = CodeWord(a + 1);
            bytes += Format(" %04X", target);
        }
        if (s) {
            text += " " + s->symbol->name;
            const int32_t d = int32_t(target) - int32_t(SymbolValue(*s->symbol));
            // A jump target may lie before its symbol, so the distance is printed with a sign and
            // its magnitude.
            if (d != 0)
                text += (d > 0 ? "+" : "-") + Format(length == 2 ? "%02X" : "%04X", unsigned(d > 0 ? d : -d));
        } else {
            // The short form prints the low byte of the computed target, not the displacement;
            // that one appears in the bytes column.
            text += length == 3 ? Format(" %04X", target) : Format(" %02X", target & 0xFF);
        }
        break;
    }
    case pcode::OperandForm::SystemCall: {
        const uint8_t number = CodeByte(a + 1);
        bytes += Format(" %02X", number);
        const auto& call = pcode::SystemCallTable[number];
        text += call.name ? std::string(" ") + call.name : std::string(" ???");
        if (length == 3) {
            bytes += Format(" %02X", CodeByte(a + 2));
            text += Format(" %02X", CodeByte(a + 2));
        }
        break;
    }
    case pcode::OperandForm::DataBlock:
        // Only the two bytes after the opcode are shown here. The rows made by HexBytes show the
        // block's content.
        bytes += Format(" %02X", CodeByte(a + 1)) + Format(" %02X", CodeByte(a + 2));
        text += Format(" %02X", CodeByte(a + 1)) + Format(" %02X", CodeByte(a + 2));
        break;
    }
}

// A constant has no address, so its value is what operands are compared with. Other symbols are
// measured from their start.
uint32_t VQBasicDebugger::SymbolValue(const SymbolRecord& symbol) {
    return symbol.kind == skConstant || symbol.kind == skSingleConstant ? uint32_t(symbol.value) : symbol.start;
}

void VQBasicDebugger::HexBytes(const ListingRecord& record, std::string& bytes) {
    const uint32_t a = record.address;
    const uint8_t length = InstructionLength(a);
    bytes = Format("%02X", CodeByte(a + record.byteOffset));
    // A row holds up to three bytes and ends with the instruction: at offset 6 of 7 bytes it shows
    // one. This must match the rounding in DisplayLineCount.
    for (uint32_t o = record.byteOffset + 1; o < length && o < record.byteOffset + 3; ++o)
        bytes += Format(" %02X", CodeByte(a + o));
}

void VQBasicDebugger::LineText(const ListingRecord& record, std::string& text) {
    const auto& labels = info_.labels;
    // An index outside the table gives an empty row, not an error.
    text = record.labelIndex < labels.size() ? labels[record.labelIndex].symbol->name.substr(0, 255) : std::string();
}

bool VQBasicDebugger::FindLabel(uint32_t address, int& index) const {
    const auto& labels = info_.labels;
    // The labels must be sorted by address for this search. It finds the first label at the
    // address, so NextLabel can go on from there through its neighbours.
    const auto it = std::lower_bound(labels.begin(), labels.end(), address,
                                     [](const SymbolRef& r, uint32_t a) { return r.address < a; });
    if (it == labels.end() || it->address != address) return false;
    index = int(it - labels.begin());
    return true;
}

bool VQBasicDebugger::NextLabel(uint32_t address, int& index) const {
    const auto& labels = info_.labels;
    // The index moves on even when the answer is false, so it is valid only after true.
    ++index;
    return index >= 0 && size_t(index) < labels.size() && labels[size_t(index)].address == address;
}

// ---- Memory ---------------------------------------------------------------------------------

void VQBasicDebugger::ArrayBounds(uint32_t descriptor, int dimension, int16_t& lower, int16_t& upper) {
    // A descriptor whose first word is 0 gives 0 for both bounds.
    if (DataWord(descriptor) == 0) {
        lower = upper = 0;
        return;
    }
    if (UsesLongFrames()) {
        lower = int16_t(DataWord(descriptor + 4 + 4 * uint32_t(dimension)));
        upper = int16_t(DataWord(descriptor + 6 + 4 * uint32_t(dimension)));
    } else {
        // Without long frames both bounds share one word: the top 6 bits are the signed lower
        // bound, the low 10 bits the distance to the upper. 0x0409 gives 1 to 10, and 0xFC05 gives
        // -1 to 4.
        const int16_t w = int16_t(DataWord(descriptor + 4 + 2 * uint32_t(dimension)));
        lower = int16_t(w >> 10);
        upper = int16_t(lower + (w & 0x3FF));
    }
}

// ---- Debug information ----------------------------------------------------------------------

void VQBasicDebugger::SetDebugInfo(DebugInfo info) {
    ClearDebugInfo();
    // The files and lines are taken out before the last step moves the rest of info away.
    files_ = std::move(info.header.files);
    SetLines(std::move(info.lines));
    info_ = std::move(info);
}

void VQBasicDebugger::ClearDebugInfo() {
    ClearSources();
    SetLines({});
    info_ = DebugInfo{};
}

}  // namespace dbg
