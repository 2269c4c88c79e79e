/*
 * Keeps symbols under case-insensitive names in two structures at once: a hash set that answers
 * whether a name is present, and a B-tree that holds the names in order. An ordinary addition
 * enters only the hash set and the unplaced list; BTreeSettle moves the listed symbols into the
 * tree when a search for a position or a walk from the first symbol needs the order. Every symbol
 * in the hash set is therefore either in the tree or in the list, and each change must keep that
 * true. The nodes own their children but only point to symbols. Simple operations on linked chains
 * follow at the end.
 */
#include "compiler/front/SymbolTable.h"

#include "compiler/front/Messages.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace compiler {

namespace {

// A root that overflows gets a new root above it.
void MakeNewRoot(SymbolTable& table)
{
    // The new root has no key yet, only the old root as child 0. That is valid just until the
    // Split that Overflow calls next, which inserts the middle key and the second child.
    auto root = std::make_unique<BranchNode>();
    BTreeNode* node = table.root.get();
    node->parent = root.get();
    node->indexInParent = 0;
    root->children[0] = std::move(table.root);
    table.root = std::move(root);
}

}  // namespace

int CompareNames(std::string_view a, std::string_view b)
{
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wa;
        uint64_t wb;
        std::memcpy(&wa, a.data() + i, 8);
        std::memcpy(&wb, b.data() + i, 8);
        if (const uint64_t differ = LowerWord(wa) ^ LowerWord(wb)) {
            // On a little-endian machine the lowest differing bit belongs to the first differing
            // byte. If that bit is number 19, 19 / 8 = 2, so the names part at byte i + 2.
            i += static_cast<size_t>(std::countr_zero(differ)) / 8;
            return AsciiLower(static_cast<unsigned char>(a[i])) - AsciiLower(static_cast<unsigned char>(b[i]));
        }
    }
    // Fewer than eight bytes of the shorter name remain. They are compared as unsigned values, so
    // bytes from 0x80 up sort behind ASCII.
    for (; i < n; ++i) {
        const int ca = AsciiLower(static_cast<unsigned char>(a[i]));
        const int cb = AsciiLower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    if (a.size() == b.size())
        return 0;
    // One name is the start of the other, and the shorter sorts first.
    return a.size() < b.size() ? -1 : 1;
}

// Names that SameName treats as equal must get the same hash here. Otherwise AddUnlessNamed would
// miss a duplicate, and BTreeSettle would fail on it later.
uint64_t HashName(std::string_view name)
{
    const size_t n = name.size();
    uint64_t h = name_hash::Start(n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, name.data() + i, 8);
        h = name_hash::FullWord(h, w);
    }
    if (i < n) {
        // A name of 10 bytes goes through one full word, and its last two bytes fill bits 0 to 15
        // of this one. The length was already given to Start.
        uint64_t w = 0;  // the last bytes, zero-filled: AsciiLower keeps the zeros
        for (size_t b = 0; i + b < n; ++b)
            w |= uint64_t{static_cast<unsigned char>(name[i + b])} << (8 * b);
        h = name_hash::LastWord(h, w);
    }
    return name_hash::Finish(h);
}

