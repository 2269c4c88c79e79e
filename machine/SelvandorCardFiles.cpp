// The card file-system commands of SelvandorInterface: INS 0x18 with the operation in P1, in the
// short form CLA INS P1 P2 [Lc data] Le. The answer is a status byte (a file-error code, 0 for
// success) followed by the answer data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"

namespace machine {

using cardcomm::CommsException;
using cardcomm::FileException;

namespace {

enum SubCommand : uint8_t {
    kMkDir = 0x80,
    kRmDir = 0x81,
    kChDir = 0x82,
    kCurDir = 0x83,
    kDirCount = 0x84,
    kDirFile = 0x85,
    kEraseFile = 0x86,
    kRenameFile = 0x87,
    kOpen = 0x89,
    kCloseFile = 0x8A,
    kCloseAll = 0x8B,
    kFileLength = 0x8D,
    kGetFilepos = 0x8E,
    kSetFilepos = 0x8F,
    kEof = 0x90,
    kGet = 0x91,
    kGetPos = 0x92,
    kPut = 0x93,
    kPutPos = 0x94,
    kRead = 0x97,
    kLockFile = 0xA7,
    kGetLocks = 0xA8,
    kGetAttr = 0xA9,
};

// Names and patterns sent alone: at most 254 characters.
constexpr size_t kMaxName = 254;

// The bytes of a command's data field, built in order.
class Data {
public:
    // The high byte goes first, and Long builds on this: Long(0x00010203) appends 00 01 02 03.
    // Each method returns the object so that a field can be built in one expression.
    Data& Word(uint16_t v) { return Byte(uint8_t(v >> 8)).Byte(uint8_t(v)); }
    Data& Long(uint32_t v) { return Word(uint16_t(v >> 16)).Word(uint16_t(v)); }
    Data& Byte(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Data& Bytes(std::span<const uint8_t> b) {
        for (uint8_t v : b) bytes.push_back(v);
        return *this;
    }
    Data& Text(std::string_view t) {
        return Bytes({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
    }
    // The span points into this object. Passing a temporary Data straight to a command works
    // because it lives until the call ends; a span kept beyond that would dangle.
    operator std::span<const uint8_t>() const { return bytes; }

    std::vector<uint8_t> bytes;
};

// Throws before a command is sent, so the card is not touched by a name that is too long.
void CheckNameAlone(std::string_view name) {
    if (name.size() > kMaxName) throw FileException(cardcomm::feNameTooLong);
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t BigEndian32(const uint8_t* p) { return uint32_t(BigEndian16(p)) << 16 | BigEndian16(p + 2); }

}  // namespace

// Ends the operation with feCommsError and does not return, which callers rely on before they read
// the buffer. The given status is stored only over a success status (9000 or 61xx), so an error
// the card itself reported stays visible.
void SelvandorInterface::CardError(int32_t status) {
    if (lastStatus == 0x9000 || (lastStatus >> 8) == 0x61) lastStatus = status;
    throw FileException(cardcomm::feCommsError);
}

// Forgets table entries without telling the card. A negative handle frees all entries of the
// reader; the reader must match because two cards may give out the same handle.
void SelvandorInterface::FreeCardFiles(int reader, int handle) {
    for (CardFile& file : cardFiles) {
        if (file.handle != 0 && file.reader == reader && (handle < 0 || file.handle == handle)) file = {};
    }
}

// Turns a 1-based file number into the card's handle and selects the reader the file was opened
// on. The selection remains after the call, so this must come before anything that uses the
// current reader, such as ReadLe.
uint8_t SelvandorInterface::UseCardFile(int number) {
    if (number < 1 || number > kCardFiles) throw FileException(cardcomm::feBadFilenum);
    const CardFile& file = cardFiles[number - 1];
    if (file.handle == 0) throw FileException(cardcomm::feFileNotOpen);
    readerNumber = file.reader;
    return file.handle;
}

int SelvandorInterface::ReadLe(size_t length) {
    bool t0 = false;
    try {
        const cardcomm::ProcessorCardReader& reader = Reader();
        t0 = reader.protocol && reader.protocol->protocolNumber == 0;
    } catch (const CommsException&) {
        throw FileException(cardcomm::feCommsError);
    }
    // Protocol 0 asks for one byte more, and the sum must fit one byte. The longest read is
    // therefore 254 bytes under protocol 0 and 255 otherwise.
    const size_t le = length + (t0 ? 1 : 0);
    if (le >= 256) throw FileException(cardcomm::feRecordTooLong);
    return static_cast<int>(le);
}

// Builds and sends one command, checks the status byte and leaves only the answer data at the
// start of the buffer. Returns the length of that data; each failure is thrown as a FileException.
// Set p2IsHandle only when P2 is a file handle, as it may also be an open mode or a lock mode.
size_t SelvandorInterface::CardFileCommand(uint8_t subCommand, uint8_t p2, std::span<const uint8_t> data,
                                           int le, bool p2IsHandle) {
    // Callers keep their data within one Lc byte; a longer field could not be announced.
    if (data.size() > 255) CardError(cardcomm::swCommandTooLong);
    size_t length = 0;
    buffer[length++] = 0xC0;
    buffer[length++] = 0x18;
    buffer[length++] = subCommand;
    buffer[length++] = p2;
    // Without data the length byte is left out too, so the command is four header bytes and Le.
    if (!data.empty()) {
        buffer[length++] = static_cast<uint8_t>(data.size());
        std::memcpy(buffer.data() + length, data.data(), data.size());
        length += data.size();
    }
    buffer[length++] = static_cast<uint8_t>(le);
    try {
        SendBuffer(static_cast<uint16_t>(length));
    } catch (const CommsException&) {
        throw FileException(cardcomm::feCommsError);
    }
    // Even an answer without data has its status byte, so an empty one is an error, and buffer[0]
    // would be left over from the command.
    if (responseLength == 0) CardError(cardcomm::swCardError);
    const uint8_t status = buffer[0];
    // The card's own limit gets a separate code, so that callers can tell it from a full local
    // table, for which OpenCardFile throws feTooManyOpenFiles.
    if (status == cardcomm::feTooManyOpenFiles) throw FileException(cardcomm::feTooManyCardFiles);
    if (status == cardcomm::feFileNotOpen) {
        // The card does not know the handle any more, so the table entry is freed; otherwise the
        // number would stay taken by a file that cannot be used.
        if (p2IsHandle) FreeCardFiles(readerNumber, p2);
        throw FileException(cardcomm::feFileNotOpen);
    }
    if (status != 0) throw FileException(status);
    --responseLength;
    // Drops the status byte so that callers find their data at buffer[0]. The areas overlap, hence
    // memmove.
    std::memmove(buffer.data(), buffer.data() + 1, static_cast<size_t>(responseLength));
    return static_cast<size_t>(responseLength);
}

// For commands whose answer has a fixed length; a shorter or longer one is a card error. Apart
// from reads, callers pass an Le of expected + 1, to count the status byte.
void SelvandorInterface::CardFileExchange(uint8_t subCommand, uint8_t p2, std::span<const uint8_t> data,
                                          int le, size_t expected, bool p2IsHandle) {
    if (CardFileCommand(subCommand, p2, data, le, p2IsHandle) != expected) CardError(cardcomm::swCardError);
}

int SelvandorInterface::OpenCardFile(std::string_view name, uint8_t mode, uint16_t recordLength) {
    // The record length takes two bytes of the data field, so 253 characters of name fill the 255
    // that Lc can announce.
    if (name.size() > kMaxName - 1) CardError(cardcomm::swCommandTooLong);
    int free = 0;
    while (free < kCardFiles && cardFiles[free].handle != 0) ++free;
    // The free entry is found before the command goes out, so the card does not open a file that
    // the table has no room for.
    if (free == kCardFiles) throw FileException(cardcomm::feTooManyOpenFiles);
    CardFileExchange(kOpen, mode, Data().Word(recordLength).Text(name), 3, 2, false);
    // Handle 0 marks a free entry: a card that answers with it has given no usable handle.
    if (buffer[0] != 0 || buffer[1] == 0) CardError(cardcomm::swCardError);
    // The reader is kept with the handle because later calls pass only the file number, which is
    // the index plus one.
    cardFiles[free] = {buffer[1], static_cast<uint16_t>(readerNumber)};
    return free + 1;
}

void SelvandorInterface::CloseCardFile(int number) {
    const uint8_t handle = UseCardFile(number);
    // The entry is cleared only once the card has confirmed. If the exchange fails the file number
    // stays in use, unless the card answered that the file is not open.
    CardFileExchange(kCloseFile, handle, {}, 1, 0, true);
    cardFiles[number - 1] = {};
}

// Closes the files on the current reader only; files opened on other readers keep their entries.
void SelvandorInterface::CloseAllCardFiles() {
    CardFileExchange(kCloseAll, 0, {}, 1, 0, false);
    FreeCardFiles(readerNumber, -1);
}

void SelvandorInterface::PutCardFile(int number, std::span<const uint8_t> bytes) {
    // Checked before UseCardFile, so a refused write does not change the selected reader.
    if (bytes.size() >= 256) throw FileException(cardcomm::feRecordTooLong);
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kPut, handle, bytes, 1, 0, true);
}

void SelvandorInterface::PutPosCardFile(int number, uint32_t position, std::span<const uint8_t> bytes) {
    // The position takes four bytes of the data field: 4 + 251 = 255.
    if (bytes.size() > 251) throw FileException(cardcomm::feRecordTooLong);
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kPutPos, handle, Data().Long(position).Bytes(bytes), 1, 0, true);
}

bool SelvandorInterface::CardFileEof(int number) {
    const uint8_t handle = UseCardFile(number);
    // The answer is a 16-bit word, and a value other than 0 means the end is reached.
    CardFileExchange(kEof, handle, {}, 3, 2, true);
    return BigEndian16(buffer.data()) != 0;
}

void SelvandorInterface::SetCardFilepos(int number, uint32_t position) {
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kSetFilepos, handle, Data().Long(position), 1, 0, true);
}

uint32_t SelvandorInterface::GetCardFilepos(int number) {
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kGetFilepos, handle, {}, 5, 4, true);
    return BigEndian32(buffer.data());
}

uint32_t SelvandorInterface::CardFileLength(int number) {
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kFileLength, handle, {}, 5, 4, true);
    return BigEndian32(buffer.data());
}

