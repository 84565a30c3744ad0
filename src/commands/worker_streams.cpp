/*
 * Block streams for decoding threads that check a shared stop flag before each block and return
 * failure as a value, while reads advance a private offset and feed the progress count.
 */
#include "commands/worker_streams.h"

#include <algorithm>

#include "platform/file_access.h"
#include "platform/progress_line.h"

namespace larvo {

BlockRead PositionedInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    if (stop_.load(std::memory_order_relaxed)) return BlockRead{0, true};
    const std::uint64_t end = end_ + LOOK_AHEAD;
    // Tested first because the unsigned difference would wrap past the end; with `end_` 1000 and
    // `offset_` 1060, 4 bytes are asked for.
    const std::size_t wanted =
        offset_ >= end ? 0
                       : static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - offset_));
    if (wanted == 0) return BlockRead{0, false};
    const std::ptrdiff_t got = try_read_block_at(handle_, buffer, wanted, offset_);
    if (got < 0) return BlockRead{0, true};
    count_held(offset_, offset_ + static_cast<std::uint64_t>(got));
    offset_ += static_cast<std::uint64_t>(got);
    return BlockRead{static_cast<std::size_t>(got), false};
}

void PositionedInput::count_held(std::uint64_t begin, std::uint64_t end) const {
    // Progress counts the member's own bytes, as the one-thread way reads them once.
    begin = std::max(begin, counted_.begin);
    // Counting 100 to 200, a read of 150 to 264 adds 50.
    end = std::min(end, counted_.end);
    if (begin < end) progress_add(end - begin);
}

bool ThreadFileOutput::write_block(const std::uint8_t* data, std::size_t count) {
    // When stopped, nothing is written and errno is not set here, so WriteBehind::run checks the
    // flag before using errno.
    return !stop_.load(std::memory_order_relaxed) && try_write_block(handle_, data, count);
}

}  // namespace larvo
