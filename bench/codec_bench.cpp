// Micro-benchmarks of the codec's stages, each in MB/s of member bytes: the match finder's parse
// (on the calling thread and split over threads), the Shannon-Fano code construction, the whole
// encoder, both decoders and CRC-32. The codec works in memory here (its block input and output
// over buffers), so the rows measure the codec, not the file system.
//
// Input: the first LARVO_BENCH_BYTES bytes (default 1 MiB) of the file named by
// LARVO_BENCH_INPUT (bench/run.sh --micro points it at the big corpus file, big-mixed.bin), else
// that many bytes of generated text. The rows with /threads:N run the split parse on a pool of N
// threads; their streams are checked against the single thread's first, so a split that gives
// other items shows up as an error instead of a fast number.
//
// The streamed row parses LARVO_BENCH_STREAM_MIB MiB (default 64) of generated text that is
// made block by block as the parse reads it, so the member never lies in memory, and reports
// the process's peak resident size afterwards: it stays the same whatever the member's size.
//
// Every stream a decoder benchmark reads is decoded once first and compared with the input, so a
// broken decoder shows up as an error instead of a fast number.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/match_finder.h"
#include "codec/shannon_fano.h"
#include "codec/split_parse.h"

namespace larvo {
namespace {

std::size_t env_size(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    return static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
}

// Words of English-like frequency, so that the parse meets the repeats and the literal mix of
// ordinary text. Made block by block (the seed is fixed: every run sees the same text).
class GeneratedText final : public BlockInput {
public:
    explicit GeneratedText(std::uint64_t size) : left_(size), random_(20240601) {
        std::vector<double> weights;
        for (std::size_t i = 0; i < WORD_COUNT; ++i) {
            weights.push_back(1.0 / static_cast<double>(i + 1));
        }
        pick_word_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override {
        std::size_t count = 0;
        while (count < capacity && left_ > 0) {
            if (pending_.empty()) next_word();
            const std::size_t take =
                std::min({capacity - count, pending_.size(), static_cast<std::size_t>(left_)});
            std::copy_n(pending_.begin(), take, buffer + count);
            pending_.erase(0, take);
            count += take;
            left_ -= take;
        }
        return BlockRead{count, false};
    }

private:
    static constexpr const char* WORDS[] = {
        "the",    "of",     "and",     "to",       "a",        "in",      "that",   "is",
        "was",    "he",     "for",     "it",       "with",     "as",      "his",    "on",
        "be",     "at",     "by",      "had",      "archive",  "member",  "window", "code",
        "length", "stream", "program", "compress", "position", "literal", "symbol", "table",
        "file",   "which",  "their",   "between",  "because",  "through", "without"};
    static constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

    void next_word() {
        pending_ = WORDS[pick_word_(random_)];
        if (sentence_start_) pending_[0] = static_cast<char>(pending_[0] - 'a' + 'A');
        sentence_start_ = false;
        const int roll = percent_(random_);
        if (roll < 8) {
            pending_ += '.';
            sentence_start_ = true;
        } else if (roll < 14) {
            pending_ += ',';
        }
        line_length_ += pending_.size() + 1;
        if (line_length_ > 70) {
            pending_ += '\n';
            line_length_ = 0;
        } else {
            pending_ += ' ';
        }
    }

    std::uint64_t left_;
    std::mt19937 random_;
    std::discrete_distribution<std::size_t> pick_word_;
    std::uniform_int_distribution<int> percent_{0, 99};
    std::string pending_;
    std::size_t line_length_ = 0;
    bool sentence_start_ = true;
};

struct BenchInput {
    std::vector<std::uint8_t> bytes;
    std::string origin;
};

BenchInput load_input() {
    const std::size_t size = env_size("LARVO_BENCH_BYTES", std::size_t{1} << 20);
    BenchInput input;
    if (const char* path = std::getenv("LARVO_BENCH_INPUT"); path != nullptr && *path != '\0') {
        std::ifstream file(path, std::ios::binary);
        input.bytes.resize(size);
        file.read(reinterpret_cast<char*>(input.bytes.data()), static_cast<std::streamsize>(size));
        input.bytes.resize(static_cast<std::size_t>(file.gcount()));
        if (!input.bytes.empty()) {
            input.origin = "first " + std::to_string(input.bytes.size()) + " bytes of " + path;
            return input;
        }
    }
    GeneratedText text(size);
    input.bytes.resize(size);
    input.bytes.resize(text.read_block(input.bytes.data(), size).count);
    input.origin = "generated text, " + std::to_string(size) + " bytes";
    return input;
}

const BenchInput& bench_input() {
    static const BenchInput input = load_input();
    return input;
}

// Counts what it is given and keeps nothing.
class CountingOutput final : public BlockOutput {
public:
    bool write_block(const std::uint8_t*, std::size_t count) override {
        written += count;
        return true;
    }
    std::uint64_t written = 0;
};

void set_member_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes_per_iteration));
}

