// Build step of the AT90SC3232C card operating system: checks its link and writes the symbol
// list of the configuration's code table.
//   cardos_avrcheck NM.txt DISASSEMBLY.txt IMAGE.ihx SYMBOLS.txt STACK-USAGE.su...
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cardos/AvrImageCheck.h"
#include "platform/AtomicFile.h"
#include "platform/IntelHex.h"

namespace {

// Binary mode keeps line endings as they are in the file. A file that cannot be opened throws with
// its path, which main turns into exit code 1; an empty file gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    // Program name, four fixed paths and at least one stack usage file make six. Wrong usage exits
    // with 2, a failed check or step with 1.
    if (argc < 6) {
        std::fprintf(stderr, "usage: cardos_avrcheck NM.txt DISASSEMBLY.txt IMAGE.ihx SYMBOLS.txt STACK-USAGE.su...\n");
        return 2;
    }
    try {
        cardos::AvrLink link;
        cardos::ParseAvrNm(ReadFile(argv[1]), link);
        link.disassembly = ReadFile(argv[2]);
        for (int i = 5; i < argc; ++i) cardos::ParseAvrStackUsage(ReadFile(argv[i]), link);
        platform::IntelHexFile hex;
        hex.Open(argv[3]);
        uint8_t buffer[platform::IntelHexFile::kMaxRecordBytes];
        uint32_t address = 0;
        // A count of 0 ends the loop. Bytes are stored by absolute address: 16 bytes read at 0x100
        // fill code[0x100] to code[0x10F].
        while (const int n = hex.ReadData(address, buffer))
            for (int i = 0; i < n; ++i) link.code[address + uint32_t(i)] = buffer[i];
        const auto problems = cardos::CheckAvrLink(link);
        for (const std::string& p : problems) std::fprintf(stderr, "cardos_avrcheck: %s\n", p.c_str());
        // Leaving here, after every problem is printed, keeps the symbol list at argv[4] from
        // being replaced for a link that failed its checks.
        if (!problems.empty()) return 1;
        for (const std::string& line : cardos::AvrBudget(link)) std::printf("%s\n", line.c_str());
        std::string error;
        // Replace reports failure by status, so the throw sends its text through the handler
        // below.
        if (platform::AtomicFile::Replace(argv[4], cardos::AvrSymbolList(link), {}, &error) !=
            platform::AtomicFile::Status::Ok)
            throw std::runtime_error(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardos_avrcheck: %s\n", e.what());
        return 1;
    } catch (...) {
        // Whatever is thrown without deriving from std::exception ends here and is reported
        // against the HEX file.
        std::fprintf(stderr, "cardos_avrcheck: the Intel HEX file %s is not readable\n", argv[3]);
        return 1;
    }
    return 0;
}
