#include "compiler/back/CallTree.h"

#include "compiler/back/BackEnd.h"
#include "compiler/back/Libraries.h"
#include "compiler/back/PositionOrder.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Procedures.h"
#include "pcode/SystemCallTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>

namespace compiler {

using pcode::Opcode;

namespace {

constexpr uint16_t kUnknown = 0xFFFF;

using pcode::Op;

bool IsProcedureKind(int32_t kind)
{
    return kind == lkSubroutine || kind == lkFunction || kind == lkCommand;
}

[[noreturn]] void Fault(Compilation& c, int line)
{
    ReportFatalError(c, 409, "CallTree", line);
}

// InstructionStackChange with the instruction set of the model at hand.
int StackChange(Compilation& c, const pcode::InstructionSet& set, const PCodeRegion& region, uint8_t opcode,
                uint16_t position);

// Each opcode's length and stack change where its record alone gives them, so that the walks
// over every instruction read one small table entry instead of the record.
constexpr int16_t kOperandChange = INT16_MIN;
struct OpcodeTables {
    std::array<uint8_t, 256> fixedLength{};  // 0: the length depends on the operands
    std::array<int16_t, 256> ownChange{};    // kOperandChange: the change depends on the operands
};

constexpr OpcodeTables MakeOpcodeTables(bool adduw, bool longStrings)
{
    pcode::InstructionSet::Options options;
    options.adduw = adduw;
    options.longStrings = longStrings;
    const pcode::InstructionSet set(options);
    OpcodeTables tables;
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        const pcode::InstructionRecord& record = set[static_cast<uint8_t>(opcode)];
        const bool fixed = record.operandForm != pcode::OperandForm::SystemCall &&
                           record.operandForm != pcode::OperandForm::DataBlock && record.length != 0 &&
                           record.length <= 0xFF;
        tables.fixedLength[opcode] = static_cast<uint8_t>(fixed ? record.length : 0);
        tables.ownChange[opcode] = static_cast<int16_t>(set.StackChange(static_cast<uint8_t>(opcode)));
    }
    // The instructions whose change StackChange reads from their operands or fix-ups.
    for (const Opcode opcode : {Opcode::SYSTEM, Opcode::ADDSP, Opcode::DUP, Opcode::ENTER, Opcode::ARRAY,
                                Opcode::ALLOCA, Opcode::XMIT})
        tables.ownChange[Op(opcode)] = kOperandChange;
    return tables;
}

// By the instruction set's options: [adduw][longStrings].
constexpr OpcodeTables kOpcodeTables[2][2] = {
    {MakeOpcodeTables(false, false), MakeOpcodeTables(false, true)},
    {MakeOpcodeTables(true, false), MakeOpcodeTables(true, true)},
};

// The fix-ups of a region by position.
class FixupMap {
    // The kind and a label fix-up's target are kept beside the position, so that neither a
    // search nor a look-up reads the fix-ups themselves.
    struct Entry {
        uint16_t position;
        bool label;
        Fixup* fixup;
        Label* target;  // of a label fix-up
    };

public:
    explicit FixupMap(const Region& region)
    {
        // One walk over the list (each step waits for the load of the item before): the room
        // for a fix-up about every second byte of the region's code seldom needs to grow.
        byPosition_.reserve(region.bytes.size() / 2 + 16);
        for (Link* item = region.fixups; item; item = item->next) {
            auto* fixup = static_cast<Fixup*>(item);
            const bool label = fixup->kind <= fixFrameShort;
            byPosition_.push_back({fixup->position, label, fixup, label ? fixup->target : nullptr});
        }
        // Those at one position keep the list's order.
        SortByPosition(byPosition_, [](const Entry& entry) { return entry.position; });
    }

    // Look-ups from a position on, each at or after the one before (as a walk over the
    // instructions asks): the place found last is where the next one starts.
    class Cursor {
    public:
        Cursor(const FixupMap& map, uint16_t from)
            : at_(std::lower_bound(map.byPosition_.begin(), map.byPosition_.end(), from,
                                   [](const Entry& entry, uint16_t position) { return entry.position < position; })),
              end_(map.byPosition_.end())
        {
        }
        // The target of a fix-up at the position that refers to a label (kinds 0 to 3), or null.
        Label* LabelTargetAt(uint16_t position)
        {
            const Entry* entry = Find(position, true);
            return entry ? entry->target : nullptr;
        }
        bool HasLabelFixupAt(uint16_t position) { return Find(position, true) != nullptr; }
        // Any other fix-up at the position (value or computed-jump table), or null.
        Fixup* ObjectFixupAt(uint16_t position)
        {
            const Entry* entry = Find(position, false);
            return entry ? entry->fixup : nullptr;
        }

