// The runner's terminal machine: loads the one terminal program that an executable carries in its
// payload (platform/Resources.h), the items "VERS", "VMTP", "CODE", "DATA" and "EEPR" of the
// resource type "VQIR" that the compiler's executable writer puts there.
#pragma once

#include "machine/TerminalMachine.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace runner {

// The largest payload the runner reads: far more than any terminal program's 64 KB of code and
// two 64 KB areas with their segment headers need, so that a damaged trailer cannot make the
// runner read or allocate whatever it names.
inline constexpr uint32_t MaxPayloadLength = 1u << 20;

// The program resources of a payload.
class ProgramResources {
public:
    explicit ProgramResources(std::vector<uint8_t> payload) : payload_(std::move(payload)) {}
    // The bytes of the item: FileException feBadVQFile when it is missing, empty or the
    // directory that leads to it is damaged.
    std::span<const uint8_t> Find(std::string_view name) const;

private:
    std::vector<uint8_t> payload_;
};

// Reads the running program's own payload: FileException feReadError when the file cannot be
// read, feBadVQFile when it carries no payload or one longer than MaxPayloadLength.
ProgramResources ReadOwnProgramResources();

class ResourceTerminalMachine : public machine::TerminalMachine {
public:
    // Loads code, RAM and EEPROM areas and the console size from the resources; every length and
    // address is checked against the item and the 64 KB memory. Raises FileException: the version
    // checks' feUnknownVersion and feObsoleteVersion, feMachineType for a program that is not a
    // terminal program, feBadVQFile for anything else that does not fit.
    void LoadFromResources(const ProgramResources& resources);

    // The program's EEPROM cannot be written back into the executable: P-code error 3.
    void WriteBackEeprom() override;

    // From a four-byte "VMTP"; 0 for the console's default size.
    int32_t consoleColumns = 0, consoleRows = 0;

private:
    // A segment list: its area [start, end) is filled, then its blocks are applied.
    void LoadArea(std::span<const uint8_t> item, uint8_t fill, uint16_t& start, uint16_t& end);
};

}  // namespace runner
