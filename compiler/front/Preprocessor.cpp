// The pre-processor: directive lines of the source input. Conditional compilation keeps two
// depths: D, the number of open #If levels, and A, the number of open levels whose current branch
// is taken; a line is compiled exactly when A equals D.
#include "compiler/back/BackEnd.h"
#include "platform/FileNames.h"
#include "platform/IntelHex.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/RunTime.h"
#include "compiler/front/SourceInput.h"

#include "errors/Errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

using pcode::CardOption;
namespace compiler {

namespace {

// Selects the evaluator that DoIf and DoElseIf call. They take it as a plain int, and a value
// other than the first two runs EvaluateIfNotDef.
enum ConditionForm { formExpression, formDefined, formNotDefined };

}  // namespace

// The conditional words come before the test of the two depths, because lines that are not
// compiled must still open, switch and close levels. Trying If ahead of IfDef works only as long
// as MatchWord takes whole words.
void SourceInput::ProcessDirective()
{
    if (MatchWord("If"))
        return DoIf(formExpression);
    if (MatchWord("IfDef"))
        return DoIf(formDefined);
    if (MatchWord("IfNotDef"))
        return DoIf(formNotDefined);
    if (MatchWord("Else"))
        return DoElse();
    if (MatchWord("ElseIf"))
        return DoElseIf(formExpression);
    if (MatchWord("ElseIfDef"))
        return DoElseIf(formDefined);
    if (MatchWord("ElseIfNotDef"))
        return DoElseIf(formNotDefined);
    if (MatchWord("EndIf"))
        return DoEndIf();
    // Reading End uses it up, so the result is kept: End If must close a level even in skipped
    // text, while End LibData is handled further down, only in compiled text.
    bool end = MatchWord("End");
    if (end && MatchWord("If"))
        return DoEndIf();
    // From here on a directive has an effect only in compiled text. With D = 2 and A = 1, an
    // Include in the untaken branch is passed over without opening anything.
    if (activeDepth_ != depth_) {
        SkipRestOfLine();
        return;
    }
    if (end) {
        if (!MatchWord("LibData"))
            ReportFatalError(c_, 42);
        // This must stay the same condition as the one that counts LibData up in
        // ProcessOtherDirective, or the nesting count would drift. The test for zero keeps the
        // count from going negative.
        if (c_.machine.type == mtAmbrel && !(c_.machine.fromConfiguration && c_.machine.version != 0)) {
            if (c_.options.libDataNesting == 0)
                ReportFatalError(c_, 51);
            c_.options.libDataNesting--;
        }
        return;
    }
    ProcessOtherDirective();
}

// Runs only for compiled lines. A word that matches is consumed, and a line that matches nothing
// falls through to error 42 at the end.
void SourceInput::ProcessOtherDirective()
{
    if (MatchWord("Include"))
        return IncludeDirective();
    if (MatchWord("Library")) {
        if (listingPass_)
            return SkipRestOfLine();
        if (c_.machine.type == mtTerminal)
            ReportFatalError(c_, 375);
        // Relies on the order of the machine type enumeration: a type placed after mtAmbrel is
        // refused here.
        if (c_.machine.type > mtAmbrel)
            ReportFatalError(c_, 376);
        if (c_.machine.type == mtAmbrel && c_.machine.fromConfiguration && c_.machine.version != 0)
            return SkipRestOfLine();
        return LibraryDirective();
    }
    if (MatchWord("LibData")) {
        if (c_.machine.type == mtAmbrel && !(c_.machine.fromConfiguration && c_.machine.version != 0))
            c_.options.libDataNesting++;
        return;
    }
    if (MatchWord("List")) {
        // The listing was still off when this line was read, so the List line is printed here. If
        // the listing is already on, nothing extra is written.
        if (listingPass_ && !listingOn_)
            fprintf(listing_, "%6lu  %s\n", static_cast<unsigned long>(current_->lineNumber),
                    line_);
        listingOn_ = true;
        return;
    }
    if (MatchWord("NoList")) {
        listingOn_ = false;
        return;
    }
    if (MatchWord("Error"))
        ReportFatalError(c_, 39, line_);
    if (MatchWord("Message")) {
        // Both passes reach this line, but the text is reported only outside the listing pass, so
        // it appears once.
        if (!listingPass_)
            ReportText(c_, line_);
        return SkipRestOfLine();
    }
    if (MatchWord("Stack"))
        return StackDirective();
    if (MatchWord("Heap"))
        return HeapDirective();
    if (MatchWord("State"))
        return StateDirective();
    if (MatchWord("Files"))
        return FilesDirective();
    if (MatchWord("BWT"))
        return BwtDirective();
    if (MatchWord("Pragma") || MatchWord("Option")) {
        if (listingPass_)
            return SkipRestOfLine();
        return PragmaDirective();
    }
    ReportFatalError(c_, 42);
}

// ---- Conditional compilation -------------------------------------------------------------------

bool SourceInput::TakeRecordedCondition(int line)
{
    // The listing pass replays the results in the order the compile pass recorded them, so both
    // passes must evaluate the same conditions. Running out of entries means they have diverged,
    // and compilation stops.
    if (replayed_ >= conditions_.size())
        ReportFatalError(c_, 409, "Input", line);
    // The condition is not parsed again, so its text has to be skipped by hand.
    SkipRestOfLine();
    return conditions_[replayed_++] != 0;
}

// Only conditions that were really evaluated get an entry. Those in skipped text have none, and
// the replay leaves them out by the same depth tests.
void SourceInput::RecordCondition(bool result)
{
    conditions_.push_back(result ? 1 : 0);
}

bool SourceInput::EvaluateIfCondition()
{
    if (listingPass_)
        return TakeRecordedCondition(956);
    ConstantValue value = ParseConstantValue(c_);
    // A Single is compared as a floating-point number, so 0.5 counts as true; other kinds use the
    // integer value.
    bool result = value.kind == dkSingle ? value.single != 0.0f : value.value != 0;
    RecordCondition(result);
    return result;
}

bool SourceInput::EvaluateIfDef()
{
    if (listingPass_)
        return TakeRecordedCondition(994);
    // A constant symbol (Const, -D or a predefined machine symbol) counts as defined; any other
    // name as not defined.
    bool defined = false;
    if (Accept(tkConstant))
        defined = true;
    else if (!AcceptDefinedName())
        ReportFatalError(c_, 46);
    RecordCondition(defined);
    return defined;
}

// EvaluateIfDef records its own result, which is then overwritten with the negated one. For an
// unknown name it appends 0 and returns false; the entry becomes 1 and the result true. The
// listing pass must return before this, because the recorded value is already negated.
bool SourceInput::EvaluateIfNotDef()
{
    if (listingPass_)
        return TakeRecordedCondition(994);
    bool defined = EvaluateIfDef();
    conditions_.back() = defined ? 0 : 1;
    return !defined;
}

// Opens a level. Its entry in levels_ is 0 while no branch has been taken, 1 once one has, and 2
// after Else. DoIf passes true only when A equals D, so A cannot overtake D.
void SourceInput::PushIf(bool condition)
{
    depth_++;
    if (static_cast<size_t>(depth_) >= levels_.size()) {
        // Storage grows 16 levels beyond the present depth: reaching depth 20 with full storage
        // reserves 36 entries.
        if (static_cast<size_t>(depth_) >= levels_.capacity())
            levels_.reserve(static_cast<size_t>(depth_) + 1 + 15);
        levels_.resize(static_cast<size_t>(depth_) + 1);
    }
    // DoEndIf leaves the old entry in place, so a level reopened at the same depth must be reset
    // or it would inherit the state of the block before it.
    levels_[static_cast<size_t>(depth_)] = 0;
    if (condition) {
        activeDepth_++;
        levels_[static_cast<size_t>(depth_)] = 1;
    }
}

// In skipped text the condition is neither parsed nor recorded, so names unknown there cause no
// error, but the level is still pushed so that its EndIf finds a partner.
void SourceInput::DoIf(int form)
{
    bool condition = false;
    if (activeDepth_ == depth_) {
        condition = form == formExpression ? EvaluateIfCondition()
                    : form == formDefined  ? EvaluateIfDef()
                                           : EvaluateIfNotDef();
    } else {
        SkipRestOfLine();
    }
    PushIf(condition);
}

void SourceInput::DoElse()
{
    int32_t& state = levels_[static_cast<size_t>(depth_)];
    if (state == 2)
        ReportFatalError(c_, 108);
    // A branch being compiled ends here, so A drops to D - 1. If no branch was taken and only this
    // level is inactive, the Else branch starts. In the remaining cases A stays: with D = 2 and A
    // = 0 an outer level is skipped, and Else must not wake the inner one.
    if (activeDepth_ == depth_)
        activeDepth_ = depth_ - 1;
    else if (state == 0 && activeDepth_ == depth_ - 1)
        activeDepth_ = depth_;
    // State 2 makes a further Else or ElseIf on this level end in error 108.
    state = 2;
}

void SourceInput::ElseIfStep(bool condition)
{
    int32_t& state = levels_[static_cast<size_t>(depth_)];
    if (state == 2)
        ReportFatalError(c_, 108);
    // Leaving a taken branch keeps state 1, which stops DoElseIf from evaluating later conditions
    // of this level.
    if (activeDepth_ == depth_) {
        activeDepth_ = depth_ - 1;
    } else if (condition) {
        // DoElseIf yields true only when A is D - 1, so this step makes A equal D again.
        activeDepth_++;
        state = 1;
    }
}

void SourceInput::DoElseIf(int form)
{
    bool condition = false;
    // The condition is evaluated only if no branch of this level was taken and the enclosing
    // levels are all active. After Else the state is 2, so the text is skipped and ElseIfStep
    // reports the misplaced ElseIf.
    if (levels_[static_cast<size_t>(depth_)] == 0 && activeDepth_ == depth_ - 1) {
        condition = form == formExpression ? EvaluateIfCondition()
                    : form == formDefined  ? EvaluateIfDef()
                                           : EvaluateIfNotDef();
    } else {
        SkipRestOfLine();
    }
    ElseIfStep(condition);
}

void SourceInput::DoEndIf()
{
    if (depth_ == 0)
        ReportFatalError(c_, 106);
    // A falls only if this level was being compiled. With D = 2 and A = 1 it stays, and after D
    // drops to 1 the two are equal and compiling resumes.
    if (activeDepth_ == depth_)
        activeDepth_--;
    depth_--;
}

// ---- Compiler-wide values ----------------------------------------------------------------------

void SourceInput::StackDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    int16_t n = ParseIntegerConstant(c_);
    // -1 stands for a size not given yet, so the first value stands and later ones are parsed but
    // ignored.
    if (c_.options.stackSize != -1)
        return;
    if (n < 0 || (n > 255 && !c_.machine.wideDataAddresses))
        ReportFatalError(c_, 48);
    // A size below the machine's minimum is raised with a warning: with a minimum of 32, a request
    // for 10 gives 32.
    if (static_cast<uint32_t>(n) < c_.machine.minimumStack) {
        ReportWarning(c_, 8, static_cast<int>(c_.machine.minimumStack));
        n = static_cast<int16_t>(c_.machine.minimumStack);
    }
    c_.options.stackSize = n;
}