void SelvandorInterface::ReadCardFile(int number, std::span<uint8_t> out) {
    if (out.size() > 254) throw FileException(cardcomm::feRecordTooLong);
    const uint8_t handle = UseCardFile(number);
    // The card must return exactly the requested number of bytes. A shorter answer throws and
    // leaves the caller's bytes unchanged, since they are copied only afterwards.
    CardFileExchange(kRead, handle, {}, ReadLe(out.size()), out.size(), true);
    std::copy_n(buffer.begin(), out.size(), out.begin());
}

// Has no length check of its own: ReadLe refuses a request that does not fit, before the command
// is sent.
void SelvandorInterface::GetCardFile(int number, std::span<uint8_t> out) {
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kGet, handle, {}, ReadLe(out.size()), out.size(), true);
    std::copy_n(buffer.begin(), out.size(), out.begin());
}

void SelvandorInterface::GetPosCardFile(int number, uint32_t position, std::span<uint8_t> out) {
    const uint8_t handle = UseCardFile(number);
    CardFileExchange(kGetPos, handle, Data().Long(position), ReadLe(out.size()), out.size(), true);
    std::copy_n(buffer.begin(), out.size(), out.begin());
}

// Sends the value as one word with P2 zero; the other overload puts the lock mode in P2 and sends
// two separate bytes. Both place two bytes before the name, which leaves 253 characters for it.
void SelvandorInterface::LockCardFile(std::string_view name, uint16_t value) {
    if (name.size() > kMaxName - 1) CardError(cardcomm::swCommandTooLong);
    CardFileExchange(kLockFile, 0, Data().Word(value).Text(name), 1, 0, false);
}

