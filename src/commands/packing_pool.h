// Packs the members of an add command on several threads at once, while the thread that writes
// the archive takes them in command-line order. Each member starts with a fresh window and fresh
// codes, so a member packed on any thread is byte for byte the member one thread packs; the
// writing thread prints each member's lines when it reaches it, so the screen shows what the
// single-thread run shows, in the same order.
//
// A thread never reports: whatever stops it (a file that cannot be opened or read, one that is
// no plain file, a scratch file that cannot be made or written) leaves the member to the writing
// thread, which packs it itself in its turn, exactly as the single-thread run does, and so ends
// with the same message, the same status and the same files on disk.
//
// The threads take the largest files first: a big member started last would keep one thread
// busy long after the others ran out of work. The members finished ahead of their turn wait in
// memory up to a fixed budget for all of them, the rest in each thread's spill file, so memory
// stays bounded whatever the files.
//
// A file of LARGE_MEMBER bytes or more is left to the writing thread from the start: it packs it
// in its turn, straight into the archive, with the split parse. Its stream would otherwise wait
// whole in a spill file, and a limit on the archive (a full disk, a file-size limit) would end
// the run only after all of it was packed, instead of as early as one thread ends it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/encoder.h"
#include "codec/split_parse.h"
#include "commands/input_files.h"
#include "commands/thread_files.h"

namespace larvo {

struct PackedMember {
    bool packed = false;  // false: left to the writing thread
    CompressResult result;
    std::uint32_t crc = 0;
    std::int64_t mod_time = 0;
    MemberStream stream;
};

// A file to pack, and the file it must be when a tree walk found it.
struct PoolFile {
    std::string name;
    std::optional<FileId> expected;
};

class PackingPool {
public:
    static constexpr std::uint64_t LARGE_MEMBER = 16 << 20;

    // Packs the files named, in this order, on `threads` threads.
    PackingPool(std::vector<PoolFile> files, unsigned threads);
    // Stops the threads (a member half packed is dropped) and waits for them.
    ~PackingPool();
    PackingPool(const PackingPool&) = delete;
    PackingPool& operator=(const PackingPool&) = delete;

    // Waits until the file of `index` is open and being packed (true), or the member is left to
    // the writing thread (false): the first moment its packing line may be shown, as one
    // thread shows it when it starts on the file.
    bool wait_until_opened(std::size_t index);
    // Waits until the member of file `index` is ready.
    PackedMember& take(std::size_t index);
    // The writing thread is done with member `index`: its memory goes back to the budget.
    void release(std::size_t index);

    // The split parse, for the members the writing thread packs itself.
    ParsePool& parse_pool() { return parse_pool_; }

    // The memory that the streams of members waiting for their turn may take in all.
    static constexpr std::int64_t MEMORY_BUDGET = 4 << 20;

private:
    struct Job {
        PoolFile file;
        PackedMember member;
        bool opened = false;
        bool ready = false;
    };
    struct Worker;

    void work(SpillFile& spill);
    void pack(Job& job, Worker& worker, bool split);
    void mark_opened(Job& job);

    std::vector<Job> jobs_;
    std::vector<std::size_t> order_;  // the jobs, largest file first
    // Bytes of the files not yet started behind order_[i], for deciding when to split a member.
    std::vector<std::uint64_t> left_behind_;
    std::vector<std::uint64_t> sizes_;
    unsigned thread_count_;
    ParsePool parse_pool_;
    std::atomic<std::int64_t> memory_budget_;
    std::vector<SpillFile> spills_;  // one per thread
    std::mutex mutex_;
    std::condition_variable member_ready_;
    std::size_t next_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace larvo
