/*
 * Debugs a card that holds several applications by keeping one of their debug files current and
 * translating addresses with that application's offsets. Adding a file, or matching afresh, walks
 * the application chain in card memory and pairs records with files whose image is equal byte for
 * byte. Selecting a file loads its debug information and takes the offsets from its first match,
 * and the memory, register and breakpoint methods then work from that selection. Stepping and trap
 * checks first select the running application's file. List, matches, selection and offsets are
 * shared between threads under one recursive mutex.
 */
#include "DbgLib/PluvaneDebugger.h"

#include <algorithm>
#include <set>

#include "cardsim/SorvikSelvandor.h"
#include "crypto/ConfigurationFields.h"
#include "errors/Errors.h"
#include "machine/DebugFileReader.h"
#include "machine/ImageFileFormat.h"
#include "machine/ImageFileReader.h"

namespace dbg {

using cardcomm::FatalError;
using cardcomm::FileException;

namespace {
// Bounds the walks through card memory, so that damaged links or headers cannot keep them running.
constexpr uint32_t kMaxSteps = 0x10000;
constexpr uint32_t kSmallestApplication = 36;  // an application file is longer than this

// Debug files store these words low byte first, unlike the card's own: 24 01 00 00 gives 0x124, or
// 292. The caller must make sure that four bytes exist at the offset.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
}  // namespace

// Works only for a SorvikSelvandor machine, because the layout comes from its configuration
// description; another machine type ends in a FatalError.
MultiApplicationLayout MultiApplicationLayoutOf(cardsim::SelvandorMachine& card) {
    auto* sorvik = dynamic_cast<cardsim::SorvikSelvandor*>(&card);
    if (sorvik == nullptr) throw FatalError("the multi-application layout needs a card configuration");
    namespace field = crypto::configfield;
    const crypto::ConfigurationDescription& d = sorvik->description;
    MultiApplicationLayout layout;
    layout.runningApplicationOffset = sorvik->debuggerAddressA;
    layout.commonHeapPointer = sorvik->debuggerAddressB;
    layout.lastRamAddress = d.Field(field::kRamTop) & 0xFFFF;
    // (The reader turns an offset of 0 into 0xFFFF.)
    const uint16_t heapPointer = d.values[field::kEepromHeapPointerValue];
    layout.eepromHeapPointerOffset = heapPointer == 0xFFFF ? 0 : heapPointer;
    return layout;
}

std::unique_ptr<PluvaneDebugger> PluvaneDebugger::Create(const std::string& path) {
    bool configuration = false;
    {
        // The reader lives only in this block, so it is gone before the card machine is built from
        // the same path. It settles the card kind and whether the file is a bare configuration,
        // for which no debug information is read.
        machine::ImageFileReader reader;
        reader.Open(path, true);
        if (reader.vmType != 6) throw FileException(cardcomm::feMachineType);
        configuration = reader.fileType == machine::ImageFormat::ftConfigFile;
    }
    std::unique_ptr<cardsim::SelvandorMachine> card = cardsim::CreateSelvandorMachine(path);
    // The layout has to be taken before the card is moved into the debugger, as the local pointer
    // is null afterwards.
    const MultiApplicationLayout layout = MultiApplicationLayoutOf(*card);
    auto d = std::make_unique<PluvaneDebugger>(std::move(card), layout);
    if (!configuration) d->SetDebugInfo(DebugInfo::Read(path));
    d->SetBasePath(path);
    return d;
}

PluvaneDebugger::PluvaneDebugger(std::unique_ptr<cardsim::SelvandorMachine> card, const MultiApplicationLayout& layout)
    : CardDebugger(std::move(card)), layout_(layout) {
    TakeSorvikCard();
    // Maps the start of EEPROM to program address 0x8000. With EEPROM from 0x4000 the offset is
    // 0x4000, and card address 0x4100 appears as 0x8100.
    highOffset_ = int32_t(0x8000) - int32_t(Card().chip->eepromStart);
    programState_.store(psStopRequested);
}

// ---- Card memory ------------------------------------------------------------------------------

uint8_t PluvaneDebugger::CardByte(uint32_t address) {
    // An address outside card memory reads as 0 instead of failing, so a walk along a bad link
    // meets a zero word and ends.
    const cardsim::SelvandorMachine& card = Card();
    return card.memory && address < card.MemorySize ? card.memory[address] : 0;
}

// The high byte comes first: 12 34 reads as 0x1234.
uint16_t PluvaneDebugger::CardWord(uint32_t address) {
    return uint16_t(CardByte(address) << 8 | CardByte(address + 1));
}

// Skips the four bytes at the head of the data block: a block at 0x5000 has its image at 0x5004.
uint32_t PluvaneDebugger::ImageOf(uint32_t record) { return uint32_t(CardWord(record + 15)) + 4; }

// Collects the records of the chain without judging them; callers filter with IsUsableApplication.
// The walk ends at a zero link or at a record already seen, so a chain that loops back yields each
// record once.
std::vector<uint16_t> PluvaneDebugger::ApplicationRecords() {
    std::vector<uint16_t> records;
    std::set<uint16_t> seen;
    for (uint16_t a = Card().ProgramAddress(); a != 0 && seen.insert(a).second && records.size() < kMaxSteps;
         a = CardWord(a + 2u))
        records.push_back(a);
    return records;
}

// The three tests reject a record flagged as no application, a file of 36 bytes or less, and a
// file continued in a second block, whose image would not lie in one piece.
bool PluvaneDebugger::IsUsableApplication(uint32_t record) {
    return (CardByte(record + 10) & 0x80) == 0 && CardWord(record + 11) > kSmallestApplication &&
           CardWord(CardWord(record + 15) + 2u) == 0;
}

// The length is compared first, as it is cheap and rules out entries without an image: their
// identification is 0, while a usable application is longer than 36. The memory bound matters
// because CardByte gives 0 past the end, which would equal zero bytes of the image.
bool PluvaneDebugger::ApplicationMatches(uint32_t record, const DebugFileRecord& file) {
    if (!IsUsableApplication(record) || CardWord(record + 11) != file.identification) return false;
    const uint32_t b = ImageOf(record);
    for (size_t i = 0; i < file.image.size(); ++i)
        if (b + i >= Card().MemorySize || CardByte(uint32_t(b + i)) != file.image[i]) return false;
    return true;
}

// ---- The debug-file list ----------------------------------------------------------------------

bool PluvaneDebugger::AddDebugFile(const std::string& path) {
    auto record = std::make_unique<DebugFileRecord>();
    record->path = path;
    try {
        const machine::DebugFile file = machine::DebugFile::Read(path);
        const machine::DebugFile::Section* fixd = file.Find("FIXD");
        if (fixd == nullptr) throw FileException(cardcomm::feSectionNotFound);
        const std::vector<uint8_t>& data = fixd->data;
        if (data.size() < 8) throw FileException(cardcomm::feReadError);
        record->identification = Le32(data, 0);
        const uint32_t size = Le32(data, 4);
        // Comparing with the size less 8 cannot wrap, since shorter data was refused above, and a
        // huge stored size cannot overflow a sum. A section of 108 bytes may thus hold an image of
        // up to 100.
        if (size > data.size() - 8) throw FileException(cardcomm::feReadError);
        record->image.assign(data.begin() + 8, data.begin() + 8 + size);
    } catch (const FileException& e) {
        // The file keeps its place without an image, which matches no application: tab i and
        // debug file i stay the same application's.
        record->identification = 0;
        record->image.clear();
        std::lock_guard lock(mutex_);
        debugFiles_.push_back(std::move(record));
        // The entry is already in the list when this error goes on to the caller, so the caller
        // must not add it again. Other file errors are reported as false.
        if (e.code == cardcomm::feSectionNotFound) throw;
        return false;
    }
    // One byte per image byte, so a bound check against this vector also holds for the image.
    record->breakpoints.assign(record->image.size(), 0);
    // The image carries its own program address, high byte first: 40 10 at offsets 10 and 11 gives
    // 0x4010. An image too short to hold it starts at 0.
    record->start = record->image.size() >= 12 ? uint32_t(record->image[10] << 8 | record->image[11]) : 0;

    std::lock_guard lock(mutex_);
    // Taken before the record is appended, so it is the index the record will get. The loop does
    // not stop at the first hit, because several applications on the card may carry the same
    // image.
    const int32_t index = int32_t(debugFiles_.size());
    bool matched = false;
    for (uint16_t a : ApplicationRecords())
        if (ApplicationMatches(a, *record)) {
            matches_.push_back({a, index});
            matched = true;
        }
    debugFiles_.push_back(std::move(record));
    return matched;
}

void PluvaneDebugger::ClearDebugFiles() {
    std::lock_guard lock(mutex_);
    debugFiles_.clear();
    matches_.clear();
}

// Pairs are rebuilt in chain order, and this order counts: SelectLocked takes the first pair of a
// file.
void PluvaneDebugger::MatchApplications() {
    std::lock_guard lock(mutex_);
    matches_.clear();
    for (uint16_t a : ApplicationRecords()) {
        if (!IsUsableApplication(a)) continue;
        for (size_t i = 0; i < debugFiles_.size(); ++i)
            if (ApplicationMatches(a, *debugFiles_[i])) matches_.push_back({a, int32_t(i)});
    }
}

bool PluvaneDebugger::SelectDebugFile(int index) {
    std::lock_guard lock(mutex_);
    return SelectLocked(index);
}

// The caller must hold the mutex. The application is cleared first, so a failed selection, or a
// file without a match, leaves addresses untranslated instead of using another application's
// offsets.
bool PluvaneDebugger::SelectLocked(int index) {
    currentApplication_ = 0;
    if (index < 0 || size_t(index) >= debugFiles_.size()) return false;
    const std::string path = debugFiles_[size_t(index)]->path;
    try {
        SetDebugInfo(DebugInfo::Read(path));
    } catch (const FileException&) {
        return false;
    }
    // Set even when no application matches, so the file's breakpoints and code can be used without
    // its application on the card.
    currentDebugFile_ = index;
    for (const Match& m : matches_) {
        if (m.file != index) continue;
        currentApplication_ = m.record;
        const uint32_t b = ImageOf(m.record);
        // Lines up the end of the program's RAM window with the end of card RAM. With words 0x0100
        // and 0x0300 and last RAM address 0x0FFF the offset is 0x0400 - 0x1000 = -0x0C00, so
        // program address 0x0300 is card address 0x0F00.
        offsets_.ram = int32_t(CardWord(b + 8)) + int32_t(CardWord(b + 14)) - int32_t(layout_.lastRamAddress + 1);
        // The image's program address less its card address: 0x2000 stored at 0x5004 gives
        // -0x3004, and program address 0x2010 becomes 0x5014.
        offsets_.eeprom = int32_t(CardWord(b + 10)) - int32_t(b);
        break;
    }
    SetBasePath(path);
    return true;
}

void PluvaneDebugger::MoveDebugFile(int from, int to) {
    std::lock_guard lock(mutex_);
    const int count = int(debugFiles_.size());
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) return;
    // Computes an entry's index after the move, first closing the gap at `from`, then opening one
    // at `to`. Moving 1 to 3 turns 1 into 3, 2 into 1 and 3 into 2, while 0 and 4 stay. The
    // current file and the matches go through the same mapping, so they keep naming the same
    // records.
    auto moved = [from, to](int32_t i) {
        if (i == from) return int32_t(to);
        if (from < i) --i;
        if (i >= to) ++i;
        return i;
    };
    currentDebugFile_ = moved(currentDebugFile_);
    std::unique_ptr<DebugFileRecord> record = std::move(debugFiles_[size_t(from)]);
    debugFiles_.erase(debugFiles_.begin() + from);
    debugFiles_.insert(debugFiles_.begin() + to, std::move(record));
    for (Match& m : matches_) m.file = moved(m.file);
}

