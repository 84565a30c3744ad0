#include "support/codec_inputs.h"

#include <random>
#include <string>

namespace larvo::testing {

std::vector<std::uint8_t> text_bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> seeded_random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

std::vector<std::uint8_t> prose_bytes(std::size_t count, std::uint32_t seed) {
    static const char* const WORDS[] = {"the",    "of",      "and",      "to",     "a",
                                        "in",     "archive", "member",   "window", "code",
                                        "length", "stream",  "position", "tree",   "install",
                                        "disk",   "file",    "between",  "which",  "without"};
    constexpr std::size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> text;
    text.reserve(count + 16);
    std::size_t line = 0;
    while (text.size() < count) {
        // Earlier words come more often: the smaller of two draws.
        const std::size_t pick = std::min(generator() % WORD_COUNT, generator() % WORD_COUNT);
        const std::string word = WORDS[pick];
        text.insert(text.end(), word.begin(), word.end());
        const unsigned roll = generator() % 100;
        if (roll < 7) text.push_back('.');
        if (roll >= 7 && roll < 12) text.push_back(',');
        if (text.size() - line > 70) {
            text.push_back('\n');
            line = text.size();
        } else {
            text.push_back(' ');
        }
    }
    text.resize(count);
    return text;
}

}  // namespace larvo::testing
