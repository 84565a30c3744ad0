#include "commands/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "commands/options.h"
#include "commands/thread_count.h"
#include "platform/file_access.h"

namespace larvo {

bool writes_behind(const Options& options, std::uint64_t unpacked_size) {
    return unpacked_size >= WRITE_BEHIND_SIZE && worker_threads(options) > 1;
}

WriteBehind::WriteBehind(int handle)
    : file_(handle, stop_), buffers_(zeroed_bytes(BUFFERS * BUFFER_SIZE)) {
    // Made with the signals that remove temporary files held back, and keeps them so: such a
    // signal always reaches the writing thread.
    const SignalBlock thread_never_takes_them;
    thread_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    stop_.store(true, std::memory_order_relaxed);
    queued_.notify_one();
    thread_.join();
}

bool WriteBehind::write_block(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        std::size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            written_.wait(lock, [this] { return waiting_ < BUFFERS || error_ != 0; });
            if (error_ != 0) return false;
            slot = (first_ + waiting_) % BUFFERS;
        }
        // The writer leaves a free buffer alone: it is copied into without the lock.
        const std::size_t take = std::min(count, BUFFER_SIZE);
        std::memcpy(buffer(slot), data, take);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            counts_[slot] = take;
            ++waiting_;
            wake = waiting_ >= WAKE_AT;
        }
        if (wake) queued_.notify_one();
        data += take;
        count -= take;
    }
    return true;
}

int WriteBehind::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = true;
    queued_.notify_one();
    written_.wait(lock, [this] { return waiting_ == 0; });
    return error_;
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] {
            return waiting_ >= WAKE_AT || (waiting_ > 0 && draining_) || closing_;
        });
        if (waiting_ == 0) return;
        // Once awake, the thread writes until nothing waits, blocks queued meanwhile included.
        // The decoder is told of a free buffer with the lock released: told under it, it would
        // wake only to block on the lock again, two more system calls a block.
        while (waiting_ > 0) {
            const std::size_t slot = first_;
            const std::size_t count = counts_[slot];
            // After a failure the queue is only emptied: nothing behind the failed block is
            // written.
            const bool write = error_ == 0;
            lock.unlock();
            int error = 0;
            if (write && !file_.write_block(buffer(slot), count)) {
                // Only a run that is ending stops the output without a reason from the system.
                error = stop_.load(std::memory_order_relaxed) ? ECANCELED : errno;
            }
            lock.lock();
            if (error != 0 && error_ == 0) error_ = error;
            first_ = (first_ + 1) % BUFFERS;
            --waiting_;
            lock.unlock();
            written_.notify_one();
            lock.lock();
        }
    }
}

std::unique_ptr<WriteBehind> start_write_behind(int handle) {
    try {
        return std::make_unique<WriteBehind>(handle);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    return nullptr;
}

}  // namespace larvo