void PluvaneDebugger::RemoveDebugFile(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || size_t(index) >= debugFiles_.size()) return;
    debugFiles_.erase(debugFiles_.begin() + index);
    // The removed file's pairs must go before the higher indices drop by one; otherwise the next
    // file's pairs would take the removed index and be erased too.
    std::erase_if(matches_, [index](const Match& m) { return m.file == index; });
    for (Match& m : matches_)
        if (m.file > index) --m.file;
}

// Reads the chip's internal RAM, not card memory. A failed read counts as no running application.
uint16_t PluvaneDebugger::RunningApplication() {
    if (layout_.runningApplicationOffset < 0) return 0;
    uint8_t word[2] = {};
    if (!Card().chip->Read(machine::AddressSpace::InternalRam, uint32_t(layout_.runningApplicationOffset), word, 2))
        return 0;
    return uint16_t(word[0] << 8 | word[1]);
}

bool PluvaneDebugger::SelectRunningApplication() {
    std::lock_guard lock(mutex_);
    const uint16_t running = RunningApplication();
    if (running == 0) return false;
    // Returning here avoids reading the debug file again at every fetch while the same application
    // runs.
    if (running == currentApplication_) return true;
    for (const Match& m : matches_)
        if (m.record == running) return SelectLocked(m.file);
    // The running application has no debug file; the previous selection stays as it was.
    return false;
}

