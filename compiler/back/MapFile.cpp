// The map file (-OM): a text report of where each region of the finished image lies and where
// each named symbol ended up, by name and by location, and the frame offsets of the procedures'
// local variables.
#include "compiler/back/BackEnd.h"

#include "compiler/back/Libraries.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"
#include "compiler/front/Procedures.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace compiler {

namespace {

// The dashes fix the column widths that the symbol lines must match: 25 characters for the name,
// 25 for the scope, 8 for the address, then the type. Changing them means changing Column and
// Address as well.
constexpr char kSymbolHeading[] =
    "\nName                     Scope                    Address Type\n"
    "----                     -----                    ------- ----\n";
// Widths 11, 7 and 7 before the length, the same as in the formats of RegionLine.
constexpr char kRegionHeading[] = "\nName       Start  End    Length\n----       -----  ---    ------\n";

// Kind of the directory components of the file definitions: not listed by location.
constexpr int32_t kDirectoryComponent = 138;

// The by-location listing hides names that begin with "$", except this one, which Shown replaces
// with readable words.
bool IsInitCode(const std::string& name) { return CompareNames(name, "$InitCode") == 0; }

// One scope of the listing: the global table or one procedure's own table.
struct Scope {
    SymbolTable* table = nullptr;
    const Token* procedure = nullptr;  // null: global
};

// Builds the whole report in one pass over finished compilation data. It keeps references to the
// compilation and the image and a borrowed stream, so all three must outlive it; WriteMapFile uses
// it as a temporary for that reason.
class MapWriter {
public:
    MapWriter(Compilation& c, const VirtualMachineImage& image, FILE* out)
        : c_(c), image_(image), out_(out), terminal_(c.machine.type == mtTerminal)
    {
        // The global table must come first: SymbolsByName settles equal names in favour of the
        // earlier scope, and ScopeOf searches in this order.
        scopes_.push_back({&c.symbols.global, nullptr});
        for (auto& block : c.statements.finishedProcedures)
            scopes_.push_back({&block->locals, block->procedure});
    }

    void Write()
    {
        Print("Input file: %s\n", c_.options.inputFileName.c_str());
        // Only a terminal program gets a table of its own for the main code; for the other
        // machines PCODE is a line of the EEPROM table.
        if (terminal_) {
            Print("\n===== PCODE region =====\n%s", kRegionHeading);
            RegionLine(c_.backEnd.MainCodeRegion());
        }
        Print("\n===== RAM regions =====\n%s", kRegionHeading);
        RamRegions();
        Print("\n===== EEPROM regions =====\n%s", kRegionHeading);
        EepromRegions();
        Print("\n===== Symbols by name =====\n");
        SymbolsByName();
        Print("\n===== Symbols by location =====\n");
        SymbolsByLocation();
        LocalVariables();
    }

private:
    // The attribute counts the hidden this pointer as argument 1, so the format is argument 2 and
    // the values start at 3.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        vfprintf(out_, format, arguments);
        va_end(arguments);
    }

    Region& Static(const char* name) { return c_.backEnd.StaticRegion(name); }

    // ---- Region tables ----

    void RegionLine(const char* name, uint16_t start, uint16_t end)
    {
        // The end is inclusive, so 0x80 to 0x8F gives 0x10. An empty region has its end one below
        // its start and gives 0, even at address 0, where the end wraps to 0xFFFF.
        const uint16_t length = static_cast<uint16_t>(end - start + 1);
        // The end address alone picks two or four digits. An empty region shows 14 blanks in place
        // of the start and end columns, so its zero length still stands under the heading.
        if (end <= 0xFF) {
            if (length != 0)
                Print("%-11.10s%-7.2X%-7.2X%02X\n", name, start, end, length);
            else
                Print("%-11.10s%14s%02X\n", name, "", 0);
        } else {
            if (length != 0)
                Print("%-11.10s%-7.4X%-7.4X%04X\n", name, start, end, length);
            else
                Print("%-11.10s%14s%04X\n", name, "", 0);
        }
    }
    void RegionLine(const Region& region) { RegionLine(region.name.c_str(), region.start, region.EndAddress()); }
    void RegionLine(const char* name) { RegionLine(Static(name)); }
    void RegionLineUnlessEmpty(const Region& region)
    {
        if (region.Length() != 0)
            RegionLine(region);
    }

