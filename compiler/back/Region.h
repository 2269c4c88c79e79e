// Memory regions: named, growable byte buffers of one memory kind (RAM or EEPROM) with the labels
// defined in them, the fix-ups that refer to labels, and the records that tie positions to source
// lines. Every byte of a program image is assembled in a region before it is placed.
//
// While a region is filled its three lists run newest first, which is also descending order of
// position, because bytes are normally appended. Code is inserted at an earlier point only through
// states: save the current state, install the earlier one, emit, merge back with RelocateSince.
// Once placed, SortLists turns the lists into ascending order.
#pragma once

#include "compiler/front/SymbolTable.h"
#include "pcode/MachineModel.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace compiler {

class Compilation;
class Region;

// Symbol kinds of labels that name code.
enum LabelKind : int32_t {
    lkVariable = 25,
    lkSubroutine = 26,
    lkFunction = 27,
    lkCommand = 28,
    lkLabel = 30,
};

inline constexpr uint16_t kUndefinedAddress = 0xFFFF;
inline constexpr uint16_t kLibraryExportAddress = 0xFFFE;

// A named place in code or data. The address is 0xFFFF until the label is defined, relative to
// its region's start until the region is placed and absolute afterwards; a label of the FRAME
// region holds its frame offset.
class Label : public Symbol, public Link {
public:
    using Symbol::Symbol;
    uint16_t address = kUndefinedAddress;
    uint8_t referenced = 0;  // used by the optimiser
};

// A source position of a code or data position.
struct LineRecord : Link {
    uint16_t position = 0;
    uint32_t fileIndex = 0xFFFF;  // 0xFFFF: no source position
    uint32_t line = 0;
    uint32_t offset = 0;
};

// The table of a computed GoTo or GoSub: 16-bit entries in EEPDATA (or CONST) at the table label.
struct JumpTable {
    Region* region = nullptr;  // where the entries lie
    Label* table = nullptr;
    std::vector<Label*> entries;
};

enum FixupKind : uint8_t {
    fixWord = 0,       // 16-bit big-endian absolute address: the label's address is added
    fixByte = 1,       // 8-bit absolute address (RAM page or frame offset), below 256
    fixJump = 2,       // one-byte relative jump displacement, resolved at placement
    fixFrameShort = 3, // frame label encoded in a short-form opcode (listing and debug file only)
    fixValue = 4,      // the number of dimension values an ARRAY or ALLOCA takes from the stack
    fixJumpTable = 5,  // a computed-jump table at the jump of a computed GoTo or GoSub
};

struct Fixup : Link {
    FixupKind kind = fixWord;
    uint16_t position = 0;  // region-relative until RelocateFixups, absolute afterwards
    Label* target = nullptr;         // kinds 0-3
    uint32_t value = 0;              // kind 4
    JumpTable* table = nullptr;      // kind 5
};

// The write position and the three list heads at one moment.
struct RegionState {
    uint16_t writePosition = 0;
    Label* labels = nullptr;
    Fixup* fixups = nullptr;
    LineRecord* lineRecords = nullptr;
};

enum RegionKind : uint8_t {
    regionRam = 0,
    regionEeprom = 1,
};

// What GenerateDataInitCode writes: FDATA for the frame template, RDATA otherwise; type 1 also
// enters the targets of copied fix-ups into the global label table.
enum DataInitType : int {
    dataInitRegion = 0,
    dataInitGlobal = 1,
    dataInitFrame = 3,
};

class PCodeRegion;