int PluvaneDebugger::FileCount() const {
    std::lock_guard lock(mutex_);
    return int(debugFiles_.size());
}

int PluvaneDebugger::CurrentFile() const {
    std::lock_guard lock(mutex_);
    return currentDebugFile_;
}

uint16_t PluvaneDebugger::CurrentApplication() const {
    std::lock_guard lock(mutex_);
    return currentApplication_;
}

std::vector<PluvaneDebugger::Match> PluvaneDebugger::Matches() const {
    std::lock_guard lock(mutex_);
    return matches_;
}

// Hands out a copy, so the caller can read it without the lock while another thread changes the
// list.
std::unique_ptr<PluvaneDebugger::DebugFileRecord> PluvaneDebugger::FileRecord(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || size_t(index) >= debugFiles_.size()) return nullptr;
    return std::make_unique<DebugFileRecord>(*debugFiles_[size_t(index)]);
}

// ---- Address translation ----------------------------------------------------------------------

uint32_t PluvaneDebugger::VirtualToPhysical(uint32_t address) const {
    std::lock_guard lock(mutex_);
    // Zero stays zero in both directions, and FreeMemoryInfo relies on this to recognise an
    // application without a heap.
    if (currentApplication_ == 0 || address == 0) return address;
    const int64_t a = address;
    int64_t card = 0;
    // The address alone picks the window: up to 0x1FFF RAM, from 0x2000 to 0x7FFF the
    // application's EEPROM, above that the fixed high window. Signed 64-bit arithmetic keeps a
    // negative result visible to the range check at the end.
    if (a <= 0x1FFF) {
        if (a < offsets_.ram) throw FatalError("Invalid virtual address %04lX", static_cast<unsigned long>(address));
        card = a - offsets_.ram;
    } else if (a > 0x7FFF) {
        card = a - highOffset_;
    } else {
        if (a < offsets_.eeprom) throw FatalError("Invalid virtual address %04lX", static_cast<unsigned long>(address));
        card = a - offsets_.eeprom;
    }
    // A window that would reach past the 64 KB of card memory holds no card address.
    if (card < 0 || card > 0xFFFF) throw FatalError("Invalid virtual address %04lX", static_cast<unsigned long>(address));
    return uint32_t(card);
}

