// The command list file (-OC): a card program's ATR, protocols, application identifier and every
// Command with its class and instruction bytes, options and parameter types.
#include "compiler/back/BackEnd.h"
#include "compiler/back/CardTextFiles.h"

#include "cardcomm/Atr.h"
#include "compiler/front/CardAnswers.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"
#include "compiler/front/Procedures.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace compiler {

namespace {

// Builds the command list text of a card program in memory. Write runs the steps in output order:
// the ATR with its protocol mask, the application identifier if the program has one, then the
// Commands by ascending address. Each Command's user types are written just before its own block,
// so a reader meets a type before its first use. The steps append to one shared string through
// Add, and a set of declared types carries over from Command to Command so that no type is written
// twice. Write moves the string out at the end, so a writer serves for one call.
class CommandListWriter {
public:
    explicit CommandListWriter(Compilation& c) : c_(c) {}

    std::string Write()
    {
        // This comes first also because FinishAtr may report errors or complete the ATR before
        // anything else is listed.
        Atr();
        ApplicationId();
        for (const Command* command : CommandsByAddress()) {
            for (const Parameter* parameter : command->parameters)
                DeclareType(parameter->type);
            CommandBlock(*command);
        }
        return std::move(text_);
    }

private:
    // The format attribute counts the implicit object pointer as argument 1, hence 2 and 3 for the
    // format and its first value.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buffer[512];
        va_list arguments;
        va_start(arguments, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        if (n < 0)
            VQ_COMPILER_FAULT(c_);
        // vsnprintf returns the full length without the terminating zero, so n == 512 has already
        // been cut to 511 characters and must take the longer path.
        if (static_cast<size_t>(n) < sizeof buffer) {
            text_ += buffer;
            return;
        }
        std::vector<char> longer(static_cast<size_t>(n) + 1);
        // The first vsnprintf has used up the argument list; it must be started again before the
        // values can be read a second time.
        va_start(arguments, format);
        std::vsnprintf(longer.data(), longer.size(), format, arguments);
        va_end(arguments);
        text_ += longer.data();
    }

    // The ATR as the card sends it (without the protocol byte of the models that keep the
    // protocol mask in the ATR's last byte), with its check byte when it needs one, and the
    // protocols it offers.
    void Atr()
    {
        // Must run before the ATR bytes are copied below, since the copy would not see later
        // changes.
        FinishAtr(c_);
        const AtrSpec& atr = c_.card.atr;
        std::vector<uint8_t> bytes = atr.bytes;
        const bool protocolByte = c_.machine.protocolByteInAtr == 1;
        uint8_t protocolMask = 0;
        if (protocolByte && !bytes.empty()) {
            // Bit 0 stands for T=0 and bit 1 for T=1. The byte is removed before the check byte is
            // computed, because it is not part of what the card sends.
            protocolMask = bytes.back() & 3;
            bytes.pop_back();
        }
        if (atr.checkByte) {
            uint8_t check = 0;
            // The check byte is the XOR of everything after the initial byte, so index 0 is left
            // out: 3B 80 01 gives 80 ^ 01 = 81.
            for (size_t i = 1; i < bytes.size(); ++i)
                check ^= bytes[i];
            bytes.push_back(check);
        }
        Add("ATR");
        for (uint8_t byte : bytes)
            Add(" %02X", byte);
        Add("\n");
        // Without a protocol byte the mask comes from parsing the finished ATR, check byte
        // included. T=0 counts unless T=1 is the protocol in use: T=1 merely offered gives 1 | 2 =
        // 3, T=1 in use and offered gives 2. An ATR that does not parse leaves the mask 0 and does
        // not stop the listing.
        if (!protocolByte) {
            cardcomm::ATRParameters parameters;
            bool parsed = false;
            try {
                parsed = parameters.Parse(bytes.data(), bytes.size(), false);
            } catch (const cardcomm::CommsException&) {
                parsed = false;
            }
            if (parsed)
                protocolMask = static_cast<uint8_t>((parameters.useT1 ? 0 : 1) | (parameters.t1Offered ? 2 : 0));
        }
        Add("ProtocolMask %02X\n", protocolMask);
    }

    // "$ApplicationID" labels its count byte and bytes in EEPDATA or CONST.
    void ApplicationId()
    {
        Token* symbol = nullptr;
        // A program without an application identifier simply gets no line for it.
        if (!BTreeFind(c_.symbols.global, "$ApplicationID", &symbol))
            return;
        const auto* label = static_cast<const Label*>(symbol);
        for (const char* name : {"EEPDATA", "CONST"}) {
            const Region& region = c_.backEnd.StaticRegion(name);
            bool holds = false;
            // The label is found by identity, not by name, because its address only has a meaning
            // relative to the region that holds it.
            for (const Link* item = region.labels; item && !holds; item = item->next)
                holds = item == label;
            if (!holds)
                continue;
            const size_t at = static_cast<uint16_t>(label->address - region.start);
            // The first test keeps the unsigned subtraction in the second from wrapping. With the
            // count byte at offset 10 and a count of 5, the region needs at least 16 bytes: 16 -
            // 10 - 1 = 5 is just enough.
            if (at >= region.bytes.size() || region.bytes.size() - at - 1 < region.bytes[at])
                VQ_COMPILER_FAULT(c_);
            Add("ApplicationID");
            for (size_t i = 0; i < region.bytes[at]; ++i)
                Add(" %02X", region.bytes[at + 1 + i]);
            Add("\n");
            return;
        }
        // The symbol exists but neither region holds it, which is an internal error and not a
        // mistake in the user's program.
        VQ_COMPILER_FAULT(c_);
    }

