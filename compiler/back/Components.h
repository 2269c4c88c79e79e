// The components of the multi-application card's file system (directories, data files, access
// rules, privileges, flags and keys) as the File Definition Section declares them, and the load
// sequence: the ordered loader actions that create or update the components and the loader
// commands called between them. The compiler builds no memory for these; the card's loader
// replays the load sequence from the LOAD section of the image file.
#pragma once

#include "compiler/back/Region.h"
#include "compiler/front/Declarations.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compiler {

class Compilation;

enum ComponentType : uint8_t {
    ctFile = 16,
    ctAcr = 32,
    ctPrivilege = 48,
    ctFlag = 64,
    ctDir = 80,
    ctKey = 112,
};

enum CreateOption : uint8_t {
    coAlways = 0,
    coOnce = 1,
    coUpdate = 2,
    coNever = 3,
};

// The text of a component type ("File", "ACR", ...); any other code is an internal error.
const char* ComponentTypeName(Compilation& c, int type);

// Where a statement stands: source file index, line and the line's byte offset in its file. The
// debug file's load actions carry it as three 32-bit numbers.
struct ActionPosition {
    uint32_t fileIndex = 0xFFFF;
    uint32_t line = 0;
    uint32_t offset = 0;
};
ActionPosition CurrentActionPosition(const Compilation& c);

class SVComponent;

// The value of a key, a Private Key or a Binary String argument: literal bytes or something the
// loader looks up when the program is loaded. The kinds are the argument encoding's codes.
enum ValueSource : uint8_t {
    vsLiteral = 129,
    vsIndexedKey = 130,
    vsSerialNumber = 131,
    vsBuiltKey = 132,
    vsKeyValue = 133,
    vsOmitted = 135,
};

struct ValueRecord {
    ValueSource source = vsLiteral;
    std::vector<uint8_t> bytes;                 // literal
    uint8_t index = 0;                          // indexed key
    SVComponent* key = nullptr;                 // built key, key value
    uint8_t length = 0;                         // built key
    std::shared_ptr<const ValueRecord> nested;  // built key: the derivation data
};