uint32_t PluvaneDebugger::PhysicalToVirtual(uint32_t address) const {
    std::lock_guard lock(mutex_);
    if (currentApplication_ == 0 || address == 0) return address;
    if (address <= 0xFFFF) {
        // With a RAM offset of -0x0C00, card address 0x0F00 gives 0x0300, while 0x0900 wraps to
        // 0xFFFFFD00, fails the test and is tried as EEPROM next.
        const uint32_t ram = address + uint32_t(offsets_.ram);  // compared unsigned: below the window wraps high
        if (ram <= 0x1FFF) return ram;
        const int64_t eeprom = int64_t(address) + offsets_.eeprom;
        // A card address below the application's EEPROM window has no program address there.
        if (eeprom <= 0x7FFF && eeprom >= 0) return uint32_t(eeprom);
        // EEPROM too far up for the application's window is shown through the high one. With a
        // high offset of 0x4000, card address 0x7800 becomes 0xB800, which VirtualToPhysical turns
        // back into 0x7800.
        if (eeprom > 0x7FFF && address <= 0x7FFF) return uint32_t(int64_t(address) + highOffset_);
    }
    throw FatalError("Invalid physical address %04lX", static_cast<unsigned long>(address));
}

// ---- Breakpoints ------------------------------------------------------------------------------

uint8_t* PluvaneDebugger::BreakpointByte(uint32_t address) const {
    // The caller must hold the mutex for as long as it uses the returned pointer, which points
    // into the file's own record.
    if (currentDebugFile_ < 0 || size_t(currentDebugFile_) >= debugFiles_.size()) return nullptr;
    DebugFileRecord& file = *debugFiles_[size_t(currentDebugFile_)];
    // An address below the start wraps to a huge offset, so one comparison covers both ends:
    // 0x4000 with a start of 0x4010 gives 0xFFFFFFF0.
    const uint32_t offset = address - file.start;
    return offset < file.breakpoints.size() ? &file.breakpoints[offset] : nullptr;
}

