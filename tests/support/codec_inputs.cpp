/*
 * Generates the byte sequences that the codec's tests run on, and loads the fuzzer's seed files as
 * further ones. The generators draw straight from std::mt19937, whose sequence the C++ standard
 * fixes, and not from the library's distributions, which may differ between implementations. A
 * seed therefore names the same input everywhere, as long as the number and order of the draws
 * stay as they are. The named inputs pair each sequence with a description that a failing test can
 * print.
 */
#include "support/codec_inputs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace larvo::testing {

std::vector<std::uint8_t> text_bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> seeded_random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    // Takes the top 8 bits of each 32-bit draw, so one draw makes one byte.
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
    // A pass adds at most 10 bytes (an 8-letter word, a punctuation mark and a space) to fewer
    // than count, so 16 spare bytes rule out a reallocation.
    text.reserve(count + 16);
    std::size_t line = 0;
    while (text.size() < count) {
        // Earlier words come more often: the smaller of two draws.
        const std::size_t pick = std::min(generator() % WORD_COUNT, generator() % WORD_COUNT);
        const std::string word = WORDS[pick];
        text.insert(text.end(), word.begin(), word.end());
        // Rolls 0 to 6 give a full stop, 7 to 11 a comma, and the other 88 nothing.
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
    // The loop overshoots, so the last word may be cut short to give exactly count bytes.
    text.resize(count);
    return text;
}

std::vector<NamedInput> tree_shape_inputs() {
    std::vector<NamedInput> inputs;
    inputs.push_back({"prose: long walks, matches of all lengths", prose_bytes(30000, 61)});
    inputs.push_back({"random bytes: shallow trees, literals", seeded_random_bytes(12000, 62)});
    // Whole periods are appended until 20000 is reached: 541 copies, 20017 bytes.
    std::vector<std::uint8_t> period = seeded_random_bytes(37, 63);
    std::vector<std::uint8_t> periodic;
    while (periodic.size() < 20000) periodic.insert(periodic.end(), period.begin(), period.end());
    inputs.push_back({"one period of 37 bytes: almost only full matches, replaced nodes", periodic});
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> row = seeded_random_bytes(300, 64);
    std::mt19937 generator(65);
    for (auto& b : row) b &= 3;
    while (rows.size() < 30000) {
        // One cell is redrawn before each of the 100 copies, and one time in four it gets its old
        // value. Since C++17 the right side is evaluated first, so the colour is drawn before the
        // index; splitting the line the other way round would change the input.
        row[generator() % row.size()] = static_cast<std::uint8_t>(generator() & 3);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    inputs.push_back({"rows that change a little: a bitmap of four colours, deep trees", rows});
    std::vector<std::uint8_t> runs;
    const std::vector<std::uint8_t> lengths = seeded_random_bytes(300, 66);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Adding 1 makes runs of 1 to 256 bytes, never empty. Neighbouring runs use different
        // characters, so they cannot merge.
        runs.insert(runs.end(), lengths[i] + 1u, static_cast<std::uint8_t>("ab \n"[i % 4]));
    }
    inputs.push_back({"runs: 60-byte matches and deletions of nodes with two children", runs});
    return inputs;
}

std::vector<NamedInput> fuzz_seed_inputs() {
    std::vector<NamedInput> inputs;
    const std::filesystem::path directory =
        std::filesystem::path(LARVO_SOURCE_DIR) / "fuzz/corpus/round_trip_fuzzer";
    // Throws when the directory does not exist. The order of the entries is unspecified, so a seed
    // is known by the file name in its description, not by its index.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.push_back({"fuzz seed " + entry.path().filename().string(),
                          std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                                    std::istreambuf_iterator<char>())});
    }
    return inputs;
}

}  // namespace larvo::testing