    // The addresses [b, c] of the model's system variables, as the RAM table shows them.
    void SystemVariableRange(uint32_t& b, uint32_t& c)
    {
        const MachineDescription& machine = c_.machine;
        // Start with an inverted range, so that the first variable sets both bounds. With no
        // variables, c stays 0, which RamRegions uses to leave out the line at the top of RAM.
        b = 0xFFFF;
        c = 0;
        if (machine.type == mtTerminal)
            return;
        // For these machines the system data is everything below ramDataOffset, whatever variables
        // are described: an offset of 0x20 gives 0 to 0x1F.
        if (machine.type == mtLumet || machine.type == 2 || machine.type == mtAmbrel) {
            b = 0;
            c = machine.ramDataOffset - 1;
            return;
        }
        for (const pcode::SystemVariable& variable : machine.systemVariables) {
            // Size in bytes by variable kind; a kind outside the table counts as one byte.
            static constexpr uint32_t kSizes[] = {1, 2, 4, 4};
            const uint32_t size = variable.kind < 4 ? kSizes[variable.kind] : 1;
            b = std::min(b, variable.address);
            // The upper bound is the last byte occupied, not the start of the last variable: a
            // four-byte variable at 0x10 raises c to 0x13.
            c = std::max(c, variable.address + size - 1);
        }
        // Here the variables' addresses are relative to RAMSYS, so the region's start is added
        // once both bounds are known. Without variables the starting values must not be shifted.
        if (machine.type == mtPluvane && !machine.systemVariables.empty()) {
            b += Static("RAMSYS").start;
            c += Static("RAMSYS").start;
        }
        // A range that begins above the RAM is shown as beginning right after it: with ramTop
        // 0xFF, b becomes 0x100. RamRegions tests b against ramTop afterwards to recognise this
        // case.
        if (b > machine.ramTop)
            b = machine.ramTop + 1;
    }

    void RamRegions()
    {
        const MachineDescription& machine = c_.machine;
        if (machine.type == mtTerminal) {
            // The stack has no region of its own; it is shown as the space from address 0 up to
            // the byte before RAMSYS.
            RegionLine("STACK", 0, static_cast<uint16_t>(Static("RAMSYS").start - 1));
            for (const char* name : {"RAMSYS", "RAMDATA", "RAMHEAP", "STRCON"})
                RegionLine(name);
            return;
        }
        uint32_t b = 0, c = 0;
        SystemVariableRange(b, c);
        if (machine.type == mtPluvane) {
            // A stack size of 0xFFFF suppresses the line. Otherwise the size is turned into an
            // inclusive end, so 0x40 is listed as 00 to 3F.
            if (image_.stackSize != 0xFFFF)
                RegionLine("STACK", 0, static_cast<uint16_t>(image_.stackSize - 1));
            RegionLine("RAMHEAP");
            RegionLine("RAMDATA");
            RegionLine("RAMSYS", static_cast<uint16_t>(b), static_cast<uint16_t>(c));
            return;
        }
        // System data at the bottom of RAM is listed first, and system data above ramTop is listed
        // last, after the heap. The two tests cannot both hold, so RAMSYS appears at most once.
        if (b == 0)
            RegionLine("RAMSYS", 0, static_cast<uint16_t>(c));
        // The stack is whatever lies between the system data and the start of RAMDATA. If the two
        // addresses are equal, the length is 0 and the line shows no addresses.
        RegionLine("STACK", static_cast<uint16_t>(machine.ramDataOffset),
                   static_cast<uint16_t>(Static("RAMDATA").start - 1));
        RegionLine("RAMDATA");
        RegionLine("RAMHEAP");
        if (machine.type != mtLumet)
            RegionLine("FILEINFO");
        if (b > machine.ramTop && c != 0)
            RegionLine("RAMSYS", static_cast<uint16_t>(b), static_cast<uint16_t>(c));
    }

