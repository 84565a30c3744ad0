#include "codec/decoder.h"

#include <algorithm>
#include <cstring>

#include "codec/length_order_sort.h"

namespace larvo {

namespace {

// The bit reader keeps up to 64 bits and tops up to at least 57, so a valid stream reads at most
// eight bytes beyond its last used bit.
constexpr std::uint64_t READ_AHEAD_BYTES = 8;
// The item loop tops up whenever fewer bits are left than the longest item needs (a 16-bit code
// word and a 14-bit position).
constexpr unsigned ITEM_BITS = 32;
constexpr std::uint32_t NO_CODE = 0xFFFF;

// The output buffer: history, then a block that is written out whenever it fills, then room
// for one more item and for the 8-byte steps of a match copy.
constexpr std::size_t OUTPUT_BLOCK = 128 * 1024;
constexpr std::size_t OUTPUT_SLACK = LOOKAHEAD_SIZE + 16;
constexpr std::size_t OUTPUT_SIZE = WINDOW_SIZE + OUTPUT_BLOCK + OUTPUT_SLACK;
constexpr std::size_t ZERO_HISTORY = WINDOW_SIZE - WINDOW_START;  // 60

class StreamReader {
public:
    StreamReader(DecoderState& state, ByteSource& source, ByteSink& sink, Crc32& crc)
        : s_(state), source_(source), sink_(sink), crc_(crc), crc_from_(source.index) {}

    // Whatever the way out, every byte taken from the source has been fed to the CRC.
    ~StreamReader() { feed_crc(); }

    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Bytes are fed to the CRC a block at a time, not one by one.
    std::uint8_t next_byte() {
        if (source_.index >= source_.count) {
            feed_crc();
            source_refill(source_);
            crc_from_ = source_.index;
        }
        ++s_.bytes_read;
        return source_.buffer[source_.index++];
    }

    void feed_crc() {
        if (source_.index > crc_from_) {
            crc_feed(crc_, source_.buffer + crc_from_,
                     static_cast<std::size_t>(source_.index - crc_from_));
        }
        crc_from_ = source_.index;
    }

    // The history as every member starts it: 4036 spaces, and zero in the 60 places that no
    // byte of the member has been written to yet.
    void start_member(std::uint64_t stored_size) {
        s_.bit_buffer = 0;
        s_.bit_count = 0;
        std::uint8_t* base = s_.output.get();
        std::memset(base, 0, ZERO_HISTORY);
        std::memset(base + ZERO_HISTORY, WINDOW_FILL, WINDOW_SIZE - ZERO_HISTORY);
        out_ = base + WINDOW_SIZE;
        s_.produced = 0;
        s_.read_limit = stored_size + READ_AHEAD_BYTES;
    }

    // Tops the bit buffer up a byte at a time, refilling the source as needed: the way near the
    // end of a source block, where the eight-byte load of the item loop cannot be used.
    void fill_bytewise() {
        while (s_.bit_count <= 56) {
            s_.bit_buffer |= std::uint64_t{next_byte()} << (56 - s_.bit_count);
            s_.bit_count += 8;
        }
    }

    // Writes the block out when it is full and keeps the last WINDOW_SIZE bytes as history.
    void make_room() {
        std::uint8_t* base = s_.output.get();
        if (out_ < base + WINDOW_SIZE + OUTPUT_BLOCK) return;
        write_output();
        std::memmove(base, out_ - WINDOW_SIZE, WINDOW_SIZE);
        out_ = base + WINDOW_SIZE;
    }

    void write_output() {
        std::uint8_t* block = s_.output.get() + WINDOW_SIZE;
        sink_put_bytes(sink_, block, static_cast<std::size_t>(out_ - block));
    }

