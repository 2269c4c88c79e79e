// Writes the compilers' generated benchmark program (bench/GeneratedProgram.h) of at least the
// given number of lines, as VQ-Basic and as Lua, so that it can be compiled, profiled and compared
// outside the benchmarks: write-generated-program LINES BASIC-FILE [LUA-FILE]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/GeneratedProgram.h"

namespace {

bool WriteFile(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        fprintf(stderr, "write-generated-program: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: write-generated-program LINES BASIC-FILE [LUA-FILE]\n");
        return 2;
    }
    char* end = nullptr;
    const long lines = strtol(argv[1], &end, 10);
    if (*end != 0 || lines < 1 || lines > 10000000) {
        fprintf(stderr, "write-generated-program: LINES must be a number from 1 to 10000000\n");
        return 2;
    }
    const generated::Program program = generated::MakeProgram(static_cast<int>(lines));
    if (!WriteFile(argv[2], program.basic))
        return 1;
    if (argc == 4 && !WriteFile(argv[3], program.lua))
        return 1;
    return 0;
}