namespace {

// ---- The hash set beside the tree ----

void HashPut(std::vector<HashSlot>& hashSlots, Token* symbol, uint32_t hash)
{
    // The mask works only because the number of slots is a power of two. The probe ends because
    // HashReserveOne keeps free slots. No check for an equal name is made here.
    const size_t mask = hashSlots.size() - 1;
    size_t i = hash & mask;
    while (hashSlots[i].key)
        i = (i + 1) & mask;
    hashSlots[i] = {symbol, hash};
}

// Makes room for one more symbol: the set stays at most half full.
void HashReserveOne(SymbolTable& table)
{
    // An empty set gets 16 slots. With 16 slots the eighth symbol still fits (8 * 2 = 16), and the
    // ninth doubles them to 32. Entries are placed again from their stored hashes, as their home
    // slots depend on the mask.
    if ((table.used + 1) * 2 > table.hashSlots.size()) {
        std::vector<HashSlot> old(std::max<size_t>(16, table.hashSlots.size() * 2));
        old.swap(table.hashSlots);
        for (const HashSlot& slot : old)
            if (slot.key)
                HashPut(table.hashSlots, slot.key, slot.hash);
    }
}

void HashInsert(SymbolTable& table, Token* symbol, uint64_t hash)
{
    HashReserveOne(table);
    HashPut(table.hashSlots, symbol, static_cast<uint32_t>(hash));
    ++table.used;
}

void HashInsert(SymbolTable& table, Token* symbol)
{
    HashInsert(table, symbol, HashName(symbol->name));
}

// Takes the symbol out; the entries behind it in its probe run move up into the gap.
void HashErase(SymbolTable& table, Token* symbol)
{
    // Without slots the mask below would wrap around to all ones and the probe would read outside
    // the vector.
    if (table.hashSlots.empty())
        return;
    const size_t mask = table.hashSlots.size() - 1;
    size_t i = HashName(symbol->name) & mask;
    // The search compares pointers, not names, so a different symbol with an equal name is left
    // alone.
    while (table.hashSlots[i].key != symbol) {
        if (!table.hashSlots[i].key)
            return;
        i = (i + 1) & mask;
    }
    // A lookup stops at the first free slot, so a gap inside a run would hide the entries behind
    // it. Take homes 3, 3 and 4 in slots 3, 4 and 5: erasing slot 3 moves both others down by one,
    // and slot 5 becomes the free one.
    for (size_t j = (i + 1) & mask; table.hashSlots[j].key; j = (j + 1) & mask) {
        const size_t home = table.hashSlots[j].hash & mask;
        // The entry at j may fill the gap at i unless its home lies cyclically in (i, j].
        const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeBetween) {
            table.hashSlots[i] = table.hashSlots[j];
            i = j;
        }
    }
    table.hashSlots[i] = {};
    --table.used;
}

}  // namespace

// ---- Nodes -------------------------------------------------------------------------------------

void BTreeNode::Overflow(SymbolTable& table)
{
    // A node gets here with kBTreeKeys keys, one more than it may keep. The root has no sibling to
    // take a key, so it is put under a new root and split.
    if (!parent) {
        MakeNewRoot(table);
        Split(table);
        return;
    }
    BranchNode* up = parent;
    int i = indexInParent;
    // Rotate one key into the left sibling.
    if (i > 0 && up->children[i - 1]->count <= kBTreeKeys - 2) {
        BTreeNode* left = up->children[i - 1].get();
        // The separating key in the parent moves down to the end of the left sibling, and this
        // node's first key replaces it, which keeps the order. The parent's key count stays the
        // same, so nothing can overflow further up.
        left->keys[left->count] = up->keys[i - 1];
        if (!IsLeaf()) {
            auto* self = static_cast<BranchNode*>(this);
            auto* leftBranch = static_cast<BranchNode*>(left);
            BTreeNode* moved = self->children[0].get();
            // The first subtree holds keys between the old separator and the key that goes up, so
            // it becomes the last child on the left. The index relies on left->count not being
            // raised yet.
            leftBranch->children[left->count + 1] = std::move(self->children[0]);
            moved->parent = leftBranch;
            moved->indexInParent = left->count + 1;
            for (int c = 0; c < count; ++c) {
                self->children[c] = std::move(self->children[c + 1]);
                self->children[c]->indexInParent = c;
            }
        }
        left->count++;
        up->keys[i - 1] = keys[0];
        for (int k = 0; k < count - 1; ++k)
            keys[k] = keys[k + 1];
        keys[--count] = nullptr;
        return;
    }
    // Rotate one key into the right sibling.
    if (i < up->count && up->children[i + 1]->count <= kBTreeKeys - 2) {
        BTreeNode* right = up->children[i + 1].get();
        // The mirror image: the separator becomes the right sibling's first key, and this node's
        // last key goes up.
        for (int k = right->count; k > 0; --k)
            right->keys[k] = right->keys[k - 1];
        right->keys[0] = up->keys[i];
        up->keys[i] = keys[count - 1];
        if (!IsLeaf()) {
            auto* self = static_cast<BranchNode*>(this);
            auto* rightBranch = static_cast<BranchNode*>(right);
            for (int c = right->count + 1; c > 0; --c)
                rightBranch->children[c] = std::move(rightBranch->children[c - 1]);
            // This node's last child goes along with its last key. Both counts must still have
            // their old values here and in the loop below, which gives every child of the right
            // sibling its new index.
            rightBranch->children[0] = std::move(self->children[count]);
            for (int c = 0; c <= right->count + 1; ++c) {
                rightBranch->children[c]->parent = rightBranch;
                rightBranch->children[c]->indexInParent = c;
            }
        }
        keys[--count] = nullptr;
        right->count++;
        return;
    }
    // Both neighbours are full or absent. A split adds a key to the parent, which may overflow in
    // turn.
    Split(table);
}

