/*
 * Simulates the chip's DES and AES units behind their SFR addresses, with key and block in byte
 * arrays that are accessed one byte at a time. An index register selects the byte and steps on
 * after data and key accesses, and a control write with bit 7 set runs the cipher at once on the
 * stored block. Both units note the program counter of the last data read, so that a write from
 * the same instruction goes back to the byte just read. Reset and the destructors wipe the key
 * bytes.
 */
#include "cardsim/P5CxCrypto.h"

#include <algorithm>

#include "cardcomm/Des.h"
#include "cardcomm/SecureWipe.h"
#include "errors/Errors.h"

namespace cardsim {
using cardcomm::ExecutionException;
using cardcomm::esCCPError;
using cardcomm::esInvalidRead;
using cardcomm::esNotImplemented;

// ---- DES --------------------------------------------------------------------------------------

P5CxDesUnit::~P5CxDesUnit() {
    cardcomm::SecureWipe(keys.data(), keys.size());
    cardcomm::SecureWipe(data.data(), data.size());
}

void P5CxDesUnit::Reset() {
    control = 1;
    index = 0;
    triplePending = false;
    data.fill(0);
    cardcomm::SecureWipe(keys.data(), keys.size());
    lastDataPc = kNoPc;
}

// Moves only the byte position in bits 0-2 and keeps the key number above it: 0x0F steps to 0x08.
// Control bit 6 reverses the direction.
void P5CxDesUnit::StepIndex(int delta) {
    if (control & 0x40) delta = -delta;
    index = static_cast<uint8_t>((index & ~7) | ((index + delta) & 7));
}

uint8_t P5CxDesUnit::Read(uint8_t address, uint32_t pc) {
    switch (address) {
        case 0xE4:
            return index;
        case 0xE5: {
            // Reading data closes a triple sequence, and it is refused until all three runs have
            // been made.
            if (triplePending) {
                if (runsLeft != 0) throw ExecutionException(esNotImplemented);
                triplePending = false;
            }
            const uint8_t value = data[index & 7];
            StepIndex(1);
            lastDataPc = pc;
            return value;
        }
        case 0xE6:
            // Key bytes cannot be read back, and the index does not move.
            return 0;
        case 0xE7:
            return control;
        default:
            throw ExecutionException(esInvalidRead);
    }
}

void P5CxDesUnit::Write(uint8_t address, uint8_t value, uint32_t pc) {
    switch (address) {
        case 0xE3:
            if (value != 1 || triplePending) throw ExecutionException(esNotImplemented);
            // Announces a sequence of exactly three runs; Run counts them down, and the next data
            // read ends the sequence.
            triplePending = true;
            runsLeft = 3;
            return;
        case 0xE4:
            index = value;
            return;
        case 0xE5:
            // An instruction that reads and writes back has already stepped the index. From index
            // 2 the read leaves 3; stepping back stores into byte 2 again and ends at 3.
            if (pc == lastDataPc) StepIndex(-1);
            data[index & 7] = value;
            StepIndex(1);
            return;
        case 0xE6: {
            // Index bits 3-4 name key 1 to 3, and 0 is refused. Index 0x13 means key 2, byte 3,
            // stored at keys[11].
            const int key = (index >> 3) & 3;
            if ((index & 0x80) || key == 0) throw ExecutionException(esNotImplemented);
            keys[(key - 1) * 8 + (index & 7)] = value;
            StepIndex(1);
            return;
        }
        default:  // 0xE7
            control = value;
            if (value & 0x80) Run();
            return;
    }
}

// Performs one single-DES pass over the block with the key named by the index. A triple operation
// is three such calls, with software choosing key and direction before each.
void P5CxDesUnit::Run() {
    // Inside a triple sequence a fourth run is refused; outside one, runsLeft is 0 and runs are
    // not limited.
    if (runsLeft != 0)
        --runsLeft;
    else if (triplePending)
        throw ExecutionException(esNotImplemented);
    if (control & 0x01) throw ExecutionException(esCCPError);
    const int key = (index >> 3) & 3;
    if (index >= 0x20 || key == 0 || (control & 0x3C)) throw ExecutionException(esNotImplemented);
    // The registers hold key and block last byte first.
    uint8_t keyBytes[8];
    std::reverse_copy(keys.begin() + (key - 1) * 8, keys.begin() + key * 8, keyBytes);
    cardcomm::DES des;
    des.SetKey(keyBytes, 8);
    cardcomm::SecureWipe(keyBytes, sizeof keyBytes);
    std::reverse(data.begin(), data.end());
    if (control & 0x02)
        des.DecryptBlock(data.data());
    else
        des.EncryptBlock(data.data());
    // Turns the block back into register order, so the next pass or data read finds it last byte
    // first.
    std::reverse(data.begin(), data.end());
    control &= static_cast<uint8_t>(~0x80);
}

// ---- AES --------------------------------------------------------------------------------------

P5CxAesUnit::~P5CxAesUnit() {
    cardcomm::SecureWipe(key.data(), key.size());
    cardcomm::SecureWipe(data.data(), data.size());
}

void P5CxAesUnit::Reset() {
    control = 1;
    index = 0;
    data.fill(0);
    cardcomm::SecureWipe(key.data(), key.size());
    lastPc = kNoPc;
}

uint8_t P5CxAesUnit::Read(uint8_t address, uint32_t pc) {
    switch (address) {
        case 0xBC:
        case 0xBD: {
            const uint8_t value = address == 0xBC ? data[index & 0x0F] : 0;
            // Steps through 32 positions and keeps bits 5-7; data uses only the low four bits, so
            // it repeats after 16 bytes. Reads of 0xBD return 0 but step the index too.
            index = static_cast<uint8_t>((index & 0xE0) | ((index + 1) & 0x1F));
            lastPc = pc;
            return value;
        }
        case 0xBE:
            return control;
        default:  // 0xBF
            return index;
    }
}

void P5CxAesUnit::Write(uint8_t address, uint8_t value, uint32_t pc) {
    switch (address) {
        case 0xBC:
        case 0xBD: {
            uint8_t i = index;
            if (pc == lastPc) i = static_cast<uint8_t>((i & 0xE0) | ((i - 1) & 0x1F));
            // Bit 5 is dropped here and set again only for data, so it shows which array was
            // written last: from 0x05 a data write leaves 0x26, a key write 0x06.
            const auto next = static_cast<uint8_t>(((i + 1) & 0x1F) | (i & 0xC0));
            if (address == 0xBC) {
                data[i & 0x0F] = value;
                index = static_cast<uint8_t>(next | 0x20);
            } else {
                key[i & 0x1F] = value;
                index = next;
            }
            return;
        }
        case 0xBE:
            WriteControl(value);
            return;
        default:  // 0xBF
            index = value;
            return;
    }
}

void P5CxAesUnit::WriteControl(uint8_t v) {
    // Only the change of bit 0 from 0 to 1 clears block and key, so the old control value must be
    // tested before it is replaced.
    if ((v & 0x01) && !(control & 0x01)) {
        data.fill(0);
        cardcomm::SecureWipe(key.data(), key.size());
    }
    control = v;
    if (!(v & 0x80)) return;
    const unsigned size = (v >> 2) & 3;
    if ((v & 0x01) || size == 3) throw ExecutionException(esCCPError);
    // Size 0, 1 or 2 gives a key of 4, 6 or 8 words, that is 128, 192 or 256 bits.
    const unsigned words = 4 + 2 * size;
    if (v & 0x10) {
        // Bit 4 reuses the key set by an earlier run and ignores the key bytes, so its length must
        // match the size asked for now.
        if (aes.keyWords != words) throw ExecutionException(esCCPError);
    } else {
        aes.SetKey(key.data(), words);
    }
    if (v & 0x02)
        aes.DecryptBlock(data.data());
    else
        aes.EncryptBlock(data.data());
    control &= static_cast<uint8_t>(~0x80);
}

}  // namespace cardsim
