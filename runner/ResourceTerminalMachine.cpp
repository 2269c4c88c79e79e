#include "runner/ResourceTerminalMachine.h"

#include "errors/Errors.h"
#include "machine/ImageFileReader.h"
#include "platform/Resources.h"

#include <cstring>
#include <memory>
#include "platform/ZeroedBytes.h"

namespace runner {

using cardcomm::FileException;

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::span<const uint8_t> ProgramResources::Find(std::string_view name) const {
    std::span<const uint8_t> data;
    if (platform::FindResource(payload_, 0, "VQIR", name, data) != platform::ResourceLookup::Found ||
        data.empty())
        throw FileException(cardcomm::feBadVQFile);
    return data;
}

ProgramResources ReadOwnProgramResources() {
    std::vector<uint8_t> payload;
    switch (platform::ReadOwnPayload(payload, MaxPayloadLength)) {
    case platform::PayloadStatus::Ok: break;
    case platform::PayloadStatus::NoPayload: throw FileException(cardcomm::feBadVQFile);
    case platform::PayloadStatus::ReadError: throw FileException(cardcomm::feReadError);
    }
    return ProgramResources(std::move(payload));
}

void ResourceTerminalMachine::LoadFromResources(const ProgramResources& resources) {
    const auto vers = resources.Find("VERS");
    if (vers.size() != 4) throw FileException(cardcomm::feBadVQFile);
    machine::CheckImageVersion(vers[0], vers[1], vers[2], vers[3]);

    const auto vmtp = resources.Find("VMTP");
    if ((vmtp.size() != 2 && vmtp.size() != 4) || vmtp[0] != 0 || vmtp[1] != 0)
        throw FileException(cardcomm::feMachineType);
    consoleColumns = vmtp.size() == 4 ? vmtp[2] : 0;
    consoleRows = vmtp.size() == 4 ? vmtp[3] : 0;

    // The code: entry address, then at most 64 KB of P-code. The buffer holds all 64 KB that a
    // 16-bit PC reaches, zero behind the program.
    const auto code = resources.Find("CODE");
    if (code.size() < 2 || code.size() - 2 > MemorySize) throw FileException(cardcomm::feBadVQFile);
    auto bytes = platform::ZeroedBytes(MemorySize);
    std::memcpy(bytes.get(), code.data() + 2, code.size() - 2);
    AdoptCode(std::move(bytes));
    codeLength = uint32_t(code.size() - 2);
    entryPc = Le16(code.data());

    // The RAM area: zeros, then the initial-value blocks (kept for every later Reset); the
    // EEPROM area: erased bytes, then its blocks.
    const auto data = resources.Find("DATA");
    LoadArea(data, 0x00, dataStart, ramEnd);
    dataSection.assign(data.begin(), data.end());
    LoadArea(resources.Find("EEPR"), 0xFF, eepromStart, eepromEnd);

    // The heap bounds: the first three words of the data area (big-endian), as after loading an
    // image file.
    if (uint32_t(dataStart) + 6 > MemorySize) throw FileException(cardcomm::feBadVQFile);
    const uint8_t* words = memory + dataStart;
    ramHeapStart = uint16_t(words[0] << 8 | words[1]);
    ramEnd = uint16_t(words[2] << 8 | words[3]);
    eepromHeapStart = uint16_t(words[4] << 8 | words[5]);
    stackLimit = dataStart;
    pc = entryPc;
    executionState = machine::msReset;
}

void ResourceTerminalMachine::LoadArea(std::span<const uint8_t> item, uint8_t fill, uint16_t& start,
                                       uint16_t& end) {
    if (item.size() < 6) throw FileException(cardcomm::feBadVQFile);
    start = Le16(item.data());
    const uint32_t limit = uint32_t(start) + Le16(item.data() + 2);
    if (limit > 0xFFFF) throw FileException(cardcomm::feBadVQFile);
    end = uint16_t(limit);
    std::memset(memory + start, fill, end - start);
    LoadDataBlocks(item.data(), item.size());
}

void ResourceTerminalMachine::WriteBackEeprom() {
    RaisePCodeError(cardcomm::pcNotImplemented);
}

}  // namespace runner