    private:
        const Entry* Find(uint16_t position, bool label)
        {
            while (at_ != end_ && at_->position < position)
                ++at_;
            for (auto it = at_; it != end_ && it->position == position; ++it) {
                if (it->label == label)
                    return &*it;
            }
            return nullptr;
        }
        std::vector<Entry>::const_iterator at_, end_;
    };

private:
    std::vector<Entry> byPosition_;
};

// Edge kinds of the instruction graph.
enum EdgeKind : uint8_t {
    edgePlain = 0,
    edgeGosub = 1,     // CALL of a label inside the procedure
    edgeComputed = 2,  // RETURN through a computed-jump table
    edgeCall = 3,      // CALL of a procedure: the second successor is its table index
    edgeLibrary = 4,   // CALL of a library entry
};

// Node indexes (or, for a procedure call, the callee's table index): two in place, the entries of
// a computed-jump table behind them in a list that the nodes of a procedure share. A node's
// successors are all added before the next node's, so that its entries there stand together.
class Successors {
public:
    void push_back(uint32_t node, std::vector<uint32_t>& more)
    {
        if (count_ < 2) {
            first_[count_] = node;
        } else {
            if (count_ == 2)
                moreAt_ = static_cast<uint32_t>(more.size());
            more.push_back(node);
        }
        ++count_;
    }
    void clear() { count_ = 0; }
    size_t size() const { return count_; }
    uint32_t At(size_t i, const std::vector<uint32_t>& more) const
    {
        return i < 2 ? first_[i] : more[moreAt_ + i - 2];
    }

private:
    uint32_t first_[2] = {};
    uint32_t count_ = 0;
    uint32_t moreAt_ = 0;
};

// Small, as a procedure has a node for each of its instructions.
struct StackNode {
    uint8_t opcode = 0;
    EdgeKind edge = edgePlain;
    uint16_t position = 0;
    int change = 0;
    uint32_t extra = 0;
    uint32_t depth = kUnknown;
    uint32_t nesting = 0;
    Successors successors;
};

// What one procedure does with another: whether it contains a CALL of it, and the stack level
// (from its own entry) at which it calls it, kUnknown while none is known.
struct Edge {
    uint32_t callee = 0;
    bool calls = false;
    uint32_t depth = kUnknown;
};

struct Record {
    size_t procedure = 0;  // index into the caller's list
    uint16_t start = 0, end = 0;
    uint32_t own = 0;
    uint32_t entryDepth = 0;
    uint32_t level = 0;
    std::vector<Edge> edges;  // in ascending order of callee: the row of the call matrix
};

class CallTreeAnalysis {
public:
    CallTreeAnalysis(Compilation& c, std::vector<CallTreeProcedure>& procedures)
        : c_(c), procedures_(procedures), set_(c.backEnd.Instructions())
    {
        // The tables of this model's instruction set: they depend only on its records, which
        // the two options choose.
        tables_ = kOpcodeTables[set_.Adduw()][set_.LongStrings()];
    }

