#include "codec/byte_streams.h"

#include <algorithm>
#include <cstring>

namespace larvo {

using detail::CRC_TABLES;

void crc_feed(Crc32& crc, const std::uint8_t* data, std::size_t count) {
    std::uint32_t value = crc.running_crc;
    while (count >= 8) {
        std::uint32_t low = value ^ (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                     std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
        value = CRC_TABLES[7][low & 0xFF] ^ CRC_TABLES[6][(low >> 8) & 0xFF] ^
                CRC_TABLES[5][(low >> 16) & 0xFF] ^ CRC_TABLES[4][low >> 24] ^
                CRC_TABLES[3][data[4]] ^ CRC_TABLES[2][data[5]] ^ CRC_TABLES[1][data[6]] ^
                CRC_TABLES[0][data[7]];
        data += 8;
        count -= 8;
    }
    while (count-- > 0) value = (value >> 8) ^ CRC_TABLES[0][(value ^ *data++) & 0xFF];
    crc.running_crc = value;
}

std::uint32_t crc_take(Crc32& crc) {
    std::uint32_t value = ~crc.running_crc;
    crc.running_crc = 0xFFFFFFFF;
    return value;
}

std::uint32_t crc_extend(std::uint32_t value, std::uint8_t byte) {
    Crc32 crc{~value};
    crc_feed(crc, byte);
    return ~crc.running_crc;
}

bool crc_verify(Crc32& crc, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        crc_feed(crc, static_cast<std::uint8_t>(value >> shift));
    bool intact = crc.running_crc == 0xDEBB20E3;
    crc.running_crc = 0xFFFFFFFF;
    return intact;
}

std::uint32_t crc32_of(const void* data, std::size_t count) {
    Crc32 crc;
    crc_feed(crc, static_cast<const std::uint8_t*>(data), count);
    return crc_take(crc);
}

ByteSource::ByteSource()
    : storage(new std::uint8_t[PUSH_BACK_ROOM + SOURCE_BLOCK_SIZE]()),
      buffer(storage.get() + PUSH_BACK_ROOM) {}

void source_refill(ByteSource& source) {
    if (source.block_offset != NO_BLOCK)
        source.block_offset += static_cast<std::uint64_t>(source.count);
    const BlockRead got = source.input != nullptr
                              ? source.input->read_block(source.buffer, SOURCE_BLOCK_SIZE)
                              : BlockRead{0, true};
    source.index = 0;
    if (got.count > 0 && !got.failed) {
        source.count = static_cast<std::ptrdiff_t>(got.count);
    } else {
        // The old bytes are handed out again: a reader that must notice the end tests the status.
        source.status = got.failed ? StreamStatus::stream_failed : StreamStatus::stream_end;
        if (source.count == 0) {
            source.buffer[0] = 0;
            source.count = 1;
        }
    }
}

void source_reset(ByteSource& source) {
    source.index = 0;
    source.count = 0;
    source.block_offset = NO_BLOCK;
    source.status = StreamStatus::stream_ok;
}

void source_forget_block(ByteSource& source) { source.block_offset = NO_BLOCK; }

std::size_t source_read(ByteSource& source, std::uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (source.index >= source.count) {
            source_refill(source);
            if (source.status != StreamStatus::stream_ok) break;
        }
        const std::size_t take =
            std::min(count - done, static_cast<std::size_t>(source.count - source.index));
        std::memcpy(out + done, source.buffer + source.index, take);
        source.index += static_cast<std::ptrdiff_t>(take);
        done += take;
    }
    return done;
}

ByteSink::ByteSink() : buffer(new std::uint8_t[STREAM_BLOCK_SIZE]()) {}

namespace {

void hand_on(ByteSink& sink, const std::uint8_t* data, std::size_t count) {
    if (sink.output == nullptr || !sink.output->write_block(data, count)) {
        sink.status = StreamStatus::stream_failed;
    }
    sink.flushed += count;
}

}  // namespace

void sink_write_buffer(ByteSink& sink) {
    hand_on(sink, sink.buffer.get(), sink.fill);
    sink.fill = 0;
}

void sink_put_bytes(ByteSink& sink, const std::uint8_t* data, std::size_t count) {
    if (sink.fill == 0 && count >= STREAM_BLOCK_SIZE) {
        hand_on(sink, data, count);
        return;
    }
    while (count > 0) {
        std::size_t room = std::min(count, STREAM_BLOCK_SIZE - sink.fill);
        std::memcpy(sink.buffer.get() + sink.fill, data, room);
        sink.fill += room;
        data += room;
        count -= room;
        if (sink.fill == STREAM_BLOCK_SIZE) sink_write_buffer(sink);
    }
}

StreamStatus sink_write_pending(ByteSink& sink) {
    if (sink.fill > 0) sink_write_buffer(sink);
    const StreamStatus status = sink.status;
    sink.status = StreamStatus::stream_ok;
    return status;
}

void sink_skip(ByteSink& sink, std::size_t count) { sink.fill += count; }

BlockRead MemoryInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    const std::size_t count = std::min(capacity, size_ - offset_);
    if (count > 0) std::memcpy(buffer, data_ + offset_, count);
    offset_ += count;
    return BlockRead{count, false};
}

bool MemoryOutput::write_block(const std::uint8_t* data, std::size_t count) {
    bytes.insert(bytes.end(), data, data + count);
    return true;
}

}  // namespace larvo
