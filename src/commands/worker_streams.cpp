#include "commands/worker_streams.h"

#include <algorithm>

#include "platform/file_access.h"
#include "platform/progress_line.h"

namespace larvo {

BlockRead PositionedInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    if (stop_.load(std::memory_order_relaxed)) return BlockRead{0, true};
    const std::uint64_t end = stored_end_ + LOOK_AHEAD;
    const std::size_t wanted =
        offset_ >= end ? 0
                       : static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - offset_));
    if (wanted == 0) return BlockRead{0, false};
    const std::ptrdiff_t got = try_read_block_at(handle_, buffer, wanted, offset_);
    if (got < 0) return BlockRead{0, true};
    // Progress counts the member's own bytes, as the one-thread way reads them once.
    if (offset_ < stored_end_) {
        progress_add(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(got), stored_end_ - offset_));
    }
    offset_ += static_cast<std::uint64_t>(got);
    return BlockRead{static_cast<std::size_t>(got), false};
}

bool ThreadFileOutput::write_block(const std::uint8_t* data, std::size_t count) {
    return !stop_.load(std::memory_order_relaxed) && try_write_block(handle_, data, count);
}

}  // namespace larvo
