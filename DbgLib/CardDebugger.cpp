/*
 * Debugs a program inside a simulated card through the chip's trap. At a P-code fetch, Check
 * collects the registers and opcode for the stop rules, and Stopped holds the card thread until
 * Resume or Stop wakes it. Create chooses and loads the edition; AttachToChip must follow before
 * the trap reports here. Data reads take card addresses, which Sorvik cards translate byte by
 * byte, and the free-memory reports walk heap chains through those reads. The stop flag is atomic
 * and the resume flag is guarded by a mutex, because two threads share them.
 */
#include "DbgLib/CardDebugger.h"

#include "DbgLib/PluvaneDebugger.h"

#include <algorithm>
#include <cstring>

#include "cardsim/Chip8051.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/SorvikSelvandor.h"
#include "crypto/ConfigurationFields.h"
#include "errors/Errors.h"
#include "machine/ImageFileFormat.h"
#include "machine/ImageFileReader.h"
#include "pcode/MachineModel.h"
#include "platform/ThreadHandler.h"

namespace dbg {

using cardcomm::ExecutionState;

namespace {
constexpr uint32_t kMaxHeapSteps = 0x10000;
namespace field = crypto::configfield;

// The 16-bit application page base of a Sorvik card's chip: 0xB000 on the Theseus Titanium 40,
// 1024 on the Titanium 80, 0 on the other chips.
uint32_t ApplicationPageBase(const cardsim::Processor& chip) {
    const std::string name = chip.ChipName();
    if (name == "TheseusTitanium40") return 0xB000;
    if (name == "TheseusTitanium80") return 1024;
    return 0;
}
}  // namespace

std::unique_ptr<CardDebugger> CardDebugger::Create(const std::string& path) {
    int32_t kind = 0;
    bool configured = false;
    {
        // The reader has a scope of its own, so it is destroyed before the same path is read again
        // for the machine and the debug information.
        machine::ImageFileReader reader;
        reader.Open(path, true);
        kind = reader.vmType;
        configured = !reader.configFileName.empty();
        // A multi-application card is loaded from its configuration, its applications' debug
        // files added afterwards.
        if (reader.fileType == machine::ImageFormat::ftConfigFile && kind != 6)
            throw cardcomm::FatalError("not implemented: a card configuration file without a program");
    }
    // Kind 6 leaves before the checks below, as PluvaneDebugger does its own loading.
    if (kind == 6) return PluvaneDebugger::Create(path);
    if (kind != 1 && kind != 3 && kind != 4 && kind != 5 && kind != 7)
        throw cardcomm::FileException(cardcomm::feMachineType);
    std::unique_ptr<CardDebugger> d(new CardDebugger(cardsim::CreateSelvandorMachine(path)));
    d->TakeSorvikCard();
    // Kinds 4, 5 and 7, and kind 3 with a configuration, must have produced a Sorvik machine. Kind
    // 1 and a plain kind 3 may go on without one. TakeSorvikCard has to run first, because it sets
    // the pointer tested here.
    if ((kind != 3 || configured) && kind != 1 && d->sorvik_ == nullptr)
        throw cardcomm::FileException(cardcomm::feMachineType);
    d->SetDebugInfo(DebugInfo::Read(path));
    d->SetBasePath(path);
    // The card counts as stopped until AttachToChip sets the state to idle.
    d->programState_.store(psStopRequested);
    return d;
}

void CardDebugger::TakeSorvikCard() {
    // A borrowed pointer into the machine that card_ owns; it stays null for the other editions,
    // and later code uses it as the edition test.
    sorvik_ = dynamic_cast<cardsim::SorvikSelvandor*>(card_.get());
    if (!sorvik_) return;
    // The chip name with its terminating zero: a longer name that begins alike is another chip.
    invertedContext_ = std::string(card_->chip->ChipName()) == "TheseusCipherGold128";
    if (card_->vmType == 7) {
        longStrings = true;
        maximumStringLength = 2048;
    }
}

CardDebugger::CardDebugger(std::unique_ptr<cardsim::SelvandorMachine> card) : card_(std::move(card)) {}

CardDebugger::~CardDebugger() {
    // The chip holds plain pointers to this object, so they are taken back before it goes. The
    // listener is cleared only if no other object has replaced it.
    if (card_->chip) {
        card_->chip->trap.SetHook(nullptr);
        if (card_->chip->listener == this) card_->chip->listener = nullptr;
    }
}

void CardDebugger::AttachToChip() {
    card_->chip->listener = this;
    card_->chip->stopAddress = card_->fetchAddress;
    card_->chip->trap.SetHook(this);
    // Clears a stop left from an earlier run. The idle state set next makes the first fetch inside
    // the program's code arm the request in Check.
    stopRequested_.store(false);
    programState_.store(psIdle);
}

// PcodeRegisters lists PC, SP and FP in this order; at() throws std::out_of_range if the list is
// shorter.
uint32_t CardDebugger::GetPCRegister() { return card_->PcodeRegisters().at(0).value; }
uint32_t CardDebugger::GetSPRegister() { return card_->PcodeRegisters().at(1).value; }
uint32_t CardDebugger::GetFPRegister() { return card_->PcodeRegisters().at(2).value; }

// The inequality acts as an exclusive or: on an inverted chip, user mode means that the program's
// context is not active.
bool CardDebugger::ChipInProgramContext() const { return card_->chip->IsUserMode() != invertedContext_; }

bool CardDebugger::MemoryAvailable() { return ChipInProgramContext(); }

bool CardDebugger::AdduwOpcode() const {
    return sorvik_ && (sorvik_->description.fixedPart[field::kOptionByte] & pcode::moAdduw);
}

int CardDebugger::EepromBlockHeaderSize() const {
    // The && binds tighter than the ?:, so 3 needs both a Sorvik card and the option bit.
    // SorvikFreeMemory picks its chain walk by this result.
    return sorvik_ && (sorvik_->description.fixedPart[field::kOptionByte] & pcode::moFlaggedHeaders) ? 3 : 2;
}

// The P-code registers describe a whole instruction boundary only while the chip stands at the
// fetch address.
bool CardDebugger::CallStackAvailable() { return card_->chip->pc == card_->fetchAddress && MemoryAvailable(); }

bool CardDebugger::ReadData(uint32_t address, uint8_t* bytes, size_t length) {
    return ReadCardData(address, bytes, length);
}

bool CardDebugger::ReadCode(uint32_t address, uint8_t* bytes, size_t length) const {
    return ReadCardCode(address, bytes, length);
}

uint8_t CardDebugger::CardCodeByte(uint32_t address) const {
    uint8_t b = 0;
    return ReadCardCode(address, &b, 1) ? b : 0;
}

bool CardDebugger::ReadCardData(uint32_t address, uint8_t* bytes, size_t length) {
    if (sorvik_) {
        // Each byte is looked up separately, since neighbouring addresses can lie in different
        // host memories, such as 0xFF and 0x100 on an 8051 chip. On failure the bytes before the
        // bad address are already written.
        for (size_t i = 0; i < length; ++i) {
            const uint8_t* byte = SorvikDataPointer(uint32_t(address + i));
            if (byte == nullptr) return false;
            bytes[i] = *byte;
        }
        return true;
    }
    // The length is compared with the space left, because address + length could overflow. With a
    // memory of 0x8000 bytes, address 0x7FFE accepts 2 bytes and refuses 3.
    if (!card_->memory || address > card_->MemorySize || length > card_->MemorySize - address) return false;
    std::memcpy(bytes, card_->memory + address, length);
    return true;
}

bool CardDebugger::ReadCardCode(uint32_t address, uint8_t* bytes, size_t length) const {
    // The program's code lies in card memory.
    if (!card_->memory || address > card_->MemorySize || length > card_->MemorySize - address) return false;
    std::memcpy(bytes, card_->memory + address, length);
    return true;
}

// ---- Sorvik memory ----

uint8_t* CardDebugger::ChipData(uint32_t address) {
    // Turns the chip's exception for an unmapped address into null, which the callers test.
    try {
        return card_->chip->DataPointer(address);
    } catch (const cardcomm::ExecutionException&) {
        return nullptr;
    }
}

uint8_t CardDebugger::ApplicationPage() {
    if (!sorvik_ || card_->vmType != 3) return 0;
    // Read through ChipData, because SorvikDataPointer calls this method and would recurse without
    // end.
    const uint8_t* page = ChipData(ApplicationPageBase(*card_->chip) + 256);
    return page ? *page : 0;
}

uint8_t* CardDebugger::SorvikDataPointer(uint32_t address) {
    if (address > 0xFFFF) return nullptr;
    if (card_->vmType == 7) {
        // Below the limit the chip's own data space, above it the chip's EEPROM window.
        const std::string name = card_->chip->ChipName();
        // The size test comes first so that the seventh character exists. The limit itself already
        // belongs to the EEPROM window: with 0xCC0, address 0xCBF is read directly and 0xCC0 is
        // moved.
        const uint32_t limit = name.size() > 6 && name[6] == '1' ? 0x1133 : 0xCC0;
        return ChipData(address < limit ? address : cardsim::P5CxChip::kEepromStart + address);
    }
    // Page 0x12 on a base of 0xB000 sends address 0x1234 to 0xB034. The OR can stand for an
    // addition because the low byte of each base is zero. A page number of 0 is excluded, so
    // addresses below 0x100 are left to the test that follows.
    if (const uint8_t page = ApplicationPage(); page != 0 && (address >> 8) == page)
        return ChipData(ApplicationPageBase(*card_->chip) | (address & 0xFF));
    // On the 8051 chips the card operating system keeps the program's data below 0x100 in the
    // internal RAM, beside the P-code registers; the rest is card memory.
    if (address < 0x100)
        if (auto* chip8051 = dynamic_cast<cardsim::_8051Chip*>(card_->chip.get()))
            return chip8051->internalRam + address;
    return card_->memory ? card_->memory + address : nullptr;
}

void CardDebugger::CopyPage(uint8_t* toSaved, uint32_t from, uint32_t to, const uint8_t* fromSaved) {
    for (uint32_t i = 0; i < 256; ++i) {
        // A null saved pointer selects the chip address on that side. Bytes without a host
        // location on either side are skipped, leaving the target as it was.
        const uint8_t* source = fromSaved ? fromSaved + i : ChipData(from + i);
        uint8_t* target = toSaved ? toSaved + i : ChipData(to + i);
        if (source && target) *target = *source;
    }
}

void CardDebugger::SwapInApplicationPage() {
    const uint8_t page = ApplicationPage();
    swappedPage_ = page;
    if (page == 0) return;
    const uint32_t base = ApplicationPageBase(*card_->chip);
    // The program's own page must be saved before the next copy overwrites it. For page 0x12 that
    // is 0x1200 to 0x12FF. There is one save buffer, so a second swap before the swap out would
    // lose the first page.
    CopyPage(savedPage_.data(), page * 256u, 0, nullptr);
    CopyPage(nullptr, base, page * 256u, nullptr);
}

void CardDebugger::SwapOutApplicationPage() {
    // The page swapped in, not the page byte read again: the copy may have overwritten it.
    const uint8_t page = swappedPage_;
    swappedPage_ = 0;
    if (page == 0) return;
    const uint32_t base = ApplicationPageBase(*card_->chip);
    // The application page goes back to its base first, which keeps changes made while it was
    // swapped in. Restoring the saved page first would destroy them.
    CopyPage(nullptr, page * 256u, base, nullptr);
    CopyPage(nullptr, 0, page * 256u, savedPage_.data());
}

// ---- Running --------------------------------------------------------------------------------

void CardDebugger::StepInstruction() {
    for (;;) {
        // Tested before each chip step, so a stop request also ends a program that never reaches
        // another fetch. The step comes before the fetch test, so a call made at one instruction
        // moves on to a later one.
        if (stopRequested_.load()) throw TThread::ExitException{};
        card_->chip->Step();
        if (!CallStackAvailable()) continue;
        // The pause is tested before the address range, so it can also end the step while the PC
        // is outside the program's code.
        if (request_->pause.load()) return;
        const uint32_t pc = GetPCRegister();
        if (pc >= LowestCodeAddress() && pc < HighestCodeAddress()) return;
    }
}

ExecutionState CardDebugger::Check(uint32_t address, ExecutionState pending) {
    static_cast<void>(address);
    if (stopRequested_.load()) throw platform::ThreadEndRequest{};
    // Recorded before the context test, so an interrupt that arrives while the chip is outside the
    // program's context is kept for a later fetch.
    if (pending == cardcomm::esUserInterrupt) request_->pause.store(true);
    if (!MemoryAvailable()) return cardcomm::esContinue;
    // One read of the registers per fetch: this runs for every P-code instruction.
    const std::vector<machine::RegisterValue> registers = card_->PcodeRegisters();
    StopInput input;
    input.pc = registers.at(0).value;
    // The PC is a virtual address, while CardCodeByte reads card memory by physical address.
    input.opcode = CardCodeByte(VirtualToPhysical(input.pc));
    input.sp = registers.at(1).value;
    input.breakpoint = IsBreakpoint(input.pc);
    // The opcode seen at the previous fetch is the one that has now been executed. After a CALL
    // that leads to an ENTER, executed is CALL and opcode is ENTER. It is updated before the range
    // test, so fetches outside the program's code count too.
    input.executed = nextOpcode_;
    nextOpcode_ = input.opcode;
    // The card operating system's own work outside the program stops only for a pause.
    if (input.pc < LowestCodeAddress() || input.pc >= HighestCodeAddress()) {
        if (!request_->pause.load()) return cardcomm::esContinue;
        // Only the pause can be the reason for a stop here, even if a breakpoint has the same
        // address.
        input.breakpoint = false;
    }
    if (programState_.load() != psRunning) {
        // The first fetch after loading or a reset: the program starts stopped or runs on as
        // the request says.
        programState_.store(psRunning);
        ArmStepOver(*request_, input.opcode, input.sp);
    }
    lastStop_ = CheckStop(input);
    return StopState(lastStop_);
}

void CardDebugger::Stopped(ExecutionState reason, uint32_t address) {
    static_cast<void>(reason);
    static_cast<void>(address);
    int32_t running = psRunning;
    // Only a running state becomes paused. If Stop has stored its own state in the meantime, the
    // exchange fails and that state remains.
    programState_.compare_exchange_strong(running, psPaused);
    (listener_ ? listener_ : &none_)->UpdateForm();
    {
        // The lock is taken after the listener was told, so the listener can call Resume without a
        // deadlock. A Resume that comes before the wait is not lost, because the wait looks at the
        // flag first.
        std::unique_lock lock(mutex_);
        resumed_.wait(lock, [this] { return resume_; });
        resume_ = false;
    }
    // Stop wakes the thread through Resume as well, so the flag is tested before the state is set
    // back to running.
    if (stopRequested_.load()) throw platform::ThreadEndRequest{};
    programState_.store(psRunning);
    // The request starts at this instruction: step over arms at a CALL here.
    const uint32_t pc = GetPCRegister();
    // The next fetch will report this opcode as the one executed.
    nextOpcode_ = CardCodeByte(VirtualToPhysical(pc));
    ArmStepOver(*request_, nextOpcode_, GetSPRegister());
}

void CardDebugger::Resume() {
    {
        std::lock_guard lock(mutex_);
        resume_ = true;
    }
    // Notified after the lock is released, so the woken thread need not wait for the mutex.
    resumed_.notify_all();
    VQBasicDebugger::Resume();
}

void CardDebugger::Stop() {
    // The flag is set before Resume, so that the card thread sees it on waking and ends instead of
    // running on.
    stopRequested_.store(true);
    programState_.store(psStopRequested);
    Resume();
}

// ---- Free memory ----------------------------------------------------------------------------

uint32_t heapwalk::ByteHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage, bool atLeastOne) {
    uint32_t a = start;
    // From 0x80, a byte 0x05 is a used block and leads to 0x86. A byte 0x8A there is a free block
    // of 10 and leads to 0x91. The result can lie past the end when the last block overruns it,
    // and callers compare it to find a broken chain. With atLeastOne the first header is read even
    // if start is not below end.
    for (uint32_t steps = 0; (a < end || (atLeastOne && steps == 0)) && steps < kMaxHeapSteps; ++steps) {
        const uint8_t b = d.DataByte(a);
        if (b & 0x80) {
            const uint32_t length = b & 0x7Fu;
            usage.free += length;
            usage.largest = std::max(usage.largest, length);
            a += length + 1;
        } else {
            a += uint32_t(b) + 1;
        }
    }
    return a;
}

