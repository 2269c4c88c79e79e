// The File Definition Section: a Dir block with nested Dir blocks, File and Application
// statements and, on the multi-application card, the Key, ACR, Privilege and Flag declarations
// and loader-command calls. On that card every statement becomes a loader action of the load
// sequence; a statement's attributes may continue over several lines.
#include "compiler/front/FileDefinitionSection.h"

#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/back/Components.h"
#include "compiler/back/EepromData.h"
#include "compiler/front/CardAnswers.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Placeholders.h"

#include <cstring>

namespace compiler {

namespace {

bool IsStatementWord(int kind)
{
    switch (kind) {
    case kwDir:
    case kwFile:
    case kwApplication:
    case kwEnd:
    case kwKey:
    case kwACR:
    case kwPrivilege:
    case kwFlag:
    case kwCall:
    case tkLoaderCommand: return true;
    default: return false;
    }
}

// Skips line ends, colons and comments; end of file inside the section is 322.
void SkipSeparators(Compilation& c)
{
    SourceInput& in = c.source;
    while (in.Accept(tkEndOfLine) || in.Accept(tkColon) || in.Accept(kwRem)) {
    }
    if (in.IsNext(tkEndOfFile))
        ReportFatalError(c, 322);
}

void PutBigEndian(std::vector<uint8_t>& bytes, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The bytes of one data item of a kind.
void AppendItem(Compilation& c, std::vector<uint8_t>& bytes, const Exp_Constant& item, const DataType* type)
{
    switch (type->kind) {
    case dkByte: bytes.push_back(static_cast<uint8_t>(item.value)); return;
    case dkInteger: PutBigEndian(bytes, item.value, 2); return;
    case dkLong:
    case dkSingle: PutBigEndian(bytes, item.value, 4); return;
    case dkString: {
        const std::string text = item.Text();
        bytes.insert(bytes.end(), text.begin(), text.end());
        return;
    }
    case dkFixedString: {
        std::string text = item.Text();
        text.resize(type->Size(), '\0');
        bytes.insert(bytes.end(), text.begin(), text.end());
        return;
    }
    default: ReportFatalError(c, 343);
    }
}

// ---- Statements ----------------------------------------------------------------------------------

std::string ParsePath(Compilation& c)
{
    return ParseComponentPath(c);
}

SVComponent* NewFileComponent(Compilation& c, const std::string& path, uint8_t type,
                              std::unique_ptr<FileDefinition> definition)
{
    std::string last;
    SVComponent* parent = ResolveParentPath(c, path, last);
    if (!parent)
        ReportFatalError(c, 328);
    return CreateComponent(c, type, parent, last, std::move(definition));
}

void ParseStatementOfBlock(Compilation& c);

// Len [=] constant: the block length, 0 up to the data-length limit less the link word.
bool ParseLenAttribute(Compilation& c, FileDefinition& definition, const std::string& path)
{
    SourceInput& in = c.source;
    if (!in.Accept(kwLen))
        return false;
    in.Accept(tkEqual);
    const uint32_t limit = DataLengthLimit(c) - 2;
    const int32_t length = ParseLongConstant(c);
    if (length < 0 || static_cast<uint32_t>(length) > limit)
        ReportFatalError(c, 323, static_cast<int>(limit));
    if (definition.blockLengthGiven && definition.blockLength != length)
        ReportFatalError(c, 353, path);
    definition.blockLength = static_cast<uint16_t>(length);
    definition.blockLengthGiven = true;
    return true;
}

// A data line of a File statement: Input file-name, ATR settings or a data list.
void ParseDataLine(Compilation& c, FileDefinition& definition)
{
    SourceInput& in = c.source;
    if (in.Accept(kwInput)) {
        FileRecord record;
        in.OpenIncludeFile(record);
        uint8_t buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, record.file)) > 0)
            definition.data.insert(definition.data.end(), buffer, buffer + got);
        if (ferror(record.file))
            ReportFatalError(c, 34, record.name);
    } else if (in.Accept(kwATR)) {
        const std::vector<uint8_t> bytes = ParseAtrSettings(c);
        definition.data.insert(definition.data.end(), bytes.begin(), bytes.end());
    } else {
        const std::vector<uint8_t> bytes = ParseDataList(c);
        definition.data.insert(definition.data.end(), bytes.begin(), bytes.end());
    }
    definition.dataGiven = true;
}

