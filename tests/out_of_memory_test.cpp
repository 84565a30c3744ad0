// The report of exhausted memory when no memory is left at all: the process's allocation
// function is replaced here (for the whole test program) by one that can be told to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "front/command_line.h"
#include "platform/messages.h"
#include "support/test_support.h"

namespace {

std::atomic<bool> allocations_fail{false};

// When set, the threads other than the one that set it may make this many allocations more;
// then theirs fail.
std::atomic<bool> other_threads_limited{false};
std::atomic<long> other_threads_allowance{0};
std::thread::id limiting_thread;

bool other_thread_is_refused() {
    if (!other_threads_limited.load() || std::this_thread::get_id() == limiting_thread)
        return false;
    return other_threads_allowance.fetch_sub(1) <= 0;
}

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_fail.load(std::memory_order_relaxed) || other_thread_is_refused()) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// The library's own nothrow allocations (std::stable_sort's buffer) are freed through the sized
// delete above, so they must come from malloc too; a sanitizer's run-time would otherwise hand
// them out from its own allocator and report the free as a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocations_fail.load(std::memory_order_relaxed) || other_thread_is_refused()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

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

// A packing thread that cannot get memory, at whatever point, leaves its members to the writing
// thread: the archive is the one a single thread makes, and the run ends well.
TEST(OutOfMemory, PackingThreadsWithoutMemoryLeaveTheirMembersToTheWritingThread) {
    testing::TempDir dir;
    std::string text;
    for (int i = 1; i <= 4000; ++i) text += std::to_string(i) + " and some words\n";
    testing::write_file(dir / "a.txt", text);
    testing::write_file(dir / "b.bin", testing::random_bytes(30000, 3));
    testing::write_file(dir / "c.txt", text.substr(0, 9000));
    testing::write_file(dir / "d.txt", "small");
    const testing::RunResult single = testing::run_larvo_in(
        dir.path(), {"--threads=1", "-a", "one.pak", "a.txt", "b.bin", "c.txt", "d.txt"});
    ASSERT_EQ(single.status, 0) << single.output;
    const std::string old_directory = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (long allowance : {0L, 3L, 30L, 300L, 3000L}) {
        std::filesystem::remove("two.pak");
        std::vector<std::string> arguments = {"larvo", "-q",    "--threads=3", "-a",   "two.pak",
                                              "a.txt", "b.bin", "c.txt",       "d.txt"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        int status = -1;
        const testing::RunResult result = testing::capture_call([&] {
            limiting_thread = std::this_thread::get_id();
            other_threads_allowance = allowance;
            other_threads_limited = true;
            status = run_larvo(static_cast<int>(argv.size()), argv.data());
            other_threads_limited = false;
        });
        EXPECT_EQ(status, 0) << allowance << ": " << result.output;
        EXPECT_EQ(testing::read_file("two.pak"), testing::read_file("one.pak")) << allowance;
    }
    std::filesystem::current_path(old_directory);
}

}  // namespace
}  // namespace larvo
