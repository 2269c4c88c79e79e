// A reader of the terminal side whose line ends at the serial ROM routines of an SLE44 chip with
// a card operating-system image (an Ambrel image, or the chip of a card that an edition built):
// the kit's own reader code (ATR evaluation, PPS, T=0 and T=1) talks to the emulated card as to a
// real one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ImageBChip.h"
#include "cardcomm/Reader.h"
#include "cardcomm/T1.h"
#include "errors/Errors.h"
#include "cardsim/AtmelChip.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/ScriptedCardReader.h"

namespace cardtest {

using cardcomm::CommsException;
using cardcomm::ProcessorCardReader;
using cardcomm::T0T1Protocol;
using cardcomm::swBadATR;
using cardcomm::swCardNotReset;
using cardcomm::swCardTimedOut;
using cardcomm::swPTSError;
using cardsim::SLEChip;

// A reader whose I/O line ends at the serial ROM routines of an emulated chip running the card
// operating system. Every exchange puts the terminal's bytes into the chip's receive queue and
// runs the chip until it waits for a byte that is not there; what it sent meanwhile is the
// answer. A card that sends nothing times out, as on a real line.
class ChipCardReader : public ProcessorCardReader, private ContactLine {
public:
    // capabilities: the rate flags handed to the PPS negotiation after every reset.
    ChipCardReader(uint8_t variant, std::map<uint32_t, uint8_t> extraEeprom, uint16_t capabilities)
        : variant_(variant), extraEeprom_(std::move(extraEeprom)), capabilities_(capabilities)
    {
    }
    // The chip of a simulated card as its edition built it (an 8051 chip, or the AT90SC3232C of
    // a Sorvik card); the reader keeps the card, so that the test can ask the edition about it.
    ChipCardReader(std::unique_ptr<cardsim::SelvandorMachine> card, uint16_t capabilities)
        : capabilities_(capabilities), card_(std::move(card))
    {
        chip_ = card_->chip.get();
        if (dynamic_cast<cardsim::_8051Chip*>(chip_) == nullptr && dynamic_cast<cardsim::AtmelChip*>(chip_) == nullptr)
            ADD_FAILURE() << "the card has neither an 8051 chip nor the AT90SC3232C";
        else
            chip_->readerInterface = this;
    }

    // ---- CardReader ---------------------------------------------------------------------------
    void Open() override {}
    // The chip and its EEPROM stay; the next reset starts the card again.
    void PowerDown() override { cardState = csNoCard; }
    void CheckCard() override
    {
        if (cardState == csNoCard)
            cardState = csCardPresent;
    }

    // ---- ProcessorCardReader ------------------------------------------------------------------
    // Resets the chip (built as the edition builds it on the first reset), reads the ATR, lets the protocol layer
    // evaluate it and negotiate, card state 2.
    void ResetCard() override
    {
        if (!chip_)
            BuildChip();
        chip_->Reset();
        const Bytes answer = Exchange(nullptr, 0);
        if (answer.empty() || answer.size() > MaxAtrLength)
            throw CommsException(swBadATR);
        std::memcpy(atr, answer.data(), answer.size());
        atrLength = static_cast<uint16_t>(answer.size());
        T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, static_cast<uint16_t>(number), 255,
                                    true, manager);
        protocol->reader = this;
        T0T1Protocol::NegotiatePps(protocol, capabilities_);
        cardState = csCardReset;
    }

    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override
    {
        if (!protocol)
            throw CommsException(swCardNotReset);
        protocol->Transmit(buffer, length, capacity);
    }

