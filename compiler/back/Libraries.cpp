// Library files and linking. Library files come from outside: every length, count, offset and
// name is checked against what the file and its sections hold before it is used, and the file's
// EC-161 signature over its SHA-1 digest must verify before any of its modules is linked.
#include "compiler/back/Libraries.h"

#include "cardcomm/Sha1.h"
#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/UserSettings.h"
#include "crypto/EC161.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace compiler {

namespace {

// The kit's own library certification key: an EC-161 curve and the public key whose private key
// signs the kit's libraries. The private key is not part of the kit.
constexpr std::array<uint8_t, 66> kDefaultCurve = {
    0x5d, 0xde, 0xf7, 0x50, 0x95, 0x6d, 0xd0, 0xa2, 0x55, 0x84, 0x61, 0xd7, 0x82, 0xa1, 0xbb, 0xda, 0x64,
    0x55, 0x63, 0xce, 0x23, 0xf7, 0x01, 0x94, 0x8b, 0x0f, 0xcd, 0x6e, 0x9e, 0x06, 0x52, 0x2c, 0x3f, 0x50,
    0x09, 0x72, 0xad, 0xac, 0xe9, 0xf6, 0x1e, 0x32, 0x09, 0xa2, 0xe8, 0xca, 0x49, 0x8e, 0x5a, 0x42, 0xfc,
    0xc3, 0x9e, 0x6c, 0x8c, 0x8d, 0xb0, 0xfb, 0x5f, 0x98, 0xd6, 0xfb, 0xf3, 0xc4, 0x39, 0x01,
};
constexpr std::array<uint8_t, 22> kDefaultPublicKey = {
    0x58, 0x49, 0x43, 0xba, 0xa9, 0xec, 0xe6, 0xae, 0x13, 0x71, 0x50,
    0x04, 0x76, 0x77, 0x68, 0x0b, 0xf2, 0x0f, 0x26, 0x2d, 0xe3, 0x01,
};

// The signature is the tail of the file: its bytes are included in the length from the file's head
// but not in the digest.
constexpr size_t kSignatureSize = 42;

// Minimum versions of the kit's own libraries.
constexpr struct {
    // Matched by exact library name; a library not listed here has no minimum.
    const char* name;
    uint8_t major, minor;
} kMinimumVersions[] = {
    {"EC-161", 3, 0}, {"IDEA", 3, 0}, {"MISC", 3, 0}, {"SHA-1", 3, 0}, {"AES", 3, 0},
};

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Tags are four raw bytes without a terminator, hence memcmp instead of a string compare; the name
// must have at least four characters.
bool SameTag(const uint8_t* tag, const char* name)
{
    return std::memcmp(tag, name, 4) == 0;
}

// The bytes from the file position to the end of the file, or -1 when the file cannot seek (a
// pipe), whose length is then only known once it has been read.
int64_t BytesLeftInFile(FILE* file)
{
    // The position is restored before returning, so the caller can go on reading where it was.
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0 || end < here)
        return -1;
    return static_cast<int64_t>(end - here);
}

// Sections of a file that cannot seek are read in pieces of this size, so that a length field
// never allocates more than one piece beyond the bytes that really arrive.
constexpr size_t kReadPiece = 65536;

// Reads the file through one routine that counts the bytes left before the signature and adds
// them to the digest.
class LibraryReader {
public:
    LibraryReader(Compilation& c, FILE* file) : c_(c), file_(file) {}

    // Ends the compilation for contents that contradict the format; a read that gets too few bytes
    // reports 373 instead.
    [[noreturn]] void Invalid() { ReportFatalError(c_, 372); }

    // Bypasses both the count and the digest. It serves the file's head, which is read before the
    // count is known, and the signature, which must not be part of its own digest.
    void Raw(void* out, size_t n)
    {
        if (fread(out, 1, n, file_) != n)
            ReportFatalError(c_, 373);
    }
    void Hash(const void* data, size_t n) { sha_.Update({static_cast<const uint8_t*>(data), n}); }

