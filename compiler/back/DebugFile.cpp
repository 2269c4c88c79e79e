// The debug file: a program image ("VQDF") that also carries what the debuggers need to show the
// program at source level: the compiler options, the source files, the data types, the symbols
// of every scope, the line table and the references between code and symbols.
#include "compiler/back/BackEnd.h"
#include "compiler/back/DebugFile.h"

#include "compiler/back/Components.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

namespace compiler {

using machine::ImageFormat::ImageOutput;

namespace {

constexpr char kTagDebugImage[] = "VQDF";

// ---- Sections and string blocks --------------------------------------------------------------

class Section {
public:
    // Writes the tag at once and keeps the position that EndSection needs. The destructor does not
    // close the section, so a writer must call End after its last byte.
    Section(ImageOutput& out, const char* tag) : out_(out)
    {
        out.WriteTag(tag);
        position_ = BeginSection(out);
    }
    ~Section() = default;
    void End() { EndSection(out_, position_); }

private:
    ImageOutput& out_;
    uint32_t position_ = 0;
};

// A string block: its 16-bit byte length, then the strings with their terminators. Offsets count
// bytes in narrow blocks and 16-bit units in the wide block.
class StringBlock {
public:
    // Reserves the 16-bit length, which End fills in later. The strings go straight to the output,
    // so nothing else may be written between construction and End, or it would land inside the
    // block.
    StringBlock(Compilation& c, ImageOutput& out) : c_(c), out_(out)
    {
        position_ = out.Position();
        out.WriteLe16(0);
    }
    uint16_t PutNarrowBytes(const void* bytes, size_t n)
    {
        // The offset is the block size before the string is added. After "AB", which takes three
        // bytes with its terminator, the next string gets offset 3.
        const uint32_t offset = size_;
        out_.Write(bytes, n);
        out_.WriteByte(0);
        Grow(n + 1);
        return static_cast<uint16_t>(offset);
    }
    uint16_t PutNarrowString(const std::string& text) { return PutNarrowBytes(text.data(), text.size()); }
    uint16_t PutWideString(const std::string& text)
    {
        const std::u16string wide = platform::Utf8ToUtf16Replacing(text);
        // Dividing by two is exact only while the block holds nothing but wide strings. "AB" takes
        // six bytes, so the next string gets offset 3; a character outside the 16-bit range counts
        // as two units.
        const uint32_t offset = size_ / 2;
        for (char16_t unit : wide)
            out_.WriteLe16(unit);
        out_.WriteLe16(0);
        Grow(2 * (wide.size() + 1));
        return static_cast<uint16_t>(offset);
    }
    void End()
    {
        // The stored length leaves out the two length bytes themselves.
        uint8_t length[2];
        machine::ImageFormat::PutLe16(length, static_cast<uint16_t>(size_));
        out_.Patch(position_, length, 2);
    }

private:
    void Grow(size_t n)
    {
        // The total is kept in 32 bits so that passing 65535 is noticed here instead of wrapping
        // in the 16-bit length and offsets.
        size_ += static_cast<uint32_t>(n);
        if (size_ > 0xFFFF)
            ReportFatalError(c_, 252);
    }