// File path or Application path and its attribute and data lines.
void ParseFileStatement(Compilation& c, bool isApplication)
{
    const std::string path = ParsePath(c);
    SVComponent* existing = FindFile(c, path);
    if (existing && existing->IsDirectory())
        ReportFatalError(c, 339);
    SVComponent* file = existing;
    if (!file) {
        auto definition = std::make_unique<FileDefinition>();
        definition->isApplication = isApplication;
        definition->blockLength = isApplication ? 0 : 32;
        file = NewFileComponent(c, path, ctFile, std::move(definition));
    }
    auto fresh = std::make_unique<FileDefinition>();
    fresh->isApplication = isApplication;
    FileDefinition& definition = existing ? *fresh : DefinitionAs<FileDefinition>(*file);
    while (NextAttribute(c)) {
        if (ParseCreateOption(c, definition, file, ctFile, path) || ParseLockAttribute(c, definition, ctFile, path) ||
            ParseRefAttribute(c, definition, file, ctFile, path))
            continue;
        if (ParseLenAttribute(c, definition, path))
            continue;
        if (isApplication)
            ReportFatalError(c, 346);
        ParseDataLine(c, definition);
    }
    if (definition.blockLengthGiven && definition.blockLength == 0 && !isApplication)
        definition.blockLength = static_cast<uint16_t>(definition.dataGiven ? definition.data.size() : 32);
    if (existing)
        MergeRedefinition(c, *existing, definition);
    AddComponentAction(c, *file, existing != nullptr, path);
}


// ---- Single-application cards: entries in the EEPROM heap -------------------------------------

bool IsPluvane(const Compilation& c)
{
    return c.machine.fileSystem == fsPluvane;
}

constexpr uint16_t kDirectoryEntrySize = 11;
constexpr uint16_t kFileEntrySize = 17;
constexpr uint16_t kLocksOffset = 6;

void PatchLocks(SVComponent& component)
{
    const auto& definition = DefinitionAs<FileDefinition>(component);
    Region& region = *component.entryRegion;
    const uint16_t at = static_cast<uint16_t>(component.entryPosition + kLocksOffset);
    region.PatchWord(at, static_cast<uint16_t>(definition.readLock.low << 8 | definition.readLock.high));
    region.PatchWord(static_cast<uint16_t>(at + 2),
                     static_cast<uint16_t>(definition.writeLock.low << 8 | definition.writeLock.high));
    region.bytes.at(at + 4) = definition.attributes;
}

// The lock syntax of single-application cards: Lock alone (a custom lock), or Read and/or
// Write followed by Unlock, Lock, or Lock Key = k [, k2]. False when none of it is next.
bool ParseFileLock(Compilation& c, FileDefinition& definition)
{
    SourceInput& in = c.source;
    if (in.Accept(kwUnlock))
        ReportFatalError(c, 324);
    if (in.Accept(kwLock)) {
        if (++Definitions(c).customLocks > 125)
            ReportFatalError(c, 327);
        definition.attributes |= 0x01;
        return true;
    }
    bool read = false, write = false;
    for (;;) {
        if (!read && in.Accept(kwRead))
            read = true;
        else if (!write && in.Accept(kwWrite))
            write = true;
        else
            break;
    }
    if (!read && !write)
        return false;
    LockPair pair;
    if (in.Accept(kwUnlock)) {
        pair = {0xFF, 0x00};
    } else if (in.Accept(kwLock)) {
        pair = {0xFF, 0x01};
        if (in.Accept(kwKey)) {
            in.Accept(tkEqual);
            const uint8_t first = ParseByteConstant(c);
            if (in.Accept(tkComma)) {
                const uint8_t second = ParseByteConstant(c);
                pair = {std::min(first, second), std::max(first, second)};
            } else {
                pair = {first, c.machine.fileOptions ? uint8_t{0xFF} : first};
            }
        }
    } else {
        in.IsNext(tkInvalid);
        ReportFatalError(c, 189, in.DescribeToken(in.CurrentTokenPointer()->kind));
    }
    if (read) {
        definition.readLock = pair;
        definition.readLockGiven = true;
    }
    if (write) {
        definition.writeLock = pair;
        definition.writeLockGiven = true;
    }
    return true;
}

Region& EepromHeapRegion(Compilation& c)
{
    Region& heap = c.backEnd.StaticRegion("EEPHEAP");
    heap.writePosition = static_cast<uint16_t>(heap.Length());
    return heap;
}