    void ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint16_t capacity, uint32_t,
                         uint32_t) override
    {
        Bytes sent(block, block + length);
        if (terminalBlocks.size() == garbleToCard && !sent.empty())
            sent.back() ^= 0x5A;
        terminalBlocks.push_back(sent);
        Bytes answer = Exchange(sent.data(), sent.size());
        if (answer.empty())
            throw CommsException(swCardTimedOut);
        cardBlocks.push_back(answer);
        if (cardBlocks.size() - 1 == garbleToTerminal)
            answer.back() ^= 0x5A;
        std::memcpy(receive, answer.data(), std::min<size_t>(answer.size(), capacity));
        receivedLength = static_cast<uint16_t>(answer.size());
    }

    void ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                     uint16_t& answerLength, uint32_t, uint32_t) override
    {
        ppsRequests.emplace_back(request, request + length);
        const Bytes got = Exchange(request, length);
        if (got.empty())
            throw CommsException(swCardTimedOut);
        if (got.size() > answerLength)
            throw CommsException(swPTSError);
        std::memcpy(answer, got.data(), got.size());
        answerLength = static_cast<uint16_t>(got.size());
    }

    void ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                     uint16_t& receivedLength, uint32_t, uint32_t) override
    {
        const Bytes got = Exchange(bytes, length);
        receivedLength = static_cast<uint16_t>(std::min<size_t>(got.size(), receivedLength));
        std::memcpy(receive, got.data(), receivedLength);
    }

    void ExtendWaitingTime(uint32_t) override {}

    // T=0: the header goes out alone and the card answers with its procedure byte (the
    // instruction byte: the data may follow, or they come back behind it) or a status word.
    // Null procedure bytes (0x60: the card asks for more time) are dropped, as a reader does,
    // and counted.
    void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t) override
    {
        const uint8_t command[5] = {header[0], header[1], header[2], header[3], 0};
        Bytes answer = ExchangeT0(command, 5);
        if (answer.size() == 3 && IsProcedureByte(answer[0], header[1]))
            answer.erase(answer.begin());
        StatusWord(answer, response);
    }

    void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t) override
    {
        Bytes answer = ExchangeT0(header, 5);
        if (answer.size() == 1 && IsProcedureByte(answer[0], header[1]))
            answer = ExchangeT0(header + 5, header[4]);
        StatusWord(answer, response);
    }

    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t) override
    {
        const size_t le = header[4] == 0 ? 256 : header[4];
        const Bytes answer = ExchangeT0(header, 5);
        if (IsProcedureByte(answer[0], header[1])) {
            if (answer.size() != le + 3)
                throw CommsException(cardcomm::swT0Error);
            std::memcpy(receive, answer.data() + 1, le + 2);
            return static_cast<uint16_t>(le + 2);
        }
        StatusWord(answer, receive);
        return 2;
    }

    // Every T=0 exchange: what the terminal sent, what the card answered (null bytes included).
    std::vector<std::pair<Bytes, Bytes>> t0Exchanges;
    size_t nullBytes = 0;

    // A trace of the card operating system's EEPROM writes: each time the 8051 chip reaches the
    // entry of the system's EEPROM writer (a chip code address), the address (DPTR), the count
    // (R2 of bank 0, 0 for 256) and the bytes (from the internal RAM at R0) it is given. Every
    // EEPROM write of the system goes through it.
    struct EepromWrite {
        uint32_t address;
        unsigned count;
        Bytes bytes;
    };
    void TraceEepromWrites(uint32_t writerEntry)
    {
        writerEntry_ = writerEntry;
        eepromWrites.clear();
    }
    std::vector<EepromWrite> eepromWrites;
    // Every byte of the card's EEPROM (0x8000 up to `last`) that the chip changed, whoever wrote
    // it: the EEPROM is compared with its copy at each entry of the system's EEPROM writer (the
    // trace above, which must be set) and whenever the card waits for the terminal, so that a
    // byte written and later erased again is seen too.
    struct EepromChange {
        uint32_t address;
        uint8_t before;
        uint8_t after;
    };
    // `memory`: the card's EEPROM from 0x8000 where the simulated card keeps it (image M), else
    // the chip's bytes at the card's addresses.
    void WatchEeprom(uint32_t writerEntry, uint32_t last, const uint8_t* memory = nullptr)
    {
        TraceEepromWrites(writerEntry);
        watched_ = memory;
        eepromCopy_.clear();
        for (uint32_t a = 0x8000; a <= last; ++a)
            eepromCopy_.push_back(WatchedByte(a));
        eepromChanges.clear();
    }
    std::vector<EepromChange> eepromChanges;
    // The card loses its power when the writer is entered with this many writes traced: that write
    // and everything behind it are not made, and the exchange fails as a card that went silent.
    size_t cutAtWrite = SIZE_MAX;

    // The block of this number (counted in terminalBlocks, cardBlocks) gets a bad check byte
    // on the line, as noise would leave it.
    size_t garbleToCard = SIZE_MAX;
    size_t garbleToTerminal = SIZE_MAX;

    std::vector<Bytes> terminalBlocks;
    std::vector<Bytes> cardBlocks;
    std::vector<Bytes> ppsRequests;

    // The emulated 8051 chip, once the first reset has built it (none on the AT90SC3232C).
    cardsim::_8051Chip* Chip() { return dynamic_cast<cardsim::_8051Chip*>(chip_); }
    // The simulated card, when the reader was given one.
    cardsim::SelvandorMachine* Card() { return card_.get(); }

