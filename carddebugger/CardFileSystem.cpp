/*
 * Turns raw card memory into a linked list of typed nodes. Read first counts every chain to prove
 * that it ends, then walks the chains again and lets each node parse its own header and fields
 * through the reader's view. When all nodes exist it links parents breadth first, counts directory
 * items and resolves ACR references. A failing check stores its text through Fail, and the false
 * result travels up through the parsers to Read. Nodes parsed before a failure stay in the list,
 * so the result of Read, not the list, tells whether the tree is complete.
 */
#include "carddebugger/CardFileSystem.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "cardsim/SelvandorMachine.h"

namespace carddbg {

namespace {

constexpr uint32_t kMemoryLimit = 0x10000;

// A text of `length` bytes from `at`, cut at the end of the memory.
std::vector<uint8_t> BytesAt(const CardMemoryView& view, uint32_t at, uint32_t length) {
    // With a full 64 KB memory, 5 bytes from 0xFFFE end at 0x10000 and yield 2. A start at or past
    // the end, or a zero length, yields an empty vector.
    const uint32_t end = std::min<uint32_t>(uint32_t(std::min<size_t>(view.memory.size(), kMemoryLimit)), at + length);
    if (at >= end) return {};
    return std::vector<uint8_t>(view.memory.begin() + at, view.memory.begin() + end);
}

}  // namespace

uint8_t CardMemoryView::Byte(uint32_t address) const {
    return address < memory.size() && address < kMemoryLimit ? memory[address] : 0;
}

uint16_t CardMemoryView::Word(uint32_t address) const {
    // Each byte is bounded on its own, so a word at 0xFFFF has its high byte from memory and 0 as
    // its low byte.
    return uint16_t(Byte(address) << 8 | Byte(address + 1));
}

CardMemoryView ViewOfCard(cardsim::SelvandorMachine& card, int heapHeaderSize, bool longStrings) {
    CardMemoryView view;
    // The span borrows the card's memory, so the view must not outlive it. Without memory the span
    // stays empty and Read returns false with no message.
    if (card.memory) view.memory = std::span<const uint8_t>(card.memory, kMemoryLimit);
    view.eepromStart = card.eepromStart;
    view.eepromEnd = card.eepromEnd == 0 && card.eepromStart != 0 ? kMemoryLimit : card.eepromEnd;
    view.vmType = card.vmType;
    view.minorVersion = card.vmVersion;
    view.rootAddress = card.ProgramAddress();
    view.heapHeaderSize = heapHeaderSize;
    view.longStrings = longStrings;
    return view;
}

// ---------------------------------------------------------------------------------------------
// Nodes

bool ComponentNode::Parse(CardFileSystem& fs, uint16_t at) {
    const CardMemoryView& v = fs.View();
    const bool multi = v.MultiApplication();
    address = at;
    // The multi-application header starts with the CID, which moves the other words up by two:
    // next at 2, parent at 4, name pointer at 6, ACR CID at 8. The single-application header has
    // next at 0, parent at 2, name pointer at 4 and the lock bytes from 6.
    parentAddress = v.Word(at + (multi ? 4u : 2u));
    const uint32_t namePointerField = at + (multi ? 6u : 4u);
    const uint16_t namePointer = v.Word(namePointerField);
    name.clear();
    // Read appends a node after its Parse succeeds, so the list is empty just for the first
    // component. The root must therefore be parsed first.
    if (fs.Nodes().empty()) {  // the root
        if (namePointer != 0) return fs.Fail("Invalid Root directory name");
        if (parentAddress != 0) return fs.Fail("Root directory has parent!");
    } else if (namePointer != 0) {
        if (parentAddress == 0) return fs.Fail("Component at &H%04lX has no parent directory", (unsigned long)at);
        if (!v.InEeprom(namePointer))
            return fs.Fail("Invalid Component name pointer &H%04X at &H%04lX", namePointer,
                           (unsigned long)namePointerField);
        const int length = v.longStrings ? v.Word(namePointer) : v.Byte(namePointer);
        if (length < 1 || length > 254)
            return fs.Fail("Invalid Component name length %d at &H%04lX", length, (unsigned long)namePointerField);
        const uint32_t text = namePointer + (v.longStrings ? 2u : 1u);
        const std::vector<uint8_t> bytes = BytesAt(v, text, uint32_t(length));  // cut at the memory's end
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint8_t c = bytes[i];
            // The test for c < 32 has to come first: strchr would also match a zero byte, at the
            // terminator of its string.
            if (c < 32 || std::strchr("\\/:*?\"<>|", c) != nullptr)
                return fs.Fail("Invalid character %02X in Component name &H%04lX at &H%04X", c,
                               (unsigned long)namePointerField, unsigned(text + i + 1) & 0xFFFF);
        }
        name.assign(bytes.begin(), bytes.end());
    } else {
        if (kind != ckAcr) return fs.Fail("Unnamed Component at &H%04lX", (unsigned long)at);
        if (parentAddress != 0) return fs.Fail("Anonymous ACR has parent directory");
    }
    if (multi) {
        cid = v.Word(at);
        acrCid = v.Word(at + 8u);
    } else {
        for (size_t i = 0; i < 4; ++i) lockBytes[i] = v.Byte(at + 6u + uint32_t(i));
        // The top bit is masked off because Read uses it to tell directories from data files.
        customLock = v.Byte(at + 10u) & 0x7F;
    }
    return true;
}

