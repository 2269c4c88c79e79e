// The terminal's card-file calls (machine::SelvandorInterface) against an emulated card on one
// reader, with the helpers the card file-system tests of every card share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"

namespace cardtest {

// Open-mode bytes: the mode in the high nibble (3 Input, 4 Output, 2 Binary), the access in
// bits 2-3.
constexpr uint8_t kFsInput = 0x34, kFsOutput = 0x48, kFsBinary = 0x2C;

// The file error that `action` raises, 0 when it raises none.
inline int FileError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const cardcomm::FileException& e) {
        return e.code;
    }
    return 0;
}

inline std::vector<uint8_t> FsPattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + 7 * i);
    return bytes;
}

// The terminal's card interface with the reader entered under `readerNumber` and the card reset;
// files written and read in pieces of 200 bytes.
struct FileCardTerminal {
    FileCardTerminal(int readerNumber, std::unique_ptr<ChipCardReader> owned)
    {
        reader = owned.get();
        card.EnterReader(readerNumber, std::move(owned));
        card.readerNumber = readerNumber;
        card.ResetCard();
    }

    std::vector<uint8_t> Read(int number, size_t n)
    {
        std::vector<uint8_t> out(n);
        card.ReadCardFile(number, out);
        return out;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const int f = card.OpenCardFile(name, kFsOutput, 0);
        for (size_t at = 0; at < bytes.size(); at += 200)
            card.PutCardFile(f, std::span(bytes).subspan(at, std::min<size_t>(200, bytes.size() - at)));
        card.CloseCardFile(f);
    }
    std::vector<uint8_t> ReadAll(const std::string& name, size_t n)
    {
        const int f = card.OpenCardFile(name, kFsInput, 0);
        std::vector<uint8_t> out;
        for (size_t at = 0; at < n; at += 200) {
            const auto part = Read(f, std::min<size_t>(200, n - at));
            out.insert(out.end(), part.begin(), part.end());
        }
        card.CloseCardFile(f);
        return out;
    }

    machine::SelvandorInterface card;
    ChipCardReader* reader = nullptr;
};

}  // namespace cardtest
