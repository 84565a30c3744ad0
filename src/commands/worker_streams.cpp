#include "commands/worker_streams.h"

#include "platform/file_access.h"
#include "platform/progress_line.h"

namespace larvo {

BlockRead PositionedInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    if (stop_.load(std::memory_order_relaxed)) return BlockRead{0, true};
    const std::ptrdiff_t got = try_read_block_at(handle_, buffer, capacity, offset_);
    if (got < 0) return BlockRead{0, true};
    offset_ += static_cast<std::uint64_t>(got);
    progress_add(static_cast<std::uint64_t>(got));
    return BlockRead{static_cast<std::size_t>(got), false};
}

bool ThreadFileOutput::write_block(const std::uint8_t* data, std::size_t count) {
    return !stop_.load(std::memory_order_relaxed) && try_write_block(handle_, data, count);
}

}  // namespace larvo
