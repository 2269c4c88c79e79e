// drevlin -E: the executable is the runner runvale byte for byte, then the program's resources and
// the trailer that finds them; it runs without the kit and prints what quellaro prints for the
// program's image.
#include "platform/Resources.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
using testsupport::ExitCode;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

const fs::path kBin = fs::path(VQ_BINARY_DIR) / "bin";
const fs::path kExamples = (fs::path(VQ_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "examples").lexically_normal();

// Whole files in one read: the runner is tens of megabytes in sanitizer builds.
Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::string ExecReadText(const fs::path& path)
{
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

uint32_t ExecLe32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

struct Outcome {
    int code = -1;
    std::string out;
};

// A shell command in the folder, without a preset reader port and with a private registry;
// standard output and standard error together.
// The command reads its standard input from `input` (nothing when empty).
Outcome InFolder(const fs::path& folder, const std::string& command, const fs::path& input = {})
{
    int status = 0;
    Outcome run;
    run.out = RunCommand("cd " + ShellQuote(folder.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
                             ShellQuote((folder / ".registry").string()) + " " + command + " <" +
                             ShellQuote(input.empty() ? "/dev/null" : input.string()) + " 2>&1",
                         &status);
    run.code = ExitCode(status);
    return run;
}

Outcome Drevlin(const fs::path& folder, const std::string& arguments, const fs::path& drevlin = kBin / "drevlin")
{
    return InFolder(folder, ShellQuote(drevlin.string()) + " -FI " + arguments);
}

// The data of each inner section of an image file, by tag.
std::map<std::string, Bytes> Sections(const Bytes& file)
{
    std::map<std::string, Bytes> sections;
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = ExecLe32(file, at + 4);
        sections[std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4)] =
            Bytes(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + length));
        at += 8 + length;
    }
    return sections;
}

TEST(ExecutableTest, ExamplesRunAsExecutablesLikeInTheSimulator)
{
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(kExamples)) {
        if (entry.path().extension() != ".bas")
            continue;
        ++examples;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        testsupport::TempFolder folder("exe");
        fs::copy_file(entry.path(), folder.path / (name + ".bas"));
        const Outcome compiled = Drevlin(folder.path, name + ".bas -E -OI");
        ASSERT_EQ(compiled.code, 0) << compiled.out;

        // The executable alone in an empty folder, with no program of the kit on the path.
        const fs::path clean = folder.path / "clean";
        fs::create_directory(clean);
        fs::copy_file(folder.path / (name + ".EXE"), clean / (name + ".EXE"));
        // An example that reads the keyboard gets the lines of its .in file.
        fs::path input = kExamples / (name + ".in");
        if (!fs::exists(input))
            input.clear();
        const Outcome alone = InFolder(clean, "PATH=/usr/bin:/bin ./" + ShellQuote(name + ".EXE"), input);
        const Outcome simulated =
            InFolder(folder.path, ShellQuote((kBin / "quellaro").string()) + " " + name + ".IMG", input);
        EXPECT_EQ(alone.code, 0);
        EXPECT_EQ(simulated.code, 0);
        EXPECT_EQ(alone.out, simulated.out);
        EXPECT_EQ(alone.out, ExecReadText(kExamples / (name + ".txt")));
    }
    EXPECT_GE(examples, 3);
}

