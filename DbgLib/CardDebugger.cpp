#include "DbgLib/CardDebugger.h"

#include <algorithm>
#include <cstring>

#include "errors/Errors.h"
#include "machine/ImageFileReader.h"
#include "platform/ThreadHandler.h"

namespace dbg {

using cardcomm::ExecutionState;

namespace {
constexpr uint32_t kMaxHeapSteps = 0x10000;
}  // namespace

std::unique_ptr<CardDebugger> CardDebugger::Create(const std::string& path) {
    int32_t kind = 0;
    bool configured = false;
    {
        machine::ImageFileReader reader;
        reader.Open(path, true);
        kind = reader.vmType;
        configured = !reader.configFileName.empty();
    }
    if (kind == 3 && configured) throw cardcomm::FatalError("not implemented: Sorvik card debugger");
    if (kind == 4 || kind == 5 || kind == 7) throw cardcomm::FatalError("not implemented: Sorvik card debugger");
    if (kind == 6) throw cardcomm::FatalError("not implemented: multi-application card debugger");
    if (kind != 1 && kind != 3) throw cardcomm::FileException(cardcomm::feMachineType);
    std::unique_ptr<CardDebugger> d(new CardDebugger(cardsim::CreateSelvandorMachine(path)));
    d->SetDebugInfo(DebugInfo::Read(path));
    d->SetBasePath(path);
    d->programState_.store(psStopRequested);
    return d;
}

CardDebugger::CardDebugger(std::unique_ptr<cardsim::SelvandorMachine> card) : card_(std::move(card)) {}

CardDebugger::~CardDebugger() {
    if (card_->chip) {
        card_->chip->trap.SetHook(nullptr);
        if (card_->chip->listener == this) card_->chip->listener = nullptr;
    }
}

void CardDebugger::AttachToChip() {
    card_->chip->listener = this;
    card_->chip->stopAddress = card_->fetchAddress;
    card_->chip->trap.SetHook(this);
    stopRequested_.store(false);
    programState_.store(psIdle);
}

uint32_t CardDebugger::GetPCRegister() { return card_->PcodeRegisters().at(0).value; }
uint32_t CardDebugger::GetSPRegister() { return card_->PcodeRegisters().at(1).value; }
uint32_t CardDebugger::GetFPRegister() { return card_->PcodeRegisters().at(2).value; }

bool CardDebugger::MemoryAvailable() { return card_->chip->IsUserMode(); }

bool CardDebugger::CallStackAvailable() { return card_->chip->pc == card_->fetchAddress && MemoryAvailable(); }

bool CardDebugger::ReadData(uint32_t address, uint8_t* bytes, size_t length) {
    if (!card_->memory || address > card_->MemorySize || length > card_->MemorySize - address) return false;
    std::memcpy(bytes, card_->memory + address, length);
    return true;
}

bool CardDebugger::ReadCode(uint32_t address, uint8_t* bytes, size_t length) const {
    // The program's code lies in card memory.
    if (!card_->memory || address > card_->MemorySize || length > card_->MemorySize - address) return false;
    std::memcpy(bytes, card_->memory + address, length);
    return true;
}

// ---- Running --------------------------------------------------------------------------------

void CardDebugger::StepInstruction() {
    for (;;) {
        if (stopRequested_.load()) throw TThread::ExitException{};
        card_->chip->Step();
        if (!CallStackAvailable()) continue;
        if (request_->pause.load()) return;
        const uint32_t pc = GetPCRegister();
        if (pc >= LowestCodeAddress() && pc < HighestCodeAddress()) return;
    }
}

ExecutionState CardDebugger::Check(uint32_t address, ExecutionState pending) {
    static_cast<void>(address);
    if (stopRequested_.load()) throw platform::ThreadEndRequest{};
    if (pending == cardcomm::esUserInterrupt) request_->pause.store(true);
    if (!MemoryAvailable()) return cardcomm::esContinue;
    // One read of the registers per fetch: this runs for every P-code instruction.
    const std::vector<machine::RegisterValue> registers = card_->PcodeRegisters();
    StopInput input;
    input.pc = registers.at(0).value;
    input.opcode = CodeByte(VirtualToPhysical(input.pc));
    input.sp = registers.at(1).value;
    input.breakpoint = IsBreakpoint(input.pc);
    input.executed = nextOpcode_;
    nextOpcode_ = input.opcode;
    // The card operating system's own work outside the program stops only for a pause.
    if (input.pc < LowestCodeAddress() || input.pc >= HighestCodeAddress()) {
        if (!request_->pause.load()) return cardcomm::esContinue;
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
    programState_.compare_exchange_strong(running, psPaused);
    (listener_ ? listener_ : &none_)->UpdateForm();
    {
        std::unique_lock lock(mutex_);
        resumed_.wait(lock, [this] { return resume_; });
        resume_ = false;
    }
    if (stopRequested_.load()) throw platform::ThreadEndRequest{};
    programState_.store(psRunning);
    // The request starts at this instruction: step over arms at a CALL here.
    const uint32_t pc = GetPCRegister();
    nextOpcode_ = CodeByte(VirtualToPhysical(pc));
    ArmStepOver(*request_, nextOpcode_, GetSPRegister());
}

void CardDebugger::Resume() {
    {
        std::lock_guard lock(mutex_);
        resume_ = true;
    }
    resumed_.notify_all();
    VQBasicDebugger::Resume();
}

void CardDebugger::Stop() {
    stopRequested_.store(true);
    programState_.store(psStopRequested);
    Resume();
}

// ---- Free memory ----------------------------------------------------------------------------

uint32_t heapwalk::ByteHeaders(VQBasicDebugger& d, uint32_t start, uint32_t end, HeapUsage& usage, bool atLeastOne) {
    uint32_t a = start;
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
                                      bool endMark) {
    uint32_t c = start;
    for (uint32_t steps = 0; steps < kMaxHeapSteps; ++steps) {
        if (endMark && d.DataByte(c) == 0xFF) return {c, true};
        const uint16_t w = d.DataWord(c);
        uint32_t length = 0;
        if (w & 0x8000) {
            length = w & 0x7FFFu;
            usage.free += length;
            usage.largest = std::max(usage.largest, length);
        } else {
            length = w & 0x3FFFu;
        }
        c += length + 2;
        if (c > 0xFFFF) return {c, false};  // wrapped past the top of memory
        if (c >= end) return {c, !endMark && c == end};
    }
    return {c, false};
}

void CardDebugger::FreeMemoryInfo(FreeMemoryRecord& record) {
    record = FreeMemoryRecord{};
    if (card_->vmType == 1)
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
    for (uint32_t a = h; h != 0 && a <= 255 && !used; ++a) used = DataByte(a) != 0;
    if (used) {
        record.ram = HeapUsage{HeapUsage::Valid, 256u - h, 0, 0};
        const uint32_t end = heapwalk::ByteHeaders(*this, h, 256, record.ram, false);
        if (end != 256) record.ram.status = HeapUsage::BrokenChain;
    }
    const uint32_t s = DataWord(eepromStart + 26);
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
            const uint32_t end = DataByte(endByte) ? DataByte(endByte) : 256;
            record.ram = HeapUsage{HeapUsage::Valid, end > start ? end - start : 0, 0, 0};
            if (heapwalk::ByteHeaders(*this, start, end, record.ram, true) > end) record.ram.status = HeapUsage::BrokenChain;
        }
    } else {
        record.eeprom.status = HeapUsage::Unavailable;
        if (!runnable) return;
    }
    const uint32_t s = DataWord(heapPointer);
    record.eeprom.free = record.eeprom.largest = 0;
    const auto [c, clean] = heapwalk::WordHeaders(*this, s, eepromEnd, record.eeprom, true);
    record.eeprom.status = clean ? HeapUsage::Valid : HeapUsage::BrokenChain;
    record.eeprom.size = c >= s ? c - s + 1 : 0;
}

}  // namespace dbg
