// Encoding then decoding arbitrary input must give the input back, with a matching CRC.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/file_access.h"
#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larvo;
    fuzz::silence_console();
    const std::string dir = fuzz::scratch_directory();
    fuzz::write_input(dir + "/plain", data, size);

    static EncoderScratch scratch = create_encoder_scratch();
    ByteSource source;
    source.handle = ::open((dir + "/plain").c_str(), O_RDONLY);
    ByteSink sink;
    sink.handle = ::open((dir + "/packed").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    Crc32 crc;
    const CompressResult packed = compress_member(source, sink, crc, scratch, true);
    // Bytes behind the stream stand in for the next member or the directory.
    const std::uint8_t trailer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sink_put_bytes(sink, trailer, sizeof trailer);
    sink_flush(sink);
    const std::uint32_t member_crc = crc_take(crc);
    ::close(source.handle);
    if (!packed.ok || packed.unpacked_size != size) std::abort();

    ByteSource stream;
    stream.handle = sink.handle;
    ::lseek(stream.handle, 0, SEEK_SET);
    ByteSink out;
    out.handle = ::open((dir + "/unpacked").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    static DecoderState state;
    Crc32 running;
    const DecodeStatus status = decode_member(packed.method, state, stream, out, running,
                                              static_cast<std::uint32_t>(size), packed.packed_size);
    if (status != DecodeStatus::decoded) std::abort();
    if (size > 0 && !finish_member(state, stream, running, member_crc)) std::abort();
    ::close(stream.handle);
    ::close(out.handle);

    std::ifstream in(dir + "/unpacked", std::ios::binary);
    const std::string unpacked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (unpacked.size() != size || (size > 0 && std::memcmp(unpacked.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