    uint16_t Run()
    {
        BuildTable();
        BuildCallMatrix();
        if (!c_.options.outputNames[outCallTree].empty())
            WriteCallTreeFile(c_.options.outputNames[outCallTree]);
        MarkReached();
        RemoveUnreached();
        for (Record& record : records_) {
            if (!AnalyseProcedure(record)) {
                ReportWarning(c_, 361, Procedure(record).symbol->name);
                return kUnknown;
            }
        }
        if (!Propagate()) {
            ReportRecursion();
            return kUnknown;
        }
        uint32_t requirement = 0;
        for (const Record& record : records_) {
            if (record.level != 0)
                requirement = std::max(requirement, record.own + record.entryDepth);
        }
        if (requirement > 255 && !c_.machine.wideDataAddresses)
            ReportFatalError(c_, 360, static_cast<int>(requirement));
        if (c_.machine.type > pcode::mtAmbrel)
            requirement += 6;
        return static_cast<uint16_t>(std::min<uint32_t>(requirement, 0xFFFE));
    }

private:
    CallTreeProcedure& Procedure(const Record& record) { return procedures_[record.procedure]; }
    size_t Count() const { return records_.size(); }
    // The edge from record i to record j, made when there is none yet.
    Edge& EdgeTo(size_t i, size_t j)
    {
        std::vector<Edge>& edges = records_[i].edges;
        auto it = std::lower_bound(edges.begin(), edges.end(), j,
                                   [](const Edge& edge, size_t callee) { return edge.callee < callee; });
        if (it == edges.end() || it->callee != j)
            it = edges.insert(it, Edge{static_cast<uint32_t>(j)});
        return *it;
    }

    const FixupMap& FixupsOf(const Region& region)
    {
        auto it = fixupMaps_.find(&region);
        if (it == fixupMaps_.end())
            it = fixupMaps_.emplace(&region, FixupMap(region)).first;
        return it->second;
    }

    // The record of a procedure symbol, or Count() when it has none.
    size_t RecordOf(const Label* symbol)
    {
        if (recordOf_.empty()) {
            for (size_t i = 0; i < Count(); ++i)
                recordOf_.emplace(Procedure(records_[i]).symbol, i);
        }
        auto it = recordOf_.find(symbol);
        return it == recordOf_.end() ? Count() : it->second;
    }

    uint32_t Length(const PCodeRegion& region, uint32_t position)
    {
        // Most instructions have the fixed length of their record; system calls and data blocks
        // read their operands.
        if (position < region.bytes.size()) {
            const uint8_t length = tables_.fixedLength[region.bytes[position]];
            if (length != 0)
                return length;
        }
        const uint32_t length = pcode::InstructionLength(region.bytes, position, set_, pcode::SystemCallTable);
        if (length == 0)
            ReportFatalError(c_, 409, "Pcode", __LINE__);
        return length;
    }

    // ---- 1. The table ----
    void BuildTable()
    {
        const size_t count = procedures_.size();
        size_t mainProgram = count;
        for (size_t i = 0; i < count; ++i) {
            if (procedures_[i].mainProgram)
                mainProgram = i;
        }
        records_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            CallTreeProcedure& procedure = procedures_[i];
            Record& record = records_[i];
            record.procedure = i;
            record.start = procedure.symbol->address;
            record.end = static_cast<uint16_t>(procedure.symbol->address + procedure.codeLength);
            if (procedure.symbol->kind == lkCommand) {
                const uint32_t entry = procedure.entryStackSize;
                record.own = entry + (c_.machine.type == pcode::mtLumet ? 5 : 0) +
                             (c_.machine.type == pcode::mtAmbrel ? 9 : 0);
                record.level = 1;
                if (mainProgram < count)
                    EdgeTo(i, mainProgram).depth = static_cast<uint16_t>(entry);
                if (c_.machine.type == pcode::mtLumet && procedure.dataAreaSize != 0) {
                    record.own = entry + procedure.dataAreaSize + 6;
                    if (mainProgram < count)
                        EdgeTo(i, mainProgram).depth = static_cast<uint16_t>(entry + procedure.dataAreaSize - 2);
                }
            }
            if (procedure.mainProgram)
                record.level = 1;
            if (procedure.entryMark == 1) {
                record.level = 1;
                record.entryDepth = 2;
            } else if (procedure.entryMark == 2) {
                record.level = 1;
            }
            procedure.used = record.level != 0;
        }
    }

