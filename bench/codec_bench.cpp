// Micro-benchmarks of the codec's stages, each in MB/s of member bytes: the match finder's parse,
// the Shannon-Fano code construction, the whole encoder, both decoders and CRC-32.
//
// Input: the first 1 MiB of the file named by LARVO_BENCH_INPUT (bench/run.sh --micro points it
// at the big corpus file, big-mixed.bin), else a generated text-like buffer of 1 MiB. The codec
// reads and writes through its file streams, so inputs and streams live in scratch files (page
// cache) and the outputs go to /dev/null; that is what a real run pays too.
//
// Every stream a decoder benchmark reads is decoded once first and compared with the input, so a
// broken decoder shows up as an error instead of a fast number.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/file_access.h"
#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/match_finder.h"
#include "codec/shannon_fano.h"

namespace larvo {
namespace {

constexpr std::size_t INPUT_BYTES = std::size_t{1} << 20;

struct BenchInput {
    std::vector<std::uint8_t> bytes;
    std::string origin;
};

// Words of English-like frequency, so that the parse meets the repeats and the literal mix of
// ordinary text (the seed is fixed: every run sees the same buffer).
std::vector<std::uint8_t> generated_text(std::size_t size) {
    static const char* const WORDS[] = {
        "the",    "of",     "and",     "to",       "a",        "in",      "that",   "is",
        "was",    "he",     "for",     "it",       "with",     "as",      "his",    "on",
        "be",     "at",     "by",      "had",      "archive",  "member",  "window", "code",
        "length", "stream", "program", "compress", "position", "literal", "symbol", "table",
        "file",   "which",  "their",   "between",  "because",  "through", "without"};
    constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);
    std::mt19937 random(20240601);
    // Earlier words are more frequent, roughly as in real text.
    std::vector<double> weights;
    for (std::size_t i = 0; i < WORD_COUNT; ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick_word(weights.begin(), weights.end());
    std::uniform_int_distribution<int> percent(0, 99);

    std::vector<std::uint8_t> text;
    text.reserve(size + 16);
    std::size_t line_start = 0;
    bool sentence_start = true;
    while (text.size() < size) {
        std::string word = WORDS[pick_word(random)];
        if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        text.insert(text.end(), word.begin(), word.end());
        sentence_start = false;
        const int roll = percent(random);
        if (roll < 8) {
            text.push_back('.');
            sentence_start = true;
        } else if (roll < 14) {
            text.push_back(',');
        }
        if (text.size() - line_start > 70) {
            text.push_back('\n');
            line_start = text.size();
        } else {
            text.push_back(' ');
        }
    }
    text.resize(size);
    return text;
}

BenchInput load_input() {
    BenchInput input;
    if (const char* path = std::getenv("LARVO_BENCH_INPUT"); path != nullptr && *path != '\0') {
        std::ifstream file(path, std::ios::binary);
        input.bytes.resize(INPUT_BYTES);
        file.read(reinterpret_cast<char*>(input.bytes.data()), INPUT_BYTES);
        input.bytes.resize(static_cast<std::size_t>(file.gcount()));
        if (!input.bytes.empty()) {
            input.origin = "first " + std::to_string(input.bytes.size()) + " bytes of " + path;
            return input;
        }
    }
    input.bytes = generated_text(INPUT_BYTES);
    input.origin = "generated text, " + std::to_string(INPUT_BYTES) + " bytes";
    return input;
}

const BenchInput& bench_input() {
    static const BenchInput input = load_input();
    return input;
}

FileHandle scratch_file_with(const std::vector<std::uint8_t>& bytes) {
    FileHandle file = create_scratch_file();
    write_block(file.get(), bytes.data(), bytes.size());
    return file;
}

std::vector<std::uint8_t> file_contents(int handle) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file_length(handle)));
    seek_file(handle, 0);
    bytes.resize(read_block(handle, bytes.data(), bytes.size()));
    return bytes;
}

