// Turns the bytes that a terminal sends for key presses into the console's key codes (see
// Console.h): characters as their code (UTF-8 decoded, the low 8 bits kept), Enter as 13,
// Backspace as 8, and the xterm escape sequences of the keys without a character (arrows, Home,
// End, Insert, Delete, Page Up/Down, F1 to F12, each with Shift, Ctrl and Alt) as 0x100 | the
// Windows virtual-key code | the modifier bits. An ESC before a key means Alt; Alt with a
// character key gives the character, as on Windows. Unknown sequences give nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace machine {

class KeyDecoder {
public:
    // With escapes false (keys read as lines from a file or pipe), ESC is an ordinary character
    // and only the line ends are translated.
    explicit KeyDecoder(bool escapes) : escapes_(escapes) {}

    // Decodes the bytes; a sequence that is not complete yet waits for the next call.
    void Feed(const uint8_t* bytes, size_t length, std::vector<uint16_t>& keys);
    // True when bytes wait for the rest of a sequence.
    bool Pending() const { return !pending_.empty(); }
    // No more bytes came in time: what waits counts as typed as it is (a lone ESC is the Esc key).
    void Flush(std::vector<uint16_t>& keys);

private:
    // Decodes one key from the front of pending_; returns the bytes used, 0 when incomplete.
    size_t DecodeOne(std::vector<uint16_t>& keys, bool final);
    size_t DecodeEscape(std::vector<uint16_t>& keys, bool final);
    size_t DecodeCharacter(std::vector<uint16_t>& keys, bool final);

    bool escapes_;
    bool lastWasCarriageReturn_ = false;
    std::string pending_;
};

}  // namespace machine
