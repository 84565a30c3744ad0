/*
 * Reads and writes go straight between the caller's buffer and a descriptor, so everything using
 * one handle shares its file position. position_input fills a source's buffer itself and leaves
 * the file just behind that block, where the source's next sequential read continues.
 */
#include "commands/file_streams.h"

#include <algorithm>
#include <memory>

#include "platform/messages.h"
#include "platform/progress_line.h"

namespace larvo {

// Every block read from a file to pack or an archive to unpack or test is progress.
BlockRead FileInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    const std::size_t got = larvo::read_block(handle, buffer, capacity);
    progress_add(got);
    return BlockRead{got, false};
}

bool FileOutput::write_block(const std::uint8_t* data, std::size_t count) {
    larvo::write_block(handle, data, count);
    return true;
}

bool FileScratch::rewind() {
    // Reads and writes share one position, so the spill must be rewound between writing it and
    // reading it back.
    seek_file(handle, 0);
    return true;
}

BlockRead FileScratch::read_block(std::uint8_t* buffer, std::size_t capacity) {
    return BlockRead{larvo::read_block(handle, buffer, capacity), false};
}

bool FileScratch::write_block(const std::uint8_t* data, std::size_t count) {
    larvo::write_block(handle, data, count);
    return true;
}

bool position_input(ByteSource& source, const FileInput& input, std::uint64_t offset) {
    // Rounds down to a block boundary: with 4096-byte blocks, offset 10000 gives block 8192 and
    // index 1808.
    const std::uint64_t block_start = offset - offset % source.block_size;
    // A match skips the seek too, so block_offset must describe both the buffer and the file
    // position behind it.
    if (source.block_offset != block_start) {
        source.block_offset = block_start;
        seek_file(input.handle, block_start);
        const std::size_t got = larvo::read_block(input.handle, source.buffer, source.block_size);
        // This read bypasses FileInput::read_block, so it is counted here.
        progress_add(got);
        source.count = static_cast<std::ptrdiff_t>(got);
    }
    const auto index = static_cast<std::ptrdiff_t>(offset - block_start);
    // On false, index and status stay unchanged, though the block may have been replaced.
    if (index >= source.count) return false;
    source.index = index;
    source.status = StreamStatus::stream_ok;
    return true;
}

void copy_bytes(int output, int input, std::uint64_t count) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[STREAM_BLOCK_SIZE]);
    while (count > 0) {
        // The minimum is taken in 64 bits, before narrowing, so a large count is not truncated.
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, STREAM_BLOCK_SIZE));
        const std::size_t got = larvo::read_block(input, buffer.get(), chunk);
        if (got < chunk) fatal_error(message_text(ErrorCode::invalid_archive));
        larvo::write_block(output, buffer.get(), chunk);
        count -= chunk;
    }
}

}  // namespace larvo
