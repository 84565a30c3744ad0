// How an unpacked member reaches the disk without ever landing outside the target or costing
// the user a file.
//
// The directory the user chose (-p, -r, or the current one) is opened as typed, and made when it
// is missing. From there the directories that the member's name contributes are opened one at a
// time, relative to the previous one and without following a symbolic link, and made where they
// are missing: a link planted in the target (by an earlier member, or by anyone) cannot lead the
// output elsewhere, and no later rename can swap a directory under the run, since only handles
// are used from then on.
//
// The member is written to a file without a name (or, where the file system cannot do that,
// under a hidden temporary name) in its final directory, and only a complete file is put in
// place, by one link or rename. A full disk or a fatal error in the middle leaves whatever was at
// the path exactly as it was.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "commands/output_path.h"
#include "platform/file_access.h"

namespace larvo {

struct OutputTarget {
    FileHandle directory;                 // the directory the file goes in
    std::string leaf;                     // the file's name in it
    std::optional<struct stat> existing;  // what is at the path now (never followed), if anything
    // Not 0 when the member's part of the path cannot be made here (a file or a FIFO where a
    // directory should be, a name longer than the file system takes): the system's reason.
    // Only this member is passed over; the others are still unpacked.
    int error = 0;
};

// None when a directory of the member's part is a symbolic link (the member must be refused as
// unsafe). A failure to open or make the user's own directory (-p, -r) concerns every member
// and is fatal: "Cannot open: " and the shown path.
std::optional<OutputTarget> open_output_target(const OutputPath& path);

// What a decoding thread may learn of a member's path without changing anything: the
// directories that already exist are opened (none is made, no link is followed), down to the
// member's own directory where it exists.
struct TargetPreview {
    FileHandle directory;                 // the deepest directory of the path that exists
    bool complete = false;                // it is the member's own directory
    std::optional<struct stat> existing;  // what is at the path now, when complete
};

// None when the path meets anything but directories and, at its end, a missing or present
// entry: a missing user directory, a link, a file where a directory should be, an error. The
// writing thread finds such a member out in its turn.
std::optional<TargetPreview> preview_output_target(const OutputPath& path);

// A new file without a name in the directory, which a PendingOutput on the same file system
// may take over; a closed handle (errno set) where the file system cannot make one.
FileHandle make_nameless_file(int directory);

// The new file of one member, in the target's directory until it is put in place. Dropped
// without commit(), it disappears and leaves the path as it was.
class PendingOutput {
public:
    // When the directory takes no new file, error() tells why and nothing else may be called.
    PendingOutput(const OutputTarget& target, std::string shown_path);
    // Takes over a file made by make_nameless_file in a directory of the same file system (the
    // target's, or one above it), already written.
    PendingOutput(const OutputTarget& target, std::string shown_path, FileHandle nameless);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    int handle() const { return file_.get(); }
    int error() const { return error_; }

    // Gives the file the member's modification time (the access time stays as it is).
    void set_mod_time(std::uint32_t time);

    // Puts the file in place of whatever is at the path; false, with errno set, when the path
    // takes no file (the file is then dropped).
    bool commit();

private:
    int directory_;
    std::string leaf_;
    std::string shown_path_;
    FileHandle file_;
    std::string temp_name_;  // empty while the file has no name
    bool committed_ = false;
    int error_ = 0;
};

}  // namespace larvo
