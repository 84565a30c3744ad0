/*
 * Carries a packing thread's input, scratch data and finished streams. A MemberStream is bound
 * before its first write; write_block then fills memory out of a budget shared between threads and
 * turns to the thread's spill file once a claim is refused. replay sends the memory part and then
 * the spilled part to the sink, and clear comes after it, since it drops both.
 */
#include "commands/thread_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/messages.h"
#include "platform/progress_line.h"

namespace larvo {

namespace {

// A count of zero passes as a read without failure, which keeps the end of the file distinct from
// an error.
BlockRead block_read(std::ptrdiff_t got) {
    if (got < 0) return BlockRead{0, true};
    return BlockRead{static_cast<std::size_t>(got), false};
}

}  // namespace

BlockRead ThreadFileInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    // Relaxed order is enough, as no other data is read on the strength of this flag.
    if (stop_.load(std::memory_order_relaxed)) return BlockRead{0, true};
    const std::ptrdiff_t got = try_read_block(handle_, buffer, capacity);
    if (got > 0) progress_add(static_cast<std::uint64_t>(got));
    return block_read(got);
}

bool ThreadScratch::open() {
    file_ = try_create_scratch_file();
    return file_.is_open();
}

bool ThreadScratch::rewind() { return ::lseek(file_.get(), 0, SEEK_SET) == 0; }

BlockRead ThreadScratch::read_block(std::uint8_t* buffer, std::size_t capacity) {
    return block_read(try_read_block(file_.get(), buffer, capacity));
}

bool ThreadScratch::write_block(const std::uint8_t* data, std::size_t count) {
    return try_write_block(file_.get(), data, count);
}

void MemberStream::bind(std::atomic<std::int64_t>& budget, SpillFile& spill) {
    budget_ = &budget;
    spill_ = &spill;
}

bool MemberStream::write_block(const std::uint8_t* data, std::size_t count) {
    const auto size = static_cast<std::int64_t>(count);
    // Once a stream spills it goes on spilling, so that its bytes stay in order.
    if (spilled_ == 0 && budget_->fetch_sub(size) >= size) {
        memory_.insert(memory_.end(), data, data + count);
        return true;
    }
    if (spilled_ == 0) {
        budget_->fetch_add(size);
        if (!spill_->file.is_open()) {
            spill_->file = try_create_scratch_file();
            if (!spill_->file.is_open()) return false;
        }
        // replay reads the spilled bytes as one contiguous run from here, so streams sharing a
        // spill file must be written one after another.
        spill_begin_ = spill_->end;
    }
    std::uint64_t at = spill_->end;
    while (count > 0) {
        // The explicit offset leaves the file position out of it, so replay can read earlier
        // streams from another thread meanwhile.
        const ssize_t put = ::pwrite(spill_->file.get(), data, count, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        count -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    // Counted only once the whole block is written: after a failure `end` still stands before the
    // partial bytes, and the next write covers them.
    spilled_ += at - spill_->end;
    spill_->end = at;
    return true;
}

namespace {

void put_blockwise(ByteSink& sink, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        // No part crosses the sink's block boundary. The loop counts on sink_put_bytes emptying a
        // full block, or the next part would be 0.
        const std::size_t part = std::min(count, STREAM_BLOCK_SIZE - sink.fill);
        sink_put_bytes(sink, data, part);
        data += part;
        count -= part;
    }
}

}  // namespace

void MemberStream::replay(ByteSink& sink) {
    put_blockwise(sink, memory_.data(), memory_.size());
    if (spilled_ == 0) return;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[STREAM_BLOCK_SIZE]);
    std::uint64_t at = spill_begin_;
    for (std::uint64_t left = spilled_; left > 0;) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, STREAM_BLOCK_SIZE));
        const ssize_t got = ::pread(spill_->file.get(), buffer.get(), chunk, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The spill file is this run's own and was written whole: only a failing disk
            // gives less.
            if (got == 0) errno = EIO;
            report_file_error(ErrorCode::read_error);
        }
        put_blockwise(sink, buffer.get(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
    }
}

void MemberStream::clear() {
    // Comes before the swap because the size held is exactly what was claimed; a stream that was
    // never bound claimed nothing.
    if (budget_ != nullptr) budget_->fetch_add(static_cast<std::int64_t>(memory_.size()));
    // The swap releases the capacity, which the vector's own clear() would keep.
    std::vector<std::uint8_t>().swap(memory_);
    spilled_ = 0;
}

}  // namespace larvo
