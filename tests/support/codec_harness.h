// Runs the codec on byte vectors, in memory, as the program runs it on files: the encoder with
// both spills (so the spill paths run as with the program's scratch files), the decoder with the
// bytes that follow a member in its archive.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/match_finder.h"
#include "codec/split_parse.h"
#include "codec/stream_format.h"

namespace larvo {

bool operator==(const Item& a, const Item& b);
std::ostream& operator<<(std::ostream& out, const Item& item);

namespace testing {

struct PackSetup {
    ParsePool* pool = nullptr;
    bool fixed_codes = false;
};

struct Packed {
    std::vector<std::uint8_t> stream;
    EncodeStatus status = EncodeStatus::encoded;
    Method method = Method::MethodShannonFano;
    std::uint32_t crc = 0;
    std::uint64_t packed_size = 0;
    bool code_too_long = false;
};

Packed pack_bytes(const std::vector<std::uint8_t>& input, const PackSetup& setup = {});

struct Unpacked {
    DecodeStatus status = DecodeStatus::decoded;
    std::vector<std::uint8_t> output;
    bool crc_ok = false;
    std::vector<std::uint8_t> next_bytes;  // what the source gives after finish_member
};

// Decodes `stream` followed by `trailer` (the bytes that follow the member in its archive).
Unpacked unpack_bytes(const std::vector<std::uint8_t>& stream, Method method,
                      std::uint32_t unpacked_size, std::uint32_t crc,
                      const std::vector<std::uint8_t>& trailer = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                                                                  0xFF, 0x11, 0x22, 0x33});

// The items of the parse on the calling thread (with the walk that `walk` and `switch_every`
// choose, see MatchFinder), and of the split parse on the pool.
std::vector<Item> parse_bytes(const std::vector<std::uint8_t>& input,
                              WalkChoice walk = WalkChoice::measured, unsigned switch_every = 1);
std::vector<Item> parse_bytes(const std::vector<std::uint8_t>& input, ParsePool& pool);

}  // namespace testing
}  // namespace larvo