std::pair<uint32_t, bool> heapwalk::WordHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage,
                                      bool endMark, uint16_t usedMask) {
    uint32_t c = start;
    for (uint32_t steps = 0; steps < kMaxHeapSteps; ++steps) {
        // The mark is tested before the word is read, because a word that starts with 0xFF would
        // pass for a free block.
        if (endMark && d.DataByte(c) == 0xFF) return {c, true};
        const uint16_t w = d.DataWord(c);
        uint32_t length = 0;
        // Word 0x8010 at 0x2000 is a free block of 16 bytes, and the next header is at 0x2012.
        if (w & 0x8000) {
            length = w & 0x7FFFu;
            usage.free += length;
            usage.largest = std::max(usage.largest, length);
        } else {
            // The default mask also drops bit 14, so a used header 0x4010 has length 16.
            length = w & usedMask;
        }
        c += length + 2;
        if (c > 0xFFFF) return {c, false};  // wrapped past the top of memory
        // Without an end mark the last block must finish exactly at the end. With one, getting
        // here means that the mark was not found in time.
        if (c >= end) return {c, !endMark && c == end};
    }
    return {c, false};
}

std::pair<uint32_t, bool> heapwalk::FlaggedHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end,
                                                   HeapUsage& usage) {
    uint32_t c = start;
    for (uint32_t steps = 0; steps < kMaxHeapSteps; ++steps) {
        const uint8_t flags = d.DataByte(c);
        // The mark has bit 7 set too, so it must be tested before the free bit.
        if (flags == 0xFF) return {c, true};
        // The length needs no mask, since the flags have a byte of their own.
        const uint32_t length = d.DataWord(c + 1);
        if (flags & 0x80) {
            usage.free += length;
            usage.largest = std::max(usage.largest, length);
        }
        c += length + 3;
        if (c > 0xFFFF || c >= end) return {c, false};
    }
    return {c, false};
}

