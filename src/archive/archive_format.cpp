/*
 * Converts the archive header and the directory entries between structs and their byte layout, and
 * writes the finished directory to disk. The decode and encode functions mirror each other through
 * shared field offsets, and none of them checks bounds or validates values. write_directory
 * encodes the entries through encode_entry, then rewrites the header at the start of the file with
 * the enlarged directory size. Names for numbered volumes are also built here.
 */
#include "archive/archive_format.h"

#include "platform/file_access.h"

namespace larvo {

// The caller must supply at least ARCHIVE_HEADER_SIZE readable bytes.
ArchiveHeader decode_header(const std::uint8_t* bytes) {
    ArchiveHeader header;
    header.magic = load_u16(bytes + header_field::MAGIC);
    header.volume = bytes[header_field::VOLUME];
    header.version = bytes[header_field::VERSION];
    header.entry_count = load_u16(bytes + header_field::ENTRY_COUNT);
    header.directory_size = load_u16(bytes + header_field::DIRECTORY_SIZE);
    header.directory_offset = load_u32(bytes + header_field::DIRECTORY_OFFSET);
    header.archive_id = load_u32(bytes + header_field::ARCHIVE_ID);
    return header;
}

void encode_header(const ArchiveHeader& header, std::uint8_t* bytes) {
    store_u16(bytes + header_field::MAGIC, header.magic);
    bytes[header_field::VOLUME] = header.volume;
    bytes[header_field::VERSION] = header.version;
    store_u16(bytes + header_field::ENTRY_COUNT, header.entry_count);
    store_u16(bytes + header_field::DIRECTORY_SIZE, header.directory_size);
    store_u32(bytes + header_field::DIRECTORY_OFFSET, header.directory_offset);
    store_u32(bytes + header_field::ARCHIVE_ID, header.archive_id);
}

EntryHeader decode_entry(const std::uint8_t* bytes) {
    EntryHeader entry;
    entry.unpacked_size = load_u32(bytes + entry_field::UNPACKED_SIZE);
    entry.data_offset = load_u32(bytes + entry_field::DATA_OFFSET);
    entry.mod_time = load_u32(bytes + entry_field::MOD_TIME);
    entry.crc = load_u32(bytes + entry_field::CRC);
    entry.name_info = bytes[entry_field::NAME_INFO];
    // The length comes from the masked bits of name_info alone, so that many bytes must be
    // readable after the fixed part; zero gives an empty name.
    entry.name.assign(reinterpret_cast<const char*>(bytes + entry_field::NAME),
                      entry.name_info & NAME_LENGTH_MASK);
    return entry;
}

void encode_entry(const EntryHeader& entry, std::vector<std::uint8_t>& out) {
    std::size_t start = out.size();
    std::size_t length = entry.name_info & NAME_LENGTH_MASK;
    out.resize(start + ENTRY_FIXED_SIZE + length);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* record = out.data() + start;
    store_u32(record + entry_field::UNPACKED_SIZE, entry.unpacked_size);
    store_u32(record + entry_field::DATA_OFFSET, entry.data_offset);
    store_u32(record + entry_field::MOD_TIME, entry.mod_time);
    store_u32(record + entry_field::CRC, entry.crc);
    record[entry_field::NAME_INFO] = entry.name_info;
    // The length in name_info rules: a longer name is cut to it, and a shorter one leaves the zero
    // bytes that resize put there.
    for (std::size_t i = 0; i < length && i < entry.name.size(); ++i) {
        record[entry_field::NAME + i] = static_cast<std::uint8_t>(entry.name[i]);
    }
}

ArchiveHeader init_archive_header(bool archive_id_set, std::uint32_t archive_id) {
    ArchiveHeader header;
    if (archive_id_set) {
        header.archive_id = archive_id;
        // Only the low 8 bits survive: an id of 0x1FF gives 0x200, hence volume 0.
        header.volume = static_cast<std::uint8_t>(archive_id + 1);
    }
    return header;
}

// Entries go out at the current file position, and directory_offset must already be set, as it is
// written unchanged.
void write_directory(int handle, ArchiveHeader& header, const std::vector<EntryHeader>& records) {
    std::vector<std::uint8_t> bytes;
    for (const EntryHeader& entry : records) encode_entry(entry, bytes);
    write_block(handle, bytes.data(), bytes.size());
    // Adds to the size already in the header, so the caller's starting value counts.
    header.directory_size = static_cast<std::uint16_t>(header.directory_size + bytes.size());
    std::uint8_t header_bytes[ARCHIVE_HEADER_SIZE];
    encode_header(header, header_bytes);
    seek_file(handle, 0);
    write_block(handle, header_bytes, sizeof header_bytes);
}

std::string volume_name(std::string_view archive_name, unsigned number) {
    static constexpr std::string_view DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string digits;
    do {
        // Base 36 digits come lowest first, so each goes in front: 37 gives "1", then "11". The
        // do-while makes 0 yield "0".
        digits.insert(digits.begin(), DIGITS[number % 36]);
        number /= 36;
    } while (number > 0);

    // The extension is what follows the last dot of the file name part; drive and directory
    // (up to the last ":", "\" or "/") stay as typed.
    std::size_t name_start = archive_name.find_last_of(":\\/");
    name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
    // A dot before name_start belongs to a directory: "v1.2/data" with number 5 becomes
    // "v1.2/data.5", while "data.arc" becomes "data.5".
    std::size_t dot = archive_name.rfind('.');
    std::string_view base =
        (dot != std::string_view::npos && dot >= name_start) ? archive_name.substr(0, dot)
                                                              : archive_name;
    std::string name(base);
    name += '.';
    name += digits;
    return name;
}

}  // namespace larvo