std::string ComponentNode::PathText() const {
    std::string path = name;
    // The parent links come from one breadth-first pass and so cannot form a circle; the bound
    // only guards against a caller's own links.
    int depth = 0;
    // For B in directory A under the nameless root, the path grows from "B" to "A\B" to "\A\B".
    for (const ComponentNode* p = parent; p && depth < 0x10000; p = p->parent, ++depth) path = p->name + "\\" + path;
    return path;
}

bool DirectoryNode::Parse(CardFileSystem& fs, uint16_t at) {
    if (!ComponentNode::Parse(fs, at)) return false;
    // Read counts the items up once the parents are linked.
    items = 0;
    return true;
}

bool DataFileNode::Parse(CardFileSystem& fs, uint16_t at) {
    if (!ComponentNode::Parse(fs, at)) return false;
    const CardMemoryView& v = fs.View();
    blockLength = v.Word(at + 13u);
    rights.clear();
    if (v.MultiApplication()) {
        const uint16_t list = v.Word(at + 17u);
        if (list != 0) {
            // The list starts with its length in bytes, followed by two-byte entries. A length of
            // 7 gives 3 entries, and zero entries are skipped.
            const int entries = v.Word(list) / 2;
            for (int i = 0; i < entries; ++i) {
                const uint32_t entry = list + 2u + 2u * uint32_t(i);
                if (entry + 1 >= kMemoryLimit) break;  // cut at the memory's end
                if (const uint16_t c = v.Word(entry)) rights.push_back(c);
            }
        }
    }
    if (!ReadData(fs)) return false;
    static const uint8_t kTag[4] = {'V', 'Q', 'A', 'F'};
    // The size test also keeps memcmp from reading past the end of a short file, so it must stay
    // in front.
    application = v.MultiApplication() && data.size() > 36 && blockCount == 1 &&
                  std::memcmp(data.data(), kTag, 4) == 0;
    return true;
}

bool DataFileNode::ReadData(CardFileSystem& fs) {
    const CardMemoryView& v = fs.View();
    const uint32_t length = v.Word(address + 11u);
    uint32_t block = v.Word(address + 15u);
    data.assign(length, 0);
    blockCount = 0;
    uint32_t have = 0;
    std::vector<bool> seen(kMemoryLimit, false);
    while (have < length) {
        if (!v.InEeprom(block)) return fs.Fail("Invalid file data pointer &H%04X", unsigned(block));
        // A block met twice would be read forever; one that holds no data would never end the read.
        if (seen[block]) return fs.Fail("Circular data block chain at &H%04X", unsigned(block));
        seen[block] = true;
        ++blockCount;
        // A block holds a size word, the next pointer and then data; the size covers the pointer
        // and the data but not itself. A size of 14 means 12 data bytes from h + 4.
        const uint32_t h = block + (fs.View().heapHeaderSize == 3 ? 1u : 0u);
        const uint16_t size = v.Word(h);
        // From 3 upwards a block holds at least one data byte, so the loop advances and size - 2
        // cannot wrap.
        if (size < 3) return fs.Fail("Invalid data block size %u at &H%04X", unsigned(size), unsigned(block));
        // The last block may be longer than needed: a 20-byte file in two blocks of size 14 takes
        // 12 bytes and then 8.
        const uint32_t wanted = std::min<uint32_t>(size - 2u, length - have);
        const std::vector<uint8_t> bytes = BytesAt(v, h + 4, wanted);
        std::copy(bytes.begin(), bytes.end(), data.begin() + have);
        have += uint32_t(bytes.size());
        if (bytes.size() < wanted) {  // the block reaches past the memory: the data ends there
            data.resize(have);
            break;
        }
        // The pointer is checked at the top of the loop, and so only if data is still wanted. What
        // the last block holds here does not matter.
        block = v.Word(h + 2);
    }
    return true;
}

