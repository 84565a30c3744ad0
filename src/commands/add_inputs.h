// What an add command packs: the names of its list, each taken as a file, walked as a directory
// (--recursive) or passed over with a warning line in its place, and the member name each file
// is stored under.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/input_files.h"
#include "commands/options.h"

namespace larvo {

// The files this run writes or replaces. Packing one of them would pack the archive into itself
// (a second "larvo -a game.arc *" finds game.arc among the names).
struct OwnFiles {
    std::vector<FileId> archives;    // the archive and the volumes of its set: named in a warning
    std::optional<FileId> pending;   // the new archive under its temporary name
};

// Why a name is not packed.
enum class PassOver : std::uint8_t {
    none,
    directory,          // a directory named without --recursive
    not_regular,        // a device, a FIFO, a socket, a link that leads nowhere
    archive_itself,
    link_to_directory,  // met by the walk, which never follows one
    empty_directory,    // met by the walk: a member holds a file, never a directory
    replaced,           // a file of the walk that is another file when it is opened
};

struct AddInput {
    NameEntry entry;          // entry.name: the path to open, as typed or as the walk found it
    bool whole_path = false;  // found by the walk: stored with its path, as -k stores a path
    PassOver pass_over = PassOver::none;
    std::optional<FileId> walked_id;  // the file the walk found, which the open must find again
};

// The inputs in packing order: the names in list order, and in place of each directory (with
// --recursive) every regular file below it, sorted bytewise by the names they are stored under,
// so that the archive does not depend on the order in which the file system lists entries.
std::vector<AddInput> plan_inputs(const Options& options, const OwnFiles& own);

// The warning line for a name passed over; it is printed even with -q.
void warn_passed_over(const AddInput& input);

// The name shown in the packing line: folded to lower case unless -c.
std::string shown_name(const AddInput& input, const Options& options);

// The member name: the alias as typed, else the whole path with -k or for a file the walk found,
// else the part behind the last "\\" or ":".
std::string stored_name(const AddInput& input, const std::string& shown, const Options& options);

}  // namespace larvo