    void EepromRegions()
    {
        const MachineDescription& machine = c_.machine;
        BackEnd& backEnd = c_.backEnd;
        if (machine.type == mtTerminal) {
            RegionLine("EEPDATA");
            RegionLine("EEPHEAP");
        } else if (machine.type == mtPluvane) {
            for (const char* name : {"CMDTAB", "PCODE", "STRCON", "EEPDATA", "EEPHEAP"})
                RegionLine(name);
        } else if (machine.optionByte & pcode::moSystemAreaAtTop) {
            // With the system area at the top, EEPSYS closes the list; in the other layout below
            // it opens the list.
            for (const char* name : {"CMDTAB", "PCODE", "STRCON", "CONST", "KEYTAB", "EEPDATA", "EEPHEAP", "EEPSYS"})
                RegionLine(name);
        } else {
            RegionLine("EEPSYS");
            // The two string value regions stand on either side of the ordinary ones, number 0
            // here and number 1 at the end, and each is left out when empty.
            RegionLineUnlessEmpty(backEnd.StringValueRegion(0));
            for (const char* name : {"CMDTAB", "PCODE", "STRCON", "KEYTAB", "EEPDATA", "EEPHEAP"})
                RegionLine(name);
            // Library data and the library modules themselves are listed for this machine type
            // alone.
            if (machine.type == mtAmbrel) {
                RegionLineUnlessEmpty(Static("LIBDATA"));
                for (auto& module : LibraryModules(c_))
                    RegionLine(*module);
            }
            RegionLineUnlessEmpty(backEnd.StringValueRegion(1));
        }
        // The walk starts after the main code region, which already has its PCODE line, and runs
        // for every machine type, so additional code regions follow the fixed ones.
        for (PCodeRegion* region = backEnd.MainCodeRegion().NextCodeRegion(); region;
             region = region->NextCodeRegion())
            RegionLine(*region);
        RegionLineUnlessEmpty(Static("PATCH"));
    }

    // ---- Symbol lines ----

    // The name and scope columns: 25 characters, a longer text cut to 22 and "...".
    void Column(const std::string& text)
    {
        // A text of 24 characters still leaves one blank before the next column. From 25 on, the
        // cut text fills the column exactly and touches the next one.
        if (text.size() < 25)
            Print("%-25s", text.c_str());
        else
            Print("%.22s...", text.c_str());
    }
    // Gives the initialisation code a readable name, both as a symbol and as the scope of its
    // variables and labels; other names pass through unchanged.
    std::string Shown(const std::string& name) const
    {
        if (IsInitCode(name))
            return terminal_ ? "Main Procedure" : "Initialisation Code";
        return name;
    }
    void ScopeColumn(const Token* procedure) { Column(procedure ? Shown(procedure->name) : "Global"); }
    // Both forms take 8 characters. A variable below 256 prints as two digits and 6 blanks, such
    // as 80; code addresses keep four digits even when small, such as 0080.
    void Address(uint16_t address, bool variable)
    {
        if (variable && address < 256)
            Print("%02X%6s", address, "");
        else
            Print("%04X%4s", address, "");
    }

    void ConstantLine(const ConstantSymbol& constant)
    {
        Column(constant.name);
        // A constant has no address, so blanks fill that column, and its scope reads Global
        // whichever table it came from, since SymbolLine passes no procedure here.
        Column("Global");
        Print("%8sCONST", "");
        const std::string& text = constant.text;
        if (constant.valueKind == dkSingle) {
            // The value holds the bit pattern of the single, so it is reinterpreted rather than
            // converted: 0x3F800000 prints as 1.000000.
            Print("=%f", static_cast<double>(std::bit_cast<float>(constant.value)));
        } else if (constant.valueKind == dkString || constant.valueKind == dkFixedString) {
            const bool printable = std::all_of(text.begin(), text.end(), [](char ch) {
                // Without the cast, bytes from 0x80 up would be negative where char is signed.
                const auto byte = static_cast<unsigned char>(ch);
                return byte >= 0x20 && byte < 0x7F;
            });
            // Long texts show only their length: up to 23 printable characters are quoted, and up
            // to 4 bytes are spelled out if one of them is unprintable. An empty text counts as
            // printable and prints as a pair of quotes.
            if (text.size() > 23 || (!printable && text.size() > 4)) {
                Print(" STRING*%d", static_cast<int>(text.size()));
            } else if (printable) {
                Print("=\"%s\"", text.c_str());
            } else {
                Print("=Chr$(");
                // The last byte supplies the closing bracket, so bytes 0D 0A give
                // =Chr$(&H0D,&H0A). The text cannot be empty here, because an empty one took the
                // printable branch.
                for (size_t i = 0; i < text.size(); ++i)
                    Print("&H%02X%c", static_cast<unsigned char>(text[i]), i + 1 < text.size() ? ',' : ')');
            }
        } else {
            Print("=%04X", constant.value);
        }
        Print("\n");
    }

