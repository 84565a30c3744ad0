/*
 * Serialises a list of members into archive bytes, with a second CRC-32 to fill in the checksums.
 * Data and records are gathered in two separate buffers in one pass over the members, and the
 * header is written only afterwards, because its counts and offsets come from the sizes of those
 * buffers. A forced field replaces just the written value and never moves any bytes.
 */
#include "support/archive_builder.h"

namespace larvo::testing {

namespace {

// The cast keeps the low 8 bits, so 0x2403 is written as 03 24 on a host of either byte order.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

constexpr std::uint32_t HEADER_BYTES = 16;

}  // namespace

// Empty input gives 0, and the nine ASCII digits "123456789" give 0xCBF43926.
std::uint32_t reference_crc32(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}


// Adds the sizes of the members before index, so with members of 5 and 7 bytes the positions are
// 16 and 21. An index equal to the member count gives the end of the data; a larger one reads past
// the vector.
std::uint32_t ArchiveBuilder::data_position(std::size_t index) const {
    std::uint32_t position = HEADER_BYTES;
    for (std::size_t i = 0; i < index; ++i) {
        position += static_cast<std::uint32_t>(members[i].data.size());
    }
    return position;
}

std::vector<std::uint8_t> ArchiveBuilder::bytes() const {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> records;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const BuilderMember& member = members[i];
        data.insert(data.end(), member.data.begin(), member.data.end());
        put_u32(records, member.unpacked_size);
        put_u32(records, member.data_offset.value_or(data_position(i)));
        put_u32(records, member.mod_time);
        // value_or would compute the CRC even when the test forces one.
        put_u32(records, member.crc ? *member.crc : reference_crc32(member.data));
        // A 5-byte name with method 1 gives 0x85. A name longer than 127 bytes spills into the
        // method bit, so such a test should force name_info.
        auto info = static_cast<std::uint8_t>(member.name.size() | (member.method << 7));
        records.push_back(member.name_info.value_or(info));
        records.insert(records.end(), member.name.begin(), member.name.end());
    }

    std::vector<std::uint8_t> out;
    put_u16(out, magic);
    out.push_back(volume);
    out.push_back(version);
    put_u16(out, entry_count.value_or(static_cast<std::uint16_t>(members.size())));
    // A record takes 17 bytes plus its name. The sum is cut to 16 bits, as is the default entry
    // count.
    put_u16(out, directory_size.value_or(static_cast<std::uint16_t>(records.size())));
    put_u32(out,
            directory_offset.value_or(HEADER_BYTES + static_cast<std::uint32_t>(data.size())));
    put_u32(out, archive_id);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

}  // namespace larvo::testing
