// Where the engines' own output goes that is neither the terminal program's console nor a file:
// the simulator's messages, the terminal bell of the Sound call, the P5Cx chip's memory dump.
// Console programs leave it at standard output; a GUI host sets a sink of its own (its output
// window), so that nothing of the engines reaches a standard output nobody reads.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform {

class OutputSink {
public:
    virtual ~OutputSink();
    // Text as it would be printed, line ends included.
    virtual void Text(std::string_view text) = 0;
    // The terminal bell.
    virtual void Bell() = 0;
    // Whether text given to the sink was lost (a full disk, a closed terminal); flushes first.
    virtual bool WriteFailed() { return false; }
    // Formats like printf and passes the result to Text.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Writes to a stdio stream, flushed after every piece; the bell is "\a" when the stream is a
// terminal, nothing otherwise.
class StreamOutputSink : public OutputSink {
public:
    explicit StreamOutputSink(std::FILE* stream) : stream_(stream) {}
    void Text(std::string_view text) override;
    void Bell() override;
    bool WriteFailed() override;

private:
    std::FILE* stream_;
};

// The process's sink: standard output unless the host program set another. Set before the
// engines run; the sink must outlive them. Null restores standard output.
OutputSink& EngineOutput();
void SetEngineOutput(OutputSink* sink);

}  // namespace platform