    void Read(void* out, size_t n)
    {
        // Testing first keeps the unsigned count from wrapping below zero and makes the narrowing
        // cast lossless.
        if (n > remaining_)
            Invalid();
        Raw(out, n);
        Hash(out, n);
        remaining_ -= static_cast<uint32_t>(n);
    }
    uint32_t Read32()
    {
        uint8_t b[4];
        Read(b, 4);
        // The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24
        // would not fit a signed int.
        return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
    }
    // n bytes of a section, which may not reach into the signature.
    std::vector<uint8_t> ReadBytes(uint32_t n)
    {
        // The first test guards the subtraction, which would wrap for fewer than 42 remaining
        // bytes. With 100 bytes left, a section may have at most 58.
        if (remaining_ < kSignatureSize || n > remaining_ - kSignatureSize)
            Invalid();
        std::vector<uint8_t> bytes;
        // Once the total has been compared with the real file size, n is bounded by bytes that
        // exist and one allocation will do.
        if (lengthChecked_) {
            bytes.resize(n);
            Read(bytes.data(), n);
            return bytes;
        }
        for (size_t done = 0; done < n;) {
            const size_t piece = std::min<size_t>(n - done, kReadPiece);
            bytes.resize(done + piece);
            Read(bytes.data() + done, piece);
            done += piece;
        }
        return bytes;
    }
    void ReadTag(uint8_t* tag) { Read(tag, 4); }
    void ExpectTag(const char* name)
    {
        uint8_t tag[4];
        ReadTag(tag);
        if (!SameTag(tag, name))
            Invalid();
    }
    // A length-prefixed name (library and module names stay below 65535 bytes).
    std::string ReadName(uint32_t length)
    {
        // Refuses the length before anything is allocated for it.
        if (length >= 0xFFFF)
            Invalid();
        const std::vector<uint8_t> bytes = ReadBytes(length);
        return std::string(bytes.begin(), bytes.end());
    }

    // The total length from the file's head: more than the file still holds is a short read at
    // once, before any length inside it can allocate.
    void StartCounting(uint32_t total)
    {
        const int64_t left = BytesLeftInFile(file_);
        if (left >= 0 && total > static_cast<uint64_t>(left))
            ReportFatalError(c_, 373);
        // Remembers whether the total was compared with the file size; ReadBytes chooses between
        // one allocation and piecewise growth by it.
        lengthChecked_ = left >= 0;
        remaining_ = total;
    }
    uint32_t Remaining() const { return remaining_; }
    cardcomm::SHA1::DigestValue Digest() { return sha_.Final(); }

private:
    Compilation& c_;
    FILE* file_;
    cardcomm::SHA1 sha_;
    uint32_t remaining_ = 0;
    bool lengthChecked_ = false;
};

// A name table section: the pool (16-bit length and NUL-terminated names), a 16-bit count and the
// entries; the bytes after the pool must be exactly 2 + count * size. Each entry goes to `take`
// with its bytes and a lookup of a name offset in the pool.
template <class Take>
void ReadNameTable(LibraryReader& reader, const std::vector<uint8_t>& section, size_t size, Take take)
{
    if (section.size() < 2)
        reader.Invalid();
    const size_t poolLength = Le16(section.data());
    // Makes sure that the count after the pool can be read. A pool of 4 bytes with two 4-byte
    // entries needs 2 + 4 + 2 + 8 = 16 bytes in total.
    if (2 + poolLength + 2 > section.size())
        reader.Invalid();
    const uint8_t* pool = section.data() + 2;
    const uint8_t* rest = pool + poolLength;
    const size_t count = Le16(rest);
    if (section.size() - 2 - poolLength != 2 + size * count)
        reader.Invalid();
    // Offsets count from the first pool byte, so in a pool holding "A" and "B" with their
    // terminators, offset 2 gives "B". The search for the terminator stops at the pool's end, so a
    // name cannot run on into the count or the entries.
    auto name = [&](uint16_t offset) {
        if (offset >= poolLength)
            reader.Invalid();
        const void* end = std::memchr(pool + offset, 0, poolLength - offset);
        if (!end)
            reader.Invalid();
        return std::string(reinterpret_cast<const char*>(pool + offset), static_cast<const uint8_t*>(end) - pool - offset);
    };
    for (size_t i = 0; i < count; ++i)
        take(rest + 2 + i * size, name);
}

