// Keeps two runs that change one archive from overlapping.
//
// An update reads the archive, writes the new one under a temporary name and renames it over the
// old one. Two updates that overlapped would both start from the same old archive, and the later
// rename would drop what the earlier one did. So every update (add, delete, the volumes of -m)
// holds an exclusive advisory lock (flock) on the archive from before it reads it until after its
// rename; a second update waits for the first and then works on the archive the first left.
//
// The rename puts another file (another inode) under the name, so a run that waited may now hold
// the lock of a file that is no longer the archive: after the lock is granted, the name is looked
// up again, and when it denotes another file (or none) the run starts over with what is there
// now. Readers (list, extract) take no lock: a rename shows them the old or the new file whole.
//
// The locks are advisory: they order runs of larvo, nothing else. Where the file system has no
// locks at all, an update goes on unlocked, as it always did.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_access.h"

namespace larvo {

struct ArchiveLock {
    // The locked file, open for reading; not open when nothing could be locked.
    FileHandle handle;
    // Why nothing is locked: ENOENT when no file is under the name, else the reason the file
    // could not be opened (EISDIR for a directory). 0 when the file is locked.
    int error = 0;
};

// Locks the file that `name` denotes (where a symbolic link points), waiting while another larvo
// holds it; the first wait prints one line that names `shown_name`. On return the name denotes
// the locked file, until this run renames another one over it.
ArchiveLock lock_archive(const std::string& name, std::string_view shown_name);

// Locks a directory ("" is the current one) in the same way, for work that spans many names in
// it: the volumes of a set. A directory that cannot be opened is not locked (the error says why).
ArchiveLock lock_directory(const std::string& directory, std::string_view shown_name);

// A second handle to the locked file, with its own ownership: closing it keeps the lock.
FileHandle duplicate_handle(const ArchiveLock& lock, const std::string& name);

}  // namespace larvo
