/*
 * Attaches a payload to the end of an executable and finds it again, and builds and searches a
 * resource tree laid out like the resource section of a Windows PE image. The payload sits between
 * the program and a 16-byte trailer that tells where it starts and how long it is; the writer
 * replaces a payload that is already there. BuildResourceTree makes three levels of directories,
 * for type, name and language, and FindResource walks the same levels down to the data. The tree
 * functions work on bytes in memory and do no file access, and both sides must be given the same
 * section address.
 */
#include "platform/Resources.h"

#include "platform/AtomicFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'R', 'S', 'R', 'C', '0', '1'};
// The tag takes 8 bytes, then come the payload's offset and its length, each as 4 bytes with the
// lowest first.
constexpr size_t kTrailerSize = 16;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
void PutLe16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // The file was opened at its end, so the position is its size.
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes.resize(size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// The end of the program part of an executable: where its payload starts, or its whole size.
size_t ProgramSize(const std::vector<uint8_t>& file) {
    if (file.size() < kTrailerSize) return file.size();
    const uint8_t* t = file.data() + file.size() - kTrailerSize;
    if (std::memcmp(t, kMagic, sizeof kMagic) != 0) return file.size();
    const uint64_t offset = Le32(t + 8), length = Le32(t + 12);
    // The three parts must fill the file exactly: a program of 1000 bytes with a payload of 200
    // gives 1000 + 200 + 16 = 1216. Otherwise the tag is taken for a chance match and the whole
    // file counts as program. The 64-bit sum cannot wrap.
    if (offset + length + kTrailerSize != file.size()) return file.size();
    return size_t(offset);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return Upper(x) == Upper(y); });
}

// Reads resource directories with every offset checked against the tree.
class TreeReader {
public:
    explicit TreeReader(std::span<const uint8_t> tree) : tree_(tree) {}

    // Takes 64-bit arguments so that sums of 32-bit fields from the tree do not wrap around and
    // seem to fit.
    bool Fits(uint64_t offset, uint64_t length) const { return offset + length <= tree_.size(); }

    // The entry of the directory at `dir` whose name is `name` (named entries only); its data
    // field in `value`. False: not found; `malformed` is set when the directory is broken.
    bool FindNamed(uint32_t dir, std::string_view name, uint32_t& value, bool& malformed) const {
        // The comma expression sets the flag and then returns false; the same form serves each
        // broken case below. The flag is never cleared here, so the caller must pass it in as
        // false.
        if (!Fits(dir, 16)) return malformed = true, false;
        const uint16_t named = Le16(&tree_[dir + 12]);
        // Entries of 8 bytes follow the 16-byte header, those with names before those with
        // numbers. This one check covers all the named entries read in the loop.
        if (!Fits(uint64_t(dir) + 16, uint64_t(named) * 8)) return malformed = true, false;
        for (uint16_t i = 0; i < named; ++i) {
            const uint32_t entry = dir + 16 + 8u * i;
            const uint32_t nameField = Le32(&tree_[entry]);
            // The high bit marks the field as the offset of a name string; the other 31 bits are
            // that offset from the start of the tree.
            if (!(nameField & 0x80000000u)) return malformed = true, false;
            const uint32_t at = nameField & 0x7FFFFFFFu;
            if (!Fits(at, 2)) return malformed = true, false;
            const uint16_t length = Le16(&tree_[at]);
            if (!Fits(uint64_t(at) + 2, uint64_t(length) * 2)) return malformed = true, false;
            std::string text;
            for (uint16_t k = 0; k < length; ++k) {
                // The length word counts 16-bit characters, not bytes, hence the factor 2.
                const uint16_t c = Le16(&tree_[at + 2 + 2u * k]);
                text.push_back(c < 0x80 ? char(c) : '?');
            }
            if (SameName(text, name)) {
                value = Le32(&tree_[entry + 4]);
                return true;
            }
        }
        return false;
    }

    // The first entry of the directory at `dir` (the language level).
    bool First(uint32_t dir, uint32_t& value) const {
        if (!Fits(dir, 16)) return false;
        // Named and numbered entries are added up, because at this level either kind will do.
        const uint32_t count = uint32_t(Le16(&tree_[dir + 12])) + Le16(&tree_[dir + 14]);
        if (count == 0 || !Fits(uint64_t(dir) + 16, 8)) return false;
        // The first entry starts at dir + 16 and its second word, the data field, at dir + 20.
        value = Le32(&tree_[dir + 20]);
        return true;
    }

    // Does no check of its own; the caller must have asked Fits for these 4 bytes first.
    uint32_t Word(uint32_t at) const { return Le32(&tree_[at]); }

private:
    std::span<const uint8_t> tree_;
};

}  // namespace

