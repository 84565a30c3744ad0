// The codec calls as the commands made them before the codec took its input and output through
// BlockInput and BlockOutput: the same signatures and the same behaviour, on the files whose
// descriptors the streams' `handle` fields hold, with every file failure fatal and the long-code
// notice printed here. For the callers that have not moved to the codec's own calls yet; see
// compat/codec/ for how their old includes reach this header.
#pragma once

#include <cstdint>

#include "platform/file_access.h"
#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "commands/file_streams.h"

namespace larvo {

// What packing prints when a member's Shannon-Fano code would need code words over 16 bits and
// the member gets the fixed codes instead (unless -q).
inline constexpr const char* LONG_CODE_NOTICE =
    "Can't do shannon-fano compression: code length too long\n";

// An encoder with its two scratch files, made once per add command and shared by all its
// members.
struct EncoderScratch {
    FileHandle item_file;
    FileHandle spill_file;
    EncoderState encoder;
};

EncoderScratch create_encoder_scratch();

// Packs the file of source.handle into the file of sink.handle, on the calling thread; prints
// the long-code notice unless `quiet`, where it always came: before any byte of the stream.
CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc,
                               EncoderScratch& scratch, bool quiet);

// decode_stream from the file of source.handle into the file of sink.handle.
DecodeStatus decode_member(Method method, DecoderState& state, ByteSource& source, ByteSink& sink,
                           Crc32& crc, std::uint32_t unpacked_size, std::uint64_t stored_size);

// Writes the pending bytes to the file of sink.handle.
void sink_flush(ByteSink& sink);

// position_input in the file of source.handle.
bool position_input(ByteSource& source, std::uint64_t offset);

}  // namespace larvo
