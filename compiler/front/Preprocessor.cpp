// The pre-processor: directive lines of the source input. Conditional compilation keeps two
// depths: D, the number of open #If levels, and A, the number of open levels whose current branch
// is taken; a line is compiled exactly when A equals D.
#include "compiler/front/BackEnd.h"
#include "platform/FileNames.h"
#include "compiler/front/CompilerState.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/RunTime.h"
#include "compiler/front/SourceInput.h"

#include "cardcomm/Errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum ConditionForm { formExpression, formDefined, formNotDefined };

}  // namespace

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
    bool end = MatchWord("End");
    if (end && MatchWord("If"))
        return DoEndIf();
    if (activeDepth_ != depth_) {
        SkipRestOfLine();
        return;
    }
    if (end) {
        if (!MatchWord("LibData"))
            ReportFatalError(42);
        if (gMachine.type == 3 && !(gMachine.fromConfiguration && gMachine.version != 0)) {
            if (gOptions.libDataNesting == 0)
                ReportFatalError(51);
            gOptions.libDataNesting--;
        }
        return;
    }
    ProcessOtherDirective();
}

void SourceInput::ProcessOtherDirective()
{
    if (MatchWord("Include"))
        return IncludeDirective();
    if (MatchWord("Library")) {
        if (listingPass_)
            return SkipRestOfLine();
        if (gMachine.type == 0)
            ReportFatalError(375);
        if (gMachine.type > 3)
            ReportFatalError(376);
        if (gMachine.type == 3 && gMachine.fromConfiguration && gMachine.version != 0)
            return SkipRestOfLine();
        return LibraryDirective();
    }
    if (MatchWord("LibData")) {
        if (gMachine.type == 3 && !(gMachine.fromConfiguration && gMachine.version != 0))
            gOptions.libDataNesting++;
        return;
    }
    if (MatchWord("List")) {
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
        ReportFatalError(39, line_);
    if (MatchWord("Message")) {
        if (!listingPass_)
            ReportText(line_);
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
    ReportFatalError(42);
}

// ---- Conditional compilation -------------------------------------------------------------------

bool SourceInput::TakeRecordedCondition(int line)
{
    if (replayed_ >= conditions_.size())
        ReportFatalError(409, "Input", line);
    SkipRestOfLine();
    return conditions_[replayed_++] != 0;
}

void SourceInput::RecordCondition(bool result)
{
    conditions_.push_back(result ? 1 : 0);
}

bool SourceInput::EvaluateIfCondition()
{
    if (listingPass_)
        return TakeRecordedCondition(956);
    ConstantValue value = ParseConstantValue();
    bool result = value.kind == 3 ? value.single != 0.0f : value.value != 0;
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
        ReportFatalError(46);
    RecordCondition(defined);
    return defined;
}

bool SourceInput::EvaluateIfNotDef()
{
    if (listingPass_)
        return TakeRecordedCondition(994);
    bool defined = EvaluateIfDef();
    conditions_.back() = defined ? 0 : 1;
    return !defined;
}

void SourceInput::PushIf(bool condition)
{
    depth_++;
    if (static_cast<size_t>(depth_) >= levels_.size()) {
        if (static_cast<size_t>(depth_) >= levels_.capacity())
            levels_.reserve(static_cast<size_t>(depth_) + 1 + 15);
        levels_.resize(static_cast<size_t>(depth_) + 1);
    }
    levels_[static_cast<size_t>(depth_)] = 0;
    if (condition) {
        activeDepth_++;
        levels_[static_cast<size_t>(depth_)] = 1;
    }
}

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
        ReportFatalError(108);
    if (activeDepth_ == depth_)
        activeDepth_ = depth_ - 1;
    else if (state == 0 && activeDepth_ == depth_ - 1)
        activeDepth_ = depth_;
    state = 2;
}

void SourceInput::ElseIfStep(bool condition)
{
    int32_t& state = levels_[static_cast<size_t>(depth_)];
    if (state == 2)
        ReportFatalError(108);
    if (activeDepth_ == depth_) {
        activeDepth_ = depth_ - 1;
    } else if (condition) {
        activeDepth_++;
        state = 1;
    }
}

void SourceInput::DoElseIf(int form)
{
    bool condition = false;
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
        ReportFatalError(106);
    if (activeDepth_ == depth_)
        activeDepth_--;
    depth_--;
}

// ---- Compiler-wide values ----------------------------------------------------------------------

void SourceInput::StackDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    int16_t n = ParseIntegerConstant();
    if (gOptions.stackSize != -1)
        return;
    if (n < 0 || (n > 255 && !gMachine.wideDataAddresses))
        ReportFatalError(48);
    if (static_cast<uint32_t>(n) < gMachine.minimumStack) {
        ReportWarning(8, static_cast<int>(gMachine.minimumStack));
        n = static_cast<int16_t>(gMachine.minimumStack);
    }
    gOptions.stackSize = n;
}