// Checks the relocations against the code and the imports.
void CheckRelocations(LibraryReader& reader, const LibraryModule& module)
{
    for (const LibraryRelocation& relocation : module.relocations) {
        // Types 1 to 5 are relative to the module itself and 65 to 69 are the same forms against
        // an import, whose index is the target. Other types are passed over here and have no
        // effect in ApplyRelocation either.
        const int type = relocation.type > 64 ? relocation.type - 64 : relocation.type;
        if (type < 1 || type > 5)
            continue;
        const size_t width = type == 1 || type == 5 ? 2 : 1;
        // A two-byte relocation must fit whole: at offset 99 of a 100-byte module, type 1 is
        // refused and type 2 is accepted. ApplyRelocation relies on this and does not check again.
        if (relocation.offset + width > module.bytes.size())
            reader.Invalid();
        if (relocation.type > 64 && relocation.target >= module.imports.size())
            reader.Invalid();
    }
}

// One module after its "MODU" tag; true when it is built for the target.
bool ReadLibraryModule(Compilation& c, LibraryReader& reader, LibraryModule& module)
{
    module.name = reader.ReadName(reader.Read32());
    reader.ExpectTag("MODV");
    if (reader.Read32() != 2)
        reader.Invalid();
    reader.Read(module.version, 2);
    bool sectionForTarget = false;
    while (reader.Remaining() > kSignatureSize) {
        uint8_t tag[4];
        reader.ReadTag(tag);
        // The tag of the next module ends this one and is already consumed, so the next call
        // starts directly at the module name. ReadLibraryFile reads the first such tag itself to
        // match.
        if (SameTag(tag, "MODU")) {
            if (reader.Remaining() <= kSignatureSize)
                reader.Invalid();
            break;
        }
        // Read before its tag is looked at, so sections for other targets are skipped but still
        // enter the digest.
        const std::vector<uint8_t> section = reader.ReadBytes(reader.Read32());
        if (SameTag(tag, "VMTP")) {
            if (section.size() < 2 || section.size() != 2 + 2 * size_t(Le16(section.data())))
                reader.Invalid();
            // A VMTP section opens a group: the sections after it belong to the machines it lists,
            // until the next VMTP. Sections in a group for other machines, or ahead of the first
            // VMTP, are ignored whatever their tag.
            sectionForTarget = false;
            for (size_t i = 2; i < section.size(); i += 2) {
                if (section[i] != c.machine.type || section[i + 1] != c.machine.version)
                    continue;
                // The target may be listed once per module; a second match would leave two sets of
                // sections competing for the same module.
                if (module.forTarget)
                    reader.Invalid();
                module.forTarget = sectionForTarget = true;
            }
            continue;
        }
        if (!sectionForTarget)
            continue;
        if (SameTag(tag, "CLST")) {
            // A repeated section within the group replaces the earlier one instead of adding to
            // it, here and in the branches below.
            module.calls.clear();
            ReadNameTable(reader, section, 5, [&](const uint8_t* entry, auto name) {
                module.calls.push_back({name(Le16(entry)), Le16(entry + 2), entry[4], nullptr});
            });
        } else if (SameTag(tag, "DLST")) {
            module.data.clear();
            ReadNameTable(reader, section, 4, [&](const uint8_t* entry, auto name) {
                module.data.push_back({name(Le16(entry)), Le16(entry + 2)});
            });
        } else if (SameTag(tag, "EXPO")) {
            module.exports.clear();
            ReadNameTable(reader, section, 4, [&](const uint8_t* entry, auto name) {
                module.exports.push_back({name(Le16(entry)), Le16(entry + 2)});
            });
        } else if (SameTag(tag, "IMPO")) {
            module.imports.clear();
            ReadNameTable(reader, section, 2,
                          [&](const uint8_t* entry, auto name) { module.imports.push_back(name(Le16(entry))); });
        } else if (SameTag(tag, "RELO")) {
            // The size must match the count exactly: three relocations need 2 + 5 * 3 = 17 bytes.
            if (section.size() < 2 || section.size() != 2 + 5 * size_t(Le16(section.data())))
                reader.Invalid();
            module.relocations.clear();
            for (size_t i = 2; i < section.size(); i += 5)
                module.relocations.push_back({section[i], Le16(&section[i + 1]), Le16(&section[i + 3])});
        } else if (SameTag(tag, "CODE")) {
            if (section.size() > 0xFFFF)
                reader.Invalid();
            module.bytes = section;
        } else {
            reader.Invalid();
        }
    }
    // Done after the last section, because code, imports and relocations may come in any order.
    if (module.forTarget)
        CheckRelocations(reader, module);
    return module.forTarget;
}

