// Tokens, symbols, the case-insensitive B-tree symbol tables and the singly linked chains of the
// compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace compiler {

// The record that every token and every symbol shares: a kind (token kind or keyword id) and a
// second word whose meaning depends on the kind.
class Token {
public:
    Token() = default;
    explicit Token(int32_t kind) : kind(kind) {}
    Token(int32_t kind, std::string name) : kind(kind), name(std::move(name)) {}
    virtual ~Token() = default;

    // Gives a generated symbol a printf-formatted name. The name is only stored when the format
    // begins with "Line" or when `keepNames` (a debug file or a listing is being written);
    // otherwise the symbol stays nameless and is never entered into a table.
    static void FormatName(Token* symbol, bool keepNames, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    int32_t kind = 0;
    std::string name;     // symbol name, undeclared name, or the text of a string constant
    uint32_t value = 0;   // value of an integer constant
    float single = 0.0f;  // value of a floating-point constant
    uint8_t decimal = 0;  // integer constant written in decimal
};

class Symbol : public Token {
public:
    using Token::Token;
};

// An object that can be chained; a list is the pointer to its first object.
class Link {
public:
    virtual ~Link() = default;
    Link* next = nullptr;
};

// A keyword: kind = keyword id, the name its spelling.
class Keyword : public Symbol {
public:
    using Symbol::Symbol;
    uint16_t word1 = 0xFFFF;
    uint16_t word2 = 0xFFFF;
};

// The data-type kinds of values and types.
enum DataKind : int32_t {
    dkByte = 0,
    dkInteger = 1,
    dkLong = 2,
    dkSingle = 3,
    dkString = 4,       // a 16-bit reference to a heap string
    dkFixedString = 5,  // String*n
    dkArray = 6,
    dkDefined = 7,      // user-defined type
    dkMember = 8,       // member of a user-defined type
    dkCondition = 9,    // the result of a comparison (a truth value)
};

// A constant symbol (token kind 24). valueKind is the data-type kind of the value: Long for the
// integers the command line and the machine define, Single, String (the bytes in text).
class ConstantSymbol : public Symbol {
public:
    ConstantSymbol(std::string name, DataKind valueKind, uint32_t value, std::string text = {})
        : Symbol(24, std::move(name)), valueKind(valueKind), text(std::move(text))
    {
        this->value = value;
    }
    DataKind valueKind;
    std::string text;
};

// ---- B-tree ------------------------------------------------------------------------------------

constexpr int kBTreeKeys = 32;  // 31 at rest; the 32nd slot lets an insertion overflow first

class BranchNode;
struct SymbolTable;

// A node owns its children; the keys are the symbols themselves, owned elsewhere.
class BTreeNode {
public:
    virtual ~BTreeNode() = default;
    virtual bool IsLeaf() const = 0;
    // Rebalances a node that has just reached 32 keys: rotation into a sibling, else a split (a
    // root that splits gets a new root in its table).
    virtual void Overflow(SymbolTable& table);
    virtual void Split(SymbolTable& table) = 0;
    virtual int CountKeys() const = 0;

    BranchNode* parent = nullptr;
    int indexInParent = 0;
    int count = 0;
    Token* keys[kBTreeKeys] = {};
};

class LeafNode : public BTreeNode {
public:
    bool IsLeaf() const override { return true; }
    void Split(SymbolTable& table) override;
    int CountKeys() const override { return count; }
};

class BranchNode : public BTreeNode {
public:
    bool IsLeaf() const override { return false; }
    void Split(SymbolTable& table) override;
    int CountKeys() const override;
    void InsertChild(SymbolTable& table, int position, std::unique_ptr<BTreeNode> child, Token* key);

