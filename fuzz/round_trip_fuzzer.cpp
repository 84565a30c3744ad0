// Encoding then decoding arbitrary input must give the input back, with a matching CRC; and the
// split parse on two threads must give the very same stream as the parse on one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/split_parse.h"

namespace {

using namespace larvo;

struct Encoded {
    CompressResult result;
    std::vector<std::uint8_t> stream;
    std::uint32_t crc = 0;
};

Encoded encode(const std::uint8_t* data, std::size_t size, ParsePool* pool) {
    static MemoryScratch items;
    static MemoryScratch runs;
    static EncoderState encoder;
    encoder.item_spill = &items;
    encoder.run_spill = &runs;
    MemoryInput file(data, size);
    ByteSource source;
    source.input = &file;
    MemoryOutput archive;
    ByteSink sink;
    sink.output = &archive;
    Crc32 crc;
    EncodeOptions options;
    options.pool = pool;
    Encoded encoded;
    encoded.result = compress_member(source, sink, crc, encoder, options);
    if (sink_write_pending(sink) != StreamStatus::stream_ok) std::abort();
    encoded.stream = archive.bytes;
    encoded.crc = crc_take(crc);
    return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small blocks, so that short inputs already cross block boundaries and rebalancings.
    static ParsePool pool(2, SplitTuning{.block_positions = 128, .min_input = SPLIT_MIN_INPUT});
    const Encoded single = encode(data, size, nullptr);
    if (!single.result.ok || single.result.unpacked_size != size) std::abort();
    const Encoded split = encode(data, size, &pool);
    if (!split.result.ok || split.stream != single.stream || split.crc != single.crc) std::abort();

    // Bytes behind the stream stand in for the next member or the directory.
    std::vector<std::uint8_t> archive = single.stream;
    archive.insert(archive.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    MemoryInput stream(archive.data(), archive.size());
    ByteSource source;
    source.input = &stream;
    MemoryOutput unpacked;
    ByteSink sink;
    sink.output = &unpacked;
    static auto state = std::make_unique<DecoderState>();
    Crc32 running;
    const DecodeStatus status =
        decode_stream(single.result.method, *state, source, sink, running,
                      static_cast<std::uint32_t>(size), single.result.packed_size);
    if (status != DecodeStatus::decoded) std::abort();
    if (size > 0 && !finish_member(*state, source, running, single.crc)) std::abort();
    if (unpacked.bytes.size() != size ||
        (size > 0 && std::memcmp(unpacked.bytes.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
