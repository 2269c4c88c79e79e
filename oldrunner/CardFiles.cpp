// The card side of the file calls: files and folders on the card of the reader that ComPort
// names. Each call sends one card file-system command (CLA 0xC0, INS 0x18, P1 the sub-command,
// P2 the card's file handle or 0) through the card-command path, so that a running encryption
// session covers it too; the run loop exchanges it and the instruction's second pass finishes
// the call with the card's answer: a file-error byte (0 for success) and the call's data.
#include "oldrunner/TerminalMachine.h"

#include <algorithm>
#include <cstring>

namespace oldrunner {

namespace {

using cardcomm::feCommsError;
using cardcomm::feFileNotOpen;
using cardcomm::feReadError;
using cardcomm::feTooManyCardFiles;
using cardcomm::feTooManyOpenFiles;

// Turns the card-side file calls into card commands and their answers into results. Each call
// builds its data and a callback, and SendCardFileCommand lays the command out in reply and keeps
// the callback until FinishCardFileCommand has checked status and error byte. There is one slot
// for the waiting callback and file number, so one command must finish before the next is sent.
// Calls that yield a number push a default first, which the callback overwrites; on failure the
// default remains as the result. Status 0x9000 and 0x61xx both count as success.
bool GoodStatus(uint16_t status) { return status == 0x9000 || (status >> 8) == 0x61; }

// Appends the high byte first: 300 becomes 00 00 01 2C.
void PutLong(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The caller must have checked that four bytes are there.
uint32_t GetLong(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// The closing zero belongs to the data, so "AB" gives 41 42 00, and even an empty name sends one
// byte.
std::vector<uint8_t> TerminalMachine::NameData(const std::string& name) {
    std::vector<uint8_t> out(name.begin(), name.end());
    out.push_back(0);
    return out;
}

// Starts a command and returns without its answer. On kStepCardCommand, done runs in the second
// pass, so it must own or copy what it uses; on kStepDone the call has already failed and done is
// dropped. File is 0 for calls that concern no open file.
int TerminalMachine::SendCardFileCommand(uint8_t subCommand, uint8_t p2, const std::vector<uint8_t>& data,
                                         uint8_t le, uint16_t file, CardFileDone done) {
    // The data must fit the command's one-byte length.
    if (data.size() > 255) {
        SetVarWord(kVarSW1, swTooLong);
        SetFileError(feCommsError);
        return kStepDone;
    }
    // Header, then length and data if there are any, then le. MkDir-style data 41 42 00 with le 1
    // gives C0 18, the sub-command, 00 03 41 42 00 01; without data the length byte is left out
    // and le follows P2 directly.
    reply[0] = 0xC0;
    reply[1] = 0x18;
    reply[2] = subCommand;
    reply[3] = p2;
    replyLength = 4;
    if (!data.empty()) {
        reply[replyLength++] = uint8_t(data.size());
        std::memcpy(reply.data() + replyLength, data.data(), data.size());
        replyLength = uint16_t(replyLength + data.size());
    }
    reply[replyLength++] = le;
    if (!PrepareCommand()) {
        // Refused on this side (too long for the running encryption): nothing is sent.
        SetVarWord(kVarSW1, uint16_t(reply[0] << 8 | reply[1]));
        SetFileError(feCommsError);
        return kStepDone;
    }
    // Set only once PrepareCommand has accepted the command, so a refused one leaves nothing
    // pending.
    cardFileDone_ = std::move(done);
    cardFileNumber_ = file;
    pending = kPendingCardFile;
    // Preset to success so that FinishCardFileCommand can tell whether the exchange stored a
    // status of its own.
    SetVarWord(kVarSW1, 0x9000);
    return kStepCardCommand;
}

// For answers that report success but carry too few bytes. A default already pushed on the stack
// stays as it is.
int TerminalMachine::ShortCardAnswer() {
    SetVarWord(kVarSW1, swCardError);
    SetFileError(feCommsError);
    return kStepDone;
}

// Checks run from the outside in: answer present, session processing, status word, error byte, and
// only then the data. For 00 00 2A 90 00, length is 3, the error byte is 0 and done receives 00
// 2A.
int TerminalMachine::FinishCardFileCommand() {
    pending = kPendingNone;
    SetVar(kVarResponseLength, 0);
    // Taken out before any check, so every return below leaves the slot empty.
    const CardFileDone done = std::move(cardFileDone_);
    cardFileDone_ = nullptr;
    if (replyLength < 2) {
        // A more exact status stored during the exchange is kept; only the untouched preset is
        // replaced.
        if (VarWord(kVarSW1) == 0x9000) SetVarWord(kVarSW1, swCardError);
        SetFileError(feCommsError);
        return kStepDone;
    }
    if (!ProcessResponse()) {
        SetFileError(feCommsError);
        return kStepDone;
    }
    SetVar(kVarSW1, reply[replyLength - 2]);
    SetVar(kVarSW2, reply[replyLength - 1]);
    if (!GoodStatus(VarWord(kVarSW1))) {
        SetFileError(feCommsError);
        return kStepDone;
    }
    const size_t length = replyLength - 2u;
    if (length == 0) return ShortCardAnswer();
    const uint8_t error = reply[0];
    if (error != 0) {
        // The card no longer knows this handle, so the local entry is freed as well. The card flag
        // is tested first so that an entry not belonging to a card file is left alone.
        if (error == feFileNotOpen && cardFileNumber_ >= 1 && cardFileNumber_ <= files_.size() &&
            files_[cardFileNumber_ - 1u].card)
            files_[cardFileNumber_ - 1u] = FileEntry{};
        SetFileError(error == feTooManyOpenFiles ? uint8_t(feTooManyCardFiles) : error);
        return kStepDone;
    }
    // Commands without a callback are complete once the error byte is 0.
    return done ? done(reply.data() + 1, length - 1) : kStepDone;
}

// ---- names ----

int TerminalMachine::CardFolderCall(uint8_t number, const std::string& name, StringRef dest, int16_t index) {
    // The lambdas copy dest because they run after this function has returned. A string holds at
    // most 255 characters, hence the limit.
    auto storeText = [this, dest](const uint8_t* data, size_t length) -> int {
        length = std::min<size_t>(length, 255);
        std::memcpy(stringBuffer.data(), data, length);
        return StoreString(dest, length) ? kStepDone : Raise(pcOutOfMemory);
    };
    auto word = [this](const uint8_t* data, size_t length) -> int {
        if (length < 2) return ShortCardAnswer();
        // Overwrites the word that PushWord placed just below sp, so the push must come before the
        // command is sent.
        SetWord(uint16_t(sp - 2), uint16_t(data[0] << 8 | data[1]));
        return kStepDone;
    };
    switch (number) {
    case 0x83: return SendCardFileCommand(0x83, 0, {}, 0, 0, storeText);
    case 0x84:
        PushWord(0);
        return SendCardFileCommand(0x84, 0, NameData(name), 3, 0, word);
    case 0x85: {
        // The index goes high byte first, ahead of the pattern: 258 is sent as 01 02.
        std::vector<uint8_t> data = {uint8_t(uint16_t(index) >> 8), uint8_t(index)};
        const auto pattern = NameData(name);
        data.insert(data.end(), pattern.begin(), pattern.end());
        return SendCardFileCommand(0x85, 0, data, 0, 0, storeText);
    }
    case 0xA9:
        PushWord(0);
        return SendCardFileCommand(0xA9, 0, NameData(name), 3, 0, word);
    default:  // MkDir, RmDir, ChDir, EraseFile: the name alone
        return SendCardFileCommand(number, 0, NameData(name), 1, 0);
    }
}

// ---- positions and records ----

int TerminalMachine::CardRecordCall(uint8_t number, uint16_t file, StringRef ref, int16_t count, int32_t position) {
    // File numbers start at 1, and the caller must pass one that has an entry.
    FileEntry& entry = files_[file - 1u];
    const uint8_t handle = entry.cardHandle;
    // Replaces the pushed default, a word for 0x90 and a long otherwise. The le values 3 and 5
    // used below are these sizes plus the error byte.
    auto value = [this, number](const uint8_t* data, size_t length) -> int {
        if (length < (number == 0x90 ? 2u : 4u)) return ShortCardAnswer();
        if (number == 0x90)
            SetWord(uint16_t(sp - 2), uint16_t(data[0] << 8 | data[1]));
        else
            SetLong(uint16_t(sp - 4), GetLong(data));
        return kStepDone;
    };
    auto storeBytes = [this, ref](const uint8_t* data, size_t length) -> int {
        length = std::min<size_t>(length, 254);
        std::memcpy(stringBuffer.data(), data, length);
        return StoreString(ref, length) ? kStepDone : Raise(pcOutOfMemory);
    };
    switch (number) {
    case 0x8D:
        // If the card gives no answer, all bits set remain as the result, which reads as -1 in a
        // signed long.
        PushLong(0xFFFFFFFFu);
        return SendCardFileCommand(0x8D, handle, {}, 5, file, value);
    case 0x8E:
        PushLong(0);
        return SendCardFileCommand(0x8E, handle, {}, 5, file, value);
    case 0x90:
        // Until the card says otherwise, a file that cannot be asked is at its end.
        PushWord(0xFFFF);
        return SendCardFileCommand(0x90, handle, {}, 3, file, value);
    default: break;
    }
    // These three sub-commands put a four-byte position in front of their data.
    const bool seek = number == 0x8F || number == 0x92 || number == 0x94;
    std::vector<uint8_t> data;
    if (seek) {
        // The card takes positions below 65536.
        if (position < 1 || position > 0xFFFF) {
            SetFileError(cardcomm::feSeekError);
            // 0x92 also has a string to deliver, so it is emptied rather than left with old
            // contents.
            if (number == 0x92) return StoreString(ref, 0) ? kStepDone : Raise(pcOutOfMemory);
            return kStepDone;
        }
        PutLong(data, uint32_t(position));
    }
    if (number == 0x8F) return SendCardFileCommand(0x8F, handle, data, 1, file);
    // One more than count, for the error byte in front: 10 characters ask for 11 bytes.
    if (number == 0x91 || number == 0x92)
        return SendCardFileCommand(number, handle, data, uint8_t(count + 1), file, storeBytes);
    // Put and PutPos: the string's characters.
    uint16_t at;
    uint8_t length;
    GetString(ref, at, length);
    // Appends the characters after the position, if there is one. With its 4 bytes in front, a
    // string of 252 characters makes 256 and is refused by SendCardFileCommand.
    const size_t start = data.size();
    data.resize(start + length);
    CopyFromMemory(at, data.data() + start, length);
    return SendCardFileCommand(number, handle, data, 1, file);
}

// ---- typed items, raw reads and lines ----

int TerminalMachine::CardTypedCall(uint8_t number, uint16_t file, StringRef dest, uint16_t address, uint8_t count) {
    const uint8_t handle = files_[file - 1u].cardHandle;
    auto storeText = [this, dest, number](const uint8_t* data, size_t length) -> int {
        length = std::min<size_t>(length, 255);
        std::memcpy(stringBuffer.data(), data, length);
        // Of the calls sharing this callback only 0x9A advances inputState_, and a card error
        // never gets this far.
        if (number == 0x9A) ++inputState_;
        return StoreString(dest, length) ? kStepDone : Raise(pcOutOfMemory);
    };
    switch (number) {
    case 0x97: return SendCardFileCommand(0x97, handle, {}, uint8_t(count + 1), file, storeText);
    case 0x98: case 0x99:
        PushLong(0);
        return SendCardFileCommand(number, handle, {}, 5, file, [this](const uint8_t* data, size_t length) -> int {
            if (length < 4) return ShortCardAnswer();
            SetLong(uint16_t(sp - 4), GetLong(data));
            ++inputState_;
            return kStepDone;
        });
    case 0x9A: case 0x9C: return SendCardFileCommand(number, handle, {}, 0, file, storeText);
    default:  // 0x9B ReadBlock: exactly count bytes into memory
        return SendCardFileCommand(0x9B, handle, {}, uint8_t(count + 1), file,
                                   [this, address, count](const uint8_t* data, size_t length) -> int {
                                       // A shorter or longer answer is refused before memory is
                                       // touched, so the target is either filled completely or
                                       // unchanged.
                                       if (length != count) {
                                           SetFileError(feReadError);
                                           return kStepDone;
                                       }
                                       CopyToMemory(address, data, count);
                                       ++inputState_;
                                       return kStepDone;
                                   });
    }
}

// Typed items and printed text go to a card file as its bytes (sub-command 0xA2).
int TerminalMachine::CardWrite(uint16_t file, std::vector<uint8_t> bytes) {
    // Nothing to write means no card exchange; status word and file error keep their values.
    if (bytes.empty()) return kStepDone;
    return SendCardFileCommand(0xA2, files_[file - 1u].cardHandle, bytes, 1, file);
}

}  // namespace oldrunner
