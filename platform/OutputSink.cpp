/*
 * Passes the engines' text to one process-wide sink, held in an atomic pointer that is null until
 * a host sets one. Printf turns its arguments into a finished string and hands it to the virtual
 * Text, so formatted and plain output take the same way out.
 */
#include "platform/OutputSink.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <string>

namespace platform {

namespace {
std::atomic<OutputSink*> engineOutput{nullptr};
}  // namespace

OutputSink::~OutputSink() = default;

void OutputSink::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // Measuring uses up the argument list, so the copy for the second pass is taken first.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        // One byte more for the terminating null, dropped again below: "ab" needs 3 bytes and
        // passes on 2.
        std::string text(size_t(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        Text(text);
    }
    va_end(again);
}

void StreamOutputSink::Text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fflush(stream_);
}

bool StreamOutputSink::WriteFailed() {
    return std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
}

void StreamOutputSink::Bell() {
    if (isatty(fileno(stream_))) {
        std::fputc('\a', stream_);
        std::fflush(stream_);
    }
}

OutputSink& EngineOutput() {
    if (OutputSink* sink = engineOutput.load(std::memory_order_acquire)) return *sink;
    static StreamOutputSink standardOutput(stdout);
    return standardOutput;
}

void SetEngineOutput(OutputSink* sink) { engineOutput.store(sink, std::memory_order_release); }

}  // namespace platform