void PluvaneDebugger::SetBreakpoint(uint32_t address) {
    std::lock_guard lock(mutex_);
    if (uint8_t* b = BreakpointByte(address)) *b = 1;
}

void PluvaneDebugger::ClearBreakpoint(uint32_t address) {
    std::lock_guard lock(mutex_);
    if (uint8_t* b = BreakpointByte(address)) *b = 0;
}

void PluvaneDebugger::ToggleBreakpoint(uint32_t address) {
    std::lock_guard lock(mutex_);
    // The byte holds only 0 or 1, so the exclusive or flips it.
    if (uint8_t* b = BreakpointByte(address)) *b ^= 1;
}

bool PluvaneDebugger::IsBreakpoint(uint32_t address) const {
    std::lock_guard lock(mutex_);
    const uint8_t* b = BreakpointByte(address);
    return b && *b != 0;
}

// ---- Registers and memory ---------------------------------------------------------------------

uint32_t PluvaneDebugger::GetSPRegister() { return PhysicalToVirtual(CardDebugger::GetSPRegister()); }

uint32_t PluvaneDebugger::GetFPRegister() { return PhysicalToVirtual(CardDebugger::GetFPRegister()); }

bool PluvaneDebugger::MemoryAvailable() { return ChipInProgramContext() && CurrentApplication() != 0; }

bool PluvaneDebugger::ReadData(uint32_t address, uint8_t* bytes, size_t length) {
    // Subtracting instead of adding keeps a large length from wrapping past the limit.
    if (address > machine::VQBasicMachine::MemorySize || length > machine::VQBasicMachine::MemorySize - address) return false;
    try {
        // Each byte is translated on its own, since neighbours can lie in different windows, as
        // 0x1FFF and 0x2000 do. On failure, bytes before the bad one have already been written.
        for (size_t i = 0; i < length; ++i)
            if (!ReadCardData(VirtualToPhysical(uint32_t(address + i)), bytes + i, 1)) return false;
    } catch (const FatalError&) {
        return false;  // outside the application's windows
    }
    return true;
}

bool PluvaneDebugger::ReadCode(uint32_t address, uint8_t* bytes, size_t length) const {
    if (address > machine::VQBasicMachine::MemorySize || length > machine::VQBasicMachine::MemorySize - address) return false;
    std::lock_guard lock(mutex_);
    const DebugFileRecord* file = currentDebugFile_ >= 0 && size_t(currentDebugFile_) < debugFiles_.size()
                                      ? debugFiles_[size_t(currentDebugFile_)].get()
                                      : nullptr;
    try {
        for (size_t i = 0; i < length; ++i) {
            const uint32_t a = uint32_t(address + i);
            // Bytes inside the current file's image come from the file and need neither
            // translation nor the card; only the rest is read from card memory. The unsigned
            // difference also excludes addresses below the start.
            if (file && a - file->start < file->image.size())
                bytes[i] = file->image[a - file->start];
            else if (!ReadCardCode(VirtualToPhysical(a), bytes + i, 1))
                return false;
        }
    } catch (const FatalError&) {
        return false;
    }
    return true;
}

int32_t PluvaneDebugger::LocationCode() const {
    const int32_t mode = request_->viewMode.load();
    if (mode == vmPcodeOnly) return Debugger::LocationCode();
    if (SourceFileReader::CurrentFile() == NoFile) return 0;
    // Gives each application its own block of 4096 codes: record 0x5000 with file number 2 gives
    // 83886080 + 2 + 1 = 83886083 in source mode. The largest application part is 0x0FFFF000, so
    // adding 0x40000001 for the mixed mode cannot overflow or meet a source code.
    const int32_t application = int32_t(CurrentApplication()) * 4096;
    if (mode == vmSource) return application + int32_t(SourceFileReader::CurrentFile()) + 1;
    if (mode == vmSourceWithPcode) return application + int32_t(SourceFileReader::CurrentFile()) + 0x40000001;
    return 0;
}

// ---- Running ----------------------------------------------------------------------------------

void PluvaneDebugger::StepInstruction() {
    cardsim::SelvandorMachine& card = Card();
    for (;;) {
        // Tested before every chip step, so a stop request also ends a run that never reaches a
        // fetch.
        if (StopRequested()) throw TThread::ExitException{};
        card.chip->Step();
        if (card.chip->pc != card.fetchAddress) continue;
        SelectRunningApplication();
        const uint32_t pc = GetPCRegister();
        // A fetch outside the code range does not end the step; the chip runs on to the next one.
        if (pc >= LowestCodeAddress() && pc < HighestCodeAddress()) return;
    }
}

