// The member's Shannon-Fano code: code lengths from the symbol counts, code words from the
// lengths, and the code-length table that heads the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/stream_format.h"

namespace larvo {

using SymbolCounts = std::array<std::uint16_t, SYMBOL_COUNT>;

// Lengths by recursive halving of the coded symbols kept in increasing symbol order (not in
// order of frequency): each range is cut after the smallest prefix whose counts reach half the
// range's total, but never after its last symbol. Lengths may exceed 16; the caller checks.
// Symbols with a count of 0 get length 0.
CodeLengths split_lengths(const SymbolCounts& counts);

// The code words of the lengths, or false when a length exceeds 16 bits: the member then takes
// the fixed codes, and its caller tells the user so (CompressResult::code_too_long).
bool build_code(const CodeLengths& lengths, CodeWords& words);

// The code-length table for the lengths: a count byte, then run entries that cover all 314
// symbols. An entry covers up to 8 symbols of one length, or up to 128 symbols without a code.
// Empty when it would need more than 256 entries, which the count byte cannot say, or a length
// over 16, which an entry cannot say (build_code refuses those first).
std::vector<std::uint8_t> length_table_bytes(const CodeLengths& lengths);

}  // namespace larvo
