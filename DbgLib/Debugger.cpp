/*
 * Issues run and step requests, maps program addresses to source lines and lays out the listing
 * that mixes source with P-code. SetLines installs the line table, whose last entry only marks the
 * end of the code. LocateAddress and LocateSourceLine then open the source file through
 * OpenSource, which builds that file's listing index on first use. FillListing follows the index,
 * so its output depends on the file or P-code entry opened last. Requests go through the shared
 * RunRequest, whose fields are stored before Resume is called.
 */
#include "DbgLib/Debugger.h"

#include <algorithm>
#include <cstdio>

#include "DbgLib/ProgramThread.h"
#include "errors/Errors.h"

namespace dbg {

using cardcomm::FileException;

namespace {
// At most this many instructions are walked in one line range, so that a damaged line table
// cannot keep a walk going.
constexpr int kMaxInstructionsInRange = 0x10000;
}  // namespace

Debugger::Debugger() : request_(std::make_unique<RunRequest>()) {}
Debugger::~Debugger() = default;

// ---- Run and step requests ------------------------------------------------------------------

void Debugger::Run() {
    // The request is complete before Resume, so a program that continues at once does not see the
    // code of the previous command.
    request_->stepFrame.store(0);
    request_->code.store(rcRun);
    Resume();
}

// Steps by line when the current address has a source line, else by instruction. An exception from
// LocateAddress, such as a missing source file, leaves before Resume, so the program is not
// resumed.
void Debugger::StepInto(int viewMode) {
    request_->stepFrame.store(0);
    request_->viewMode.store(viewMode);
    // The call is made for its side effect as well: it stores the file, line and address range of
    // the current line in the request. No record is needed, hence the null.
    if (viewMode == vmSource && LocateAddress(GetExecutionAddress(), vmSource, nullptr)) {
        request_->code.store(rcStepIntoLine);
    } else {
        request_->code.store(rcStepIntoInstruction);
        // No line is being stepped here, so the number left by an earlier line step is replaced
        // with -1.
        request_->line.store(-1);
    }
    Resume();
}

void Debugger::StepOver(int viewMode) {
    request_->stepFrame.store(0);
    request_->viewMode.store(viewMode);
    // As in StepInto, this also stores the range of the line being stepped over.
    if (viewMode == vmSource && LocateAddress(GetExecutionAddress(), vmSource, nullptr)) {
        request_->code.store(rcStepOverLine);
    } else {
        request_->code.store(rcStepOverInstruction);
        request_->line.store(-1);
    }
    Resume();
}

void Debugger::StepAcross() {
    // Unlike the other steps this one has no view mode and leaves the line fields of the request
    // as they were.
    request_->stepFrame.store(0);
    request_->code.store(rcStepAcross);
    Resume();
}

LineContext Debugger::Context() const { return {std::span<const LineEntry>(lines_), request_->lineFile.load()}; }

bool Debugger::LineChanged(uint32_t address) { return dbg::LineChanged(*request_, Context(), address); }

int Debugger::FindLineIndex(uint32_t address) const {
    return dbg::FindLineIndex(std::span<const LineEntry>(lines_), address);
}

StopReason Debugger::CheckStop(const StopInput& input) { return dbg::CheckStop(*request_, input, Context()); }

void Debugger::SetLines(std::vector<LineEntry> lines) {
    lines_ = std::move(lines);
    // The old pointer led into the replaced table and would dangle. The highest address is that of
    // the end mark: entries at 0, 4 and 9 give a range of 0 to 9.
    currentLineEntry_ = nullptr;
    lowest_ = lines_.empty() ? 0 : lines_.front().address;
    highest_ = lines_.empty() ? 0 : lines_.back().address;
}

// ---- Listing --------------------------------------------------------------------------------

void Debugger::Disassemble(const ListingRecord&, std::string&, std::string&) { VQ_INTERNAL_ERROR(); }
void Debugger::LineText(const ListingRecord&, std::string&) { VQ_INTERNAL_ERROR(); }
void Debugger::HexBytes(const ListingRecord&, std::string&) { VQ_INTERNAL_ERROR(); }
// With these three defaults a listing has no label lines and counts one display line for each
// instruction.
bool Debugger::FindLabel(uint32_t, int&) const { return false; }
bool Debugger::NextLabel(uint32_t, int&) const { return false; }
int Debugger::DisplayLineCount(uint32_t) const { return 1; }

namespace {

// The first address after an entry's range: the next entry of the line table, or for the
// stand-in entry of a single instruction, that instruction's end.
uint32_t RangeEnd(const std::vector<LineEntry>& lines, const LineEntry* entry, const LineEntry& pseudo,
                  uint32_t pseudoEnd) {
    if (entry == &pseudo) return pseudoEnd;
    const size_t index = size_t(entry - lines.data());
    return index + 1 < lines.size() ? lines[index + 1].address : entry->address;
}

}  // namespace

// Steps over the instructions of [start, end): calls `each` with each address, at most
// kMaxInstructionsInRange times.
template <typename F>
static void ForEachInstruction(const Debugger& d, uint32_t start, uint32_t end, F each) {
    // An instruction is visited if it starts before the end, even when its bytes reach past it.
    // The callback stops the walk by returning false.
    int steps = 0;
    for (uint32_t a = start; a < end && steps < kMaxInstructionsInRange; ++steps) {
        if (!each(a)) return;
        const uint8_t length = d.InstructionLength(a);
        // A length of 0 counts as 1, so the walk moves forward on bytes it cannot measure: from 10
        // with lengths 3 and 0 it visits 10, 13 and then 14.
        a += length ? length : 1;
    }
}

void Debugger::OpenSource(uint32_t fileIndex) {
    if (fileIndex >= files_.size()) throw FileException(cardcomm::feSourceNotFound);
    // Nothing to do when this file is already the current one and its contents are at hand, either
    // as an open handle or in the buffer.
    if (currentFile_ == fileIndex && (file_ || !buffer_.empty())) return;
    uint64_t time = 0;
    FILE* f = OpenSourceFile(fileIndex, &time);
    if (!f) throw FileException(cardcomm::feSourceNotFound);
    // The old file is closed only once the new one has been opened, so a missing file leaves the
    // current one in place. A file that turns out to be out of date does not: by then the old one
    // is gone.
    CloseSourceFile();
    if (time != files_[fileIndex].modificationTime) {
        // The handle has not been handed to file_ yet, so it must be closed here before the
        // exception.
        std::fclose(f);
        throw FileException(cardcomm::feOutOfDate);
    }
    currentFile_ = uint16_t(fileIndex);
    cacheWrite_ = cacheOldest_ = 0;
    // Whole-file mode copies the contents into buffer_ and gives up the handle; otherwise file_
    // keeps it open. Code that reads the source has to handle both forms.
    if (wholeFile_) {
        buffer_.clear();
        uint8_t chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) buffer_.insert(buffer_.end(), chunk, chunk + n);
        if (std::ferror(f)) buffer_.clear();
        std::fclose(f);
        readPosition_ = 0;
    } else {
        file_ = f;
    }
    SourceFileRecord& record = files_[fileIndex];
    // The index needs the file open, because it may have to count the lines. It is built once and
    // kept in the file's record, so a return to the file reuses it.
    if (!record.indexBuilt) BuildListingIndex(fileIndex);
    displayLineCount_ = record.displayLines;
}