    std::unique_ptr<BTreeNode> children[kBTreeKeys + 1];
};

// A table owns its nodes, not the symbols in it. Beside the tree, which keeps the names in order,
// the same symbols stand in a hash set of their case-folded names (open addressing, linear
// probing, at most half full) for the look-ups that need no position in the tree. Each slot keeps
// the low half of its name's hash, so that a probe past another name rarely compares the names
// and a larger set places its symbols without hashing them again.
//
// The tree is built when it is needed: an added symbol goes into the hash set at once and into
// the tree when the table is next searched for a position or walked in order (or settled), in the
// order of the additions, so the tree is the one that adding each symbol to it at once would give.
// A table that is only looked up by name never orders its names.
struct HashSlot {
    Token* key = nullptr;
    uint32_t hash = 0;
};
struct SymbolTable {
    std::unique_ptr<BTreeNode> root;
    std::vector<HashSlot> hashSlots;
    size_t used = 0;
    std::vector<Token*> unplaced;  // added, not yet in the tree: oldest first
};

// Owns every token and symbol that a compilation makes; they live as long as the compilation.
// They are placed one after the other in large blocks, not allocated one by one.
class SymbolArena {
public:
    SymbolArena() = default;
    SymbolArena(const SymbolArena&) = delete;
    SymbolArena& operator=(const SymbolArena&) = delete;
    ~SymbolArena()
    {
        for (Token* symbol : made_)
            if (symbol)  // null where a constructor threw
                symbol->~Token();
    }

    template <class T, class... Arguments>
    T* Make(Arguments&&... arguments)
    {
        static_assert(std::is_base_of_v<Token, T>);
        made_.push_back(nullptr);  // room first: a made symbol is always destroyed
        T* symbol = new (memory_.allocate(sizeof(T), alignof(T))) T(std::forward<Arguments>(arguments)...);
        made_.back() = symbol;
        return symbol;
    }

private:
    std::pmr::monotonic_buffer_resource memory_{64 * 1024};
    std::vector<Token*> made_;
};

struct BTreePosition {
    BTreeNode* node = nullptr;
    int index = 0;
};

// The ASCII letters in the other case; every other byte, 0x80 and above included, unchanged (the
// "C" locale's tolower and toupper).
constexpr unsigned char AsciiLower(unsigned char c)
{
    return static_cast<unsigned>(c - 'A') < 26u ? static_cast<unsigned char>(c | 0x20) : c;
}
constexpr unsigned char AsciiUpper(unsigned char c)
{
    return static_cast<unsigned>(c - 'a') < 26u ? static_cast<unsigned char>(c & ~0x20) : c;
}

// AsciiLower of the eight bytes of a word at once: a byte below 0x80 whose low seven bits lie in
// 'A'..'Z' gets bit 5 set. The sums stay below 0x100 per byte, so no carry crosses bytes.
constexpr uint64_t LowerWord(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t high = 0x8080808080808080u;
    const uint64_t seven = x & ~high;
    const uint64_t aboveZ = seven + ones * (0x7F - 'Z');  // high bit set: above 'Z'
    const uint64_t fromA = seven + ones * (0x80 - 'A');   // high bit set: 'A' or above
    const uint64_t upper = fromA & ~aboveZ & ~x & high;
    return x | (upper >> 2);
}

// Case-insensitive comparison of two names, as the tables order them: the first pair of bytes
// that differ after AsciiLower decides, else the shorter name comes first.
int CompareNames(std::string_view a, std::string_view b);
// Whether two names are the same name for the tables (CompareNames gives 0), and a hash that is
// the same for such names.
inline bool SameName(std::string_view a, std::string_view b)
{
    // A name is mostly written as it was declared: the same bytes settle it at once (a short
    // name compared inline, without the library call).
    if (a.size() != b.size())
        return false;
    if (a.size() <= 16) {
        size_t i = 0;
        while (i < a.size() && a[i] == b[i])
            ++i;
        if (i == a.size())
            return true;
    } else if (std::memcmp(a.data(), b.data(), a.size()) == 0) {
        return true;
    }
    return CompareNames(a, b) == 0;
}

// The steps of HashName: the length, then each eight bytes of the name in turn (the last ones
// zero-filled), then the finish.
namespace name_hash {
inline constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDu;
constexpr uint64_t Start(size_t length)
{
    return 0x9E3779B97F4A7C15u ^ length;
}
constexpr uint64_t FullWord(uint64_t h, uint64_t word)
{
    h = (h ^ LowerWord(word)) * kMultiplier;
    return h ^ (h >> 32);
}
constexpr uint64_t LastWord(uint64_t h, uint64_t word)
{
    return (h ^ LowerWord(word)) * kMultiplier;
}
constexpr uint64_t Finish(uint64_t h)
{
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 32);
}
}  // namespace name_hash

