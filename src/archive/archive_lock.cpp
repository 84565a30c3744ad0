#include "archive/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/messages.h"

namespace larvo {

namespace {

// Takes the exclusive lock, waiting for it when another run holds it. Only the first wait of a
// run is announced, so a run that must start over does not repeat itself. A file system that
// cannot lock (an error other than "held by another") leaves the file unlocked.
void take_lock(int handle, std::string_view shown_name, bool& announced) {
    while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return;
        if (!announced) {
            print_text("Waiting for another larvo to finish with '" + printable(shown_name) +
                       "'\n");
            announced = true;
        }
        while (::flock(handle, LOCK_EX) != 0) {
            if (errno != EINTR) return;
        }
        return;
    }
}

// An exclusive lock that the file system emulates with byte-range locks (NFS) needs a handle
// open for writing; an archive this user may only read is opened for reading (and its update is
// refused later anyway).
int open_for_lock(const std::string& name) {
    int handle = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (handle >= 0 || (errno != EACCES && errno != EROFS && errno != EISDIR && errno != ETXTBSY &&
                        errno != EPERM)) {
        return handle;
    }
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ArchiveLock lock_archive(const std::string& name, std::string_view shown_name) {
    bool announced = false;
    for (;;) {
        ArchiveLock lock;
        const int handle = open_for_lock(name);
        if (handle < 0) {
            lock.error = errno;
            return lock;
        }
        lock.handle.reset(handle);
        struct stat locked {};
        if (::fstat(handle, &locked) != 0) {
            lock.error = errno;
            lock.handle.reset();
            return lock;
        }
        if (S_ISDIR(locked.st_mode)) {
            lock.error = EISDIR;
            lock.handle.reset();
            return lock;
        }
        take_lock(handle, shown_name, announced);
        // The run that held the lock may have renamed a new archive over the name, or removed
        // it: then the lock held here guards a file that nobody will use again.
        struct stat now {};
        if (::stat(name.c_str(), &now) == 0 && same_file(now, locked)) return lock;
    }
}

ArchiveLock lock_directory(const std::string& directory, std::string_view shown_name) {
    ArchiveLock lock;
    const std::string path = directory.empty() ? "." : directory;
    const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        lock.error = errno;
        return lock;
    }
    lock.handle.reset(handle);
    bool announced = false;
    take_lock(handle, shown_name, announced);
    return lock;
}

FileHandle duplicate_handle(const ArchiveLock& lock, const std::string& name) {
    const int handle = ::fcntl(lock.handle.get(), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) report_file_error(ErrorCode::open_error, name);
    return FileHandle(handle);
}

}  // namespace larvo