cardcomm::ExecutionState PluvaneDebugger::Check(uint32_t address, cardcomm::ExecutionState pending) {
    SelectRunningApplication();
    return CardDebugger::Check(address, pending);
}

// ---- Free memory ------------------------------------------------------------------------------

std::pair<uint32_t, bool> PluvaneDebugger::WalkWordHeaders(uint32_t start, uint32_t end, uint16_t usedMask,
                                                          HeapUsage& usage) {
    uint32_t c = start;
    for (uint32_t steps = 0; steps < kMaxSteps && c <= 0xFFFF && c < end; ++steps) {
        // The mark must be tested before the header is decoded, because a first byte of 0xFF also
        // has bit 15 set and would pass for a free block.
        if (CardByte(c) == 0xFF) return {c, true};
        const uint16_t w = CardWord(c);
        uint32_t length = w & usedMask;
        if (w & 0x8000) {
            length = w & 0x7FFFu;
            usage.free += length;
            usage.largest = std::max(usage.largest, length);
        }
        // The two header bytes are added to the length, so even an empty block moves the walk on.
        // Header 80 10 is a free block of 16 bytes with the next header 18 bytes further; 00 20 is
        // a used one, with the next 34 bytes further.
        c += length + 2;
    }
    return {c, false};
}

void PluvaneDebugger::FreeMemoryInfo(FreeMemoryRecord& record) {
    record = FreeMemoryRecord{};
    record.ram.status = record.eeprom.status = record.application.status = HeapUsage::Unavailable;
    cardsim::SelvandorMachine& card = Card();
    // In these card states all three heaps stay marked unavailable, as preset above.
    if (card.GetState(nullptr) <= 2) return;

    // The EEPROM heap: two-byte headers (a used block's length in its low 14 bits) up to the end
    // mark; reaching the EEPROM end or leaving the memory first is a broken chain.
    const uint32_t s = CardWord(card.eepromStart + layout_.eepromHeapPointerOffset);
    const auto [c, marked] = WalkWordHeaders(s, card.eepromEnd, 0x3FFF, record.eeprom);
    record.eeprom.status = marked ? HeapUsage::Valid : HeapUsage::BrokenChain;
    // The end mark is counted: a heap from 0x6000 with its mark at 0x6100 has size 257.
    record.eeprom.size = c >= s ? c - s + 1 : 0;

    std::lock_guard lock(mutex_);
    if (currentApplication_ == 0) return;
    // The common heap, up to its end mark; a chain that leaves card memory first is broken.
    if (layout_.commonHeapPointer >= 0) {
        const uint32_t w = CardWord(uint32_t(layout_.commonHeapPointer));
        if (w != 0) {
            const auto [end, clean] = WalkWordHeaders(w, machine::VQBasicMachine::MemorySize, 0xFFFF, record.ram);
            // A pointer straight at an end mark gives size 1, which is reported below as
            // unavailable, not as a valid empty heap.
            record.ram.size = end - w + 1;
            record.ram.status = !clean ? HeapUsage::BrokenChain
                                : record.ram.size < 2 ? HeapUsage::Unavailable
                                                      : HeapUsage::Valid;
        }
    }
    // The application heap, from its start up to its end, which the end mark must fill.
    const uint32_t b = ImageOf(currentApplication_);
    uint32_t h = 0, e = 0;
    try {
        // The heap bounds are program addresses and need translating. VirtualToPhysical locks the
        // mutex already held here, which works only because it is recursive.
        h = VirtualToPhysical(CardWord(b + 26));
        if (h != 0) e = VirtualToPhysical(CardWord(b + 28));
    } catch (const FatalError&) {
        record.application.status = HeapUsage::BrokenChain;
        return;
    }
    if (h == 0) {
        record.application = HeapUsage{HeapUsage::Valid, 0, 0, 0};
        return;
    }
    record.application.size = e > h ? e - h : 0;
    const auto [end, clean] = WalkWordHeaders(h, e, 0xFFFF, record.application);
    // The mark has to be the last byte before the end: for a heap from 0x0E00 to 0x0F00 it must
    // stand at 0x0EFF. A mark found earlier counts as a broken chain.
    record.application.status = clean && end + 1 == e ? HeapUsage::Valid : HeapUsage::BrokenChain;
}

}  // namespace dbg
