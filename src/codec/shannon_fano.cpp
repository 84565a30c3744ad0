/*
 * Derives code lengths from symbol counts, then turns lengths into code words and a packed run
 * table. The lengths alone link these steps, so words and table agree only when built from the
 * same array. The split does not limit lengths; the two later functions refuse those that are too
 * long.
 */
#include "codec/shannon_fano.h"

namespace larvo {

namespace {

constexpr unsigned MAX_CODED_RUN = 8;
constexpr unsigned MAX_UNCODED_RUN = 128;

struct Splitter {
    const SymbolCounts& counts;
    const std::vector<std::uint16_t>& coded;
    CodeLengths& lengths;

    void split(std::uint32_t total, int first, int last, std::uint8_t depth) {
        for (;;) {
            const std::uint32_t half = total / 2;
            int k = first;
            // Both sides of a cut keep at least one symbol. Counts 5, 1, 1, 1 are cut after the 5
            // and end as lengths 1, 2, 3, 3.
            std::uint32_t sum = counts[coded[first]];
            while (sum < half && k < last - 1) sum += counts[coded[++k]];
            ++depth;
            if (k == first) {
                lengths[coded[first]] = depth;
            } else {
                split(sum, first, k, depth);
            }
            // A lone symbol has first equal to last and passes both leaf tests, so it gets length
            // 1, not 0.
            if (k >= last - 1) {
                lengths[coded[last]] = depth;
                return;
            }
            total -= sum;
            first = k + 1;
        }
    }
};

}  // namespace

CodeLengths split_lengths(const SymbolCounts& counts) {
    std::vector<std::uint16_t> coded;
    std::uint32_t total = 0;
    for (std::size_t s = 0; s < SYMBOL_COUNT; ++s) {
        if (counts[s] != 0) {
            coded.push_back(static_cast<std::uint16_t>(s));
            total += counts[s];
        }
    }
    CodeLengths lengths{};
    // The split reads its first symbol at once, so it needs a non-empty list.
    if (coded.empty()) return lengths;
    Splitter{counts, coded, lengths}.split(total, 0, static_cast<int>(coded.size()) - 1, 0);
    return lengths;
}

bool build_code(const CodeLengths& lengths, CodeWords& words) {
    unsigned longest = 0;
    for (std::uint8_t length : lengths) longest = length > longest ? length : longest;
    // Tested before the assignment, so a refusal leaves words untouched.
    if (longest > MAX_CODE_LENGTH) return false;
    words = assign_codes(lengths);
    return true;
}

std::vector<std::uint8_t> length_table_bytes(const CodeLengths& lengths) {
    std::vector<std::uint8_t> table{0};
    unsigned run = 0;
    for (std::size_t s = 0; s < SYMBOL_COUNT; ++s) {
        const unsigned length = lengths[s];
        if (length > MAX_CODE_LENGTH) return {};
        const bool starts_entry = s == 0 || length != lengths[s - 1] ||
                                  (length != 0 && run == MAX_CODED_RUN) ||
                                  (length == 0 && run == MAX_UNCODED_RUN);
        if (starts_entry) {
            table.push_back(0);
            run = 0;
        }
        ++run;
        // Rewritten for each symbol, so the entry is complete wherever its run ends: three symbols
        // of length 5 give 0x24, ten without a code 0x89.
        table.back() = length == 0 ? static_cast<std::uint8_t>(0x80 | (run - 1))
                                   : static_cast<std::uint8_t>(((run - 1) << 4) | (length - 1));
    }
    const std::size_t entries = table.size() - 1;
    if (entries > MAX_TABLE_ENTRIES) return {};
    // Symbol 0 always opens an entry, so this cannot wrap below zero; 256 entries are stored as
    // 255.
    table[0] = static_cast<std::uint8_t>(entries - 1);
    return table;
}

}  // namespace larvo
