// The XMIT instruction and the card-command encryption: a command laid out on the stack becomes
// an APDU in the reply buffer, is encrypted when a session runs, goes to the reader through the
// run loop (step result 10) and comes back decrypted and checked on the instruction's second pass.
#include "oldrunner/TerminalMachine.h"

#include "cardcomm/Des.h"
#include "oldrunner/Des.h"

#include <algorithm>
#include <cstring>

namespace oldrunner {

namespace {

// Values of the kVarAlgorithm variable while a session runs; 0 there means that commands go out in
// the clear. The same numbers are accepted as P1 of the command that starts a session.
constexpr uint8_t kKeystream = 0x11, kKeystreamCrc = 0x12, kSingleDes = 0x21, kTripleDes = 0x22;

}  // namespace

// Ends the instruction without a card response. The block of n + 6 bytes (4 header bytes, Lc, n
// data bytes, Le) shrinks to n + 2: the status word, then the data area moved down by three.
// Copying upwards is right for this overlap, as each target lies below its source.
void TerminalMachine::FinishXmit(uint16_t block, uint8_t n, uint16_t status) {
    for (uint32_t i = 0; i < n; ++i) SetByte(block + 2u + i, Byte(block + 5u + i));
    sp = uint16_t(sp - 4);
    SetVar(kVarResponseLength, 0);
    SetVarWord(kVarSW1, status);
    SetWord(block, status);
}

// Runs twice for a command that reaches the reader, with pending telling the passes apart. The
// first pass leaves sp and the block untouched, so the second finds the block at the same place.
int TerminalMachine::Xmit() {
    const uint8_t c = code[pc + 1u], n = code[pc + 2u];
    const bool hasLe = c & 1;
    if (pending != kPendingCardCommand) {
        const uint16_t block = uint16_t(sp - (n + 6));
        const uint8_t le = Byte(uint16_t(sp - 1));
        uint32_t lc = Byte(block + 4u);
        std::array<uint8_t, 512> data{};
        uint32_t dataLength = n;
        CopyFromMemory(block + 5u, data.data(), n);
        // From case 2 on, the last three of the n bytes are a string reference (length byte,
        // address word) and only the bytes before them are direct data. Cases 2 and 3 compute Lc
        // from the string; higher cases keep the program's Lc and take just enough of the string
        // to fill it. With n = 5, two bytes are direct: a 10-byte string gives Lc 12 in case 2,
        // while in case 4 an Lc of 6 takes 4 string bytes.
        if (c >= 2) {
            const uint32_t fixed = n >= 3 ? n - 3u : 0;
            StringRef ref{Byte(block + 5u + fixed), Word(block + 6u + fixed)};
            dataLength = fixed;
            if (c <= 3 || lc > fixed) {
                uint16_t at;
                uint8_t length;
                GetString(ref, at, length);
                if (c <= 3) {
                    // The command's data must fit its one-byte length.
                    if (fixed + length > 255) {
                        FinishXmit(block, n, swTooLong);
                        return kStepDone;
                    }
                    lc = fixed + length;
                }
                const uint32_t take = std::min<uint32_t>(length, lc > fixed ? lc - fixed : 0);
                CopyFromMemory(at, data.data() + fixed, take);
                dataLength = fixed + take;
            }
        }
        // Header, Lc and its data bytes (zeros past what the program gave), Le when the case has it.
        replyLength = 0;
        CopyFromMemory(block, reply.data(), 4);
        replyLength = 4;
        // A zero Lc is left out altogether, so Le then becomes the fifth byte. With Lc 8 and only
        // 4 data bytes, four zeros follow them.
        if (lc != 0) {
            reply[replyLength++] = uint8_t(lc);
            for (uint32_t i = 0; i < lc; ++i) reply[replyLength++] = i < dataLength ? data[i] : 0;
            if (hasLe) reply[replyLength++] = le;
        } else if (hasLe && n != 0) {
            reply[replyLength++] = le;
        }
        // On refusal the status is in the first two reply bytes; nothing goes to the reader and
        // the instruction ends in this pass.
        if (!PrepareCommand()) {
            FinishXmit(block, n, uint16_t(reply[0] << 8 | reply[1]));
            return kStepDone;
        }
        pending = kPendingCardCommand;
        // A marker for the second pass: if no response arrives and this value still stands, the
        // status becomes swCardError, while any other status set meanwhile is kept.
        SetVarWord(kVarSW1, 0x9000);
        return kStepCardCommand;
    }
    // Second pass: the reply buffer holds the response and its status.
    pending = kPendingNone;
    const uint16_t block = uint16_t(sp - (n + 6));
    for (uint32_t i = 0; i < n; ++i) SetByte(block + 2u + i, Byte(block + 5u + i));
    sp = uint16_t(sp - 4);
    SetVar(kVarResponseLength, 0);
    if (replyLength < 2) {
        if (VarWord(kVarSW1) == 0x9000) SetVarWord(kVarSW1, swCardError);
    } else if (ProcessResponse()) {
        SetVar(kVarSW1, reply[replyLength - 2]);
        SetVar(kVarSW2, reply[replyLength - 1]);
        const uint32_t length = replyLength - 2u;
        SetVar(kVarResponseLength, uint8_t(length));
        const uint32_t fixed = n >= 3 ? n - 3u : 0;
        // The string reference now sits three bytes lower, just behind the direct bytes, so
        // copying those does not damage it. With n = 5, a 10-byte response puts 2 bytes on the
        // stack and 8 in the string. A response shorter than the direct part is not copied.
        if ((c == 3 || c == 5) && length >= fixed) {
            CopyToMemory(block + 2u, reply.data(), fixed);
            const StringRef ref{Byte(block + 2u + fixed), Word(block + 3u + fixed)};
            const size_t rest = std::min<size_t>(length - fixed, 255);
            std::memcpy(stringBuffer.data(), reply.data() + fixed, rest);
            if (!StoreString(ref, rest)) return Raise(pcOutOfMemory);
        } else if (c == 1) {
            // The data area is all the room the program gave: a longer response is cut there.
            CopyToMemory(block + 2u, reply.data(), std::min<uint32_t>(length, n));
        }
    }
    SetWord(block, VarWord(kVarSW1));
    return kStepDone;
}

// Works on the command in reply, in place. It notes a session start or end for ProcessResponse to
// complete and encrypts under the algorithm already in force. False means that the command must
// not be sent.
bool TerminalMachine::PrepareCommand() {
    waitingAlgorithm_ = 0;
    endFlag_ = false;
    auto refuse = [&](uint16_t status) {
        reply[0] = uint8_t(status >> 8);
        reply[1] = uint8_t(status);
        return false;
    };
    const uint8_t cla = reply[0], ins = reply[1], p1 = reply[2], p2 = reply[3];
    if (encryptionSwitch && cla == 0xC0) {
        // Ten bytes are the header, Lc, four random bytes and Le. A start is recognised only while
        // no session runs; in any other form the command passes through like an ordinary one.
        if (ins == 0x10 && Var(kVarAlgorithm) == 0 && replyLength == 10 && reply[4] == 4) {
            uint8_t keyLength;
            uint16_t keyAt;
            if (!GetKey(p2, keyLength, keyAt)) return refuse(swKeyNotLoaded);
            if (keyLength < 8) return refuse(swKeyTooShort);
            uint8_t waiting = 0;
            switch (p1) {
            case kKeystream: case kKeystreamCrc: {
                const uint32_t a = Long(dataBase + uint32_t(kVarPolynomialA));
                const uint32_t b = Long(dataBase + uint32_t(kVarPolynomialB));
                if (a == 0xFFFFFFFFu || b == 0xFFFFFFFFu) return refuse(swPolynomialsNotLoaded);
                waiting = p1;
                break;
            }
            case kSingleDes: waiting = kSingleDes; break;
            case kTripleDes:
                if (keyLength < 16) return refuse(swKeyTooShort);
                waiting = kTripleDes;
                break;
            // P1 of 0 lets the key decide: 16 bytes or more give triple DES, 8 to 15 single DES.
            case 0: waiting = keyLength >= 16 ? kTripleDes : kSingleDes; break;
            default: break;
            }
            if (waiting) {
                // Only noted here: kVarAlgorithm stays 0, so the start command itself goes out in
                // the clear, and ProcessResponse switches encryption on once the card has
                // answered.
                waitingAlgorithm_ = waiting;
                std::memcpy(terminalRandom_, &reply[5], 4);
                SetVar(kVarKeyNumber, p2);
            }
        } else if (ins == 0x12) {
            // The algorithm stays set, so the end command is still encrypted.
            endFlag_ = true;
        }
    }
    const uint8_t algorithm = Var(kVarAlgorithm);
    if (algorithm == 0) return true;
    // The command's parts: Lc and its data when present, Le when present.
    const bool hasLc = replyLength > 5;
    const uint32_t lc = hasLc ? reply[4] : 0;
    // Length 5 is a header with Le alone. With data, Le is there if one byte follows it: Lc 3
    // makes 4 + 1 + 3 = 8 bytes, or 9 with Le.
    const bool hasLe = replyLength == 5 || (hasLc && replyLength == 6 + lc);
    const uint8_t le = hasLe ? reply[replyLength - 1] : 0;
    if (algorithm == kKeystream || algorithm == kKeystreamCrc) {
        uint32_t length = lc;
        if (algorithm == kKeystreamCrc) {
            // Four bytes are added to the data, and 251 + 4 = 255 is the most that Lc can hold.
            if (lc > 251) return refuse(swTooLong);
            std::array<uint8_t, 300> command{};
            std::memcpy(command.data(), reply.data(), 4);
            command[4] = uint8_t(lc);
            std::memcpy(&command[5], &reply[5], lc);
            const uint32_t word = NextRandom();
            command[5 + lc] = uint8_t(word >> 8);
            command[6 + lc] = uint8_t(word);
            uint32_t crcLength = 7 + lc;
            // The CRC covers the old Lc, the data, the random word and Le, with Le directly behind
            // the random word. The CRC then takes that place and Le is written again after it. For
            // Lc 3 the CRC is taken over 11 bytes, goes to offsets 10 and 11, and Le moves to 12
            // under a new Lc of 7.
            if (hasLe) command[crcLength++] = le;
            const uint16_t crc = LegacyCommandCrc(command.data(), crcLength);
            command[7 + lc] = uint8_t(crc >> 8);
            command[8 + lc] = uint8_t(crc);
            length = lc + 4;
            command[4] = uint8_t(length);
            uint32_t total = 5 + length;
            if (hasLe) command[total++] = le;
            std::memcpy(reply.data(), command.data(), total);
            replyLength = uint16_t(total);
        }
        // Only the data part is enciphered; header, Lc and Le stay readable. A command without
        // data skips the cipher.
        if (length > 0 && !keystream_.Crypt(&reply[5], length)) return refuse(swPolynomialsNotLoaded);
        return true;
    }
    // DES: the old command (header, Lc, data), Le or 0 and two zero bytes, enciphered as data.
    if (lc > 247) return refuse(swTooLong);
    std::array<uint8_t, 300> command{};
    std::memcpy(&command[5], reply.data(), 4);
    command[9] = uint8_t(lc);
    std::memcpy(&command[10], &reply[5], lc);
    command[10 + lc] = le;
    const uint32_t newLc = lc + 8;
    std::memcpy(command.data(), reply.data(), 4);
    command[4] = uint8_t(newLc);
    uint8_t keyLength = 0;
    uint16_t keyAt = 0;
    uint8_t key[16] = {};
    if (GetKey(Var(kVarKeyNumber), keyLength, keyAt))
        CopyFromMemory(keyAt, key, std::min<size_t>(keyLength, 16));
    cardcomm::SingleKeyDES des;
    des.SetKey(key);
    des.EncryptCbc(algorithm == kTripleDes ? key : nullptr, desChain_, &command[5], newLc);
    uint32_t total = 5 + newLc;
    if (hasLe) command[total++] = le;
    std::memcpy(reply.data(), command.data(), total);
    replyLength = uint16_t(total);
    return true;
}

// Needs at least two bytes in reply, which Xmit checks. On success reply again ends with the
// status directly behind the plain data, where Xmit looks for it.
bool TerminalMachine::ProcessResponse() {
    uint8_t sw1 = reply[replyLength - 2], sw2 = reply[replyLength - 1];
    const bool good = (sw1 == 0x90 && sw2 == 0x00) || sw1 == 0x61;
    auto fail = [&](uint16_t status) {
        SetVarWord(kVarSW1, status);
        return false;
    };
    // Cleared before the algorithm is read, so the answer to a successful end command is taken as
    // plain text. After a bad status the session goes on.
    if (endFlag_ && good) SetVar(kVarAlgorithm, 0);
    const uint8_t algorithm = Var(kVarAlgorithm);
    // Responses with an error status are passed on as received, without decryption.
    if (algorithm != 0 && good) {
        if (algorithm == kKeystream || algorithm == kKeystreamCrc) {
            if (!keystream_.Crypt(reply.data(), replyLength - 2u)) return fail(swPolynomialsNotLoaded);
            if (algorithm == kKeystreamCrc) {
                if (replyLength <= 5) return fail(swCardError);
                // Behind the data come two more bytes, two CRC bytes and the status. In a 16-byte
                // response the data is 10 bytes and the CRC sits at offsets 12 and 13; it is
                // checked over data, the two bytes and the status, and 12 bytes remain.
                const uint32_t data = replyLength - 6u;
                const uint16_t sent = uint16_t(reply[data + 2] << 8 | reply[data + 3]);
                uint8_t check[300];
                std::memcpy(check, reply.data(), data + 2);
                check[data + 2] = sw1;
                check[data + 3] = sw2;
                if (LegacyCommandCrc(check, data + 4) != sent) return fail(swResponseCrc);
                reply[data] = sw1;
                reply[data + 1] = sw2;
                replyLength = uint16_t(data + 2);
            }
        } else {
            if (replyLength < 10) return fail(swCardError);
            const uint32_t text = replyLength - 2u;
            uint8_t key[16] = {};
            uint8_t keyLength = 0;
            uint16_t keyAt = 0;
            if (GetKey(Var(kVarKeyNumber), keyLength, keyAt))
                CopyFromMemory(keyAt, key, std::min<size_t>(keyLength, 16));
            cardcomm::SingleKeyDES des;
            des.SetKey(key);
            des.DecryptCbc(algorithm == kTripleDes ? key : nullptr, desChain_, reply.data(), text);
            // The deciphered text must end with the same status as the clear one, then six zeros;
            // a mismatch here rejects the response. An 18-byte response has 16 bytes of text and 8
            // of data.
            const uint8_t* tail = &reply[text - 8];
            if (tail[0] != sw1 || tail[1] != sw2 ||
                std::any_of(tail + 2, tail + 8, [](uint8_t b) { return b != 0; }))
                return fail(swDesCheck);
            const uint32_t data = text - 8;
            reply[data] = sw1;
            reply[data + 1] = sw2;
            replyLength = uint16_t(data + 2);
        }
    }
    if (waitingAlgorithm_ == 0) return true;
    // A start needs exactly four random bytes from the card plus the status. If the card refused,
    // true is returned so that the program sees the card's own status.
    if (!good || replyLength != 6) {
        SetVar(kVarKeyNumber, 0);
        if (good) return fail(swCardError);
        waitingAlgorithm_ = 0;
        return true;
    }
    const uint8_t* r = reply.data();
    const uint8_t* t = terminalRandom_;
    if (waitingAlgorithm_ == kSingleDes || waitingAlgorithm_ == kTripleDes) {
        const uint8_t chain[8] = {t[0], t[1], r[0], r[1], r[2], r[3], t[2], t[3]};
        std::memcpy(desChain_, chain, 8);
    } else {
        uint8_t k[8] = {};
        uint8_t keyLength = 0;
        uint16_t keyAt = 0;
        if (GetKey(Var(kVarKeyNumber), keyLength, keyAt)) CopyFromMemory(keyAt, k, std::min<size_t>(keyLength, 8));
        // Terminal and card bytes interleave in the same order as in the DES chain, here XORed
        // with the first eight key bytes. The mask keeps a to 31 bits: a first byte of 0xFF
        // becomes 0x7F.
        const uint32_t a = uint32_t((t[0] ^ k[0]) & 0x7F) << 24 | uint32_t(t[1] ^ k[1]) << 16 |
                           uint32_t(r[0] ^ k[2]) << 8 | uint32_t(r[1] ^ k[3]);
        const uint32_t b = uint32_t(r[2] ^ k[4]) << 24 | uint32_t(r[3] ^ k[5]) << 16 |
                           uint32_t(t[2] ^ k[6]) << 8 | uint32_t(t[3] ^ k[7]);
        keystream_.polynomialA = Long(dataBase + uint32_t(kVarPolynomialA));
        keystream_.polynomialB = Long(dataBase + uint32_t(kVarPolynomialB));
        keystream_.Init(a, b);
    }
    // From here on the session is in force, so the next command is the first to be encrypted.
    SetVar(kVarAlgorithm, waitingAlgorithm_);
    waitingAlgorithm_ = 0;
    return true;
}

}  // namespace oldrunner
