// Turns one member's stream back into its bytes. The decoder stops after the member's unpacked
// size; finish_member then returns the whole bytes it read ahead to the source and checks the
// member's CRC over exactly the stream's bytes.
//
// Archives come from anywhere, so the decoder guards everything the stream controls: every table
// index and window index is bounded, a code-length table that runs past the alphabet or does not
// form a prefix code is refused, a code word that matches no symbol is refused, and an item that
// ends behind the member's stored bytes while the member is still short is refused (a rule on the
// bits the items use, so it does not depend on how far the reader has read ahead). A refused
// member is reported like a CRC failure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codec/byte_streams.h"
#include "codec/stream_format.h"

namespace larvo {

enum class DecodeStatus : std::uint8_t {
    decoded,
    damaged,
    input_failed,   // the source's input refused a block
    output_failed,  // the sink's output refused a block
};

// The direct table of the item loop indexes this many stream bits; a small member gets a shorter
// table, which costs less to fill than the member takes to decode.
inline constexpr unsigned LARGE_TABLE_BITS = 13;
inline constexpr unsigned SMALL_TABLE_BITS = 10;

struct DecoderState {
    DecoderState();

    // Bit reader: the upper bit_count bits of bit_buffer are the next stream bits, then come the
    // source's bytes. Whole bytes enter the buffer, so its valid bits end on a byte boundary.
    std::uint64_t bit_buffer = 0;
    unsigned bit_count = 0;

    // Output goes to one linear buffer whose first WINDOW_SIZE bytes hold the history, so a match
    // is a copy from a fixed distance back, in blocks where it does not overlap; the buffer is
    // written out and its tail moved to the front when it fills.
    ZeroedBytes output;
    std::uint64_t produced = 0;

    std::uint64_t bytes_read = 0;

    // Shannon-Fano decode tables, rebuilt for every member. The item table gives, for the next
    // table_bits stream bits, a whole item where it fits (see decoder.cpp); longer code words go
    // the slow way, by the smallest code word of each length and where its symbols start in
    // code order.
    CodeLengths code_lengths{};
    unsigned table_bits = LARGE_TABLE_BITS;
    // Not cleared here: every member's table is written in full before it is read, and a short
    // table leaves the long one's upper pages untouched.
    std::array<std::uint32_t, 1u << LARGE_TABLE_BITS> item_table;
    std::array<std::uint16_t, SYMBOL_COUNT> symbols_by_code{};
    std::array<std::uint32_t, MAX_CODE_LENGTH + 2> first_code{};
    std::array<std::uint16_t, MAX_CODE_LENGTH + 2> first_index{};
    std::array<std::uint16_t, MAX_CODE_LENGTH + 2> length_count{};
    unsigned min_length = 0;

    // Whether the item loop runs its copy compiled for BMI2: true where the processor has it.
    // Both copies decode alike; tests turn this off to run the portable one.
    bool use_bmi2 = false;
};

// Whether this processor runs the item loop's BMI2 copy (false where the program has none).
bool cpu_has_bmi2();

// Decode one member into the sink and hand all of it to the sink's output, straight from the
// decoder's buffer in large blocks (a damaged member's too, as far as it was decoded).
// `stored_size` is the member's stream length in the archive, which bounds how much may be read.
// Nothing is read or written for size 0.
DecodeStatus decode_fixed(DecoderState& state, ByteSource& source, ByteSink& sink, Crc32& crc,
                          std::uint32_t unpacked_size, std::uint64_t stored_size);
DecodeStatus decode_shannon_fano(DecoderState& state, ByteSource& source, ByteSink& sink,
                                 Crc32& crc, std::uint32_t unpacked_size,
                                 std::uint64_t stored_size);

// Calls the decoder of the method.
DecodeStatus decode_stream(Method method, DecoderState& state, ByteSource& source, ByteSink& sink,
                           Crc32& crc, std::uint32_t unpacked_size, std::uint64_t stored_size);

// Pushes the read-ahead bytes back to the source, so that it stands right behind the stream, and
// tells whether `crc` is the CRC-32 of exactly the stream's bytes. Presets the running CRC.
bool finish_member(DecoderState& state, ByteSource& source, Crc32& crc, std::uint32_t crc_value);

}  // namespace larvo
