#include "platform/OutputSink.h"
#include "testsupport/OutputRecorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A stream sink writes the text as given, formatted pieces included, and rings no bell on a
// stream that is not a terminal.
TEST(OutputSink, StreamSinkWritesTextAndRingsOnlyOnATerminal) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    {
        platform::StreamOutputSink sink(stream);
        sink.Text("addr=");
        sink.Printf("%X, PC=%lX %02X \n", 0x8001u, 0x1234ul, 7u);
        sink.Bell();
        sink.Printf("%s", "");
    }
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, size), "addr=8001, PC=1234 07 \n");
    std::free(buffer);
}

TEST(OutputSink, TheHostsSinkReplacesStandardOutputUntilCleared) {
    testsupport::OutputRecorder sink;
    platform::OutputSink& standard = platform::EngineOutput();
    platform::SetEngineOutput(&sink);
    platform::EngineOutput().Printf("%d lines\n", 2);
    platform::EngineOutput().Bell();
    platform::SetEngineOutput(nullptr);
    EXPECT_EQ(sink.text, "2 lines\n");
    EXPECT_EQ(sink.bells, 1);
    EXPECT_EQ(&platform::EngineOutput(), &standard);
}

}  // namespace