// The common head of a directory or file entry as one heap block under the component's label:
// next (linked from the previously created entry), parent, name, locks, attributes; the name
// follows as a string constant of its own.
void PutEntryHead(Compilation& c, SVComponent& component, uint16_t size)
{
    const FileSystemDefinitions& d = Definitions(c);
    const auto& definition = DefinitionAs<FileDefinition>(component);
    Region& heap = EepromHeapRegion(c);
    heap.AddLineRecord();
    PutDataHeader(c, heap, size, false);
    heap.DefineLabel(component);
    const uint16_t at = heap.writePosition;
    component.entryRegion = &heap;
    component.entryPosition = at;
    heap.PutFill(size, 0);
    PatchLocks(component);
    heap.bytes.at(at + 10) = definition.attributes;
    heap.AddFixupAt(*component.parent, static_cast<uint16_t>(at + 2));
    // The files list holds the new component last; the one before it links to it.
    SVComponent& previous = *d.files.at(d.files.size() - 2);
    previous.entryRegion->AddFixupAt(component, previous.entryPosition);
}

void PutEntryName(Compilation& c, SVComponent& component)
{
    Region& heap = EepromHeapRegion(c);
    Label& name = heap.PutStringConstantText(component.name);
    heap.AddFixupAt(name, static_cast<uint16_t>(component.entryPosition + 4));
}

// A new directory inherits its parent's locks.
void BuildDirectoryEntry(Compilation& c, SVComponent& directory)
{
    auto& definition = DefinitionAs<FileDefinition>(directory);
    const auto& parent = DefinitionAs<FileDefinition>(*directory.parent);
    definition.readLock = parent.readLock;
    definition.writeLock = parent.writeLock;
    PutEntryHead(c, directory, kDirectoryEntrySize);
    PutEntryName(c, directory);
}

// The file's entry, its name and its data blocks: each block holds the largest multiple of the
// block length that a heap block can carry, the last one the rest rounded up to the block length
// and zero-filled; each block starts with the word that links to the next.
void BuildFileEntry(Compilation& c, SVComponent& file)
{
    FileSystemDefinitions& d = Definitions(c);
    auto& definition = DefinitionAs<FileDefinition>(file);
    const auto& parent = DefinitionAs<FileDefinition>(*file.parent);
    if (!definition.readLockGiven)
        definition.readLock = parent.readLock;
    if (!definition.writeLockGiven)
        definition.writeLock = parent.writeLock;
    PutEntryHead(c, file, kFileEntrySize);
    Region& heap = EepromHeapRegion(c);
    const std::vector<uint8_t>& data = definition.data;
    const uint16_t at = file.entryPosition;
    heap.PatchWord(static_cast<uint16_t>(at + 11), static_cast<uint16_t>(data.size()));
    heap.PatchWord(static_cast<uint16_t>(at + 13), definition.blockLength);
    PutEntryName(c, file);
    if (data.empty())
        return;
    const uint32_t blockLength = definition.blockLength;
    const uint32_t most = (DataLengthLimit(c) - 2) / blockLength * blockLength;
    Region* linkRegion = &heap;
    uint16_t link = static_cast<uint16_t>(at + 15);
    for (size_t offset = 0; offset < data.size();) {
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(most, data.size() - offset));
        const uint32_t size = (take + blockLength - 1) / blockLength * blockLength;
        Label& block = MakeGeneratedLabel(c, "$DataBlock%03u", ++d.dataBlockCounter);
        linkRegion->AddFixupAt(block, link);
        heap.AddLineRecord();
        heap.DefineLabel(block);
        PutDataHeader(c, heap, static_cast<uint16_t>(size + 2), false);
        link = heap.writePosition;
        heap.PutWord(0);
        heap.PutBytes(data.data() + offset, take);
        heap.PutFill(size - take, 0);
        offset += take;
    }
}

void ParseCardStatementOfBlock(Compilation& c);

// File path and its lock, Len and data lines; the entry is built when the statement ends.
void ParseCardFileStatement(Compilation& c)
{
    const std::string path = ParsePath(c);
    if (SVComponent* existing = FindFile(c, path)) {
        if (existing->IsDirectory())
            ReportFatalError(c, 339);
        ReportFatalError(c, 340);
    }
    SVComponent* file = NewFileComponent(c, path, ctFile, std::make_unique<FileDefinition>());
    auto& definition = DefinitionAs<FileDefinition>(*file);
    const uint32_t limit = DataLengthLimit(c) - 2;
    while (NextAttribute(c)) {
        if (ParseFileLock(c, definition))
            continue;
        if (ParseLenAttribute(c, definition, path))
            continue;
        ParseDataLine(c, definition);
    }
    if (definition.blockLengthGiven && definition.blockLength == 0) {
        // Len = 0: one block for the whole data, which a heap block must be able to carry.
        if (definition.data.size() > limit)
            ReportFatalError(c, 323, static_cast<int>(limit));
        definition.blockLength = static_cast<uint16_t>(definition.data.empty() ? 32 : definition.data.size());
    }
    BuildFileEntry(c, *file);
}