    DecoderState& state() { return s_; }
    ByteSource& source() { return source_; }
    std::uint8_t*& out() { return out_; }

private:
    DecoderState& s_;
    ByteSource& source_;
    ByteSink& sink_;
    Crc32& crc_;
    std::ptrdiff_t crc_from_;
    std::uint8_t* out_ = nullptr;
};

// Reads the code-length table; false when it describes symbols past the alphabet.
bool read_length_table(StreamReader& reader, std::array<std::uint16_t, SYMBOL_COUNT>& coded,
                       std::size_t& coded_count) {
    DecoderState& s = reader.state();
    s.code_lengths.fill(0);
    coded_count = 0;
    const unsigned entries = reader.next_byte() + 1u;
    unsigned symbol = 0;
    for (unsigned e = 0; e < entries; ++e) {
        const std::uint8_t entry = reader.next_byte();
        if (entry & 0x80) {
            symbol += (entry & 0x7Fu) + 1;
            if (symbol > SYMBOL_COUNT) return false;
            continue;
        }
        for (unsigned n = (entry >> 4) + 1u; n > 0; --n) {
            if (symbol >= SYMBOL_COUNT) return false;
            s.code_lengths[symbol] = static_cast<std::uint8_t>((entry & 0x0F) + 1);
            coded[coded_count++] = static_cast<std::uint16_t>(symbol++);
        }
    }
    return coded_count > 0;
}

// The decoding view of the code words that assign_codes gives. False when the lengths are no
// prefix code.
bool build_decode_tables(DecoderState& s, std::array<std::uint16_t, SYMBOL_COUNT>& coded,
                         std::size_t coded_count) {
    length_order_sort(coded.data(), coded_count, s.code_lengths.data());
    s.first_code.fill(NO_CODE);
    s.first_index.fill(0);
    s.length_count.fill(0);
    s.fast_code.fill(0);
    s.min_length = s.code_lengths[coded[0]];
    std::uint32_t counter = 0;
    unsigned previous = 0;
    for (std::size_t i = coded_count, j = 0; i-- > 0; ++j) {
        const unsigned length = s.code_lengths[coded[i]];
        // A code word must not start with a shorter one: more code words than 16 bits can tell
        // apart, or a shorter code that does not begin on its own boundary, is no prefix code.
        if (counter >= 0x10000 || (counter & ((1u << (16 - length)) - 1)) != 0) return false;
        if (length != previous) {
            s.first_code[length] = counter;
            s.first_index[length] = static_cast<std::uint16_t>(j);
            previous = length;
        }
        ++s.length_count[length];
        s.symbols_by_code[j] = coded[i];
        if (length <= FAST_CODE_BITS) {
            const unsigned first = counter >> (16 - FAST_CODE_BITS);
            const unsigned span = 1u << (FAST_CODE_BITS - length);
            const auto entry = static_cast<std::uint16_t>(coded[i] << 5 | length);
            std::fill_n(s.fast_code.begin() + first, span, entry);
        }
        counter += 1u << (16 - length);
    }
    return counter <= 0x10000;
}

// The slow way for code words longer than the direct table: longer code words are the smaller
// numbers, so the first length whose smallest code word is not above the next 16 bits is the
// code word's length. Gives SYMBOL_COUNT when the bits match no code word.
unsigned decode_long_symbol(const DecoderState& s, std::uint32_t v, unsigned& length) {
    length = s.min_length;
    while (length <= MAX_CODE_LENGTH && v < s.first_code[length]) ++length;
    if (length > MAX_CODE_LENGTH) return SYMBOL_COUNT;
    const std::uint32_t rank = (v - s.first_code[length]) >> (16 - length);
    if (rank >= s.length_count[length]) return SYMBOL_COUNT;
    return s.symbols_by_code[s.first_index[length] + rank];
}

}  // namespace

DecoderState::DecoderState() : output(new std::uint8_t[OUTPUT_SIZE]()) {}

namespace {

// The item loop of both methods. The hot state (bit buffer, input index, output pointer) lives in
// local variables: kept in the reader's members it would be reloaded after every output byte,
// since a byte store may alias anything.
template <Method METHOD>
DecodeStatus decode_items(StreamReader& reader, std::uint32_t unpacked_size) {
    DecoderState& state = reader.state();
    ByteSource& source = reader.source();
    const std::uint8_t* const input = source.buffer;
    std::ptrdiff_t index = source.index;
    std::ptrdiff_t available = source.count;
    std::uint64_t bytes_read = state.bytes_read;
    std::uint64_t bits = state.bit_buffer;
    unsigned count = state.bit_count;
    std::uint8_t* out = reader.out();
    std::uint32_t produced = 0;
    std::uint8_t* const block_end = state.output.get() + WINDOW_SIZE + OUTPUT_BLOCK;

    auto save = [&] {
        source.index = index;
        state.bytes_read = bytes_read;
        state.bit_buffer = bits;
        state.bit_count = count;
        state.produced = produced;
        reader.out() = out;
    };
    auto load = [&] {
        index = source.index;
        available = source.count;
        bytes_read = state.bytes_read;
        bits = state.bit_buffer;
        count = state.bit_count;
        out = reader.out();
    };
    // Inside a block eight bytes are loaded at once; the bits ORed in below the valid ones are
    // the stream's next bits either way. Near the block's end the reader refills byte by byte.
    auto fill = [&] {
        if (available - index >= 8) {
            std::uint64_t word;
            std::memcpy(&word, input + index, 8);
            bits |= __builtin_bswap64(word) >> count;
            const unsigned bytes = (63 - count) >> 3;
            index += bytes;
            bytes_read += bytes;
            count += bytes * 8;
        } else {
            save();
            reader.fill_bytewise();
            load();
        }
    };
    auto take = [&](unsigned n) {
        const auto value = static_cast<unsigned>(bits >> (64 - n));
        bits <<= n;
        count -= n;
        return value;
    };
    auto copy_match = [&](unsigned length, unsigned position) {
        // Eight bytes at a time are safe whenever the distance is at least eight, even when
        // source and copy overlap; nearer matches repeat a short pattern byte by byte.
        const std::size_t distance = position + 1u;
        const std::uint8_t* from = out - distance;
        if (distance >= 8) {
            for (unsigned k = 0; k < length; k += 8) std::memcpy(out + k, from + k, 8);
        } else {
            for (unsigned k = 0; k < length; ++k) out[k] = from[k];
        }
        out += length;
        produced += length;
    };
    auto position = [&] {
        const auto b = static_cast<unsigned>(bits >> 56);
        const unsigned u = POSITION_DECODE.prefix[b];
        take(POSITION_DECODE.length[b]);
        return u * 64 + take(6);
    };

    do {
        if (out >= block_end) {
            save();
            reader.make_room();
            load();
        }
        if (count < ITEM_BITS) fill();
        if constexpr (METHOD == Method::MethodFixed) {
            if (take(1) != 0) {
                const unsigned length = take(6);
                copy_match(length, position());
            } else {
                *out++ = static_cast<std::uint8_t>(take(8));
                ++produced;
            }
        } else {
            unsigned symbol;
            unsigned length;
            const std::uint16_t fast = state.fast_code[bits >> (64 - FAST_CODE_BITS)];
            if (fast != 0) {
                symbol = fast >> 5;
                length = fast & 31u;
            } else {
                symbol = decode_long_symbol(state, static_cast<std::uint32_t>(bits >> 48), length);
                if (symbol == SYMBOL_COUNT) break;
            }
            bits <<= length;
            count -= length;
            if (symbol < LITERAL_COUNT) {
                *out++ = static_cast<std::uint8_t>(symbol);
                ++produced;
            } else {
                copy_match(symbol - MATCH_SYMBOL_BIAS, position());
            }
        }
        if (bytes_read > state.read_limit && produced < unpacked_size) break;
    } while (produced < unpacked_size);
    save();
    reader.write_output();
    return produced >= unpacked_size ? DecodeStatus::decoded : DecodeStatus::damaged;
}

// A failed block of either stream outweighs what the decoder made of the bytes.
DecodeStatus finish_decoding(DecodeStatus status, ByteSource& source, ByteSink& sink) {
    if (source.status == StreamStatus::stream_failed) return DecodeStatus::input_failed;
    if (status == DecodeStatus::decoded && sink_write_pending(sink) != StreamStatus::stream_ok) {
        return DecodeStatus::output_failed;
    }
    if (sink.status == StreamStatus::stream_failed) return DecodeStatus::output_failed;
    return status;
}

}  // namespace

DecodeStatus decode_fixed(DecoderState& state, ByteSource& source, ByteSink& sink, Crc32& crc,
                          std::uint32_t unpacked_size, std::uint64_t stored_size) {
    state.bytes_read = 0;
    state.bit_count = 0;
    state.produced = 0;
    if (unpacked_size == 0) return DecodeStatus::decoded;
    StreamReader reader(state, source, sink, crc);
    reader.start_member(stored_size);
    const DecodeStatus status = decode_items<Method::MethodFixed>(reader, unpacked_size);
    return finish_decoding(status, source, sink);
}

DecodeStatus decode_shannon_fano(DecoderState& state, ByteSource& source, ByteSink& sink,
                                 Crc32& crc, std::uint32_t unpacked_size,
                                 std::uint64_t stored_size) {
    state.bytes_read = 0;
    state.bit_count = 0;
    state.produced = 0;
    if (unpacked_size == 0) return DecodeStatus::decoded;
    StreamReader reader(state, source, sink, crc);
    std::array<std::uint16_t, SYMBOL_COUNT> coded{};
    std::size_t coded_count = 0;
    if (!read_length_table(reader, coded, coded_count) ||
        !build_decode_tables(state, coded, coded_count)) {
        return finish_decoding(DecodeStatus::damaged, source, sink);
    }
    reader.start_member(stored_size);
    const DecodeStatus status = decode_items<Method::MethodShannonFano>(reader, unpacked_size);
    return finish_decoding(status, source, sink);
}

DecodeStatus decode_stream(Method method, DecoderState& state, ByteSource& source, ByteSink& sink,
                           Crc32& crc, std::uint32_t unpacked_size, std::uint64_t stored_size) {
    return method == Method::MethodFixed
               ? decode_fixed(state, source, sink, crc, unpacked_size, stored_size)
               : decode_shannon_fano(state, source, sink, crc, unpacked_size, stored_size);
}

bool finish_member(DecoderState& state, ByteSource& source, Crc32& crc, std::uint32_t crc_value) {
    // The buffer's valid bits end on a byte boundary, so its whole unused bytes are the last
    // bit_count / 8 bytes read: the bytes that follow the stream.
    std::uint8_t left_over[READ_AHEAD_BYTES];
    const unsigned count = state.bit_count / 8;
    const unsigned partial = state.bit_count % 8;
    for (unsigned i = 0; i < count; ++i) {
        left_over[i] = static_cast<std::uint8_t>((state.bit_buffer << partial) >> (56 - 8 * i));
    }
    std::uint32_t value = crc_value;
    for (unsigned i = 0; i < count; ++i) value = crc_extend(value, left_over[i]);
    const bool intact = crc_verify(crc, value);
    for (unsigned i = count; i > 0; --i) source_unget_byte(source, left_over[i - 1]);
    state.bit_count = 0;
    state.bit_buffer = 0;
    return intact;
}

}  // namespace larvo
