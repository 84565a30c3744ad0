// Inputs for the codec's tests, made at test time from fixed seeds (the codec's test program
// links nothing but the codec, so it has its own small generators).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larvo::testing {

std::vector<std::uint8_t> text_bytes(std::string_view text);

// Uniform pseudo-random bytes: nothing repeats, every tree stays shallow.
std::vector<std::uint8_t> seeded_random_bytes(std::size_t count, std::uint32_t seed);

// Prose-like text: words of skewed frequency, spaces, punctuation, line ends.
std::vector<std::uint8_t> prose_bytes(std::size_t count, std::uint32_t seed);

// Inputs that stress the match finder's trees, each with what it stresses.
struct NamedInput {
    std::string why;
    std::vector<std::uint8_t> input;
};
std::vector<NamedInput> tree_shape_inputs();

// The seeds of the round-trip fuzzer, under fuzz/corpus in the source tree.
std::vector<NamedInput> fuzz_seed_inputs();

}  // namespace larvo::testing