void SelvandorInterface::LockCardFile(std::string_view name, uint8_t lockMode, uint8_t first, uint8_t second) {
    // The two low bits of the mode exclude each other: modes 1 and 2 pass, 3 and 7 are refused.
    if ((lockMode & 3) == 3) throw FileException(cardcomm::feBadParameter);
    if (name.size() > kMaxName - 1) CardError(cardcomm::swCommandTooLong);
    CardFileExchange(kLockFile, lockMode, Data().Byte(first).Byte(second).Text(name), 1, 0, false);
}

uint16_t SelvandorInterface::GetCardFileAttr(std::string_view name) {
    CheckNameAlone(name);
    CardFileExchange(kGetAttr, 0, Data().Text(name), 3, 2, false);
    return BigEndian16(buffer.data());
}

void SelvandorInterface::GetCardFileLocks(std::string_view name, std::span<uint8_t, 7> locks) {
    CheckNameAlone(name);
    CardFileExchange(kGetLocks, 0, Data().Text(name), 8, 7, false);
    std::memcpy(locks.data(), buffer.data(), 7);
}

void SelvandorInterface::RenameCardFile(std::string_view oldName, std::string_view newName) {
    // One length byte and both names share the data field, so together the names may have 254
    // characters.
    if (oldName.size() + newName.size() > kMaxName) CardError(cardcomm::swCommandTooLong);
    Data data;
    // Only the old name carries its length, the new one being the rest of the field: "A" and "BC"
    // are sent as 01 41 42 43.
    data.Byte(static_cast<uint8_t>(oldName.size())).Text(oldName).Text(newName);
    CardFileExchange(kRenameFile, 0, data, 1, 0, false);
}