class Region {
public:
    Region(Compilation& c, std::string name, RegionKind kind);
    virtual ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    // ---- Building: every Put inserts at the write position and advances it ----
    // Makes room for n more bytes at the end (filled with the erased value of the region's
    // memory); the Put operations then open the gap at the write position.
    void Grow(uint32_t n);
    void PutByte(uint8_t value) { PutBytes(&value, 1); }
    void PutWord(uint16_t value)  // big-endian
    {
        const uint8_t word[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        PutBytes(word, 2);
    }
    void PutBytes(const uint8_t* data, size_t count)
    {
        // An instruction's few bytes appended within the reserved room go one by one, inline.
        const size_t length = bytes.size() + count;
        if (count <= 4 && writePosition == bytes.size() && length <= bytes.capacity() && length <= kMaxLength) {
            for (size_t i = 0; i < count; ++i)
                bytes.push_back(data[i]);
            writePosition = static_cast<uint16_t>(length);
            return;
        }
        PutBytesAnywhere(data, count);
    }
    void PutFill(uint32_t count, uint8_t fill);
    void PatchWord(uint16_t position, uint16_t value);
    void PatchLong(uint16_t position, uint32_t value);
    // Two zero bytes at the position and, given a label, a word fix-up for it there.
    void PatchAddress(uint16_t position, Label* label);
    // Removes the bytes [from, to); labels inside (not at `from`) become undefined.
    void DeleteRange(uint16_t from, uint16_t to);
    // Removes several ranges [from, to), in ascending order and apart, in one pass: the same as
    // DeleteRange of each from the last to the first.
    void DeleteRanges(const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
    // Defines the variable's label at the write position and reserves `size` zero bytes.
    void AllocateVariable(Label& variable, uint16_t size);

    // ---- Labels and references ----
    void DefineLabel(Label& label);
    // Defines a label at an address without reserving bytes, in address order.
    void DefineLabelAt(Label& label, uint16_t address);
    // Creates a predefined variable of storage class 1 for each record, defined at the record's
    // address without reserving bytes, with the scalar type of its kind and its read-only flag.
    void DefineVariablesAt(std::span<const pcode::SystemVariable> records);
    Fixup& AddFixup(Label& target, FixupKind kind);
    Fixup& AddValueFixup(uint32_t value);
    Fixup& AddObjectFixup(JumpTable& table);
    // A word fix-up inserted at a position, in position order.
    Fixup& AddFixupAt(Label& label, uint16_t position);
    // Fix-ups made since the state that point at `from` point at `to` afterwards.
    void RetargetFixups(const RegionState& since, Label& from, Label& to);
    // The same for several labels in one pass: each first label of a pair to its second.
    void RetargetFixups(const RegionState& since, const std::vector<std::pair<Label*, Label*>>& moves);
    Fixup* FindFixupAt(uint16_t position) const;
    // Offers the targets of the address and jump fix-ups to the library linker.
    void LinkLibraryReferences();

    // ---- Source positions ----
    // A line record for the write position, when a debug file or a listing is requested.
    void AddLineRecord();
    void AddLineRecord(uint32_t fileIndex, uint32_t line, uint32_t offset);
    // Drops records that repeat a position or a source line, so each line keeps its first position.
    void PackLineRecords();

    // ---- States ----
    RegionState GetState() const;
    // Saves the current state into `saved` and installs `state`.
    void SetState(RegionState& saved, const RegionState& state);
    // Merges code inserted at `insertion` back behind it; `saved` is the state SetState saved.
    void RelocateSince(const RegionState& saved, const RegionState& insertion);
    // Called before DeleteRange(from, to), which also takes the label `leaving` at `from` out of
    // the list when given: the state goes on naming the same point of the code afterwards (its
    // position moves down with the bytes behind the range, a list head that the deletion takes
    // away gives way to the first older item that stays).
    void MoveStateOverDeletion(RegionState& state, uint16_t from, uint16_t to, const Label* leaving) const;

    // ---- Placement and resolution (place every region, resolve, relocate, sort) ----
    void Place(uint16_t start);
    void PlaceEndingAt(uint16_t lastAddress);
    void ResolveJumps();
    void ResolveAddresses();
    void RelocateFixups();
    void SortLists();
    // RelocateFixups, then SortLists, with one walk over the fix-ups instead of two.
    void RelocateFixupsAndSortLists();

    // ---- Data initialisation and listing ----
    bool IsByteUsed(uint16_t position) const;
    // Emits into the current P-code region the instructions that set this region's used bytes.
    void GenerateDataInitCode(DataInitType type);
    // Lists the bytes generated for the given source line (nothing without a stream).
    void ListDataUpTo(uint32_t fileIndex, uint32_t line, FILE* out);

    // The region-relative position of a fix-up (its position is absolute once relocated).
    uint16_t FixupOffset(const Fixup& fixup) const
    {
        return static_cast<uint16_t>(fixup.position - (fixupsRelocated_ ? start : 0));
    }
    uint16_t Length() const { return static_cast<uint16_t>(bytes.size()); }
    uint16_t EndAddress() const { return static_cast<uint16_t>(start + Length() - 1); }
    // Nothing generated into the region yet.
    bool IsEmpty() const { return bytes.empty() && !lineRecords && !labels && !fixups; }
    Compilation& compilation() const { return c_; }

    std::string name;
    RegionKind kind;
    std::vector<uint8_t> bytes;  // the contents; its size is the region's length (at most 0xFFFF)
    uint16_t writePosition = 0;
    Label* labels = nullptr;
    Fixup* fixups = nullptr;
    LineRecord* lineRecords = nullptr;
    bool sorted = false;
    bool resolved = false;
    bool placed = false;
    uint16_t start = 0;
    // Where the listing has got to in the sorted lists.
    Label* labelCursor = nullptr;
    Fixup* fixupCursor = nullptr;
    LineRecord* lineCursor = nullptr;

    // A string constant at the write position, labelled "$String%03u": on the terminal the label
    // and a length word, on cards a zero byte, the label and a length byte (a zero byte first on
    // models with flagged data headers), then the bytes. Longer than the longest string of the
    // machine: message 195.
    Label& PutStringConstant(const uint8_t* data, uint32_t count);
    Label& PutStringConstantText(const std::string& text);
    unsigned stringCounter = 0;  // numbers the string-constant labels made in this region

    // Internal fault of the region code: message 409 naming this file and the line.
    [[noreturn]] void Fault(int line) const;
    uint8_t FillValue() const;

    // The longest a region can be.
    static constexpr uint32_t kMaxLength = 0xFFFF;

protected:
    void OpenGap(uint32_t count);
    // PutBytes at any write position and with any room.
    void PutBytesAnywhere(const uint8_t* data, size_t count);
    Fixup& NewFixup(FixupKind kind);

    Compilation& c_;

private:
    bool fixupsRelocated_ = false;
    // The fix-ups in blocks that stay where they are, each twice the size of the one before (up
    // to a limit): a fix-up costs no allocation of its own.
    std::vector<std::unique_ptr<Fixup[]>> fixupBlocks_;
    size_t fixupBlockSize_ = 0;
    size_t fixupBlockUsed_ = 0;
    Fixup& MakeFixup();
    std::deque<LineRecord> ownedLineRecords_;
    std::vector<uint32_t> removedBeforeScratch_;  // DeleteRanges' storage, kept between calls
};

// Enters into the local label table every named label defined since the state and every target
// of an address, jump or frame fix-up made since the state that no label table holds yet.
void CollectLocalLabels(Region& region, const RegionState& since);

}  // namespace compiler
