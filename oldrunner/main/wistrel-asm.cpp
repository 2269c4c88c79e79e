// wistrel-asm: assembles a program for the older runner.
//   wistrel-asm SOURCE PAYLOAD            writes the image's resource tree
//   wistrel-asm --embed RUNNER SOURCE OUT writes a runner executable that carries the image
#include "oldrunner/Assembler.h"

#include "platform/AtomicFile.h"
#include "platform/Resources.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "wistrel-asm: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool embed = argc == 5 && std::string(argv[1]) == "--embed";
    if (!embed && argc != 3)
        return Fail("usage: wistrel-asm SOURCE PAYLOAD | wistrel-asm --embed RUNNER SOURCE OUT");
    const std::string source = embed ? argv[3] : argv[1];
    // A folder opens as a stream but fails on the first read (an exception of the stream buffer).
    std::error_code error_code;
    if (std::filesystem::is_directory(source, error_code)) return Fail(source + ": is a folder");
    std::string text;
    try {
        std::ifstream in(source, std::ios::binary);
        if (!in) return Fail(source + ": cannot read");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return Fail(source + ": cannot read");
    } catch (const std::exception&) {
        return Fail(source + ": cannot read");
    }
    const auto result = oldrunner::Assemble(text);
    if (!result.ok) return Fail(source + ": " + result.error);
    const auto payload = oldrunner::BuildImagePayload(result.resources);
    std::string error;
    if (embed) {
        if (!platform::WriteExecutableWithPayload(argv[2], payload, argv[4], &error)) return Fail(error);
        return 0;
    }
    const auto status = platform::AtomicFile::Replace(
        argv[2], std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), {},
        &error);
    return status == platform::AtomicFile::Status::Ok ? 0 : Fail(error);
}
