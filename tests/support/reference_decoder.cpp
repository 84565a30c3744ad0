/*
 * Decodes a member one bit at a time with plain searches in place of fast tables, then holds the
 * real decoder to the result. The reference reads through BitInput, which counts the bits used and
 * feeds each fetched byte to the CRC; it rebuilds the code, then turns items into window writes
 * and output. The comparison runs both decoders over separate inputs with the same bytes and chunk
 * size, and checks status, output, CRC and final source position in that order. Code words and
 * position codes come from the codec's own assign_codes and POSITION_CODES, so those need tests of
 * their own.
 */
#include "support/reference_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace larvo::testing {

namespace {

class BitInput {
public:
    BitInput(ByteSource& source, Crc32& crc) : source_(source), crc_(crc) {}

    // Goes straight to the source, past any bits still held in current_. It is meant for byte
    // boundaries only: read_code uses it before the first call of bit().
    std::uint8_t byte() {
        consumed += 8;
        return source_get_byte_crc(source_, crc_);
    }

    // Bits come from the top of each byte down. A byte enters the CRC whole when its first bit is
    // needed, while consumed rises by one per bit, so unused bits in the last byte are checksummed
    // but not counted.
    unsigned bit() {
        if (left_ == 0) {
            current_ = source_get_byte_crc(source_, crc_);
            left_ = 8;
        }
        --left_;
        ++consumed;
        return (current_ >> left_) & 1u;
    }

    unsigned bits(unsigned n) {
        unsigned value = 0;
        while (n-- > 0) value = value << 1 | bit();
        return value;
    }

    std::uint64_t consumed = 0;

private:
    ByteSource& source_;
    Crc32& crc_;
    std::uint8_t current_ = 0;
    unsigned left_ = 0;
};

// The leading 1 in the index keeps words of different lengths apart: 0 is at index 2 and 00 at
// index 4. The largest index is 2^(MAX_CODE_LENGTH + 1) - 1, which sets the table's size.
struct Code {
    CodeLengths lengths{};
    CodeWords words{};
    // The symbol of each code word, at 2^length + word; -1 where there is none.
    std::vector<int> symbol_of = std::vector<int>(std::size_t{2} << MAX_CODE_LENGTH, -1);
};

// False when the table runs past the alphabet, codes nothing, or its words are no prefix code.
bool read_code(BitInput& in, Code& code) {
    // The first byte holds the number of entries less one, so 1 to 256 entries follow. For 97, 98,
    // 99 and 257 with length 2 the table can be 04 E0 21 FF 9C 01: skip 97, three symbols of
    // length 2, skip 128, skip 29, one symbol of length 2.
    const unsigned entries = in.byte() + 1u;
    unsigned symbol = 0;
    bool any = false;
    for (unsigned e = 0; e < entries; ++e) {
        const std::uint8_t entry = in.byte();
        if (entry & 0x80) {
            symbol += (entry & 0x7Fu) + 1;
            // A skip may end exactly at the end of the alphabet. The run below tests with >=
            // instead, because it is about to write at that symbol.
            if (symbol > SYMBOL_COUNT) return false;
            continue;
        }
        for (unsigned n = (entry >> 4) + 1u; n > 0; --n, ++symbol) {
            if (symbol >= SYMBOL_COUNT) return false;
            code.lengths[symbol] = static_cast<std::uint8_t>((entry & 0x0F) + 1);
            any = true;
        }
    }
    if (!any) return false;
    code.words = assign_codes(code.lengths);
    // Words are left-aligned in 16 bits, so comparing the top bits at the shorter length shows
    // whether one word begins another: 01 and 010 clash. Equal words of equal length clash too.
    // Gaps are allowed: a single symbol passes, and read_symbol reports the unused words.
    for (unsigned a = 0; a < SYMBOL_COUNT; ++a) {
        for (unsigned b = 0; b < SYMBOL_COUNT; ++b) {
            if (a == b || code.lengths[a] == 0 || code.lengths[b] == 0) continue;
            if (code.lengths[a] > code.lengths[b]) continue;
            const unsigned shift = 16u - code.lengths[a];
            if ((code.words[a] >> shift) == (code.words[b] >> shift)) return false;
        }
    }
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) {
        const unsigned length = code.lengths[s];
        if (length != 0) code.symbol_of[(1u << length) | (code.words[s] >> (16 - length))] = static_cast<int>(s);
    }
    return true;
}