// A Dir block of a single-application card: lock lines anywhere, written into the directory's
// entry at once; Dir and File statements; End Dir.
void ParseCardDirBlock(Compilation& c, SVComponent& directory)
{
    SourceInput& in = c.source;
    FileSystemDefinitions& d = Definitions(c);
    SVComponent* previous = d.currentDirectory;
    d.currentDirectory = &directory;
    for (;;) {
        SkipSeparators(c);
        if (ParseFileLock(c, DefinitionAs<FileDefinition>(directory))) {
            PatchLocks(directory);
            continue;
        }
        if (in.Accept(kwEnd)) {
            if (!in.Accept(kwDir))
                ReportFatalError(c, 321);
            break;
        }
        ParseCardStatementOfBlock(c);
    }
    d.currentDirectory = previous;
}

void ParseCardDirStatement(Compilation& c)
{
    std::string path = ParsePath(c);
    if (path.size() > 1 && path.back() == '\\')
        path.pop_back();
    SVComponent* directory = FindFile(c, path);
    if (directory) {
        if (!directory->IsDirectory())
            ReportFatalError(c, 338);
    } else {
        auto definition = std::make_unique<FileDefinition>();
        definition->attributes = 0x80;
        definition->create = coUpdate;
        directory = NewFileComponent(c, path, ctDir, std::move(definition));
        BuildDirectoryEntry(c, *directory);
    }
    ParseCardDirBlock(c, *directory);
}

void ParseCardStatementOfBlock(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwDir))
        ParseCardDirStatement(c);
    else if (in.Accept(kwFile))
        ParseCardFileStatement(c);
    else
        ReportFatalError(c, 321);
}
}  // namespace

void ParseFlagStatement(Compilation& c)
{
    SourceInput& in = c.source;
    const std::string path = ParsePath(c);
    SVComponent* existing = FindNamedComponent(c, ctFlag, path);
    SVComponent* flag = existing;
    if (!flag) {
        std::string last;
        SVComponent* parent = ResolveParentPath(c, path, last);
        flag = CreateComponent(c, ctFlag, parent, last, std::make_unique<FlagDefinition>());
    }
    auto fresh = std::make_unique<FlagDefinition>();
    FlagDefinition& definition = existing ? *fresh : DefinitionAs<FlagDefinition>(*flag);
    if (in.Accept(tkEqual)) {
        definition.initialValue = ParseLongConstant(c) != 0;
        definition.initialValueGiven = true;
    }
    while (NextAttribute(c)) {
        if (ParseCreateOption(c, definition, flag, ctFlag, path) || ParseLockAttribute(c, definition, ctFlag, path) ||
            ParseRefAttribute(c, definition, flag, ctFlag, path))
            continue;
        if (!in.Accept(kwSetAttr)) {
            in.IsNext(tkInvalid);
            ReportFatalError(c, 189, in.DescribeToken(in.CurrentTokenPointer()->kind));
        }
        in.Accept(tkEqual);
        definition.attribute = static_cast<uint8_t>(definition.attribute | ParseByteConstant(c));
        definition.attributeGiven = true;
    }
    if (existing)
        MergeRedefinition(c, *existing, definition);
    AddComponentAction(c, *flag, existing != nullptr, path);
}

void ParsePrivilegeStatement(Compilation& c)
{
    SourceInput& in = c.source;
    const std::string path = ParsePath(c);
    SVComponent* existing = FindNamedComponent(c, ctPrivilege, path);
    SVComponent* privilege = existing;
    if (!privilege) {
        std::string last;
        SVComponent* parent = ResolveParentPath(c, path, last);
        privilege = CreateComponent(c, ctPrivilege, parent, last, std::make_unique<PrivilegeDefinition>());
    }
    auto fresh = std::make_unique<PrivilegeDefinition>();
    ComponentDefinition& definition = existing ? *fresh : privilege->GetDefinition();
    while (NextAttribute(c)) {
        if (ParseCreateOption(c, definition, privilege, ctPrivilege, path) ||
            ParseLockAttribute(c, definition, ctPrivilege, path) ||
            ParseRefAttribute(c, definition, privilege, ctPrivilege, path))
            continue;
        in.IsNext(tkInvalid);
        ReportFatalError(c, 189, in.DescribeToken(in.CurrentTokenPointer()->kind));
    }
    if (existing)
        MergeRedefinition(c, *existing, definition);
    AddComponentAction(c, *privilege, existing != nullptr, path);
}