    // ---- 2. Who calls whom ----
    void BuildCallMatrix()
    {
        for (size_t i = 0; i < Count(); ++i) {
            const Record& record = records_[i];
            const PCodeRegion& region = *Procedure(record).region;
            FixupMap::Cursor fixups(FixupsOf(region), record.start);
            for (uint32_t position = record.start; position < record.end; position += Length(region, position)) {
                if (region.bytes[position] != Op(Opcode::CALL))
                    continue;
                Label* called = fixups.LabelTargetAt(static_cast<uint16_t>(position + 1));
                if (!called)
                    Fault(c_, __LINE__);
                Label& target = *called;
                if (FindPredefinedLibraryEntry(c_, target) || target.address == kLibraryExportAddress)
                    continue;
                if (target.address == kUndefinedAddress) {
                    const auto at = static_cast<uint16_t>(position);
                    switch (target.kind) {
                    case lkSubroutine: ReportFatalErrorAt(c_, at, 250, target.name);
                    case lkFunction: ReportFatalErrorAt(c_, at, 249, target.name);
                    case lkCommand: ReportFatalErrorAt(c_, at, 251, target.name);
                    default: ReportFatalErrorAt(c_, at, 248, target.name);
                    }
                }
                if (!IsProcedureKind(target.kind)) {
                    if (target.address < record.start || target.address >= record.end)
                        Fault(c_, __LINE__);
                    continue;
                }
                const size_t callee = RecordOf(&target);
                if (callee == Count())
                    Fault(c_, __LINE__);
                EdgeTo(i, callee).calls = true;
            }
        }
    }

    // ---- 3. The call tree file ----
    void WriteCallTreeFile(const std::string& name)
    {
        // Callees and callers of each procedure in table order.
        std::vector<std::vector<size_t>> callees(Count()), callers(Count());
        for (size_t i = 0; i < Count(); ++i) {
            for (const Edge& edge : records_[i].edges) {
                if (!edge.calls)
                    continue;
                callees[i].push_back(edge.callee);
                callers[edge.callee].push_back(i);
            }
        }
        std::string text;
        auto list = [&](const char* heading, const std::vector<size_t>& names, size_t i) {
            bool any = false;
            for (size_t j : names) {
                text += any ? std::string(12, ' ') : std::string(heading);
                text += " " + Procedure(records_[j]).symbol->name + "\n";
                any = true;
            }
            if (!any && Procedure(records_[i]).symbol->kind != lkCommand)
                text += std::string(heading) + " NONE\n";
        };
        for (size_t i = 0; i < Count(); ++i) {
            const Label& symbol = *Procedure(records_[i]).symbol;
            switch (symbol.kind) {
            case lkFunction: text += "Function "; break;
            case lkCommand: text += "Command "; break;
            case lkSubroutine: text += "Sub "; break;
            default: break;
            }
            text += symbol.name + "\n";
            list("  Calls:    ", callees[i], i);
            list("  Called by:", callers[i], i);
        }
        OutputFile file;
        file.Open(c_, name);
        file.Write(text.data(), text.size());
        file.Close();
    }