// A pool for a row's thread count (none for one thread).
std::unique_ptr<ParsePool> pool_for(const benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    return threads > 1 ? std::make_unique<ParsePool>(threads) : nullptr;
}

struct Encoded {
    std::vector<std::uint8_t> stream;
    CompressResult result;
};

Encoded encode(const std::vector<std::uint8_t>& bytes, ParsePool* pool, bool fixed_codes = false) {
    MemoryInput file(bytes.data(), bytes.size());
    ByteSource source;
    source.input = &file;
    MemoryOutput archive;
    ByteSink sink;
    sink.output = &archive;
    MemoryScratch items;
    MemoryScratch runs;
    EncoderState encoder;
    encoder.item_spill = &items;
    encoder.run_spill = &runs;
    Crc32 crc;
    EncodeOptions options;
    options.pool = pool;
    options.fixed_codes = fixed_codes;
    Encoded encoded;
    encoded.result = compress_member(source, sink, crc, encoder, options);
    sink_write_pending(sink);
    encoded.stream = archive.bytes;
    return encoded;
}

// The encoder's stream of the input on one thread, made once.
const Encoded& single_thread_stream() {
    static const Encoded encoded = encode(bench_input().bytes, nullptr);
    return encoded;
}

// The same parse written with the fixed codes: the fixed method's literals and matches as real
// data mixes them.
const Encoded& fixed_code_stream() {
    static const Encoded encoded = encode(bench_input().bytes, nullptr, true);
    return encoded;
}

// The fixed method's simplest valid stream: every byte a literal, i.e. a 0 flag bit followed by
// the byte's 8 bits, most significant bit first, the last byte padded with 0 bits.
std::vector<std::uint8_t> fixed_literal_stream(const std::vector<std::uint8_t>& bytes) {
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
    if (pending_bits > 0) {
        stream.push_back(static_cast<std::uint8_t>(accumulator << (8 - pending_bits)));
    }
    return stream;
}

DecodeStatus decode_into(const std::vector<std::uint8_t>& stream, Method method,
                         DecoderState& decoder, BlockOutput& output, std::size_t size) {
    MemoryInput input(stream.data(), stream.size());
    ByteSource source;
    source.input = &input;
    ByteSink sink;
    sink.output = &output;
    Crc32 crc;
    return decode_stream(method, decoder, source, sink, crc, static_cast<std::uint32_t>(size),
                         stream.size());
}

const char* method_name(Method method) {
    return method == Method::MethodFixed ? "fixed codes" : "Shannon-Fano";
}