// Also false when the curve parameters or the compressed public key are rejected, so an unusable
// key setting makes the library fail like a wrong signature.
bool SignatureVerifies(const cardcomm::SHA1::DigestValue& digest, const uint8_t* signature)
{
    const LibraryCertificationKey key = LibraryCertification();
    crypto::EC161Curve curve;
    if (!curve.SetParameters(key.curve.data(), true))
        return false;
    crypto::EC161Point publicKey(&curve);
    if (!publicKey.SetCompressed(key.publicKey.data()))
        return false;
    return curve.VerifyHash(publicKey, digest.data(), signature);
}

}  // namespace

// The reader creates modules with an empty name and fills it in from the file.
LibraryModule::LibraryModule(Compilation& c, std::string moduleName) : Region(c, std::move(moduleName), regionEeprom) {}

LibraryCertificationKey LibraryCertification()
{
    LibraryCertificationKey key;
    key.curve = kDefaultCurve;
    key.publicKey = kDefaultPublicKey;
    std::array<uint8_t, 66> curve;
    std::array<uint8_t, 22> publicKey;
    // The two settings replace the built-in pair only together. They are read into locals first,
    // so a curve without a public key leaves both defaults in place rather than mixing one with
    // the other.
    if (ReadUserHexSetting("LibraryCurve", curve) && ReadUserHexSetting("LibraryPublicKey", publicKey)) {
        key.curve = curve;
        key.publicKey = publicKey;
    }
    return key;
}

std::vector<std::unique_ptr<LibraryModule>>& LibraryModules(Compilation& c)
{
    return c.backEnd.libraryModules;
}

void ReadLibraryFile(Compilation& c, LibraryFile& library, FILE* file)
{
    LibraryReader reader(c, file);
    uint8_t head[8];
    // The head is hashed by hand because Read would refuse it: the count is still 0 at this point.
    reader.Raw(head, 8);
    reader.Hash(head, 8);
    if (!SameTag(head, "VQLF"))
        reader.Invalid();
    reader.StartCounting(static_cast<uint32_t>(head[4] | head[5] << 8 | head[6] << 16) |
                         static_cast<uint32_t>(head[7]) << 24);
    reader.ExpectTag("NAME");
    library.name = reader.ReadName(reader.Read32());
    reader.ExpectTag("VERS");
    if (reader.Read32() != 4)
        reader.Invalid();
    uint8_t versions[4];
    reader.Read(versions, 4);
    library.versionMajor = versions[0];
    library.versionMinor = versions[1];
    // The minimum is compared as major, then minor: with 3.0 required, 2.9 is refused and 3.0
    // accepted.
    for (const auto& minimum : kMinimumVersions) {
        if (library.name == minimum.name &&
            (versions[0] < minimum.major || (versions[0] == minimum.major && versions[1] < minimum.minor)))
            ReportFatalError(c, 383, library.name);
    }
    // Bytes 2 and 3 form a version that must not exceed 7.23: 7.24 and 8.0 are refused, 6.99
    // passes.
    if (versions[2] > 7 || (versions[2] == 7 && versions[3] > 23))
        ReportFatalError(c, 381, library.name);
    reader.ExpectTag("MODU");
    if (reader.Remaining() <= kSignatureSize)
        reader.Invalid();

    // The modules join the list only once the signature has verified.
    std::vector<std::unique_ptr<LibraryModule>> accepted;
    while (reader.Remaining() > kSignatureSize) {
        auto module = std::make_unique<LibraryModule>(c, std::string());
        if (ReadLibraryModule(c, reader, *module)) {
            // The module keeps a pointer to the library, so the LibraryFile must outlive it; the
            // message for a version conflict below reads the name through it.
            module->library = &library;
            accepted.push_back(std::move(module));
        }
    }
    if (accepted.empty())
        ReportFatalError(c, 377, library.name);
    // The fixed part of a module's head is not held back from the signature by ReadBytes, so the
    // count can end below 42; this catches it.
    if (reader.Remaining() != kSignatureSize)
        reader.Invalid();
    // Taken before the signature is read, when the digest covers the head and everything counted
    // up to here.
    const cardcomm::SHA1::DigestValue digest = reader.Digest();
    uint8_t signature[kSignatureSize];
    reader.Raw(signature, kSignatureSize);
    if (!SignatureVerifies(digest, signature))
        reader.Invalid();

    auto& modules = LibraryModules(c);
    for (auto& module : accepted) {
        auto same = std::find_if(modules.begin(), modules.end(),
                                 [&](const auto& other) { return other->name == module->name; });
        if (same == modules.end()) {
            modules.push_back(std::move(module));
            continue;
        }
        // A module that is already present with the same version is dropped silently and the first
        // copy stays. The same name with another version ends the compilation, since only one of
        // them could be linked.
        if (std::memcmp((*same)->version, module->version, 2) != 0)
            ReportFatalError(c, 382, module->name, library.name, (*same)->library->name);
    }
}