// Links the file's line entries in line order and gives each its place in the mixed listing. It
// writes into the entries of lines_ themselves, so replacing the table discards the links.
void Debugger::BuildListingIndex(uint32_t fileIndex) {
    SourceFileRecord& record = files_[fileIndex];
    std::vector<LineEntry*> sorted;
    for (LineEntry& e : lines_)
        if (e.fileIndex == fileIndex && &e != &lines_.back()) sorted.push_back(&e);
    // The table is in address order and the stable sort keeps that order among entries of one
    // line. FillListing and NextLineAddress therefore meet the pieces of a line by rising address.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LineEntry* a, const LineEntry* b) { return a->line < b->line; });
    // A negative count means the debug file did not give one. Otherwise the recorded count and
    // offsets are used and the text is not scanned.
    if (record.lineCount < 0) {
        // Count the lines and find the offsets of the entries' lines.
        Seek(0);
        int64_t count = 0;
        uint32_t longest = 0;
        int32_t offset = 0;
        size_t next = 0;
        for (;;) {
            // The line is counted before it is read, so the text after the last line break is a
            // line too, even if empty: "a\nb\n" has three lines, at offsets 0, 2 and 4. Entries
            // are sorted by line, so a single index moves along with the count.
            ++count;
            while (next < sorted.size() && sorted[next]->line < uint32_t(count)) ++next;
            for (size_t i = next; i < sorted.size() && sorted[i]->line == uint32_t(count); ++i)
                sorted[i]->fileOffset = uint32_t(offset);
            const int32_t start = offset;
            bool ended = false;
            for (;;) {
                int c = EOF;
                if (file_)
                    c = std::fgetc(file_);
                else if (readPosition_ < buffer_.size())
                    c = buffer_[readPosition_++];
                if (c == EOF) {
                    ended = true;
                    break;
                }
                ++offset;
                if (c == '\n') break;
            }
            // The length includes the line break character.
            longest = std::max(longest, uint32_t(offset - start));
            if (ended) break;
        }
        record.lineCount = count;
        record.longestLine = longest;
        Seek(0);
    }
    uint32_t display = 0;
    record.ownsNoLineEntry = sorted.empty();
    record.firstLineEntry = sorted.empty() ? nullptr : sorted.front();
    for (size_t i = 0; i < sorted.size(); ++i) {
        LineEntry* e = sorted[i];
        e->displayLine = display + e->line;
        // DisplayLineCount has to agree with the number of lines FillListing emits for an
        // instruction, or the positions computed here drift from the listing. The pseudo end of 0
        // is not used, as these entries come from the table.
        ForEachInstruction(*this, e->address, RangeEnd(lines_, e, pseudoEntry_, 0), [&](uint32_t a) {
            display += uint32_t(DisplayLineCount(a));
            return true;
        });
        e->nextSameFile = i + 1 < sorted.size() ? sorted[i + 1] : nullptr;
    }
    record.displayLines = display + uint32_t(record.lineCount);
    record.indexBuilt = true;
}

