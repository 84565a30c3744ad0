// Lays out an archive's bytes directly, field by field, without the code under test, so that
// tests can make valid archives and archives with any field wrong on purpose.
//
//   0                 header (16 bytes): magic, volume, version, entry_count, directory_size,
//                     directory_offset, archive_id; integers little-endian
//   16                each member's data bytes, back to back, in member order
//   end of the data   one record per member: unpacked_size, data_offset, mod_time, crc,
//                     name_info, then the name's bytes
//
// Every derived field (entry_count, directory_size, directory_offset, each record's
// data_offset, name_info and crc) is computed from the members unless the test forces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larvo::testing {

struct BuilderMember {
    std::string name = {};    // written as is, whatever name_info says
    std::uint8_t method = 0;  // 0 Shannon-Fano, 1 fixed codes: bit 7 of name_info
    std::optional<std::uint8_t> name_info = std::nullopt;  // default: name length | method << 7
    std::uint32_t unpacked_size = 0;
    std::uint32_t mod_time = 0;
    std::optional<std::uint32_t> crc = std::nullopt;  // default: CRC-32 of `data`
    std::vector<std::uint8_t> data = {};              // the stored (compressed) bytes
    // The value written in the record; the data itself is still laid out back to back.
    std::optional<std::uint32_t> data_offset = std::nullopt;
};

// Every field has a default so that tests can name only what they care about
// (BuilderMember{.name = "a", .data = ...}).
struct ArchiveBuilder {
    std::uint16_t magic = 0x2403;
    std::uint8_t volume = 1;
    std::uint8_t version = 1;
    // Defaults: the number of members, the sum of the records' sizes, the end of the last
    // member's data.
    std::optional<std::uint16_t> entry_count = std::nullopt;
    std::optional<std::uint16_t> directory_size = std::nullopt;
    std::optional<std::uint32_t> directory_offset = std::nullopt;
    std::uint32_t archive_id = 0;
    std::vector<BuilderMember> members = {};

    std::vector<std::uint8_t> bytes() const;

    // Where member i's data lies in bytes() (the laid-out position, not a forced data_offset).
    std::uint32_t data_position(std::size_t index) const;
};

// CRC-32 (reflected 0xEDB88320, preset and final complement), bit by bit: an independent
// reference for the values the archive records.
std::uint32_t reference_crc32(const std::vector<std::uint8_t>& data);


}  // namespace larvo::testing