// ---- Linking -------------------------------------------------------------------------------------

void OfferLibraryReference(Compilation& c, Label& label)
{
    // Only labels without an address are offered; one defined by the program, or already matched
    // to a library, is left alone.
    if (label.address != kUndefinedAddress)
        return;
    for (auto& module : LibraryModules(c)) {
        for (LibraryCallEntry& entry : module->calls) {
            if (CompareNames(entry.name, label.name) == 0) {
                module->used = true;
                entry.resolved = &label;
                // A provisional mark that the label is taken. PlaceLibraryModules replaces it by
                // the export's real address through entry.resolved, so the label must stay alive
                // until then.
                label.address = kLibraryExportAddress;
                return;
            }
        }
    }
}

const LibraryExport* FindModuleExport(const LibraryModule& module, const std::string& name)
{
    for (const LibraryExport& entry : module.exports) {
        if (CompareNames(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

namespace {

bool ExportedBy(const std::vector<std::unique_ptr<LibraryModule>>& modules, const std::string& name, bool used,
                const LibraryModule* except, LibraryModule** found = nullptr)
{
    for (const auto& module : modules) {
        if (module.get() != except && module->used == used && FindModuleExport(*module, name)) {
            if (found)
                *found = module.get();
            return true;
        }
    }
    return false;
}

// LibErrorAddress: one byte in LIBDATA that holds the address of the program's LibError.
bool DefineLibErrorAddress(Compilation& c, const std::string& name)
{
    if (CompareNames(name, "LibErrorAddress") != 0)
        return false;
    Token* symbol = nullptr;
    // Only a public LibError will do; otherwise the import stays unresolved and the caller reports
    // it.
    if (!BTreeFind(c.symbols.global, "LibError", &symbol) || symbol->kind != lkVariable ||
        static_cast<VariableSymbol*>(symbol)->storageClass != scPublic)
        return false;
    Region& libraryData = c.backEnd.StaticRegion("LIBDATA");
    auto* label = c.symbols.arena.Make<Label>(lkLabel, "LibErrorAddress");
    BTreeAdd(c.symbols.global, label);
    // Moves to the end first, so that the label and its byte do not land on data already in the
    // region. The 0 is a placeholder for the fixup's address.
    libraryData.writePosition = libraryData.Length();
    libraryData.DefineLabel(*label);
    libraryData.AddFixup(*static_cast<VariableSymbol*>(symbol), fixByte);
    libraryData.PutByte(0);
    return true;
}

}  // namespace

// Spreads the used mark from module to module until a round adds none. Since a round is repeated
// only after a module was newly marked, the loop ends after at most one round per module plus one.
// Run it after the references have been offered and before DropUnusedModules, which removes what
// is still unmarked.
void ResolveLibraryImports(Compilation& c)
{
    auto& modules = LibraryModules(c);
    for (bool marked = true; marked;) {
        marked = false;
        for (auto& module : modules) {
            if (!module->used)
                continue;
            for (const std::string& name : module->imports) {
                LibraryModule* provider = nullptr;
                // The program's own symbols and modules already in use are tried first, so no
                // further module is pulled in for a name that is available anyway.
                if (BTreeFind(c.symbols.global, name) || ExportedBy(modules, name, true, module.get()))
                    continue;
                if (ExportedBy(modules, name, false, module.get(), &provider)) {
                    provider->used = true;
                    marked = true;
                    continue;
                }
                // The last resort defines a global symbol, so later imports of that name are found
                // by the lookup above.
                if (!DefineLibErrorAddress(c, name))
                    ReportFatalError(c, 378, name, module->name);
            }
        }
    }
}

void DropUnusedModules(Compilation& c)
{
    auto& modules = LibraryModules(c);
    std::erase_if(modules, [](const auto& module) { return !module->used; });
}

// Finds the entry by the label's identity, not its name, so it works only for labels that
// OfferLibraryReference has matched; any other label is a compiler fault.
uint8_t LibraryStackRequirement(Compilation& c, const Label& label)
{
    for (const auto& module : LibraryModules(c)) {
        for (const LibraryCallEntry& entry : module->calls) {
            if (entry.resolved == &label)
                return entry.stack;
        }
    }
    VQ_COMPILER_FAULT(c);
}

// ---- Placement -------------------------------------------------------------------------------------

namespace {

// The byte ranges that in-page jumps tie to one 2 KB page.
void BuildInPageSpans(Compilation& c, LibraryModule& module)
{
    std::vector<bool> marked(module.bytes.size(), false);
    for (const LibraryRelocation& relocation : module.relocations) {
        // Type 69 would be an in-page jump to an import, whose distance is unknown here and which
        // no span could keep within a page.
        if (relocation.type == 69)
            VQ_COMPILER_FAULT(c);
        if (relocation.type != 5)
            continue;
        const size_t o = relocation.offset, t = relocation.target;
        if (o + 2 > module.bytes.size() || t > module.bytes.size())
            VQ_COMPILER_FAULT(c);
        // The jump holds its 11-bit target in the top three bits of the first byte and in the
        // second: 0x41 0x10 means 0x210. It must equal the relocation's target, so spans have to
        // be built before ApplyModuleFixups changes the code.
        if (static_cast<size_t>((module.bytes[o] >> 5) << 8 | module.bytes[o + 1]) != t)
            VQ_COMPILER_FAULT(c);
        // Marks from the address after the jump to the target, in either direction: a jump at 10
        // to 40 marks 12 to 39 and gives the span 12 to 40, end excluded. Overlapping and touching
        // ranges merge into one span.
        for (size_t i = std::min(o + 2, t); i < std::max(o + 2, t); ++i)
            marked[i] = true;
    }
    module.spans.clear();
    for (size_t i = 0; i < marked.size();) {
        if (!marked[i]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < marked.size() && marked[end])
            ++end;
        module.spans.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(end)});
        i = end;
    }
}

// Depth-first search over placement orders, working downward from `top`. The flags in `placed` run
// parallel to `sorted` and are reset on the way back, while `visits` counts tries over the whole
// recursion and has to be cleared before another search.
struct PlacementSearch {
    std::vector<LibraryModule*> sorted;
    std::vector<bool> placed;
    uint32_t visits = 0;
    uint32_t budget = 0;

    // The smallest total gap below `bound` for the modules not yet placed under `top`, with its
    // order; false when none is below the bound.
    bool Search(int64_t top, uint32_t bound, size_t left, uint32_t& total, std::vector<LibraryModule*>& order)
    {
        if (left == 1) {
            // The last module is taken without a look at the bound; the caller compares the sum of
            // the gaps and rejects it if it is no improvement.
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (!placed[i]) {
                    total = ModuleGap(*sorted[i], top);
                    order = {sorted[i]};
                    return true;
                }
            }
        }
        bool found = false;
        // The first round tries modules that need no gap and the second the others, so cheap
        // orders are found early and tighten the bound for the rest.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (placed[i])
                    continue;
                const uint32_t gap = ModuleGap(*sorted[i], top);
                if ((round == 0) != (gap == 0) || gap >= bound)
                    continue;
                // The guard: past the budget the best order found so far stands.
                if (++visits > budget)
                    return found;
                placed[i] = true;
                uint32_t rest = 0;
                std::vector<LibraryModule*> restOrder;
                // The remaining modules get only what this gap leaves of the bound, which cuts off
                // branches that cannot beat the best order so far.
                const bool ok = Search(top - sorted[i]->Length() - gap, bound - gap, left - 1, rest, restOrder);
                placed[i] = false;
                if (ok && gap + rest < bound) {
                    bound = gap + rest;
                    total = bound;
                    order = {sorted[i]};
                    order.insert(order.end(), restOrder.begin(), restOrder.end());
                    found = true;
                    // A total of zero cannot be improved.
                    if (bound == 0)
                        return true;
                }
            }
        }
        return found;
    }
};

}  // namespace