    // ---- 4. and 5. Reached procedures stay ----
    void MarkReached()
    {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < Count(); ++i) {
                if (!Procedure(records_[i]).used)
                    continue;
                for (const Edge& edge : records_[i].edges) {
                    if (edge.calls && !Procedure(records_[edge.callee]).used) {
                        Procedure(records_[edge.callee]).used = true;
                        changed = true;
                    }
                }
            }
        }
    }

    void RemoveUnreached()
    {
        // Only the saved states of the procedures that stay are used later: those of the removed
        // ones are not moved along, which would cost a walk over every procedure per removal.
        std::vector<const CallTreeProcedure*> keptStates;
        for (const CallTreeProcedure& procedure : procedures_) {
            if (procedure.used && procedure.savedStart)
                keptStates.push_back(&procedure);
        }
        std::vector<size_t> kept;
        for (size_t i = Count(); i-- > 0;) {
            CallTreeProcedure& procedure = Procedure(records_[i]);
            if (procedure.used)
                continue;
            PCodeRegion& region = *procedure.region;
            for (const CallTreeProcedure* other : keptStates) {
                if (other->region == &region)
                    region.MoveStateOverDeletion(*other->savedStart, records_[i].start, records_[i].end,
                                                 procedure.symbol);
            }
            region.DeleteRange(records_[i].start, records_[i].end);
            // The procedure's own label stands at the first deleted byte and is kept by the
            // deletion: it leaves the region as well.
            Link* previous = nullptr;
            for (Link* item = region.labels; item; previous = item, item = item->next) {
                if (item != procedure.symbol)
                    continue;
                if (previous)
                    previous->next = item->next;
                else
                    region.labels = static_cast<Label*>(item->next);
                break;
            }
            procedure.symbol->next = nullptr;
            procedure.symbol->address = kUndefinedAddress;
            fixupMaps_.erase(&region);
        }
        for (size_t i = 0; i < Count(); ++i) {
            if (Procedure(records_[i]).used)
                kept.push_back(i);
        }
        if (kept.size() == Count())
            return;
        std::vector<uint32_t> newIndex(Count(), kUnknown);
        for (size_t a = 0; a < kept.size(); ++a)
            newIndex[kept[a]] = static_cast<uint32_t>(a);
        std::vector<Record> records;
        for (size_t old : kept) {
            Record record = std::move(records_[old]);
            std::vector<Edge> edges;
            for (Edge edge : record.edges) {
                if (newIndex[edge.callee] == kUnknown)
                    continue;
                edge.callee = newIndex[edge.callee];
                edges.push_back(edge);
            }
            record.edges = std::move(edges);
            records.push_back(std::move(record));
        }
        records_ = std::move(records);
        recordOf_.clear();
        // Addresses have moved.
        for (Record& record : records_) {
            const CallTreeProcedure& procedure = Procedure(record);
            record.start = procedure.symbol->address;
            record.end = static_cast<uint16_t>(procedure.symbol->address + procedure.codeLength);
        }
    }

    // ---- 6. The stack use of one procedure ----
    // False when a GOSUB can nest without end.
    bool AnalyseProcedure(Record& record)
    {
        CallTreeProcedure& procedure = Procedure(record);
        const PCodeRegion& region = *procedure.region;
        FixupMap::Cursor fixups(FixupsOf(region), record.start);
        const bool cardType3 = c_.machine.type == pcode::mtAmbrel;

        nodes_.clear();
        moreSuccessors_.clear();
        nodes_.reserve(record.end - record.start);
        for (uint32_t position = record.start; position < record.end; position += Length(region, position)) {
            StackNode& node = nodes_.emplace_back();
            node.opcode = region.bytes[position];
            node.position = static_cast<uint16_t>(position);
            const int16_t own = tables_.ownChange[node.opcode];
            node.change = own != kOperandChange ? own : StackChange(c_, set_, region, node.opcode, node.position);
            if (cardType3)
                node.extra = ExtraStack(region, node);
        }
        if (nodes_.empty())
            return true;
        // The nodes are in ascending order of address.
        // The node at an address, searched from node `from` outwards in growing steps (most jumps
        // go a short way), then by halves between the last two steps.
        auto nodeOf = [&](uint16_t address, size_t from) {
            const size_t size = nodes_.size();
            size_t low = from, high = from + 1;  // the node sought lies in [low, high] or nowhere
            if (nodes_[from].position < address) {
                size_t step = 1;
                while (high < size && nodes_[high].position < address) {
                    low = high;
                    step *= 2;
                    high = std::min(size, low + step);
                }
                low = low + 1;
            } else {
                size_t step = 1;
                high = from;
                while (low > 0 && nodes_[low - 1].position >= address) {
                    high = low - 1;
                    step *= 2;
                    low = high >= step ? high - step : 0;
                }
                high = high + 1;
            }
            // nodes_[low - 1] (if any) lies below the address; from `high` on, none is needed.
            auto it = std::lower_bound(nodes_.begin() + static_cast<std::ptrdiff_t>(low),
                                       nodes_.begin() + static_cast<std::ptrdiff_t>(std::min(high, size)), address,
                                       [](const StackNode& node, uint16_t at) { return node.position < at; });
            if (it == nodes_.end() || it->position != address)
                Fault(c_, __LINE__);
            return static_cast<uint32_t>(it - nodes_.begin());
        };

        // The GOSUBs and computed GoSubs: the deepest nesting a pass can meet. None of them is
        // among the nodes of the entry that the pass below starts after.
        uint32_t gosubs = 0;
        const auto count = static_cast<uint32_t>(nodes_.size());
        for (uint32_t k = 0; k < count; ++k) {
            StackNode& node = nodes_[k];
            const uint8_t flags = set_[node.opcode].flags;
            const bool fallsThrough = !(flags & pcode::ifNoFallThrough);
            if (fallsThrough && node.opcode != Op(Opcode::JUMPB) && node.opcode != Op(Opcode::JUMPW) &&
                k + 1 < count)
                node.successors.push_back(k + 1, moreSuccessors_);
            if (flags & (pcode::ifRelativeJump | pcode::ifAbsoluteCode)) {
                Label* jumpTarget = fixups.LabelTargetAt(static_cast<uint16_t>(node.position + 1));
                if (!jumpTarget)
                    Fault(c_, __LINE__);
                Label& target = *jumpTarget;
                const bool call = node.opcode == Op(Opcode::CALL);
                if (target.address == kLibraryExportAddress || FindPredefinedLibraryEntry(c_, target)) {
                    if (!call)
                        Fault(c_, __LINE__);
                    node.edge = edgeLibrary;
                    if (target.address != kLibraryExportAddress)
                        throw NotImplemented{"Stack requirement of predefined library entries"};
                    node.extra = LibraryStackRequirement(c_, target);
                } else if (target.address == kUndefinedAddress) {
                    Fault(c_, __LINE__);
                } else if (IsProcedureKind(target.kind)) {
                    if (!call)
                        Fault(c_, __LINE__);
                    node.edge = edgeCall;
                    const size_t callee = RecordOf(&target);
                    if (callee == Count())
                        Fault(c_, __LINE__);
                    node.successors.push_back(static_cast<uint32_t>(callee), moreSuccessors_);
                } else {
                    if (target.address < record.start || target.address >= record.end)
                        Fault(c_, __LINE__);
                    node.successors.push_back(nodeOf(target.address, k), moreSuccessors_);
                    if (call) {
                        node.edge = edgeGosub;
                        ++gosubs;
                    }
                }
            } else if (!fallsThrough) {
                const Fixup* table = fixups.ObjectFixupAt(node.position);
                if (table && table->kind == fixJumpTable && node.opcode == Op(Opcode::RETURN)) {
                    node.edge = edgeComputed;
                    ++gosubs;
                    node.successors.clear();
                    if (k + 1 < count)
                        node.successors.push_back(k + 1, moreSuccessors_);
                    for (const Label* entry : table->table->entries) {
                        if (entry->address < record.start || entry->address >= record.end)
                            Fault(c_, __LINE__);
                        node.successors.push_back(nodeOf(entry->address, k), moreSuccessors_);
                    }
                } else if (table || fixups.HasLabelFixupAt(node.position)) {
                    Fault(c_, __LINE__);
                }
            }
        }

        // The start: the depth at which the body begins.
        uint32_t d0 = 0;
        uint32_t first = 0;
        if (procedure.symbol->kind == lkCommand) {
            if (nodes_[0].opcode == Op(Opcode::SYSTEM)) {
                const uint16_t at = nodes_[0].position;
                if (c_.machine.type != pcode::mtLumet || region.bytes[at + 1] != 1)
                    Fault(c_, __LINE__);
                d0 = static_cast<uint32_t>(2 - static_cast<int32_t>(c_.machine.ramDataOffset) + region.bytes[at + 2]);
                first = 1;
                while (first < nodes_.size() && nodes_[first].opcode == Op(Opcode::ADDSP))
                    ++first;
            } else {
                d0 = procedure.entryStackSize;
            }
        }
        if (first < nodes_.size() && nodes_[first].opcode == Op(Opcode::ENTER)) {
            d0 += static_cast<uint32_t>(nodes_[first].change);
            ++first;
        }
        if (first >= nodes_.size())
            return true;
        nodes_[first].depth = d0;
        nodes_[first].nesting = 0;

        // A pass in address order: a node further on takes what it is given in the same pass, so
        // only a change to a node at or before the one handled (a jump back) needs another pass.
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t k = first; k < count; ++k) {
                const StackNode& node = nodes_[k];
                if (node.depth == kUnknown)
                    continue;
                if ((set_[node.opcode].flags & pcode::ifNoFallThrough) && node.edge != edgeComputed)
                    continue;
                const uint32_t d = node.depth;
                uint32_t g = node.nesting;
                int64_t after;
                if (node.opcode == Op(Opcode::ADDSP) && node.change == -2 && d == d0) {
                    after = d0;  // a GOSUB's return address is dropped
                    if (g > 0)
                        --g;
                } else if (node.edge == edgeComputed) {
                    if (d != d0 + 2 && d != d0 + 4)
                        Fault(c_, __LINE__);
                    after = d0;
                } else {
                    after = static_cast<int64_t>(d) + node.change;
                    if (after < static_cast<int64_t>(d0))
                        Fault(c_, __LINE__);
                }
                if (after > 0x8000)
                    Fault(c_, __LINE__);
                const size_t handled = node.edge == edgeCall ? 1 : node.successors.size();
                for (size_t s = 0; s < handled; ++s) {
                    if (s == 1 && (node.edge == edgeGosub || (node.edge == edgeComputed && d == d0 + 4))) {
                        ++g;
                        if (g > gosubs)
                            return false;
                    }
                    const uint32_t to = node.successors.At(s, moreSuccessors_);
                    StackNode& next = nodes_[to];
                    if (next.depth == kUnknown) {
                        next.depth = static_cast<uint32_t>(after);
                        changed = changed || to <= k;
                    } else if (next.depth != after) {
                        Fault(c_, __LINE__);
                    }
                    if (g > next.nesting) {
                        next.nesting = g;
                        changed = changed || to <= k;
                    }
                }
            }
        }
        const StackNode& last = nodes_.back();
        if (last.opcode == Op(Opcode::LEAVE) && last.depth != kUnknown && last.depth != d0)
            Fault(c_, __LINE__);

        for (const StackNode& node : nodes_) {
            if (node.depth == kUnknown)
                continue;
            const uint32_t need = node.depth + node.extra + 2 * node.nesting;
            record.own = std::max(record.own, need);
            if (node.edge == edgeCall) {
                const uint32_t callee = node.successors.At(node.successors.size() - 1, moreSuccessors_);
                uint32_t& depth = EdgeTo(static_cast<size_t>(&record - records_.data()), callee).depth;
                if (depth == kUnknown || depth <= need + 1)
                    depth = need + 2;
            }
        }
        return true;
    }

    uint32_t ExtraStack(const PCodeRegion& region, const StackNode& node)
    {
        if (node.opcode != Op(Opcode::SYSTEM))
            return set_[node.opcode].extraStack;
        const pcode::SystemCallRecord& call = pcode::SystemCallTable[region.bytes[node.position + 1]];
        // The operating system of the Ambrel cards runs a file call of the program as P-code of
        // its own, with its header, frame and stack above the program's stack.
        if (c_.machine.type == mtAmbrel && call.group == pcode::SystemCallGroup::File)
            return kAmbrelFileCallStack;
        return call.extraStack;
    }

    // The stack an Ambrel card's file call takes above the program's: 2 bytes for the result
    // (a Long for a file number), a 5-byte header, a 24-byte frame and 25 bytes of P-code stack.
    static constexpr uint32_t kAmbrelFileCallStack = 56;

    // ---- 7. Entry depths and call levels ----
    // False when a call cycle exists.
    bool Propagate()
    {
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t j = 0; j < Count(); ++j) {
                const Record& caller = records_[j];
                if (caller.level == 0)
                    continue;
                if (caller.level > Count())
                    return false;
                for (const Edge& edge : caller.edges) {
                    const uint32_t depth = edge.depth;
                    if (!edge.calls && depth == kUnknown)
                        continue;
                    Record& callee = records_[edge.callee];
                    if (depth != kUnknown && depth + caller.entryDepth > callee.entryDepth) {
                        callee.entryDepth = depth + caller.entryDepth;
                        changed = true;
                    }
                    if (caller.level + 1 > callee.level) {
                        callee.level = caller.level + 1;
                        changed = true;
                    }
                }
            }
        }
        return true;
    }

    // ---- 9. The first procedure that reaches itself ----
    void ReportRecursion()
    {
        for (size_t i = 0; i < Count(); ++i) {
            if (records_[i].level == 0)
                continue;
            std::vector<uint8_t> marked(Count(), 0);
            for (const Edge& edge : records_[i].edges)
                marked[edge.callee] = edge.calls;
            for (bool changed = true; changed;) {
                changed = false;
                for (size_t j = 0; j < Count(); ++j) {
                    if (!marked[j])
                        continue;
                    for (const Edge& edge : records_[j].edges) {
                        if (edge.calls && !marked[edge.callee]) {
                            marked[edge.callee] = 1;
                            changed = true;
                        }
                    }
                }
            }
            if (marked[i]) {
                ReportWarning(c_, 362, Procedure(records_[i]).symbol->name);
                return;
            }
        }
        Fault(c_, __LINE__);
    }

    Compilation& c_;
    std::vector<CallTreeProcedure>& procedures_;
    const pcode::InstructionSet& set_;
    std::vector<Record> records_;
    std::map<const Region*, FixupMap> fixupMaps_;
    std::vector<StackNode> nodes_;
    std::vector<uint32_t> moreSuccessors_;  // the successors of the nodes beyond their first two
    OpcodeTables tables_;  // a copy beside the other members: one load less per look-up
    std::unordered_map<const Label*, size_t> recordOf_;
};

}  // namespace

