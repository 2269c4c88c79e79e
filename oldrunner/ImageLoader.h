// Loading the program image that the runner carries as resources of type "VQIR" (VERS, VMTP,
// CODE, DATA, EEPR and the optional LIBR), all numbers little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "oldrunner/TerminalMachine.h"

#include "errors/Errors.h"

namespace oldrunner {

// Load error codes (the kit's file errors; their messages: ImageLoadErrorText).
enum LoadError : int {
    kLoadFileNotFound = cardcomm::feFileNotFound,
    kLoadReadError = cardcomm::feReadError,
    kLoadNoMemory = cardcomm::feOutOfMemory,
    kLoadUnknownVersion = cardcomm::feUnknownVersion,
    kLoadObsoleteVersion = cardcomm::feObsoleteVersion,
    kLoadWrongType = cardcomm::feMachineType,
    kLoadNotImage = cardcomm::feNotVQFile,
    kLoadBadFile = cardcomm::feBadVQFile,
    kLoadUnsupportedLibraryVersion = cardcomm::feUnsupportedLibrary,
};

// Finds a resource of the running executable's payload.
class ResourceSource {
public:
    virtual ~ResourceSource() = default;
    // 0 with the bytes, 105 when missing or empty, 8 when it cannot be read.
    virtual int LoadResourceBlock(std::string_view name, std::span<const uint8_t>& bytes) = 0;
};

// Resources from a resource tree in memory (the payload of an executable).
class TreeResources : public ResourceSource {
public:
    explicit TreeResources(std::span<const uint8_t> tree) : tree_(tree) {}
    int LoadResourceBlock(std::string_view name, std::span<const uint8_t>& bytes) override;

private:
    std::span<const uint8_t> tree_;
};

// Builds the machine from the resources; 0 or a load error code.
int LoadImage(ResourceSource& resources, std::unique_ptr<TerminalMachine>& machine);
// The same from the running executable's own payload (/proc/self/exe).
int LoadEmbeddedImage(std::unique_ptr<TerminalMachine>& machine);

// The message of a load error for the program at `path` ("Terminal" programs); empty for 0.
std::string ImageLoadErrorText(int code, const std::string& path, const std::string& kind);

}  // namespace oldrunner
