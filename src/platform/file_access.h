// The thin layer over the operating system's file calls. Every failure the program cannot go on
// from is reported here, in one fixed form, so that no caller has to test for it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/messages.h"

namespace larvo {

// Composes the code's text, the file name (when there is one), ": " and the system's text for
// the last error, and ends the run through fatal_error.
[[noreturn]] void report_file_error(ErrorCode code);
[[noreturn]] void report_file_error(ErrorCode code, std::string_view name);

// Names a temporary file that could not be removed (`error` says why) on a line of its own: a
// run must not leave a file behind unsaid, nor end as a success. For the way out of a failed
// run: never throws.
void report_left_temporary(const std::string& name, int error) noexcept;

// Whether a temporary file was left (and named) in this run, on any thread: a run that went well
// otherwise (a thread's work is done again by the writing thread) must still end with 255.
bool temporary_file_left() noexcept;

// Reads up to `count` bytes; fewer only at the end of the file. A failed read is fatal.
std::size_t read_block(int handle, void* buffer, std::size_t count);

// The same for a caller that must not end the run (a packing thread): -1, errno set, on failure.
std::ptrdiff_t try_read_block(int handle, void* buffer, std::size_t count);

// The same from `offset`, leaving the file position alone.
std::ptrdiff_t try_read_block_at(int handle, void* buffer, std::size_t count,
                                 std::uint64_t offset);

// Writes all `count` bytes; a full disk ends the run with "Disk full", any other failure with
// "Error writing: ".
void write_block(int handle, const void* buffer, std::size_t count);

// The same for a caller that must not end the run: false, errno set, on failure (ENOSPC when
// the system took no byte and gave no reason).
bool try_write_block(int handle, const void* buffer, std::size_t count);

// Ends the run as write_block does for a write to `handle` that failed with `error`: for a
// caller that wrote with try_write_block and reports the failure later.
[[noreturn]] void report_write_failure(int handle, int error);

// Opens a file to read; a missing file or a directory is fatal ("Cannot open: ").
int open_input_file(const std::string& name);

// Opens an archive to read; gives -1 (and reports nothing) when that is impossible, a directory
// included, so that each command can react in its own way.
int open_archive_file(const std::string& name);

// Creates or empties a file and opens it for reading and writing; fatal on failure.
int create_file(const std::string& name);

std::uint64_t file_length(int handle);

// The file's modification time in whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t file_mod_time(int handle);

void seek_file(int handle, std::uint64_t offset);
void close_file(int handle);


// Owns an open file handle and closes it when it goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int handle) : handle_(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    int get() const { return handle_; }
    bool is_open() const { return handle_ >= 0; }
    int release();
    void reset(int handle = -1);

private:
    int handle_ = -1;
};

// Holds back the signals that remove temporary files (an interrupt, a hang-up, a termination
// request) while it lives, so that a file is never created without being listed for removal, nor
// renamed while still listed; makes sure those signals remove the listed files.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

// Lists a temporary file for removal on those signals: `name` relative to the `directory` handle,
// which stays open while the name is listed (AT_FDCWD for a path). Create the file inside a
// SignalBlock and list it there.
void register_temporary(int directory, const std::string& name);
void unregister_temporary(int directory, const std::string& name);

// A file that is written under a fresh unique name in the directory of its final name and only
// then renamed into place, so that the final name always holds either the old file or the
// complete new one. Dropped without commit(), it removes itself.
class PendingFile {
public:
    explicit PendingFile(const std::string& final_name);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    int handle() const { return handle_.get(); }
    const std::string& temp_name() const { return temp_name_; }
    // Where commit() puts the file: the final name, or where a symbolic link there points.
    const std::string& final_name() const { return final_name_; }

    // Gives the new file the permission bits of an existing file it replaces.
    void copy_mode_from(int existing_handle);

    // Flushes the file to the disk and closes it, for a caller that renames several files only
    // when all are complete (and must not keep them all open meanwhile); commit() then renames.
    void finish();

    // Flushes the file to the disk, closes it and renames it over the final name; a failed
    // rename is fatal (on the way out the file is removed, or named when that fails).
    void commit();

    // The same for a caller that must undo other work when the rename fails: false, errno set,
    // and the file still under its temporary name (removed when dropped).
    bool try_commit();

    // The same for a new file: it takes the final name only while no file is there, in one
    // atomic step, so that a file another run put there meanwhile is never replaced. False when
    // the name is taken: the file then stays, complete and closed, under its temporary name.
    bool commit_unless_taken();

    // Removes the file now instead of at destruction; a failure to remove it is fatal (the
    // destruction, on the way out of a failed run, names it and goes on).
    void discard();

private:
    int remove_file();  // the error, 0 when the file is gone

    std::string final_name_;
    std::string temp_name_;
    FileHandle handle_;
    bool done_ = false;
};

// Removes the file under `name`: 0 when the name is gone (whatever the failed call said: a
// removal that reports ENOENT while the file is still there does not count), else the error.
int remove_name(const std::string& name);

// Removes a file whose removal the user relies on (a temporary file, an old volume); when that
// fails, says so in a line that names `what` and the file, since the file stays where the user
// would not expect it. A file already gone counts as removed. False when the file stays.
bool remove_or_warn(const std::string& name, std::string_view what);

// The name of the file behind an open handle, for a message: the path the system keeps for it,
// relative to the current directory when it lies below it.
std::string name_of_handle(int handle);

// The file that `name` stands for: where a symbolic link points, else the name itself. An archive
// reached through a link is changed where it lies, so that the link keeps pointing at it.
std::string resolve_link(const std::string& name);

// An archive is changed by writing a new file and renaming it into place, which the permission
// bits of the old one would not stop; a read-only archive (no owner write permission, as with
// the DOS read-only attribute) is refused as if opening it for writing had failed.
void check_writable_archive(int handle, const std::string& name);

// A nameless scratch file in the system's temporary directory (TMPDIR, else /tmp): it is unlinked
// as soon as it is created, so nothing is left behind however the run ends.
FileHandle create_scratch_file();

// The same for a thread, which must never end the run: a closed handle (errno set) on failure.
FileHandle try_create_scratch_file();


// The directory part of a path as a prefix ("" for the current directory, else ending in "/").
std::string directory_prefix(const std::string& path);

}  // namespace larvo
