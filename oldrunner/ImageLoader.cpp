/*
 * Turns a set of named binary resources into a machine ready to run, or into a numeric error code.
 * LoadImage checks version and machine type first, then fills code, RAM and EEPROM, takes the heap
 * limits from the data just loaded, and binds the libraries last. Lengths inside a block are
 * compared with the bytes left before they are used. TreeResources supplies the blocks as spans
 * into a payload, which must stay alive until loading ends. ImageLoadErrorText turns the codes
 * into messages.
 */
#include "oldrunner/ImageLoader.h"

#include "oldrunner/Libraries.h"

#include "platform/Resources.h"

#include <vector>

namespace oldrunner {

namespace {

constexpr int kMaxImageMajor = 3, kMinImageMinor = 20;   // oldest image format: 3.20
constexpr int kRunnerMajor = 3, kRunnerMinor = 21;       // this runner: 3.21

uint16_t Le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

bool NeedsNewerRunner(uint8_t major, uint8_t minor) {
    return major > kRunnerMajor || (major == kRunnerMajor && minor > kRunnerMinor);
}

// Applies the segments of an initialised-memory block; the caller has read base and length.
int LoadSegments(TerminalMachine& machine, std::span<const uint8_t> block) {
    // LoadArea has made sure of at least 6 bytes, so the count at offset 4 can be read. From there
    // at never passes block.size(), so the subtractions below cannot wrap.
    size_t at = 4;
    const uint16_t count = Le16(block, at);
    at += 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (block.size() - at < 4) return kLoadBadFile;
        const uint16_t address = Le16(block, at), length = Le16(block, at + 2);
        at += 4;
        if (block.size() - at < length) return kLoadBadFile;
        // A segment running past the top of the 64 KB memory is a malformed image.
        if (uint32_t(address) + length > VirtualMachine::kMemorySize) return kLoadBadFile;
        machine.CopyToMemory(address, block.data() + at, length);
        at += length;
    }
    return at == block.size() ? 0 : int(kLoadBadFile);
}

// Reads one initialised-memory block: clears (DATA) or erases (EEPR) the area first.
int LoadArea(TerminalMachine& machine, std::span<const uint8_t> block, uint8_t fill,
             uint16_t& base, uint16_t& end) {
    // Base, length and segment count take 2 bytes each, so a block without segments is exactly 6
    // bytes long.
    if (block.size() < 6) return kLoadBadFile;
    base = Le16(block, 0);
    const uint16_t length = Le16(block, 2);
    end = uint16_t(base + length);
    // The 16-bit sum wraps when the area reaches the top of memory: base 0xFF00 with length 0x0100
    // gives end 0 and is refused.
    if (end < base) return kLoadBadFile;
    // Filling comes before the segments, which then overwrite only the parts that have initial
    // values.
    machine.FillMemory(base, fill, length);
    return LoadSegments(machine, block);
}

// The block is a length-prefixed pool of names, a record count, then the records, each followed by
// its own entry table. A failure returns at once and leaves the libraries read so far in the
// machine.
int LoadLibraries(TerminalMachine& machine, std::span<const uint8_t> libr) {
    size_t at = 0;
    auto need = [&](size_t n) { return libr.size() - at >= n; };
    if (!need(2)) return kLoadBadFile;
    const uint16_t namesLength = Le16(libr, at);
    at += 2;
    if (!need(namesLength)) return kLoadBadFile;
    const std::span<const uint8_t> names = libr.subspan(at, namesLength);
    at += namesLength;
    if (!need(2)) return kLoadBadFile;
    const uint16_t count = Le16(libr, at);
    at += 2;
    machine.libraries.clear();
    machine.libraries.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        if (!need(14)) return kLoadBadFile;
        const uint16_t nameOffset = Le16(libr, at);
        LibraryData record;
        record.version[0] = libr[at + 2];
        record.version[1] = libr[at + 3];
        const uint8_t neededMajor = libr[at + 4], neededMinor = libr[at + 5];
        record.firstEntry = Le16(libr, at + 6);
        record.lastEntry = Le16(libr, at + 8);
        const uint16_t entries = Le16(libr, at + 10);
        at += 12;
        // The name: zero-terminated inside the names block.
        if (nameOffset >= names.size()) return kLoadBadFile;
        size_t end = nameOffset;
        while (end < names.size() && names[end] != 0) ++end;
        if (end == names.size()) return kLoadBadFile;
        record.name.assign(reinterpret_cast<const char*>(names.data()) + nameOffset, end - nameOffset);
        if (!IsKnownLibrary(record.name)) return kLoadUnknownLibrary;
        if (NeedsNewerRunner(neededMajor, neededMinor)) return kLoadUnsupportedLibraryVersion;
        if (!need(size_t(entries) * 4)) return kLoadBadFile;
        for (uint16_t k = 0; k < entries; ++k, at += 4)
            record.entries.push_back({Le16(libr, at), Le16(libr, at + 2)});
        machine.libraries.push_back(std::move(record));
        LibraryData& bound = machine.libraries.back();
        if (const int result = BindLibrary(machine, bound.name, bound)) return result;
        // CALL treats targets below this value as program code, so it must end up no higher than
        // the first entry of each library.
        machine.lowestLibraryEntry = std::min(machine.lowestLibraryEntry, bound.firstEntry);
    }
    return 0;
}

}  // namespace

