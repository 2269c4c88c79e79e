// Tokens, symbols, the case-insensitive B-tree symbol tables and the singly linked chains of the
// compiler.
#pragma once

#include <cstdint>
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

// Case-insensitive comparison of two names, as the tables order them: the first pair of bytes
// that differ after AsciiLower decides, else the shorter name comes first.
int CompareNames(std::string_view a, std::string_view b);
// Whether two names are the same name for the tables (CompareNames gives 0), and a hash that is
// the same for such names.
bool SameName(std::string_view a, std::string_view b);
uint64_t HashName(std::string_view name);

void BTreeInit(SymbolTable& table);
bool BTreeSearch(SymbolTable& table, std::string_view name, BTreePosition& position);
bool BTreeFind(SymbolTable& table, std::string_view name, Token** symbol = nullptr);
// The same with the name's HashName, for a name looked up in several tables.
bool BTreeFind(SymbolTable& table, std::string_view name, uint64_t hash, Token** symbol);
void BTreeAdd(SymbolTable& table, Token* symbol);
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
