// The second pass in pieces: a run of items encoded into a bit string of its own, and bit strings
// joined behind one another into the stream, each at whatever bit the one before ended on. Items
// cut anywhere between two run bytes, encoded apart (on several threads, see split_emit.h) and
// joined give exactly the bits of the items encoded in one go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/stream_format.h"

namespace larvo {

// Bit 7 of a run byte: a run of matches; bits 0-6: its number of items.
inline constexpr std::uint8_t RUN_MATCH_BIT = 0x80;
inline constexpr unsigned MAX_RUN_ITEMS = 127;

// The code word (right-aligned) and length of every symbol; the match symbols of any length an
// item byte can say, so that a damaged item store cannot index past the table.
struct ItemCodes {
    static constexpr std::size_t SIZE = LITERAL_COUNT + 64;
    std::array<std::uint16_t, SIZE> word{};
    std::array<std::uint8_t, SIZE> length{};
};

ItemCodes shannon_fano_item_codes(const CodeLengths& lengths, const CodeWords& words);
// A literal: the bit 0 and its 8 bits; a match: the bit 1 and its length in 6 bits.
ItemCodes fixed_item_codes();

// Bits in memory: `size` whole bytes, then `tail_bits` (0-7) more at the low end of `tail`.
struct BitString {
    std::vector<std::uint8_t> bytes;  // at least the bound of encoded_bytes_bound
    std::size_t size = 0;
    std::uint8_t tail = 0;
    unsigned tail_bits = 0;
};

// A piece of the item sequence: its run bytes, the item store's bytes of exactly those runs,
// and their bits once encoded.
struct ItemSegment {
    std::vector<std::uint8_t> runs;
    std::vector<std::uint8_t> items;
    BitString bits;
};

// Sizes the segment's bit string for its items (a literal takes at most 16 bits per item byte,
// a match at most 30 bits per three), so that encode_items never allocates.
void make_room_for_bits(ItemSegment& segment);

// Encodes the segment's items into its bit string, from its first bit.
void encode_items(const ItemCodes& codes, ItemSegment& segment);

// Appends bit strings and whole bytes to the member's stream in the sink, feeding every byte to
// the CRC.
class BitJoin {
public:
    BitJoin(ByteSink& sink, Crc32& crc) : sink_(sink), crc_(crc) {}

    // Bytes on a byte boundary (the code table, before any bits).
    void append_bytes(const std::uint8_t* data, std::size_t count);
    // Shifts the string's bytes in place when the stream stands between two bytes.
    void append(BitString& bits);
    // Pads the last byte with 0 bits.
    void finish();

    std::uint64_t written() const { return written_; }

private:
    ByteSink& sink_;
    Crc32& crc_;
    std::uint8_t pending_ = 0;  // the bits after the last whole byte, at the low end
    unsigned pending_bits_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace larvo
