// Machines with run-time environments of their own: handlers, card-file device and card-traffic
// hook stay with the machine that was given them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardcomm/Reader.h"
#include "machine/CardFileDevice.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeEnvironment.h"
#include "machine/SystemCalls.h"
#include "pcode/SystemCallTable.h"
#include "testsupport/ApduScriptReader.h"
#include "testsupport/MachineTestSupport.h"

namespace {

using pcode::Opcode;
using testsupport::Assembler;
using testsupport::MachineTest;

constexpr uint8_t EnvironmentCall(const char* name) { return uint8_t(pcode::SystemCallNumber(name)); }

// Records the card file commands it is sent and answers each with status 0 and handle 7.
class RecordingCardFiles : public machine::CardFileDevice {
public:
    void SendFileCommand(machine::TerminalMachine& m, int reader, uint8_t subCommand, uint16_t,
                         uint8_t, uint16_t dataLength, bool) override {
        commands.push_back({reader, subCommand,
                            std::string(reinterpret_cast<const char*>(m.commandBuffer), dataLength)});
        m.commandBuffer[0] = 0x00;
        m.commandBuffer[1] = 0x07;
        m.commandLength = 2;
    }
    bool UsesT0(machine::TerminalMachine&, int) override { return false; }

    struct Command {
        int reader;
        uint8_t subCommand;
        std::string data;
    };
    std::vector<Command> commands;
};

// One terminal machine with an environment of its own.
struct Rig {
    explicit Rig(char tag) : tag(tag) {
        MachineTest::Prepare(m, console);
        environment.RegisterCardFileDevice(&files);
        environment.cardTrafficHook = [this](int reader, const uint8_t* bytes, int length, int kind) {
            traffic.push_back(std::to_string(reader) + "/" + std::to_string(kind) + ":" +
                              testsupport::ToHex(bytes, size_t(length)));
        };
        m.UseEnvironment(environment);
    }
    ~Rig() { m.CloseFilesAndReaders(); }

    char tag;
    testsupport::TestMachine m;
    testsupport::TestConsole console;
    machine::RunTimeEnvironment environment{machine::DefaultEnvironment()};
    RecordingCardFiles files;
    std::vector<std::string> traffic;
    std::vector<uint8_t> program;
};

// The handler of one rig's "Time$" row writes the rig's tag into the first program variable.
void TagHandlerA(machine::TerminalMachine& m) { m.WriteWord(MachineTest::Vars, 'A'); }
void TagHandlerB(machine::TerminalMachine& m) { m.WriteWord(MachineTest::Vars, 'B'); }

std::vector<std::string> processWideTraffic;
void RecordProcessWide(int reader, const uint8_t*, int, int kind) {
    processWideTraffic.push_back(std::to_string(reader) + "/" + std::to_string(kind));
}

TEST(RunTimeEnvironment, TwoMachinesKeepTheirOwnHandlersDevicesAndTrafficHooks) {
    machine::RegisterFileCalls();
    machine::RegisterCardFileDevice(nullptr);
    processWideTraffic.clear();
    cardcomm::CardTrafficHook = RecordProcessWide;

    auto a = std::make_unique<Rig>('A');
    auto b = std::make_unique<Rig>('B');
    a->environment.RegisterSystemCall(EnvironmentCall("Time$"), TagHandlerA);
    b->environment.RegisterSystemCall(EnvironmentCall("Time$"), TagHandlerB);

    struct Case {
        Rig* rig;
        const char* file;  // a card file the program opens
        const char* atr;   // of the card in the rig's reader 201
        char tag;
    };
    const Case cases[] = {
        {a.get(), "@:ALPHA", "3b800181", 'A'},
        {b.get(), "@:BETA", "3b00", 'B'},
    };
    for (const Case& c : cases) {
        // The program runs its tagged call, then opens a card file (Input, Read: 0x34).
        const std::string name = c.file;
        const uint16_t text = MachineTest::Vars + 0x100;
        Assembler code;
        code.Op(Opcode::SYSTEM, EnvironmentCall("Time$"))
            .OpW(Opcode::PUCWW, 1)
            .OpW(Opcode::PUCWW, 0)
            .Data(text, name)
            .PushRef(uint16_t(name.size()), text)
            .Op(Opcode::SYSTEM, EnvironmentCall("OpenFile"))
            .Byte(0x34)
            .Op(Opcode::EXIT);
        MachineTest::Load(c.rig->m, code, c.rig->program);
        c.rig->m.Run();

        auto reader = std::make_unique<testsupport::ApduScriptReader>(testsupport::Hex(c.atr));
        testsupport::ApduScriptReader& card = *reader;
        c.rig->m.cardReaders.EnterReader(201, std::move(reader));
        card.ResetCard();
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(c.rig->m.ReadWord(MachineTest::Vars), uint16_t(c.tag));
        ASSERT_EQ(c.rig->files.commands.size(), 1u);
        EXPECT_EQ(c.rig->files.commands[0].subCommand, 0x89);  // open
        EXPECT_EQ(c.rig->files.commands[0].data, std::string("\0\0", 2) + (c.file + 2));
        ASSERT_EQ(c.rig->traffic.size(), 1u);
        EXPECT_EQ(c.rig->traffic[0], std::string("201/0:") + c.atr);
    }
    // Neither the default environment's handlers nor the process-wide hook saw anything.
    EXPECT_TRUE(processWideTraffic.empty());
    EXPECT_EQ(machine::FindCardFileDevice(), nullptr);
    EXPECT_NE(machine::FindSystemCall(EnvironmentCall("Time$")), TagHandlerA);
    EXPECT_NE(machine::FindSystemCall(EnvironmentCall("Time$")), TagHandlerB);

    // A machine on the default environment reports to the process-wide hook.
    {
        testsupport::TestMachine plain;
        auto reader = std::make_unique<testsupport::ApduScriptReader>();
        testsupport::ApduScriptReader& card = *reader;
        plain.cardReaders.EnterReader(202, std::move(reader));
        card.ResetCard();
        plain.CloseFilesAndReaders();
    }
    EXPECT_EQ(processWideTraffic, std::vector<std::string>{"202/0"});
    cardcomm::CardTrafficHook = nullptr;
}

}  // namespace
