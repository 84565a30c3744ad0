#include "codec/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/length_order_sort.h"

// The item loop has a copy compiled for BMI2 where the compiler can target x86-64's extensions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LARVO_HAS_BMI2_DECODER 1
#else
#define LARVO_HAS_BMI2_DECODER 0
#endif

namespace larvo {

namespace {

// The bit reader keeps up to 63 bits and tops up to at least 56, so it reads at most eight bytes
// beyond its last used bit, which finish_member can push back.
constexpr unsigned MIN_FILL_BITS = 56;
// The careful loop tops up whenever fewer bits are left than the longest item needs (a 16-bit
// code word and a 14-bit position).
constexpr unsigned ITEM_BITS = 32;
constexpr std::uint32_t NO_CODE = 0xFFFF;

// The output buffer: history, then a block that is written out whenever it fills, then room for
// one more item that starts just before the block's end (up to 63 bytes with fixed codes) and for
// the whole words a match copy writes past its last byte (it writes at most 64 bytes).
constexpr std::size_t OUTPUT_BLOCK = 128 * 1024;
constexpr std::size_t OUTPUT_SLACK = 128;
constexpr std::size_t OUTPUT_SIZE = WINDOW_SIZE + OUTPUT_BLOCK + OUTPUT_SLACK;
constexpr std::size_t ZERO_HISTORY = WINDOW_SIZE - WINDOW_START;  // 60

// Members below this size get the short table: filling the long one costs more than its fewer
// slow lookups save (measured: the short table wins at 16 KiB, the long one at 60 KiB).
constexpr std::uint32_t LARGE_TABLE_MEMBER = 24 * 1024;

// An item table entry tells, for the next table bits of the stream, what the item that begins
// there is, so that literals and matches take one path without a branch between them:
//   bits 0-5    stream bits the entry accounts for: a literal's code word; a match's code word,
//               and where its position code fits in the index as well, that code word and the
//               six low bits behind it
//   bit 6       the slow way: a code word longer than the table, bits that match no code word,
//               or (with bit 7) a match whose position code does not fit in the index
//   bits 8-13   bytes the item produces: 1 for a literal, else the match length (0 to 63)
//   bit 14      a literal
//   bits 16-31  a literal's byte plus LITERAL_BIAS, or a match's distance back without its six
//               low bits (u * 64 + 1; the distance is the position plus one)
// A literal is copied like a match, from LITERAL_BYTES; its biased value is never a distance
// below 16, so it always takes the word copy.
// Six bits, though an entry accounts for at most 31: a 64-bit shift takes its count modulo 64,
// so the count needs no mask of its own on the chain from one entry to the next.
constexpr std::uint32_t ENTRY_BITS = 63;
constexpr unsigned LITERAL_SHIFT = 14;
constexpr std::uint32_t LITERAL_FLAG = 1u << LITERAL_SHIFT;
constexpr std::uint32_t SLOW_FLAG = 1u << 6;
constexpr std::uint32_t POSITION_PENDING = 1u << 7;
constexpr std::uint32_t SLOW_ENTRY = SLOW_FLAG;
constexpr unsigned LITERAL_BIAS = 256;
constexpr unsigned LOW_POSITION_BITS = 6;

constexpr std::uint32_t literal_entry(unsigned byte, unsigned code_bits) {
    return code_bits | LITERAL_FLAG | 1u << 8 | (byte + LITERAL_BIAS) << 16;
}

constexpr std::uint32_t match_entry(unsigned length, unsigned bits, unsigned u) {
    return bits | length << 8 | (u * 64 + 1) << 16;
}

constexpr std::uint32_t pending_entry(unsigned length, unsigned code_bits) {
    return code_bits | SLOW_FLAG | POSITION_PENDING | length << 8;
}

// The entries of a match whose code word takes `code_bits` bits and leaves `rest` index bits,
// from `first` on: wherever a whole position code word lies in those bits the entry includes it,
// elsewhere the position is read the slow way.
constexpr void fill_match(std::uint32_t* first, unsigned rest, unsigned length,
                          unsigned code_bits) {
    for (unsigned u = 0; u < 64; ++u) {
        const unsigned prefix_bits = POSITION_CODES[u].length;
        const unsigned code = POSITION_CODES[u].code;
        if (prefix_bits <= rest) {
            const unsigned shift = rest - prefix_bits;
            std::fill_n(first + (code << shift), 1u << shift,
                        match_entry(length, code_bits + prefix_bits + LOW_POSITION_BITS, u));
        } else {
            first[code >> (prefix_bits - rest)] = pending_entry(length, code_bits);
        }
    }
}

// Fixed codes are the same for every member: a 0 bit and eight bits of a literal, or a 1 bit,
// six bits of length and the position.
constexpr unsigned FIXED_TABLE_BITS = 13;
using FixedTable = std::array<std::uint32_t, 1u << FIXED_TABLE_BITS>;

constexpr FixedTable make_fixed_table() {
    FixedTable table{};
    constexpr unsigned half = 1u << (FIXED_TABLE_BITS - 1);
    for (unsigned index = 0; index < half; ++index) {
        table[index] = literal_entry((index >> (FIXED_TABLE_BITS - 9)) & 0xFF, 9);
    }
    constexpr unsigned rest = FIXED_TABLE_BITS - 7;
    for (unsigned length = 0; length < 64; ++length) {
        fill_match(table.data() + half + (length << rest), rest, length, 7);
    }
    return table;
}

constexpr FixedTable FIXED_TABLE = make_fixed_table();

// A fixed-code literal is a 0 flag and its eight bits. Six of them fit in the 56 bits the fast
// loop has after a refill.
constexpr unsigned FIXED_LITERAL_BITS = 9;
constexpr unsigned FIXED_RUN = 6;
constexpr std::uint64_t fixed_flag_bits() {
    std::uint64_t flags = 0;
    for (unsigned i = 0; i < FIXED_RUN; ++i)
        flags |= std::uint64_t{1} << (63 - FIXED_LITERAL_BITS * i);
    return flags;
}
constexpr std::uint64_t FIXED_FLAGS = fixed_flag_bits();

// Where a literal's copy reads from: byte i holds i mod 256, and the 32 bytes a copy reads are
// there for every biased value.
using LiteralBytes = std::array<std::uint8_t, 2 * LITERAL_BIAS + 32>;

constexpr LiteralBytes make_literal_bytes() {
    LiteralBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

constexpr LiteralBytes LITERAL_BYTES = make_literal_bytes();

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
    void start_member() {
        s_.bit_buffer = 0;
        s_.bit_count = 0;
        std::uint8_t* base = s_.output.get();
        std::memset(base, 0, ZERO_HISTORY);
        std::memset(base + ZERO_HISTORY, WINDOW_FILL, WINDOW_SIZE - ZERO_HISTORY);
        out_ = base + WINDOW_SIZE;
        s_.produced = 0;
    }

    // Tops the bit buffer up a byte at a time, refilling the source as needed: the way near the
    // end of a source block or of the stored bytes, where the eight-byte load cannot be used.
    void fill_bytewise() {
        while (s_.bit_count < MIN_FILL_BITS) {
            s_.bit_buffer |= std::uint64_t{next_byte()} << (56 - s_.bit_count);
            s_.bit_count += 8;
        }
    }

    // Writes the block out, straight from this buffer, when it is full: exactly OUTPUT_BLOCK
    // bytes, so that every write but a member's last starts and ends on a page of the file. The
    // history before the block's end and the bytes the last item made past it move to the front.
    void make_room() {
        std::uint8_t* base = s_.output.get();
        std::uint8_t* const block_end = base + WINDOW_SIZE + OUTPUT_BLOCK;
        if (out_ < block_end) return;
        sink_put_block(sink_, base + WINDOW_SIZE, OUTPUT_BLOCK);
        std::memmove(base, base + OUTPUT_BLOCK,
                     static_cast<std::size_t>(out_ - base) - OUTPUT_BLOCK);
        out_ -= OUTPUT_BLOCK;
    }

    void write_output() {
        std::uint8_t* block = s_.output.get() + WINDOW_SIZE;
        sink_put_block(sink_, block, static_cast<std::size_t>(out_ - block));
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

// The decoding view of the code words that assign_codes gives, and the item table of
// `table_bits` bits. False when the lengths are no prefix code.
bool build_decode_tables(DecoderState& s, std::array<std::uint16_t, SYMBOL_COUNT>& coded,
                         std::size_t coded_count, unsigned table_bits) {
    length_order_sort(coded.data(), coded_count, s.code_lengths.data());
    s.first_code.fill(NO_CODE);
    s.first_index.fill(0);
    s.length_count.fill(0);
    s.min_length = s.code_lengths[coded[0]];
    s.table_bits = table_bits;
    std::uint32_t* const table = s.item_table.data();
    const unsigned index_shift = 16 - table_bits;
    std::uint32_t counter = 0;
    unsigned previous = 0;
    for (std::size_t i = coded_count, j = 0; i-- > 0; ++j) {
        const unsigned symbol = coded[i];
        const unsigned length = s.code_lengths[symbol];
        // A code word must not start with a shorter one: more code words than 16 bits can tell
        // apart, or a shorter code that does not begin on its own boundary, is no prefix code.
        if (counter >= 0x10000 || (counter & ((1u << (16 - length)) - 1)) != 0) return false;
        if (length != previous) {
            s.first_code[length] = counter;
            s.first_index[length] = static_cast<std::uint16_t>(j);
            previous = length;
        }
        ++s.length_count[length];
        s.symbols_by_code[j] = static_cast<std::uint16_t>(symbol);
        // The code word is aligned and below 2^16, so its span lies inside the table.
        std::uint32_t* const first = table + (counter >> index_shift);
        if (length <= table_bits) {
            const unsigned rest = table_bits - length;
            if (symbol < LITERAL_COUNT) {
                std::fill_n(first, 1u << rest, literal_entry(symbol, length));
            } else {
                fill_match(first, rest, symbol - MATCH_SYMBOL_BIAS, length);
            }
        } else {
            *first = SLOW_ENTRY;
        }
        counter += 1u << (16 - length);
    }
    // Code words are handed out upwards from 0, so only bits at or above the counter match no
    // code word; the slow way refuses them.
    const std::uint32_t unused = (counter + (1u << index_shift) - 1) >> index_shift;
    std::fill(table + unused, table + (std::size_t{1} << table_bits), SLOW_ENTRY);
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

template <std::size_t N>
inline void copy_word(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[N];
    std::memcpy(word, from, N);
    std::memcpy(to, word, N);
}

}  // namespace

DecoderState::DecoderState() : output(zeroed_bytes(OUTPUT_SIZE)), use_bmi2(cpu_has_bmi2()) {}

namespace {

// The item loop of both methods. The hot state (bit buffer, input index, output pointer) lives in
// local variables: kept in the reader's members it would be reloaded after every output byte,
// since a byte store may alias anything.
//
// The fast loop runs only where an eight-byte load stays inside both the source's block and the
// member's stored bytes, and where the output block has room: there no item can use a bit behind
// the stored bytes, so it needs no check but those two bounds. Elsewhere items go one at a time
// through the careful loop, which reads byte by byte and checks after every item.
//
// It is compiled twice, once for any x86-64 and once with BMI2 (see decode_items below); inlined
// into both, so that the whole loop takes the instructions of the function it is inlined into.
template <bool FIXED_CODES>
[[gnu::always_inline]] inline DecodeStatus decode_items_body(StreamReader& reader,
                                                             const std::uint32_t* const table,
                                                             const unsigned table_bits,
                                                             const std::uint32_t unpacked_size,
                                                             const std::uint64_t stored_size) {
    DecoderState& state = reader.state();
    ByteSource& source = reader.source();
    const std::uint8_t* const input = source.buffer;
    const unsigned index_shift = 64 - table_bits;
    const std::uint64_t stored_bits = stored_size * 8;
    std::uint64_t bits = state.bit_buffer;
    unsigned count = state.bit_count;
    std::uint8_t* out = reader.out();
    std::uint64_t produced = 0;
    std::uint8_t* const block_end = state.output.get() + WINDOW_SIZE + OUTPUT_BLOCK;
    DecodeStatus status = DecodeStatus::decoded;

    // The item that `entry` begins: bits consumed, the bytes it produces and where they come
    // from. False for bits that match no code word.
    auto decode_item = [&](std::uint32_t entry, unsigned& length, std::size_t& distance,
                           const std::uint8_t*& from) {
        const unsigned n = entry & ENTRY_BITS;
        // All ones for a match, zero for a literal. The choice between the two is made with
        // masks, not a branch: the processor cannot predict it.
        const std::uint64_t match_mask = ((entry >> LITERAL_SHIFT) & 1u) - std::uint64_t{1};
        // A match's six low position bits are the last of the bits its entry accounts for.
        const std::uint64_t low = std::rotl(bits, static_cast<int>(n)) & 63 & match_mask;
        bits <<= n;
        count -= n;
        length = (entry >> 8) & 63;
        distance = (entry >> 16) + low;
        const auto match_from = reinterpret_cast<std::uintptr_t>(out) - distance;
        const auto literal_from = reinterpret_cast<std::uintptr_t>(LITERAL_BYTES.data()) + distance;
        from = reinterpret_cast<const std::uint8_t*>((match_from & match_mask) |
                                                     (literal_from & ~match_mask));
        if (entry & SLOW_FLAG) [[unlikely]] {
            if (!(entry & POSITION_PENDING)) {
                unsigned code_length;
                const unsigned symbol =
                    decode_long_symbol(state, static_cast<std::uint32_t>(bits >> 48), code_length);
                if (symbol == SYMBOL_COUNT) return false;
                bits <<= code_length;
                count -= code_length;
                if (symbol < LITERAL_COUNT) {
                    length = 1;
                    distance = symbol + LITERAL_BIAS;
                    from = LITERAL_BYTES.data() + distance;
                    return true;
                }
                length = symbol - MATCH_SYMBOL_BIAS;
            }
            const auto b = static_cast<unsigned>(bits >> 56);
            const unsigned prefix_bits = POSITION_DECODE.length[b];
            distance = POSITION_DECODE.prefix[b] * 64u +
                       static_cast<unsigned>((bits << prefix_bits) >> 58) + 1;
            bits <<= prefix_bits + LOW_POSITION_BITS;
            count -= prefix_bits + LOW_POSITION_BITS;
            from = out - distance;
        }
        return true;
    };
    // Whole 16-byte words wherever the distance is at least 16: each word's source then ends
    // before its destination begins. A literal's source is LITERAL_BYTES. Nearer matches repeat
    // a short pattern in eight-byte steps or byte by byte.
    auto copy = [&](unsigned length, std::size_t distance, const std::uint8_t* from) {
        if (distance - 1 >= 15) [[likely]] {
            copy_word<16>(out, from);
            copy_word<16>(out + 16, from + 16);
            if (length > 32) [[unlikely]] {
                copy_word<16>(out + 32, from + 32);
                copy_word<16>(out + 48, from + 48);
            }
        } else if (distance >= 8) {
            for (unsigned k = 0; k < length; k += 8) copy_word<8>(out + k, from + k);
        } else if (distance == 1) {
            // A run of one byte, common in binaries: the byte in every lane of a word.
            const std::uint64_t word = from[0] * 0x0101010101010101u;
            for (unsigned k = 0; k < length; k += 8) std::memcpy(out + k, &word, 8);
        } else {
            for (unsigned k = 0; k < length; ++k) out[k] = from[k];
        }
        out += length;
    };

    for (;;) {
        // The fast loop's bounds: the stored bytes left in this block, less the eight that a
        // load reads, and the output block's end or the member's, whichever comes first.
        std::ptrdiff_t index = source.index;
        const std::uint64_t stored_left =
            stored_size > state.bytes_read ? stored_size - state.bytes_read : 0;
        const std::ptrdiff_t input_end = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                             static_cast<std::uint64_t>(source.count),
                                             static_cast<std::uint64_t>(index) + stored_left)) -
                                         8;
        std::uint8_t* const out_stop =
            out + std::min<std::uint64_t>(static_cast<std::uint64_t>(block_end - out),
                                          unpacked_size - produced);
        if (index <= input_end && out < out_stop) {
            std::uint8_t* const out_start = out;
            const std::ptrdiff_t index_start = index;
            // Bits below the valid ones are the stream's next bits either way, so ORing a word
            // in is right whatever was there; the count stays below 64.
            auto refill = [&] {
                std::uint64_t word;
                std::memcpy(&word, input + index, 8);
                bits |= __builtin_bswap64(word) >> count;
                index += (63 - count) >> 3;
                count |= MIN_FILL_BITS;
            };
            refill();
            std::uint32_t entry = table[bits >> index_shift];
            for (;;) {
                if constexpr (FIXED_CODES) {
                    // Six literals in a row are taken straight from the bits: their bytes do not
                    // depend on each other. Shorter runs go item by item: a test of every item's
                    // flag would be a branch that literals mixed with matches make unpredictable.
                    if ((bits & FIXED_FLAGS) == 0 && out_stop - out >= FIXED_RUN) {
                        for (unsigned i = 0; i < FIXED_RUN; ++i) {
                            out[i] =
                                static_cast<std::uint8_t>(bits >> (55 - FIXED_LITERAL_BITS * i));
                        }
                        out += FIXED_RUN;
                        bits <<= FIXED_LITERAL_BITS * FIXED_RUN;
                        count -= FIXED_LITERAL_BITS * FIXED_RUN;
                        if (index > input_end || out >= out_stop) break;
                        refill();
                        entry = table[bits >> index_shift];
                        continue;
                    }
                }
                unsigned length;
                std::size_t distance;
                const std::uint8_t* from;
                if (!decode_item(entry, length, distance, from)) [[unlikely]] {
                    status = DecodeStatus::damaged;
                    break;
                }
                // At least 26 valid bits are left: the next entry is known before the refill.
                entry = table[bits >> index_shift];
                copy(length, distance, from);
                if (index > input_end || out >= out_stop) break;
                refill();
            }
            state.bytes_read += static_cast<std::uint64_t>(index - index_start);
            source.index = index;
            produced += static_cast<std::uint64_t>(out - out_start);
            if (status != DecodeStatus::decoded || produced >= unpacked_size) break;
        }

        // One item the careful way.
        state.bit_buffer = bits;
        state.bit_count = count;
        reader.out() = out;
        reader.make_room();
        if (state.bit_count < ITEM_BITS) reader.fill_bytewise();
        bits = state.bit_buffer;
        count = state.bit_count;
        out = reader.out();
        unsigned length;
        std::size_t distance;
        const std::uint8_t* from;
        if (!decode_item(table[bits >> index_shift], length, distance, from)) {
            status = DecodeStatus::damaged;
            break;
        }
        copy(length, distance, from);
        produced += length;
        if (produced >= unpacked_size) break;
        if (state.bytes_read * 8 - count > stored_bits) {
            status = DecodeStatus::damaged;
            break;
        }
    }
    state.bit_buffer = bits;
    state.bit_count = count;
    state.produced = produced;
    reader.out() = out;
    reader.write_output();
    return status;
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

// A function of its own, as the BMI2 copy is, rather than the loop inlined into its caller.
template <bool FIXED_CODES>
DecodeStatus decode_items_portable(StreamReader& reader, const std::uint32_t* table,
                                   unsigned table_bits, std::uint32_t unpacked_size,
                                   std::uint64_t stored_size) {
    return decode_items_body<FIXED_CODES>(reader, table, table_bits, unpacked_size, stored_size);
}

#if LARVO_HAS_BMI2_DECODER
// BMI2's shifts take their count from any register and leave the flags alone: a shift by a
// variable count is one instruction of one cycle instead of three, and the chain from one table
// entry to the next holds two of them (measured: 5 % less time for the whole 20 MiB member).
template <bool FIXED_CODES>
__attribute__((target("bmi2"))) DecodeStatus decode_items_bmi2(StreamReader& reader,
                                                               const std::uint32_t* table,
                                                               unsigned table_bits,
                                                               std::uint32_t unpacked_size,
                                                               std::uint64_t stored_size) {
    return decode_items_body<FIXED_CODES>(reader, table, table_bits, unpacked_size, stored_size);
}
#endif

template <bool FIXED_CODES>
DecodeStatus decode_items(StreamReader& reader, const std::uint32_t* table, unsigned table_bits,
                          std::uint32_t unpacked_size, std::uint64_t stored_size) {
#if LARVO_HAS_BMI2_DECODER
    if (reader.state().use_bmi2) {
        return decode_items_bmi2<FIXED_CODES>(reader, table, table_bits, unpacked_size,
                                              stored_size);
    }
#endif
    return decode_items_portable<FIXED_CODES>(reader, table, table_bits, unpacked_size,
                                              stored_size);
}

}  // namespace

bool cpu_has_bmi2() {
#if LARVO_HAS_BMI2_DECODER
    static const bool supported = __builtin_cpu_supports("bmi2");
    return supported;
#else
    return false;
#endif
}

DecodeStatus decode_fixed(DecoderState& state, ByteSource& source, ByteSink& sink, Crc32& crc,
                          std::uint32_t unpacked_size, std::uint64_t stored_size) {
    state.bytes_read = 0;
    state.bit_count = 0;
    state.produced = 0;
    if (unpacked_size == 0) return DecodeStatus::decoded;
    StreamReader reader(state, source, sink, crc);
    reader.start_member();
    const DecodeStatus status = decode_items<true>(reader, FIXED_TABLE.data(), FIXED_TABLE_BITS,
                                                   unpacked_size, stored_size);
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
        !build_decode_tables(
            state, coded, coded_count,
            unpacked_size < LARGE_TABLE_MEMBER ? SMALL_TABLE_BITS : LARGE_TABLE_BITS)) {
        return finish_decoding(DecodeStatus::damaged, source, sink);
    }
    reader.start_member();
    const DecodeStatus status = decode_items<false>(reader, state.item_table.data(),
                                                    state.table_bits, unpacked_size, stored_size);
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
    std::uint8_t left_over[MIN_FILL_BITS / 8 + 1];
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
