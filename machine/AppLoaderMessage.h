// Where the application loader reports what it does while it loads an application into a
// multi-application card: load commands, source positions, progress lines, card traffic and the
// error report. A front end implements it (the simulator shows the lines on its console).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

class AppLoaderMessage {
public:
    virtual ~AppLoaderMessage() = default;
    virtual void Command(const std::string& text) = 0;
    virtual void SourcePosition(uint32_t file, uint32_t line, uint32_t offset) = 0;
    virtual void Message(const std::string& text) = 0;
    virtual void CommandBytes(const uint8_t* bytes, size_t length) = 0;
    virtual void ResponseBytes(const uint8_t* bytes, size_t length) = 0;
    virtual void Error(const std::string& text) = 0;
};

}  // namespace machine