private:
    // ---- The chip's side of the line ----------------------------------------------------------
    void SendByte(uint8_t byte) override { output_.push_back(byte); }
    uint8_t ReceiveByte() override
    {
        // Run stops the chip before it asks for a byte that is not there.
        if (position_ >= input_.size())
            throw CommsException(swCardTimedOut);
        return input_[position_++];
    }
    void FlushInput() override { position_ = input_.size(); }
    unsigned PendingInput() override
    {
        return static_cast<unsigned>(input_.size() - position_);
    }

    void BuildChip()
    {
        auto chip = BuildCardOsChip(variant_);
        for (const auto& [address, value] : extraEeprom_)
            *CardEepromByte(*chip, address) = value;
        chip->readerInterface = this;
        ownedChip_ = std::move(chip);
        chip_ = ownedChip_.get();
    }

    static bool IsProcedureByte(uint8_t byte, uint8_t ins) { return ((byte ^ ins) & 0xFE) == 0; }

    Bytes ExchangeT0(const uint8_t* bytes, size_t n)
    {
        Bytes answer = Exchange(bytes, n);
        t0Exchanges.emplace_back(Bytes(bytes, bytes + n), answer);
        size_t nulls = 0;
        while (nulls < answer.size() && answer[nulls] == 0x60)
            ++nulls;
        nullBytes += nulls;
        answer.erase(answer.begin(), answer.begin() + static_cast<long>(nulls));
        if (answer.empty())
            throw CommsException(swCardTimedOut);
        return answer;
    }

    // A status word alone: SW1 0x6X or 0x9X.
    static void StatusWord(const Bytes& answer, uint8_t* response)
    {
        if (answer.size() != 2 || ((answer[0] >> 4) != 6 && (answer[0] >> 4) != 9))
            throw CommsException(cardcomm::swT0Error);
        response[0] = answer[0];
        response[1] = answer[1];
    }

    Bytes Exchange(const uint8_t* bytes, size_t n)
    {
        if (!chip_)
            throw CommsException(swCardNotReset);
        input_.assign(bytes, bytes + n);
        position_ = 0;
        output_.clear();
        const ByteWaitCheck waitsForByte(*chip_);
        try {
            // The AT90SC3232C's step is inlined into the loop; the 8051 chips step through the
            // processor's interface.
            if (auto* atmel = dynamic_cast<cardsim::AtmelChip*>(chip_))
                RunUntilInputWait(*atmel, waitsForByte);
            else
                RunUntilInputWait(*chip_, waitsForByte);
        } catch (const cardcomm::FatalError& e) {
            ADD_FAILURE() << "the chip stopped at 0x" << std::hex << chip_->pc << ": " << e.text;
            throw CommsException(swCardTimedOut);
        } catch (const cardcomm::ExecutionException& e) {
            ADD_FAILURE() << "the chip stopped at 0x" << std::hex << chip_->pc << " with state "
                          << std::dec << e.state;
            throw CommsException(swCardTimedOut);
        }
        if (auto* c8051 = dynamic_cast<cardsim::_8051Chip*>(chip_)) {
            EXPECT_LT(c8051->highestSp, 0x20) << "hardware stack overflow";
        }
        return output_;
    }

    // Runs the chip until it waits for a byte that the terminal has not sent. The loop asks
    // after every instruction, so everything it needs is at hand without a call.
    template <class Chip>
    void RunUntilInputWait(Chip& chip, const ByteWaitCheck& waitsForByte)
    {
        const bool tracing = writerEntry_.has_value();
        const uint32_t writerEntry = tracing ? *writerEntry_ : 0;
        for (long step = 0;; ++step) {
            if (waitsForByte() && position_ == input_.size()) {
                CompareEeprom();
                return;
            }
            if (step == 20'000'000) {
                ADD_FAILURE() << "the card never came back to wait for input";
                throw CommsException(swCardTimedOut);
            }
            if (tracing && chip.pc == writerEntry) {
                TraceEepromWrite();
                CompareEeprom();
            }
            chip.Step();
        }
    }

    // The EEPROM writer of the 8051 card operating system is about to run: its address, count
    // and bytes.
    void TraceEepromWrite()
    {
        if (auto* c = dynamic_cast<cardsim::_8051Chip*>(chip_)) {
            if (eepromWrites.size() == cutAtWrite)
                throw CommsException(swCardTimedOut);
            const unsigned count = c->internalRam[2] ? c->internalRam[2] : 256u;
            Bytes bytes;
            for (unsigned i = 0; i < count; ++i)
                bytes.push_back(c->internalRam[(c->internalRam[0] + i) & 0xFF]);
            eepromWrites.push_back({uint32_t(c->sfr[0x83] << 8 | c->sfr[0x82]), count, bytes});
        }
    }

    uint8_t WatchedByte(uint32_t address) { return watched_ ? watched_[address - 0x8000] : *CardEepromByte(*chip_, address); }
    void CompareEeprom()
    {
        for (uint32_t i = 0; i < eepromCopy_.size(); ++i) {
            const uint8_t now = WatchedByte(0x8000 + i);
            if (now != eepromCopy_[i]) {
                eepromChanges.push_back({0x8000 + i, eepromCopy_[i], now});
                eepromCopy_[i] = now;
            }
        }
    }

    Bytes eepromCopy_;
    const uint8_t* watched_ = nullptr;
    uint8_t variant_ = 0;
    std::map<uint32_t, uint8_t> extraEeprom_;
    uint16_t capabilities_;
    std::unique_ptr<cardsim::SelvandorMachine> card_;
    std::unique_ptr<cardsim::_8051Chip> ownedChip_;
    cardsim::Processor* chip_ = nullptr;
    Bytes input_;
    size_t position_ = 0;
    Bytes output_;
    std::optional<uint32_t> writerEntry_;
};