bool KeyNode::Parse(CardFileSystem& fs, uint16_t at) {
    if (!ComponentNode::Parse(fs, at)) return false;
    const CardMemoryView& v = fs.View();
    usage = v.Word(at + 10u);
    algorithms = v.Word(at + 12u);
    errorCounter = v.Byte(at + 14u);
    resetValue = v.Byte(at + 15u);
    const uint16_t valueAt = v.Word(at + 16u);
    // The value is stored as a length byte followed by that many bytes; a zero pointer means an
    // empty value.
    value = valueAt ? BytesAt(v, valueAt + 1u, v.Byte(valueAt)) : std::vector<uint8_t>{};
    return true;
}

bool ACRNode::Parse(CardFileSystem& fs, uint16_t at) {
    if (!ComponentNode::Parse(fs, at)) return false;
    ruleKind = fs.View().Byte(at + 10u);
    operand = fs.View().Word(at + 11u);
    return true;
}

bool FlagNode::Parse(CardFileSystem& fs, uint16_t at) {
    if (!ComponentNode::Parse(fs, at)) return false;
    flag = fs.View().Byte(at + 10u);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The reader

bool CardFileSystem::Fail(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 159 characters. The constant false result lets a parser report
    // and leave in one return statement.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    message_ = text;
    return false;
}

void CardFileSystem::Clear() {
    nodes_.clear();
    message_.clear();
}

int CardFileSystem::CheckComponentChain(uint32_t first, int limit, bool nextAtTwo, const char* chainName) {
    // The comma expression stores the message first and then yields -1 as the result.
    if (limit < 0) return Fail("Circular %s chain", chainName), -1;
    if (first == 0) return 0;
    int count = 0;
    for (uint32_t at = first; view_.InEeprom(at);) {
        const uint16_t next = view_.Word(at + (nextAtTwo ? 2u : 0u));
        // A chain that visits more components than the limit allows is taken to run in a circle,
        // so no record of visited addresses is needed.
        if (++count > limit) return Fail("Circular %s chain", chainName), -1;
        if (next == 0) return count;
        at = next;
        if (!view_.InEeprom(at)) return Fail("Invalid %s chain pointer &H%04lX", chainName, (unsigned long)at), -1;
    }
    // Reached just when the head itself lies outside EEPROM, since later pointers are checked
    // inside the loop.
    return Fail("Invalid %s chain pointer &H%04lX", chainName, (unsigned long)first), -1;
}

ComponentNode* CardFileSystem::FindByAddress(uint32_t address) const {
    for (const auto& n : nodes_)
        if (n->address == address) return n.get();
    return nullptr;
}

ComponentNode* CardFileSystem::FindByCID(uint32_t cid) const {
    // The first match in list order wins. The node stays owned by the reader, so the pointer dies
    // with the next Read or Clear.
    for (const auto& n : nodes_)
        if (n->cid == (cid & 0xFFFF)) return n.get();
    return nullptr;
}

bool CardFileSystem::Read(const CardMemoryView& view) {
    Clear();
    // The parsers read through View(), so the view must be stored before the first node is parsed.
    view_ = view;
    if (view_.memory.size() > kMemoryLimit) view_.memory = view_.memory.first(kMemoryLimit);
    if (view_.rootAddress == 0 || view_.memory.empty()) return false;
    const bool multi = view_.MultiApplication();
    // An EEPROM of 8192 bytes allows 630 components in a chain; an empty or reversed range allows
    // none.
    const int limit = int(view_.eepromEnd > view_.eepromStart ? (view_.eepromEnd - view_.eepromStart) / 13 : 0);

    struct Chain {
        uint32_t first;
        const char* name;
        int count = 0;
    };
    // The file chain starts in the root's own next field. The root is therefore not part of the
    // count, and total begins at 1 for it.
    std::vector<Chain> chains = {{view_.Word(view_.rootAddress + (multi ? 2u : 0u)), "file"}};
    if (multi) {
        const char* names[4] = {"key", "ACR", "privilege", "flag"};
        for (size_t i = 0; i < 4; ++i) {
            const uint16_t offset = view_.chainHeadOffsets[i];
            // A head of 0 makes the chain count as empty, so a missing chain is no error.
            chains.push_back({offset == 0xFFFF ? 0u : view_.Word(view_.eepromStart + offset), names[i]});
        }
    }
    size_t total = 1;
    for (Chain& c : chains) {
        c.count = CheckComponentChain(c.first, limit, multi, c.name);
        if (c.count < 0) return false;
        total += size_t(c.count);
    }
    nodes_.reserve(total);

    auto add = [&](std::unique_ptr<ComponentNode> node, uint32_t at) {
        ComponentNode& n = *node;
        if (!n.Parse(*this, uint16_t(at))) return false;
        nodes_.push_back(std::move(node));
        return true;
    };
    if (!add(std::make_unique<DirectoryNode>(), view_.rootAddress)) return false;
    const uint32_t nextField = multi ? 2u : 0u;
    for (size_t c = 0; c < chains.size(); ++c) {
        uint32_t at = chains[c].first;
        // The count from the first pass ends this walk, so the pointers need no second check.
        for (int i = 0; i < chains[c].count; ++i, at = view_.Word(at + nextField)) {
            std::unique_ptr<ComponentNode> node;
            // The cases follow the order in which the chains were added above; a change to one
            // needs the same change to the other.
            switch (c) {
                case 0:
                    if (view_.Byte(at + 10u) & 0x80) node = std::make_unique<DirectoryNode>();
                    else node = std::make_unique<DataFileNode>();
                    break;
                case 1: node = std::make_unique<KeyNode>(); break;
                case 2: node = std::make_unique<ACRNode>(); break;
                case 3: node = std::make_unique<PrivilegeNode>(); break;
                default: node = std::make_unique<FlagNode>(); break;
            }
            if (!add(std::move(node), at)) return false;
        }
    }

    // Parents, breadth first from the root: each directory that is reached gives itself to the
    // components that name its address and have no parent yet. Every component whose parent
    // addresses lead through directories to the root is linked, each node at most once.
    std::unordered_multimap<uint16_t, ComponentNode*> byParent;
    // Starting at 1 leaves the root out, so it can never become a child.
    for (size_t i = 1; i < nodes_.size(); ++i) byParent.emplace(nodes_[i]->parentAddress, nodes_[i].get());
    ComponentNode* root = nodes_[0].get();
    std::deque<DirectoryNode*> reached = {static_cast<DirectoryNode*>(root)};
    while (!reached.empty()) {
        DirectoryNode* directory = reached.front();
        reached.pop_front();
        const auto [from, to] = byParent.equal_range(directory->address);
        for (auto it = from; it != to; ++it) {
            ComponentNode* child = it->second;
            // A child that already has a parent is skipped, so a directory enters the queue at
            // most once and the loop ends.
            if (child->parent || child == directory) continue;
            child->parent = directory;
            if (child->kind == ckDirectory) reached.push_back(static_cast<DirectoryNode*>(child));
        }
    }
    // Named components must hang in the tree; anonymous ACRs may stay without a parent.
    for (size_t i = 1; i < nodes_.size(); ++i)
        if (!nodes_[i]->name.empty() && !nodes_[i]->parent)
            return Fail("Orphan Component at &H%04lX", (unsigned long)nodes_[i]->address);
    for (const auto& n : nodes_)
        if (n->parent) ++n->parent->items;

    std::unordered_map<uint16_t, ACRNode*> acrs;  // the later ACR of a shared CID wins
    for (const auto& n : nodes_)
        if (n->kind == ckAcr) acrs[n->cid] = static_cast<ACRNode*>(n.get());
    for (const auto& n : nodes_) {
        if (n->acrCid == 0) continue;  // no ACR
        const auto it = acrs.find(n->acrCid);
        // A CID that no ACR carries leaves acr null and does not fail the read.
        if (it != acrs.end()) n->acr = it->second;
    }
    return true;
}

}  // namespace carddbg