    Compilation& c_;
    ImageOutput& out_;
    uint32_t position_ = 0;
    uint32_t size_ = 0;
};

// ---- OPTS, FILE ------------------------------------------------------------------------------

void WriteLengthAndBytes(ImageOutput& out, const void* bytes, size_t n)
{
    out.WriteLe32(static_cast<uint32_t>(n));
    out.Write(bytes, n);
}

uint32_t OutputFlags(const CompilerOptions& options)
{
    // Bit 0 is set in every result; the other bits tell which outputs have a name. With only an
    // image and a map named, the result is 1 + 2 + 8 = 11.
    uint32_t flags = 1;
    const std::pair<OutputKind, uint32_t> bits[] = {{outImage, 2},       {outList, 4},
                                                    {outMap, 8},         {outApplication, 16},
                                                    {outExecutable, 32}};
    for (const auto& [kind, bit] : bits) {
        if (!options.outputNames[kind].empty())
            flags |= bit;
    }
    return flags;
}

void WriteOptsSection(ImageOutput& out, const Compilation& c)
{
    const CompilerOptions& options = c.options;
    Section section(out, "OPTS");
    out.WriteByte(static_cast<uint8_t>(options.debugCardState));
    out.WriteLe32(OutputFlags(options));
    out.WriteLe32(static_cast<uint32_t>(options.debugStackSize));
    out.WriteLe32(static_cast<uint32_t>(options.debugHeapSize));
    std::vector<uint8_t> include;
    // The include text is stored as UTF-16 with the low byte first, and its length counts bytes,
    // not characters: "A" gives length 2 and the bytes 41 00. The definition text below is written
    // with its bytes unchanged.
    for (char16_t unit : platform::Utf8ToUtf16Replacing(options.includeText)) {
        include.push_back(static_cast<uint8_t>(unit));
        include.push_back(static_cast<uint8_t>(unit >> 8));
    }
    WriteLengthAndBytes(out, include.data(), include.size());
    WriteLengthAndBytes(out, options.definitionText.data(), options.definitionText.size());
    // A missing serial number is written as a zero length with no bytes after it, so the section
    // keeps the same sequence of fields either way.
    if (options.serialNumberGiven)
        WriteLengthAndBytes(out, options.serialNumber, sizeof options.serialNumber);
    else
        out.WriteLe32(0);
    section.End();
}

std::string FullPath(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    // Normalising is purely textual and does not look at the disk: with /work as the current
    // directory, src/../a becomes /work/a. If the absolute path cannot be formed, the name is used
    // as given.
    return error ? name : path.lexically_normal().string();
}

void WriteFileSection(ImageOutput& out, Compilation& c)
{
    const int count = c.source.FileCount();
    Section section(out, "FILE");
    StringBlock names(c, out);
    // The name block comes before the records in the section, so the offsets are gathered while
    // the names are written and used in the second loop. Both loops must visit the files in the
    // same order.
    std::vector<uint16_t> offsets;
    for (int i = 0; i < count; ++i)
        offsets.push_back(names.PutWideString(FullPath(c.source.FileEntry(i)->name)));
    names.End();
    out.WriteLe16(static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) {
        const FileListEntry& file = *c.source.FileEntry(i);
        out.WriteLe16(offsets[static_cast<size_t>(i)]);
        out.WriteLe32(file.lineCount);
        // A longest line above 65535 is capped, not wrapped, so a huge line cannot show up as a
        // short one.
        out.WriteLe16(static_cast<uint16_t>(std::min<uint32_t>(file.longestLine, 0xFFFF)));
        // The 64-bit time is split into two 32-bit halves, the low half first.
        out.WriteLe32(static_cast<uint32_t>(file.fileTime));
        out.WriteLe32(static_cast<uint32_t>(file.fileTime >> 32));
    }
    section.End();
}

// ---- TYPE --------------------------------------------------------------------------------------

class TypeIndex {
public:
    // Looks up the number WriteTypeSection gave to a type. An unnumbered type is an internal
    // fault, so the numbering pass must be complete before the first lookup.
    uint16_t Of(Compilation& c, const DataType* type) const
    {
        const auto found = index_.find(type);
        if (found == index_.end())
            VQ_COMPILER_FAULT(c);
        return found->second;
    }
    std::unordered_map<const DataType*, uint16_t> index_;
};

std::vector<const DataType*> TypesInOrder(const Compilation& c)
{
    std::vector<const DataType*> types;
    for (const Link* item = c.types.head; item; item = item->next)
        types.push_back(static_cast<const DataType*>(item));
    return {types.rbegin(), types.rend()};  // oldest first
}

// Builds an entry of fixed size: the kind, up to three little-endian words and zeros to fill seven
// bytes. The optional last byte directly follows the words, so it needs a free place and cannot go
// with three words. An array of type 2 with three dimensions gives 06 02 00 03 00 00 00.
void PutEntry(ImageOutput& out, uint8_t kind, std::initializer_list<uint16_t> words, uint8_t last = 0,
              bool withLast = false)
{
    uint8_t entry[7] = {kind};
    size_t at = 1;
    for (uint16_t word : words) {
        machine::ImageFormat::PutLe16(entry + at, word);
        at += 2;
    }
    if (withLast)
        entry[at] = last;
    out.Write(entry, sizeof entry);
}

void WriteTypeSection(ImageOutput& out, Compilation& c, TypeIndex& index)
{
    const std::vector<const DataType*> types = TypesInOrder(c);
    Section section(out, "TYPE");
    StringBlock names(c, out);
    std::unordered_map<const void*, uint16_t> nameOffset;
    uint32_t count = 0;
    // All types get their numbers before any entry is written, so an entry may refer to a type
    // that comes later. The members take numbers too, since each fills an entry of its own: a
    // defined type numbered 1 with two members uses 1 to 3, and the next type is 4. The entry loop
    // below must keep exactly this order.
    for (const DataType* type : types) {
        index.index_[type] = static_cast<uint16_t>(count++);
        if (type->kind != dkDefined)
            continue;
        const auto& defined = static_cast<const DefinedType&>(*type);
        nameOffset[type] = names.PutNarrowString(defined.name);
        for (const auto& member : defined.members) {
            nameOffset[member.get()] = names.PutNarrowString(member->name);
            index.index_[member.get()] = static_cast<uint16_t>(count++);
        }
    }
    names.End();
    // The numbers above were cut to 16 bits as they were stored, so this check has to come before
    // any entry uses them.
    if (count > 0xFFFF)
        ReportFatalError(c, 252);
    out.WriteLe16(static_cast<uint16_t>(count));
    for (const DataType* type : types) {
        switch (type->kind) {
        case dkFixedString:
            PutEntry(out, 5, {static_cast<const FixedStringType*>(type)->length});
            break;
        case dkArray: {
            const auto& array = static_cast<const ArrayType&>(*type);
            PutEntry(out, 6, {index.Of(c, array.element)}, static_cast<uint8_t>(array.dimensions), true);
            break;
        }
        case dkDefined: {
            const auto& defined = static_cast<const DefinedType&>(*type);
            // The member count tells a reader how many of the following entries belong to this
            // type, so the members must come directly after it.
            PutEntry(out, 7, {nameOffset[type], static_cast<uint16_t>(defined.members.size())});
            for (const auto& member : defined.members)
                PutEntry(out, 8, {nameOffset[member.get()], index.Of(c, member->type), member->offset});
            break;
        }
        case dkCondition:  // a truth value is an Integer at run time
            PutEntry(out, dkInteger, {});
            break;
        default:
            // The remaining kinds are written with their own enumeration value and need no further
            // data, which ties the file format to those values.
            PutEntry(out, static_cast<uint8_t>(type->kind), {});
            break;
        }
    }
    section.End();
}

// ---- SYMB --------------------------------------------------------------------------------------

struct SymbolNumber {
    // The place of a symbol in the file: scope 0 is the global one and procedures count from 1,
    // while the index is the symbol's position within its SYMB section.
    uint16_t scope = 0, index = 0;
};
using SymbolNumbers = std::unordered_map<const Token*, SymbolNumber>;

// One scope: its tables, and the code range of a procedure (0 and 0 for the global scope).
struct Scope {
    std::vector<SymbolTable*> tables;
    uint16_t start = 0, end = 0;
};

// The code range of each compiled procedure.
using ProcedureRanges = std::unordered_map<const Token*, Scope>;

// The end of the code: the position of the last line record (the end marker).
uint16_t CodeEnd(Compilation& c)
{
    uint16_t end = 0;
    // The lists are searched for the highest position, so neither the regions nor their records
    // need to be in order. Without line records the result is 0.
    for (PCodeRegion* region = &c.backEnd.MainCodeRegion(); region; region = region->NextCodeRegion())
        for (const Link* item = region->lineRecords; item; item = item->next)
            end = std::max(end, static_cast<const LineRecord*>(item)->position);
    return end;
}

// Maps the symbol of each finished procedure to its tables and code range. The scopes hold
// pointers to tables inside the procedure objects, so those objects must stay alive and in place
// while the result is used.
ProcedureRanges CompiledProcedures(Compilation& c)
{
    ProcedureRanges ranges;
    std::vector<uint16_t> starts;
    for (auto& procedure : c.statements.finishedProcedures)
        starts.push_back(procedure->procedure->address);
    // The search for the next procedure below needs ascending start addresses, which the list of
    // finished procedures need not have.
    std::sort(starts.begin(), starts.end());
    const uint16_t codeEnd = CodeEnd(c);
    for (auto& procedure : c.statements.finishedProcedures) {
        Scope& scope = ranges[procedure->procedure];
        scope.tables = {&procedure->locals, &procedure->generatedLabels};
        scope.start = procedure->procedure->address;
        // The code ends with the one-byte instruction at the exit label. The optimiser drops that
        // label when nothing jumps to it (a generated label); the code then runs up to the next
        // procedure, or to the end of the code.
        scope.end = procedure->endLabel->address;
        if (scope.end == kUndefinedAddress || scope.end < scope.start) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), scope.start);
            const uint16_t end = next != starts.end() ? *next : codeEnd;
            // The end is inclusive, hence the minus one: a procedure at 0x100 followed by one at
            // 0x140 ends at 0x13F. If no later position is known, the range shrinks to the single
            // byte at the start.
            scope.end = end > scope.start ? static_cast<uint16_t>(end - 1) : scope.start;
        }
    }
    return ranges;
}

