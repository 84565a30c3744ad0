// The sort that orders the coded symbols by code length. Equal lengths get their code words in
// the order this sort leaves them, so every step of it is fixed: a stable sort, a library sort
// or any other quicksort would give other code words and archives other readers cannot decode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace larvo {

// Reorders symbols[0..count) so that lengths[symbol] is non-decreasing, exactly as the
// three-way-partition quicksort below does.
void length_order_sort(std::uint16_t* symbols, std::size_t count, const std::uint8_t* lengths);

}  // namespace larvo
