// Stand-ins for what is being built: each fails with "not implemented".
#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramThread.h"

#include "cardcomm/errors/Errors.h"

namespace dbg {

namespace {
// Since this never returns, the bodies below that should yield a value need no return statement.
[[noreturn]] void NotImplemented(const char* what) {
    throw cardcomm::FatalError("not implemented: %s", what);
}
}  // namespace

// A static builder without an object to fall back on: the caller gets the exception instead of an
// empty DebugInfo.
DebugInfo DebugInfo::Build(const machine::DebugFile&) { NotImplemented("DebugInfo::Build"); }
DebugInfo DebugInfo::Read(const std::string&) { NotImplemented("DebugInfo::Read"); }
int DebugInfo::FindLineIndex(uint32_t) const { NotImplemented("FindLineIndex"); }
const SymbolRef* DebugInfo::FindOperandSymbol(uint32_t) const { NotImplemented("FindOperandSymbol"); }
CompilerInfo ReadCompilerInfo(const std::string&) { NotImplemented("ReadCompilerInfo"); }

int FindLineIndex(std::span<const LineEntry>, uint32_t) { NotImplemented("FindLineIndex"); }
bool LineChanged(RunRequest&, const LineContext&, uint32_t) { NotImplemented("LineChanged"); }
StopReason CheckStop(RunRequest&, const StopInput&, const LineContext&) { NotImplemented("CheckStop"); }
// TerminalDebugger::ExecuteRequest calls this before it hooks the trap, so with this body no
// instruction of the program is executed.
void ArmStepOver(RunRequest&, uint8_t, uint32_t) { NotImplemented("ArmStepOver"); }

// Destructors are noexcept by default, so an exception leaving this one would end the process.
// That is why CloseSourceFile has an empty body and does not throw like its neighbours.
SourceFileReader::~SourceFileReader() { CloseSourceFile(); }
void SourceFileReader::CheckSourceFiles() const { NotImplemented("CheckSourceFiles"); }
FILE* SourceFileReader::OpenSourceFile(uint32_t, uint64_t*) const { NotImplemented("OpenSourceFile"); }
void SourceFileReader::SetBasePath(const std::string&) { NotImplemented("SetBasePath"); }
// Must stay free of exceptions as long as the destructor calls it.
void SourceFileReader::CloseSourceFile() {}
// VQBasicDebugger::ClearDebugInfo calls this first, so the exception stops LoadTerminalDebugFile
// before it changes the program state or opens the image.
void SourceFileReader::ClearSources() { NotImplemented("ClearSources"); }
bool SourceFileReader::ReadLine(std::string&) { NotImplemented("ReadLine"); }
bool SourceFileReader::SkipLine() { NotImplemented("SkipLine"); }
bool SourceFileReader::Seek(uint32_t) { NotImplemented("Seek"); }
void SourceFileReader::CachePut(uint32_t, int32_t) { NotImplemented("CachePut"); }
bool SourceFileReader::CacheFind(uint32_t, int32_t&) const { NotImplemented("CacheFind"); }
int32_t SourceFileReader::LineOffset(uint32_t) { NotImplemented("LineOffset"); }

// The request must exist from construction on: StepOutOf, Pause and ExecuteRequest use request_
// without testing it.
Debugger::Debugger() : request_(std::make_unique<RunRequest>()) {}
Debugger::~Debugger() = default;
void Debugger::Run() { NotImplemented("Run"); }
void Debugger::StepInto(int) { NotImplemented("StepInto"); }
void Debugger::StepOver(int) { NotImplemented("StepOver"); }
void Debugger::StepAcross() { NotImplemented("StepAcross"); }
int32_t Debugger::LocationCode() const { NotImplemented("LocationCode"); }
// This and the next two base versions report an internal error, not "not implemented": they are
// meant to be replaced by a derived debugger such as VQBasicDebugger, so reaching one means that
// the override is absent.
void Debugger::Disassemble(const ListingRecord&, std::string&, std::string&) { VQ_INTERNAL_ERROR(); }
void Debugger::LineText(const ListingRecord&, std::string&) { VQ_INTERNAL_ERROR(); }
void Debugger::HexBytes(const ListingRecord&, std::string&) { VQ_INTERNAL_ERROR(); }
// The base debugger knows no labels. The index is left unset, so callers may use it only after a
// true result.
bool Debugger::FindLabel(uint32_t, int&) const { return false; }
bool Debugger::NextLabel(uint32_t, int&) const { return false; }
// One row per address, which agrees with the absence of labels above.
int Debugger::DisplayLineCount(uint32_t) const { return 1; }
bool Debugger::LineChanged(uint32_t) { NotImplemented("LineChanged"); }
int Debugger::FindLineIndex(uint32_t) const { NotImplemented("FindLineIndex"); }
StopReason Debugger::CheckStop(const StopInput&) { NotImplemented("CheckStop"); }
void Debugger::OpenSource(uint32_t) { NotImplemented("OpenSource"); }
bool Debugger::LocateAddress(uint32_t, int, ListingRecord*) { NotImplemented("LocateAddress"); }
void Debugger::LocateSourceLine(uint32_t, uint32_t, int, ListingRecord*) { NotImplemented("LocateSourceLine"); }
int Debugger::FillListing(int, ListingRecord*, int) { NotImplemented("FillListing"); }
void Debugger::ReadSourceLine(const ListingRecord&, std::string&) { NotImplemented("ReadSourceLine"); }
int64_t Debugger::FirstLineAddress(ListingRecord&) { NotImplemented("FirstLineAddress"); }
int64_t Debugger::NextLineAddress(ListingRecord&) { NotImplemented("NextLineAddress"); }
// ClearDebugInfo passes an empty list here, so clearing fails as well as setting.
void Debugger::SetLines(std::vector<LineEntry>) { NotImplemented("SetLines"); }
// TerminalDebugger::Check calls this while the machine runs. An exception that gets out of Run
// makes ExecuteRequest remove the trap hook and mark the program as ended.
LineContext Debugger::Context() const { NotImplemented("Context"); }

// VQBasicDebugger.cpp defines these same members with working bodies. The one-definition rule
// allows one program to link only one of the two sets.
VQBasicDebugger::VQBasicDebugger() = default;
VQBasicDebugger::~VQBasicDebugger() = default;
uint8_t VQBasicDebugger::DataByte(uint32_t) { NotImplemented("DataByte"); }
uint16_t VQBasicDebugger::DataWord(uint32_t) { NotImplemented("DataWord"); }
uint8_t VQBasicDebugger::CodeByte(uint32_t) const { NotImplemented("CodeByte"); }
uint16_t VQBasicDebugger::CodeWord(uint32_t) const { NotImplemented("CodeWord"); }
std::string VQBasicDebugger::RegistersHtml() { NotImplemented("RegistersHtml"); }
void VQBasicDebugger::StepOutOf() { NotImplemented("StepOutOf"); }
void VQBasicDebugger::Resume() { NotImplemented("Resume"); }
void VQBasicDebugger::Disassemble(const ListingRecord&, std::string&, std::string&) { NotImplemented("Disassemble"); }
void VQBasicDebugger::LineText(const ListingRecord&, std::string&) { NotImplemented("LineText"); }
void VQBasicDebugger::HexBytes(const ListingRecord&, std::string&) { NotImplemented("HexBytes"); }
bool VQBasicDebugger::FindLabel(uint32_t, int&) const { NotImplemented("FindLabel"); }
bool VQBasicDebugger::NextLabel(uint32_t, int&) const { NotImplemented("NextLabel"); }
int VQBasicDebugger::DisplayLineCount(uint32_t) const { NotImplemented("DisplayLineCount"); }
uint8_t VQBasicDebugger::InstructionLength(uint32_t) const { NotImplemented("InstructionLength"); }
void VQBasicDebugger::ArrayBounds(uint32_t, int, int16_t&, int16_t&) { NotImplemented("ArrayBounds"); }
void VQBasicDebugger::SetDebugInfo(DebugInfo) { NotImplemented("SetDebugInfo"); }
void VQBasicDebugger::ClearDebugInfo() { NotImplemented("ClearDebugInfo"); }

// Join has an empty body here, so destroying a thread object neither waits nor throws.
TThread::~TThread() { Join(); }
void TThread::Start() { NotImplemented("TThread::Start"); }
void TThread::Suspend() { NotImplemented("TThread::Suspend"); }
// VQBasicDebugger::Resume gets here only when a program thread is set. Without one it returns
// before the call.
void TThread::Resume() { NotImplemented("TThread::Resume"); }
void TThread::Join() {}
// With false StopProgramThread returns at once and leaves the program state and the thread pointer
// alone, so it never reaches the Resume that throws.
bool TThread::Running() const { return false; }
// Start throws before any thread exists, so nothing enters this body.
void TThread::Main() {}

}  // namespace dbg