void CardDebugger::FreeMemoryInfo(FreeMemoryRecord& record) {
    record = FreeMemoryRecord{};
    // Sorvik is tested first because such a card can also have type 3, which would otherwise go to
    // the Ambrel walk.
    if (sorvik_)
        SorvikFreeMemory(record);
    else if (card_->vmType == 1)
        LumetFreeMemory(record);
    else
        AmbrelFreeMemory(record);
}

void CardDebugger::LumetFreeMemory(FreeMemoryRecord& record) {
    record.application.status = HeapUsage::NoHeap;
    record.eeprom.status = HeapUsage::Unavailable;
    record.ram.status = HeapUsage::Unavailable;
    if (card_->GetState(nullptr) <= 2) return;
    const uint32_t eepromStart = card_->eepromStart, eepromEnd = card_->eepromEnd;
    const uint8_t h = DataByte(eepromStart + 33);
    bool used = false;
    // A start byte of 0 skips the scan, and the RAM heap stays unavailable. Otherwise one nonzero
    // byte from there to 255 marks the heap as in use.
    for (uint32_t a = h; h != 0 && a <= 255 && !used; ++a) used = DataByte(a) != 0;
    if (used) {
        record.ram = HeapUsage{HeapUsage::Valid, 256u - h, 0, 0};
        const uint32_t end = heapwalk::ByteHeaders(*this, h, 256, record.ram, false);
        // The chain must end exactly at 256; a block that reaches past it shows damage.
        if (end != 256) record.ram.status = HeapUsage::BrokenChain;
    }
    const uint32_t s = DataWord(eepromStart + 26);
    // The walk only adds to these fields, so they must start at zero.
    record.eeprom.free = record.eeprom.largest = 0;
    const auto [c, clean] = heapwalk::WordHeaders(*this, s, eepromEnd, record.eeprom, false);
    record.eeprom.status = clean ? HeapUsage::Valid : HeapUsage::BrokenChain;
    record.eeprom.size = c > s ? c - s : 0;
}