// The display line of `address` within the P-code of an entry, counted from the entry's line.
uint32_t Debugger::PcodeLinesBefore(const LineEntry* entry, uint32_t address) const {
    uint32_t lines = 0;
    ForEachInstruction(*this, entry->address, address, [&](uint32_t a) {
        lines += uint32_t(DisplayLineCount(a));
        return true;
    });
    return lines;
}

// A label is listed above its instruction, so an address that has one is represented by the label
// line, and the instruction length is then left at its default.
void Debugger::InstructionRecord(uint32_t address, int32_t displayLine, ListingRecord& record) const {
    record = ListingRecord{};
    record.displayLine = displayLine;
    record.address = record.lastAddress = address;
    int label = 0;
    if (FindLabel(address, label)) {
        record.kind = lkLabel;
        record.labelIndex = uint32_t(label);
    } else {
        record.kind = lkInstruction;
        record.instructionLength = InstructionLength(address);
    }
}

void Debugger::PcodeOnlyDocument(LineEntry* entry, uint32_t address) {
    if (!entry) {
        pseudoEntry_ = LineEntry{};
        pseudoEntry_.address = address;
        pseudoEntry_.fileIndex = NoSourceLine;
        const uint8_t length = InstructionLength(address);
        pseudoEnd_ = address + (length ? length : 1);
        entry = &pseudoEntry_;
    }
    currentLineEntry_ = entry;
    // This document has no source line above the code, so numbering starts at 1. LocateAddress
    // passes only null or an entry without a source line, so no position set by BuildListingIndex
    // is overwritten.
    entry->displayLine = 1;
    displayLineCount_ = PcodeLinesBefore(entry, RangeEnd(lines_, entry, pseudoEntry_, pseudoEnd_));
}

// Answers false when the address has no source line and the view needs one; in the P-code-only
// view such an address gets its own document instead. A line whose source is marked as not
// available throws. The record may be null if only the side effects are wanted.
bool Debugger::LocateAddress(uint32_t address, int viewMode, ListingRecord* record) {
    const int index = FindLineIndex(address);
    LineEntry* entry = index < 0 ? nullptr : &lines_[size_t(index)];
    if (!entry || entry->fileIndex == NoSourceLine) {
        CloseSourceFile();
        if (viewMode != vmPcodeOnly) return false;
        PcodeOnlyDocument(entry, address);
        if (record) InstructionRecord(address, int32_t(1 + PcodeLinesBefore(currentLineEntry_, address)), *record);
        return true;
    }
    if (entry->fileIndex == SourceNotAvailable) throw FileException(cardcomm::feSourceNotFound);
    if (viewMode == vmSource || viewMode == vmSourceWithPcode) {
        OpenSource(entry->fileIndex);
        request_->lineFile.store(entry->fileIndex);
        request_->line.store(int32_t(entry->line));
        request_->lineStart.store(entry->address);
        // The entry after this one exists, since its address is what ends the found range. lineEnd
        // is exclusive, whereas lastAddress in a record is the last address inside the range.
        request_->lineEnd.store(lines_[size_t(index) + 1].address);
    }
    if (record) {
        if (viewMode == vmSource) {
            *record = ListingRecord{};
            record->kind = lkSource;
            record->displayLine = int32_t(entry->line);
            record->lineNumber = entry->line;
            record->fileOffset = int32_t(entry->fileOffset);
            record->entry = entry;
            record->address = entry->address;
            record->lastAddress = lines_[size_t(index) + 1].address - 1;
        } else {
            InstructionRecord(address, int32_t(entry->displayLine + 1 + PcodeLinesBefore(entry, address)), *record);
        }
    }
    return true;
}

