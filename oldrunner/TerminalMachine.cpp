/*
 * Serves a terminal program's system calls on state that lives partly in the program's own memory
 * (cursor, colours, status words, key table) and partly in the machine (screen cells, key queue,
 * reply buffer). Calls pop their arguments from the program's stack, build string results in
 * stringBuffer and store them from there. For a reader request, the first pass returns a step
 * result, CompleteWithStatus appends the status to the reply, and the second pass splits the two
 * again. Ordinary failures go to FileError or SW1SW2, while Raise reports run-time errors.
 */
#include "oldrunner/TerminalMachine.h"

#include "oldrunner/KeyData.h"
#include "oldrunner/TraceLog.h"

#include "cardcomm/Des.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace oldrunner {

namespace {

// Background 0 and foreground 7 in the form PutScreenChar uses: 0 * 16 + 7.
constexpr uint8_t kBlankAttribute = 7;

}  // namespace

TerminalMachine::TerminalMachine() {
    kindName = "Terminal";
    const time_t now = std::time(nullptr);
    uint8_t seed[4];
    const uint32_t low = uint32_t(now);
    std::memcpy(seed, &low, sizeof seed);  // host byte order
    SeedRandom(seed, sizeof seed);
}

TerminalMachine::~TerminalMachine() = default;

void TerminalMachine::Reset() {
    CloseAllFiles();
    readers.CloseAllReaders();
    sp = fp = 0;
    pc = startPc;
    overflowCheck = true;
    errorHandlerActive = false;
    FreeTemporaryBlocks();
    pending = kPendingNone;
    // These colours give the same attribute as kBlankAttribute, so text written after a reset
    // matches the cleared cells around it.
    SetVar(kVarFgCol, 7);
    SetVar(kVarBgCol, 0);
    // Cursor positions count from 1, so the top left corner is (1, 1).
    SetVar(kVarCursorX, 1);
    SetVar(kVarCursorY, 1);
    ClearScreenBuffer();
    SetVar(kVarAlgorithm, 0);
    SetVar(kVarKeyNumber, 0);
    SetVar(kVarPCodeError, 0);
    SetVar(kVarResponseLength, 0);
    SetVarWord(kVarSW1, 0);
    SetVar(kVarFileError, 0);
    keyCount = 0;
    cardTimeoutMs = 0;
    cardDrive_ = false;
    cardFileDone_ = nullptr;
    waitingAlgorithm_ = 0;
    endFlag_ = false;
}

// Drops whatever the program had on its stack and leaves the interrupted pc and a zero word for
// the handler. An error while the handler is active, or a handler address of 0, gives kStepError,
// so a failing handler cannot enter itself again. Reset clears the flag.
int TerminalMachine::EnterErrorHandler() {
    const uint16_t handler = VarWord(kVarErrorHandler);
    if (errorHandlerActive || handler == 0) return kStepError;
    fp = 0;
    sp = 0;
    // Push pc before it is overwritten below; it is the sole record of where the error happened.
    PushWord(pc);
    PushWord(0);
    pc = handler;
    errorHandlerActive = true;
    return kStepContinue;
}

void TerminalMachine::SetFileError(uint8_t code) {
    if (Var(kVarFileError) == 0) SetVar(kVarFileError, code);
}

// The table holds one word per key number, 0 for no key. An entry addresses the length byte and
// the key follows it: entry 0x1200 means length at 0x1200 and bytes from 0x1201. With no table the
// word read here is discarded.
bool TerminalMachine::GetKey(uint8_t number, uint8_t& length, uint16_t& address) const {
    const uint16_t table = VarWord(kVarKeyTable);
    const uint16_t entry = Word(table + 2u * number);
    if (table == 0 || entry == 0) return false;
    length = Byte(entry);
    address = uint16_t(entry + 1);
    return true;
}