PayloadStatus ReadExecutablePayload(const std::string& path, std::vector<uint8_t>& payload,
                                    uint32_t maxLength) {
    // Only the trailer and the payload are read, not the program in front of them.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return PayloadStatus::ReadError;
    const std::streamoff size = in.tellg();
    if (size < 0) return PayloadStatus::ReadError;
    if (size < std::streamoff(kTrailerSize)) return PayloadStatus::NoPayload;
    uint8_t trailer[kTrailerSize];
    in.seekg(size - std::streamoff(kTrailerSize));
    if (!in.read(reinterpret_cast<char*>(trailer), sizeof trailer)) return PayloadStatus::ReadError;
    // These numbers mean nothing until the check below has accepted the tag and the sizes.
    const uint64_t offset = Le32(trailer + 8), length = Le32(trailer + 12);
    // A payload longer than maxLength is reported like a missing one, and payload is left as it
    // was. The vector grows only after this check, so the length in the trailer cannot ask for
    // more memory than the caller allows.
    if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0 || offset + length + kTrailerSize != uint64_t(size) ||
        length > maxLength)
        return PayloadStatus::NoPayload;
    payload.resize(size_t(length));
    in.seekg(std::streamoff(offset));
    if (!in.read(reinterpret_cast<char*>(payload.data()), std::streamsize(length))) return PayloadStatus::ReadError;
    return PayloadStatus::Ok;
}

PayloadStatus ReadOwnPayload(std::vector<uint8_t>& payload, uint32_t maxLength) {
    // On Linux this path leads to the executable of the running process, wherever it was started
    // from.
    return ReadExecutablePayload("/proc/self/exe", payload, maxLength);
}

