// The archive container's byte layout: the header, the directory records and the volume names.
// This is the only place that knows where each field lies on disk; all integers are little-endian.
//
// File:    0                 ArchiveHeader (16 bytes)
//          16                member data, back to back, in directory order
//          directory_offset  entry_count EntryHeader records (directory_size bytes); end of file
//
// ArchiveHeader:
//   +0  u16 magic             0x2403 (bytes 03 24)
//   +2  u8  volume            (archive_id + 1) mod 256; 1 without an identifier
//   +3  u8  version           1 written; 0 and 1 read
//   +4  u16 entry_count
//   +6  u16 directory_size    sum of the record sizes
//   +8  u32 directory_offset  end of the last member's data
//   +12 u32 archive_id        0 without an identifier
//
// EntryHeader (17 + L bytes):
//   +0  u32 unpacked_size
//   +4  u32 data_offset       absolute, within this file
//   +8  u32 mod_time          seconds since 1970-01-01 00:00:00 UTC
//   +12 u32 crc               CRC-32 of the member's stored (compressed) bytes
//   +16 u8  name_info         bits 0-6: name length L; bit 7: Method
//   +17 L   name              no terminator
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/stream_format.h"

namespace larvo {

inline constexpr std::uint16_t ARCHIVE_MAGIC = 0x2403;
inline constexpr std::uint8_t ARCHIVE_VERSION = 1;
inline constexpr std::size_t ARCHIVE_HEADER_SIZE = 16;
inline constexpr std::size_t ENTRY_FIXED_SIZE = 17;
inline constexpr std::size_t MAX_NAME_LENGTH = 127;
inline constexpr std::size_t MAX_DIRECTORY_SIZE = 65535;
inline constexpr std::size_t MAX_ENTRY_COUNT = 65535;
inline constexpr std::uint64_t MAX_ARCHIVE_OFFSET = 0xFFFFFFFF;
inline constexpr std::uint8_t NAME_LENGTH_MASK = 0x7F;
inline constexpr std::uint8_t METHOD_BIT = 0x80;

namespace header_field {
inline constexpr std::size_t MAGIC = 0;
inline constexpr std::size_t VOLUME = 2;
inline constexpr std::size_t VERSION = 3;
inline constexpr std::size_t ENTRY_COUNT = 4;
inline constexpr std::size_t DIRECTORY_SIZE = 6;
inline constexpr std::size_t DIRECTORY_OFFSET = 8;
inline constexpr std::size_t ARCHIVE_ID = 12;
}  // namespace header_field

namespace entry_field {
inline constexpr std::size_t UNPACKED_SIZE = 0;
inline constexpr std::size_t DATA_OFFSET = 4;
inline constexpr std::size_t MOD_TIME = 8;
inline constexpr std::size_t CRC = 12;
inline constexpr std::size_t NAME_INFO = 16;
inline constexpr std::size_t NAME = 17;
}  // namespace entry_field

struct ArchiveHeader {
    std::uint16_t magic = ARCHIVE_MAGIC;
    std::uint8_t volume = 1;
    std::uint8_t version = ARCHIVE_VERSION;
    std::uint16_t entry_count = 0;
    std::uint16_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::uint32_t archive_id = 0;
};

struct EntryHeader {
    std::uint32_t unpacked_size = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t mod_time = 0;
    std::uint32_t crc = 0;
    std::uint8_t name_info = 0;
    std::string name;
};

inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

ArchiveHeader decode_header(const std::uint8_t* bytes);
void encode_header(const ArchiveHeader& header, std::uint8_t* bytes);

// The record size that a directory record's name_info announces: 17 + L.
inline std::size_t entry_record_size(std::uint8_t name_info) {
    return ENTRY_FIXED_SIZE + (name_info & NAME_LENGTH_MASK);
}
inline std::size_t entry_record_size(const EntryHeader& entry) {
    return entry_record_size(entry.name_info);
}
inline Method entry_method(const EntryHeader& entry) {
    return (entry.name_info & METHOD_BIT) ? Method::MethodFixed : Method::MethodShannonFano;
}

// Reads a record that lies wholly inside the given bytes (the caller checks the length).
EntryHeader decode_entry(const std::uint8_t* bytes);

// Appends the record's 17 + L bytes.
void encode_entry(const EntryHeader& entry, std::vector<std::uint8_t>& out);

// A header for a new archive or volume. With an identifier n the volume byte is (n + 1) mod 256.
ArchiveHeader init_archive_header(bool archive_id_set, std::uint32_t archive_id);

// Writes the records at the file's current position, adds their sizes to directory_size, then
// writes the header at offset 0. The caller has set entry_count and directory_offset.
void write_directory(int handle, ArchiveHeader& header, const std::vector<EntryHeader>& records);

// Volume n of a set: the archive name with its extension replaced by n in base 36
// (data.pak gives data.1 ... data.z, data.10, ...).
std::string volume_name(std::string_view archive_name, unsigned number);

}  // namespace larvo