uint64_t HashName(std::string_view name);

// HashName of a name in a buffer that can be read up to seven bytes past the name's end (the
// lexer's line): whole words are read and the bytes past the end masked off.
inline uint64_t HashNameInPaddedBuffer(const char* name, size_t length)
{
    uint64_t h = name_hash::Start(length);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, name + i, 8);
        h = name_hash::FullWord(h, word);
    }
    if (i < length) {
        uint64_t word;
        std::memcpy(&word, name + i, 8);
        h = name_hash::LastWord(h, word & (~uint64_t{0} >> (64 - 8 * (length - i))));
    }
    return name_hash::Finish(h);
}

void BTreeInit(SymbolTable& table);
bool BTreeSearch(SymbolTable& table, std::string_view name, BTreePosition& position);
bool BTreeFind(SymbolTable& table, std::string_view name, Token** symbol = nullptr);
// The same with the name's HashName, for a name looked up in several tables. Inline: the lexer
// probes up to three tables for each name it reads.
inline bool BTreeFind(SymbolTable& table, std::string_view name, uint64_t hash, Token** symbol)
{
    if (table.used == 0)
        return false;
    const HashSlot* entries = table.hashSlots.data();
    const size_t mask = table.hashSlots.size() - 1;
    const auto tag = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Token* key = entries[i].key;
        if (!key)
            return false;
        if (entries[i].hash == tag && SameName(key->name, name)) {
            if (symbol)
                *symbol = key;
            return true;
        }
    }
}
void BTreeAdd(SymbolTable& table, Token* symbol);
// Adds a named symbol unless the table holds its name already (then false, nothing added).
bool BTreeAddNew(SymbolTable& table, Token* symbol);
// Puts the symbols added since the last time into the tree (searches for a position and walks do
// it themselves).
void BTreeSettle(SymbolTable& table);
void BTreeInsertAt(SymbolTable& table, BTreePosition position, Token* symbol);
void BTreeReplaceAt(SymbolTable& table, BTreePosition position, Token* symbol);
// Puts `symbol` in the place of the symbol of that name, in the tree or among the symbols still
// to enter it; false when the table has no such name.
bool BTreeReplace(SymbolTable& table, std::string_view name, Token* symbol);
// Makes keyword records for (id, spelling) pairs in the arena and adds them in order.
struct KeywordPair {
    int32_t id;
    const char* spelling;
};
void BTreeAddTable(SymbolTable& table, SymbolArena& arena, const KeywordPair* pairs, int count);
bool BTreeFirst(SymbolTable& table, BTreePosition& iterator, Token** symbol);
bool BTreeNext(SymbolTable& table, BTreePosition& iterator, Token** symbol);
int BTreeCount(const SymbolTable& table);
// Deletes all nodes but not the symbols; the table is empty afterwards.
void BTreeClear(SymbolTable& table);

// ---- Chains ------------------------------------------------------------------------------------

Link* ChainPush(Link* object, Link* list);
Link* ChainAppend(Link* object, Link* list);
Link* ChainReverse(Link* list);
Link* ChainRemove(Link* object, Link* list);

template <class T>
T* ChainPush(T* object, T* list)
{
    return static_cast<T*>(ChainPush(static_cast<Link*>(object), static_cast<Link*>(list)));
}
template <class T>
T* ChainAppend(T* object, T* list)
{
    return static_cast<T*>(ChainAppend(static_cast<Link*>(object), static_cast<Link*>(list)));
}
template <class T>
T* ChainReverse(T* list)
{
    return static_cast<T*>(ChainReverse(static_cast<Link*>(list)));
}
template <class T>
T* ChainRemove(T* object, T* list)
{
    return static_cast<T*>(ChainRemove(static_cast<Link*>(object), static_cast<Link*>(list)));
}

}  // namespace compiler