bool WriteExecutableWithPayload(const std::string& stub, std::span<const uint8_t> payload,
                                const std::string& target, std::string* error,
                                AtomicFile::Status* status) {
    auto fail = [&](AtomicFile::Status result, const std::string& text) {
        if (error) *error = text;
        if (status) *status = result;
        return false;
    };
    std::vector<uint8_t> file;
    if (!ReadWholeFile(stub, file)) return fail(AtomicFile::Status::CannotCreate, stub + ": cannot read the runner");
    // Cuts off a payload the stub already carries, so the new one takes its place instead of being
    // stacked behind it.
    file.resize(ProgramSize(file));
    // The trailer holds offset and length in 32 bits each; with the sum in range, both casts below
    // keep their value.
    if (uint64_t(file.size()) + payload.size() > 0xFFFFFFFFu)
        return fail(AtomicFile::Status::CannotWrite, target + ": executable too large for a resource trailer");
    const uint32_t offset = uint32_t(file.size());
    file.insert(file.end(), payload.begin(), payload.end());
    const size_t t = file.size();
    file.resize(t + kTrailerSize);
    std::memcpy(&file[t], kMagic, sizeof kMagic);
    PutLe32(file, t + 8, offset);
    PutLe32(file, t + 12, uint32_t(payload.size()));
    AtomicFile::Options options;
    options.modeFrom = stub;  // the runner's run bits
    AtomicFile out;
    AtomicFile::Status result = out.Create(target, options);
    if (result == AtomicFile::Status::Ok)
        result = out.Write(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    const bool inPlace = out.InPlace();
    const std::string written = out.Path();
    if (result == AtomicFile::Status::Ok) result = out.Commit();
    if (result != AtomicFile::Status::Ok) return fail(result, out.ErrorText());
    if (status) *status = result;
    // A device or FIFO written in place keeps its own permission bits.
    struct stat st{};
    // Adds the run bits for user, group and others, so that 0644 becomes 0755, even when the stub
    // had none.
    if (!inPlace && ::stat(written.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(written.c_str(), st.st_mode | 0111);
    return true;
}

std::vector<uint8_t> BuildResourceTree(std::string_view type, std::vector<ResourceItem> items,
                                       uint32_t sectionAddress, uint32_t timeStamp) {
    // The order is by plain bytes of the name. FindNamed scans entry by entry and does not rely on
    // it.
    std::sort(items.begin(), items.end(),
              [](const ResourceItem& a, const ResourceItem& b) { return a.name < b.name; });
    const size_t n = items.size();
    // Layout: root directory and its entry, the type directory and its entries, one name
    // directory with its language entry per item, the name strings, the data entries, the data.
    const size_t typeDir = 24;
    // With one item the type directory ends at 24 + 16 + 8 = 48, where the name directory starts,
    // and the strings start at 48 + 24 = 72.
    const size_t nameDirs = typeDir + 16 + 8 * n;
    const size_t strings = nameDirs + 24 * n;
    // Each name string (a length word and UTF-16 characters) starts at a multiple of 4.
    auto stringSlot = [](std::string_view s) { return (2 + 2 * s.size() + 3) & ~size_t(3); };
    size_t stringsEnd = strings + stringSlot(type);
    for (const auto& item : items) stringsEnd += stringSlot(item.name);
    const size_t dataEntries = (stringsEnd + 3) & ~size_t(3);
    size_t end = dataEntries + 16 * n;
    std::vector<size_t> itemAt(n);
    for (size_t i = 0; i < n; ++i) {
        // Each item's data starts at a multiple of 4: if one starts at 108 and has 5 bytes, it
        // ends at 113 and the next starts at 116.
        itemAt[i] = (end + 3) & ~size_t(3);
        end = itemAt[i] + items[i].data.size();
    }
    // The zero fill supplies the padding and the header and data entry fields that are not set
    // below.
    std::vector<uint8_t> out((end + 3) & ~size_t(3), 0);
    auto directory = [&](size_t at, uint16_t named, uint16_t ids) {
        PutLe32(out, at + 4, timeStamp);
        PutLe16(out, at + 12, named);
        PutLe16(out, at + 14, ids);
    };
    size_t text = strings;
    // Appends at the running position text. It must be called once for the type and once for each
    // item, as the sizes were added up above, or the strings would not fit their area.
    auto putString = [&](std::string_view s) {
        const size_t at = text;
        PutLe16(out, at, uint16_t(s.size()));
        for (size_t k = 0; k < s.size(); ++k) PutLe16(out, at + 2 + 2 * k, uint8_t(s[k]));
        text += stringSlot(s);
        return uint32_t(at);
    };
    directory(0, 1, 0);
    PutLe32(out, 16, 0x80000000u | putString(type));
    // The high bit says that the entry leads to another directory; the language entry below lacks
    // it because it leads to a data entry.
    PutLe32(out, 20, 0x80000000u | uint32_t(typeDir));
    directory(typeDir, uint16_t(n), 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t entry = typeDir + 16 + 8 * i;
        const size_t nameDir = nameDirs + 24 * i;
        PutLe32(out, entry, 0x80000000u | putString(items[i].name));
        PutLe32(out, entry + 4, 0x80000000u | uint32_t(nameDir));
        directory(nameDir, 0, 1);
        PutLe32(out, nameDir + 16, 0);  // language 0
        PutLe32(out, nameDir + 20, uint32_t(dataEntries + 16 * i));
        // The data entry holds an address, not an offset in the tree: with a section address of
        // 0x1000, data at offset 108 is stored as 0x106C.
        PutLe32(out, dataEntries + 16 * i, uint32_t(itemAt[i]) + sectionAddress);
        PutLe32(out, dataEntries + 16 * i + 4, uint32_t(items[i].data.size()));
        std::copy(items[i].data.begin(), items[i].data.end(), out.begin() + long(itemAt[i]));
    }
    return out;
}

ResourceLookup FindResource(std::span<const uint8_t> tree, uint32_t sectionAddress,
                            std::string_view type, std::string_view name,
                            std::span<const uint8_t>& data) {
    TreeReader reader(tree);
    bool malformed = false;
    uint32_t value = 0;
    // The variable value carries the walk: after each level it holds the data field of the entry
    // found, which is the offset for the next level.
    if (!reader.FindNamed(0, type, value, malformed))
        return malformed ? ResourceLookup::Malformed : ResourceLookup::NotFound;
    if (!(value & 0x80000000u)) return ResourceLookup::Malformed;
    if (!reader.FindNamed(value & 0x7FFFFFFFu, name, value, malformed))
        return malformed ? ResourceLookup::Malformed : ResourceLookup::NotFound;
    if (!(value & 0x80000000u)) return ResourceLookup::Malformed;
    // The language entry must point to a data entry, so here a set high bit is the error, the
    // reverse of the two levels above.
    if (!reader.First(value & 0x7FFFFFFFu, value) || (value & 0x80000000u) ||
        !reader.Fits(value, 16))
        return ResourceLookup::Malformed;
    const uint32_t address = reader.Word(value), size = reader.Word(value + 4);
    // The first test keeps the subtraction from wrapping below zero; the second makes sure that
    // the whole data lies in the tree.
    if (address < sectionAddress || !reader.Fits(uint64_t(address) - sectionAddress, size))
        return ResourceLookup::Malformed;
    // The result is a view into tree, not a copy, so it lasts only as long as those bytes. For the
    // other outcomes data is not touched.
    data = tree.subspan(address - sectionAddress, size);
    return ResourceLookup::Found;
}

}  // namespace platform
