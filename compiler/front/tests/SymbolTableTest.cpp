#include "FrontEndTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

// Owns the symbols of one table.
class Symbols {
public:
    Token* Make(const std::string& name)
    {
        owned_.push_back(std::make_unique<Symbol>(32, name));
        return owned_.back().get();
    }

private:
    std::vector<std::unique_ptr<Token>> owned_;
};

// Checks the tree's shape: parent links and indexes, key order inside and across nodes, and
// no node above 31 keys at rest. Returns the number of keys.
int CheckNode(const BTreeNode* node, const BranchNode* parent, int index, const Token* low,
              const Token* high)
{
    EXPECT_EQ(node->parent, parent);
    EXPECT_EQ(node->indexInParent, index);
    EXPECT_LE(node->count, 31);
    for (int k = 0; k < node->count; ++k) {
        if (k > 0) {
            EXPECT_LT(CompareNames(node->keys[k - 1]->name, node->keys[k]->name), 0);
        }
        if (low) {
            EXPECT_LT(CompareNames(low->name, node->keys[k]->name), 0);
        }
        if (high) {
            EXPECT_LT(CompareNames(node->keys[k]->name, high->name), 0);
        }
    }
    int total = node->count;
    if (!node->IsLeaf()) {
        auto* branch = static_cast<const BranchNode*>(node);
        for (int c = 0; c <= node->count; ++c) {
            const Token* childLow = c == 0 ? low : node->keys[c - 1];
            const Token* childHigh = c == node->count ? high : node->keys[c];
            total += CheckNode(branch->children[c].get(), branch, c, childLow, childHigh);
        }
    }
    return total;
}

std::vector<std::string> Walk(SymbolTable& table)
{
    std::vector<std::string> names;
    BTreePosition iterator;
    Token* symbol = nullptr;
    for (bool more = BTreeFirst(table, iterator, &symbol); more;
         more = BTreeNext(table, iterator, &symbol))
        names.push_back(symbol->name);
    return names;
}

std::string Name(int i)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "N%04d", i);
    return buffer;
}

TEST(SymbolTableTest, ThirtySecondNameSplitsTheRootLeaf)
{
    SymbolTable table;
    Symbols symbols;
    for (int i = 0; i < 31; ++i)
        BTreeAdd(table, symbols.Make(Name(i)));
    BTreeSettle(table);
    EXPECT_TRUE(table.root->IsLeaf());
    EXPECT_EQ(table.root->count, 31);
    BTreeAdd(table, symbols.Make(Name(31)));
    BTreeSettle(table);
    ASSERT_FALSE(table.root->IsLeaf());
    auto* root = static_cast<BranchNode*>(table.root.get());
    EXPECT_EQ(root->count, 1);
    EXPECT_EQ(root->keys[0]->name, Name(16));
    EXPECT_EQ(root->children[0]->count, 16);
    EXPECT_EQ(root->children[1]->count, 15);
    EXPECT_EQ(CheckNode(table.root.get(), nullptr, 0, nullptr, nullptr), 32);
    BTreeClear(table);
}

TEST(SymbolTableTest, DescendingInsertionFillsLeftSiblingsByRotation)
{
    SymbolTable table;
    Symbols symbols;
    for (int i = 31; i >= 0; --i)
        BTreeAdd(table, symbols.Make(Name(100 + i)));
    BTreeSettle(table);
    auto* root = static_cast<BranchNode*>(table.root.get());
    ASSERT_EQ(root->count, 1);
    // Names behind all others land in the right leaf; once it overflows, a key rotates into the
    // left sibling, which still has room, instead of a second split.
    for (int i = 0; i < 15; ++i)
        BTreeAdd(table, symbols.Make(Name(200 + i)));  // all behind: the right leaf fills
    BTreeSettle(table);
    EXPECT_EQ(root->count, 1);
    EXPECT_EQ(root->children[0]->count, 16);
    EXPECT_EQ(root->children[1]->count, 30);
    BTreeAdd(table, symbols.Make(Name(215)));
    BTreeAdd(table, symbols.Make(Name(216)));  // right leaf reaches 32: rotates one key left
    BTreeSettle(table);
    EXPECT_EQ(root->count, 1);
    EXPECT_EQ(root->children[0]->count, 17);
    EXPECT_EQ(root->children[1]->count, 31);
    EXPECT_EQ(CheckNode(table.root.get(), nullptr, 0, nullptr, nullptr), 49);
    BTreeClear(table);
}