TEST(ExecutableTest, TheExecutableIsTheRunnerFollowedByTheResourcesAndTheTrailer)
{
    testsupport::TempFolder folder("exe");
    fs::copy_file(kExamples / "hello.bas", folder.path / "hello.bas");
    ASSERT_EQ(Drevlin(folder.path, "hello.bas -E -OI").code, 0);
    const fs::path exe = folder.path / "hello.EXE";
    const Bytes runner = ReadBytes(kBin / "runvale");
    const Bytes file = ReadBytes(exe);
    ASSERT_GT(file.size(), runner.size() + 16);

    if (testsupport::HaveTool("readelf")) {
        const Outcome header = InFolder(folder.path, "readelf -h hello.EXE");
        EXPECT_EQ(header.code, 0) << header.out;
        EXPECT_NE(header.out.find("ELF64"), std::string::npos) << header.out;
    }
    if (testsupport::HaveTool("cmp")) {
        const Outcome same = InFolder(folder.path, "cmp -n " + std::to_string(runner.size()) + " " +
                                                   ShellQuote((kBin / "runvale").string()) + " hello.EXE");
        EXPECT_EQ(same.code, 0) << same.out;
    }
    EXPECT_TRUE(std::equal(runner.begin(), runner.end(), file.begin()));

    // Trailer: "VQRSRC01", the payload's offset (the runner's size) and its length.
    const size_t t = file.size() - 16;
    EXPECT_EQ(std::string(file.begin() + static_cast<long>(t), file.begin() + static_cast<long>(t) + 8), "VQRSRC01");
    EXPECT_EQ(ExecLe32(file, t + 8), runner.size());
    EXPECT_EQ(ExecLe32(file, t + 12), t - runner.size());
    EXPECT_TRUE(fs::status(exe).permissions() == (fs::status(exe).permissions() | fs::perms::owner_exec));

    // The resource directory at its fixed places: the root's entry names the string at 200 and
    // leads to the type directory at 24; entry i of the type directory names the string at
    // 212 + 12i and leads to the name directory at 80 + 24i, whose one entry is the data entry at
    // 272 + 16i; the CODE item starts at 352. Each item holds what the image file's section of
    // that name holds.
    const Bytes payload(file.begin() + static_cast<long>(runner.size()), file.begin() + static_cast<long>(t));
    EXPECT_EQ(ExecLe32(payload, 16), 0x80000000u + 200);
    EXPECT_EQ(ExecLe32(payload, 20), 0x80000000u + 24);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ExecLe32(payload, 40 + 8 * i), 0x80000000u + 212 + 12 * i) << i;
        EXPECT_EQ(ExecLe32(payload, 44 + 8 * i), 0x80000000u + 80 + 24 * i) << i;
        EXPECT_EQ(ExecLe32(payload, 80 + 24 * i + 20), 272 + 16 * i) << i;
    }
    EXPECT_EQ(ExecLe32(payload, 272), 352u);
    const auto sections = Sections(ReadBytes(folder.path / "hello.IMG"));
    for (const char* name : {"CODE", "DATA", "EEPR", "VERS", "VMTP"}) {
        SCOPED_TRACE(name);
        std::span<const uint8_t> data;
        ASSERT_EQ(platform::FindResource(payload, 0, "VQIR", name, data), platform::ResourceLookup::Found);
        EXPECT_EQ(Bytes(data.begin(), data.end()), sections.at(name));
    }
    EXPECT_EQ(sections.at("VERS"), (Bytes{7, 23, 7, 8}));
    EXPECT_EQ(sections.at("VMTP"), (Bytes{0, 0}));
}

// The names of an ELF file's sections.
std::vector<std::string> SectionNames(const Bytes& elf)
{
    std::vector<std::string> names;
    Elf64_Ehdr header;
    if (elf.size() < sizeof header)
        return names;
    std::memcpy(&header, elf.data(), sizeof header);
    auto section = [&](size_t index) {
        Elf64_Shdr entry{};
        const size_t at = header.e_shoff + index * sizeof entry;
        if (at + sizeof entry <= elf.size())
            std::memcpy(&entry, elf.data() + at, sizeof entry);
        return entry;
    };
    const Elf64_Shdr strings = section(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const size_t at = strings.sh_offset + section(i).sh_name;
        if (at >= elf.size())
            continue;
        const char* name = reinterpret_cast<const char*>(elf.data() + at);
        names.emplace_back(name, strnlen(name, elf.size() - at));
    }
    return names;
}