// The symbol whose word the next bits spell, or SYMBOL_COUNT when none does.
unsigned read_symbol(BitInput& in, const Code& code) {
    unsigned value = 0;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
        value = value << 1 | in.bit();
        const int symbol = code.symbol_of[(1u << length) | value];
        if (symbol >= 0) return static_cast<unsigned>(symbol);
    }
    return SYMBOL_COUNT;
}

// The loop needs no upper limit because the position code is complete: any 8 bits begin with one
// of its words. Bits 0010 then 000101 give u = 1 and position 1 * 64 + 5 = 69.
unsigned read_position(BitInput& in) {
    unsigned value = 0;
    for (unsigned length = 1;; ++length) {
        value = value << 1 | in.bit();
        for (unsigned u = 0; u < 64; ++u) {
            if (POSITION_CODES[u].length == length && POSITION_CODES[u].code == value) {
                return u * 64 + in.bits(6);
            }
        }
    }
}

}  // namespace

ReferenceDecoding reference_decode(Method method, ByteSource& source, Crc32& crc,
                                   std::uint32_t unpacked_size, std::uint64_t stored_size) {
    ReferenceDecoding result;
    // An empty member reads nothing, not even a code table, so the source and the CRC stay
    // untouched.
    if (unpacked_size == 0) return result;
    BitInput in(source, crc);
    Code code;
    if (method == Method::MethodShannonFano && !read_code(in, code)) {
        result.status = DecodeStatus::damaged;
        result.consumed_bits = in.consumed;
        return result;
    }
    // Indices 0 to 4035 hold spaces; the 60 behind them are never written before a valid stream
    // reads them, and read as zeros.
    std::array<std::uint8_t, WINDOW_SIZE> window{};
    for (std::size_t i = 0; i < WINDOW_START; ++i) window[i] = WINDOW_FILL;
    std::size_t r = WINDOW_START;
    auto produce = [&](std::uint8_t byte) {
        window[r] = byte;
        r = (r + 1) & WINDOW_MASK;
        result.output.push_back(byte);
    };
    do {
        unsigned literal = 0;
        unsigned length = 0;
        bool match = false;
        if (method == Method::MethodFixed) {
            match = in.bit() != 0;
            if (match) {
                // Six bits allow length 0, a match that produces nothing but still uses up bits.
                length = in.bits(6);
            } else {
                literal = in.bits(8);
            }
        } else {
            const unsigned symbol = read_symbol(in, code);
            if (symbol == SYMBOL_COUNT) {
                result.status = DecodeStatus::damaged;
                break;
            }
            match = symbol >= LITERAL_COUNT;
            if (match) {
                length = symbol - MATCH_SYMBOL_BIAS;
            } else {
                literal = symbol;
            }
        }
        if (match) {
            const unsigned position = read_position(in);
            // Position 0 is the byte written last. The subtraction may wrap below zero and the
            // mask brings it back into the window: with r = 4036, position 4035 gives index 0 and
            // position 4036 gives 4095.
            const std::size_t start = (r - position - 1) & WINDOW_MASK;
            // Copying byte by byte lets a match read what it has just written: after "ab",
            // position 1 with length 5 gives "ababa". The match is copied whole even if it passes
            // unpacked_size, so the output can end up longer than that.
            for (unsigned k = 0; k < length; ++k) produce(window[(start + k) & WINDOW_MASK]);
        } else {
            produce(static_cast<std::uint8_t>(literal));
        }
        // Tested after each whole item, whose bytes are then already in the output. With 10 stored
        // bytes an item may end at bit 80, but one ending at bit 81 is damage if output is still
        // missing. As every item uses bits, this also ends a stream of zero-length matches.
        if (in.consumed > stored_size * 8 && result.output.size() < unpacked_size) {
            result.status = DecodeStatus::damaged;
            break;
        }
    } while (result.output.size() < unpacked_size);
    result.consumed_bits = in.consumed;
    return result;
}

