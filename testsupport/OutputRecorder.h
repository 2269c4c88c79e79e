// An engine output sink that keeps what it is given, for tests of what the engines print.
#pragma once

#include <string>
#include <string_view>

#include "platform/OutputSink.h"

namespace testsupport {

struct OutputRecorder : platform::OutputSink {
    void Text(std::string_view piece) override { text += piece; }
    void Bell() override { ++bells; }
    std::string text;
    int bells = 0;
};

}  // namespace testsupport
