#include "archive/archive_reader.h"

#include "archive/archive_input.h"
#include "platform/messages.h"

namespace larvo {

namespace {

[[noreturn]] void invalid_archive() {
    fatal_error(message_text(ErrorCode::invalid_archive));
}

[[noreturn]] void incompatible_archive() {
    fatal_error(message_text(ErrorCode::incompatible_version));
}

// The header checks, in the order that decides which message a damaged file gets: a wrong magic
// is "invalid" whatever the other fields hold.
void check_header(const ArchiveHeader& header, bool archive_id_set, std::uint32_t archive_id) {
    if (header.magic != ARCHIVE_MAGIC) invalid_archive();
    if (archive_id_set && header.archive_id != archive_id) incompatible_archive();
    // Without an identifier any archive_id passes, but the volume byte must be the one a writer
    // without an identifier stores.
    std::uint32_t wanted = archive_id_set ? archive_id : 0;
    auto wanted_volume = static_cast<std::uint8_t>(wanted + 1);
    if (header.volume != wanted_volume || header.version > ARCHIVE_VERSION) incompatible_archive();
}

// Splits the directory into the records that entry_count announces. A record is accepted only
// when all its 17 + L bytes lie inside the directory, so nothing outside `records` is read.
std::vector<EntryHeader> split_records(const std::vector<std::uint8_t>& records,
                                       std::uint16_t entry_count) {
    std::vector<EntryHeader> entries;
    entries.reserve(entry_count);
    std::size_t position = 0;
    for (std::uint16_t i = 0; i < entry_count; ++i) {
        if (records.size() - position < ENTRY_FIXED_SIZE) invalid_archive();
        std::size_t size = entry_record_size(records[position + entry_field::NAME_INFO]);
        if (records.size() - position < size) invalid_archive();
        entries.push_back(decode_entry(records.data() + position));
        position += size;
    }
    return entries;
}

}  // namespace

std::optional<Directory> open_volume(const std::string& archive_name, bool archive_id_set,
                                    std::uint32_t archive_id, ArchiveHeader& header) {
    std::optional<ArchiveInput> input = open_archive_input(archive_name);
    if (!input) return std::nullopt;
    Directory directory =
        read_directory(std::move(input->handle), archive_id_set, archive_id, header);
    directory.from_standard_input = input->from_standard_input;
    return directory;
}

Directory read_directory(FileHandle handle, bool archive_id_set, std::uint32_t archive_id,
                         ArchiveHeader& header) {
    Directory directory;
    directory.handle = std::move(handle);
    int file = directory.handle.get();
    directory.file_size = file_length(file);

    std::uint8_t header_bytes[ARCHIVE_HEADER_SIZE];
    seek_file(file, 0);
    if (read_block(file, header_bytes, sizeof header_bytes) < sizeof header_bytes) {
        invalid_archive();
    }
    header = decode_header(header_bytes);
    check_header(header, archive_id_set, archive_id);

    // The directory must lie wholly inside the file; a header that points elsewhere belongs to
    // a damaged or truncated archive.
    std::uint64_t directory_end = std::uint64_t{header.directory_offset} + header.directory_size;
    if (directory_end > directory.file_size) invalid_archive();
    directory.records.resize(header.directory_size);
    seek_file(file, header.directory_offset);
    if (read_block(file, directory.records.data(), directory.records.size()) <
        directory.records.size()) {
        invalid_archive();
    }
    directory.entries = split_records(directory.records, header.entry_count);
    return directory;
}

std::uint32_t stored_size(const Directory& directory, const ArchiveHeader& header, std::size_t i) {
    std::uint32_t end = i + 1 < directory.entries.size() ? directory.entries[i + 1].data_offset
                                                         : header.directory_offset;
    return end - directory.entries[i].data_offset;
}

}  // namespace larvo
