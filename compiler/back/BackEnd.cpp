/*
 * Owns the memory regions that one compilation's generated code and data go into, and gives access
 * to them by name. The constructor makes the static regions, and one shared list of them serves
 * both the name lookup and the emptiness test. Code blocks are added later: each declaration
 * enters symbols into the label table, writes a word into EEPDATA and links the block into the
 * chain that starts at PCODE. The instruction set is built when first asked for and kept for as
 * long as the machine options stay equal.
 */
#include "compiler/back/BackEnd.h"

#include "compiler/back/Components.h"
#include "compiler/back/Libraries.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/DataTypes.h"

#include <algorithm>

namespace compiler {

BackEnd::BackEnd(Compilation& c)
    : c_(c),
      ramsys_(c, "RAMSYS", regionRam),
      ramdata_(c, "RAMDATA", regionRam),
      ramheap_(c, "RAMHEAP", regionRam),
      fileinfo_(c, "FILEINFO", regionRam),
      frame_(c, "FRAME", regionRam),
      eepsys_(c, "EEPSYS", regionEeprom),
      eepdata_(c, "EEPDATA", regionEeprom),
      constants_(c, "CONST", regionEeprom),
      strcon_(c, "STRCON", regionEeprom),
      cmdtab_(c, "CMDTAB", regionEeprom),
      keytab_(c, "KEYTAB", regionEeprom),
      pcode_(c, "PCODE", regionEeprom),
      eepheap_(c, "EEPHEAP", regionEeprom),
      libdata_(c, "LIBDATA", regionEeprom),
      strval1_(c, "STRVAL", regionEeprom),
      strval2_(c, "STRVAL", regionEeprom),
      patch_(c, "PATCH", regionEeprom)
{
    BTreeInit(labels);
}

namespace {

// The first match wins, so list order decides between regions that share a name. The list may be a
// temporary, because the pointers in it refer to regions that outlive it.
template <class Regions>
Region* FindByName(const Regions& regions, const char* name)
{
    for (Region* region : regions) {
        if (region->name == name)
            return region;
    }
    return nullptr;
}

}  // namespace

std::array<Region*, 17> BackEnd::StaticRegions() const
{
    // The cast lets const and non-const callers share this list. The array size must equal the
    // number of entries: with fewer, the rest would be null pointers, which the loops over the
    // list dereference.
    auto* self = const_cast<BackEnd*>(this);
    return {&self->ramsys_,  &self->ramdata_, &self->ramheap_,   &self->fileinfo_, &self->frame_,
            &self->eepsys_,  &self->eepdata_, &self->constants_, &self->strcon_,   &self->cmdtab_,
            &self->keytab_,  &self->pcode_,   &self->eepheap_,   &self->libdata_,  &self->strval1_,
            &self->strval2_, &self->patch_};
}

Region* BackEnd::FindStaticRegion(const char* name)
{
    return FindByName(StaticRegions(), name);
}

Region& BackEnd::StaticRegion(const char* name)
{
    Region* region = FindStaticRegion(name);
    if (!region)
        ReportFatalError(c_, 409, "Region", __LINE__);
    return *region;
}

CodeBlockRegion* BackEnd::FindCodeBlockRegion(const std::string& name)
{
    for (const auto& block : codeBlocks_) {
        if (CompareNames(block->name, name) == 0)
            return block.get();
    }
    return nullptr;
}

void BackEnd::DeclareCodeBlock(const std::string& name)
{
    auto block = std::make_unique<CodeBlockRegion>(c_, name);
    const std::string quoted = "\"" + name + "\"";

    // The start label at the block's first byte.
    Label* start = c_.symbols.arena.Make<Label>(lkLabel, "$CodeBlockStart " + quoted);
    block->DefineLabel(*start);
    BTreeAdd(labels, start);
    block->startLabel = start;

    // The descriptor variable in EEPDATA holds the start address minus 2 at run time: a word
    // fix-up to the start label added to 0xFFFE.
    auto* variable = c_.symbols.arena.Make<VariableSymbol>();
    variable->Init(c_, scEeprom, nullptr);
    variable->name = "CodeBlock " + quoted;
    variable->type = GetScalarType(c_, dkInteger);
    variable->readOnly = true;  // the flags value 1 of the system variables
    BTreeAdd(labels, variable);
    block->variable = variable;
    eepdata_.AddLineRecord();
    eepdata_.DefineLabel(*variable);
    eepdata_.AddFixup(*start, fixWord);
    // The sum wraps at 16 bits: a start label at 0x4100 gives 0x4100 + 0xFFFE = 0x140FE, stored as
    // 0x40FE.
    eepdata_.PutWord(0xFFFE);

    // Inserting at the head means that declaring A and then B gives PCODE, B, A. The linking comes
    // before the move below, which leaves the local pointer null; the block itself stays at its
    // address, so the raw pointers to it remain valid.
    block->nextCodeRegion = pcode_.nextCodeRegion;
    pcode_.nextCodeRegion = block.get();
    codeBlocks_.push_back(std::move(block));
}

// Defined here because the header only forward-declares types held by unique_ptr, whose deletion
// needs the complete types.
BackEnd::~BackEnd() = default;

LibraryFile& BackEnd::AddLibrary()
{
    // Each entry has its own allocation, so the returned reference survives later growth of the
    // vector.
    libraries_.push_back(std::make_unique<LibraryFile>());
    return *libraries_.back();
}

bool BackEnd::IsEmpty() const
{
    const auto all = StaticRegions();
    return std::all_of(all.begin(), all.end(),
                       [&](const Region* region) {
                           return region == &ramsys_ || region->IsEmpty();
                       }) &&
           codeBlocks_.empty() && libraries_.empty();
}

// The card's system variables lie at fixed RAM addresses.
void InitCardRam(Compilation& c, VirtualMachineImage& image)
{
    c.backEnd.image = &image;
    c.backEnd.StaticRegion("RAMSYS").DefineVariablesAt(c.machine.systemVariables);
}

const pcode::InstructionSet& BackEnd::Instructions() const
{
    const pcode::InstructionSet::Options options = pcode::InstructionSetOptionsFor(c_.machine);
    // Replacing the set destroys the previous one, so a reference obtained earlier must be fetched
    // again after the machine options change.
    if (!instructions_ || instructions_->options() != options)
        instructions_.emplace(options);
    return *instructions_;
}

}  // namespace compiler