void SourceInput::HeapDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    if (c_.machine.type != mtPluvane)
        ReportFatalError(c_, 11);
    int16_t n = ParseIntegerConstant(c_);
    // Set even when the size was fixed before, so the request is remembered although the number is
    // ignored.
    c_.options.heapRequested = true;
    if (c_.options.heapSize != -1)
        return;
    if (n < 0)
        ReportFatalError(c_, 10);
    c_.options.heapSize = n;
}

void SourceInput::StateDirective()
{
    if (c_.machine.type == mtTerminal)
        ReportFatalError(c_, 22);
    if (listingPass_)
        return SkipRestOfLine();
    CardState state;
    if (MatchWord("LOAD"))
        state = stateLoad;
    else if (MatchWord("PERS"))
        state = statePers;
    else if (MatchWord("TEST"))
        state = stateTest;
    else if (MatchWord("RUN"))
        state = stateRun;
    else
        ReportFatalError(c_, 23);
    // Checked before the stored state is looked at, so PERS on an unsuitable file system is
    // refused even where an earlier setting would win.
    if (state == statePers && c_.machine.fileSystem != fsPluvane)
        ReportFatalError(c_, 24);
    if (c_.options.cardState == stateNotGiven)
        c_.options.cardState = state;
}

void SourceInput::FilesDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    if (c_.machine.filesPlace == 0xFFFF)
        ReportFatalError(c_, 287);
    int32_t n = ParseLongConstant(c_);
    if (n < 0 || n > 16)
        ReportFatalError(c_, 288);
    c_.options.filesCount = n;
}