void TerminalMachine::SetProgramArguments(const std::vector<std::string>& arguments) {
    // The count is kept in a one-byte variable, so arguments past the 255th are dropped.
    const size_t count = std::min<size_t>(arguments.size(), 255);
    SetVar(kVarNParams, uint8_t(count));
    if (count == 0) return;
    // The array's bounds run from 1 to count, while the loop below fills its entries from index 0.
    SetVarWord(kVarParameters + 4, 1);
    SetVarWord(kVarParameters + 6, uint16_t(count));
    const uint16_t table = AllocateRam(uint32_t(count * 2));
    if (table == 0) throw FatalError("Command-line parameters: not enough memory");
    SetVarWord(kVarParameters, table);
    for (size_t i = 0; i < count; ++i) {
        // The length lives in the low byte of the block header: at most 255 characters.
        const size_t length = std::min<size_t>(arguments[i].size(), 255);
        const uint16_t block = length ? AllocateRam(uint32_t(length)) : 0;
        if (length && block == 0) throw FatalError("Command-line parameters: not enough memory");
        CopyToMemory(block, reinterpret_cast<const uint8_t*>(arguments[i].data()), length);
        // An entry addresses the length byte just below the characters: a block at 0x2001 is
        // entered as 0x2000. An empty argument gets no block and entry 0.
        SetWord(table + 2u * uint32_t(i), length ? uint16_t(block - 1) : 0);
    }
}

// ---- screen ----

void TerminalMachine::ClearScreenBuffer() {
    for (size_t i = 0; i < screen.size(); i += 2) {
        screen[i] = ' ';
        screen[i + 1] = kBlankAttribute;
    }
}

void TerminalMachine::ScreenNewLine() {
    // The finished text must be handed out before it is cleared.
    if (lineFinished) lineFinished(currentLine);
    currentLine.clear();
    SetVar(kVarCursorX, 1);
    int row = std::max<int>(Var(kVarCursorY), 1) + 1;
    // From row 25 the next row would be 26, so rows 2 to 25 move up by 24 * 160 = 3840 bytes, the
    // last row is blanked and the cursor stays on row 25.
    if (row > kScreenRows) {
        std::memmove(screen.data(), screen.data() + kScreenColumns * 2, (kScreenRows - 1) * kScreenColumns * 2);
        for (int x = 0; x < kScreenColumns; ++x) {
            screen[((kScreenRows - 1) * kScreenColumns + x) * 2] = ' ';
            screen[((kScreenRows - 1) * kScreenColumns + x) * 2 + 1] = kBlankAttribute;
        }
        row = kScreenRows;
    }
    SetVar(kVarCursorY, uint8_t(row));
}

// Writes one cell and moves the cursor right. After column 80 the cursor is left at 81 and the
// line break waits for the next character, so filling the bottom right cell does not scroll the
// screen by itself.
void TerminalMachine::PutScreenChar(uint8_t c) {
    // The program can write the cursor variables itself, so 0 is taken as 1 and values past the
    // edge are handled below before they index the screen.
    int x = std::max<int>(Var(kVarCursorX), 1);
    int y = std::max<int>(Var(kVarCursorY), 1);
    if (x > kScreenColumns || y > kScreenRows) {
        SetVar(kVarCursorX, uint8_t(x));
        // ScreenNewLine takes the row from the variable, so the limited value has to be stored
        // first: row 200 becomes 25 and then scrolls.
        SetVar(kVarCursorY, uint8_t(std::min(y, kScreenRows)));
        ScreenNewLine();
        x = 1;
        y = Var(kVarCursorY);
    }
    // Two bytes per cell, character then attribute: row 2, column 3 is (80 + 2) * 2 = 164.
    const size_t cell = size_t(((y - 1) * kScreenColumns + (x - 1)) * 2);
    screen[cell] = c;
    screen[cell + 1] = uint8_t(Var(kVarBgCol) * 16 + (Var(kVarFgCol) & 15));
    // When the cursor has been moved right, the gap in the line's text is filled with blanks.
    if (currentLine.size() < size_t(x)) currentLine.resize(size_t(x), ' ');
    currentLine[size_t(x - 1)] = char(c);
    SetVar(kVarCursorX, uint8_t(x + 1));
    SetVar(kVarCursorY, uint8_t(y));
}

