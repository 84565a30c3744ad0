#include "codec/decoder.h"

#include <algorithm>

#include "codec/length_order_sort.h"

namespace larvo {

namespace {

// The bit reader keeps up to 64 bits; it tops up to at least 57 whenever an item might need more
// than it holds, so a valid stream reads at most eight bytes beyond its last used bit.
constexpr std::uint64_t READ_AHEAD_BYTES = 8;
constexpr unsigned ITEM_BITS = 32;  // the longest item: a 16-bit code word and a 14-bit position
constexpr std::uint32_t NO_CODE = 0xFFFF;

class StreamReader {
public:
    StreamReader(DecoderState& state, ByteSource& source, ByteSink& sink, Crc32& crc)
        : s_(state), source_(source), sink_(sink), crc_(crc) {}

    std::uint8_t next_byte() {
        ++s_.bytes_read;
        return source_get_byte_crc(source_, crc_);
    }

    void start_member(std::uint64_t stored_size) {
        s_.bit_buffer = 0;
        s_.bit_count = 0;
        std::fill(s_.window.begin(), s_.window.begin() + WINDOW_START, WINDOW_FILL);
        std::fill(s_.window.begin() + WINDOW_START, s_.window.end(), std::uint8_t{0});
        s_.r = WINDOW_START;
        s_.produced = 0;
        s_.read_limit = stored_size + READ_AHEAD_BYTES;
    }

    // Makes sure the next item's bits are in the buffer.
    void fill_for_item() {
        if (s_.bit_count >= ITEM_BITS) return;
        while (s_.bit_count <= 56) {
            s_.bit_buffer |= std::uint64_t{next_byte()} << (56 - s_.bit_count);
            s_.bit_count += 8;
        }
    }

    unsigned peek(unsigned n) const { return static_cast<unsigned>(s_.bit_buffer >> (64 - n)); }

    void consume(unsigned n) {
        s_.bit_buffer <<= n;
        s_.bit_count -= n;
    }

    unsigned take(unsigned n) {
        unsigned value = peek(n);
        consume(n);
        return value;
    }

    // The position code: one lookup of the next eight bits gives u and its code word's length,
    // then the six low bits follow.
    unsigned decode_position() {
        const unsigned b = peek(8);
        const unsigned u = POSITION_DECODE.prefix[b];
        consume(POSITION_DECODE.length[b]);
        return u * 64 + take(6);
    }

    void produce(std::uint8_t byte) {
        s_.window[s_.r] = byte;
        s_.r = (s_.r + 1) & WINDOW_MASK;
        sink_put_byte(sink_, byte);
        ++s_.produced;
    }

    // Copies byte by byte, so an overlapping match repeats what it has just produced.
    void produce_match(unsigned length, unsigned position) {
        unsigned from = (s_.r - position - 1) & WINDOW_MASK;
        for (unsigned k = 0; k < length; ++k) {
            produce(s_.window[from]);
            from = (from + 1) & WINDOW_MASK;
        }
    }

    bool read_too_far() const { return s_.bytes_read > s_.read_limit; }

    DecoderState& state() { return s_; }

private:
    DecoderState& s_;
    ByteSource& source_;
    ByteSink& sink_;
    Crc32& crc_;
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

// The decoding view of the code words that assign_codes gives: for each length, the smallest
// code word and where its symbols start in code order. False when the lengths are no prefix code.
bool build_decode_tables(DecoderState& s, std::array<std::uint16_t, SYMBOL_COUNT>& coded,
                         std::size_t coded_count) {
    length_order_sort(coded.data(), coded_count, s.code_lengths.data());
    s.first_code.fill(NO_CODE);
    s.first_index.fill(0);
    s.length_count.fill(0);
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
        counter += 1u << (16 - length);
    }
    return counter <= 0x10000;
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
    do {
        reader.fill_for_item();
        if (reader.take(1) != 0) {
            const unsigned length = reader.take(6);
            reader.produce_match(length, reader.decode_position());
        } else {
            reader.produce(static_cast<std::uint8_t>(reader.take(8)));
        }
        if (reader.read_too_far() && state.produced < unpacked_size) return DecodeStatus::damaged;
    } while (state.produced < unpacked_size);
    sink_flush(sink);
    return DecodeStatus::decoded;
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
        return DecodeStatus::damaged;
    }
    reader.start_member(stored_size);
    do {
        reader.fill_for_item();
        // Longer code words are the smaller numbers: the first length whose smallest code word
        // is not above the next 16 bits is the code word's length.
        const std::uint32_t v = reader.peek(16);
        unsigned length = state.min_length;
        while (length <= MAX_CODE_LENGTH && v < state.first_code[length]) ++length;
        if (length > MAX_CODE_LENGTH) return DecodeStatus::damaged;
        const std::uint32_t rank = (v - state.first_code[length]) >> (16 - length);
        if (rank >= state.length_count[length]) return DecodeStatus::damaged;
        const unsigned symbol = state.symbols_by_code[state.first_index[length] + rank];
        reader.consume(length);
        if (symbol < LITERAL_COUNT) {
            reader.produce(static_cast<std::uint8_t>(symbol));
        } else {
            reader.produce_match(symbol - MATCH_SYMBOL_BIAS, reader.decode_position());
        }
        if (reader.read_too_far() && state.produced < unpacked_size) return DecodeStatus::damaged;
    } while (state.produced < unpacked_size);
    sink_flush(sink);
    return DecodeStatus::decoded;
}

DecodeStatus decode_member(Method method, DecoderState& state, ByteSource& source, ByteSink& sink,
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
