/*
 * Models a DES unit behind a control and a data register. With the data-mode bit clear, bytes
 * written to the data register form pairs, a key-load command and then its key byte. With it set,
 * they shift into an eight-byte block. A control write with the start bit transforms that block in
 * place, and reads then shift the result out.
 */
#include "cardsim/TheseusDes.h"

#include <algorithm>

#include "cardcomm/Des.h"
#include "cardcomm/SecureWipe.h"
#include "errors/Errors.h"

using cardcomm::ExecutionException;
using cardcomm::esCCPError;
using cardcomm::esNotImplemented;

namespace cardsim {

namespace {

// Shifts the 8-byte register one byte towards the front; `in` enters at the end.
void ShiftIn(std::array<uint8_t, 8>& data, uint8_t in) {
    std::rotate(data.begin(), data.begin() + 1, data.end());
    data.back() = in;
}

}  // namespace

DesUnit::~DesUnit() { cardcomm::SecureWipe(keys.data(), keys.size()); }

void DesUnit::Reset() {
    loadPending = 0;
    control = 0;
    command = 0;
    keys.fill(0);
    data.fill(0);
}

void DesUnit::WriteControl(uint8_t value) {
    if (value & kStart) {
        if (value & kUnsupported) throw ExecutionException(esNotImplemented);
        cardcomm::DES des;
        if (value & kTripleDes) {
            des.SetKey(keys.data(), 24);
        } else {
            const int key = value & kKeyNumber;
            if (key == 0) throw ExecutionException(esCCPError);
            des.SetKey(keys.data() + (key - 1) * 8, 8);
        }
        if (value & kEncrypt)
            des.EncryptBlock(data.data());
        else
            des.DecryptBlock(data.data());
        // Start is dropped before the store, so a later bit change that writes the whole control
        // byte back does not run DES again.
        value &= static_cast<uint8_t>(~kStart);
    }
    control = value;
}

uint8_t DesUnit::ReadData() {
    if (control & kUnsupported) throw ExecutionException(esNotImplemented);
    const uint8_t first = data.front();
    // Zeros follow the bytes out, so eight reads leave the block all zero.
    ShiftIn(data, 0);
    return first;
}

void DesUnit::WriteData(uint8_t value) {
    if (control & kDataMode) {
        if (loadPending) throw ExecutionException(esCCPError);
        ShiftIn(data, value);
        return;
    }
    if (!loadPending) {
        // A key-load command: 0x80 clears the keys; other commands have bit 7 clear.
        if (value == 0x80) {
            keys.fill(0);
        } else if (value == 0 || (value & 0x80)) {
            throw ExecutionException(esCCPError);
        }
        command = value;
        loadPending = 1;
        return;
    }
    // The key byte of the pending command; the pending state ends whatever happens.
    loadPending = 0;
    // A zero leaves the stored key byte as it is. After 0x80 only zero is accepted, since that
    // command's key number is 0.
    if (value == 0) return;
    if (command & 0x40) throw ExecutionException(esNotImplemented);
    const int key = (command >> 4) & 3;
    const int index = command & 0x0F;
    if (key == 0 || index > 7) throw ExecutionException(esCCPError);
    // Index 0 is a key's last byte: command 0x23 is key 2, index 3, so keys[8 + 4].
    keys[(key - 1) * 8 + (7 - index)] = value;
}

}  // namespace cardsim
