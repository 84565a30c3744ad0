#include "support/codec_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include "archive/file_access.h"
#include "codec/byte_streams.h"
#include "codec/encoder.h"
#include "support/test_support.h"

namespace larvo::testing {

Packed pack_bytes(const std::vector<std::uint8_t>& input, bool quiet, bool fixed_codes) {
    TempDir dir;
    write_file(dir / "in", input);
    Packed packed;
    RunResult run = capture_call([&] {
        ByteSource source;
        source.handle = open_input_file(dir / "in");
        ByteSink sink;
        sink.handle = create_file(dir / "out");
        Crc32 crc;
        EncoderScratch scratch = create_encoder_scratch();
        CompressResult result =
            detail::compress_member(source, sink, crc, scratch, quiet, fixed_codes);
        sink_flush(sink);
        close_file(source.handle);
        close_file(sink.handle);
        packed.method = result.method;
        packed.packed_size = result.packed_size;
        packed.crc = crc_take(crc);
    });
    packed.printed = run.output;
    packed.stream = read_bytes(dir / "out");
    return packed;
}

Unpacked unpack_bytes(const std::vector<std::uint8_t>& stream, Method method,
                      std::uint32_t unpacked_size, std::uint32_t crc,
                      const std::vector<std::uint8_t>& trailer) {
    TempDir dir;
    std::vector<std::uint8_t> file = stream;
    file.insert(file.end(), trailer.begin(), trailer.end());
    write_file(dir / "in", file);
    Unpacked unpacked;
    ByteSource source;
    source.handle = open_input_file(dir / "in");
    ByteSink sink;
    sink.handle = create_file(dir / "out");
    Crc32 running;
    static DecoderState state;
    unpacked.status = decode_member(method, state, source, sink, running, unpacked_size,
                                    stream.size());
    if (unpacked.status == DecodeStatus::decoded) {
        unpacked.crc_ok = finish_member(state, source, running, crc);
        for (std::size_t i = 0; i < trailer.size(); ++i) {
            std::uint8_t byte = source_get_byte(source);
            if (source.status != StreamStatus::stream_ok) break;
            unpacked.next_bytes.push_back(byte);
        }
    }
    sink_flush(sink);
    close_file(source.handle);
    close_file(sink.handle);
    unpacked.output = read_bytes(dir / "out");
    return unpacked;
}

std::vector<Item> parse_bytes(const std::vector<std::uint8_t>& input) {
    TempDir dir;
    write_file(dir / "in", input);
    ByteSource source;
    source.handle = open_input_file(dir / "in");
    static MatchFinder finder;
    std::vector<Item> items;
    parse_items(finder, source, [&](const Item& item) { items.push_back(item); });
    close_file(source.handle);
    return items;
}


}  // namespace larvo::testing