// Symbol counts with the encoder's overflow rule (halve every count before one passes 65535).
SymbolCounts count_symbols(const std::vector<std::uint8_t>& bytes) {
    MemoryInput file(bytes.data(), bytes.size());
    ByteSource source;
    source.input = &file;
    auto finder = std::make_unique<MatchFinder>();
    SymbolCounts counts{};
    parse_items(*finder, source, [&](const Item& item) {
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
    const std::unique_ptr<ParsePool> pool = pool_for(state);
    auto finder = std::make_unique<MatchFinder>();
    std::uint64_t items = 0;
    for (auto _ : state) {
        MemoryInput file(input.bytes.data(), input.bytes.size());
        ByteSource source;
        source.input = &file;
        auto record = [&](const Item&) { ++items; };
        const ParseResult result = pool ? parse_items_split(*pool, *finder, source, record)
                                        : parse_items(*finder, source, record);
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
        code_fits = build_code(lengths, words);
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
    const std::unique_ptr<ParsePool> pool = pool_for(state);
    if (pool && encode(input.bytes, pool.get()).stream != single_thread_stream().stream) {
        state.SkipWithError("the split parse gives another stream than one thread");
        return;
    }
    MemoryScratch items;
    MemoryScratch runs;
    EncoderState encoder;
    encoder.item_spill = &items;
    encoder.run_spill = &runs;
    CountingOutput archive;
    ByteSink sink;
    sink.output = &archive;
    Crc32 crc;
    EncodeOptions options;
    options.pool = pool.get();
    CompressResult result;
    for (auto _ : state) {
        MemoryInput file(input.bytes.data(), input.bytes.size());
        ByteSource source;
        source.input = &file;
        result = compress_member(source, sink, crc, encoder, options);
        sink_write_pending(sink);
        if (!result.ok) state.SkipWithError("packing failed");
    }
    set_member_bytes(state, input.bytes.size());
    state.SetLabel(method_name(result.method));
    state.counters["packed_%"] =
        100.0 * static_cast<double>(result.packed_size) / static_cast<double>(input.bytes.size());
}

// One member made as it is read, never held in memory; the peak resident size shows that the
// split parse keeps only its blocks, whatever the member's size.
void bench_parse_streamed(benchmark::State& state) {
    const std::uint64_t size = env_size("LARVO_BENCH_STREAM_MIB", 64) << 20;
    const std::unique_ptr<ParsePool> pool = pool_for(state);
    auto finder = std::make_unique<MatchFinder>();
    for (auto _ : state) {
        GeneratedText text(size);
        ByteSource source;
        source.input = &text;
        std::uint64_t items = 0;
        auto record = [&](const Item&) { ++items; };
        const ParseResult result = pool ? parse_items_split(*pool, *finder, source, record)
                                        : parse_items(*finder, source, record);
        if (!result.ok || result.input_size != size) state.SkipWithError("the parse failed");
        benchmark::DoNotOptimize(items);
    }
    set_member_bytes(state, static_cast<std::size_t>(size));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetLabel(std::to_string(size >> 20) + " MiB streamed");
}

void run_decode(benchmark::State& state, const std::vector<std::uint8_t>& stream, Method method) {
    const BenchInput& input = bench_input();
    auto decoder = std::make_unique<DecoderState>();
    MemoryOutput check;
    if (decode_into(stream, method, *decoder, check, input.bytes.size()) != DecodeStatus::decoded ||
        check.bytes != input.bytes) {
        state.SkipWithError("the stream does not decode to the input");
        return;
    }
    CountingOutput output;
    for (auto _ : state) {
        if (decode_into(stream, method, *decoder, output, input.bytes.size()) !=
            DecodeStatus::decoded) {
            state.SkipWithError("decoding failed");
        }
    }
    set_member_bytes(state, input.bytes.size());
    state.SetLabel(method_name(method));
}

void bench_decode_encoded(benchmark::State& state) {
    const Encoded& encoded = single_thread_stream();
    run_decode(state, encoded.stream, encoded.result.method);
}

void bench_decode_fixed_encoded(benchmark::State& state) {
    run_decode(state, fixed_code_stream().stream, Method::MethodFixed);
}

void bench_decode_fixed(benchmark::State& state) {
    static const std::vector<std::uint8_t> stream = fixed_literal_stream(bench_input().bytes);
    run_decode(state, stream, Method::MethodFixed);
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

// The portable way, for comparison with the folding that crc_feed takes where it can.
void bench_crc_slicing(benchmark::State& state) {
    const BenchInput& input = bench_input();
    std::uint32_t value = 0xFFFFFFFF;
    for (auto _ : state) {
        value = detail::crc_feed_slicing(value, input.bytes.data(), input.bytes.size());
        benchmark::DoNotOptimize(value);
    }
    set_member_bytes(state, input.bytes.size());
}

// One thread, two, and every online CPU when there are more.
void thread_counts(benchmark::internal::Benchmark* row) {
    row->ArgName("threads")->Arg(1)->Arg(2);
    const unsigned online = std::thread::hardware_concurrency();
    if (online > 2) row->Arg(online);
}

BENCHMARK(bench_parse_items)
    ->Name("match_finder/parse_items")
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(bench_parse_streamed)
    ->Name("match_finder/parse_items_streamed")
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(bench_shannon_fano)
    ->Name("shannon_fano/split_build_table")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(bench_compress_member)
    ->Name("encoder/compress_member")
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(bench_decode_encoded)
    ->Name("decoder/decode_member_as_encoded")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bench_decode_fixed_encoded)
    ->Name("decoder/decode_member_fixed_codes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bench_decode_fixed)
    ->Name("decoder/decode_member_fixed_literals")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bench_crc_feed)->Name("crc32/crc_feed_1MiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(bench_crc_slicing)->Name("crc32/slicing_by_8_1MiB")->Unit(benchmark::kMicrosecond);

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