    void TypeWords(const DataType* type)
    {
        // An array is described by its element type followed by ARRAY, so an array of 8-character
        // fixed strings reads STRING*8 ARRAY.
        const bool array = type && type->kind == dkArray;
        if (array)
            type = static_cast<const ArrayType*>(type)->element;
        // A missing type is mapped to a kind that has no case below, so nothing is printed and no
        // null pointer is read.
        switch (type ? type->kind : dkCondition) {
        case dkByte: Print(" BYTE"); break;
        case dkInteger: Print(" INTEGER"); break;
        case dkLong: Print(" LONG"); break;
        case dkSingle: Print(" SINGLE"); break;
        case dkString: Print(" STRING"); break;
        case dkFixedString: Print(" STRING*%d", static_cast<const FixedStringType*>(type)->length); break;
        case dkDefined: Print(" %s", static_cast<const DefinedType*>(type)->name.c_str()); break;
        default: break;
        }
        if (array)
            Print(" ARRAY");
    }

    void VariableLine(const VariableSymbol& variable, const Token* procedure)
    {
        Column(variable.name);
        ScopeColumn(procedure);
        Address(variable.address, true);
        switch (variable.storageClass) {
        case scEeprom: Print("EEPROM"); break;
        case scPublic: Print("PUBLIC"); break;
        case scStatic: Print("STATIC"); break;
        case scPrivate:
        case scReference:
            // Frame offsets act as signed bytes: below 128 is a local, from 128 up is negative and
            // belongs to the caller's side. A private at 05 reads PRIVATE; one at FC, which is -4,
            // reads FUNCVAL if it bears the procedure's own name and PARAM otherwise. References
            // skip the first test, so they do not read PRIVATE at any offset.
            if (variable.storageClass == scPrivate && variable.address < 128)
                Print("PRIVATE");
            else if (procedure && CompareNames(variable.name, procedure->name) == 0)
                Print("FUNCVAL");
            else
                Print("PARAM");
            break;
        }
        TypeWords(variable.type);
        Print("\n");
    }

    // Procedures: the line of a Sub, Function or Command, when it is listed at all.
    void ProcedureLine(const Procedure& procedure)
    {
        // System and remote exclude each other, since one requires a kind other than command and
        // the other requires a command. Both are listed even without an address.
        const bool system = procedure.isLibrary && procedure.kind != lkCommand;
        const bool remote = terminal_ && procedure.kind == lkCommand;
        // This test comes first so that exported library procedures are left out even when they
        // would count as system or remote.
        if (procedure.address == kLibraryExportAddress)
            return;
        if (procedure.address == kUndefinedAddress && !system && !remote)
            return;
        Column(Shown(procedure.name));
        // For procedures the scope column names the code block that holds them, with PCODE
        // standing for none.
        Column(procedure.codeBlock ? procedure.codeBlock->name : std::string("PCODE"));
        if (procedure.address != kUndefinedAddress)
            Address(procedure.address, false);
        else
            Print(system ? "SYSTEM  " : "REMOTE  ");
        if (procedure.kind == lkSubroutine) {
            Print("SUB");
        } else if (procedure.kind == lkFunction) {
            Print("FUNCTION");
        } else {
            // The cast relies on the callers, which pass in only subroutines, functions and
            // commands; the first two are handled above.
            const auto& command = static_cast<const Command&>(procedure);
            // The mask keeps each value to two hex digits even if the field is negative.
            Print("COMMAND &H%02X &H%02X", static_cast<unsigned>(command.cla) & 0xFF,
                  static_cast<unsigned>(command.ins) & 0xFF);
        }
        if (system)
            Print(" &H%02X &H%02X", procedure.libraryNumber, procedure.libraryProcedure);
        Print("\n");
    }

