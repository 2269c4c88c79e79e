// System calls 0x80-0xAA: printing and keyboard input of file 0 (the screen and keyboard). The
// host and card files of the other file numbers are not part of this runner yet and end the run
// with a "not implemented" message.
#include "oldrunner/NumberText.h"
#include "oldrunner/TerminalMachine.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace oldrunner {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr int kZoneWidth = 14;

}  // namespace

void TerminalMachine::CloseAllFiles() {
    // No file of the program is ever open while the file calls are not built.
}

int TerminalMachine::FileCall(uint8_t number) {
    switch (number) {
    case 0x8B: return kStepDone;  // CloseAll: nothing is open
    case 0x8C: PushWord(1); return kStepDone;  // FreeFile: every entry is free
    case 0x95: {  // StartInput, file +
        const uint16_t file = Word(uint16_t(sp - 2));
        if (file != 0) return NotImplemented(number);
        inputState_ = 0;
        return LineEditor();
    }
    case 0x96: {  // EndInput
        const uint16_t file = PopWord();
        if (file != 0) return NotImplemented(number);
        PushWord(uint16_t(inputState_));
        return kStepDone;
    }
    case 0x98: case 0x99: return ReadFromLine(number);
    case 0x9C: {  // ReadLine: dest, file
        const uint16_t file = Word(uint16_t(sp - 5));
        if (file != 0) return NotImplemented(number);
        const int result = LineEditor();
        if (pending == kPendingLineInput) return result;
        const StringRef dest = PopString();
        PopWord();
        const size_t n = std::min<size_t>(typedLine_.size(), 255);
        std::memcpy(stringBuffer.data(), typedLine_.data(), n);
        typedPos_ = typedLine_.size();
        if (!StoreString(dest, n)) return Raise(pcOutOfMemory);
        return result;
    }
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA6:
        return PrintCall(number);
    default: return NotImplemented(number);
    }
}

int TerminalMachine::PrintToFile(uint16_t file, std::string_view text) {
    if (file != 0) return NotImplemented(0xA2);
    for (const char c : text) PutScreenChar(uint8_t(c));
    return kStepDone;
}

int TerminalMachine::PrintCall(uint8_t number) {
    std::string text;
    uint16_t file;
    switch (number) {
    case 0xA0: {
        const int32_t v = int32_t(PopLong());
        file = PopWord();
        text = (v >= 0 ? " " : "") + std::to_string(v) + " ";
        break;
    }
    case 0xA1: {
        const uint32_t bits = PopLong();
        file = PopWord();
        if ((bits & 0x7F800000u) == 0x7F800000u) return Raise(pcInvalidReal);
        const float v = std::bit_cast<float>(bits);
        const std::string body = FormatSingle(v);
        text = (body[0] == '-' ? "" : " ") + body + " ";
        break;
    }
    case 0xA2: {
        const uint8_t n = GetCString(PopString());
        file = PopWord();
        text.assign(reinterpret_cast<const char*>(stringBuffer.data()), n);
        break;
    }
    case 0xA3: {
        const int16_t n = int16_t(PopWord());
        file = PopWord();
        text.assign(size_t(std::clamp<int>(n, 0, 255)), ' ');
        break;
    }
    case 0xA4: {
        file = PopWord();
        if (file != 0) return NotImplemented(number);
        const int x = std::max<int>(Var(kVarCursorX), 1);
        if (x >= kScreenColumns) {
            ScreenNewLine();
        } else {
            const int next = std::min(((x - 1) / kZoneWidth + 1) * kZoneWidth + 1, kScreenColumns + 1);
            text.assign(size_t(next - x), ' ');
        }
        break;
    }
    case 0xA5: {
        const int column = std::clamp<int>(int16_t(PopWord()), 1, 255);
        file = PopWord();
        if (file != 0) return NotImplemented(number);
        int x = std::max<int>(Var(kVarCursorX), 1);
        if (x > column) {
            ScreenNewLine();
            x = 1;
        }
        text.assign(size_t(column - x), ' ');
        break;
    }
    default:  // 0xA6
        file = PopWord();
        if (file != 0) return NotImplemented(number);
        ScreenNewLine();
        break;
    }
    PushWord(file);
    return PrintToFile(file, text);
}