// Subroutines, functions and commands are listed only once they have an address, while constants,
// variables and plain labels are listed in any case. Other kinds of token are left out.
bool IsWritten(const Token& symbol)
{
    switch (symbol.kind) {
    case tkConstant:
    case tkVariable:
    case lkLabel: return true;
    case lkSubroutine:
    case lkFunction:
    case lkCommand: return static_cast<const Label&>(symbol).address != kUndefinedAddress;
    default: return false;
    }
}

// Codes 2 and 3 also decide in WriteSymbSection whether an address is sign-extended, so
// renumbering them would change more than the storage byte.
uint8_t StorageCode(StorageClass storage)
{
    switch (storage) {
    case scPublic: return 1;
    case scPrivate: return 2;
    case scReference: return 3;
    default: return 0;
    }
}

// Writes one scope in three passes: choose the symbols, write their names, then write the entries.
// It also records the number of each symbol in the shared map, which later scopes use to skip
// symbols already written and WriteFixuSection uses to find them.
void WriteSymbSection(ImageOutput& out, Compilation& c, const Scope& scope, uint16_t scopeNumber,
                      const TypeIndex& types, const ProcedureRanges& procedures, SymbolNumbers& numbers)
{
    std::vector<const Token*> written;
    std::unordered_set<const Token*> seen;  // a symbol may stand in two tables of the scope
    for (SymbolTable* table : scope.tables) {
        BTreePosition position;
        Token* symbol = nullptr;
        for (bool more = BTreeFirst(*table, position, &symbol); more;
             more = BTreeNext(*table, position, &symbol)) {
            // A symbol already numbered by an earlier scope is not written again, so the first
            // scope that lists it owns it. The map is filled only in the last pass, which is why
            // duplicates within this scope need their own set.
            if (IsWritten(*symbol) && !numbers.contains(symbol) && seen.insert(symbol).second)
                written.push_back(symbol);
        }
    }
    if (written.size() > 0xFFFF)
        ReportFatalError(c, 252);

    Section section(out, "SYMB");
    out.WriteLe16(scope.start);
    out.WriteLe16(scope.end);
    StringBlock names(c, out);
    std::vector<std::pair<uint16_t, uint16_t>> offsets;  // name, and the bytes of a String constant
    for (const Token* symbol : written) {
        const uint16_t name = names.PutNarrowString(symbol->name);
        uint16_t bytes = 0;
        if (symbol->kind == tkConstant) {
            const auto& constant = static_cast<const ConstantSymbol&>(*symbol);
            // The text of a String constant shares the block with the names, right after the
            // constant's own name. For other symbols the second offset stays 0 and is not used.
            if (constant.valueKind == dkString || constant.valueKind == dkFixedString)
                bytes = names.PutNarrowString(constant.text);
        }
        offsets.emplace_back(name, bytes);
    }
    names.End();
    out.WriteLe16(static_cast<uint16_t>(written.size()));
    for (size_t i = 0; i < written.size(); ++i) {
        const Token& symbol = *written[i];
        // The index is the position in this section's entry list, so the fourth symbol of the
        // second procedure becomes scope 2, index 3.
        numbers[&symbol] = {scopeNumber, static_cast<uint16_t>(i)};
        // Each entry has eight bytes: the kind, the name offset and five bytes whose meaning
        // depends on the kind. Starting from zeros keeps the unused bytes defined.
        uint8_t entry[8] = {};
        machine::ImageFormat::PutLe16(entry + 1, offsets[i].first);
        uint8_t* data = entry + 3;
        if (symbol.kind == tkConstant) {
            const auto& constant = static_cast<const ConstantSymbol&>(symbol);
            if (constant.valueKind == dkString || constant.valueKind == dkFixedString) {
                entry[0] = 2;
                machine::ImageFormat::PutLe16(data, offsets[i].second);
                // The length is stored apart from the text and leaves out the terminator, so a
                // constant that itself contains zero bytes can still be read whole.
                machine::ImageFormat::PutLe16(data + 2, static_cast<uint16_t>(constant.text.size()));
            } else {
                entry[0] = constant.valueKind == dkSingle ? 1 : 0;
                machine::ImageFormat::PutLe32(data, constant.value);
            }
        } else if (symbol.kind == tkVariable) {
            const auto& variable = static_cast<const VariableSymbol&>(symbol);
            const uint8_t storage = StorageCode(variable.storageClass);
            uint16_t address = variable.address;
            // For private and reference variables the address is a signed byte offset, widened
            // here to 16 bits. 127 stays 0x007F, while 0x90 becomes 0xFF90, which is -112.
            if (storage >= 2 && address > 127)
                address = static_cast<uint16_t>(0xFF00 | (address & 0xFF));
            entry[0] = 4;
            machine::ImageFormat::PutLe16(data, address);
            machine::ImageFormat::PutLe16(data + 2, types.Of(c, variable.type));
            data[4] = storage;
        } else {
            const auto& label = static_cast<const Label&>(symbol);
            entry[0] = 3;
            machine::ImageFormat::PutLe16(data, label.address);
            if (symbol.kind == lkSubroutine || symbol.kind == lkFunction) {
                // Procedures compiled here have a frame (their code begins with ENTER).
                const auto range = procedures.find(&symbol);
                // The range is inclusive, so one is added for the length: 0x100 to 0x13F gives
                // 0x40. A procedure without a range keeps length 0.
                if (range != procedures.end())
                    machine::ImageFormat::PutLe16(data + 2,
                                                  static_cast<uint16_t>(range->second.end - range->second.start + 1));
                // The low bits tell a subroutine (1) from a function (2), and 4 is added when the
                // procedure has a range. A function compiled here gives 6, a subroutine without a
                // range gives 1.
                data[4] = static_cast<uint8_t>((symbol.kind == lkSubroutine ? 1 : 2) +
                                               (range != procedures.end() ? 4 : 0));
            }
        }
        out.Write(entry, sizeof entry);
    }
    section.End();
}

