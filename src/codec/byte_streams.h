// Buffered byte streams and the running CRC-32. All member data passes through a ByteSource that
// takes its input a block at a time and a ByteSink that hands its output on in 16384-byte blocks;
// the CRC is fed only when a caller asks for it, so the archive records the CRC of the compressed
// bytes, never of the unpacked content.
//
// Where the blocks come from and go to is the caller's business: a BlockInput and a BlockOutput,
// called once per block, never per byte. A failed block comes back as the stream's status, which
// the codec reports as a value; the codec itself never prints, exits or touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace larvo {

inline constexpr std::size_t STREAM_BLOCK_SIZE = 16384;
// The source reads larger blocks: fewer system calls when a big file or archive streams through.
inline constexpr std::size_t SOURCE_BLOCK_SIZE = 65536;
// An archive being unpacked or checked is read in still larger blocks: one source serves the
// whole run, and the decoder takes a block's bytes where they lie, without a copy.
inline constexpr std::size_t ARCHIVE_BLOCK_SIZE = 256 * 1024;
inline constexpr std::size_t PUSH_BACK_ROOM = 8;
inline constexpr std::uint64_t NO_BLOCK = ~std::uint64_t{0};

// A buffer of zero bytes, cleared by the kernel rather than written: `new T[n]()` would write
// every page of the large stream buffers at the start. A large buffer's pages are faulted in
// with one call (see byte_streams.cpp).
struct FreeBytes {
    void operator()(std::uint8_t* bytes) const;
};
using ZeroedBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;
// Throws std::bad_alloc when there is no memory, as new does.
ZeroedBytes zeroed_bytes(std::size_t size);

