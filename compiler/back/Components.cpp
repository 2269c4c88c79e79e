// Component symbols of the multi-application card: the lists, paths and lookups, reference
// numbers, the attributes every component kind shares, redefinition, the lock check after the
// program, and the component records of the load sequence.
#include "compiler/back/Components.h"

#include "compiler/back/CompileTimeCrypto.h"
#include "compiler/back/EepromData.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"

#include <algorithm>

namespace compiler {

// ---- Output --------------------------------------------------------------------------------------

void LoadOutput::Le16(uint16_t value)
{
    // The low byte goes first, so 0x1234 becomes 34 12. The casts drop the higher bits on purpose.
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Built from two Le16 calls, low half first: the first automatic reference, 0x10000, is written as
// 00 00 01 00.
void LoadOutput::Le32(uint32_t value)
{
    Le16(static_cast<uint16_t>(value));
    Le16(static_cast<uint16_t>(value >> 16));
}

// ---- State ---------------------------------------------------------------------------------------

FileSystemDefinitions::FileSystemDefinitions() : crypto(std::make_unique<CompileTimeCrypto>()) {}
// Defined here because the header only forward-declares CompileTimeCrypto, and the unique_ptr
// member needs the complete type to delete it.
FileSystemDefinitions::~FileSystemDefinitions() = default;

FileSystemDefinitions& Definitions(Compilation& c)
{
    // Created on first use, so callers need no set-up call; later calls return the same object.
    if (!c.backEnd.fileSystem)
        c.backEnd.fileSystem = std::make_unique<FileSystemDefinitions>();
    return *c.backEnd.fileSystem;
}

const char* ComponentTypeName(Compilation& c, int type)
{
    switch (type) {
    case ctFile: return "File";
    case ctAcr: return "ACR";
    case ctPrivilege: return "Privilege";
    case ctFlag: return "Flag";
    case ctDir: return "Dir";
    case ctKey: return "Key";
    default: VQ_COMPILER_FAULT(c);
    }
}

// A directory has no list of its own: ctDir falls to the default and gives null. Directories live
// in the files list, so CreateComponent maps ctDir to ctFile before it asks.
std::vector<SVComponent*>* ComponentList(Compilation& c, int type)
{
    FileSystemDefinitions& d = Definitions(c);
    switch (type) {
    case ctFile: return &d.files;
    case ctAcr: return &d.acrs;
    case ctPrivilege: return &d.privileges;
    case ctFlag: return &d.flags;
    case ctKey: return &d.keys;
    default: return nullptr;
    }
}

ActionPosition CurrentActionPosition(const Compilation& c)
{
    ActionPosition position;
    if (const FileRecord* file = c.source.CurrentFile()) {
        position.fileIndex = file->fileIndex;
        position.line = file->lineNumber;
        position.offset = static_cast<uint32_t>(file->lineOffset);
    }
    return position;
}

namespace {

SourcePosition MessagePosition(const ActionPosition& position)
{
    return {static_cast<uint16_t>(position.fileIndex), static_cast<uint16_t>(position.line)};
}

// Lock=Open and a missing Lock both write 0. The loader can tell them apart only by bit 0 of the
// flags byte that each body writes later. No given reference can be 0, since ParseRefAttribute
// starts at 1.
void WriteLockReference(LoadOutput& out, const ComponentDefinition& definition)
{
    out.Le32(definition.lock ? definition.lock->GetDefinition().reference : 0);
}

}  // namespace

// ---- Symbols -------------------------------------------------------------------------------------

SVComponent::SVComponent(uint8_t type, std::string name, std::unique_ptr<ComponentDefinition> definition)
    : Label(lkLabel, std::move(name)), type(type), definition(std::move(definition))
{
    // The parameter hides the member of the same name and is already moved from, so "this->" is
    // needed to reach the stored object. Clones copy the owner pointer and so still lead back to
    // this component.
    this->definition->owner = this;
}

std::string SVComponent::FullPath() const
{
    // Two kinds of component have no parent: the root, whose path is a single backslash, and
    // anonymous rules, which have no path.
    if (!parent)
        return anonymous ? std::string() : std::string("\\");
    std::string path;
    // Climbs from the component and puts each name in front: for b in directory a it builds "\b",
    // then "\a\b". The loop stops at the component without a parent, so the root's name never
    // appears.
    for (const SVComponent* at = this; at && at->parent; at = at->parent)
        path = "\\" + at->name + path;
    return path;
}

// ---- Paths and lookups -----------------------------------------------------------------------------

void CheckComponentName(Compilation& c, const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        ReportFatalError(c, 329);
    for (char ch : name) {
        // Plain char may be signed, which would make bytes from 0x80 up negative; the unsigned
        // copy lets the range test catch them.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte >= 0x80 || std::string_view("/:*?<>|\"").find(ch) != std::string_view::npos)
            ReportFatalError(c, 329);
    }
}

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return CompareNames(a, b) == 0;
}

// The path's elements split at "\"; `absolute` when it starts at the root.
std::vector<std::string> SplitPath(const std::string& path, bool& absolute)
{
    // The result has at least one element, even for an empty path, so callers may use back().
    // "\a\b" gives a and b with absolute set, "a\" gives a and an empty element, and "\" gives one
    // empty element.
    std::vector<std::string> elements;
    absolute = !path.empty() && path[0] == '\\';
    size_t at = absolute ? 1 : 0;
    for (;;) {
        const size_t end = path.find('\\', at);
        elements.push_back(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return elements;
}

}  // namespace

SVComponent* ResolveParentPath(Compilation& c, const std::string& path, std::string& last)
{
    FileSystemDefinitions& d = Definitions(c);
    bool absolute = false;
    std::vector<std::string> elements = SplitPath(path, absolute);
    // A relative path needs d.currentDirectory to be set; if it is null, the function returns null
    // and the caller reports the missing parent.
    SVComponent* directory = absolute ? d.root : d.currentDirectory;
    last = elements.back();
    elements.pop_back();
    for (const std::string& element : elements) {
        if (!directory)
            return nullptr;
        if (element == ".")
            continue;
        if (element == "..") {
            // Going up from the root gives null. The next round returns on it, or the loop ends
            // and null is returned, so a path cannot climb past the root.
            directory = directory->parent;
            continue;
        }
        SVComponent* next = FindComponent(d.files, directory, element);
        if (!next || !next->IsDirectory())
            return nullptr;
        directory = next;
    }
    return directory;
}

SVComponent* FindFile(Compilation& c, const std::string& path)
{
    FileSystemDefinitions& d = Definitions(c);
    // Needs its own case: SplitPath would give an empty last element, and the search would then
    // look for a child of the root without a name.
    if (path == "\\")
        return d.root;
    std::string last;
    SVComponent* parent = ResolveParentPath(c, path, last);
    if (!parent)
        return nullptr;
    if (last == ".")
        return parent;
    // For the root this is null, so "\.." is reported as not found.
    if (last == "..")
        return parent->parent;
    return FindComponent(d.files, parent, last);
}

SVComponent* FindComponent(const std::vector<SVComponent*>& list, const SVComponent* parent,
                           const std::string& name)
{
    for (SVComponent* component : list) {
        // Parents are compared by pointer, so equal names in different directories stay distinct.
        // Names are unique only within one list: a key and a flag in the same directory can share
        // one.
        if (component->parent == parent && !component->anonymous && SameName(component->name, name))
            return component;
    }
    return nullptr;
}

SVComponent* FindNamedComponent(Compilation& c, int type, const std::string& path)
{
    std::string last;
    SVComponent* parent = ResolveParentPath(c, path, last);
    if (!parent)
        ReportFatalError(c, 328);
    // The list is used without a null test, so the type must be one that ComponentList knows.
    // ParseComponentReference checks this before it calls.
    return FindComponent(*ComponentList(c, type), parent, last);
}

uint32_t NextAutomaticReference(Compilation& c)
{
    // The counter starts at 0x10000, just above the largest number a Ref attribute accepts
    // (0xFFFF), so automatic and given references cannot collide.
    return Definitions(c).nextReference++;
}

SVComponent* CreateComponent(Compilation& c, uint8_t type, SVComponent* parent, const std::string& name,
                             std::unique_ptr<ComponentDefinition> definition)
{
    // The symbol arena holds the component; the lists, parents and actions keep plain pointers to
    // it.
    auto* component = c.symbols.arena.Make<SVComponent>(type, name, std::move(definition));
    component->declared = CurrentActionPosition(c);
    if (parent) {
        CheckComponentName(c, name);
        // The parent must be set before the length loop below, which climbs from the new component
        // itself. For "\a\bc" the loop adds 3 and 2, giving 5.
        component->parent = parent;
        // Each element counts with its separator; the whole path must stay below 255 characters.
        size_t length = 0;
        for (const SVComponent* at = component; at && at->parent; at = at->parent)
            length += at->name.size() + 1;
        if (length > 254)
            ReportFatalError(c, 345);
    } else if (name.empty()) {
        component->anonymous = true;
    }
    ComponentDefinition& own = component->GetDefinition();
    // Only a component without a Ref attribute draws a number, so given references leave no gaps
    // in the automatic ones.
    if (!own.referenceGiven)
        own.reference = NextAutomaticReference(c);
    std::vector<SVComponent*>& list = *ComponentList(c, type == ctDir ? int(ctFile) : int(type));
    // The order decides which component CheckComponentLocks reports first: the oldest file or
    // directory, but the newest key, rule, privilege or flag.
    if (type == ctDir || type == ctFile)
        list.push_back(component);
    else
        list.insert(list.begin(), component);
    return component;
}

std::string ParseComponentPath(Compilation& c)
{
    std::string path = ParseStringConstant(c, pfNoEquals | pfNoSubscript | pfNoCast);
    if (path.empty())
        ReportFatalError(c, 329);
    return path;
}

SVComponent* ParseComponentReference(Compilation& c, int type)
{
    const char* typeName = ComponentTypeName(c, type);
    std::unique_ptr<Exp_Constant> constant = ParseConstantExpression(c, pfNoEquals);
    if (constant->IsString()) {
        const std::string text = constant->Text();
        if (text.empty() || text.find('\0') != std::string::npos)
            ReportFatalError(c, 330);
        // No component's full path reaches 255 characters.
        if (text.size() > 254)
            ReportFatalError(c, 331, typeName, text);
        // FindFile also accepts "\", "." and "..", and may return a directory. The other kinds go
        // through FindNamedComponent, which stops with 328 if the parent directory is missing. A
        // type without a list counts as not found.
        SVComponent* found = type == ctFile ? FindFile(c, text)
                             : ComponentList(c, type) ? FindNamedComponent(c, type, text)
                                                      : nullptr;
        if (!found)
            ReportFatalError(c, 331, typeName, text);
        return found;
    }
    const DataKind kind = constant->Kind();
    if (kind != dkByte && kind != dkInteger && kind != dkLong)
        ReportFatalError(c, 335, typeName);
    const int32_t number = constant->IntegerValue();
    const std::vector<SVComponent*>* list = ComponentList(c, type);
    // The range is tested while the number is still signed, so negative values never reach the
    // cast. Automatic references start at 0x10000 and so cannot be addressed by number, only by
    // path.
    if (number >= 1 && number <= 0xFFFF && list) {
        for (SVComponent* component : *list) {
            if (component->GetDefinition().reference == static_cast<uint32_t>(number))
                return component;
        }
    }
    ReportFatalError(c, 332, typeName, number);
}

// ---- Common attributes -----------------------------------------------------------------------------

bool ParseCreateOption(Compilation& c, ComponentDefinition& definition, const SVComponent*, uint8_t type,
                       const std::string& name)
{
    SourceInput& in = c.source;
    if (!in.Accept(kwCreate))
        return false;
    // The equals sign is optional, as the result of Accept is ignored.
    in.Accept(tkEqual);
    uint8_t option;
    if (in.Accept(kwAlways))
        option = coAlways;
    else if (in.Accept(kwOnce))
        option = coOnce;
    else if (in.Accept(kwUpdate))
        option = coUpdate;
    else if (in.Accept(kwNever))
        option = coNever;
    else
        ReportFatalError(c, 266);
    // Repeating the same option is allowed; only a different one is an error. createGiven is
    // tested first because create already holds coAlways by default.
    if (definition.createGiven && definition.create != option)
        ReportFatalError(c, 354, ComponentTypeName(c, type), name);
    definition.create = option;
    definition.createGiven = true;
    return true;
}

bool ParseLockAttribute(Compilation& c, ComponentDefinition& definition, uint8_t type, const std::string& name)
{
    SourceInput& in = c.source;
    if (!in.Accept(kwLock))
        return false;
    in.Accept(tkEqual);
    SVComponent* acr = in.Accept(kwOpen) ? nullptr : ParseLockAcr(c);
    // Rules are compared by pointer. This works for a repeated expression because equal
    // expressions share one anonymous rule. Null stands for Open here, so Open followed by a rule
    // is a conflict as well.
    if (definition.lockGiven && definition.lock != acr)
        ReportFatalError(c, 351, ComponentTypeName(c, type), name);
    definition.lock = acr;
    definition.lockGiven = true;
    return true;
}

bool ParseRefAttribute(Compilation& c, ComponentDefinition& definition, const SVComponent* component,
                       uint8_t type, const std::string& name)
{
    SourceInput& in = c.source;
    if (!in.Accept(kwRef))
        return false;
    in.Accept(tkEqual);
    const int32_t value = ParseLongConstant(c, pfNoEquals);
    if (value < 1 || value > 0xFFFF)
        ReportFatalError(c, 348);
    const auto reference = static_cast<uint32_t>(value);
    if (definition.referenceGiven && definition.reference != reference)
        ReportFatalError(c, 352, ComponentTypeName(c, type), name);
    // A redefinition may restate its component's present number, which needs no search. For a
    // first declaration component may be null, and the search always runs.
    const bool own = component && component->GetDefinition().reference == reference;
    if (!own) {
        // References are unique across all kinds, not within one: after a key with Ref=5, a flag
        // with Ref=5 is refused with 334. Directories are covered by the ctFile list.
        for (int list : {ctFile, ctKey, ctAcr, ctPrivilege, ctFlag}) {
            for (const SVComponent* other : *ComponentList(c, list)) {
                if (other != component && other->GetDefinition().reference == reference)
                    ReportFatalError(c, 334, value);
            }
        }
    }
    definition.reference = reference;
    definition.referenceGiven = true;
    return true;
}

void MergeRedefinition(Compilation& c, SVComponent& existing, const ComponentDefinition& redefinition)
{
    ComponentDefinition& own = existing.GetDefinition();
    const char* typeName = ComponentTypeName(c, existing.type);
    if (redefinition.referenceGiven) {
        // The existing component already has an automatic number, which earlier records and other
        // components may use, so a redefinition cannot give it a new one.
        if (!own.referenceGiven)
            ReportFatalError(c, 333);
        if (own.reference != redefinition.reference)
            ReportFatalError(c, 352, typeName, existing.name);
    }
    // A redefinition must say Create=Update itself. Without the attribute its create is still
    // coAlways, and it fails here too.
    if (redefinition.create != coUpdate)
        ReportFatalError(c, 342, typeName, existing.name);
    own.create = coUpdate;
    if (redefinition.lockGiven) {
        own.lock = redefinition.lock;
        own.lockGiven = true;
    }
    // The common attributes are settled above; the virtual call adds those of the kind. The
    // redefinition must be of the same kind as the existing component, because the overrides cast
    // it without a check.
    own.Merge(c, redefinition);
}

void FileDefinition::Merge(Compilation& c, const ComponentDefinition& redefinition)
{
    const auto& other = static_cast<const FileDefinition&>(redefinition);
    TakeGiven(readLock, readLockGiven, other.readLock, other.readLockGiven);
    TakeGiven(writeLock, writeLockGiven, other.writeLock, other.writeLockGiven);
    if (other.blockLengthGiven) {
        // A block length once given is fixed: it may be repeated but not changed. If the first
        // declaration left it out, the redefinition may still set it.
        if (blockLengthGiven && blockLength != other.blockLength)
            ReportFatalError(c, 394);
        blockLength = other.blockLength;
        blockLengthGiven = true;
    }
    // New data replaces the old bytes as a whole; nothing is appended.
    TakeGiven(data, dataGiven, other.data, other.dataGiven);
}

void FlagDefinition::Merge(Compilation&, const ComponentDefinition& redefinition)
{
    const auto& other = static_cast<const FlagDefinition&>(redefinition);
    TakeGiven(attribute, attributeGiven, other.attribute, other.attributeGiven);
    TakeGiven(initialValue, initialValueGiven, other.initialValue, other.initialValueGiven);
}

// ---- Records -------------------------------------------------------------------------------------

void LoaderAction::Write(Compilation&, LoadOutput& out) const
{
    out.Byte(cla);
    out.Byte(code);
    // A debug record is 12 bytes longer here than one for the image file, which has just the class
    // and code bytes.
    if (out.debug) {
        out.Le32(position.fileIndex);
        out.Le32(position.line);
        out.Le32(position.offset);
    }
}

void LoaderActionComponent::Write(Compilation& c, LoadOutput& out) const
{
    // A key that the card never creates and no loader command needs leaves no record.
    if (component->type == ctKey && component->GetDefinition().create == coNever && !component->valueNeeded &&
        !component->referenceNeeded)
        return;
    LoaderAction::Write(c, out);
    // From here the record uses the action's own copy of the definition, whereas the test above
    // for unused keys looks at the component's current state.
    out.Le32(definition->reference);
    // Bit 7 marks a redefinition: Create=Update (2) is written as 0x82. The path is then left out,
    // since the reference already identifies the component.
    out.Byte(static_cast<uint8_t>(definition->create + (redefinition ? 0x80 : 0)));
    if (!redefinition) {
        const std::string& text = path.empty() ? component->name : path;
        // The length is stored in one byte. The error names the position kept in the action,
        // because parsing has moved on by the time records are written.
        if (text.size() > 0xFF)
            ReportFatalErrorAtSource(c, MessagePosition(position), 345);
        out.Byte(static_cast<uint8_t>(text.size()));
        out.Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    definition->Write(c, out);
}

void FileDefinition::Write(Compilation& c, LoadOutput& out) const
{
    WriteLockReference(out, *this);
    // A directory's body ends after the lock flag; it has no block length and no data fields.
    if (IsDirectory()) {
        out.Byte(lockGiven ? 1 : 0);
        return;
    }
    const char* typeName = ComponentTypeName(c, ctFile);
    // The image is fetched when the record is written, not when the statement is parsed, because
    // it holds the finished program.
    std::vector<uint8_t> contents = isApplication ? ApplicationImageBytes(c) : data;
    const bool withData = dataGiven || isApplication;
    if (withData && create == coNever)
        ReportFatalError(c, 359, typeName, owner->name);
    const uint32_t limit = DataLengthLimit(c) - 2;
    uint32_t length = blockLength;
    // A block length of 0 means "take it from the contents": 100 bytes of data give 100, and a
    // file without data gets 32. Any other value is used as it stands.
    if (length == 0) {
        length = withData ? static_cast<uint32_t>(contents.size()) : 32;
        if (length > limit)
            ReportFatalError(c, 349, static_cast<int>(length), static_cast<int>(limit));
    }
    // Needed besides the test above, which runs only when the block length is 0.
    if (contents.size() > limit)
        ReportFatalError(c, 349, static_cast<int>(contents.size()), static_cast<int>(limit));
    // Bit 0 is a given lock, bit 1 a given block length, bit 2 data: a file with a lock and data
    // but no block length has 5.
    out.Byte(static_cast<uint8_t>((lockGiven ? 1 : 0) | (blockLengthGiven ? 2 : 0) | (withData ? 4 : 0)));
    out.Le16(static_cast<uint16_t>(length));
    if (!withData) {
        out.Le16(0);
        return;
    }
    CompileTimeCrypto& crypto = *Definitions(c).crypto;
    if (crypto.SecureTransportActive()) {
        // The length, the enciphered bytes and their tag, as one item of the transport.
        const auto sealed = static_cast<uint16_t>(contents.size() + 16);
        // Enlarges contents by the 16-byte tag, which is why the sealed length is computed
        // beforehand from the plain size.
        crypto.EncryptItem(contents);
        // For 100 plain bytes sealed is 116: the stream gets 118 as 76 00, then 116 as 00 74, then
        // the 116 bytes. The inner length is high byte first, unlike the rest of the stream, and
        // the outer one counts its two bytes.
        out.Le16(static_cast<uint16_t>(sealed + 2));
        out.Byte(static_cast<uint8_t>(sealed >> 8));
        out.Byte(static_cast<uint8_t>(sealed));
        out.Bytes(contents);
        return;
    }
    out.Le16(static_cast<uint16_t>(contents.size()));
    out.Bytes(contents);
}

void FlagDefinition::Write(Compilation&, LoadOutput& out) const
{
    WriteLockReference(out, *this);
    out.Byte(static_cast<uint8_t>((lockGiven ? 1 : 0) | (attributeGiven ? 2 : 0) | (initialValueGiven ? 4 : 0)));
    // Written even when no attribute was given, so the body has a fixed size of six bytes with the
    // lock reference.
    out.Byte(attribute);
}

void PrivilegeDefinition::Write(Compilation&, LoadOutput& out) const
{
    WriteLockReference(out, *this);
    out.Byte(lockGiven ? 1 : 0);
}

void AcrDefinition::Write(Compilation&, LoadOutput& out) const
{
    WriteLockReference(out, *this);
    // Bit 1 tells the loader whether a rule follows; without one the body ends after this byte.
    out.Byte(static_cast<uint8_t>((lockGiven ? 1 : 0) | (hasRule ? 2 : 0)));
    if (!hasRule)
        return;
    out.Byte(type);
    switch (type) {
    case acrAlways:
    case acrNever:
    case acrWriteOnce: return;
    case acrAnd:
    case acrOr:
        // A count and then four bytes for each child: two children take 10 bytes. The clone shares
        // the child pointers, so the references are read from the children as they stand at
        // writing time.
        out.Le16(static_cast<uint16_t>(children.size()));
        for (const SVComponent* child : children)
            out.Le32(child->GetDefinition().reference);
        return;
    case acrQualified:
        out.Le16(static_cast<uint16_t>(children.size()));
        // masks runs parallel to children and must have the same length. Each entry takes five
        // bytes, the mask before the reference.
        for (size_t i = 0; i < children.size(); ++i) {
            out.Byte(masks[i]);
            out.Le32(children[i]->GetDefinition().reference);
        }
        return;
    // Not takes one operand and writes no count. The children list must not be empty, as front()
    // has no check.
    case acrNot: out.Le32(children.front()->GetDefinition().reference); return;
    default: out.Le32(target ? target->GetDefinition().reference : 0); return;
    }
}

// ---- Actions -------------------------------------------------------------------------------------

void AddLoaderAction(Compilation& c, std::unique_ptr<LoaderAction> action)
{
    // Overwrites any position that the caller has set. The order of calls to this function is the
    // order of the records in the load sequence.
    action->position = CurrentActionPosition(c);
    Definitions(c).actions.push_back(std::move(action));
}

void AddComponentAction(Compilation& c, SVComponent& component, bool redefinition, const std::string& path)
{
    auto action = std::make_unique<LoaderActionComponent>();
    // The component type doubles as the record's code byte, so a flag is written with 64. The
    // class byte keeps its default of 0x20.
    action->code = component.type;
    action->component = &component;
    action->redefinition = redefinition;
    action->path = path;
    action->definition = component.GetDefinition().Clone();
    AddLoaderAction(c, std::move(action));
}

void AddSelectDirectoryCommand(Compilation& c, const std::string& path)
{
    auto action = std::make_unique<LoaderActionCommand>();
    // Class 0x10 sets the command apart from component records, which use 0x20. The declaration
    // stays null, as no declared command stands behind it.
    action->cla = 0x10;
    action->code = 0x82;
    ArgumentRecord argument;
    argument.parameter.type = lpString;
    argument.bytes.assign(path.begin(), path.end());
    action->arguments.push_back(std::move(argument));
    AddLoaderAction(c, std::move(action));
}

void AddEndDirectoryCommand(Compilation& c)
{
    auto action = std::make_unique<LoaderActionCommand>();
    action->cla = 0x10;
    action->code = 0x83;
    AddLoaderAction(c, std::move(action));
}

std::vector<uint8_t> WriteLoadSequence(Compilation& c, bool debug)
{
    FileSystemDefinitions& d = Definitions(c);
    // The sequence can be written more than once, for the image file and the debug file. A
    // transport left active by an earlier run would otherwise encipher file data from the very
    // first record.
    d.crypto->ResetTransport();
    LoadOutput out;
    out.debug = debug;
    // The order matters beyond the loader's needs: under Secure Transport the tag of one item is
    // the nonce of the next, so records must be written in the order in which they are replayed.
    for (const auto& action : d.actions)
        action->Write(c, out);
    // A member of a local object is not moved automatically on return; without std::move the whole
    // byte vector would be copied.
    return std::move(out.bytes);
}

// ---- Check after the program ---------------------------------------------------------------------

void CheckComponentLocks(Compilation& c)
{
    FileSystemDefinitions& d = Definitions(c);
    std::vector<SVComponent*> order(d.files);
    order.insert(order.end(), d.keys.begin(), d.keys.end());
    for (SVComponent* acr : d.acrs) {
        // Anonymous rules are left out; one without a lock would otherwise be reported under an
        // empty name.
        if (!acr->anonymous)
            order.push_back(acr);
    }
    order.insert(order.end(), d.privileges.begin(), d.privileges.end());
    order.insert(order.end(), d.flags.begin(), d.flags.end());
    for (SVComponent* component : order) {
        const ComponentDefinition& definition = component->GetDefinition();
        // Looks at the definition after all redefinitions, so a Lock given later counts. Lock=Open
        // is enough, since lockGiven is then set although lock is null. Components with
        // Create=Never need no lock.
        if (definition.create != coNever && !definition.lockGiven)
            ReportFatalErrorAtSource(c, MessagePosition(component->declared), 355,
                                     ComponentTypeName(c, component->type), component->name);
    }
    // A root with Lock=Open has a null lock and gives no warning; the test also keeps null away
    // from AcrDeniesRead.
    if (d.root && d.root->GetDefinition().lock && AcrDeniesRead(d.root->GetDefinition().lock))
        ReportWarning(c, 356);
}

}  // namespace compiler
