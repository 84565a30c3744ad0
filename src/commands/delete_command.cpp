#include "commands/delete_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_input.h"
#include "archive/archive_lock.h"
#include "archive/archive_reader.h"
#include "archive/member_names.h"
#include "codec/byte_streams.h"
#include "commands/member_copy.h"
#include "commands/options.h"
#include "platform/dos_names.h"
#include "platform/messages.h"

namespace larvo {

namespace {

// One name to delete, in the form members are stored in. A plain name deletes one member and
// is then done; a pattern deletes every member it matches.
struct WantedName {
    std::string typed;
    std::string stored;
    bool pattern = false;
    bool used = false;
};

// The first remaining name that selects the member, or none.
std::optional<std::size_t> find_name(const std::vector<WantedName>& names,
                                     std::string_view member_name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (selects_member(member_name, names[i].stored)) return i;
    }
    return std::nullopt;
}

// A name that has done its work leaves the list: the last entry takes its place. What remains
// at the end are the names that matched nothing (and the patterns), in the order this leaves
// them.
void take_name(std::vector<WantedName>& names, std::size_t index) {
    if (index + 1 != names.size()) names[index] = std::move(names.back());
    names.pop_back();
}

}  // namespace

void delete_command(Options& options) {
    if (options.names.empty()) fatal_error("No files to delete\n");
    std::vector<WantedName> names;
    for (const NameEntry& entry : options.names) {
        names.push_back(WantedName{entry.name, name_to_dos(entry.name, options.codepage),
                                   is_name_pattern(entry.name)});
    }

    // Held until the new archive is in place (or the old one removed): another run that changes
    // the archive meanwhile waits, and then works on what this one left.
    refuse_unchangeable_archive(options.archive_name);
    const ArchiveLock lock = lock_archive(options.archive_name, options.archive_name);
    if (!lock.handle.is_open()) fatal_error("archive file does not exist\n");
    ArchiveHeader header;
    Directory directory =
        read_directory(duplicate_handle(lock, options.archive_name), options.has(archive_id_set),
                       options.archive_id, header);
    int archive = directory.handle.get();
    check_writable_archive(archive, options.archive_name);

    // The new archive is written under a temporary name beside the old one and renamed over it
    // only when it is complete, so the archive's name never stands for a half-written file. On
    // any failure the temporary file removes itself and the archive stays as it was.
    PendingFile output(options.archive_name);
    output.copy_mode_from(archive);
    std::uint8_t header_bytes[ARCHIVE_HEADER_SIZE];
    encode_header(header, header_bytes);
    write_block(output.handle(), header_bytes, sizeof header_bytes);

    // Each kept member is copied from its own data_offset, whatever lies between the members,
    // and its CRC is checked on the way: the new archive holds exactly the bytes the records
    // describe, or the run ends and the old archive stays.
    std::vector<EntryHeader>& entries = directory.entries;
    std::vector<bool> keep(entries.size(), true);
    bool deleted = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::optional<std::size_t> match = find_name(names, entries[i].name);
        if (!match) continue;
        keep[i] = false;
        --header.entry_count;
        // A pattern can take many members: --verbose names each.
        if (options.verbose) {
            print_text("Deleting file '" + displayed_name(entries[i].name, options.codepage) +
                       "'\n");
        }
        if (names[*match].pattern) {
            names[*match].used = true;
        } else {
            take_name(names, *match);
        }
        deleted = true;
    }
    std::vector<EntryHeader> kept;
    std::uint64_t new_offset = ARCHIVE_HEADER_SIZE;
    if (deleted && header.entry_count != 0) {
        MemberCopier copier(archive, options.archive_name, output.handle());
        kept = copy_members(copier, directory, header, new_offset,
                            [&keep](std::size_t i) { return keep[i]; });
    }

    for (const WantedName& left : names) {
        if (left.used) continue;
        print_text("Could not find file '" + printable(left.typed) + "' for deletion\n");
    }
    directory.handle.reset();

    if (header.entry_count == 0) {
        output.discard();
        // Through a symbolic link, the archive goes where it lies; the link is left as it is.
        if (const int error = remove_name(resolve_link(options.archive_name)); error != 0) {
            fatal_error("Cannot remove archive '" + printable(options.archive_name) +
                        "': " + std::strerror(error));
        }
        print_text("no files left in archive\n");
        return;
    }
    if (!deleted) {
        print_text("no files deleted from archive\n");
        output.discard();
        return;
    }

    // The surviving records keep their bytes except for data_offset, in directory order.
    header.directory_offset = static_cast<std::uint32_t>(new_offset);
    header.directory_size = 0;
    write_directory(output.handle(), header, kept);
    output.commit();
}

}  // namespace larvo
