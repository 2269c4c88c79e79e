// The executable writer: the runner runvale, from the compiler's own folder, followed by the
// program's resource directory and the trailer that locates it (platform/Resources.h). The
// shared libraries the runner needs that lie in the compiler's folder are copied beside the
// executable, so that it runs from its own folder.
#include "compiler/back/ExecutableWriter.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Compilation.h"
#include "platform/AtomicFile.h"
#include "platform/Resources.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace compiler {

namespace fs = std::filesystem;
using namespace machine::ImageFormat;

namespace {

// An output into a growing byte buffer.
class BufferOutput final : public ImageOutput {
public:
    void Write(const void* data, size_t length) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + length);
    }
    uint32_t Position() const override { return static_cast<uint32_t>(bytes_.size()); }
    void Patch(uint32_t position, const void* data, size_t length) override
    {
        std::memcpy(bytes_.data() + position, data, length);
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> SegmentList(const ImageRegion& region)
{
    BufferOutput out;
    WriteRegionSegments(out, region);
    return out.Take();
}

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Reads a fixed-layout record at an offset of the file's bytes; false when it does not fit.
template <class Record>
bool ReadRecord(std::span<const uint8_t> bytes, uint64_t offset, Record& record)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Record))
        return false;
    std::memcpy(&record, bytes.data() + offset, sizeof(Record));
    return true;
}

// Copies the libraries that the runner needs from the compiler's folder into the target folder.
// A library that is already there is accepted when it is the same file byte for byte, so that
// compiling twice into one folder works; any other file of that name stops with message 33.
void CopyImportedLibraries(Compilation& c, std::span<const uint8_t> runner, const fs::path& compilerFolder,
                           const fs::path& targetFolder)
{
    std::error_code error;
    if (fs::equivalent(compilerFolder, targetFolder, error))
        return;
    std::vector<std::string> needed;
    if (!NeededLibraries(runner, needed))
        VQ_COMPILER_FAULT(c);
    std::vector<std::string> collected;
    for (const std::string& name : needed) {
        const bool seen = std::any_of(collected.begin(), collected.end(),
                                      [&](const std::string& other) { return SameNameIgnoringCase(name, other); });
        if (!seen && fs::is_regular_file(compilerFolder / name, error))
            collected.push_back(name);
    }
    for (const std::string& name : collected) {
        const std::string source = (compilerFolder / name).string();
        const std::string target = (targetFolder / name).string();
        std::vector<uint8_t> bytes, present;
        if (!ReadWholeFile(source, bytes))
            ReportFatalError(c, 34, source);
        if (fs::exists(fs::symlink_status(target, error))) {
            if (ReadWholeFile(target, present) && present == bytes)
                continue;
            ReportFatalError(c, 33, target);
        }
        platform::AtomicFile::Options options;
        options.modeFrom = source;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (platform::AtomicFile::Replace(target, text, options) != platform::AtomicFile::Status::Ok)
            ReportFatalError(c, 33, target);
    }
}

// The folder of the running compiler, where the runner and its libraries lie.
fs::path CompilerFolder()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : self.parent_path();
}

}  // namespace

std::vector<uint8_t> BuildProgramResources(const ImageFileContents& image, uint32_t sectionAddress,
                                           uint32_t timeStamp)
{
    std::vector<platform::ResourceItem> items(5);
    items[0].name = "CODE";
    items[0].data = {static_cast<uint8_t>(image.entry), static_cast<uint8_t>(image.entry >> 8)};
    items[0].data.insert(items[0].data.end(), image.code.begin(), image.code.end());
    items[1].name = "DATA";
    items[1].data = SegmentList(image.ram);
    items[2].name = "EEPR";
    items[2].data = SegmentList(image.eeprom);
    items[3].name = "VERS";
    items[3].data = {writerMajor, writerMinor, oldestReaderMajor, oldestReaderMinor};
    items[4].name = "VMTP";
    items[4].data = {0, 0};
    if (image.screenSizeSet) {
        items[4].data.push_back(image.screenWidth);
        items[4].data.push_back(image.screenHeight);
    }
    return platform::BuildResourceTree("VQIR", std::move(items), sectionAddress, timeStamp);
}

bool NeededLibraries(std::span<const uint8_t> elf, std::vector<std::string>& names)
{
    names.clear();
    Elf64_Ehdr header;
    if (!ReadRecord(elf, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    if (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    auto sectionAt = [&](uint64_t index, Elf64_Shdr& section) {
        return index < header.e_shnum &&
               ReadRecord(elf, header.e_shoff + index * sizeof(Elf64_Shdr), section) &&
               (section.sh_type == SHT_NOBITS ||
                (section.sh_offset <= elf.size() && elf.size() - section.sh_offset >= section.sh_size));
    };
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr dynamic, strings;
        if (!sectionAt(i, dynamic))
            return false;
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        if (!sectionAt(dynamic.sh_link, strings) || strings.sh_type != SHT_STRTAB)
            return false;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            ReadRecord(elf, dynamic.sh_offset + at, entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED)
                continue;
            if (entry.d_un.d_val >= strings.sh_size)
                return false;
            const char* text = reinterpret_cast<const char*>(elf.data() + strings.sh_offset + entry.d_un.d_val);
            const size_t room = strings.sh_size - entry.d_un.d_val;
            const size_t length = strnlen(text, room);
            if (length == room)
                return false;
            names.emplace_back(text, length);
        }
        return true;
    }
    return true;
}

void WriteExecutable(Compilation& c, const VirtualMachineImage& image, const std::string& name)
{
    const ImageFileContents contents = CollectImageFileContents(c, image);
    const fs::path compilerFolder = CompilerFolder();
    const std::string runnerPath = (compilerFolder / "runvale").string();
    std::vector<uint8_t> runner;
    if (!ReadWholeFile(runnerPath, runner))
        ReportFatalError(c, 34, runnerPath);

    std::vector<uint8_t> payload;
    try {
        payload = BuildProgramResources(contents, 0, static_cast<uint32_t>(std::time(nullptr)));
    } catch (const FileException&) {
        VQ_COMPILER_FAULT(c);  // the finished image's areas always fit the format
    }
    // An executable that cannot be created is message 33, one that cannot be written 35, as for
    // every other output file.
    std::string error;
    platform::AtomicFile::Status status = platform::AtomicFile::Status::Ok;
    if (!platform::WriteExecutableWithPayload(runnerPath, payload, name, &error, &status)) {
        if (status == platform::AtomicFile::Status::CannotCreate ||
            status == platform::AtomicFile::Status::TargetIsFolder)
            ReportFatalError(c, 33, name);
        ReportFatalError(c, 35);
    }

    std::error_code ignored;
    const fs::path target = fs::absolute(name, ignored).parent_path();
    CopyImportedLibraries(c, runner, compilerFolder, target);
}

}  // namespace compiler