void LeafNode::Split(SymbolTable& table)
{
    // The keys above the middle go to a new right sibling and the middle key goes to the parent.
    // With 5 keys, 0 and 1 stay, 2 goes up, and 3 and 4 move. A parent must exist, which Overflow
    // ensures.
    const int n = count;
    auto sibling = std::make_unique<LeafNode>();
    sibling->parent = parent;
    for (int k = n / 2 + 1; k < n; ++k)
        sibling->keys[sibling->count++] = keys[k];
    Token* middle = keys[n / 2];
    for (int k = n / 2; k < n; ++k)
        keys[k] = nullptr;
    count = n / 2;
    // This comes last because the insertion can overflow the parent and rearrange the nodes above;
    // this node must be consistent by then.
    parent->InsertChild(table, indexInParent + 1, std::move(sibling), middle);
}

void BranchNode::Split(SymbolTable& table)
{
    const int n = count;
    auto sibling = std::make_unique<BranchNode>();
    sibling->parent = parent;
    for (int k = n / 2 + 1; k < n; ++k)
        sibling->keys[sibling->count++] = keys[k];
    // A branch with n keys has n + 1 children. With 5 keys, children 3 to 5 become 0 to 2 of the
    // sibling, matching its two keys. Parent and index are set before the move, which leaves
    // children[c] null.
    for (int c = n / 2 + 1; c <= n; ++c) {
        int index = c - (n / 2 + 1);
        children[c]->parent = sibling.get();
        children[c]->indexInParent = index;
        sibling->children[index] = std::move(children[c]);
    }
    Token* middle = keys[n / 2];
    for (int k = n / 2; k < n; ++k)
        keys[k] = nullptr;
    count = n / 2;
    parent->InsertChild(table, indexInParent + 1, std::move(sibling), middle);
}

int BranchNode::CountKeys() const
{
    int total = count;
    for (int c = 0; c <= count; ++c)
        total += children[c]->CountKeys();
    return total;
}

void BranchNode::InsertChild(SymbolTable& table, int position, std::unique_ptr<BTreeNode> child,
                             Token* key)
{
    // The new child goes to the right of its key, so key position - 1 belongs to child position,
    // and position is at least 1. The arrays need room for kBTreeKeys keys and one more child,
    // since the node is filled completely before Overflow relieves it.
    for (int k = count; k > position - 1; --k)
        keys[k] = keys[k - 1];
    for (int c = count + 1; c > position; --c)
        children[c] = std::move(children[c - 1]);
    keys[position - 1] = key;
    children[position] = std::move(child);
    count++;
    // Every child from the insertion point on has shifted, and a stale indexInParent would mislead
    // later splits, rotations and BTreeNext.
    for (int c = position; c <= count; ++c) {
        children[c]->parent = this;
        children[c]->indexInParent = c;
    }
    if (count == kBTreeKeys)
        Overflow(table);
}

// ---- Table operations --------------------------------------------------------------------------

void BTreeInit(SymbolTable& table)
{
    BTreeClear(table);
}

