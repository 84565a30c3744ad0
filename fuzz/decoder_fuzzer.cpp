// Both decoders on arbitrary streams and sizes: no crash, no hang, and never more output than the
// member's size plus one item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/byte_streams.h"
#include "codec/decoder.h"

namespace {

// Counts the bytes and forgets them.
class CountingOutput final : public larvo::BlockOutput {
public:
    bool write_block(const std::uint8_t*, std::size_t count) override {
        written += count;
        return true;
    }
    std::uint64_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larvo;
    if (size < 3) return 0;
    const Method method = (data[0] & 1) ? Method::MethodFixed : Method::MethodShannonFano;
    // Sizes up to 64 KiB keep each run short; the guards do not depend on the size.
    const std::uint32_t unpacked_size = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8;

    static auto state = std::make_unique<DecoderState>();
    MemoryInput stream(data + 3, size - 3);
    ByteSource source;
    source.input = &stream;
    CountingOutput output;
    ByteSink sink;
    sink.output = &output;
    Crc32 crc;
    const DecodeStatus status =
        decode_stream(method, *state, source, sink, crc, unpacked_size, size - 3);
    sink_write_pending(sink);
    if (status == DecodeStatus::decoded) {
        if (state->produced < unpacked_size) std::abort();
        finish_member(*state, source, crc, 0);
    }
    if (status == DecodeStatus::input_failed || status == DecodeStatus::output_failed) std::abort();
    if (unpacked_size > 0 && output.written > unpacked_size + 63u) std::abort();
    return 0;
}