namespace {

// Folds a block's definition into its directory: as a redefinition when the Dir statement
// updates an existing directory and the block gave Create or Lock, else by replacing it (what
// the block did not give stays as the directory had it).
void FoldBlockDefinition(Compilation& c, SVComponent& directory, const FileDefinition& block, bool update)
{
    if (update && (block.createGiven || block.lockGiven)) {
        MergeRedefinition(c, directory, block);
        return;
    }
    const ComponentDefinition& old = directory.GetDefinition();
    auto replacement = block.Clone();
    replacement->owner = &directory;
    replacement->createGiven = block.createGiven || old.createGiven;
    replacement->referenceGiven = block.referenceGiven || old.referenceGiven;
    if (!block.lockGiven) {
        replacement->lock = old.lock;
        replacement->lockGiven = old.lockGiven;
    }
    directory.definition = std::move(replacement);
}

void AppendDirectoryAction(Compilation& c, SVComponent& directory, const FileDefinition& block, bool update,
                           const std::string& path)
{
    auto action = std::make_unique<LoaderActionComponent>();
    action->code = ctDir;
    action->component = &directory;
    action->redefinition = update;
    action->path = path;
    action->definition = block.Clone();
    AddLoaderAction(c, std::move(action));
}

// The block's attributes go into a copy of the directory's definition that records only what
// the block gives; the directory's action carries that copy.
void ParseDirBlock(Compilation& c, SVComponent& directory, const std::string& path, bool update)
{
    SourceInput& in = c.source;
    FileSystemDefinitions& d = Definitions(c);
    SVComponent* previous = d.currentDirectory;
    d.currentDirectory = &directory;
    std::unique_ptr<ComponentDefinition> copy = directory.GetDefinition().Clone();
    auto& block = static_cast<FileDefinition&>(*copy);
    block.createGiven = block.lockGiven = block.referenceGiven = false;
    block.lock = nullptr;
    bool contents = false;
    for (;;) {
        SkipSeparators(c);
        if (ParseCreateOption(c, block, &directory, ctDir, path) || ParseLockAttribute(c, block, ctDir, path) ||
            ParseRefAttribute(c, block, &directory, ctDir, path))
            continue;
        if (in.Accept(kwEnd)) {
            if (!in.Accept(kwDir))
                ReportFatalError(c, 321);
            break;
        }
        if (!StartsSectionStatement(c))
            ReportFatalError(c, 321);
        if (!contents) {
            AppendDirectoryAction(c, directory, block, update, path);
            AddSelectDirectoryCommand(c, path);
            contents = true;
        }
        ParseStatementOfBlock(c);
    }
    FoldBlockDefinition(c, directory, block, update);
    // A Lock after End Dir: on a block with contents the directory is locked only once its
    // contents have been created, by an update after them.
    bool lockAfterEnd = false;
    if (in.IsNext(kwLock)) {
        block.lockGiven = false;
        ParseLockAttribute(c, block, ctDir, path);
        lockAfterEnd = true;
    }
    if (!contents) {
        FoldBlockDefinition(c, directory, block, update);
        AppendDirectoryAction(c, directory, block, update, path);
        AddSelectDirectoryCommand(c, path);
    } else if (lockAfterEnd) {
        auto raised = block.Clone();
        if (raised->create == coAlways || raised->create == coOnce)
            raised->create = coUpdate;
        MergeRedefinition(c, directory, *raised);
        AppendDirectoryAction(c, directory, static_cast<const FileDefinition&>(*raised), true, path);
    }
    AddEndDirectoryCommand(c);
    d.currentDirectory = previous;
}

void ParseDirStatement(Compilation& c)
{
    FileSystemDefinitions& d = Definitions(c);
    std::string path = ParsePath(c);
    if (path.size() > 1 && path.back() == '\\')
        path.pop_back();
    SVComponent* directory = FindFile(c, path);
    bool update = true;
    if (directory) {
        if (!directory->IsDirectory())
            ReportFatalError(c, 338);
        if (directory == d.root && !d.rootNamed) {
            update = false;
            d.rootNamed = true;
        }
    } else {
        auto definition = std::make_unique<FileDefinition>();
        definition->attributes = 0x80;
        definition->create = coUpdate;
        directory = NewFileComponent(c, path, ctDir, std::move(definition));
        update = false;
    }
    ParseDirBlock(c, *directory, path, update);
}

void ParseStatementOfBlock(Compilation& c)
{
    SourceInput& in = c.source;
    if (in.Accept(kwDir)) {
        ParseDirStatement(c);
    } else if (in.Accept(kwFile)) {
        ParseFileStatement(c, false);
    } else if (in.Accept(kwApplication)) {
        ParseFileStatement(c, true);
    } else if (in.Accept(kwKey)) {
        ParseKeyStatement(c);
    } else if (in.Accept(kwACR)) {
        ParseAcrStatement(c);
    } else if (in.Accept(kwPrivilege)) {
        ParsePrivilegeStatement(c);
    } else if (in.Accept(kwFlag)) {
        ParseFlagStatement(c);
    } else if (in.Accept(kwCall)) {
        if (!in.Accept(tkLoaderCommand)) {
            if (in.AcceptProcedureName())
                ReportFatalError(c, 321);
            ReportFatalError(c, 145);
        }
        ParseLoaderCommandCall(c, static_cast<const LoaderCommandSymbol&>(*in.CurrentTokenPointer()));
    } else if (in.Accept(tkLoaderCommand)) {
        ParseLoaderCommandCall(c, static_cast<const LoaderCommandSymbol&>(*in.CurrentTokenPointer()));
    } else {
        ReportFatalError(c, 321);
    }
}

SVComponent* CreatePluvaneRoot(Compilation& c)
{
    FileSystemDefinitions& d = Definitions(c);
    if (d.root)
        return d.root;
    auto definition = std::make_unique<FileDefinition>();
    definition->attributes = 0x80;
    definition->create = coNever;
    d.root = CreateComponent(c, ctDir, nullptr, "\\", std::move(definition));
    d.root->anonymous = false;
    return d.root;
}

}  // namespace

