// Runs the codec on byte vectors (through real files, as the commands do).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/match_finder.h"
#include "codec/stream_format.h"

namespace larvo::testing {

struct Packed {
    std::vector<std::uint8_t> stream;
    Method method = Method::MethodShannonFano;
    std::uint32_t crc = 0;
    std::uint64_t packed_size = 0;
    std::string printed;  // what the encoder printed
};

Packed pack_bytes(const std::vector<std::uint8_t>& input, bool quiet = true,
                  bool fixed_codes = false);

struct Unpacked {
    DecodeStatus status = DecodeStatus::decoded;
    std::vector<std::uint8_t> output;
    bool crc_ok = false;
    std::vector<std::uint8_t> next_bytes;  // what the source gives after finish_member
};

// Decodes `stream` followed by `trailer` (the bytes that follow the member in its archive).
Unpacked unpack_bytes(const std::vector<std::uint8_t>& stream, Method method,
                      std::uint32_t unpacked_size, std::uint32_t crc,
                      const std::vector<std::uint8_t>& trailer = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22, 0x33});

std::vector<Item> parse_bytes(const std::vector<std::uint8_t>& input);


}  // namespace larvo::testing