void SourceInput::HeapDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    if (gMachine.type != 6)
        ReportFatalError(11);
    int16_t n = ParseIntegerConstant();
    gOptions.heapRequested = true;
    if (gOptions.heapSize != -1)
        return;
    if (n < 0)
        ReportFatalError(10);
    gOptions.heapSize = n;
}

void SourceInput::StateDirective()
{
    if (gMachine.type == 0)
        ReportFatalError(22);
    if (listingPass_)
        return SkipRestOfLine();
    int state = 0;
    if (MatchWord("LOAD"))
        state = 1;
    else if (MatchWord("PERS"))
        state = 2;
    else if (MatchWord("TEST"))
        state = 3;
    else if (MatchWord("RUN"))
        state = 4;
    else
        ReportFatalError(23);
    if (state == 2 && gMachine.fileSystem != 4)
        ReportFatalError(24);
    if (gOptions.cardState == 5)
        gOptions.cardState = state;
}

void SourceInput::FilesDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    if (gMachine.filesPlace == 0xFFFF)
        ReportFatalError(287);
    int32_t n = ParseLongConstant();
    if (n < 0 || n > 16)
        ReportFatalError(288);
    gOptions.filesCount = n;
}

void SourceInput::BwtDirective()
{
    if (listingPass_)
        return SkipRestOfLine();
    gOptions.blockWaitingTime = ParseLongConstant();
}

// ---- Pragmas -----------------------------------------------------------------------------------

void SourceInput::PragmaDirective()
{
    if (MatchWord("NoLibCheck")) {
        gOptions.noLibraryCheck = true;
        return;
    }
    uint16_t start = position_;
    if (MatchChars("T=")) {
        position_ = start;
        return PragmaProtocols();
    }
    if (MatchWord("ATR"))
        return PragmaAtr();
    if (MatchWord("ATS"))
        return PragmaAts();
    if (MatchWord("ABSBUG")) {
        gOptions.absWorkaround = 1;
        return;
    }
    if (MatchWord("NOABSBUG")) {
        gOptions.absWorkaround = 2;
        return;
    }
    bool enable = MatchWord("ENABLE");
    if (enable || MatchWord("DISABLE")) {
        if (!MatchWord("LONG") || !MatchWord("COMMAND"))
            ReportFatalError(75);
        gOptions.defaultLongCommand = enable ? 2 : 1;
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
        return PragmaClock(false);
    if (MatchWord("RFCLOCK"))
        return PragmaClock(true);
    if (MatchWord("Patch"))
        return PragmaPatch();
    if (MatchWord("CodeBlock"))
        return PragmaCodeBlock();
    for (const CardOption& option : gMachine.options) {
        std::string name(option.name);
        if (MatchWord(name.c_str())) {
            gMachine.pragmaFlagByte = static_cast<uint8_t>(gMachine.pragmaFlagByte | option.bit);
            return;
        }
    }
    ReportFatalError(75);
}

void SourceInput::PragmaScreenSize()
{
    if (gMachine.type != 0)
        ReportFatalError(79);
    bool widthSeen = false;
    bool heightSeen = false;
    bool first = true;
    do {
        bool width = MatchWord("SCREENWIDTH");
        if (!width && !MatchWord("SCREENHEIGHT")) {
            if (first)
                ReportFatalError(75);
            ReportFatalError(52);
        }
        first = false;
        const char* name = width ? "ScreenWidth" : "ScreenHeight";
        MatchChars("=");
        int32_t value = ParseLongConstant();
        if (value < 1 || value > 255)
            ReportFatalError(53);
        bool& seen = width ? widthSeen : heightSeen;
        int& setting = width ? gOptions.screenWidth : gOptions.screenHeight;
        if (seen || (setting != 0 && setting != value))
            ReportFatalError(55, name);
        seen = true;
        if (width && (value < 14 || value > 80))
            ReportWarning(54, "ScreenWidth", 14, 80);
        setting = value;
    } while (Accept(tkComma));
}

void SourceInput::PragmaUid()
{
    if (gMachine.uidPlace == 0xFFFF) {
        ReportWarning(56, "UID()");
        return SkipRestOfLine();
    }
    if (!MatchChars("("))
        ReportFatalError(178, DescribeToken(tkLeftParen));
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
            ReportFatalError(57);
        }
    } while (MatchChars(","));
    if (!MatchChars(")"))
        ReportFatalError(178, DescribeToken(tkRightParen));
    if (random && sizes == 0) {
        size = 1;
        sizes = 1;
    }
    if (sizes != 1)
        ReportFatalError(58);
    int setting = size + (random ? 4 : 0);
    if (gOptions.uidSetting != 0 && gOptions.uidSetting != setting)
        ReportFatalError(59);
    gOptions.uidSetting = setting;
}