void rewind_source(ByteSource& source, int handle) {
    seek_file(handle, 0);
    source.handle = handle;
    source_reset(source);
}

FileHandle open_null_device() { return FileHandle(::open("/dev/null", O_WRONLY)); }

void set_member_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes_per_iteration));
}

// A member stream made by the encoder, or by hand for the fixed method.
struct PackedMember {
    FileHandle file;
    Method method = Method::MethodShannonFano;
    std::uint64_t packed_size = 0;
};

PackedMember encode_input(const std::vector<std::uint8_t>& bytes) {
    FileHandle input = scratch_file_with(bytes);
    PackedMember member;
    member.file = create_scratch_file();
    EncoderScratch scratch = create_encoder_scratch();
    ByteSource source;
    rewind_source(source, input.get());
    ByteSink sink;
    sink.handle = member.file.get();
    Crc32 crc;
    const CompressResult result = compress_member(source, sink, crc, scratch, true);
    sink_flush(sink);
    member.method = result.method;
    member.packed_size = result.packed_size;
    return member;
}

// The fixed method's simplest valid stream: every byte a literal, i.e. a 0 flag bit followed by
// the byte's 8 bits, most significant bit first, the last byte padded with 0 bits.
PackedMember fixed_literal_stream(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> stream;
    stream.reserve(bytes.size() * 9 / 8 + 1);
    std::uint32_t accumulator = 0;
    unsigned pending_bits = 0;
    for (std::uint8_t byte : bytes) {
        accumulator = (accumulator << 9) | byte;
        pending_bits += 9;
        while (pending_bits >= 8) {
            pending_bits -= 8;
            stream.push_back(static_cast<std::uint8_t>(accumulator >> pending_bits));
        }
    }
    if (pending_bits > 0) stream.push_back(static_cast<std::uint8_t>(accumulator << (8 - pending_bits)));
    PackedMember member;
    member.file = scratch_file_with(stream);
    member.method = Method::MethodFixed;
    member.packed_size = stream.size();
    return member;
}

// Decodes the member once into a scratch file; true when that gives back exactly `expected`.
bool decodes_to(const PackedMember& member, const std::vector<std::uint8_t>& expected) {
    auto state = std::make_unique<DecoderState>();
    ByteSource source;
    rewind_source(source, member.file.get());
    FileHandle output = create_scratch_file();
    ByteSink sink;
    sink.handle = output.get();
    Crc32 crc;
    const DecodeStatus status =
        decode_member(member.method, *state, source, sink, crc,
                      static_cast<std::uint32_t>(expected.size()), member.packed_size);
    return status == DecodeStatus::decoded && file_contents(output.get()) == expected;
}

const char* method_name(Method method) {
    return method == Method::MethodFixed ? "fixed codes" : "Shannon-Fano";
}

// Symbol counts with the encoder's overflow rule (halve every count before one passes 65535).
SymbolCounts count_symbols(const std::vector<std::uint8_t>& bytes) {
    FileHandle input = scratch_file_with(bytes);
    ByteSource source;
    rewind_source(source, input.get());
    static MatchFinder finder;
    SymbolCounts counts{};
    parse_items(finder, source, [&](const Item& item) {
        const unsigned symbol = item.is_match ? match_symbol(item.length) : item.literal;
        if (counts[symbol] == 65535) {
            for (auto& count : counts) count = static_cast<std::uint16_t>((count + 1u) / 2);
        }
        ++counts[symbol];
    });
    return counts;
}

void bench_parse_items(benchmark::State& state) {
    const BenchInput& input = bench_input();
    FileHandle file = scratch_file_with(input.bytes);
    static MatchFinder finder;
    ByteSource source;
    std::uint64_t items = 0;
    for (auto _ : state) {
        rewind_source(source, file.get());
        const ParseResult result = parse_items(finder, source, [&](const Item&) { ++items; });
        if (!result.ok) state.SkipWithError("reading the input failed");
    }
    set_member_bytes(state, input.bytes.size());
    state.counters["items"] =
        benchmark::Counter(static_cast<double>(items), benchmark::Counter::kAvgIterations);
}

