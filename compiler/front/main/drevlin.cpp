// Drevlin, the VQ-Basic compiler.
#include "compiler/front/CompilerMain.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The block below the first large page, kept for the life of the process.
void* volatile heapGap = nullptr;

// A compile fills megabytes of heap with many small records, and each first touch of a 4 KB page
// is a page fault (tens of microseconds on a virtual machine: most of a compile's time). The heap
// is therefore grown once, by a reserve that costs nothing until it is used, and the reserve is
// offered to the kernel for 2 MB pages. Large blocks come from the same heap and freed memory
// stays there for the next use. Where the allocator is not the C library's heap (a sanitizer's, a
// memory checker's), nothing is changed.
void PrepareHeap()
{
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    constexpr size_t kProbe = size_t(1) << 20;  // more than the heap has free before main
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    const auto from = reinterpret_cast<uintptr_t>(sbrk(0));
    void* const probe = malloc(kProbe);
    if (!probe)
        return;
    const auto to = reinterpret_cast<uintptr_t>(sbrk(0));
    const auto at = reinterpret_cast<uintptr_t>(probe);
    // The break moved by the reserve and the probe came from the heap's free end.
    const bool fromHeap = from != uintptr_t(-1) && to > from && at < to && to - at > kProbe + kLargePage;
    free(probe);
    if (!fromHeap)
        return;
    // The heap wrote its free end's header behind the probe: that page is in use as a small one,
    // so the large pages start at the next 2 MB boundary above it.
    const uintptr_t start = (at + kProbe + 64 + kLargePage - 1) & ~(kLargePage - 1);
    if (start >= to || madvise(reinterpret_cast<void*>(start), to - start, MADV_HUGEPAGE) != 0)
        return;
    // A block that is never freed, and never touched, covers the free end up to the first large
    // page, so that the next blocks come from the large pages.
    heapGap = malloc(start - at);
}

// A compilation that succeeded is not destroyed: the process's exit gives its memory back at once,
// where its destructors would free a large program's symbols, labels, fix-ups and tables block by
// block. After an error it is, as that may leave an output file unfinished, which its destructor
// takes away. The pointer keeps it reachable, so that a leak checker does not count it.
compiler::Compilation* volatile compilation = nullptr;

}  // namespace

int main(int argc, char** argv)
{
    PrepareHeap();
    auto* const c = new compiler::Compilation;
    compilation = c;
    const int code = compiler::CompilerMain(*c, argc, argv);
    if (code != 0) {
        compilation = nullptr;
        delete c;
    }
    return code;
}
