// The expression evaluator's entries of VQBasicDebugger: each reads the program through a
// DebuggerAccess and hands the work to the evaluator (Evaluator.h, Values.h).
#include <cstring>

#include "DbgLib/Debugger.h"
#include "DbgLib/DebuggerAccess.h"
#include "DbgLib/Evaluator.h"
#include "DbgLib/Values.h"
#include "errors/Errors.h"

namespace dbg {

// The text must end in a zero byte, since strlen sets its length. Both arguments change only after
// the evaluator has returned, so an exception leaves the output and the position as they were.
void VQBasicDebugger::Evaluate(const char*& position, std::string& output) {
    const DebuggerAccess access(*this);
    size_t at = 0;
    output = dbg::Evaluate(access, std::string_view(position, std::strlen(position)), at);
    position += at;
}

// The parser counts from the start of the view, so its end offset is added to the caller's
// pointer; with an offset of 3 the next call starts three characters on. The caller owns the
// result.
std::unique_ptr<VQBasicExpression> VQBasicDebugger::ParseExpression(const char*& position,
                                                                    bool equalsAllowed) {
    const DebuggerAccess access(*this);
    size_t at = 0;
    Value value =
        dbg::ParseExpression(access, std::string_view(position, std::strlen(position)), at, equalsAllowed);
    position += at;
    return value;
}

void VQBasicDebugger::FormatValue(const VQBasicExpression& value, std::string& output,
                                  bool hexadecimal) {
    output = dbg::FormatValue(DebuggerAccess(*this), value, hexadecimal);
}

int VQBasicDebugger::ChildCount(const VQBasicExpression& value) {
    return int(dbg::ChildCount(DebuggerAccess(*this), value));
}

std::unique_ptr<VQBasicExpression> VQBasicDebugger::ChildExpression(const VQBasicExpression& value,
                                                                    int index, std::string& name) {
    // The sign is tested before the conversion to unsigned, which would turn -1 into 4294967295.
    // The upper bound is not tested here.
    if (index < 0) VQ_INTERNAL_ERROR();
    return dbg::ChildExpression(DebuggerAccess(*this), value, uint32_t(index), name);
}

}  // namespace dbg