// The construction runs once per member whatever its size; its MB/s is the member size over its
// time, so that it reads as its share of packing that member.
void bench_shannon_fano(benchmark::State& state) {
    const BenchInput& input = bench_input();
    const SymbolCounts counts = count_symbols(input.bytes);
    bool code_fits = true;
    for (auto _ : state) {
        const CodeLengths lengths = split_lengths(counts);
        CodeWords words{};
        code_fits = build_code(lengths, true, words);
        benchmark::DoNotOptimize(words);
        if (code_fits) {
            std::vector<std::uint8_t> table = length_table_bytes(lengths);
            benchmark::DoNotOptimize(table.data());
        }
    }
    set_member_bytes(state, input.bytes.size());
    state.SetLabel(code_fits ? "code fits in 16 bits" : "code too long: fixed fallback");
}

void bench_compress_member(benchmark::State& state) {
    const BenchInput& input = bench_input();
    FileHandle file = scratch_file_with(input.bytes);
    FileHandle null_device = open_null_device();
    EncoderScratch scratch = create_encoder_scratch();
    ByteSource source;
    ByteSink sink;
    sink.handle = null_device.get();
    Crc32 crc;
    CompressResult result;
    for (auto _ : state) {
        rewind_source(source, file.get());
        result = compress_member(source, sink, crc, scratch, true);
        sink_flush(sink);
        if (!result.ok) state.SkipWithError("reading the input failed");
    }
    set_member_bytes(state, input.bytes.size());
    state.SetLabel(method_name(result.method));
    state.counters["packed_%"] = 100.0 * static_cast<double>(result.packed_size) /
                                 static_cast<double>(input.bytes.size());
}

void run_decode(benchmark::State& state, const PackedMember& member) {
    const BenchInput& input = bench_input();
    if (!decodes_to(member, input.bytes)) {
        state.SkipWithError("the stream does not decode to the input");
        return;
    }
    FileHandle null_device = open_null_device();
    auto decoder = std::make_unique<DecoderState>();
    ByteSource source;
    ByteSink sink;
    sink.handle = null_device.get();
    Crc32 crc;
    const auto unpacked_size = static_cast<std::uint32_t>(input.bytes.size());
    for (auto _ : state) {
        rewind_source(source, member.file.get());
        const DecodeStatus status = decode_member(member.method, *decoder, source, sink, crc,
                                                  unpacked_size, member.packed_size);
        if (status != DecodeStatus::decoded) state.SkipWithError("decoding failed");
    }
    set_member_bytes(state, input.bytes.size());
    state.SetLabel(method_name(member.method));
}

void bench_decode_encoded(benchmark::State& state) {
    static const PackedMember member = encode_input(bench_input().bytes);
    run_decode(state, member);
}

void bench_decode_fixed(benchmark::State& state) {
    static const PackedMember member = fixed_literal_stream(bench_input().bytes);
    run_decode(state, member);
}

void bench_crc_feed(benchmark::State& state) {
    const BenchInput& input = bench_input();
    Crc32 crc;
    for (auto _ : state) {
        crc_feed(crc, input.bytes.data(), input.bytes.size());
        benchmark::DoNotOptimize(crc.running_crc);
    }
    set_member_bytes(state, input.bytes.size());
}

BENCHMARK(bench_parse_items)->Name("match_finder/parse_items")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_shannon_fano)
    ->Name("shannon_fano/split_build_table")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(bench_compress_member)->Name("encoder/compress_member")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_decode_encoded)
    ->Name("decoder/decode_member_as_encoded")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bench_decode_fixed)
    ->Name("decoder/decode_member_fixed_literals")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bench_crc_feed)->Name("crc32/crc_feed_1MiB")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larvo

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("input", larvo::bench_input().origin);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