void Debugger::LocateSourceLine(uint32_t fileIndex, uint32_t line, int viewMode, ListingRecord* record) {
    OpenSource(fileIndex);
    const SourceFileRecord& file = files_[fileIndex];
    if (line == 0) {
        for (const LineEntry& e : lines_)
            if (e.fileIndex == fileIndex && &e != &lines_.back()) {
                LocateAddress(e.address, viewMode, record);
                return;
            }
        line = 1;
    }
    const LineEntry* best = nullptr;
    // The bound leaves out the end mark, so an entry chosen here has a successor, and index + 1
    // below is valid.
    for (size_t i = 0; i + 1 < lines_.size(); ++i) {
        const LineEntry& e = lines_[i];
        if (e.fileIndex != fileIndex) continue;
        // An exact match ends the search; if the line has several entries this is the one with the
        // lowest address.
        if (e.line == line) {
            best = &e;
            break;
        }
        if (!best || (e.line < line && e.line > best->line) || (best->line > line && e.line > line && e.line < best->line))
            best = &e;
    }
    if (!best) {
        // Without code there are no P-code lines, so the listing is as long as the file.
        displayLineCount_ = uint32_t(std::max<int64_t>(file.lineCount, 0));
        if (record) {
            *record = ListingRecord{};
            record->kind = lkSource;
            record->displayLine = 1;
            record->lineNumber = 1;
            record->fileOffset = 0;
        }
        if (!record) return;
    }
    if (!record) return;
    ListingRecord r;
    r.kind = lkSource;
    if (best && best->line <= line) {
        r.lineNumber = best->line;
        r.fileOffset = int32_t(best->fileOffset);
        r.entry = best;
        r.address = best->address;
        const size_t index = size_t(best - lines_.data());
        r.lastAddress = lines_[index + 1].address - 1;
        r.displayLine = viewMode == vmSource ? int32_t(best->line) : int32_t(best->displayLine);
        if (viewMode != vmSource && best->line < line)
            r.displayLine += int32_t(PcodeLinesBefore(best, lines_[index + 1].address));
    } else {
        r.lineNumber = 1;
        r.fileOffset = 0;
        r.displayLine = 1;
    }
    // Moves on line by line from the starting point. A negative offset ends the walk, so a line
    // past the end of the file yields the last line that could be placed.
    while (r.lineNumber < line) {
        const int32_t offset = LineOffset(r.lineNumber + 1);
        if (offset < 0) break;
        r = ListingRecord{.kind = lkSource, .displayLine = r.displayLine + 1, .lineNumber = r.lineNumber + 1, .fileOffset = offset};
    }
    *record = r;
}

