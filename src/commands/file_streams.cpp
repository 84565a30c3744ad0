#include "commands/file_streams.h"

#include <algorithm>
#include <memory>

#include "archive/file_access.h"
#include "front/messages.h"

namespace larvo {

bool position_input(ByteSource& source, std::uint64_t offset) {
    std::uint64_t block_start = offset - offset % SOURCE_BLOCK_SIZE;
    if (source.block_offset != block_start) {
        source.block_offset = block_start;
        seek_file(source.handle, block_start);
        source.count = static_cast<std::ptrdiff_t>(
            read_block(source.handle, source.buffer, SOURCE_BLOCK_SIZE));
    }
    auto index = static_cast<std::ptrdiff_t>(offset - block_start);
    if (index >= source.count) return false;
    source.index = index;
    source.status = StreamStatus::stream_ok;
    return true;
}

void copy_bytes(int output, int input, std::uint64_t count) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[STREAM_BLOCK_SIZE]);
    while (count > 0) {
        std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, STREAM_BLOCK_SIZE));
        std::size_t got = read_block(input, buffer.get(), chunk);
        if (got < chunk) fatal_error(message_text(ErrorCode::invalid_archive));
        write_block(output, buffer.get(), chunk);
        count -= chunk;
    }
}

}  // namespace larvo