int TerminalMachine::LineEditor() {
    if (pending != kPendingLineInput) {
        int x = Var(kVarCursorX), y = Var(kVarCursorY);
        if (x == 0) x = 1;
        if (y == 0) y = 1;
        SetVar(kVarCursorX, uint8_t(x));
        SetVar(kVarCursorY, uint8_t(std::min(y, kScreenRows)));
        if (x > kScreenColumns || y > kScreenRows) ScreenNewLine();
        const size_t row = size_t(Var(kVarCursorY) - 1) * kScreenColumns * 2;
        std::memcpy(savedRow_.data(), screen.data() + row, savedRow_.size());
        typedLine_.clear();
        typedPos_ = 0;
        pending = kPendingLineInput;
    }
    if (keyCount == 0) return kStepWaitKey;
    const uint8_t key = keys[0];
    const size_t take = (key == 0 && keyCount > 1) ? 2 : 1;
    std::memmove(keys.data(), keys.data() + take, keyCount - take);
    keyCount = uint16_t(keyCount - take);
    if (key == 0) return kStepScreenPending;  // function keys are not part of a line
    if (key == kEnter) {
        ScreenNewLine();
        pending = kPendingNone;
        return kStepScreen;
    }
    if (key == kBackspace) {
        if (!typedLine_.empty()) {
            typedLine_.pop_back();
            const int x = Var(kVarCursorX) - 1;
            if (x >= 1) {
                SetVar(kVarCursorX, uint8_t(x));
                const size_t cell = size_t((Var(kVarCursorY) - 1) * kScreenColumns + (x - 1)) * 2;
                screen[cell] = savedRow_[size_t(x - 1) * 2];
                screen[cell + 1] = savedRow_[size_t(x - 1) * 2 + 1];
                if (currentLine.size() >= size_t(x)) currentLine.resize(size_t(x - 1));
            }
        }
        return kStepScreenPending;
    }
    if (Var(kVarCursorX) <= kScreenColumns && typedLine_.size() < 255) {
        typedLine_.push_back(char(key));
        const int x = Var(kVarCursorX);
        const size_t cell = size_t((Var(kVarCursorY) - 1) * kScreenColumns + (x - 1)) * 2;
        screen[cell] = key;
        screen[cell + 1] = uint8_t(Var(kVarBgCol) * 16 + (Var(kVarFgCol) & 15));
        if (currentLine.size() < size_t(x)) currentLine.resize(size_t(x), ' ');
        currentLine[size_t(x - 1)] = char(key);
        SetVar(kVarCursorX, uint8_t(x + 1));
    }
    return kStepScreenPending;
}

int TerminalMachine::ReadFromLine(uint8_t number) {
    const uint16_t file = PopWord();
    if (file != 0) return NotImplemented(number);
    const std::string_view rest = std::string_view(typedLine_).substr(std::min(typedPos_, typedLine_.size()));
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::string_view item = rest.substr(i);
    uint32_t bits = 0;
    size_t used = 0;
    if (number == 0x98) {
        // An optional minus sign and digits; anything else reads as 0.
        size_t k = 0;
        bool negative = false;
        if (k < item.size() && item[k] == '-') negative = true, ++k;
        int64_t v = 0;
        const size_t digits = k;
        while (k < item.size() && item[k] >= '0' && item[k] <= '9' && v < 0x100000000ll)
            v = v * 10 + (item[k++] - '0');
        used = k > digits ? k : 0;
        bits = uint32_t(negative ? -v : v);
    } else {
        const SingleValue v = ValSingle(item);
        used = v.used;
        bits = std::bit_cast<uint32_t>(v.value);
    }
    size_t end = i + used;
    while (end < rest.size() && rest[end] == ' ') ++end;
    if (end < rest.size() && rest[end] == ',') ++end;
    typedPos_ += end;
    ++inputState_;
    PushWord(file);
    PushLong(bits);
    return kStepDone;
}

}  // namespace oldrunner