// ---- LINE, FIXU --------------------------------------------------------------------------------

template <class Visit>
void ForEachCodeRegion(Compilation& c, Visit visit)
{
    for (PCodeRegion* region = &c.backEnd.MainCodeRegion(); region; region = region->NextCodeRegion())
        visit(*region);
}

void WriteLineSection(ImageOutput& out, Compilation& c)
{
    std::vector<const LineRecord*> records;
    ForEachCodeRegion(c, [&](PCodeRegion& region) {
        std::vector<const LineRecord*> own;
        for (const Link* item = region.lineRecords; item; item = item->next)
            own.push_back(static_cast<const LineRecord*>(item));
        // Records are sorted within their region only, and the regions keep their chain order. The
        // stable sort leaves records at the same position in the order of the list.
        std::stable_sort(own.begin(), own.end(),
                         [](const LineRecord* a, const LineRecord* b) { return a->position < b->position; });
        records.insert(records.end(), own.begin(), own.end());
    });
    if (records.size() > 0xFFFF)
        ReportFatalError(c, 252);
    Section section(out, "LINE");
    out.WriteLe16(static_cast<uint16_t>(records.size()));
    for (const LineRecord* record : records) {
        // All four values are written as 32-bit words, so a record takes 16 bytes whatever the
        // width of its fields in memory.
        out.WriteLe32(record->position);
        out.WriteLe32(record->fileIndex);
        out.WriteLe32(record->line);
        out.WriteLe32(record->offset);
    }
    section.End();
}

