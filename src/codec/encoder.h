// Packs one file into one member stream, in two passes: the first parses the file into items,
// which go to a scratch file while their kinds go to a run log and their symbols are counted;
// between the passes the Shannon-Fano code is built; the second pass reads the items back and
// writes their bits.
#pragma once

#include <cstdint>

#include "archive/file_access.h"
#include "codec/byte_streams.h"
#include "codec/stream_format.h"

namespace larvo {

// The encoder's two scratch files, made once per add command and shared by all its members.
struct EncoderScratch {
    FileHandle item_file;
    FileHandle spill_file;
};

EncoderScratch create_encoder_scratch();

struct CompressResult {
    bool ok = false;  // false only when reading the file failed without ending the run
    Method method = Method::MethodShannonFano;
    std::uint64_t packed_size = 0;
    std::uint64_t unpacked_size = 0;  // the bytes actually read, whatever the file's size said
};

// Reads the source to its end and appends the member's stream to the sink. Every byte of the
// stream is fed into `crc`, so crc_take afterwards gives the member's CRC.
CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc,
                               EncoderScratch& scratch, bool quiet);

namespace detail {
// How many run-log blocks stay in memory before further full blocks go to the spill file.
inline constexpr std::size_t RUN_LOG_MEMORY_BLOCKS = 64;

// compress_member with the choice of codes made by the caller: with `fixed_codes` the member is
// written as it is when no usable Shannon-Fano code exists. Lets tests reach that path directly.
CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc,
                               EncoderScratch& scratch, bool quiet, bool fixed_codes);
}  // namespace detail

}  // namespace larvo