    // The Commands that have an address, one per address, in ascending order.
    std::vector<const Command*> CommandsByAddress()
    {
        std::vector<const Command*> commands;
        BTreePosition position;
        Token* symbol = nullptr;
        for (bool more = BTreeFirst(c_.symbols.global, position, &symbol); more;
             more = BTreeNext(c_.symbols.global, position, &symbol)) {
            if (symbol->kind != lkCommand)
                continue;
            const auto* command = static_cast<const Command*>(symbol);
            if (command->address != kUndefinedAddress && command->address != kLibraryExportAddress)
                commands.push_back(command);
        }
        // unique drops only neighbouring duplicates, so the sort has to come first. Being stable,
        // it keeps Commands with equal addresses in symbol tree order, and the first of them is
        // the one listed.
        std::stable_sort(commands.begin(), commands.end(),
                         [](const Command* a, const Command* b) { return a->address < b->address; });
        commands.erase(std::unique(commands.begin(), commands.end(),
                                   [](const Command* a, const Command* b) { return a->address == b->address; }),
                       commands.end());
        return commands;
    }

    // The name as it stands after "As" in the listing. A missing type and the kinds not handled
    // here give an empty string.
    std::string TypeName(const DataType* type) const
    {
        if (!type)
            return {};
        switch (type->kind) {
        case dkByte: return "Byte";
        case dkInteger: return "Integer";
        case dkLong: return "Long";
        case dkSingle: return "Single";
        case dkString: return "String";
        case dkFixedString: {
            char text[16];
            // The length is written as four hex digits: a 20-byte string gives "String*0014".
            std::snprintf(text, sizeof text, "String*%04X", static_cast<const FixedStringType*>(type)->length);
            return text;
        }
        case dkDefined: return static_cast<const DefinedType*>(type)->name;
        default: return {};
        }
    }

    // A user type once per file, after the user types of its members.
    void DeclareType(const DataType* type)
    {
        // The type is entered in the set before its members are visited, so a type reached again
        // during the recursion ends there.
        if (!type || type->kind != dkDefined || !declared_.insert(type).second)
            return;
        const auto& defined = static_cast<const DefinedType&>(*type);
        for (const auto& member : defined.members)
            DeclareType(member->type);
        Add("Type %s\n", defined.name.c_str());
        for (const auto& member : defined.members)
            Add("  %s As %s\n", member->name.c_str(), TypeName(member->type).c_str());
        Add("End Type\n");
    }

    // Options left at kNotGiven produce no line. The masks cut the wider stored values to one
    // byte, so that each prints as two hex digits.
    void CommandBlock(const Command& command)
    {
        if (command.isDefault)
            Add("Command Else %s\n", command.name.c_str());
        else
            Add("Command %02X %02X %s\n", static_cast<unsigned>(command.cla) & 0xFF,
                static_cast<unsigned>(command.ins) & 0xFF, command.name.c_str());
        switch (command.longMode) {
        case longEnabled: Add("  Enable Long Command\n"); break;
        case longAlways: Add("  Long Command\n"); break;
        case longDisabled: Add("  Disable Long Command\n"); break;
        case longNone: break;
        }
        // For P1 and P2 a given zero is treated like no value at all, whereas an Lc or Le of zero
        // is still written.
        if (command.p1 != kNotGiven && command.p1 != 0)
            Add("  P1=%02X\n", static_cast<unsigned>(command.p1) & 0xFF);
        if (command.p2 != kNotGiven && command.p2 != 0)
            Add("  P2=%02X\n", static_cast<unsigned>(command.p2) & 0xFF);
        if (command.lc != kNotGiven)
            Add("  Lc=%02X\n", static_cast<unsigned>(command.lc) & 0xFF);
        for (const Parameter* parameter : command.parameters)
            Add("  %s%s%s As %s\n", parameter->byValue ? "ByVal " : "", parameter->readOnly ? "ReadOnly " : "",
                parameter->name.c_str(), TypeName(parameter->type).c_str());
        // kLeDisabled is a marker and not a length, so it must be tested before the general case,
        // which would print its low byte as a value.
        if (command.le == kLeDisabled)
            Add("  Disable Le\n");
        else if (command.le != kNotGiven)
            Add("  Le=%02X\n", static_cast<unsigned>(command.le) & 0xFF);
        if (command.enableAck)
            Add("  Enable Ack\n");
        if (command.inputLe)
            Add("  Input Le\n");
        Add("End Command\n");
    }

    Compilation& c_;
    std::string text_;
    // Keyed by the address of the type record, so the same record used by several Commands is
    // declared once.
    std::unordered_set<const DataType*> declared_;
};

}  // namespace

// A fresh writer for each call, so neither text nor declared types remain from an earlier listing.
std::string CommandListText(Compilation& c) { return CommandListWriter(c).Write(); }

void WriteCommandListFile(Compilation& c, const std::string& name)
{
    WriteReportFile(c, name, CommandListText(c));
}

}  // namespace compiler
