#include "codec/byte_streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace larvo {

using detail::CRC_TABLES;

namespace {

// Slicing by eight: the fallback where the processor cannot multiply without carries, and the way
// for pieces too short to fold.
std::uint32_t crc_slicing(std::uint32_t value, const std::uint8_t* data, std::size_t count) {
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
    return value;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#define LARVO_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

LARVO_FOLD_TARGET inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The lane's two halves multiplied by the two constants, added to the data they fold onto.
LARVO_FOLD_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
        next);
}

// Folding with carry-less multiplication, as in Intel's paper "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction": four 128-bit lanes are folded forward over 64 bytes at
// a time, then into one lane, then reduced to 32 bits by Barrett's method. The constants are
// powers of x modulo the polynomial, bit-reflected: x^(4*128+32) and x^(4*128-32) for the
// four-lane fold, x^(128+32) and x^(128-32) for the one-lane fold, x^64 for the last 32 bits,
// then floor(x^64 / P) and P itself. Takes a whole number of 16-byte words, at least 64 bytes.
LARVO_FOLD_TARGET std::uint32_t crc_folded(std::uint32_t value, const std::uint8_t* data,
                                           std::size_t count) {
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0xccaa009e, 0x1751997d0);
    const __m128i fold32 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(value)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    count -= 64;
    while (count >= 64) {
        x0 = fold(x0, fold4, load(data));
        x1 = fold(x1, fold4, load(data + 16));
        x2 = fold(x2, fold4, load(data + 32));
        x3 = fold(x3, fold4, load(data + 48));
        data += 64;
        count -= 64;
    }
    x0 = fold(x0, fold1, x1);
    x0 = fold(x0, fold1, x2);
    x0 = fold(x0, fold1, x3);
    while (count >= 16) {
        x0 = fold(x0, fold1, load(data));
        data += 16;
        count -= 16;
    }
    // 128 bits to 64, then to 32, then Barrett's reduction.
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, fold1, 0x10), _mm_srli_si128(x0, 8));
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), fold32, 0x00),
                       _mm_srli_si128(x0, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

bool can_fold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

// Below this the folding's set-up costs more than it saves.
constexpr std::size_t FOLD_MIN_BYTES = 128;

}  // namespace

void crc_feed(Crc32& crc, const std::uint8_t* data, std::size_t count) {
    std::uint32_t value = crc.running_crc;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (count >= FOLD_MIN_BYTES && can_fold()) {
        const std::size_t whole = count & ~std::size_t{15};
        value = crc_folded(value, data, whole);
        data += whole;
        count -= whole;
    }
#endif
    crc.running_crc = crc_slicing(value, data, count);
}

namespace detail {

std::uint32_t crc_feed_slicing(std::uint32_t running_crc, const std::uint8_t* data,
                               std::size_t count) {
    return crc_slicing(running_crc, data, count);
}

}  // namespace detail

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

void FreeBytes::operator()(std::uint8_t* bytes) const { std::free(bytes); }

namespace {

// A large buffer's pages are taken from the kernel in one call, not one fault each: a fault's
// trap costs several times the page's clearing on some machines, and the stream buffers of any
// archive above a few pages fill most of theirs. A kernel without the hint simply ignores it.
constexpr std::size_t POPULATED_SIZE = 64 * 1024;
// The page of the machines larvo runs on; where pages are larger the hint fails, harmlessly.
constexpr std::uintptr_t PAGE = 4096;

void populate(void* bytes, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t begin = (start + PAGE - 1) & ~(PAGE - 1);
    const std::uintptr_t end = (start + size) & ~(PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}

}  // namespace

// calloc hands out fresh pages as they are, already zero, where new[]() would write them all.
ZeroedBytes zeroed_bytes(std::size_t size) {
    void* bytes = std::calloc(size, 1);
    if (bytes == nullptr) throw std::bad_alloc();
    if (size >= POPULATED_SIZE) populate(bytes, size);
    return ZeroedBytes(static_cast<std::uint8_t*>(bytes));
}

ByteSource::ByteSource(std::size_t block_size_)
    : block_size(block_size_),
      storage(zeroed_bytes(PUSH_BACK_ROOM + block_size_)),
      buffer(storage.get() + PUSH_BACK_ROOM) {}

void source_refill(ByteSource& source) {
    if (source.block_offset != NO_BLOCK)
        source.block_offset += static_cast<std::uint64_t>(source.count);
    const BlockRead got = source.input != nullptr
                              ? source.input->read_block(source.buffer, source.block_size)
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

ByteSink::ByteSink() : buffer(zeroed_bytes(STREAM_BLOCK_SIZE)) {}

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

void sink_put_block(ByteSink& sink, const std::uint8_t* data, std::size_t count) {
    if (sink.fill > 0) sink_write_buffer(sink);
    if (count > 0) hand_on(sink, data, count);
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
