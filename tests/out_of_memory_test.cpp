// The report of exhausted memory when no memory is left at all: the process's allocation
// function is replaced here (for the whole test program) by one that can be told to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/messages.h"
#include "support/test_support.h"

namespace {

std::atomic<bool> allocations_fail{false};

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace larvo {
namespace {

TEST(OutOfMemory, FatalErrorReportsWithoutMemoryAndEndsWith255) {
    // A text longer than any string's own room, so composing the report would need memory.
    const std::string text(200, 'x');
    const testing::RunResult result = testing::capture_call([&] {
        allocations_fail = true;
        try {
            fatal_error(text);
        } catch (...) {
            allocations_fail = false;
            throw;
        }
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, testing::fatal_output(text));
}

}  // namespace
}  // namespace larvo
