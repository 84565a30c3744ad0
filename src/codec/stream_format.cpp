/*
 * Turns code lengths into code words, numbering from the longest code down; symbols of length 0
 * keep word 0.
 */
#include "codec/stream_format.h"

#include "codec/length_order_sort.h"

namespace larvo {

CodeWords assign_codes(const CodeLengths& lengths) {
    std::array<std::uint16_t, SYMBOL_COUNT> coded{};
    std::size_t n = 0;
    for (std::size_t s = 0; s < SYMBOL_COUNT; ++s) {
        if (lengths[s] != 0) coded[n++] = static_cast<std::uint16_t>(s);
    }
    length_order_sort(coded.data(), n, lengths.data());

    CodeWords words{};
    std::uint32_t counter = 0;
    for (std::size_t i = n; i-- > 0;) {
        unsigned length = lengths[coded[i]];
        words[coded[i]] = static_cast<std::uint16_t>(counter);
        // Lengths 2, 2, 1 in walking order get 0x0000, 0x4000, 0x8000; the counter then reaches
        // 0x10000, which 16 bits could not hold.
        counter += 1u << (16 - length);
    }
    return words;
}

}  // namespace larvo