namespace {

int StackChange(Compilation& c, const pcode::InstructionSet& set, const PCodeRegion& region, uint8_t opcode,
                uint16_t position)
{
    const MachineDescription& machine = c.machine;
    switch (opcode) {
    case Op(Opcode::SYSTEM): {
        const uint8_t number = region.bytes[position + 1];
        if (number == 0x83)
            return machine.type == mtTerminal ? -8 : (machine.LongStrings() ? -4 : -3);
        // A number the table does not list counts its zeros.
        const pcode::SystemCallRecord& call = pcode::SystemCallTable[number];
        return machine.LongStrings() ? call.stackLong : call.stackShort;
    }
    case Op(Opcode::ADDSP):
    case Op(Opcode::DUP): return static_cast<int8_t>(region.bytes[position + 1]);
    case Op(Opcode::ENTER): return region.bytes[position + 1] + (machine.wideDataAddresses ? 4 : 2);
    case Op(Opcode::ARRAY):
    case Op(Opcode::ALLOCA): {
        const Fixup* dimensions = nullptr;
        for (Link* item = region.fixups; item && !dimensions; item = item->next) {
            auto* fixup = static_cast<Fixup*>(item);
            if (fixup->kind == fixValue && fixup->position == position)
                dimensions = fixup;
        }
        if (!dimensions)
            ReportFatalError(c, 409, "CallTree", __LINE__);
        const int perDimension = opcode == Op(Opcode::ARRAY) ? 2 : (machine.wideFrame ? 4 : 2);
        return pcode::PCodeInstructionTable[opcode].stackShort - perDimension * static_cast<int>(dimensions->value);
    }
    case Op(Opcode::XMIT): return (region.bytes[position + 1] & 0xC0) == 0 ? -4 : -6;
    default: return set.StackChange(opcode);
    }
}

}  // namespace

