// Arbitrary program text through the compiler's source input: pre-processor, include handling
// and lexer, token by token to the end. Errors end the reading as a CompilerExit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/front/CompilerState.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SourceInput.h"
#include "testsupport/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Include directives may name any file; device names could block on a terminal.
    if (testsupport::NamesSpecialFiles(text)) return 0;
    ResetCompilerState();
    SelectBuiltInMachine(0, 0, gMachine);
    EnterKeywords();
    gOptions.outputMode = 2;
    // The table does not own its symbols: one record serves every run.
    static ConstantSymbol terminalProgram("TerminalProgram", 2, 1);
    BTreeAdd(gGlobalSymbols, &terminalProgram);
    SourceInput input;
    gSourceInput = &input;
    try {
        input.OpenText(text);
        for (;;) {
            Token* token = input.ReadToken();
            input.SkipToken();
            if (token->kind == tkEndOfFile) break;
        }
    } catch (const CompilerExit&) {
    }
    gSourceInput = nullptr;
    return 0;
}
