// Arbitrary bytes as a debug file, read and built into the debugger's model. Every fault must be
// a FileException; an accepted file gives records whose pointers all lie in the model.
#include <cstddef>
#include <cstdint>

#include "DbgLib/DebugInfo.h"
#include "errors/Errors.h"
#include "machine/DebugFileReader.h"
#include "testsupport/FuzzInput.h"

namespace {

bool Holds(const dbg::DebugInfo& info, const dbg::TypeRecord* t) {
    return t == nullptr || (t >= info.types.data() && t < info.types.data() + info.types.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const dbg::DebugInfo info = dbg::DebugInfo::Build(machine::DebugFile::Parse(data, size));
        for (const dbg::TypeRecord& t : info.types)
            if (!Holds(info, t.element) || !Holds(info, t.firstMember) || !Holds(info, t.memberType))
                testsupport::FuzzFailure("type pointer");
        for (const dbg::ScopeRecord& scope : info.scopes)
            for (const dbg::SymbolRecord& s : scope.symbols)
                if (!Holds(info, s.type)) testsupport::FuzzFailure("symbol type");
        for (size_t i = 1; i < info.lines.size(); ++i)
            if (info.lines[i].address < info.lines[i - 1].address) testsupport::FuzzFailure("line order");
        for (const auto* list : {&info.labels, &info.operandSymbols})
            for (const dbg::SymbolRef& r : *list)
                if (r.symbol == nullptr) testsupport::FuzzFailure("table symbol");
    } catch (const cardcomm::FileException& e) {
        if (e.code != cardcomm::feBadVQFile && e.code != cardcomm::feNotVQFile &&
            e.code != cardcomm::feNotDebugFile)
            testsupport::FuzzFailure("unexpected file error");
    }
    return 0;
}
