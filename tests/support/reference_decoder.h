// A plain decoder to hold the fast one against: one bit at a time, code words matched against
// the words that assign_codes gives, a 4096-byte ring window copied byte by byte. It reads a byte
// only when it needs one of its bits, so after a member it stands right behind the stream and its
// CRC covers exactly the stream's bytes.
//
// It refuses what the fast decoder must refuse, by the same rules: a length table that runs past
// the alphabet or codes nothing, code words that are no prefix code, bits that match no code
// word, and an item that ends behind the stored bytes while the member is still short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/stream_format.h"

namespace larvo::testing {

struct ReferenceDecoding {
    DecodeStatus status = DecodeStatus::decoded;
    std::vector<std::uint8_t> output;  // whole items, so a damaged stream may run past the size
    std::uint64_t consumed_bits = 0;
};

// Decodes one member from the source, feeding every byte it reads to `crc`.
ReferenceDecoding reference_decode(Method method, ByteSource& source, Crc32& crc,
                                   std::uint32_t unpacked_size, std::uint64_t stored_size);

// Input that comes in blocks of at most `chunk` bytes, so that short streams cross block ends.
class ChunkedInput final : public BlockInput {
public:
    ChunkedInput(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
};

// Decodes a member whose stream starts at the first of `size` archive bytes with the decoder and
// with the reference, the archive coming in blocks of `chunk` bytes. Empty when they agree on the
// status, on every byte written, and for a decoded member on the CRC of the stream and on where
// the source stands afterwards; else what differs.
std::string differences_from_reference(DecoderState& state, Method method,
                                       const std::uint8_t* archive, std::size_t size,
                                       std::size_t chunk, std::uint32_t unpacked_size,
                                       std::uint64_t stored_size);

}  // namespace larvo::testing
