// The memory of a compilation's expression nodes. A compile makes and frees a node or two for each
// operand it parses: they come from free lists of their size over large blocks, not from the
// general allocator one by one. The pool belongs to the Compilation and outlives its nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace compiler {

class ExpressionNodePool {
public:
    static constexpr std::size_t kGrain = 16;     // node sizes are rounded up to steps of this
    static constexpr std::size_t kLargest = 256;  // a larger node takes the general allocator's

    ExpressionNodePool() = default;
    ExpressionNodePool(const ExpressionNodePool&) = delete;
    ExpressionNodePool& operator=(const ExpressionNodePool&) = delete;
    ~ExpressionNodePool();

    // Memory for a node of `size` bytes, aligned to kGrain.
    void* Allocate(std::size_t size);
    // Gives a node's memory back to the pool that it came from.
    static void Free(void* node) noexcept;

private:
    // Before each node: its pool and its size step (kSteps for a node of the general allocator).
    struct alignas(kGrain) Header {
        ExpressionNodePool* pool;
        std::size_t step;
    };
    static_assert(sizeof(Header) == kGrain);
    struct FreeNode {
        FreeNode* next;
    };
    static constexpr std::size_t kSteps = kLargest / kGrain;
    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::byte* Carve(std::size_t bytes);

    FreeNode* free_[kSteps] = {};  // by size step: the header's, not the node's address
    std::byte* next_ = nullptr;    // the unused rest of the newest block
    std::byte* end_ = nullptr;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

}  // namespace compiler