// Writes two lists that tie code positions to symbols: the named labels, then the places whose
// fixups refer to a symbol. It must run after all SYMB sections, because a symbol without a number
// is an internal fault.
void WriteFixuSection(ImageOutput& out, Compilation& c, const SymbolNumbers& numbers)
{
    auto number = [&](const Token* symbol) {
        const auto found = numbers.find(symbol);
        if (found == numbers.end())
            VQ_COMPILER_FAULT(c);
        return found->second;
    };
    std::vector<std::pair<uint16_t, SymbolNumber>> labels, references;
    ForEachCodeRegion(c, [&](PCodeRegion& region) {
        for (const Link* item = region.labels; item; item = item->next) {
            const auto* label = static_cast<const Label*>(item);
            // Labels without a name are passed over before the lookup.
            if (!label->name.empty())
                labels.emplace_back(label->address, number(label));
        }
        for (const Link* item = region.fixups; item; item = item->next) {
            const auto* fixup = static_cast<const Fixup*>(item);
            // The test relies on the order of the fixup kinds: those up to fixFrameShort are
            // listed with their target, and later ones are skipped without looking at it. Moving a
            // kind in the enumeration changes what is written here.
            if (fixup->kind <= fixFrameShort)
                references.emplace_back(fixup->position, number(fixup->target));
        }
    });
    if (labels.size() > 0xFFFF || references.size() > 0xFFFF)
        ReportFatalError(c, 252);
    Section section(out, "FIXU");
    // Both lists have the same layout, a 16-bit count and then six bytes per entry, so one loop
    // serves both; the labels have to come first.
    for (const auto* list : {&labels, &references}) {
        out.WriteLe16(static_cast<uint16_t>(list->size()));
        for (const auto& [position, symbol] : *list) {
            out.WriteLe16(position);
            out.WriteLe16(symbol.scope);
            out.WriteLe16(symbol.index);
        }
    }
    section.End();
}