namespace {

// The position of the name in the tree alone, as BTreeSearch.
bool TreeSearch(SymbolTable& table, std::string_view name, BTreePosition& position)
{
    BTreeNode* node = table.root.get();
    // With no root the position is left unset; TreeInsertAt does not use it in that case.
    if (!node)
        return false;
    for (;;) {
        int low = 0;
        int high = node->count - 1;
        int middle = 0;
        int comparison = -1;
        while (low <= high) {
            middle = (low + high) / 2;
            comparison = CompareNames(name, node->keys[middle]->name);
            if (comparison == 0) {
                position = {node, middle};
                return true;
            }
            if (comparison < 0)
                high = middle - 1;
            else
                low = middle + 1;
        }
        // The last comparison tells on which side of middle the name belongs. For e among b, d, f
        // the search ends at f with a negative result, so at is 2: the insertion index in a leaf,
        // or the child to descend into.
        int at = comparison > 0 ? middle + 1 : middle;
        if (node->IsLeaf()) {
            position = {node, at};
            return false;
        }
        node = static_cast<BranchNode*>(node)->children[at].get();
    }
}

// Puts a symbol into the tree at its position (not into the hash set).
void TreeInsertAt(SymbolTable& table, BTreePosition position, Token* symbol)
{
    // The first symbol creates the root leaf, whatever position was passed in.
    if (!table.root) {
        table.root = std::make_unique<LeafNode>();
        position = {table.root.get(), 0};
    }
    // An insertion happens in a leaf, where a failed search ends. It can shift keys and split
    // nodes, so positions obtained earlier no longer hold.
    BTreeNode* node = position.node;
    for (int k = node->count; k > position.index; --k)
        node->keys[k] = node->keys[k - 1];
    node->keys[position.index] = symbol;
    node->count++;
    if (node->count == kBTreeKeys)
        node->Overflow(table);
}

}  // namespace

void BTreeSettle(SymbolTable& table)
{
    for (Token* symbol : table.unplaced) {
        BTreePosition position;
        // AddUnlessNamed has already refused equal names, so finding one here means that the hash
        // set and the tree disagree.
        if (TreeSearch(table, symbol->name, position))
            throw InternalFault{"Btree", 146};
        TreeInsertAt(table, position, symbol);
    }
    table.unplaced.clear();
}

bool BTreeSearch(SymbolTable& table, std::string_view name, BTreePosition& position)
{
    BTreeSettle(table);
    return TreeSearch(table, name, position);
}

bool BTreeFind(SymbolTable& table, std::string_view name, Token** symbol)
{
    // An empty table answers without hashing the name.
    return table.used != 0 && BTreeFind(table, name, HashName(name), symbol);
}

namespace {

// A named symbol into the hash set and the symbols to place, in one probe run that ends at a
// symbol of the same name (false, nothing added) or at the new symbol's slot. Inline in both
// forms of the addition: the global table takes every declared name through it.
[[gnu::always_inline]] inline bool AddUnlessNamed(SymbolTable& table, Token* symbol)
{
    const uint64_t hash = HashName(symbol->name);
    // Growing has to come before the slot pointer and the mask are taken, because it replaces the
    // vector. It may happen even if the name then proves to be present.
    HashReserveOne(table);
    HashSlot* const entries = table.hashSlots.data();
    const size_t mask = table.hashSlots.size() - 1;
    const auto tag = static_cast<uint32_t>(hash);
    size_t i = hash & mask;
    for (; entries[i].key; i = (i + 1) & mask)
        if (entries[i].hash == tag && SameName(entries[i].key->name, symbol->name))
            return false;
    entries[i] = {symbol, tag};
    ++table.used;
    // A procedure's table holds a few names: room for them at once rather than growth by one.
    if (table.unplaced.capacity() == 0)
        table.unplaced.reserve(8);
    table.unplaced.push_back(symbol);
    return true;
}

}  // namespace

bool BTreeAddNew(SymbolTable& table, Token* symbol)
{
    // A name already present is an ordinary result here, reported as false, while BTreeAdd treats
    // it as an internal fault.
    return AddUnlessNamed(table, symbol);
}

void BTreeAdd(SymbolTable& table, Token* symbol)
{
    // Unnamed symbols are silently left out of the table.
    if (symbol->name.empty())
        return;
    if (!AddUnlessNamed(table, symbol))
        throw InternalFault{"Btree", 146};
}

void BTreeInsertAt(SymbolTable& table, BTreePosition position, Token* symbol)
{
    // The position comes from BTreeSearch, which has settled the table.
    HashInsert(table, symbol);
    TreeInsertAt(table, position, symbol);
}

void BTreeReplaceAt(SymbolTable& table, BTreePosition position, Token* symbol)
{
    // The old symbol must leave the hash set first, while the tree still points to it. The tree
    // slot is reused without a new search, so the new symbol's name has to compare equal to the
    // old one.
    HashErase(table, position.node->keys[position.index]);
    position.node->keys[position.index] = symbol;
    HashInsert(table, symbol);
}

