/*
 * Turns each card operation into one command of class 0xC0: SendFormatted builds it from a pattern
 * and its arguments, and the answer is then taken from buffer and responseLength, either by
 * ParseResponse or directly. The last argument of SendFormatted is the answer length: -1 for
 * commands that bring back no data, 0 where the length is left open. An answer must be used before
 * the next command, as they share one buffer. GetState also works out the card's generation, which
 * SetState needs to number the states and ResetCard forgets.
 */
#include "machine/SelvandorInterface.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cardcomm/Random.h"
#include "errors/Errors.h"

namespace machine {

using cardcomm::CommsException;
using cardcomm::FileException;

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void SelvandorInterface::ResetCard() {
    // After a reset a different card may be in the reader. Forgetting the generation first means
    // it is unknown even when the base reset throws; the file entries are freed only after a reset
    // that succeeded.
    osGeneration = kUnknownGeneration;
    ProcessorCardInterface::ResetCard();
    FreeCardFiles(readerNumber, -1);
}

// ---- Life cycle, EEPROM, identification ------------------------------------------------------

int SelvandorInterface::GetState(std::span<uint8_t> text, int32_t& length) {
    // On entry length is the space the caller offers, on return the number of bytes stored. It is
    // held between 0 and the span's size, so a negative or too large value does no harm.
    const int32_t room = std::clamp<int32_t>(length, 0, static_cast<int32_t>(text.size()));
    SendFormatted("0xC0 0x00 0 0", {}, 0);
    // The version is the answer without its state byte, cut to the caller's room; an answer of no
    // bytes gives 0, not -1.
    int32_t n = std::max<int32_t>(0, std::min(room, responseLength - 1));
    uint8_t state = 0;
    ParseResponse("%c %*s %s", {&state, ResponseField::Count(n), std::span<uint8_t>(text.data(), n), nullptr});

    // The generation by the answer's form: the state alone (1), two binary bytes (1 or 3), or
    // a version text such as "VQ5.4 REV" whose third character is the major version.
    const uint8_t* answer = buffer.data() + 1;
    // The generation is judged from the buffer, not from text, because text may have been cut
    // short.
    osGeneration = kUnknownGeneration;
    if (responseLength == 1) {
        osGeneration = 1;
        // Such a card sends no version, so the caller gets the two bytes 1 and 1 in its place, as
        // far as there is room.
        n = std::min(room, 2);
        for (int i = 0; i < n; ++i) text[i] = 1;
    } else if (responseLength == 3) {
        if (answer[0] == 1) osGeneration = 1;
        else if (answer[0] == 2 || answer[0] == 3) osGeneration = 3;
    } else if (responseLength >= 6 && answer[2] >= '3' && answer[2] <= '7' && IsDigit(answer[4])) {
        // For "VQ5.4 REV" the third character gives 5. The length test ensures that the fifth
        // character, which must be a digit, is part of the answer.
        osGeneration = answer[2] - '0';
    }
    int result = state;
    if (osGeneration <= 3 && result >= 2) ++result;  // no PERS state: TEST 2 and RUN 3 move up
    // The closing zero is written only if there is room for it and is not counted in length, so
    // callers must not rely on it.
    if (n < room) text[n] = 0;
    length = n;
    return result;
}

void SelvandorInterface::GetEepromSize(uint16_t& start, uint16_t& size) {
    SendFormatted("0xC0 0x02 0 0", {}, 4);
    ParseResponse("%h %h", {&start, &size});
}

void SelvandorInterface::ClearEeprom(uint16_t address, uint16_t length) {
    // The address is sent in the parameter bytes and the length as data. ClearAllEeprom sends the
    // same instruction with zero parameters and no data, so the length field is what tells the two
    // apart when the address is 0.
    SendFormatted("0xC0 0x04 %h %h", {address, length}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::ClearAllEeprom() {
    SendFormatted("0xC0 0x04 0 0", {}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::WriteEeprom(uint16_t address, std::span<const uint8_t> bytes) {
    // A %*s field takes two arguments, the byte count and then the bytes; swapping or leaving out
    // one shifts all later arguments.
    SendFormatted("0xC0 0x06 %h %*s", {address, static_cast<int32_t>(bytes.size()), bytes}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::ReadEeprom(uint16_t address, std::span<uint8_t> out) {
    SendFormatted("0xC0 0x08 %h", {address}, static_cast<int>(out.size()));
    ParseResponse("%b", {out});
}

uint16_t SelvandorInterface::EepromCrc16(uint16_t address, uint16_t length) {
    SendFormatted("0xC0 0x0A %h %h", {address, length}, 2);
    uint16_t crc = 0;
    ParseResponse("%h", {&crc});
    return crc;
}

uint32_t SelvandorInterface::EepromCrcLong(uint16_t address, uint16_t length) {
    // The same command as in EepromCrc16; only the expected length, 4 instead of 2, asks for the
    // long form.
    SendFormatted("0xC0 0x0A %h %h", {address, length}, 4);
    uint32_t crc = 0;
    ParseResponse("%l", {&crc});
    return crc;
}

void SelvandorInterface::SetState(int state) {
    // Numbers from 3 up depend on the generation, so an unknown one is looked up first. GetState
    // is called only for that effect, and the version text is dropped.
    if (osGeneration == kUnknownGeneration && state >= 3) {
        uint8_t version[6];
        int32_t length = sizeof version;
        GetState(version, length);
    }
    if (osGeneration <= 3) {
        if (state == 2) Fail(cardcomm::swInvalidSetState);
        // The reverse of the step in GetState: for these cards a caller's 3 is sent as 2 and 4 as
        // 3.
        if (state > 2) --state;
    }
    SendFormatted("0xC0 0x0C %c 0", {state}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::GetApplicationId(std::span<char> text) {
    SendFormatted("0xC0 0x0E 0 0", {}, 0);
    ParseResponse("%s", {text});
}

int32_t SelvandorInterface::GetApplicationIdBytes(uint8_t p1, uint8_t p2, std::span<uint8_t> out) {
    SendFormatted("0xC0 0x0E %c %c", {p1, p2}, 0);
    // With an empty span the caller learns just the length, while the bytes stay in the buffer.
    // Otherwise an answer that does not fit fails instead of being cut.
    if (!out.empty()) {
        if (static_cast<size_t>(responseLength) > out.size()) Fail(cardcomm::swResponseTooLong);
        std::copy_n(buffer.begin(), responseLength, out.begin());
    }
    return responseLength;
}

// ---- Command encryption and authentication ---------------------------------------------------

namespace {

// The random part of a start-encryption command: the caller's bytes, then generator bytes.
std::vector<uint8_t> RandomPart(size_t n, std::span<const uint8_t> given) {
    // For 8 wanted and 3 given bytes, 5 come from the generator; surplus given bytes are ignored.
    // The generator is called directly, so a source installed through SetRandomSource has no
    // effect here.
    std::vector<uint8_t> part(n);
    const size_t taken = std::min(n, given.size());
    std::copy_n(given.begin(), taken, part.begin());
    // When the caller gives enough bytes the generator is not touched, and its sequence does not
    // advance.
    if (taken < n) cardcomm::ProcessRandomGetBytes(part.data() + taken, n - taken);
    return part;
}

}  // namespace

// Both limits are inclusive. StartEncryption accepts 4 or 5 bytes, while the variants with a
// random part want exactly one byte more than they sent.
void SelvandorInterface::CheckAnswerLength(int32_t fewest, int32_t most) {
    if (responseLength < fewest) Fail(cardcomm::swResponseTooShort);
    if (responseLength > most) Fail(cardcomm::swResponseTooLong);
}

int32_t SelvandorInterface::StartEncryption(uint8_t algorithm, uint8_t keyNumber, uint32_t random) {
    SendFormatted("0xC0 0x10 %c %c %l", {algorithm, keyNumber, random}, 0);
    CheckAnswerLength(4, 5);
    return responseLength;
}

int32_t SelvandorInterface::StartEncryptionRandom(uint8_t algorithm, uint8_t keyNumber,
                                                  std::span<const uint8_t> random) {
    // Algorithms below 0x31 use 4 random bytes, the others 8, so the answer must have 5 or 9
    // bytes. It stays in the buffer for the caller, who gets its length.
    const std::vector<uint8_t> part = RandomPart(algorithm < 0x31 ? 4 : 8, random);
    const auto n = static_cast<int32_t>(part.size());
    SendFormatted("0xC0 0x10 %c %c %*s", {algorithm, keyNumber, n, std::span<const uint8_t>(part)}, 0);
    CheckAnswerLength(n + 1, n + 1);
    return responseLength;
}

int32_t SelvandorInterface::StartEncryptionKey16(uint8_t algorithm, uint16_t keyNumber,
                                                 std::span<const uint8_t> random) {
    // Algorithms above 0x80 send no random part and must answer with a single byte.
    const size_t size = algorithm > 0x80 ? 0 : algorithm < 0x31 ? 4 : 8;
    const std::vector<uint8_t> part = RandomPart(size, random);
    const auto n = static_cast<int32_t>(part.size());
    // The 16-bit key number fills both parameter bytes, which moves the algorithm into the data
    // field, ahead of the random part.
    SendFormatted("0xC0 0x10 %h %c %*s", {keyNumber, algorithm, n, std::span<const uint8_t>(part)}, 0);
    CheckAnswerLength(n + 1, n + 1);
    return responseLength;
}

void SelvandorInterface::EndEncryption() {
    SendFormatted("0xC0 0x12 0 0", {}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::Echo(uint8_t p1, std::span<uint8_t> bytes, int count, int expectedCount) {
    // The same span supplies the bytes sent and receives the answer, so it must hold the larger of
    // the two counts.
    if (count < 0 || expectedCount < 0 || static_cast<size_t>(std::max(count, expectedCount)) > bytes.size()) {
        Fail(cardcomm::swCommandFormat);
    }
    SendFormatted("0xC0 0x14 %c 0 %*s", {p1, count, std::span<const uint8_t>(bytes)}, expectedCount);
    ParseResponse("%*s", {ResponseField::Count(expectedCount), bytes});
}

void SelvandorInterface::AssignNad(uint8_t nodeAddress) {
    SendFormatted("0xC0 0x16 %c 0", {nodeAddress}, -1);
    ParseResponse(nullptr);
}

int32_t SelvandorInterface::GetChallenge(std::span<uint8_t> out) {
    SendFormatted("0xC0 0x40 0 0", {}, static_cast<int>(out.size()));
    // The card may return fewer bytes than asked for; the result tells how many are valid. A
    // longer answer would overrun the span and is refused.
    if (static_cast<size_t>(responseLength) > out.size()) Fail(cardcomm::swResponseTooLong);
    std::copy_n(buffer.begin(), responseLength, out.begin());
    return responseLength;
}

void SelvandorInterface::ExternalAuthenticate(uint8_t algorithm, uint16_t keyNumber,
                                              std::span<const uint8_t> cryptogram) {
    SendFormatted("0xC0 0x42 %h %c %*s",
                  {keyNumber, algorithm, static_cast<int32_t>(cryptogram.size()), cryptogram}, -1);
    ParseResponse(nullptr);
}

int32_t SelvandorInterface::InternalAuthenticate(uint8_t algorithm, uint16_t keyNumber,
                                                 std::span<uint8_t> challenge) {
    const auto n = static_cast<int32_t>(challenge.size());
    SendFormatted("0xC0 0x44 %h %c %*s", {keyNumber, algorithm, n, std::span<const uint8_t>(challenge)}, n);
    if (responseLength > n) Fail(cardcomm::swResponseTooLong);
    // The answer overwrites the challenge in place. If it is shorter, the bytes behind it are
    // still those of the challenge, so callers must use the returned length.
    std::copy_n(buffer.begin(), responseLength, challenge.begin());
    return responseLength;
}

void SelvandorInterface::Verify(uint16_t keyNumber, std::span<const uint8_t> bytes) {
    SendFormatted("0xC0 0x46 %h %*s", {keyNumber, static_cast<int32_t>(bytes.size()), bytes}, -1);
    ParseResponse(nullptr);
}

// ---- Components and load sequences -----------------------------------------------------------

void SelvandorInterface::NamedComponentCommand(std::string_view name) {
    SendFormatted("0xC0 0xA0 0 0 %s", {name}, -1);
    ParseResponse(nullptr);
}

uint16_t SelvandorInterface::CreateComponent(uint8_t type, std::string_view name,
                                             std::span<const uint8_t> attributes,
                                             std::span<const uint8_t> data) {
    // Name and attributes each follow a length byte, and the data is the rest of the field. The
    // attribute size is therefore passed twice: once as that length byte and once as the count of
    // the %*s field.
    SendFormatted("0xC0 0xA2 %c 0 %c %s %c %*s %*s",
                  {type, static_cast<int32_t>(name.size()), name, static_cast<int32_t>(attributes.size()),
                   static_cast<int32_t>(attributes.size()), attributes, static_cast<int32_t>(data.size()), data},
                  2);
    uint16_t id = 0;
    ParseResponse("%h", {&id});
    return id;
}

void SelvandorInterface::ComponentIdCommand(uint16_t id) {
    SendFormatted("0xC0 0xA4 %h", {id}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::WriteComponentAttributes(uint16_t id, std::span<const uint8_t> bytes) {
    SendFormatted("0xC0 0xA6 %h %*s", {id, static_cast<int32_t>(bytes.size()), bytes}, -1);
    ParseResponse(nullptr);
}

int32_t SelvandorInterface::ReadComponentAttributes(uint16_t id, std::span<uint8_t> out) {
    SendFormatted("0xC0 0xA8 %h", {id}, 0);
    ParseResponse("%b", {out});
    // This is the length of the card's answer, with the bytes themselves placed in out.
    return responseLength;
}

void SelvandorInterface::WriteComponentData(uint16_t id, std::span<const uint8_t> bytes) {
    SendFormatted("0xC0 0xAA %h %*s", {id, static_cast<int32_t>(bytes.size()), bytes}, -1);
    ParseResponse(nullptr);
}

int32_t SelvandorInterface::ReadComponentData(uint16_t id, std::span<uint8_t> out) {
    SendFormatted("0xC0 0xAC %h", {id}, 0);
    ParseResponse("%b", {out});
    return responseLength;
}

uint16_t SelvandorInterface::FindComponent(uint8_t type, std::string_view name) {
    SendFormatted("0xC0 0xAE %c 0 %s", {type, name}, 2);
    uint16_t id = 0;
    ParseResponse("%h", {&id});
    return id;
}

int32_t SelvandorInterface::ComponentName(uint16_t id, std::span<char> text) {
    SendFormatted("0xC0 0xB0 %h", {id}, 0);
    ParseResponse("%s", {text});
    return responseLength;
}

void SelvandorInterface::GrantPrivilege(uint16_t privilegeId, std::string_view fileName) {
    SendFormatted("0xC0 0xB2 %h %s", {privilegeId, fileName}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::AuthenticateFile(uint16_t keyId, uint8_t algorithm, std::string_view fileName,
                                          std::span<const uint8_t> signature) {
    // The file name carries its length because the signature follows it directly, and the card
    // could not otherwise tell where one ends and the other starts.
    SendFormatted("0xC0 0xB4 %h %c %c %s %*s",
                  {keyId, algorithm, static_cast<int32_t>(fileName.size()), fileName,
                   static_cast<int32_t>(signature.size()), signature},
                  -1);
    ParseResponse(nullptr);
}

int32_t SelvandorInterface::ComponentList(uint8_t startIndex, std::string_view name,
                                          std::span<uint16_t> values, int maxCount) {
    SendFormatted("0xC0 0xB6 %c 0 %s", {startIndex, name}, maxCount & 0xFF);
    const int32_t length = responseLength;
    // Each entry is two bytes, so an odd length cannot be a list. A maxCount of 0 sets no limit on
    // the answer, and only the size of values then bounds it.
    if (length % 2 != 0 || (maxCount != 0 && length > 2 * maxCount)) Fail(cardcomm::swUnexpectedResponse);
    const size_t count = static_cast<size_t>(length / 2);
    // Checked before the loop, so a list that does not fit leaves values unchanged.
    if (count > values.size()) Fail(cardcomm::swResponseTooLong);
    // The high byte comes first: 00 12 01 02 gives 0x0012 and 0x0102, and the function returns 2.
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint16_t>(buffer[2 * i] << 8 | buffer[2 * i + 1]);
    return static_cast<int32_t>(count);
}

void SelvandorInterface::LoadSequence(uint8_t phase) {
    SendFormatted("0xC0 0xB8 %c 0", {phase}, -1);
    ParseResponse(nullptr);
}

void SelvandorInterface::SecureTransport(uint16_t keyNumber, uint8_t algorithm, std::span<const uint8_t> bytes) {
    // Key number 0 selects the form without data; the algorithm and the bytes are then ignored.
    if (keyNumber == 0) {
        SendFormatted("0xC0 0xBA 0 0", {}, -1);
    } else {
        SendFormatted("0xC0 0xBA %h %c %*s", {keyNumber, algorithm, static_cast<int32_t>(bytes.size()), bytes}, -1);
    }
    ParseResponse(nullptr);
}

}  // namespace machine
