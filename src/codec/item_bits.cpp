#include "codec/item_bits.h"

#include <cstring>

namespace larvo {

namespace {

constexpr unsigned LOW_POSITION_BITS = 6;
constexpr unsigned FIXED_LITERAL_BITS = 9;  // the flag bit 0, then the byte
constexpr unsigned FIXED_MATCH_BITS = 7;    // the flag bit 1, then the length
constexpr unsigned FIXED_MATCH_FLAG = 1u << 6;
constexpr unsigned MATCH_LENGTH_MASK = 63;
constexpr unsigned POSITION_HIGH_MASK = 63;
// Bits the accumulator hands on at a time; with fewer pending before an item, a match (at most
// 16 + 8 + 6 bits) still fits in its 64.
constexpr unsigned DRAIN_BITS = 32;
// Room behind the bound for the last 32-bit store.
constexpr std::size_t STORE_SLACK = 8;

struct PositionCodes {
    std::array<std::uint16_t, 64> word{};  // the prefix of the high part, then 6 low bits of 0
    std::array<std::uint8_t, 64> length{};
};

constexpr PositionCodes make_position_codes() {
    PositionCodes codes;
    for (unsigned high = 0; high < 64; ++high) {
        codes.word[high] =
            static_cast<std::uint16_t>(POSITION_CODES[high].code << LOW_POSITION_BITS);
        codes.length[high] =
            static_cast<std::uint8_t>(POSITION_CODES[high].length + LOW_POSITION_BITS);
    }
    return codes;
}

constexpr PositionCodes POSITION_WORDS = make_position_codes();

}  // namespace

ItemCodes shannon_fano_item_codes(const CodeLengths& lengths, const CodeWords& words) {
    ItemCodes codes;
    for (std::size_t symbol = 0; symbol < SYMBOL_COUNT; ++symbol) {
        const unsigned length = lengths[symbol];
        codes.length[symbol] = static_cast<std::uint8_t>(length);
        codes.word[symbol] =
            length == 0 ? 0 : static_cast<std::uint16_t>(words[symbol] >> (16 - length));
    }
    return codes;
}

ItemCodes fixed_item_codes() {
    ItemCodes codes;
    for (unsigned c = 0; c < LITERAL_COUNT; ++c) {
        codes.word[c] = static_cast<std::uint16_t>(c);
        codes.length[c] = FIXED_LITERAL_BITS;
    }
    // Lengths from 3 on: below, match_symbol names literals.
    for (unsigned length = MATCH_THRESHOLD + 1; length <= MATCH_LENGTH_MASK; ++length) {
        const unsigned symbol = match_symbol(length);
        codes.word[symbol] = static_cast<std::uint16_t>(FIXED_MATCH_FLAG | length);
        codes.length[symbol] = FIXED_MATCH_BITS;
    }
    return codes;
}

void make_room_for_bits(ItemSegment& segment) {
    const std::size_t bound = 2 * segment.items.size() + STORE_SLACK;
    if (segment.bits.bytes.size() < bound) segment.bits.bytes.resize(bound);
}

void encode_items(const ItemCodes& codes, ItemSegment& segment) {
    std::uint8_t* const out = segment.bits.bytes.data();
    const std::uint8_t* item = segment.items.data();
    const std::uint8_t* const items_end = item + segment.items.size();
    std::size_t at = 0;
    // The pending bits at the low end (the bits above them are stale); fewer than 32 between
    // items.
    std::uint64_t accumulator = 0;
    unsigned pending = 0;
    auto put = [&](unsigned length, unsigned word) {
        accumulator = accumulator << length | word;
        pending += length;
    };
    auto drain = [&] {
        if (pending >= DRAIN_BITS) {
            pending -= DRAIN_BITS;
            const std::uint32_t word =
                __builtin_bswap32(static_cast<std::uint32_t>(accumulator >> pending));
            std::memcpy(out + at, &word, sizeof word);
            at += sizeof word;
        }
    };
    for (const std::uint8_t run : segment.runs) {
        const unsigned count = run & MAX_RUN_ITEMS;
        if ((run & RUN_MATCH_BIT) != 0) {
            // The store was written whole by the first pass; a short one is damaged.
            if (static_cast<std::size_t>(items_end - item) < 3 * count) break;
            for (unsigned n = 0; n < count; ++n, item += 3) {
                const unsigned symbol = match_symbol(item[0] & MATCH_LENGTH_MASK);
                put(codes.length[symbol], codes.word[symbol]);
                const unsigned high = item[1] & POSITION_HIGH_MASK;
                put(POSITION_WORDS.length[high], POSITION_WORDS.word[high] | (item[2] & 63u));
                drain();
            }
        } else {
            if (static_cast<std::size_t>(items_end - item) < count) break;
            for (unsigned n = 0; n < count; ++n, ++item) {
                put(codes.length[*item], codes.word[*item]);
                drain();
            }
        }
    }
    while (pending >= 8) {
        pending -= 8;
        out[at++] = static_cast<std::uint8_t>(accumulator >> pending);
    }
    segment.bits.size = at;
    segment.bits.tail = static_cast<std::uint8_t>(accumulator & ((1u << pending) - 1));
    segment.bits.tail_bits = pending;
}

void BitJoin::append_bytes(const std::uint8_t* data, std::size_t count) {
    crc_feed(crc_, data, count);
    sink_put_bytes(sink_, data, count);
    written_ += count;
}

void BitJoin::append(BitString& bits) {
    std::uint8_t* const bytes = bits.bytes.data();
    const std::size_t size = bits.size;
    const unsigned shift = pending_bits_;
    unsigned carry = pending_;
    if (size > 0 && shift > 0) {
        // Each byte takes the low bits of the one before it: the pending bits come first.
        const unsigned low_mask = (1u << shift) - 1;
        const unsigned leaving = bytes[size - 1] & low_mask;
        for (std::size_t i = size - 1; i > 0; --i) {
            bytes[i] = static_cast<std::uint8_t>(bytes[i - 1] << (8 - shift) | bytes[i] >> shift);
        }
        bytes[0] = static_cast<std::uint8_t>(carry << (8 - shift) | bytes[0] >> shift);
        carry = leaving;
    }
    if (size > 0) append_bytes(bytes, size);
    // The string's own last bits behind the ones still pending.
    unsigned held = carry << bits.tail_bits | bits.tail;
    unsigned held_bits = shift + bits.tail_bits;
    if (held_bits >= 8) {
        held_bits -= 8;
        const auto byte = static_cast<std::uint8_t>(held >> held_bits);
        append_bytes(&byte, 1);
        held &= (1u << held_bits) - 1;
    }
    pending_ = static_cast<std::uint8_t>(held);
    pending_bits_ = held_bits;
}

void BitJoin::finish() {
    if (pending_bits_ == 0) return;
    const auto byte = static_cast<std::uint8_t>(pending_ << (8 - pending_bits_));
    append_bytes(&byte, 1);
    pending_ = 0;
    pending_bits_ = 0;
}

}  // namespace larvo