// The bytes to leave free above the module so that its spans do not cross a page boundary when it
// ends at or below `top`.
uint16_t ModuleGap(const LibraryModule& module, int64_t top)
{
    // The module's page offset if it were placed without a gap. The second modulo keeps it
    // non-negative when the search runs below address 0.
    const int64_t below = (((top - module.Length()) % 2048) + 2048) % 2048;
    for (const InPageSpan& span : module.spans) {
        // The end address must lie in the page as well, because a jump counts its page from the
        // address after it. With `below` 2000, a span from 10 to 60 would reach 2060, so the gap
        // is 2060 - 2047 = 13 and the span then ends at 2047. A span that starts beyond the
        // boundary lies wholly in the next page and needs no gap.
        if (below + span.end >= 2048)
            return below + span.start < 2048 ? static_cast<uint16_t>(below + span.end - 2047) : 0;
    }
    return 0;
}

std::vector<LibraryModule*> BestPlacementOrder(std::vector<LibraryModule*> modules, int64_t top, uint32_t budget)
{
    if (modules.empty())
        return modules;
    // Modules with spans come first, then longer ones, then by name, so the search does not depend
    // on the order in which libraries were read.
    std::stable_sort(modules.begin(), modules.end(), [](const LibraryModule* a, const LibraryModule* b) {
        if (a->spans.empty() != b->spans.empty())
            return !a->spans.empty();
        if (a->Length() != b->Length())
            return a->Length() > b->Length();
        return a->name < b->name;
    });
    PlacementSearch search;
    search.sorted = modules;
    search.placed.assign(modules.size(), false);
    search.budget = budget;
    uint32_t total = 0;
    std::vector<LibraryModule*> order;
    // A bound of 1 admits only orders without any gap. If that finds none, the second search
    // starts with a fresh budget and accepts gaps, keeping the smallest total it meets.
    if (search.Search(top, 1, modules.size(), total, order))
        return order;
    search.visits = 0;
    if (search.Search(top, 65535, modules.size(), total, order))
        return order;
    // Neither search found an order within the budget; the sorted order still works, because
    // placement computes the gaps afresh.
    return modules;
}