int TreeResources::LoadResourceBlock(std::string_view name, std::span<const uint8_t>& bytes) {
    switch (platform::FindResource(tree_, 0, "VQIR", name, bytes)) {
    case platform::ResourceLookup::Found: return bytes.empty() ? int(kLoadBadFile) : 0;
    case platform::ResourceLookup::NotFound: return kLoadBadFile;
    case platform::ResourceLookup::Malformed: return kLoadReadError;
    }
    return kLoadReadError;
}

int LoadImage(ResourceSource& resources, std::unique_ptr<TerminalMachine>& machine) {
    std::span<const uint8_t> vers, vmtp, code, data, eepr, libr;
    if (const int r = resources.LoadResourceBlock("VERS", vers)) return r;
    // This test precedes the size check so that a 2-byte block is reported as obsolete, not as
    // damaged.
    if (vers.size() == 2) return kLoadObsoleteVersion;
    if (vers.size() != 4) return kLoadBadFile;
    if (vers[0] < kMaxImageMajor || (vers[0] == kMaxImageMajor && vers[1] < kMinImageMinor))
        return kLoadObsoleteVersion;
    if (NeedsNewerRunner(vers[2], vers[3])) return kLoadUnknownVersion;
    if (const int r = resources.LoadResourceBlock("VMTP", vmtp)) return r;
    if (vmtp.size() != 2) return kLoadBadFile;
    if (Le16(vmtp, 0) != 0) return kLoadWrongType;

    // From here on a failure leaves a partly loaded machine in the caller's pointer, so only a
    // return of 0 makes it usable.
    machine = std::make_unique<TerminalMachine>();
    TerminalMachine& m = *machine;
    if (const int r = resources.LoadResourceBlock("CODE", code)) return r;
    if (code.size() < 2) return kLoadBadFile;
    m.startPc = Le16(code, 0);
    // The start address is stripped, so program address 0 is the third byte of the block.
    m.code.assign(code.begin() + 2, code.end());

    if (const int r = resources.LoadResourceBlock("DATA", data)) return r;
    uint16_t end;
    if (const int r = LoadArea(m, data, 0, m.dataBase, end)) return r;
    if (const int r = resources.LoadResourceBlock("EEPR", eepr)) return r;
    if (const int r = LoadArea(m, eepr, 0xFF, m.eepromStart, m.eepromEnd)) return r;

    // These words lie at the start of the data area, so they can be read only after LoadArea has
    // filled it.
    m.ramHeapStart = m.Word(m.dataBase);
    m.ramHeapEnd = m.Word(m.dataBase + 2u);
    m.eepromHeapStart = m.Word(m.dataBase + 4u);
    m.stackLimit = m.dataBase;

    const int r = resources.LoadResourceBlock("LIBR", libr);
    // A missing and an empty LIBR both arrive as kLoadBadFile, and for this block alone that means
    // success.
    if (r == kLoadBadFile) return 0;  // no libraries
    if (r != 0) return r;
    return LoadLibraries(m, libr);
}

int LoadEmbeddedImage(std::unique_ptr<TerminalMachine>& machine) {
    std::vector<uint8_t> payload;
    switch (platform::ReadOwnPayload(payload)) {
    case platform::PayloadStatus::Ok: break;
    case platform::PayloadStatus::NoPayload: return kLoadBadFile;  // no VERS resource
    case platform::PayloadStatus::ReadError: return kLoadReadError;
    }
    TreeResources resources(payload);
    return LoadImage(resources, machine);
}

std::string ImageLoadErrorText(int code, const std::string& path, const std::string& kind) {
    const char* p = path.c_str();
    switch (code) {
    case 0: return {};
    case 4: return Format("%s: file not found", p);
    case 8: return Format("%s: file read error", p);
    case 32: return "Insufficient memory";
    case 101: return Format("%s: unknown version (software update required)", p);
    case 102: return Format("%s: obsolete version (please re-compile)", p);
    case 103: return Format("%s is not a %s program image", p, kind.c_str());
    case 104: return Format("%s is not a Velmora Image File", p);
    case 105: return Format("%s: error in file", p);
    case 107: return Format("%s contains an unrecognised library", p);
    case 108: return Format("%s: unsupported library version (software update required)", p);
    case 109: return Format("%s: library data missing - use Velmora .DEF files to include libraries", p);
    case 110: return Format("%s: bad library data", p);
    // An unlisted code is shown as a signed byte: 200 prints as -56.
    default: return Format("%s: error %d loading file", p, int(int8_t(code)));
    }
}

}  // namespace oldrunner