void SelvandorInterface::EraseCardFile(std::string_view name) {
    CheckNameAlone(name);
    CardFileExchange(kEraseFile, 0, Data().Text(name), 1, 0, false);
}

// Index counting starts at 1. The length of the found name is not known beforehand, so this uses
// CardFileCommand with Le 0 and takes the returned length, as CardCurDir does.
std::string SelvandorInterface::CardDirFile(std::string_view pattern, int index) {
    if (index <= 0) throw FileException(cardcomm::feBadFilenum);
    if (pattern.size() > kMaxName - 1) CardError(cardcomm::swCommandTooLong);
    const size_t n = CardFileCommand(kDirFile, 0, Data().Word(static_cast<uint16_t>(index)).Text(pattern), 0, false);
    return std::string(reinterpret_cast<const char*>(buffer.data()), n);
}

uint16_t SelvandorInterface::CardDirCount(std::string_view pattern) {
    CheckNameAlone(pattern);
    CardFileExchange(kDirCount, 0, Data().Text(pattern), 3, 2, false);
    return BigEndian16(buffer.data());
}

std::string SelvandorInterface::CardCurDir() {
    const size_t n = CardFileCommand(kCurDir, 0, {}, 0, false);
    return std::string(reinterpret_cast<const char*>(buffer.data()), n);
}

void SelvandorInterface::CardChDir(std::string_view name) {
    CheckNameAlone(name);
    CardFileExchange(kChDir, 0, Data().Text(name), 1, 0, false);
}

void SelvandorInterface::CardRmDir(std::string_view name) {
    CheckNameAlone(name);
    CardFileExchange(kRmDir, 0, Data().Text(name), 1, 0, false);
}

void SelvandorInterface::CardMkDir(std::string_view name) {
    CheckNameAlone(name);
    CardFileExchange(kMkDir, 0, Data().Text(name), 1, 0, false);
}

}  // namespace machine