// Stacks the modules downward from `top` and returns the lowest address used, which is `top`
// itself when there are none. Call it once: export addresses are turned from offsets into absolute
// addresses in place.
uint32_t PlaceLibraryModules(Compilation& c, uint32_t top)
{
    auto& modules = LibraryModules(c);
    std::vector<LibraryModule*> pointers;
    for (auto& module : modules) {
        BuildInPageSpans(c, *module);
        pointers.push_back(module.get());
    }
    const std::vector<LibraryModule*> order = BestPlacementOrder(pointers, top);
    int64_t address = top;
    for (LibraryModule* module : order) {
        // Computed from the same running address as in the search, so it repeats the gap that the
        // order was chosen for. The gap lies above the module.
        const uint16_t gap = ModuleGap(*module, address);
        address -= gap + module->Length();
        if (address < 0)
            ReportFatalError(c, 369);
        module->Place(static_cast<uint16_t>(address));
        module->gap = gap;
        for (LibraryExport& entry : module->exports)
            entry.address = static_cast<uint16_t>(entry.address + address);
        for (LibraryCallEntry& entry : module->calls) {
            if (!entry.resolved)
                continue;
            // A called name must also be among the module's own exports, since the call entry
            // itself does not supply the address used here.
            const LibraryExport* target = FindModuleExport(*module, entry.name);
            if (!target)
                ReportFatalError(c, 372);
            entry.resolved->address = target->address;
        }
    }
    // Placement ran from high to low addresses; afterwards the list is in ascending order of
    // start.
    std::stable_sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a->start < b->start; });
    return static_cast<uint32_t>(address);
}

