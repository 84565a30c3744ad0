// The member stream: LZSS items over a 4096-byte window, with literals and match lengths coded
// either by a Shannon-Fano code built for the member or by fixed codes, and match positions by
// one fixed prefix code. Encoder and decoder both build on the definitions here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace larvo {

// Bit 7 of a directory record's name_info.
enum class Method : std::uint8_t { MethodShannonFano = 0, MethodFixed = 1 };

inline constexpr std::size_t WINDOW_SIZE = 4096;
inline constexpr std::size_t WINDOW_MASK = WINDOW_SIZE - 1;
inline constexpr std::size_t LOOKAHEAD_SIZE = 60;
inline constexpr std::size_t MATCH_THRESHOLD = 2;
inline constexpr std::size_t WINDOW_START = WINDOW_SIZE - LOOKAHEAD_SIZE;  // 4036
inline constexpr std::size_t SYMBOL_COUNT = 314;
inline constexpr std::size_t LITERAL_COUNT = 256;
inline constexpr unsigned MAX_CODE_LENGTH = 16;
inline constexpr unsigned MATCH_SYMBOL_BIAS = 253;  // symbol 256 is a match of length 3
inline constexpr std::uint8_t WINDOW_FILL = 0x20;   // every member's window starts as spaces
inline constexpr std::size_t MAX_TABLE_ENTRIES = 256;

inline constexpr unsigned match_symbol(unsigned length) { return MATCH_SYMBOL_BIAS + length; }

// The position code: the upper six bits u of a position are coded canonically with these lengths
// (3 bits for u = 0, 4 for 1-3, 5 for 4-11, 6 for 12-23, 7 for 24-47, 8 for 48-63), followed by
// the lower six bits as they are.
struct PositionPrefix {
    std::uint8_t length;
    std::uint8_t code;
};

namespace detail {

constexpr std::array<PositionPrefix, 64> make_position_codes() {
    std::array<PositionPrefix, 64> codes{};
    unsigned code = 0;
    unsigned previous_length = 3;
    for (unsigned u = 0; u < 64; ++u) {
        unsigned length = u == 0 ? 3 : u < 4 ? 4 : u < 12 ? 5 : u < 24 ? 6 : u < 48 ? 7 : 8;
        if (u > 0) code = (code + 1) << (length - previous_length);
        codes[u] =
            PositionPrefix{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(code)};
        previous_length = length;
    }
    return codes;
}

// For every value of the next eight stream bits: which u its position code word gives, and
// that code word's length. No code word is longer than eight bits, so one lookup decodes it.
struct PositionDecodeTables {
    std::array<std::uint8_t, 256> prefix{};
    std::array<std::uint8_t, 256> length{};
};

constexpr PositionDecodeTables make_position_decode_tables() {
    PositionDecodeTables tables{};
    auto codes = make_position_codes();
    for (unsigned u = 0; u < 64; ++u) {
        unsigned shift = 8 - codes[u].length;
        unsigned first = static_cast<unsigned>(codes[u].code) << shift;
        for (unsigned b = first; b < first + (1u << shift); ++b) {
            tables.prefix[b] = static_cast<std::uint8_t>(u);
            tables.length[b] = codes[u].length;
        }
    }
    return tables;
}

}  // namespace detail

inline constexpr std::array<PositionPrefix, 64> POSITION_CODES = detail::make_position_codes();
inline constexpr detail::PositionDecodeTables POSITION_DECODE =
    detail::make_position_decode_tables();

using CodeLengths = std::array<std::uint8_t, SYMBOL_COUNT>;
using CodeWords = std::array<std::uint16_t, SYMBOL_COUNT>;

// Gives every coded symbol its code word from the lengths alone (0 means no code): the coded
// symbols, in increasing order, are sorted by length with length_order_sort, and the sorted list
// is walked from its end with a 16-bit counter from 0. A symbol of length L takes the upper L
// bits of the counter, which then grows by 2^(16 - L). So equal lengths get their code words in
// the order that exact sort leaves them in, the longest codes are the smallest numbers, and the
// code words come out left-aligned in 16 bits.
CodeWords assign_codes(const CodeLengths& lengths);

}  // namespace larvo