bool StartsSectionStatement(Compilation& c)
{
    c.source.IsNext(tkInvalid);
    return IsStatementWord(c.source.CurrentTokenPointer()->kind);
}

bool NextAttribute(Compilation& c)
{
    SkipSeparators(c);
    return !StartsSectionStatement(c);
}

std::vector<uint8_t> ParseDataList(Compilation& c)
{
    SourceInput& in = c.source;
    std::vector<uint8_t> bytes;
    do {
        std::unique_ptr<Exp_Constant> item = ParseConstantExpression(c, pfNoCast | pfNoSubscript);
        const DataType* type = item->type;
        if (in.Accept(kwAs)) {
            type = ParseTypeName(c);
            if (type->kind <= dkSingle) {
                item->ConvertTo(c, type->kind);
            } else if (type->kind == dkFixedString) {
                if (!item->IsString())
                    ReportFatalError(c, 180);
            } else {
                ReportFatalError(c, 343);
            }
        }
        int32_t repeat = 1;
        if (in.Accept(tkLeftParen)) {
            repeat = ParseLongConstant(c);
            if (repeat < 0 || repeat > 0xFFFF)
                ReportFatalError(c, 344);
            in.Expect(tkRightParen);
        }
        for (int32_t i = 0; i < repeat; ++i)
            AppendItem(c, bytes, *item, type);
    } while (in.Accept(tkComma));
    return bytes;
}

void ParseFileDefinitionSection(Compilation& c)
{
    c.source.Expect(kwDir);
    if (c.machine.type == mtTerminal)
        ReportFatalError(c, 78);
    if (c.machine.fileSystem == fsNone)
        ReportFatalError(c, 271);
    FileSystemDefinitions& d = Definitions(c);
    if (!IsPluvane(c)) {
        CreateRootDirectory(c);
        d.currentDirectory = d.root;
        ParseCardDirStatement(c);
        ExpectEndOfStatement(c);
        return;
    }
    d.currentDirectory = CreatePluvaneRoot(c);
    EnterFileSectionKeywords(c.symbols);
    ParseDirStatement(c);
    LeaveFileSectionKeywords(c.symbols);
    d.currentDirectory = d.root;
    ExpectEndOfStatement(c);
}

}  // namespace compiler