// FIXD: the application file's length, then its first n bytes, n being the distance from the
// header's load address (word 0x0A) to its EEPROM data (word 0x18).
void WriteFixdSection(ImageOutput& out, const AppFileImage& image)
{
    const std::vector<uint8_t>& header = image.header;
    // Header words have the high byte first, unlike the values this section writes. The header
    // must reach at least through offset 0x19 for the reads below.
    const auto word = [&](size_t at) { return static_cast<uint32_t>(header[at] << 8 | header[at + 1]); };
    const uint32_t total = static_cast<uint32_t>(header.size() + image.eeprom.bytes.size());
    // The inner minimum makes the difference 0 instead of letting it wrap when the EEPROM word is
    // below the load address; the outer one keeps the copy inside the file. With 0x0100 and 0x0500
    // the length is 0x400, or 0x300 if the whole file is only that long.
    const uint32_t length = std::min(word(0x18) - std::min(word(0x18), word(0x0A)), total);
    Section section(out, "FIXD");
    out.WriteLe32(total);
    out.WriteLe32(length);
    // Header and EEPROM data are joined first because the cut may fall in either of them.
    std::vector<uint8_t> bytes = header;
    bytes.insert(bytes.end(), image.eeprom.bytes.begin(), image.eeprom.bytes.end());
    out.Write(bytes.data(), length);
    section.End();
}

}  // namespace