void SourceInput::PragmaPatch()
{
    std::string name = ParseFileName();
    Region* patch = FindStaticRegion("PATCH");
    if (MatchWord("Hex")) {
        int32_t offset = 0;
        int32_t limit = 0;
        while (Accept(tkComma)) {
            if (MatchWord("Offset"))
                offset = ParseLongConstant();
            else if (MatchWord("Limit"))
                limit = ParseLongConstant();
            else
                ReportFatalError(75);
        }
        EndOfDirective();
        const uint32_t highest = gMachine.highestPatchAddress;
        std::vector<uint8_t> buffer(highest + 1u, 0);
        uint32_t lowest = 0xFFFFFFFFu;
        uint32_t top = 0;
        IntelHexFile hex;
        try {
            hex.Open(name, true);
            uint8_t data[256];
            uint32_t address = 0;
            for (int count; (count = hex.ReadData(address, data)) > 0;) {
                int64_t shifted = static_cast<int64_t>(address) - offset;
                if (limit != 0 && shifted >= limit)
                    continue;
                int64_t last = shifted + count - 1;
                if (shifted < 0 || last > static_cast<int64_t>(highest))
                    ReportFatalError(67, static_cast<unsigned>(last), name.c_str());
                memcpy(buffer.data() + shifted, data, static_cast<size_t>(count));
                lowest = std::min(lowest, static_cast<uint32_t>(shifted));
                top = std::max(top, static_cast<uint32_t>(last));
            }
            hex.Close();
        } catch (const FileException& e) {
            hex.Close();
            if (e.code == feFileNotFound)
                ReportFatalError(28, name.c_str());
            if (e.code == feNotImplemented)
                ReportFatalError(27, "Intel Hex file reader");
            ReportFatalError(66, name.c_str());
        }
        if (lowest != 0xFFFFFFFFu && patch) {
            patch->Place(static_cast<uint16_t>(lowest));
            patch->PutBytes(buffer.data() + lowest, top - lowest + 1);
        }
        return;
    }
    bool placed = false;
    uint16_t at = 0;
    if (MatchWord("At")) {
        at = static_cast<uint16_t>(ParseLongConstant());
        placed = true;
    }
    EndOfDirective();
    FILE* file = fopen(name.c_str(), "rb");
    if (!file) {
        std::string anyCase = name;
        file = OpenExistingFile(anyCase);
    }
    if (!file)
        ReportFatalError(28, name.c_str());
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        ReportFatalError(34, name.c_str());
    }
    if (placed && patch)
        patch->Place(at);
    uint8_t piece[1024];
    for (long remaining = length; remaining > 0;) {
        size_t want = remaining > 1024 ? 1024 : static_cast<size_t>(remaining);
        if (fread(piece, 1, want, file) != want) {
            fclose(file);
            ReportFatalError(34, name.c_str());
        }
        if (patch)
            patch->PutBytes(piece, want);
        remaining -= static_cast<long>(want);
    }
    fclose(file);
}

void SourceInput::PragmaCodeBlock()
{
    if (gMachine.type == 0)
        ReportFatalError(73);
    if (gMachine.type == 6)
        ReportFatalError(74);
    do {
        if (!Accept(tkString))
            ReportFatalError(68);
        std::string name = token_->name;
        if (CompareNames(name, "PCODE") == 0)
            ReportFatalError(69);
        if (FindCodeBlockRegion(name)) {
            ReportWarning(70, name.c_str());
            continue;
        }
        DeclareCodeBlock(new CodeBlockRegion(name), name);
    } while (Accept(tkComma));
}