// ---- run-loop completion ----

void TerminalMachine::CompleteWithStatus(uint16_t status) {
    if (status != 0x9000 && (status >> 8) != 0x61) replyLength = 0;
    if (status == swNoCard || status == swCardPulled) {
        SetVar(kVarAlgorithm, 0);
        SetVar(kVarKeyNumber, 0);
    }
    // Leaves room for the two status bytes, cutting the data if the buffer is full.
    if (replyLength > reply.size() - 2) replyLength = uint16_t(reply.size() - 2);
    reply[replyLength++] = uint8_t(status >> 8);
    reply[replyLength++] = uint8_t(status);
    SetVarWord(kVarSW1, status);
}

// ---- system calls ----

int TerminalMachine::SystemCall(uint8_t number) {
    if (number >= 0x80 && number <= 0xAA) return FileCall(number);
    switch (number) {
    case 0x00: {
        const uint8_t t = PopByte();
        // The argument is in seconds, so 30 gives 30000 ms; 255 stands for a wait of about eleven
        // and a half days.
        cardTimeoutMs = t == 255 ? 1000000000u : uint32_t(t) * 1000u;
        return kStepDone;
    }
    case 0x40: return DesCall(true);
    case 0x41: return DesCall(false);
    case 0x42:
        ClearScreenBuffer();
        SetVar(kVarCursorX, 1);
        SetVar(kVarCursorY, 1);
        return kStepScreen;
    case 0x43: return kStepScreen;
    case 0x44: return InKey();
    case 0x45: case 0x46: case 0x47: return ReaderRequest(number);
    case 0x48:
        // The argument is unused but must still leave the stack.
        PopString();
        // Written directly, so it replaces an earlier file error, which SetFileError would keep.
        SetVar(kVarFileError, feNotImplemented);
        return kStepDone;
    case 0x49: return KeyFile();
    case 0x4A: encryptionSwitch = true; return kStepDone;
    case 0x4B: encryptionSwitch = false; return kStepDone;
    case 0x4C: overflowCheck = true; return kStepDone;
    case 0x4D: overflowCheck = false; return kStepDone;
    case 0x4E: {
        const StringRef dest = PopString();
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const time_t now = std::time(nullptr);
        struct tm local{};
        localtime_r(&now, &local);
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d",
                                    days[local.tm_wday], months[local.tm_mon], local.tm_mday,
                                    local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
        // The layout takes 3+1+3+1+2+1+8+1+4 = 24 characters for a four-digit year. The limits
        // also cover a negative result from snprintf.
        const size_t length = std::min<size_t>(size_t(std::max(n, 0)), 24);
        std::memcpy(stringBuffer.data(), text, length);
        return StoreString(dest, length) ? kStepDone : Raise(pcOutOfMemory);
    }
    case 0x4F: {
        const uint8_t n = GetCString(PopString());
        // "@" is the card's file system; the host has one drive, C:, standing for its whole
        // file tree.
        if (n > 0 && stringBuffer[0] == '@') {
            cardDrive_ = true;
        } else if (n > 0 && (stringBuffer[0] == 'C' || stringBuffer[0] == 'c')) {
            cardDrive_ = false;
        } else {
            SetFileError(feInvalidDrive);
            return kStepDone;
        }
        dirListValid_ = false;
        return kStepDone;
    }
    case 0x50: {
        const StringRef dest = PopString();
        stringBuffer[0] = cardDrive_ ? '@' : 'C';
        return StoreString(dest, 1) ? kStepDone : Raise(pcOutOfMemory);
    }
    case 0x51: {
        const uint32_t v = PopLong();
        // Low byte first whatever the host's byte order, so a given number yields the same seed
        // bytes on any host.
        const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        SeedRandom(bytes, 4);
        return kStepDone;
    }
    case 0x52: {
        const uint8_t n = GetCString(PopString());
        SeedRandom(stringBuffer.data(), n);
        return kStepDone;
    }
    case 0x53: {
        const uint8_t n = GetCString(PopString());
        // The running log is closed first, and stays closed when the new file cannot be opened.
        CloseTraceLog();
        if (!OpenTraceLog(std::string(reinterpret_cast<const char*>(stringBuffer.data()), n)))
            SetVar(kVarFileError, feOpenError);
        return kStepDone;
    }
    case 0x54: CloseTraceLog(); return kStepDone;
    case 0x56:
        // No PC/SC service is reachable from this runner yet: an empty list.
        PushWord(0);
        SetVarWord(kVarSW1, 0x6791);
        return kStepDone;
    case 0x57: {
        const StringRef dest = PopString();
        const int16_t index = int16_t(PopWord());
        SetVarWord(kVarSW1, index < 0 || index > 0 ? swNoReader : 0x6791);
        return StoreString(dest, 0) ? kStepDone : Raise(pcOutOfMemory);
    }
    default: return Raise(pcBadSystemCall);
    }
}

