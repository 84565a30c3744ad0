// Both decoders on arbitrary streams and sizes: no crash, no hang, and never more output than the
// member's size plus one item.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larvo;
    if (size < 3) return 0;
    const Method method = (data[0] & 1) ? Method::MethodFixed : Method::MethodShannonFano;
    // Sizes up to 64 KiB keep each run short; the guards do not depend on the size.
    const std::uint32_t unpacked_size = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8;
    const std::string path = fuzz::scratch_directory() + "/stream";
    fuzz::write_input(path, data + 3, size - 3);

    static DecoderState state;
    ByteSource source;
    source.handle = ::open(path.c_str(), O_RDONLY);
    ByteSink sink;
    sink.handle = ::open("/dev/null", O_WRONLY);
    Crc32 crc;
    const DecodeStatus status =
        decode_member(method, state, source, sink, crc, unpacked_size, size - 3);
    sink_flush(sink);
    if (status == DecodeStatus::decoded) {
        if (state.produced < unpacked_size) std::abort();
        finish_member(state, source, crc, 0);
    }
    if (unpacked_size > 0 && state.produced > unpacked_size + 63u) std::abort();
    ::close(source.handle);
    ::close(sink.handle);
    return 0;
}