bool BTreeReplace(SymbolTable& table, std::string_view name, Token* symbol)
{
    Token* old = nullptr;
    if (!BTreeFind(table, name, &old))
        return false;
    // The old symbol may still be waiting for its place. Replacing it in the list avoids settling
    // the table just for this.
    const auto unplaced = std::find(table.unplaced.begin(), table.unplaced.end(), old);
    if (unplaced != table.unplaced.end()) {
        *unplaced = symbol;
    } else {
        BTreePosition position;
        if (!TreeSearch(table, old->name, position))
            throw InternalFault{"Btree", 163};
        position.node->keys[position.index] = symbol;
    }
    // The erasure probes from the hash of the old symbol's name, so that name must not have
    // changed since it was added.
    HashErase(table, old);
    HashInsert(table, symbol);
    return true;
}

void BTreeAddTable(SymbolTable& table, SymbolArena& arena, const KeywordPair* pairs, int count)
{
    // The arena creates the keywords and the table keeps pointers to them, so the arena must
    // outlive their use here. A repeated spelling ends in the fault of BTreeAdd.
    for (int i = 0; i < count; ++i)
        BTreeAdd(table, arena.Make<Keyword>(pairs[i].id, pairs[i].spelling));
}

bool BTreeNext(SymbolTable&, BTreePosition& iterator, Token** symbol)
{
    BTreeNode* node = iterator.node;
    if (!node)
        return false;
    // The successor of key i in a branch is the first key of the leftmost leaf under child i + 1.
    // The start index -1 from BTreeFirst leads to child 0 in the same way.
    int i = iterator.index + 1;
    while (!node->IsLeaf()) {
        node = static_cast<BranchNode*>(node)->children[i].get();
        i = 0;
    }
    // When a leaf is used up, the next key is the one in the parent at the child's own index.
    // Coming from the last child there is none, so the climb goes on; beyond the root the walk
    // ends and the iterator stays as it was.
    while (i == node->count) {
        if (!node->parent)
            return false;
        i = node->indexInParent;
        node = node->parent;
    }
    iterator = {node, i};
    *symbol = node->keys[i];
    return true;
}

bool BTreeFirst(SymbolTable& table, BTreePosition& iterator, Token** symbol)
{
    // Settling happens only here, not in BTreeNext. Symbols added with BTreeAdd during a walk wait
    // in the list: they are not visited, and they do not disturb the nodes.
    BTreeSettle(table);
    iterator = {table.root.get(), -1};
    return BTreeNext(table, iterator, symbol);
}

int BTreeCount(const SymbolTable& table)
{
    // The table is const and cannot be settled, so the waiting symbols are added to the count. The
    // tree part visits every node.
    return (table.root ? table.root->CountKeys() : 0) + static_cast<int>(table.unplaced.size());
}

void BTreeClear(SymbolTable& table)
{
    // This frees the nodes but not the symbols. All four members must be reset together, or the
    // hash set would still report symbols that the tree no longer has.
    table.root.reset();
    table.hashSlots.clear();
    table.used = 0;
    table.unplaced.clear();
}

// ---- Chains ------------------------------------------------------------------------------------

Link* ChainPush(Link* object, Link* list)
{
    // Whatever object linked to before is lost; the result is the new head.
    object->next = list;
    return object;
}

Link* ChainAppend(Link* object, Link* list)
{
    if (!list)
        return object;
    Link* last = list;
    while (last->next)
        last = last->next;
    // The object's own next is left as it is, so a whole chain can be appended, and a single
    // object needs a null next.
    last->next = object;
    return list;
}

Link* ChainReverse(Link* list)
{
    Link* reversed = nullptr;
    while (list) {
        // The successor is saved first because the next line overwrites the link to it.
        Link* next = list->next;
        list->next = reversed;
        reversed = list;
        list = next;
    }
    return reversed;
}

Link* ChainRemove(Link* object, Link* list)
{
    // Removing the head changes the start of the list, so the caller must keep the returned
    // pointer. The removed object still links to its old successor.
    if (list == object)
        return object->next;
    for (Link* item = list; item; item = item->next) {
        if (item->next == object) {
            item->next = object->next;
            return list;
        }
    }
    throw InternalFault{"CHAIN", 47};
}

}  // namespace compiler
