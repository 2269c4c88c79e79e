// String arguments and results of a library call: string references lie on the stack, three
// bytes each, counted from the top.
#pragma once

#include "oldrunner/TerminalMachine.h"

#include <cstring>
#include <vector>

namespace oldrunner {

struct LibraryArguments {
    TerminalMachine& m;
    StringRef Ref(int fromTop) const {
        const uint16_t at = uint16_t(m.sp - 3 * fromTop);
        return {m.Byte(at), m.Word(uint16_t(at + 1))};
    }
    // The characters of a string argument.
    std::vector<uint8_t> Bytes(int fromTop) const {
        uint16_t address;
        uint8_t length;
        m.GetString(Ref(fromTop), address, length);
        std::vector<uint8_t> out(length);
        m.CopyFromMemory(address, out.data(), length);
        return out;
    }
    // A string argument, or with hashFirst its SHA-1 digest (20 bytes).
    std::vector<uint8_t> MessageOrDigest(int fromTop, bool hashFirst) const {
        std::vector<uint8_t> message = Bytes(fromTop);
        if (!hashFirst) return message;
        std::memcpy(m.stringBuffer.data(), message.data(), message.size());
        m.Sha1OfStringBuffer(message.size());
        return {m.stringBuffer.begin(), m.stringBuffer.begin() + 20};
    }
    // Stores bytes into the string variable referenced there; P-code error 14 when it does not fit.
    int Store(int fromTop, const uint8_t* bytes, size_t length) const {
        std::memcpy(m.stringBuffer.data(), bytes, length);
        return m.StoreString(Ref(fromTop), length) ? kStepDone : m.Raise(pcOutOfMemory);
    }
};

}  // namespace oldrunner
