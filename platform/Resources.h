// Resources carried by an executable: on Linux the program file (an ELF) is followed by a payload
// and a 16-byte trailer: the 8-byte magic "VQRSRC01", the payload's offset in the file and its
// length (both 32-bit little-endian). The payload is a resource directory laid out as a PE
// resource section (three levels: type, name, language), with every data address relative to
// the start of the payload plus a section address that the builder chooses (0 here).
#pragma once

#include "platform/AtomicFile.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class PayloadStatus {
    Ok,
    NoPayload,  // no trailer, or one whose offset and length do not fit the file
    ReadError,  // the file could not be opened or read
};

// Reads the payload appended to the executable at `path`. A payload longer than `maxLength` is
// not read (NoPayload), so a damaged trailer cannot make the reader allocate what it names.
PayloadStatus ReadExecutablePayload(const std::string& path, std::vector<uint8_t>& payload,
                                    uint32_t maxLength = 0xFFFFFFFFu);
// The running program's own payload (through /proc/self/exe).
PayloadStatus ReadOwnPayload(std::vector<uint8_t>& payload, uint32_t maxLength = 0xFFFFFFFFu);

// Writes `stub` without any payload it already carries, then `payload` and its trailer, to
// `target` (through AtomicFile) with the run bits set. False with a reason in `error` on failure;
// `status` (when given) tells a target that could not be created or opened (CannotCreate,
// TargetIsFolder) from one that could not be written (CannotWrite and the rest); a stub that
// cannot be read is CannotCreate.
bool WriteExecutableWithPayload(const std::string& stub, std::span<const uint8_t> payload,
                                const std::string& target, std::string* error,
                                AtomicFile::Status* status = nullptr);

// One named item of a resource type.
struct ResourceItem {
    std::string name;  // ASCII
    std::vector<uint8_t> data;
};

// Builds a resource directory with one named type and its named items (sorted by name, as the
// format requires), language 0, every name string and every item starting at a multiple of 4.
// Data addresses are the items' offsets plus `sectionAddress`.
std::vector<uint8_t> BuildResourceTree(std::string_view type, std::vector<ResourceItem> items,
                                       uint32_t sectionAddress, uint32_t timeStamp);

enum class ResourceLookup { Found, NotFound, Malformed };

// Finds the item `name` of type `type` (names compare as ASCII without case, as Windows does);
// `data` then views the bytes inside `tree`. Every offset is checked against the tree's size.
ResourceLookup FindResource(std::span<const uint8_t> tree, uint32_t sectionAddress,
                            std::string_view type, std::string_view name,
                            std::span<const uint8_t>& data);

}  // namespace platform