// ---- Relocation ------------------------------------------------------------------------------------

namespace {

// Adds `value` to what the code already holds, so a relocation must be applied exactly once. Type
// 1 is a 16-bit word with the high byte first, 2 to 4 are single bytes, and 5 is the in-page jump.
void ApplyRelocation(Compilation& c, LibraryModule& module, const LibraryRelocation& relocation, uint16_t value)
{
    std::vector<uint8_t>& code = module.bytes;
    const size_t o = relocation.offset;
    switch (relocation.type > 64 ? relocation.type - 64 : relocation.type) {
    case 1: {
        const auto word = static_cast<uint16_t>((code[o] << 8 | code[o + 1]) + value);
        code[o] = static_cast<uint8_t>(word >> 8);
        code[o + 1] = static_cast<uint8_t>(word);
        return;
    }
    case 2:
        // This type has room for one byte, so a value above 255 is an error; type 4 takes the low
        // byte of any value instead.
        if (value > 255)
            ReportFatalError(c, 379, module.name);
        code[o] = static_cast<uint8_t>(code[o] + value);
        return;
    case 3: code[o] = static_cast<uint8_t>(code[o] + (value >> 8)); return;
    case 4: code[o] = static_cast<uint8_t>(code[o] + value); return;
    case 5: {
        const auto x = static_cast<uint16_t>(((code[o] >> 5) << 8) + code[o + 1] + value);
        const auto next = static_cast<uint16_t>(o + module.start + 2);
        // The top five bits name the 2 KB page, and the target must share them with the address
        // after the jump. For a module at 0x1000, a jump at offset 0x100 to 0x210 compares 0x1210
        // with 0x1102, both in the page at 0x1000.
        if ((x ^ next) & 0xF800)
            ReportFatalError(c, 380, module.name);
        // Keeps the low five bits of the opcode and replaces only the three target bits.
        code[o] = static_cast<uint8_t>((code[o] & 0x1F) | ((x >> 8) & 0x07) << 5);
        code[o + 1] = static_cast<uint8_t>(x);
        return;
    }
    default: return;
    }
}

// The value of an import: a constant, variable, procedure or label of the program, else the
// export of another module; 409 when nothing defines it.
uint16_t ImportValue(Compilation& c, const LibraryModule& module, const std::string& name)
{
    Token* symbol = nullptr;
    // The program's symbol takes precedence over an export of the same name. A constant of a kind
    // not listed here falls through to the modules.
    if (BTreeFind(c.symbols.global, name, &symbol)) {
        if (symbol->kind == tkConstant) {
            const auto& constant = static_cast<const ConstantSymbol&>(*symbol);
            if (constant.valueKind == dkByte || constant.valueKind == dkInteger || constant.valueKind == dkLong)
                return static_cast<uint16_t>(constant.value);
        } else if ((symbol->kind >= lkVariable && symbol->kind <= lkCommand) || symbol->kind == lkLabel) {
            return static_cast<Label*>(symbol)->address;
        }
    }
    for (const auto& other : LibraryModules(c)) {
        if (other.get() == &module)
            continue;
        if (const LibraryExport* entry = FindModuleExport(*other, name))
            return entry->address;
    }
    VQ_COMPILER_FAULT(c);
}

}  // namespace

// Requires placed modules and final addresses for the program's symbols, because it adds them into
// the code. Relocations against the module's own start are applied first, then those of each
// import in turn.
void ApplyModuleFixups(Compilation& c, LibraryModule& module)
{
    for (const LibraryRelocation& relocation : module.relocations) {
        if (relocation.type <= 64)
            ApplyRelocation(c, module, relocation, module.start);
    }
    for (size_t j = 0; j < module.imports.size(); ++j) {
        // Looked up even if no relocation refers to the import, so an undefined name is noticed in
        // any case.
        const uint16_t value = ImportValue(c, module, module.imports[j]);
        for (const LibraryRelocation& relocation : module.relocations) {
            if (relocation.type > 64 && relocation.target == j)
                ApplyRelocation(c, module, relocation, value);
        }
    }
}

}  // namespace compiler