// With an empty queue the first pass asks the run loop for a key; the second returns an empty
// string if none came. The destination is popped on the finishing pass alone, because the repeated
// instruction must find its arguments still on the stack.
int TerminalMachine::InKey() {
    if (keyCount == 0 && pending != kPendingInkey) {
        pending = kPendingInkey;
        return kStepKeyboard;
    }
    pending = kPendingNone;
    const StringRef dest = PopString();
    size_t take = 0;
    // A leading 0 is taken together with the byte after it as one key: the queue 0, 59, 97 yields
    // two bytes and leaves 97. A 0 with nothing after it is taken alone.
    if (keyCount > 0) take = (keys[0] == 0 && keyCount > 1) ? 2 : 1;
    std::memcpy(stringBuffer.data(), keys.data(), take);
    std::memmove(keys.data(), keys.data() + take, keyCount - take);
    keyCount = uint16_t(keyCount - take);
    return StoreString(dest, take) ? kStepDone : Raise(pcOutOfMemory);
}

int TerminalMachine::ReaderRequest(uint8_t number) {
    const uint8_t state = number == 0x45 ? kPendingReaderName
                          : number == 0x46 ? kPendingCardPresence
                                           : kPendingCardReset;
    // Nothing is popped before this return, so the stack is unchanged when the instruction runs
    // again.
    if (pending != state) {
        pending = state;
        return number == 0x45 ? kStepReaderName : number == 0x46 ? kStepCardPresence : kStepCardReset;
    }
    pending = kPendingNone;
    // The last two reply bytes are the status, high byte first: 7 bytes mean 5 of data. A reply
    // too short to hold a status counts as swCardError.
    const uint16_t length = replyLength >= 2 ? uint16_t(replyLength - 2) : 0;
    const uint16_t status = replyLength >= 2 ? uint16_t(reply[length] << 8 | reply[length + 1]) : uint16_t(swCardError);
    if (number == 0x46) {
        PushWord(status);
        return kStepDone;
    }
    // The destination has to come off the stack before the status is pushed as the call's result.
    const StringRef dest = PopString();
    PushWord(status);
    if (number == 0x47) {
        // Card-command encryption does not outlast a reset, whatever its status.
        SetVar(kVarAlgorithm, 0);
        SetVar(kVarKeyNumber, 0);
    }
    if (dest.address == 0) return kStepDone;
    const size_t n = std::min<size_t>(length, 254);
    std::memcpy(stringBuffer.data(), reply.data(), n);
    return StoreString(dest, n) ? kStepDone : Raise(pcOutOfMemory);
}

