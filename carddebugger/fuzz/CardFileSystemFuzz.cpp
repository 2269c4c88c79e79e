// Arbitrary bytes as the EEPROM of a card (from 0x8000, root entry at 0x8010, the multi-application
// chain heads at 0x8000): the first byte chooses the layout (bit 0 multi-application, bit 1
// three-byte heap headers, bit 2 long names). The read ends, and an accepted file system gives a
// tree whose parent links lead to the root, every ACR's display within its line limit and a hex
// dump of every file and key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carddebugger/AcrDisplay.h"
#include "carddebugger/CardFileSystem.h"
#include "carddebugger/HexDump.h"
#include "testsupport/FuzzInput.h"

using namespace carddbg;

namespace {

int Lines(const std::vector<AcrLine>& lines) {
    int n = 0;
    for (const AcrLine& l : lines) n += 1 + Lines(l.children);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> memory(0x10000, 0);
    std::memcpy(memory.data() + 0x8000, data + 1, std::min<size_t>(size - 1, 0x2000));
    CardMemoryView view;
    view.memory = memory;
    view.eepromStart = 0x8000;
    view.eepromEnd = 0xA000;
    view.vmType = data[0] & 1 ? 6 : 3;
    view.heapHeaderSize = data[0] & 2 ? 3 : 2;
    view.longStrings = (data[0] & 4) != 0;
    view.rootAddress = 0x8010;
    view.chainHeadOffsets = {0, 2, 4, 6};
    CardFileSystem fs;
    if (!fs.Read(view)) {
        if (fs.Message().empty()) testsupport::FuzzFailure("a failed read without a message");
        return 0;
    }
    const auto& nodes = fs.Nodes();
    for (size_t i = 1; i < nodes.size(); ++i) {
        size_t depth = 0;
        const ComponentNode* p = nodes[i].get();
        while (p->parent && depth <= nodes.size()) p = p->parent, ++depth;
        if (!nodes[i]->name.empty() && p != nodes[0].get()) testsupport::FuzzFailure("a named node off the root");
        if (nodes[i]->kind == ckDataFile) HexDumpText(static_cast<DataFileNode&>(*nodes[i]).data, "File");
        if (nodes[i]->kind == ckKey) HexDumpText(static_cast<KeyNode&>(*nodes[i]).value, "Key");
        if (nodes[i]->kind == ckAcr && Lines(AcrTree(fs, static_cast<ACRNode&>(*nodes[i]))) > kMaxAcrLines + 1)
            testsupport::FuzzFailure("an ACR display beyond its limit");
    }
    return 0;
}