void CardDebugger::AmbrelFreeMemory(FreeMemoryRecord& record) {
    record.application.status = HeapUsage::NoHeap;
    bool runnable = false;
    const int state = card_->GetState(&runnable);
    const uint32_t eepromStart = card_->eepromStart, eepromEnd = card_->eepromEnd;
    const int minor = card_->vmVersion;
    uint32_t startByte = 0, endByte = 0, heapPointer = 0;
    // The version decides where the three heap fields lie relative to the EEPROM start. For a
    // version outside both groups no heap is reported.
    if (minor == 1 || minor == 2 || minor == 31) {
        startByte = eepromStart + 23, endByte = eepromStart + 25, heapPointer = eepromStart + 16;
    } else if (minor >= 3 && minor <= 9) {
        startByte = eepromStart + 31, endByte = eepromStart + 337, heapPointer = eepromStart + 24;
    } else {
        record.eeprom.status = record.ram.status = HeapUsage::Unavailable;
        return;
    }
    record.ram.status = HeapUsage::Unavailable;
    if (state > 2) {
        bool used = false;
        for (uint32_t a = 0; a <= 255 && !used; ++a) used = DataByte(a) != 0;
        if (used) {
            const uint32_t start = DataByte(startByte);
            // A stored 0 stands for 256, which does not fit in a byte.
            const uint32_t end = DataByte(endByte) ? DataByte(endByte) : 256;
            record.ram = HeapUsage{HeapUsage::Valid, end > start ? end - start : 0, 0, 0};
            // At least one header is read here, and only a walk that passes the end counts as
            // broken.
            if (heapwalk::ByteHeaders(*this, start, end, record.ram, true) > end) record.ram.status = HeapUsage::BrokenChain;
        }
    } else {
        record.eeprom.status = HeapUsage::Unavailable;
        // A card in state 2 or lower still gets its EEPROM walk if it is runnable, and the status
        // set above is then replaced.
        if (!runnable) return;
    }
    const uint32_t s = DataWord(heapPointer);
    record.eeprom.free = record.eeprom.largest = 0;
    const auto [c, clean] = heapwalk::WordHeaders(*this, s, eepromEnd, record.eeprom, true);
    record.eeprom.status = clean ? HeapUsage::Valid : HeapUsage::BrokenChain;
    // The extra 1 counts the end mark: a heap from 0x2000 with its mark at 0x20FF has 0x100 bytes.
    record.eeprom.size = c >= s ? c - s + 1 : 0;
}