// Loads polynomials and keys from a host file into the program's memory. Values absent from the
// file leave the program's own untouched, and if memory runs out, keys already stored stay.
int TerminalMachine::KeyFile() {
    std::string path;
    KeyData data;
    if (!PopHostName(path) || !data.LoadKeyFile(path, true)) {
        SetFileError(feReadError);
        return kStepDone;
    }
    if (data.polynomialA != KeyData::kNotSet) SetLong(dataBase + uint32_t(kVarPolynomialA), data.polynomialA);
    if (data.polynomialB != KeyData::kNotSet) SetLong(dataBase + uint32_t(kVarPolynomialB), data.polynomialB);
    // Without a key table the program has nowhere to keep keys.
    const uint16_t table = VarWord(kVarKeyTable);
    if (table == 0) return kStepDone;
    for (unsigned number = 0; number < data.keys.size(); ++number) {
        const KeyRecord* key = data.keys[number].get();
        if (!key) continue;
        const uint16_t entry = uint16_t(table + 2u * number);
        if (const uint16_t old = Word(entry)) {
            // Entries point one byte below the address AllocateRam gave, hence the + 1 to free the
            // block. Clearing the entry before allocating means a failed allocation leaves no key
            // there, not the address of a freed block.
            FreeBlock(uint16_t(old + 1));
            SetWord(entry, 0);
        }
        const uint16_t block = AllocateRam(key->length);
        if (block == 0) {
            SetFileError(feOutOfMemory);
            return kStepDone;
        }
        for (unsigned i = 0; i < key->length; ++i) SetByte(uint32_t(block + i), key->bytes[i]);
        // The entry addresses the low byte of the block's header, which holds the key's length.
        SetWord(entry, uint16_t(block - 1));
    }
    return kStepDone;
}

// Both forms pop destination, data and key in that order; the block form has a mode word beneath
// them. The certificate form takes data of any length and yields an 8-byte MAC, while the block
// form transforms the first 8 data bytes.
int TerminalMachine::DesCall(bool certificate) {
    const StringRef dest = PopString();
    uint16_t dataAt, keyAt;
    uint8_t dataLength, keyLength;
    GetString(PopString(), dataAt, dataLength);
    GetString(PopString(), keyAt, keyLength);
    const int16_t mode = certificate ? 0 : int16_t(PopWord());
    uint8_t key[16] = {}, block[8] = {};
    // Longer keys are cut to 16 bytes. The length tests below use the string's own length, so a
    // short key is refused and not used with its zero filling.
    CopyFromMemory(keyAt, key, std::min<size_t>(keyLength, 16));
    cardcomm::SingleKeyDES des;
    if (certificate) {
        if (keyLength < 8) return Raise(pcBadKey);
        std::vector<uint8_t> data(dataLength);
        CopyFromMemory(dataAt, data.data(), dataLength);
        des.SetKey(key);
        des.Mac(keyLength >= 16 ? key : nullptr, data.data(), data.size(), block);
    } else {
        if (dataLength < 8) return Raise(pcBadStringCall);
        if (keyLength < 8) return Raise(pcBadKey);
        CopyFromMemory(dataAt, block, 8);
        des.SetKey(key);
        // Positive modes encrypt and negative ones decrypt. Modes 3 and -3 need a 16-byte key,
        // while 1 and -1 accept 8.
        switch (mode) {
        case 1: des.EncryptBlock(nullptr, block); break;
        case -1: des.DecryptBlock(nullptr, block); break;
        case 3: case -3:
            if (keyLength < 16) return Raise(pcBadKey);
            if (mode == 3) des.EncryptBlock(key, block);
            else des.DecryptBlock(key, block);
            break;
        default: return Raise(pcBadSystemCall);
        }
    }
    std::memcpy(stringBuffer.data(), block, 8);
    return StoreString(dest, 8) ? kStepDone : Raise(pcOutOfMemory);
}

}  // namespace oldrunner