void SourceInput::BwtDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    const int32_t bwt = ParseLongConstant(c_);
    SetBwt(c_, bwt);
    c_.options.blockWaitingTime = bwt;
}

// ---- Pragmas -----------------------------------------------------------------------------------

void SourceInput::PragmaDirective()
{
    if (MatchWord("NoLibCheck")) {
        c_.options.noLibraryCheck = true;
        return;
    }
    uint16_t start = position_;
    if (MatchChars("T=")) {
        position_ = start;
        return PragmaProtocols(c_);
    }
    if (MatchWord("ATR"))
        return PragmaAtr();
    if (MatchWord("ATS"))
        return PragmaAts();
    if (MatchWord("ABSBUG")) {
        c_.options.absWorkaround = 1;
        return;
    }
    if (MatchWord("NOABSBUG")) {
        c_.options.absWorkaround = 2;
        return;
    }
    bool enable = MatchWord("ENABLE");
    if (enable || MatchWord("DISABLE")) {
        if (!MatchWord("LONG") || !MatchWord("COMMAND"))
            ReportFatalError(c_, 75);
        // CommandCall::ParseArguments casts this number to LongMode, so 1 and 2 must keep matching
        // that enumeration.
        c_.options.defaultLongCommand = enable ? 2 : 1;
        return;
    }
    start = position_;
    if (MatchWord("SCREENWIDTH") || MatchWord("SCREENHEIGHT")) {
        position_ = start;
        return PragmaScreenSize();
    }
    if (MatchWord("UID"))
        return PragmaUid();
    if (MatchWord("CLOCK"))
        return PragmaClock(c_, false);
    if (MatchWord("RFCLOCK"))
        return PragmaClock(c_, true);
    if (MatchWord("Patch"))
        return PragmaPatch();
    if (MatchWord("CodeBlock"))
        return PragmaCodeBlock();
    for (const CardOption& option : c_.machine.options) {
        std::string name(option.name);
        if (MatchWord(name.c_str())) {
            c_.machine.pragmaFlagByte = static_cast<uint8_t>(c_.machine.pragmaFlagByte | option.bit);
            return;
        }
    }
    ReportFatalError(c_, 75);
}

