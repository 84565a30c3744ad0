// A large member's blocks written to its file by a thread of their own, while the writing
// thread decodes the next ones: the system's copy into the file no longer waits for the decoder,
// nor the decoder for it. Each block is copied into one of a few fixed buffers, so memory stays
// bounded however fast either side runs.
//
// The thread never prints or ends the run: the first failed write is kept, every block after it
// is refused, and the writing thread learns of it from finish() and reports it in the member's
// turn, exactly as a failed write on that thread is reported.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/byte_streams.h"
#include "commands/worker_streams.h"

namespace larvo {

struct Options;

// Below this unpacked size a member is written on the writing thread: starting a thread would
// cost more than the overlap gains.
inline constexpr std::uint64_t WRITE_BEHIND_SIZE = 1024 * 1024;

// Whether a member of `unpacked_size` bytes, unpacked into a file, is written behind.
bool writes_behind(const Options& options, std::uint64_t unpacked_size);

class WriteBehind final : public BlockOutput {
public:
    static constexpr std::size_t BUFFERS = 4;
    static constexpr std::size_t BUFFER_SIZE = 128 * 1024;
    // The thread is woken once this many blocks wait, not for each: it writes faster than the
    // decoder makes blocks, and a wake-up per block costs more than the overlap saves.
    static constexpr std::size_t WAKE_AT = BUFFERS / 2;

    // Writes to the file of `handle` at its current position, which nobody else may move until
    // finish() returns. Throws when there is no memory or no thread for it.
    explicit WriteBehind(int handle);
    // Drops whatever is still queued (the run is ending) and joins the thread.
    ~WriteBehind() override;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues a copy of the block; false once a write has failed.
    bool write_block(const std::uint8_t* data, std::size_t count) override;

    // Waits until every queued block is written; 0, or the system's reason of the first write
    // that failed.
    int finish();

private:
    void run();

    std::atomic<bool> stop_{false};
    ThreadFileOutput file_;
    // The buffers, one after the other in one allocation: their pages are taken in one call
    // (see zeroed_bytes) and given back in one. A page fault in the decoder's copy, or an unmap
    // per buffer while two threads run, costs more than the copy itself.
    ZeroedBytes buffers_;
    std::uint8_t* buffer(std::size_t slot) const { return buffers_.get() + slot * BUFFER_SIZE; }
    std::array<std::size_t, BUFFERS> counts_{};
    std::mutex mutex_;
    std::condition_variable queued_;   // a block was queued, or the end came
    std::condition_variable written_;  // a buffer came free
    // Guarded by mutex_: the oldest queued buffer, how many are queued, the end, the failure.
    std::size_t first_ = 0;
    std::size_t waiting_ = 0;
    bool draining_ = false;  // finish() waits: every block is written, however few
    bool closing_ = false;
    int error_ = 0;
    // Last: started once everything it uses is there.
    std::thread thread_;
};

// A WriteBehind for the file, or none where it cannot be had (no memory or no thread left): the
// member is then written on the calling thread.
std::unique_ptr<WriteBehind> start_write_behind(int handle);

}  // namespace larvo
