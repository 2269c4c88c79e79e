/*
 * Turns a decoded debug file into the linked model the debugger works on. Build copies the header,
 * then the types, scopes, lines and symbol tables, in that order because each later part is
 * checked against, or points into, an earlier one. Damaged input ends in an exception, so a
 * half-built model is not returned. Read adds the card kind and version text, which come from the
 * image header instead of the debug data. The address lookups are binary searches and depend on
 * the sort order that Build enforces.
 */
#include "DbgLib/DebugInfo.h"

#include <algorithm>
#include <cstdio>

#include "DbgLib/RunControl.h"
#include "errors/Errors.h"
#include "machine/DebugFileReader.h"
#include "machine/ImageFileReader.h"
#include "platform/TextConversion.h"

namespace dbg {

namespace {

[[noreturn]] void Bad() { throw cardcomm::FileException(cardcomm::feBadVQFile); }

// The file table is filled even when the options are missing. Empty definitions and an empty
// serial number stay disengaged optionals, so a caller can tell "absent" from a value.
CompilerInfo HeaderOf(const machine::DebugFile& file) {
    CompilerInfo info;
    info.optionsPresent = file.optionsPresent;
    if (file.optionsPresent) {
        const auto& o = file.options;
        info.cardState = o.cardState;
        info.stackSize = o.stackSize;
        info.heapSize = o.heapSize;
        info.includePaths = o.includePaths;
        if (!o.definitions.empty()) info.constants = o.definitions;
        if (!o.serialNumber.empty()) info.extraBlock = o.serialNumber;
        // Each output is one bit of the flags: a value of 5, for example, sets debugFile and
        // listingFile only.
        info.debugFile = o.outputFlags & 1;
        info.imageFile = o.outputFlags & 2;
        info.listingFile = o.outputFlags & 4;
        info.mapFile = o.outputFlags & 8;
        info.applicationFile = o.outputFlags & 16;
        info.executableFile = o.outputFlags & 32;
    }
    for (const auto& f : file.files) {
        SourceFileRecord r;
        r.name = platform::Utf16ToUtf8Replacing(f.name);
        r.lineCount = f.lines;
        r.longestLine = f.longestLine;
        r.modificationTime = f.time;
        info.files.push_back(std::move(r));
    }
    return info;
}

}  // namespace

DebugInfo DebugInfo::Build(const machine::DebugFile& file) {
    DebugInfo info;
    info.header = HeaderOf(file);

    // Types: sized once, so that the records may point at each other.
    const size_t typeCount = file.types.size();
    // The array has its final size before the first pointer is taken, so a record may refer to a
    // later one that is not filled in yet. Growing it afterwards would leave those pointers
    // dangling.
    info.types.resize(typeCount);
    auto typeAt = [&](size_t index) -> const TypeRecord* {
        if (index >= typeCount) Bad();
        return &info.types[index];
    };
    for (size_t i = 0; i < typeCount; ++i) {
        const auto& t = file.types[i];
        TypeRecord& r = info.types[i];
        r.kind = t.kind;
        switch (t.kind) {
        case tkFixedString:
            r.length = t.a;
            break;
        case tkArray:
            r.element = typeAt(t.a);
            r.dimensions = t.dimensions;
            break;
        case tkUserType:
            r.name = t.name;
            r.memberCount = t.b;
            // The members occupy the records i + 1 to i + t.b. With 10 types, a user type at 7 may
            // have two members (8 and 9); a third would be record 10 and is rejected. This test
            // must precede the loop, which indexes file.types without a check of its own.
            if (i + t.b >= typeCount && t.b != 0) Bad();
            for (size_t m = i + 1; m <= i + t.b; ++m)
                if (file.types[m].kind != tkMember) Bad();
            r.firstMember = t.b ? &info.types[i + 1] : nullptr;
            break;
        case tkMember:
            r.name = t.name;
            r.memberType = typeAt(t.b);
            r.offset = t.c;
            break;
        default:
            // Kinds below tkFixedString carry nothing but their kind; a number above tkMember is
            // treated as damage.
            if (t.kind > tkMember) Bad();
            break;
        }
    }

    for (const auto& s : file.scopes) {
        ScopeRecord scope;
        scope.first = s.start;
        scope.last = s.end;
        for (const auto& sym : s.symbols) {
            SymbolRecord r;
            r.kind = sym.kind;
            r.name = sym.name;
            switch (sym.kind) {
            case skConstant:
            case skSingleConstant:
                // A single constant keeps its bit pattern in this integer, so readers must look at
                // the kind before they use the value.
                r.value = int32_t(sym.Long());
                break;
            case skStringConstant:
                r.text = sym.bytes;
                break;
            case skProcedure:
                r.start = sym.Word(0);
                r.size = sym.Word(2);
                r.procedureClass = sym.data[4];
                break;
            case skVariable:
                r.start = sym.Word(0);
                r.type = typeAt(sym.Word(2));
                r.storageClass = sym.data[4];
                break;
            case skLibraryProcedure:
                r.bytes[0] = sym.data[0];
                r.bytes[1] = sym.data[1];
                break;
            case skCardCommand:
                r.start = sym.Word(0);
                r.bytes[0] = sym.data[2];
                r.bytes[1] = sym.data[3];
                break;
            default:
                Bad();
            }
            scope.symbols.push_back(std::move(r));
        }
        info.scopes.push_back(std::move(scope));
    }

    uint32_t previous = 0;
    for (const auto& l : file.lines) {
        LineEntry e;
        e.address = l.address;
        // The compiler's 16-bit marks read as the 32-bit ones.
        e.fileIndex = l.file == 0xFFFE ? NoSourceLine : l.file == 0xFFFF ? SourceNotAvailable : l.file;
        // Both marks are the two highest 32-bit values, so the first comparison exempts them from
        // the check against the file table.
        if (e.fileIndex < NoSourceLine && e.fileIndex >= info.header.files.size()) Bad();
        e.line = l.line;
        e.fileOffset = l.offset;
        // Equal addresses pass, only a step backwards fails: 0x10, 0x10, 0x20 is accepted, and
        // 0x18 after it throws.
        if (l.address < previous || l.address > 0xFFFF) Bad();  // sorted, within the code space
        previous = l.address;
        info.lines.push_back(e);
    }

    // Resolves table entries to symbol pointers. It runs after the last scope is stored, so the
    // symbol arrays no longer grow. The scope is tested before the index because the second test
    // looks inside that scope. Positions may repeat but not decrease, as FindOperandSymbol needs.
    auto refs = [&](const std::vector<machine::DebugFile::Reference>& from, std::vector<SymbolRef>& to) {
        uint32_t last = 0;
        for (const auto& r : from) {
            if (r.scope >= info.scopes.size() || r.index >= info.scopes[r.scope].symbols.size()) Bad();
            if (r.position < last) Bad();
            last = r.position;
            to.push_back({r.position, &info.scopes[r.scope].symbols[r.index]});
        }
    };
    refs(file.labels, info.labels);
    refs(file.references, info.operandSymbols);
    return info;
}

DebugInfo DebugInfo::Read(const std::string& path) {
    DebugInfo info = Build(machine::DebugFile::Read(path));
    // The path is read a second time here, but just two fields are taken over; the file table
    // stays the one the line entries were checked against.
    const CompilerInfo header = ReadCompilerInfo(path);
    info.header.cardKind = header.cardKind;
    info.header.versionText = header.versionText;
    return info;
}

// The dbg:: is needed: without it the name would find this member function instead of the free
// one.
int DebugInfo::FindLineIndex(uint32_t address) const { return dbg::FindLineIndex(std::span<const LineEntry>(lines), address); }

// Finds the first entry not below the address, then insists on equality. With entries at 0x20 and
// 0x24, a search for 0x21 lands on 0x24 and gives null. Of several entries at one address the
// first is returned.
const SymbolRef* DebugInfo::FindOperandSymbol(uint32_t address) const {
    const auto it = std::lower_bound(operandSymbols.begin(), operandSymbols.end(), address,
                                     [](const SymbolRef& r, uint32_t a) { return r.address < a; });
    return it != operandSymbols.end() && it->address == address ? &*it : nullptr;
}

CompilerInfo ReadCompilerInfo(const std::string& path) {
    machine::ImageFileReader reader;
    reader.Open(path, true);
    // The reader is closed before the same path is read again as a debug file; its type, version
    // and text fields are still used after this.
    reader.Close();
    CompilerInfo info = HeaderOf(machine::DebugFile::Read(path));
    info.cardKind = reader.vmType;
    if (reader.vmtpText && reader.vmtpText[0])
        info.versionText = reader.vmtpText.get();
    else {
        // Type 3 and version 10 give "VQ3.10". The buffer holds 20 characters and the terminator,
        // and snprintf cuts off anything longer.
        char text[21];
        std::snprintf(text, sizeof text, "VQ%d.%d", int(reader.vmType), int(reader.vmVersion));
        info.versionText = text;
    }
    return info;
}

}  // namespace dbg