TEST(SymbolTableTest, ManyNamesInRandomOrderStayOrderedAndFindable)
{
    SymbolTable table;
    Symbols symbols;
    std::vector<int> order(5000);
    for (int i = 0; i < 5000; ++i)
        order[static_cast<size_t>(i)] = i;
    std::mt19937 random(12345);
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order)
        BTreeAdd(table, symbols.Make(i % 2 ? Name(i) : "n" + Name(i).substr(1)));
    EXPECT_EQ(BTreeCount(table), 5000);
    BTreeSettle(table);
    EXPECT_EQ(CheckNode(table.root.get(), nullptr, 0, nullptr, nullptr), 5000);
    std::vector<std::string> names = Walk(table);
    ASSERT_EQ(names.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(CompareNames(names[static_cast<size_t>(i)], Name(i)), 0);
    for (int i = 0; i < 5000; i += 7) {
        Token* found = nullptr;
        EXPECT_TRUE(BTreeFind(table, Name(i), &found));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(CompareNames(found->name, Name(i)), 0);
    }
    EXPECT_FALSE(BTreeFind(table, "N5000"));
    BTreeClear(table);
}

// The tree's shape written out: each node's keys, its children in brackets.
std::string Shape(const BTreeNode* node)
{
    if (!node)
        return "-";
    std::string text;
    for (int k = 0; k <= node->count; ++k) {
        if (!node->IsLeaf())
            text += "[" + Shape(static_cast<const BranchNode*>(node)->children[k].get()) + "]";
        if (k < node->count)
            text += node->keys[k]->name + " ";
    }
    return text;
}

// Added symbols enter the tree only when it is needed. Whenever that is, the tree is the one that
// entering each at once gives: the same rotations and splits in the same order. Meanwhile the
// symbols are found, counted and refused a second time, and clearing drops them.
TEST(SymbolTableTest, TreeBuiltLateIsTheTreeBuiltAtOnce)
{
    Symbols symbols;
    std::vector<Token*> added;
    std::mt19937 random(271);
    for (int i = 0; i < 700; ++i)
        added.push_back(symbols.Make((i % 3 ? "v" : "Q") + std::to_string(random() % 100000) + "_" + std::to_string(i)));
    SymbolTable atOnce, late, inSteps;
    for (size_t i = 0; i < added.size(); ++i) {
        BTreeAdd(atOnce, added[i]);
        BTreeSettle(atOnce);
        BTreeAdd(late, added[i]);
        BTreeAdd(inSteps, added[i]);
        if (i % 97 == 0) {
            BTreePosition iterator;
            Token* first = nullptr;
            EXPECT_TRUE(BTreeFirst(inSteps, iterator, &first));
        }
    }
    EXPECT_EQ(late.root, nullptr);
    EXPECT_EQ(BTreeCount(late), 700);
    Token* found = nullptr;
    EXPECT_TRUE(BTreeFind(late, added[350]->name, &found));
    EXPECT_EQ(found, added[350]);
    EXPECT_THROW(BTreeAdd(late, symbols.Make(added[699]->name)), InternalFault);
    EXPECT_EQ(late.root, nullptr);
    BTreePosition position;
    EXPECT_TRUE(BTreeSearch(late, added[10]->name, position));  // a search settles the table
    EXPECT_EQ(position.node->keys[position.index], added[10]);
    const std::string shape = Shape(atOnce.root.get());
    EXPECT_EQ(Shape(late.root.get()), shape);
    BTreeSettle(inSteps);
    EXPECT_EQ(Shape(inSteps.root.get()), shape);
    EXPECT_EQ(CheckNode(late.root.get(), nullptr, 0, nullptr, nullptr), 700);
    EXPECT_EQ(Walk(late), Walk(atOnce));

    BTreeAdd(late, symbols.Make("Unplaced"));
    BTreeClear(late);
    EXPECT_EQ(BTreeCount(late), 0);
    EXPECT_FALSE(BTreeFind(late, "unplaced"));
    BTreeSettle(late);
    EXPECT_EQ(late.root, nullptr);
}

TEST(SymbolTableTest, CaseInsensitiveOrderAndLookup)
{
    SymbolTable table;
    Symbols symbols;
    BTreeAdd(table, symbols.Make("Abu"));
    BTreeAdd(table, symbols.Make("ABS"));
    BTreeAdd(table, symbols.Make("abt"));
    EXPECT_EQ(Walk(table), (std::vector<std::string>{"ABS", "abt", "Abu"}));
    Token* found = nullptr;
    EXPECT_TRUE(BTreeFind(table, "aBs", &found));
    EXPECT_EQ(found->name, "ABS");
    BTreeClear(table);
}

