#include "machine/KeyDecoder.h"

#include "machine/Console.h"

namespace machine {

namespace {

constexpr size_t kLongestSequence = 32;

// Windows virtual-key codes of the keys without a character.
enum VirtualKey : uint16_t {
    vkPageUp = 0x21,
    vkPageDown = 0x22,
    vkEnd = 0x23,
    vkHome = 0x24,
    vkLeft = 0x25,
    vkUp = 0x26,
    vkRight = 0x27,
    vkDown = 0x28,
    vkInsert = 0x2D,
    vkDelete = 0x2E,
    vkF1 = 0x70,
};

// The key of a CSI sequence ending in "~" by its first number (VT220 numbering).
uint16_t TildeKey(int number) {
    switch (number) {
    case 1: case 7: return vkHome;
    case 2: return vkInsert;
    case 3: return vkDelete;
    case 4: case 8: return vkEnd;
    case 5: return vkPageUp;
    case 6: return vkPageDown;
    case 11: case 12: case 13: case 14: case 15: return uint16_t(vkF1 + number - 11);
    case 17: case 18: case 19: case 20: case 21: return uint16_t(vkF1 + 5 + number - 17);
    case 23: case 24: return uint16_t(vkF1 + 10 + number - 23);
    default: return 0;
    }
}

// The key of a CSI or SS3 sequence by its final letter.
uint16_t LetterKey(char final) {
    switch (final) {
    case 'A': return vkUp;
    case 'B': return vkDown;
    case 'C': return vkRight;
    case 'D': return vkLeft;
    case 'H': return vkHome;
    case 'F': return vkEnd;
    case 'P': case 'Q': case 'R': case 'S': return uint16_t(vkF1 + (final - 'P'));
    default: return 0;
    }
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta taken as Alt).
uint16_t ModifierBits(int parameter) {
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    uint16_t result = 0;
    if (bits & 1) result |= Console::KeyShift;
    if (bits & (2 | 8)) result |= Console::KeyAlt;
    if (bits & 4) result |= Console::KeyCtrl;
    return result;
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t length, std::vector<uint16_t>& keys) {
    pending_.append(reinterpret_cast<const char*>(bytes), length);
    while (!pending_.empty()) {
        const size_t used = DecodeOne(keys, false);
        if (used == 0) break;
        pending_.erase(0, used);
    }
}

void KeyDecoder::Flush(std::vector<uint16_t>& keys) {
    while (!pending_.empty()) pending_.erase(0, DecodeOne(keys, true));
}

size_t KeyDecoder::DecodeOne(std::vector<uint16_t>& keys, bool final) {
    const uint8_t first = uint8_t(pending_[0]);
    if (escapes_ && first == 0x1B) return DecodeEscape(keys, final);
    if (first == '\r' || first == '\n') {
        // CR, LF and CR LF each end one line: Enter.
        const bool secondHalf = first == '\n' && lastWasCarriageReturn_;
        lastWasCarriageReturn_ = first == '\r';
        if (!secondHalf) keys.push_back(13);
        return 1;
    }
    lastWasCarriageReturn_ = false;
    if (first == 0x7F) {
        keys.push_back(8);  // the Backspace key of most terminals
        return 1;
    }
    return DecodeCharacter(keys, final);
}

size_t KeyDecoder::DecodeCharacter(std::vector<uint16_t>& keys, bool final) {
    const uint8_t first = uint8_t(pending_[0]);
    size_t length = 1;
    uint32_t code = first;
    if (first >= 0xC2 && first <= 0xF4) {
        length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        code = first & (0x3F >> (length - 1));
        for (size_t i = 1; i < length; ++i) {
            if (i >= pending_.size()) {
                if (!final) return 0;  // the rest of the character is still coming
                length = 1;            // cut short: the lead byte alone
                code = first;
                break;
            }
            const uint8_t next = uint8_t(pending_[i]);
            if ((next & 0xC0) != 0x80) {  // not UTF-8 after all: the lead byte alone
                length = 1;
                code = first;
                break;
            }
            code = code << 6 | (next & 0x3F);
        }
    }
    // A character whose low 8 bits are 0 counts as a key without a character, and no
    // virtual-key code is known for it: nothing.
    if ((code & 0xFF) != 0) keys.push_back(uint16_t(code & 0xFF));
    return length;
}

size_t KeyDecoder::DecodeEscape(std::vector<uint16_t>& keys, bool final) {
    const std::string& p = pending_;
    if (p.size() == 1) {
        if (!final) return 0;
        keys.push_back(0x1B);  // Esc itself
        return 1;
    }
    const char second = p[1];
    if (second == '[' || second == 'O') {
        // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, final 0x40-0x7E. SS3: one letter.
        size_t i = 2;
        if (second == '[')
            while (i < p.size() && uint8_t(p[i]) >= 0x20 && uint8_t(p[i]) <= 0x3F) ++i;
        // No key sends more than a few parameter bytes: a longer run is not a key sequence, and
        // waiting for its end would let the pending bytes grow without bound.
        if (i > kLongestSequence) {
            keys.push_back(0x1B);
            return 1;
        }
        if (i >= p.size()) {
            if (!final) return 0;
            keys.push_back(0x1B);  // an ESC that no sequence followed in time
            return 1;
        }
        const char last = p[i];
        if (uint8_t(last) < 0x40 || uint8_t(last) > 0x7E) {
            keys.push_back(0x1B);
            return 1;
        }
        int numbers[2] = {0, 0};
        int count = 0;
        for (size_t j = 2; j < i && count < 2; ++j) {
            if (p[j] >= '0' && p[j] <= '9') {
                numbers[count] = numbers[count] * 10 + (p[j] - '0');
                if (numbers[count] > 1000) numbers[count] = 1000;
            } else if (p[j] == ';') {
                ++count;
            } else {
                count = 2;  // private parameters: not a key
                numbers[0] = -1;
            }
        }
        uint16_t key = 0;
        uint16_t modifiers = ModifierBits(numbers[1]);
        if (second == '[' && last == '~')
            key = TildeKey(numbers[0]);
        else if (second == '[' && last == 'Z')
            keys.push_back(9);  // Shift+Tab: the Tab character
        else if (numbers[0] >= 0)
            key = LetterKey(last);
        // SS3 with a modifier digit (some terminals send ESC O 5 P for Ctrl+F1).
        if (second == 'O') modifiers = 0;
        if (key != 0) keys.push_back(uint16_t(Console::KeyWithoutCharacter | key | modifiers));
        return i + 1;
    }
    if (second == 0x1B) {
        // ESC before a whole sequence: the key with Alt.
        std::vector<uint16_t> inner;
        KeyDecoder rest(true);
        rest.pending_ = p.substr(1);
        const size_t used = rest.DecodeEscape(inner, final);
        if (used == 0) return 0;
        for (uint16_t k : inner)
            keys.push_back(k > 0xFF && k != 0x1B ? uint16_t(k | Console::KeyAlt) : k);
        return used + 1;
    }
    // Alt with a character key gives the character.
    pending_.erase(0, 1);
    const size_t used = DecodeOne(keys, final);
    pending_.insert(0, 1, '\x1B');
    if (used == 0) return 0;
    return used + 1;
}

}  // namespace machine