    void LabelLine(const Label& label, const Token* procedure)
    {
        if (label.address == kUndefinedAddress || label.address == kLibraryExportAddress)
            return;
        Column(label.name);
        ScopeColumn(procedure);
        Address(label.address, false);
        // The blank before Data is part of the test: a label named "Table Data" is array data,
        // while one named "Data" is a plain label.
        Print(label.name.find(" Data") != std::string::npos ? "ARRAY DATA\n" : "LABEL\n");
    }

    // The kind decides which type the symbol is cast to, so a new kind needs a case with the
    // matching type. Kinds without a case are silently left out.
    void SymbolLine(const Token& symbol, const Token* procedure)
    {
        switch (symbol.kind) {
        case tkConstant: ConstantLine(static_cast<const ConstantSymbol&>(symbol)); break;
        case tkVariable: VariableLine(static_cast<const VariableSymbol&>(symbol), procedure); break;
        case lkSubroutine:
        case lkFunction:
        case lkCommand: ProcedureLine(static_cast<const Procedure&>(symbol)); break;
        case lkLabel: LabelLine(static_cast<const Label&>(symbol), procedure); break;
        default: break;
        }
    }

    // ---- Symbols by name: the tables merged in name order, the earlier table first ----

    void SymbolsByName()
    {
        Print("%s", kSymbolHeading);
        // A reading position in one scope's table; symbol may be used only while more is true.
        struct Cursor {
            BTreePosition position;
            Token* symbol = nullptr;
            bool more = false;
        };
        // Cursor i belongs to scope i, so the index found by the merge also selects the table and
        // the procedure.
        std::vector<Cursor> cursors(scopes_.size());
        for (size_t i = 0; i < scopes_.size(); ++i)
            cursors[i].more = BTreeFirst(*scopes_[i].table, cursors[i].position, &cursors[i].symbol);
        for (;;) {
            size_t next = cursors.size();
            for (size_t i = 0; i < cursors.size(); ++i) {
                if (cursors[i].more &&
                    (next == cursors.size() || CompareNames(cursors[i].symbol->name, cursors[next].symbol->name) < 0))
                    next = i;
            }
            if (next == cursors.size())
                break;
            Cursor& cursor = cursors[next];
            if (!cursor.symbol->name.starts_with("$"))
                SymbolLine(*cursor.symbol, scopes_[next].procedure);
            // Advance even when the name was hidden; otherwise the same symbol would be picked
            // again and the loop would not end.
            cursor.more = BTreeNext(*scopes_[next].table, cursor.position, &cursor.symbol);
        }
    }

    // ---- Symbols by location ----

    // The scope in which the variable's name stands for this very variable; false when none.
    bool ScopeOf(const Token& variable, const Token*& procedure)
    {
        for (const Scope& scope : scopes_) {
            Token* found = nullptr;
            // Comparing the name is not enough, as several procedures may each have a variable I.
            // Only the table whose entry is this same object counts, and procedure is left
            // untouched when none matches.
            if (BTreeFind(*scope.table, variable.name, &found) && found == &variable) {
                procedure = scope.procedure;
                return true;
            }
        }
        return false;
    }

    // Prints a region's labels in the order of its chain, without sorting, so the listing is by
    // location only as far as the chain is.
    void LocationTable(const Region& region, const char* caption)
    {
        bool headed = false;
        const Token* current = nullptr;
        for (const Link* item = region.labels; item; item = item->next) {
            const auto& label = static_cast<const Label&>(*item);
            if (label.name.empty() || label.kind == kDirectoryComponent ||
                (label.name.starts_with("$") && !IsInitCode(label.name)))
                continue;
            // The heading waits for the first entry that passes the filter, so a region without
            // one leaves no caption. A null caption prints no heading, and the lines continue the
            // table before.
            if (!headed && caption) {
                Print("\n%s:\n%s", caption, kSymbolHeading);
                headed = true;
            }
            switch (label.kind) {
            case tkVariable: {
                const Token* procedure = nullptr;
                // A variable that no scope's table holds under its name is left out.
                if (ScopeOf(label, procedure))
                    VariableLine(static_cast<const VariableSymbol&>(label), procedure);
                break;
            }
            case lkSubroutine:
            case lkFunction:
            case lkCommand:
                ProcedureLine(static_cast<const Procedure&>(label));
                // Labels that follow in the chain take this procedure as their scope until the
                // next one, even if ProcedureLine printed nothing for it. Labels before the first
                // procedure read Global.
                current = &label;
                break;
            case lkLabel: LabelLine(label, current); break;
            default: break;
            }
        }
    }

