// Arbitrary bytes as a debug file. Every fault must be a FileException, never a read outside the
// bytes; a file that is accepted has every index in range, so that its users may follow them.
#include <cstddef>
#include <cstdint>

#include "errors/Errors.h"
#include "machine/DebugFileReader.h"
#include "testsupport/FuzzInput.h"

using machine::DebugFile;

namespace {

void CheckIndexes(const DebugFile& file) {
    const size_t types = file.types.size();
    for (size_t i = 0; i < types; ++i) {
        const DebugFile::Type& t = file.types[i];
        if (t.kind > 8) testsupport::FuzzFailure("type kind");
        if (t.kind == 6 && t.a >= types) testsupport::FuzzFailure("array element type");
        if (t.kind == 8 && t.b >= types) testsupport::FuzzFailure("member type");
        if (t.kind == 7 && i + t.b >= types) testsupport::FuzzFailure("members of a user type");
    }
    for (const DebugFile::Scope& scope : file.scopes)
        for (const DebugFile::Symbol& s : scope.symbols)
            if (s.kind == 4 && s.Word(2) >= types) testsupport::FuzzFailure("variable type");
    for (const DebugFile::Line& l : file.lines)
        if (l.file >= file.files.size() && !DebugFile::IsLineMark(l.file))
            testsupport::FuzzFailure("line file");
    for (const auto* list : {&file.labels, &file.references})
        for (const DebugFile::Reference& r : *list)
            if (r.scope >= file.scopes.size() || r.index >= file.scopes[r.scope].symbols.size())
                testsupport::FuzzFailure("fix-up symbol");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        CheckIndexes(DebugFile::Parse(data, size));
    } catch (const cardcomm::FileException& e) {
        if (e.code != cardcomm::feBadVQFile && e.code != cardcomm::feNotVQFile &&
            e.code != cardcomm::feNotDebugFile)
            testsupport::FuzzFailure("unexpected file error");
    }
    return 0;
}
