// Arbitrary bytes as the card's answer (data, then SW1 SW2) to every card operating-system and
// card-file command that takes an answer apart: each answer must be refused with a status word or
// a file error, never read or written past the caller's buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"

using namespace machine;

namespace {

// Answers every command with the same bytes.
class AnswerReader : public cardcomm::ProcessorCardReader {
public:
    explicit AnswerReader(std::vector<uint8_t> answer) : answer(std::move(answer)) {
        leAdjustment = false;
        cardState = csCardReset;
    }
    void Open() override {}
    void PowerDown() override {}
    void CheckCard() override {}
    void ResetCard() override { cardState = csCardReset; }
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        if (answer.size() > capacity) throw cardcomm::CommsException(cardcomm::swResponseTooLong);
        if (!answer.empty()) std::memcpy(buffer, answer.data(), answer.size());
        length = static_cast<uint16_t>(answer.size());
    }
    std::vector<uint8_t> answer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    SelvandorInterface card;
    card.EnterReader(201, std::make_unique<AnswerReader>(std::vector<uint8_t>(data, data + size)));
    card.readerNumber = 201;
    // One open card file, so that the file operations reach the card.
    card.cardFiles[0] = {7, 201};

    uint8_t text[6];
    int32_t length = sizeof text;
    uint16_t a = 0, b = 0;
    uint8_t four[4] = {1, 2, 3, 4};
    uint16_t values[3];
    char name[5];
    std::array<uint8_t, 7> locks;
    const std::function<void()> calls[] = {
        [&] { card.GetState(text, length); },
        [&] { card.GetEepromSize(a, b); },
        [&] { card.ReadEeprom(0, std::span<uint8_t>(four, 3)); },
        [&] { card.ComponentList(0, "A", values, 2); },
        [&] { card.ComponentName(1, name); },
        [&] { card.GetApplicationId(name); },
        [&] { card.GetApplicationIdBytes(0, 0, four); },
        [&] { card.GetChallenge(four); },
        [&] { card.InternalAuthenticate(0x22, 1, four); },
        [&] { card.Echo(0, four, 2, 4); },
        [&] { card.StartEncryptionRandom(0x22, 1, four); },
        [&] { card.ReadComponentData(1, std::span<uint8_t>(four, 2)); },
        [&] { card.OpenCardFile("F", 0x35, 0); },
        [&] { card.CardDirFile("*", 1); },
        [&] { card.CardCurDir(); },
        [&] { card.GetCardFileLocks("F", locks); },
        [&] { card.ReadCardFile(1, std::span<uint8_t>(four, 3)); },
        [&] { card.CardFileLength(1); },
    };
    for (const auto& call : calls) {
        try {
            call();
        } catch (const cardcomm::CommsException&) {
        } catch (const cardcomm::FileException&) {
        }
        card.cardFiles[0] = {7, 201};
    }
    return 0;
}