    void SymbolsByLocation()
    {
        if (terminal_) {
            const std::pair<const char*, const char*> regions[] = {
                {"RAMSYS", "RAM system data"},   {"RAMDATA", "RAM user data"},
                {"RAMHEAP", "RAM heap"},         {"STRCON", "String constants"},
                {"EEPDATA", "EEPROM user data"}, {"EEPHEAP", "EEPROM heap"},
                {"PCODE", "User code"}};
            for (const auto& [name, caption] : regions)
                LocationTable(Static(name), caption);
            return;
        }
        const std::pair<const char*, const char*> before[] = {
            {"RAMSYS", "RAM system data"}, {"RAMDATA", "RAM user data"},  {"RAMHEAP", "RAM heap"},
            {"EEPSYS", "EEPROM system data"}, {"STRCON", "String constants"}, {"CONST", "CONST user data"},
            {"EEPDATA", "EEPROM user data"}, {"PCODE", "User code"}};
        for (const auto& [name, caption] : before)
            LocationTable(Static(name), caption);
        // These regions pass no caption, so their symbols continue the list begun by PCODE. That
        // is why PCODE must stay last in the table above.
        for (PCodeRegion* region = c_.backEnd.MainCodeRegion().NextCodeRegion(); region;
             region = region->NextCodeRegion())
            LocationTable(*region, nullptr);
        LocationTable(Static("EEPHEAP"), "EEPROM heap");
        LocationTable(Static("LIBDATA"), "Library data");
    }

    // ---- Local variables: per procedure, by frame offset (parameters first) ----

    void LocalVariables()
    {
        // Everything is collected before printing, so that the heading appears only if some
        // procedure has a variable to show.
        std::vector<std::pair<const Token*, std::vector<const VariableSymbol*>>> groups;
        for (const Scope& scope : scopes_) {
            if (!scope.procedure)
                continue;
            std::vector<const VariableSymbol*> locals;
            BTreePosition position;
            Token* symbol = nullptr;
            for (bool more = BTreeFirst(*scope.table, position, &symbol); more;
                 more = BTreeNext(*scope.table, position, &symbol)) {
                if (symbol->kind != tkVariable || symbol->name.starts_with("$"))
                    continue;
                const auto* variable = static_cast<const VariableSymbol*>(symbol);
                // Only these two classes live in the frame; the other variables are covered by the
                // region listings.
                if (variable->storageClass == scPrivate || variable->storageClass == scReference)
                    locals.push_back(variable);
            }
            // Offsets are compared as signed bytes, so FC, which is -4, comes before 00 and
            // parameters precede locals. The stable sort keeps the table's order for variables
            // that share an offset.
            std::stable_sort(locals.begin(), locals.end(), [](const VariableSymbol* a, const VariableSymbol* b) {
                return static_cast<int8_t>(a->address) < static_cast<int8_t>(b->address);
            });
            if (!locals.empty())
                groups.emplace_back(scope.procedure, std::move(locals));
        }
        if (groups.empty())
            return;
        Print("\nLocal variables:\n%s", kSymbolHeading);
        for (size_t i = 0; i < groups.size(); ++i) {
            if (i > 0)
                Print("\n");
            for (const VariableSymbol* variable : groups[i].second)
                VariableLine(*variable, groups[i].first);
        }
    }

    Compilation& c_;
    const VirtualMachineImage& image_;
    FILE* out_;
    bool terminal_;
    // Filled once by the constructor; the tables are borrowed from the compilation and must not
    // change while the listing runs.
    std::vector<Scope> scopes_;
};

}  // namespace

// Opens the output, writes the whole report and commits it last, once every line has gone to the
// stream. A failed open is reported with the file name, a failed commit without it.
void WriteMapFile(Compilation& c, const VirtualMachineImage& image, const std::string& name)
{
    OutputFile file;
    if (!file.Open(name))
        ReportFatalError(c, 33, name);
    MapWriter(c, image, file.Stream()).Write();
    if (!file.Commit())
        ReportFatalError(c, 35);
}

}  // namespace compiler