// The little-endian byte stream of a load sequence; `debug` adds each action's source position.
struct LoadOutput {
    std::vector<uint8_t> bytes;
    bool debug = false;
    void Byte(uint8_t value) { bytes.push_back(value); }
    void Le16(uint16_t value);
    void Le32(uint32_t value);
    void Bytes(const uint8_t* data, size_t n) { bytes.insert(bytes.end(), data, data + n); }
    void Bytes(const std::vector<uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

// ---- Definitions ---------------------------------------------------------------------------------

// What one declaration says about a component. A loader action keeps its own copy as it stood
// after its statement, so a later redefinition does not change an earlier record.
struct ComponentDefinition {
    virtual ~ComponentDefinition() = default;
    virtual std::unique_ptr<ComponentDefinition> Clone() const = 0;
    // The kind's body of the component record, after the lock reference.
    virtual void Write(Compilation& c, LoadOutput& out) const = 0;
    // Copies what the redefinition gives into this definition (common attributes excepted).
    virtual void Merge(Compilation& c, const ComponentDefinition& redefinition) = 0;

    uint32_t reference = 0;
    bool referenceGiven = false;
    uint8_t create = coAlways;
    bool createGiven = false;
    SVComponent* lock = nullptr;  // an access rule; null: Lock=Open or none given
    bool lockGiven = false;
    SVComponent* owner = nullptr;
};

// Redefinitions copy what they give: a value together with its "given" flag.
template <class T>
void TakeGiven(T& value, bool& given, const T& other, bool otherGiven)
{
    if (otherGiven) {
        value = other;
        given = true;
    }
}

template <class T>
struct DefinitionOf : ComponentDefinition {
    std::unique_ptr<ComponentDefinition> Clone() const override
    {
        return std::make_unique<T>(static_cast<const T&>(*this));
    }
};

struct LockPair {
    uint8_t low = 0xFF, high = 0x00;
};

// Directories and data files (applications among them).
struct FileDefinition : DefinitionOf<FileDefinition> {
    void Write(Compilation& c, LoadOutput& out) const override;
    void Merge(Compilation& c, const ComponentDefinition& redefinition) override;
    bool IsDirectory() const { return attributes & 0x80; }

    LockPair readLock, writeLock;  // single-application cards
    bool readLockGiven = false, writeLockGiven = false;
    uint8_t attributes = 0;  // 0x80 directory, 0x01 custom lock
    bool isApplication = false;
    uint16_t blockLength = 32;
    bool blockLengthGiven = false;
    std::vector<uint8_t> data;
    bool dataGiven = false;
    bool authenticated = false;   // named by LCAuthenticateFile
    bool secureTransport = false; // written while Secure Transport was active
};

struct FlagDefinition : DefinitionOf<FlagDefinition> {
    void Write(Compilation& c, LoadOutput& out) const override;
    void Merge(Compilation& c, const ComponentDefinition& redefinition) override;
    uint8_t attribute = 0;
    bool attributeGiven = false;
    bool initialValue = false;
    bool initialValueGiven = false;
};

struct PrivilegeDefinition : DefinitionOf<PrivilegeDefinition> {
    void Write(Compilation& c, LoadOutput& out) const override;
    void Merge(Compilation&, const ComponentDefinition&) override {}
};

// Node types of an access rule.
enum AcrType : uint8_t {
    acrAlways = 1,
    acrNever = 2,
    acrAnd = 3,
    acrOr = 4,
    acrQualified = 5,
    acrNot = 6,
    acrRuleOf = 7,
    acrWriteOnce = 16,
    acrVerify = 32,
    acrExtAuth = 48,
    acrSMEnc = 64,
    acrSMMac = 80,
    acrPrivilege = 96,
    acrFlag = 112,
    acrSigned = 128,
    acrApplication = 144,
    acrSecTrans = 160,
    acrInteger = 240,  // parse time only
    acrText = 241,     // parse time only
};

// Access types of a qualified entry's mask.
enum AccessType : uint8_t {
    atRead = 0x01,
    atWrite = 0x02,
    atExecute = 0x04,
    atDelete = 0x08,
    atGrant = 0x10,
    atAll = 0x1F,
};

struct AcrDefinition : DefinitionOf<AcrDefinition> {
    void Write(Compilation& c, LoadOutput& out) const override;
    void Merge(Compilation& c, const ComponentDefinition& redefinition) override;
    // The same rule: same type and operands (anonymous rules are shared by equal expressions).
    bool SameRule(const AcrDefinition& other) const;

    bool hasRule = false;
    uint8_t type = acrNever;
    std::vector<SVComponent*> children;  // And, Or, qualified entries, Not: access rules
    std::vector<uint8_t> masks;           // qualified entries
    bool completed = false;
    SVComponent* target = nullptr;
};

struct KeyDefinition : DefinitionOf<KeyDefinition> {
    void Write(Compilation& c, LoadOutput& out) const override;
    void Merge(Compilation& c, const ComponentDefinition& redefinition) override;

    uint16_t usage = 0;
    bool usageGiven = false;
    uint16_t algorithms = 0;
    bool algorithmsGiven = false;
    uint8_t errorCounter = 0;
    bool errorCounterGiven = false;
    uint8_t resetValue = 0;
    bool resetValueGiven = false;
    ValueRecord value;
    bool valueGiven = false;
};

// ---- Component symbols -----------------------------------------------------------------------------

class SVComponent : public Label {
public:
    SVComponent(uint8_t type, std::string name, std::unique_ptr<ComponentDefinition> definition);
    ComponentDefinition& GetDefinition() { return *definition; }
    const ComponentDefinition& GetDefinition() const { return *definition; }
    uint8_t ComponentType() const { return type; }
    bool IsDirectory() const { return type == ctDir; }
    bool IsAnonymous() const { return anonymous; }
    // The path from the root ("\" for the root itself).
    std::string FullPath() const;

    uint8_t type;
    std::unique_ptr<ComponentDefinition> definition;
    SVComponent* parent = nullptr;  // null for the root and for anonymous access rules
    bool anonymous = false;
    ActionPosition declared;
    // Single-application cards: the region and position of the directory's or file's entry.
    Region* entryRegion = nullptr;
    uint16_t entryPosition = 0;
    // Keys: what the loader commands need of them.
    bool usedForSecureTransport = false;
    bool usedForFileAuthentication = false;
    bool valueNeeded = false;
    bool referenceNeeded = false;
};

template <class T>
T& DefinitionAs(SVComponent& component)
{
    return static_cast<T&>(component.GetDefinition());
}

// ---- Loader actions ------------------------------------------------------------------------------

class LoaderAction {
public:
    virtual ~LoaderAction() = default;
    // The record: class byte, code byte, the source position in the debug file, the rest.
    virtual void Write(Compilation& c, LoadOutput& out) const;

    uint8_t cla = 0x20;
    uint8_t code = 0;
    ActionPosition position;
};

class LoaderActionComponent : public LoaderAction {
public:
    void Write(Compilation& c, LoadOutput& out) const override;

    SVComponent* component = nullptr;
    bool redefinition = false;
    std::string path;  // creations: the path as written
    std::unique_ptr<ComponentDefinition> definition;
};

// One argument of a loader command.
struct ArgumentRecord {
    LoaderParameter parameter;
    uint32_t number = 0;          // Byte, Integer, Long, the bits of a Single
    std::vector<uint8_t> bytes;   // String, String*n
    SVComponent* component = nullptr;
    ValueRecord value;            // Private Key, Binary String
};

class LoaderActionCommand : public LoaderAction {
public:
    void Write(Compilation& c, LoadOutput& out) const override;

    const LoaderCommandSymbol* declaration = nullptr;  // null for the directory commands
    std::vector<ArgumentRecord> arguments;
};

// ---- The section's state -------------------------------------------------------------------------

struct CompileTimeCrypto;

class FileSystemDefinitions {
public:
    FileSystemDefinitions();
    ~FileSystemDefinitions();

    // The lists: files (directories and data files) in creation order starting at the root;
    // access rules, privileges, flags and keys newest first.
    std::vector<SVComponent*> files;
    std::vector<SVComponent*> acrs, privileges, flags, keys;
    SVComponent* root = nullptr;
    SVComponent* currentDirectory = nullptr;
    bool rootNamed = false;
    uint32_t nextReference = 0x10000;
    std::vector<std::unique_ptr<LoaderAction>> actions;
    bool encryptionStarted = false;
    int customLocks = 0;
    unsigned dataBlockCounter = 0;
    std::unique_ptr<CompileTimeCrypto> crypto;
};

FileSystemDefinitions& Definitions(Compilation& c);

// The list of a component type (files for 16, access rules 32, privileges 48, flags 64, keys
// 112); null for any other type.
std::vector<SVComponent*>* ComponentList(Compilation& c, int type);

// Appends an action stamped with the current statement's position.
void AddLoaderAction(Compilation& c, std::unique_ptr<LoaderAction> action);
// Appends the component action of a component as its definition stands now.
void AddComponentAction(Compilation& c, SVComponent& component, bool redefinition, const std::string& path);
// The built-in directory commands: select the directory by its path, and return from it.
void AddSelectDirectoryCommand(Compilation& c, const std::string& path);
void AddEndDirectoryCommand(Compilation& c);

// ---- Paths, names and lookups ----------------------------------------------------------------------

// Refuses a component name: empty, "." or "..", control bytes or bytes of 0x80 and above, and
// / : * ? < > | and the double quote (329).
void CheckComponentName(Compilation& c, const std::string& name);
// Walks all but the last element of the path from the root ("\" first) or the current
// directory; every element must be a directory. Returns the parent and sets `last` to the last
// element; null when an element is missing or not a directory.
SVComponent* ResolveParentPath(Compilation& c, const std::string& path, std::string& last);
// The directory or data file of the path ("\" is the root), or null.
SVComponent* FindFile(Compilation& c, const std::string& path);
SVComponent* FindComponent(const std::vector<SVComponent*>& list, const SVComponent* parent,
                           const std::string& name);
// Access rules, privileges, flags and keys by path (328 when the parent is missing).
SVComponent* FindNamedComponent(Compilation& c, int type, const std::string& path);
// A new component in the parent: name rules, the path length limit, its automatic reference.
SVComponent* CreateComponent(Compilation& c, uint8_t type, SVComponent* parent, const std::string& name,
                             std::unique_ptr<ComponentDefinition> definition);
// Draws the next automatic reference number.
uint32_t NextAutomaticReference(Compilation& c);

// The path string of a statement (no substring, cast or "=" after it); empty is 329.
std::string ParseComponentPath(Compilation& c);

// The argument of a component parameter: a reference number or a path (332, 331, 335, 330).
SVComponent* ParseComponentReference(Compilation& c, int type);

// The common attributes; each returns false when its keyword is not next.
bool ParseCreateOption(Compilation& c, ComponentDefinition& definition, const SVComponent* component,
                       uint8_t type, const std::string& name);
bool ParseLockAttribute(Compilation& c, ComponentDefinition& definition, uint8_t type, const std::string& name);
bool ParseRefAttribute(Compilation& c, ComponentDefinition& definition, const SVComponent* component,
                       uint8_t type, const std::string& name);
// Folds a repeated declaration into the existing component's definition.
void MergeRedefinition(Compilation& c, SVComponent& existing, const ComponentDefinition& redefinition);

// ---- Statements of the section -----------------------------------------------------------------

// True at the first token of a line that starts a new statement of the section (Dir, File,
// Application, End, Key, ACR, Privilege, Flag, Call, a loader-command name).
bool StartsSectionStatement(Compilation& c);
// Skips line ends, colons and comments between attributes; false (with the token left) when
// the next line starts another statement. End of file is 322.
bool NextAttribute(Compilation& c);

void ParseFlagStatement(Compilation& c);
void ParsePrivilegeStatement(Compilation& c);
void ParseAcrStatement(Compilation& c);
void ParseKeyStatement(Compilation& c);
// Lock = acr-expression: the access rule that the expression denotes.
SVComponent* ParseLockAcr(Compilation& c);
// True when a reader without any authentication can never read under the rule.
bool AcrDeniesRead(const SVComponent* acr);

// One call of a declared loader command, from the section or from a Call statement.
void ParseLoaderCommandCall(Compilation& c, const LoaderCommandSymbol& declaration);

// A value source (LCSerialNumber, LCIndexedKey, LCBuildKey, LCKey, LCPublicKey), or with
// `dataList` a data list, else a string constant.
ValueRecord ParseValueSource(Compilation& c, bool dataList);
// The argument encoding of a value record as a Binary String argument (type byte first).
void WriteBinaryString(Compilation& c, LoadOutput& out, const ValueRecord& value);

// Comma-separated constant items, each optionally As type and ( repeat ).
std::vector<uint8_t> ParseDataList(Compilation& c);

// The application image (header and EEPROM bytes) of the finished program: the data of its
// Application files.
std::vector<uint8_t> ApplicationImageBytes(Compilation& c);

// The load sequence as written into the image file (no positions) or the debug file.
std::vector<uint8_t> WriteLoadSequence(Compilation& c, bool debug);
void CheckComponentLocks(Compilation& c);

}  // namespace compiler