// The executable carries the runner without its debug information, which lies beside the runner
// in the kit (runvale.debug, named by the runner's debug link).
TEST(ExecutableTest, TheEmbeddedRunnerCarriesNoDebugInformation)
{
    testsupport::TempFolder folder("exe");
    fs::copy_file(kExamples / "hello.bas", folder.path / "hello.bas");
    ASSERT_EQ(Drevlin(folder.path, "hello.bas -E").code, 0);
    const std::vector<std::string> names = SectionNames(ReadBytes(folder.path / "hello.EXE"));
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_NE(name.rfind(".debug_", 0), 0u) << name;
    EXPECT_NE(std::find(names.begin(), names.end(), ".gnu_debuglink"), names.end());
    EXPECT_TRUE(fs::is_regular_file(kBin / "runvale.debug"));
}

TEST(ExecutableTest, AMissingOrDamagedPayloadEndsWithOneMessage)
{
    testsupport::TempFolder folder("exe");
    fs::copy_file(kExamples / "hello.bas", folder.path / "hello.bas");
    ASSERT_EQ(Drevlin(folder.path, "hello.bas -E").code, 0);
    const Bytes good = ReadBytes(folder.path / "hello.EXE");
    const size_t runnerSize = fs::file_size(kBin / "runvale");
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"the runner alone", ReadBytes(kBin / "runvale")});
    cases.push_back({"last byte cut", Bytes(good.begin(), good.end() - 1)});
    Bytes longer = good;
    longer[longer.size() - 4] ^= 0x01;  // the trailer claims one byte more or less
    cases.push_back({"trailer length wrong", longer});
    Bytes broken = good;
    broken[runnerSize + 24 + 12] = 0xFF;  // the VQIR type directory claims 255 more names
    broken[runnerSize + 24 + 13] = 0xFF;
    cases.push_back({"directory damaged", broken});
    Bytes shortened = good;
    shortened[runnerSize + 272 + 4] = 0xFF;  // the CODE item reaches past the payload
    shortened[runnerSize + 272 + 5] = 0xFF;
    cases.push_back({"item past the payload", shortened});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(folder.path / "damaged", c.bytes);
        fs::permissions(folder.path / "damaged", fs::perms::owner_all);
        const Outcome run = InFolder(folder.path, "./damaged");
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "\nFatal error: ./damaged: error in file\n");
    }
}

// Libraries the runner needs that lie beside the compiler are copied beside the executable; a copy
// that is already there is accepted when it is the same file, any other file of that name stops
// the compilation.
TEST(ExecutableTest, LibrariesBesideTheCompilerAreCopiedOnce)
{
    testsupport::TempFolder folder("exe");
    const fs::path kit = folder.path / "kit", out = folder.path / "out";
    fs::create_directories(kit);
    fs::create_directories(out);
    fs::copy_file(kBin / "drevlin", kit / "drevlin");
    fs::copy_file(kBin / "runvale", kit / "runvale");
    // Every program of the kit needs the C library.
    WriteBytes(kit / "libc.so.6", Bytes{'l', 'i', 'b'});
    fs::copy_file(kExamples / "hello.bas", out / "hello.bas");

    Outcome run = Drevlin(out, "hello.bas -E", kit / "drevlin");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(ReadBytes(out / "libc.so.6"), (Bytes{'l', 'i', 'b'}));
    run = Drevlin(out, "hello.bas -E", kit / "drevlin");
    EXPECT_EQ(run.code, 0) << run.out;

    WriteBytes(out / "libc.so.6", Bytes{'o', 't', 'h', 'e', 'r'});
    run = Drevlin(out, "hello.bas -E", kit / "drevlin");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "Error: Can't open file " + (out / "libc.so.6").string() + " for output\n");
    EXPECT_EQ(ReadBytes(out / "libc.so.6"), (Bytes{'o', 't', 'h', 'e', 'r'}));

    // Without the runner beside it the compiler says which file it could not read.
    fs::remove(kit / "runvale");
    run = Drevlin(out, "hello.bas -E", kit / "drevlin");
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "Error: Error reading file " + (kit / "runvale").string() + "\n");
}

}  // namespace