// ---- The file ----------------------------------------------------------------------------------

void WriteDebugSections(ImageOutput& out, Compilation& c, const VirtualMachineImage& image)
{
    // The whole file is one outer section that stays open until the end, with the others nested in
    // it. The order of the steps carries data: the TYPE section fills the type numbers that SYMB
    // needs, and the SYMB sections fill the symbol numbers that FIXU needs.
    const ImageFileContents contents = CollectImageFileContents(c, image);
    out.WriteTag(kTagDebugImage);
    const uint32_t file = BeginSection(out);
    WriteVersSection(out);
    WriteVmtpSection(out, contents);
    if (!contents.configFile.empty())
        WriteConfSection(out, contents.configFile);
    WriteOptsSection(out, c);
    WriteFileSection(out, c);
    TypeIndex types;
    WriteTypeSection(out, c, types);

    SymbolNumbers numbers;
    const ProcedureRanges procedures = CompiledProcedures(c);
    Scope global;
    global.tables = {&c.symbols.global, &c.backEnd.labels};
    // The global scope goes first, so a symbol that also stands in a procedure's table is numbered
    // under scope 0.
    WriteSymbSection(out, c, global, 0, types, procedures, numbers);
    uint16_t scopeNumber = 0;
    // Procedures are numbered in the order of the finished list, not by address. The at call
    // relies on CompiledProcedures having made an entry for each of them.
    for (auto& procedure : c.statements.finishedProcedures)
        WriteSymbSection(out, c, procedures.at(procedure->procedure), ++scopeNumber, types, procedures, numbers);
    WriteLineSection(out, c);
    WriteFixuSection(out, c, numbers);

    if (contents.machineType == machine::ImageFormat::vmMultiApplication) {
        // The application's leading bytes for the debugger, then the load sequence with the
        // source position of each action.
        const auto& application = static_cast<const AppFileImage&>(image);
        WriteFixdSection(out, application);
        WriteApplicationLoadSection(out, contents.applicationState, WriteLoadSequence(c, true));
        if (contents.writeCertSection)
            WriteCertSection(out, contents);
    } else {
        WriteProgramSections(out, contents);
    }
    EndSection(out, file);
}

namespace {

// Opens the output, lets the callback fill it and commits only if the callback returns normally.
// File exceptions become compiler messages: 33 with the file name if opening failed, 35 for any
// other file error.
template <class Write>
void WriteOutputFile(Compilation& c, const std::string& name, Write write)
{
    try {
        machine::ImageFormat::ImageFileOutput out(name, cardcomm::feOpenError);
        write(out);
        out.Commit();
    } catch (const FileException& error) {
        if (error.code == cardcomm::feOpenError)
            ReportFatalError(c, 33, name);
        ReportFatalError(c, 35);
    }
}

}  // namespace

void WriteProgramImageFile(Compilation& c, const VirtualMachineImage& image, const std::string& name)
{
    // The contents are collected before the output is opened, so an error found while collecting
    // is reported before the file is touched.
    const ImageFileContents contents = CollectImageFileContents(c, image);
    WriteOutputFile(c, name, [&](ImageOutput& out) { WriteImageSections(out, contents); });
}

void WriteDebugFile(Compilation& c, const VirtualMachineImage& image, const std::string& name)
{
    // Here the contents are collected inside the callback, with the output already open.
    WriteOutputFile(c, name, [&](ImageOutput& out) { WriteDebugSections(out, c, image); });
}

}  // namespace compiler