void SourceInput::PragmaScreenSize()
{
    if (c_.machine.type != mtTerminal)
        ReportFatalError(c_, 79);
    bool widthSeen = false;
    bool heightSeen = false;
    bool first = true;
    do {
        bool width = MatchWord("SCREENWIDTH");
        if (!width && !MatchWord("SCREENHEIGHT")) {
            if (first)
                ReportFatalError(c_, 75);
            ReportFatalError(c_, 52);
        }
        first = false;
        const char* name = width ? "ScreenWidth" : "ScreenHeight";
        // The result is ignored, which makes the equals sign optional.
        MatchChars("=");
        int32_t value = ParseLongConstant(c_);
        if (value < 1 || value > 255)
            ReportFatalError(c_, 53);
        bool& seen = width ? widthSeen : heightSeen;
        int& setting = width ? c_.options.screenWidth : c_.options.screenHeight;
        // Repeating a name within one directive is an error even with the same value. Across
        // directives an equal value is accepted: 40 and then 40 passes, 40 and then 50 does not.
        // Zero can mean "not set" because values start at 1.
        if (seen || (setting != 0 && setting != value))
            ReportFatalError(c_, 55, name);
        seen = true;
        // Widths outside 14 to 80 draw only a warning; 100 is still stored.
        if (width && (value < 14 || value > 80))
            ReportWarning(c_, 54, "ScreenWidth", 14, 80);
        setting = value;
    } while (Accept(tkComma));
}

void SourceInput::PragmaUid()
{
    if (c_.machine.uidPlace == 0xFFFF) {
        ReportWarning(c_, 56, "UID()");
        return SkipRestOfLine();
    }
    if (!MatchChars("("))
        ReportFatalError(c_, 178, DescribeToken(tkLeftParen));
    bool random = false;
    int sizes = 0;
    int size = 0;
    do {
        if (MatchWord("RANDOM")) {
            random = true;
        } else if (MatchWord("SINGLE")) {
            size = 1;
            sizes++;
        } else if (MatchWord("DOUBLE")) {
            size = 2;
            sizes++;
        } else if (MatchWord("TRIPLE")) {
            size = 3;
            sizes++;
            random = true;
        } else {
            ReportFatalError(c_, 57);
        }
    } while (MatchChars(","));
    if (!MatchChars(")"))
        ReportFatalError(c_, 178, DescribeToken(tkRightParen));
    // RANDOM alone stands for a random single-size identifier.
    if (random && sizes == 0) {
        size = 1;
        sizes = 1;
    }
    if (sizes != 1)
        ReportFatalError(c_, 58);
    // The size sits in the low two bits and 4 marks random: SINGLE gives 1, DOUBLE with RANDOM 6,
    // TRIPLE 7. A valid setting is therefore never 0, which the next test uses for "not given".
    int setting = size + (random ? 4 : 0);
    if (c_.options.uidSetting != 0 && c_.options.uidSetting != setting)
        ReportFatalError(c_, 59);
    c_.options.uidSetting = setting;
}