// Only ASCII letters fold; names longer than a word are compared a word at a time, so the cases
// put their first difference before, inside and after the first eight bytes, next to the letter
// ranges ('@' '[' '`' '{') and on bytes above 0x7F whose low seven bits are letters.
TEST(SymbolTableTest, CompareNamesFoldsAsciiLettersOnly)
{
    struct Case {
        std::string a;
        std::string b;
        int sign;
    };
    const Case cases[] = {
        {"Counter", "COUNTER", 0},
        {"LongNameNumber12", "longnamenumber12", 0},
        {"LongNameNumber12", "longnamenumber13", -1},
        {"LongNameA", "LONGNAMEb", -1},
        {"abcdefgh@", "ABCDEFGH`", -1},
        {"abcdefghZ", "abcdefgh[", 1},
        {"AbcdefghijklmnoZ", "abcdefghijklmnoz{", -1},
        {"Name\xC4Long", "NAME\xE4LONG", -1},
        {"Twelve\xC1letters", "twelve\xE1LETTERS", -1},
        {"Sum12345", "Sum1234", 1},
        {"ABCDEFGHIJ", "abcdefgh_j", 1},
        {"x%", "X&", -1},
        {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8", "\xDF\xDE\xDD\xDC\xDB\xDA\xD9\xD8", 1},
    };
    for (const Case& c : cases) {
        const int forward = CompareNames(c.a, c.b);
        const int backward = CompareNames(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << c.a << " against " << c.b;
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign) << c.b << " against " << c.a;
    }
}

// The look-ups that need no position go through a hash of the case-folded name: it must find
// exactly what the ordered compare calls equal. Names of every length around the word size and
// at the line length, bytes above 0x7F (never folded) and the neighbours of the letter ranges.
TEST(SymbolTableTest, FindAgreesWithTheOrderedCompare)
{
    const std::string longName(9990, 'q');
    struct Case {
        std::string stored;
        std::string asked;
        bool found;
    };
    const Case cases[] = {
        {"a", "A", true},
        {"Counter7", "cOUNTER7", true},
        {"Counter12", "COUNTER12", true},
        {"Counter12", "Counter1", false},
        {"Counter1", "Counter12", false},
        {"Name\xC4Long", "NAME\xC4LONG", true},
        {"Name\xC4Long", "NAME\xE4LONG", false},
        {"\xC1\xC2\xC3", "\xE1\xE2\xE3", false},
        {"abcdefgh@", "ABCDEFGH`", false},
        {"abcdefgh[", "ABCDEFGH{", false},
        {"x%", "X%", true},
        {"x%", "x&", false},
        {longName + "Z", longName + "z", true},
        {longName + "Z", longName + "y", false},
        {longName, longName + "q", false},
    };
    for (const Case& c : cases) {
        SymbolTable table;
        Symbols symbols;
        // Neighbours that share the probe runs: the table grows and the names collide in it.
        for (int i = 0; i < 200; ++i)
            BTreeAdd(table, symbols.Make("v" + std::to_string(i)));
        Token* stored = symbols.Make(c.stored);
        BTreeAdd(table, stored);
        EXPECT_EQ(SameName(c.stored, c.asked), CompareNames(c.stored, c.asked) == 0);
        if (c.found) {
            EXPECT_EQ(HashName(c.stored), HashName(c.asked));
        }
        Token* found = nullptr;
        EXPECT_EQ(BTreeFind(table, c.asked, &found), c.found) << c.asked.substr(0, 20);
        if (c.found) {
            EXPECT_EQ(found, stored);
        }
        BTreeClear(table);
        EXPECT_FALSE(BTreeFind(table, c.stored));
    }
}

// Replacing symbols takes the old ones out of the hash set and leaves every other name findable.
TEST(SymbolTableTest, ReplacedSymbolsAreFoundAndTheOthersStay)
{
    SymbolTable table;
    Symbols symbols;
    std::vector<Token*> current;
    for (int i = 0; i < 3000; ++i) {
        current.push_back(symbols.Make("Name" + std::to_string(i)));
        BTreeAdd(table, current.back());
    }
    for (int i = 0; i < 3000; i += 3) {
        BTreePosition position;
        ASSERT_TRUE(BTreeSearch(table, "NAME" + std::to_string(i), position));
        current[static_cast<size_t>(i)] = symbols.Make("name" + std::to_string(i));
        BTreeReplaceAt(table, position, current[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(BTreeCount(table), 3000);
    for (int i = 0; i < 3000; ++i) {
        Token* found = nullptr;
        ASSERT_TRUE(BTreeFind(table, "nAmE" + std::to_string(i), &found)) << i;
        EXPECT_EQ(found, current[static_cast<size_t>(i)]) << i;
    }
    EXPECT_FALSE(BTreeFind(table, "Name3000"));
    BTreeClear(table);
}

TEST(SymbolTableTest, NamelessSymbolIsNotEntered)
{
    SymbolTable table;
    Symbols symbols;
    BTreeAdd(table, symbols.Make(""));
    EXPECT_EQ(BTreeCount(table), 0);
    EXPECT_FALSE(BTreeFind(table, ""));
    Token* symbol = nullptr;
    BTreePosition iterator;
    EXPECT_FALSE(BTreeFirst(table, iterator, &symbol));
}

TEST(SymbolTableTest, SameNameInAnotherCaseIsAnInternalError)
{
    SymbolTable table;
    Symbols symbols;
    BTreeAdd(table, symbols.Make("Counter"));
    try {
        BTreeAdd(table, symbols.Make("COUNTER"));
        ADD_FAILURE() << "no fault";
    } catch (const InternalFault& fault) {
        EXPECT_STREQ(fault.file, "Btree");
        EXPECT_EQ(fault.line, 146);
    }
    BTreeClear(table);
}

TEST(SymbolTableTest, ReplaceAtPutsAnotherSymbolInTheSlot)
{
    SymbolTable table;
    Symbols symbols;
    BTreeAdd(table, symbols.Make("Key"));
    BTreePosition position;
    ASSERT_TRUE(BTreeSearch(table, "KEY", position));
    Token* replacement = symbols.Make("Key");
    BTreeReplaceAt(table, position, replacement);
    Token* found = nullptr;
    EXPECT_TRUE(BTreeFind(table, "key", &found));
    EXPECT_EQ(found, replacement);
    BTreeClear(table);
}

// Replacing by name works on a symbol still waiting for the tree and on one in it: the walk
// and the look-ups give the new symbol, in the old one's place; an unknown name is refused.
TEST(SymbolTableTest, ReplaceByNameBeforeAndAfterTheTreeIsBuilt)
{
    for (const bool settled : {false, true}) {
        SymbolTable table;
        Symbols symbols;
        for (int i = 0; i < 100; ++i)
            BTreeAdd(table, symbols.Make(Name(i)));
        if (settled)
            BTreeSettle(table);
        Token* replacement = symbols.Make("n0042");
        EXPECT_TRUE(BTreeReplace(table, "N0042", replacement));
        EXPECT_FALSE(BTreeReplace(table, "N0100", symbols.Make("N0100")));
        Token* found = nullptr;
        EXPECT_TRUE(BTreeFind(table, "n0042", &found));
        EXPECT_EQ(found, replacement);
        EXPECT_EQ(BTreeCount(table), 100);
        const std::vector<std::string> names = Walk(table);
        ASSERT_EQ(names.size(), 100u);
        EXPECT_EQ(names[42], "n0042") << settled;
        EXPECT_EQ(names[43], Name(43));
        EXPECT_EQ(CheckNode(table.root.get(), nullptr, 0, nullptr, nullptr), 100);
        BTreeClear(table);
    }
}

TEST(SymbolTableTest, KeywordTableLoadsTheMainKeywords)
{
    auto comp = std::make_unique<Compilation>();
    EnterKeywords(comp->symbols);
    EXPECT_EQ(BTreeCount(comp->symbols.global), kMainKeywordCount);
    Token* keyword = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "chr$", &keyword));
    EXPECT_EQ(keyword->kind, kwChrS);
    EXPECT_EQ(static_cast<Keyword*>(keyword)->word1, 0xFFFF);
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "PCSCREADER", &keyword));
    EXPECT_EQ(keyword->kind, 185);
}