namespace detail {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 is the classic byte-at-a-time table of the reflected polynomial 0xEDB88320; tables 1
// to 7 let crc_feed take eight bytes per step (slicing by eight) with the same result.
constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320 : value >> 1;
        tables[0][n] = value;
    }
    for (std::size_t t = 1; t < 8; ++t) {
        for (std::size_t n = 0; n < 256; ++n) {
            std::uint32_t previous = tables[t - 1][n];
            tables[t][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

inline constexpr CrcTables CRC_TABLES = make_crc_tables();

// The portable way of crc_feed, whichever way crc_feed takes on this processor (for tests and
// the benchmark).
std::uint32_t crc_feed_slicing(std::uint32_t running_crc, const std::uint8_t* data,
                               std::size_t count);

}  // namespace detail

// CRC-32 of IEEE 802.3 (zlib's): reflected polynomial 0xEDB88320, preset to all ones, result
// complemented.
struct Crc32 {
    std::uint32_t running_crc = 0xFFFFFFFF;
};

inline void crc_feed(Crc32& crc, std::uint8_t byte) {
    crc.running_crc =
        (crc.running_crc >> 8) ^ detail::CRC_TABLES[0][(crc.running_crc ^ byte) & 0xFF];
}
// Folds by carry-less multiplication where the processor has it, else slices by eight.
void crc_feed(Crc32& crc, const std::uint8_t* data, std::size_t count);

// The finished CRC of everything fed since the last preset; presets the register again.
std::uint32_t crc_take(Crc32& crc);

// The finished CRC of the bytes behind `value` followed by `byte`.
std::uint32_t crc_extend(std::uint32_t value, std::uint8_t byte);

// Feeds the four bytes of a finished CRC, lowest first: the register then holds the CRC-32
// residue exactly when `value` is the CRC of the bytes fed before. Presets the register again.
bool crc_verify(Crc32& crc, std::uint32_t value);

std::uint32_t crc32_of(const void* data, std::size_t count);

enum class StreamStatus : std::uint8_t { stream_ok = 0, stream_end = 1, stream_failed = 2 };

struct BlockRead {
    std::size_t count = 0;  // 0: the input has ended
    bool failed = false;    // nothing usable came; the count means nothing
};

// The caller's side of a ByteSource.
class BlockInput {
public:
    virtual ~BlockInput() = default;
    // Fills up to `capacity` bytes of `buffer`; fewer only at the end of the input.
    virtual BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) = 0;
};

// The caller's side of a ByteSink.
class BlockOutput {
public:
    virtual ~BlockOutput() = default;
    // Takes all `count` bytes; false when they could not be written.
    virtual bool write_block(const std::uint8_t* data, std::size_t count) = 0;
};

struct ByteSource {
    explicit ByteSource(std::size_t block_size_ = SOURCE_BLOCK_SIZE);

    BlockInput* input = nullptr;  // none: every refill fails
    std::size_t block_size;       // the most a refill asks for
    // block_size bytes; PUSH_BACK_ROOM bytes in front of the block let the decoder push back the
    // bytes it read ahead (up to eight) even right after a refill, without copying.
    ZeroedBytes storage;
    std::uint8_t* buffer = nullptr;
    std::ptrdiff_t index = 0;
    std::ptrdiff_t count = 0;  // valid bytes in buffer
    std::uint64_t block_offset = NO_BLOCK;
    StreamStatus status = StreamStatus::stream_ok;
};

// Loads the next block. When none comes the status says why (stream_end, stream_failed) and the
// old bytes stay, so that a reader that does not test the status reads stale bytes, never
// outside the buffer.
void source_refill(ByteSource& source);

inline std::uint8_t source_get_byte(ByteSource& source) {
    if (source.index >= source.count) source_refill(source);
    return source.buffer[source.index++];
}

inline std::uint8_t source_get_byte_crc(ByteSource& source, Crc32& crc) {
    std::uint8_t byte = source_get_byte(source);
    crc_feed(crc, byte);
    return byte;
}

inline void source_unget_byte(ByteSource& source, std::uint8_t byte) {
    source.buffer[--source.index] = byte;
}

// Drops the loaded block and clears the status: the next get refills from the input.
void source_reset(ByteSource& source);

// Marks the stream as holding no known block, so that a caller that positions it (by its own
// means, such as a file seek) loads the block again.
void source_forget_block(ByteSource& source);

// Copies up to `count` bytes to `out`, refilling as needed; fewer only when the input ends or
// fails (see the status). Call it no more once the status is not stream_ok.
std::size_t source_read(ByteSource& source, std::uint8_t* out, std::size_t count);

struct ByteSink {
    ByteSink();

    BlockOutput* output = nullptr;  // none: every block write fails
    ZeroedBytes buffer;
    std::size_t fill = 0;
    // Bytes handed to the output so far, for callers that must know the offset they write at.
    std::uint64_t flushed = 0;
    // stream_failed from the first block the output refused until sink_write_pending reports it;
    // the bytes of a refused block are dropped, so writing can go on without checks per byte.
    StreamStatus status = StreamStatus::stream_ok;
};

void sink_write_buffer(ByteSink& sink);

inline void sink_put_byte(ByteSink& sink, std::uint8_t byte) {
    sink.buffer[sink.fill++] = byte;
    if (sink.fill == STREAM_BLOCK_SIZE) sink_write_buffer(sink);
}

inline void sink_put_byte_crc(ByteSink& sink, Crc32& crc, std::uint8_t byte) {
    sink_put_byte(sink, byte);
    crc_feed(crc, byte);
}

// Appends bytes; a large run with nothing pending goes to the file directly, without a copy.
void sink_put_bytes(ByteSink& sink, const std::uint8_t* data, std::size_t count);

// Hands the pending bytes and then `data` on, the latter straight from where it lies, whatever
// its size: for a caller that fills its own large buffer (the decoder).
void sink_put_block(ByteSink& sink, const std::uint8_t* data, std::size_t count);

// Hands the pending bytes to the output. Gives the sink's status (stream_failed when any block
// since the last call was refused) and clears it.
StreamStatus sink_write_pending(ByteSink& sink);

// Reserves the next n bytes without writing them (the archive header's place).
void sink_skip(ByteSink& sink, std::size_t count);

// Input from bytes in memory, for callers that hold their data already (and for tests).
class MemoryInput final : public BlockInput {
public:
    MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// Output that goes nowhere: checking an archive decodes every member, but keeps nothing.
class DiscardOutput final : public BlockOutput {
public:
    bool write_block(const std::uint8_t*, std::size_t) override { return true; }
};

// Output collected in memory.
class MemoryOutput final : public BlockOutput {
public:
    bool write_block(const std::uint8_t* data, std::size_t count) override;
    std::vector<std::uint8_t> bytes;
};

}  // namespace larvo