void SourceInput::PragmaPatch()
{
    std::string name = ParseFileName();
    // The region may be null. The file is then still read and checked, but nothing is stored.
    Region* patch = c_.backEnd.FindStaticRegion("PATCH");
    if (MatchWord("Hex")) {
        int32_t offset = 0;
        int32_t limit = 0;
        while (Accept(tkComma)) {
            if (MatchWord("Offset"))
                offset = ParseLongConstant(c_);
            else if (MatchWord("Limit"))
                limit = ParseLongConstant(c_);
            else
                ReportFatalError(c_, 75);
        }
        EndOfDirective();
        const uint32_t highest = c_.machine.highestPatchAddress;
        // The buffer starts as zeros, so gaps between the records of the file become zero bytes in
        // the patch.
        std::vector<uint8_t> buffer(highest + 1u, 0);
        uint32_t lowest = 0xFFFFFFFFu;
        uint32_t top = 0;
        platform::IntelHexFile hex;
        try {
            hex.Open(platform::ResolveExistingPath(name));
            uint8_t data[platform::IntelHexFile::kMaxRecordBytes];
            uint32_t address = 0;
            for (int count; (count = hex.ReadData(address, data)) > 0;) {
                // Signed 64-bit arithmetic lets an address below the offset show up as negative.
                // Address 0x120 with offset 0x100 lands at 0x20.
                int64_t shifted = static_cast<int64_t>(address) - offset;
                // The limit applies to a record's first byte: one that starts below it is taken
                // whole. Zero means no limit.
                if (limit != 0 && shifted >= limit)
                    continue;
                int64_t last = shifted + count - 1;
                if (shifted < 0 || last > static_cast<int64_t>(highest))
                    ReportFatalError(c_, 67, static_cast<unsigned>(last), name.c_str());
                memcpy(buffer.data() + shifted, data, static_cast<size_t>(count));
                lowest = std::min(lowest, static_cast<uint32_t>(shifted));
                top = std::max(top, static_cast<uint32_t>(last));
            }
            hex.Close();
        } catch (const FileException& e) {
            hex.Close();
            if (e.code == feFileNotFound)
                ReportFatalError(c_, 28, name.c_str());
            ReportFatalError(c_, 66, name.c_str());
        }
        // If no record was kept, lowest still has its initial value and nothing is placed.
        // Otherwise one block runs from the lowest to the highest byte: 0x20 to 0x2F gives 16
        // bytes.
        if (lowest != 0xFFFFFFFFu && patch) {
            patch->Place(static_cast<uint16_t>(lowest));
            patch->PutBytes(buffer.data() + lowest, top - lowest + 1);
        }
        return;
    }
    bool placed = false;
    uint16_t at = 0;
    if (MatchWord("At")) {
        at = static_cast<uint16_t>(ParseLongConstant(c_));
        placed = true;
    }
    EndOfDirective();
    FILE* file = fopen(name.c_str(), "rb");
    if (!file) {
        // The second attempt works on a copy, so the message below still shows the name as
        // written.
        std::string anyCase = name;
        file = platform::OpenExistingFile(anyCase);
    }
    if (!file)
        ReportFatalError(c_, 28, name.c_str());
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        ReportFatalError(c_, 34, name.c_str());
    }
    if (placed && patch)
        patch->Place(at);
    uint8_t piece[1024];
    // Copies in pieces of at most 1024 bytes: 2500 bytes go as 1024, 1024 and 452. A short read
    // closes the file before the error, which does not return.
    for (long remaining = length; remaining > 0;) {
        size_t want = remaining > 1024 ? 1024 : static_cast<size_t>(remaining);
        if (fread(piece, 1, want, file) != want) {
            fclose(file);
            ReportFatalError(c_, 34, name.c_str());
        }
        if (patch)
            patch->PutBytes(piece, want);
        remaining -= static_cast<long>(want);
    }
    fclose(file);
}

void SourceInput::PragmaCodeBlock()
{
    if (c_.machine.type == mtTerminal)
        ReportFatalError(c_, 73);
    if (c_.machine.type == mtPluvane)
        ReportFatalError(c_, 74);
    do {
        if (!Accept(tkString))
            ReportFatalError(c_, 68);
        std::string name = token_->name;
        if (CompareNames(name, "PCODE") == 0)
            ReportFatalError(c_, 69);
        if (c_.backEnd.FindCodeBlockRegion(name)) {
            ReportWarning(c_, 70, name.c_str());
            // In a do-while loop continue goes to the condition, so the comma is still consumed
            // and the next name is read.
            continue;
        }
        c_.backEnd.DeclareCodeBlock(name);
    } while (Accept(tkComma));
}

}  // namespace compiler