struct SymbolItem : Link {
    explicit SymbolItem(int value) : value(value) {}
    int value;
};

std::vector<int> SymbolValues(SymbolItem* list)
{
    std::vector<int> values;
    for (Link* item = list; item; item = item->next)
        values.push_back(static_cast<SymbolItem*>(item)->value);
    return values;
}

TEST(ChainTest, PushAppendReverseRemove)
{
    SymbolItem a(1), b(2), c(3), d(4);
    SymbolItem* list = nullptr;
    list = ChainAppend(&a, list);
    EXPECT_EQ(list, &a);
    list = ChainAppend(&b, list);
    list = ChainPush(&c, list);
    EXPECT_EQ(SymbolValues(list), (std::vector<int>{3, 1, 2}));
    list = ChainReverse(list);
    EXPECT_EQ(SymbolValues(list), (std::vector<int>{2, 1, 3}));
    list = ChainRemove(&b, list);
    EXPECT_EQ(list, &a);
    list = ChainRemove(&c, list);
    EXPECT_EQ(SymbolValues(list), (std::vector<int>{1}));
    try {
        ChainRemove(&d, list);
        ADD_FAILURE() << "no fault";
    } catch (const InternalFault& fault) {
        EXPECT_STREQ(fault.file, "CHAIN");
        EXPECT_EQ(fault.line, 47);
    }
}

}  // namespace
