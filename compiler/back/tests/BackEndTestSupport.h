// Helpers of the code generator's tests: a compilation for one machine model, the bytes of a
// region, and a step that may end the compilation with a message.
#pragma once

#include "compiler/front/Compilation.h"
#include "compiler/front/Messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace compiler::backend_test {

using Bytes = std::vector<uint8_t>;

// A compilation for the built-in model of that type and version, with line records kept.
inline std::unique_ptr<Compilation> MakeCompilation(uint32_t type = mtTerminal, uint32_t version = 0)
{
    auto c = std::make_unique<Compilation>();
    EXPECT_TRUE(SelectBuiltInMachine(type, version, c->machine));
    EnterKeywords(c->symbols);
    c->options.outputMode = outputSentences;
    c->options.lineRecordsWanted = true;
    return c;
}

// What a step printed on the standard error stream, and whether it ended the compilation.
struct StepResult {
    bool ended = false;
    std::string err;
};

template <class Step>
StepResult RunStep(Step step)
{
    StepResult result;
    testing::internal::CaptureStderr();
    try {
        step();
    } catch (const CompilerExit&) {
        result.ended = true;
    }
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// The text of the message that ended a step: its last line without the "Error: " that messages
// without a source position carry.
inline std::string ErrorText(const StepResult& result)
{
    std::string text = result.err;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    text = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    if (text.rfind("Error: ", 0) == 0)
        text.erase(0, 7);
    return text;
}

// What a writer puts into a stream.
template <class Writer>
std::string WrittenText(Writer write)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    write(out);
    fclose(out);
    std::string written(text, size);
    free(text);
    return written;
}

}  // namespace compiler::backend_test
