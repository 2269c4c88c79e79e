// Stand-ins for the expression evaluator's entries of VQBasicDebugger: each fails with "not
// implemented" until the evaluator provides them (this file then goes).
#include "DbgLib/Debugger.h"

#include "cardcomm/errors/Errors.h"

namespace dbg {

namespace {
[[noreturn]] void NotImplemented(const char* what) {
    throw cardcomm::FatalError("not implemented: %s", what);
}
}  // namespace

void VQBasicDebugger::Evaluate(const char*&, std::string&) { NotImplemented("Evaluate"); }
std::unique_ptr<VQBasicExpression> VQBasicDebugger::ParseExpression(const char*&, bool) {
    NotImplemented("ParseExpression");
}
void VQBasicDebugger::FormatValue(const VQBasicExpression&, std::string&, bool) {
    NotImplemented("FormatValue");
}
int VQBasicDebugger::ChildCount(const VQBasicExpression&) { NotImplemented("ChildCount"); }
std::unique_ptr<VQBasicExpression> VQBasicDebugger::ChildExpression(const VQBasicExpression&, int,
                                                                    std::string&) {
    NotImplemented("ChildExpression");
}

}  // namespace dbg
