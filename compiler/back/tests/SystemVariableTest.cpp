// The predefined system variables of each machine model, entered into RAMSYS before parsing:
// addresses, kinds and read-only flags as the model tables give them.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/DataTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace compiler {
namespace {

using backend_test::MakeCompilation;

struct Expected {
    const char* name;
    uint16_t address;
    DataKind kind;
    bool readOnly;
};

void ExpectVariables(Compilation& c, std::initializer_list<Expected> expected)
{
    for (const Expected& want : expected) {
        Token* found = nullptr;
        ASSERT_TRUE(BTreeFind(c.symbols.global, want.name, &found)) << want.name;
        auto* variable = dynamic_cast<VariableSymbol*>(found);
        ASSERT_NE(variable, nullptr) << want.name;
        EXPECT_EQ(variable->address, want.address) << want.name;
        EXPECT_EQ(variable->type->kind, want.kind) << want.name;
        EXPECT_EQ(variable->readOnly, want.readOnly) << want.name;
        EXPECT_TRUE(variable->predefined) << want.name;
        EXPECT_EQ(variable->storageClass, scPublic) << want.name;
    }
}

TEST(SystemVariables, TheTerminalDataAreaBeginsWithThem)
{
    auto c = MakeCompilation(mtTerminal, 0);
    TerminalImage image;
    InitTerminalImage(*c, image);
    const Region& ramsys = *c->backEnd.FindStaticRegion("RAMSYS");
    std::vector<uint8_t> expected(34, 0xFF);
    std::fill(expected.begin(), expected.begin() + 26, uint8_t(0x00));
    // The predefined arrays and the key slots follow (TerminalImageTest).
    ASSERT_GE(ramsys.bytes.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(ramsys.bytes.begin(), ramsys.bytes.begin() + 34), expected);
    ExpectVariables(*c, {{"Algorithm", 8, dkByte, true},
                         {"KeyNumber", 9, dkInteger, true},
                         {"SW1", 13, dkByte, false},
                         {"SW2", 14, dkByte, false},
                         {"SW1SW2", 13, dkInteger, false},
                         {"CursorY", 19, dkInteger, false},
                         {"LibError", 24, dkInteger, false}});
}

TEST(SystemVariables, CardsHaveThemAtFixedRamAddresses)
{
    struct Case {
        uint32_t type, version;
        std::initializer_list<Expected> variables;
    } cases[] = {
        {mtAmbrel, 3,
         {{"Algorithm", 37, dkByte, true},
          {"KeyNumber", 82, dkByte, true},
          {"SW1SW2", 86, dkInteger, false},
          {"P1P2", 109, dkInteger, false},
          {"FileError", 250, dkByte, false}}},
        {mtLumet, 1, {{"Algorithm", 35, dkByte, true}, {"Lc", 75, dkByte, false}}},
        {mtPluvane, 0,
         {{"ResponseLength", 0, dkByte, false},
          {"SMKeyCID", 14, dkInteger, true},
          {"ExtAuthKeyCID", 18, dkInteger, true}}},
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation(test.type, test.version);
        SelvandorImage image;
        InitCardRam(*c, image);
        ExpectVariables(*c, test.variables);
        // Defined in address order, without bytes of their own.
        const Region& ramsys = *c->backEnd.FindStaticRegion("RAMSYS");
        EXPECT_TRUE(ramsys.bytes.empty());
        for (const Link* item = ramsys.labels; item && item->next; item = item->next)
            EXPECT_GE(static_cast<const Label*>(item)->address,
                      static_cast<const Label*>(item->next)->address);
    }
}

}  // namespace
}  // namespace compiler
