// The fast decoder against the plain reference decoder on arbitrary streams: the same status, the
// same bytes written, and for a decoded member the same CRC and the source at the same place.
// The first bytes choose the method, the unpacked size, how much of the rest counts as the
// member's stored bytes, the size of the blocks the archive comes in, and which copy of the item
// loop runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "support/reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larvo;
    if (size < 6) return 0;
    const Method method = (data[0] & 1) ? Method::MethodFixed : Method::MethodShannonFano;
    // Sizes up to 64 KiB keep each run short; the guards do not depend on the size.
    const std::uint32_t unpacked_size = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8;
    const std::size_t archive_size = size - 6;
    // Stored sizes around the archive's end: cut short, exact, or claiming more than is there.
    const std::uint64_t stored_size =
        archive_size * data[3] / 128 + (data[3] == 255 ? 100 : 0);
    const std::size_t chunk = data[4] == 0 ? SOURCE_BLOCK_SIZE : data[4];
    static auto state = std::make_unique<DecoderState>();
    state->use_bmi2 = (data[5] & 1) != 0 && cpu_has_bmi2();
    const std::string difference = testing::differences_from_reference(
        *state, method, data + 6, archive_size, chunk, unpacked_size, stored_size);
    if (!difference.empty()) {
        std::fprintf(stderr, "decoder and reference differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