// The layout of the operating system's data area is the one that the compiler writes for the
// kit's card configurations; the RAM heap's end byte is the area's last byte.
void CardDebugger::SorvikFreeMemory(FreeMemoryRecord& record) {
    record.application.status = HeapUsage::NoHeap;
    bool runnable = false;
    const int state = card_->GetState(&runnable);
    const crypto::ConfigurationDescription& config = sorvik_->description;
    const uint8_t options = config.fixedPart[field::kOptionByte];
    const uint32_t areaSize = config.Field(field::kEepsysSize) & 0xFFFF;
    const pcode::MachineModel* model = pcode::FindMachineModel(pcode::mtAmbrel, 9);
    const pcode::EepromSystemLayout* layout = model ? model->systemLayout : nullptr;
    // Without a layout or an area size the heap fields cannot be located, so both heaps are
    // reported as unavailable.
    if (layout == nullptr || areaSize == 0) {
        record.ram.status = record.eeprom.status = HeapUsage::Unavailable;
        return;
    }
    // The area lies either at the start of the EEPROM or directly below its end: an end of 0x8000
    // and a size of 0x200 put it at 0x7E00.
    const uint32_t area = (options & pcode::moSystemAreaAtTop) ? uint32_t(card_->eepromEnd) - areaSize
                                                                : uint32_t(card_->eepromStart);
    const uint32_t heapPointer = area + layout->eepromHeap;
    record.ram = HeapUsage{HeapUsage::Unavailable, 0, 0, 0};
    if (state <= 2) {
        SwapInApplicationPage();
        record.eeprom.status = HeapUsage::Unavailable;
        if (!runnable) {
            // This early return has to undo the swap as well, or the card would go on with the
            // application page in the wrong place.
            SwapOutApplicationPage();
            return;
        }
    } else {
        // Byte RAM heap (the card's frames are short) in the chip's internal RAM.
        const uint32_t start = DataByte(area + layout->ramHeap);
        const uint32_t end = DataByte(area + areaSize - 1) ? DataByte(area + areaSize - 1) : 256;
        bool used = false;
        for (uint32_t a = start; a < end && !used; ++a) used = DataByte(a) != 0;
        if (used) {
            record.ram.status = heapwalk::ByteHeaders(*this, start, end, record.ram, false) == end
                                    ? HeapUsage::Valid
                                    : HeapUsage::BrokenChain;
        }
        // The size is filled in even when the heap is unused and its status stays unavailable.
        record.ram.size = end > start ? end - start : 0;
        SwapInApplicationPage();
        record.eeprom.status = HeapUsage::Unavailable;
    }
    // The heap pointer and the chain are read with the application page swapped in, as the card
    // program sees them.
    const uint32_t s = DataWord(heapPointer);
    record.eeprom.free = record.eeprom.largest = 0;
    const auto [c, clean] = EepromBlockHeaderSize() == 3
                                ? heapwalk::FlaggedHeaders(*this, s, card_->eepromEnd, record.eeprom)
                                : heapwalk::WordHeaders(*this, s, card_->eepromEnd, record.eeprom, true);
    record.eeprom.status = clean ? HeapUsage::Valid : HeapUsage::BrokenChain;
    record.eeprom.size = c >= s ? c - s + 1 : 0;
    // The swap is undone only after the last read of the chain.
    SwapOutApplicationPage();
}

}  // namespace dbg