int InstructionStackChange(Compilation& c, const PCodeRegion& region, uint8_t opcode, uint16_t position)
{
    return StackChange(c, c.backEnd.Instructions(), region, opcode, position);
}

void AnalyseCallTree(Compilation& c, std::vector<CallTreeProcedure>& procedures, VirtualMachineImage& image)
{
    CallTreeAnalysis analysis(c, procedures);
    image.stackSize = analysis.Run();
    std::erase_if(procedures, [](const CallTreeProcedure& procedure) { return !procedure.used; });
}

// The driver's call: the procedures of the compilation in the order of definition.
void AnalyseCallTree(Compilation& c, PCodeRegion& region, VirtualMachineImage& image)
{
    std::vector<CallTreeProcedure> procedures;
    procedures.reserve(c.statements.finishedProcedures.size());
    for (const auto& block : c.statements.finishedProcedures) {
        auto& procedure = static_cast<Procedure&>(*block->procedure);
        CallTreeProcedure record;
        record.symbol = &procedure;
        record.region = procedure.codeBlock ? procedure.codeBlock : &region;
        record.codeLength = block->codeLength;
        record.mainProgram = procedure.name == "$InitCode";
        record.entryMark = procedure.role;
        record.savedStart = &block->start;
        if (procedure.kind == lkCommand) {
            // The card's operating system enters a command with its parameter list on the stack;
            // the data area holds the final String parameter's bytes.
            const auto& command = static_cast<const Command&>(procedure);
            record.entryStackSize = command.paramSize;
            record.dataAreaSize = command.maxStringParam;
        }
        procedures.push_back(record);
    }
    AnalyseCallTree(c, procedures, image);
    for (const CallTreeProcedure& record : procedures)
        static_cast<Procedure*>(record.symbol)->used = true;
}

}  // namespace compiler