// The chip code address of the system's EEPROM writer of images C, T and P (the entry that
// ChipCardReader::TraceEepromWrites and WatchEeprom take).
inline uint32_t EepromWriterEntry(uint8_t variant)
{
    if (IsImageT(variant))
        return MapSymbol(CARDOS_IMAGE_T_MAP, "_t_ee_write");
    if (IsImageP(variant))
        return CARDOS_P_CODE_BANK + MapSymbol(CARDOS_IMAGE_P_MAP, "_p_ee_write");
    return MapSymbol(CARDOS_IMAGE_C_MAP, "_ee_write");
}

// One command through the reader's full command path; the response with its status word.
inline Bytes Send(ChipCardReader& reader, const Bytes& command)
{
    testsupport::PlainEncryptionParameters plain;
    Bytes buffer = command;
    buffer.resize(400);
    uint16_t length = static_cast<uint16_t>(command.size());
    reader.SendCommand(plain, buffer.data(), length, static_cast<uint16_t>(buffer.size()));
    buffer.resize(length);
    return buffer;
}

// Bytes put on the line as they are, past the protocol layer; what the card sent back.
inline Bytes SendRaw(ChipCardReader& reader, const Bytes& bytes)
{
    uint8_t answer[300];
    uint16_t length = sizeof answer;
    reader.ExchangeRaw(bytes.data(), static_cast<uint16_t>(bytes.size()), answer, length, 0, 0);
    return Bytes(answer, answer + length);
}

}  // namespace cardtest