// Hands out at most chunk_ bytes per call, so block edges fall inside items: 10 bytes in chunks of
// 4 arrive as 4, 4, 2 and then 0, if capacity allows. The count test avoids calling memcpy with a
// null pointer for empty data.
BlockRead ChunkedInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    const std::size_t count = std::min({capacity, chunk_, size_ - offset_});
    if (count > 0) std::memcpy(buffer, data_ + offset_, count);
    offset_ += count;
    return BlockRead{count, false};
}

namespace {

constexpr std::size_t NEXT_BYTES = 16;

// Reads without looking at the status, so near the end of the archive the comparison relies on
// both sources behaving alike once they run out.
std::vector<std::uint8_t> next_bytes(ByteSource& source) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < NEXT_BYTES; ++i) bytes.push_back(source_get_byte(source));
    return bytes;
}

std::string status_name(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::decoded: return "decoded";
        case DecodeStatus::damaged: return "damaged";
        case DecodeStatus::input_failed: return "input failed";
        case DecodeStatus::output_failed: return "output failed";
    }
    return "?";
}

}  // namespace

// Returns an empty string when both decoders agree, otherwise the first difference found. The
// caller owns state, so one DecoderState can serve many calls and show whether anything is left
// over from an earlier stream.
std::string differences_from_reference(DecoderState& state, Method method,
                                       const std::uint8_t* archive, std::size_t size,
                                       std::size_t chunk, std::uint32_t unpacked_size,
                                       std::uint64_t stored_size) {
    ChunkedInput reference_input(archive, size, chunk);
    ByteSource reference_source;
    reference_source.input = &reference_input;
    Crc32 reference_crc;
    const ReferenceDecoding expected =
        reference_decode(method, reference_source, reference_crc, unpacked_size, stored_size);

    ChunkedInput input(archive, size, chunk);
    ByteSource source;
    source.input = &input;
    MemoryOutput output;
    ByteSink sink;
    sink.output = &output;
    Crc32 crc;
    const DecodeStatus status =
        decode_stream(method, state, source, sink, crc, unpacked_size, stored_size);
    sink_write_pending(sink);

    if (status != expected.status) {
        return "status " + status_name(status) + ", expected " + status_name(expected.status);
    }
    if (output.bytes != expected.output) {
        // Only the common length is compared, so when one output is the beginning of the other,
        // the reported index is the shorter size.
        const std::size_t common = std::min(output.bytes.size(), expected.output.size());
        const auto first = static_cast<std::size_t>(
            std::mismatch(output.bytes.begin(), output.bytes.begin() + common,
                          expected.output.begin())
                .first -
            output.bytes.begin());
        return "output of " + std::to_string(output.bytes.size()) + " bytes, expected " +
               std::to_string(expected.output.size()) + "; first difference at byte " +
               std::to_string(first);
    }
    // For a stream that both reject, agreement on status and output is enough; the CRC and the
    // source position are compared only after a complete decoding.
    if (status != DecodeStatus::decoded) return {};
    // The expected CRC covers the bytes the reference fetched, so this fails if the decoder
    // checksums one byte more or less. It has to run before next_bytes, which looks at where
    // finish_member leaves the source.
    if (!finish_member(state, source, crc, crc_take(reference_crc))) {
        return "the CRC check fails with the CRC of the bytes the reference read";
    }
    if (next_bytes(source) != next_bytes(reference_source)) {
        return "the source does not stand right behind the stream";
    }
    return {};
}

}  // namespace larvo::testing