// Returns the full number of lines even if the array is shorter: with 12 lines and a maximum of
// 10, ten records are written and 12 is returned. A maximum of 0 therefore just counts.
int Debugger::FillListing(int viewMode, ListingRecord* records, int maximum) {
    int count = 0;
    auto emit = [&](ListingRecord r) {
        // The running count overrides whatever display line the record had.
        r.displayLine = count + 1;
        if (count < maximum) records[count] = r;
        ++count;
    };
    auto emitPcode = [&](const LineEntry* entry, uint32_t end) {
        ForEachInstruction(*this, entry->address, end, [&](uint32_t a) {
            // Labels come first, then the instruction, then its continuation lines, all with the
            // same address.
            int label = 0;
            if (FindLabel(a, label)) {
                do {
                    ListingRecord r{.kind = lkLabel, .address = a, .lastAddress = a};
                    r.labelIndex = uint32_t(label);
                    emit(r);
                } while (NextLabel(a, label));
            }
            const uint8_t length = InstructionLength(a);
            ListingRecord r{.kind = lkInstruction, .address = a, .lastAddress = a};
            r.instructionLength = length;
            emit(r);
            // Bytes are shown three to a line, so an instruction of 8 bytes gets two continuation
            // lines, at offsets 3 and 6.
            if (ShowsInstructionBytes())
                for (uint32_t o = 3; o < length; o += 3) {
                    ListingRecord c{.kind = lkContinuation, .address = a, .lastAddress = a};
                    c.byteOffset = o;
                    emit(c);
                }
            return true;
        });
    };
    if (viewMode == vmPcodeOnly) {
        if (currentLineEntry_)
            emitPcode(currentLineEntry_, RangeEnd(lines_, currentLineEntry_, pseudoEntry_, pseudoEnd_));
    } else if (currentFile_ != NoFile) {
        const SourceFileRecord& file = files_[currentFile_];
        // Walks the file's lines and its linked entries side by side; both are in line order, so
        // one pass is enough.
        const LineEntry* next = file.firstLineEntry;
        int64_t previousLine = -1;
        for (uint32_t line = 1; line <= uint64_t(std::max<int64_t>(file.lineCount, 0)); ++line) {
            bool shown = false;
            while (next && next->line <= line) {
                const uint32_t end = RangeEnd(lines_, next, pseudoEntry_, 0);
                if (int64_t(next->line) != previousLine && !shown) {
                    ListingRecord r{.kind = lkSource, .address = next->address, .lastAddress = end - 1};
                    r.entry = next;
                    r.lineNumber = line;
                    r.fileOffset = int32_t(next->fileOffset);
                    emit(r);
                    shown = true;
                }
                previousLine = next->line;
                if (viewMode == vmSourceWithPcode) emitPcode(next, end);
                next = next->nextSameFile;
            }
            if (!shown) {
                // A line without code has no entry to supply its offset, so it is looked up in the
                // file; a negative answer ends the listing.
                const int32_t offset = LineOffset(line);
                if (offset < 0) break;
                ListingRecord r{.kind = lkSource};
                r.lineNumber = line;
                r.fileOffset = offset;
                emit(r);
            }
        }
    }
    // The rest of the array is filled, so the caller finds no stale records after the last line.
    for (int i = count; i < maximum; ++i) records[i] = ListingRecord{.kind = lkFiller, .displayLine = i + 1};
    return count;
}

void Debugger::ReadSourceLine(const ListingRecord& record, std::string& text) {
    // The order matters: ReadLine reads from wherever Seek has put the position.
    if (record.fileOffset < 0 || !Seek(uint32_t(record.fileOffset)) || !ReadLine(text))
        text = "*** Source not available ***";
}

// Starts a walk over the addresses of a listing line, which NextLineAddress continues until it
// gives -1. The cursors live in the record, so the same record must be passed to both. A label or
// instruction line has one address, and a source line without code has none.
int64_t Debugger::FirstLineAddress(ListingRecord& record) {
    switch (record.kind) {
    case lkLabel:
    case lkInstruction:
        record.entryCursor = nullptr;
        return record.address;
    case lkSource:
        if (!record.entry) return -1;
        record.entryCursor = record.entry;
        record.addressCursor = record.entry->address;
        return record.addressCursor;
    default:
        return -1;
    }
}

int64_t Debugger::NextLineAddress(ListingRecord& record) {
    if (record.kind != lkSource || !record.entryCursor) return -1;
    const uint8_t length = InstructionLength(record.addressCursor);
    record.addressCursor += length ? length : 1;
    if (record.addressCursor < RangeEnd(lines_, record.entryCursor, pseudoEntry_, pseudoEnd_))
        return record.addressCursor;
    // A line's code may lie in separate ranges. If one line has entries for 10 to 13 and 30 to 32,
    // with two instructions of 2 bytes and one of 3, the walk gives 10, 12, 30 and then -1.
    // Entries of one line are neighbours in the list, so the first different line ends it.
    const LineEntry* next = record.entryCursor->nextSameFile;
    if (next && next->line == record.entryCursor->line) {
        record.entryCursor = next;
        record.addressCursor = next->address;
        return record.addressCursor;
    }
    // Clearing the cursor makes further calls answer -1 as well.
    record.entryCursor = nullptr;
    return -1;
}

// Packs the view and its document into one number, with 0 for no document. File index 2 gives 3 in
// the source view and 0x40000003 in the mixed view; table entry 2 in the P-code-only view gives
// -0x7FFFFFFE. The ranges stay apart because file indexes are 16-bit and P-code codes are
// negative.
int32_t Debugger::LocationCode() const {
    const int32_t mode = request_->viewMode.load();
    if (mode == vmPcodeOnly) {
        if (!currentLineEntry_) return 0;
        const int64_t index = currentLineEntry_ == &pseudoEntry_ ? int64_t(lines_.size())
                                                                  : int64_t(currentLineEntry_ - lines_.data());
        return int32_t(index - 0x80000000LL);
    }
    if (currentFile_ == NoFile) return 0;
    if (mode == vmSource) return int32_t(currentFile_) + 1;
    if (mode == vmSourceWithPcode) return int32_t(currentFile_) + 0x40000001;
    return 0;
}

}  // namespace dbg
