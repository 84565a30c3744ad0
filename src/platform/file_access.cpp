#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace larvo {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the user's umask, as any new file

[[noreturn]] void report_errno(ErrorCode code, std::string_view name, int error) {
    std::string text(message_text(code));
    // File names may come from an archive or from a directory listing: never raw to the terminal.
    text.append(printable(name)).append(": ").append(std::strerror(error));
    fatal_error(text);
}

bool is_directory(int handle) {
    struct stat status {};
    return ::fstat(handle, &status) == 0 && S_ISDIR(status.st_mode);
}

// A write that runs out of room is the platform's short write: the disk, the quota or the
// process's file-size limit is full.
bool is_out_of_room(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// Set once a temporary file was left, by any thread.
std::atomic<bool> left_temporary{false};

}  // namespace

bool temporary_file_left() noexcept { return left_temporary.load(); }

void report_left_temporary(const std::string& name, int error) noexcept {
    left_temporary.store(true);
    try {
        print_text("Cannot remove temporary file '" + printable(name) +
                   "': " + std::strerror(error) + "\n");
    } catch (...) {
        // No memory for the line, or standard output failed (which print_text reports itself):
        // the run is ending with its error anyway.
    }
}

// The name of the file behind an open handle, for a read, write or seek that fails where the
// caller holds only the handle: the path the system keeps for it, shortened to the name below
// the current directory when it lies there.
std::string name_of_handle(int handle) {
    char link[PATH_MAX];
    const std::string fd_path = "/proc/self/fd/" + std::to_string(handle);
    const ssize_t length = ::readlink(fd_path.c_str(), link, sizeof link - 1);
    if (length <= 0) return "file handle " + std::to_string(handle);
    std::string path(link, static_cast<std::size_t>(length));
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
        std::string prefix(cwd);
        if (prefix != "/") prefix += '/';
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
            path.erase(0, prefix.size());
        }
    }
    return path;
}

void report_file_error(ErrorCode code) { report_errno(code, "", errno); }

void report_file_error(ErrorCode code, std::string_view name) { report_errno(code, name, errno); }

std::ptrdiff_t try_read_block(int handle, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(handle, bytes + total, count - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(total);
}

std::ptrdiff_t try_read_block_at(int handle, void* buffer, std::size_t count,
                                 std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got =
            ::pread(handle, bytes + total, count - total, static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(total);
}

std::size_t read_block(int handle, void* buffer, std::size_t count) {
    const std::ptrdiff_t got = try_read_block(handle, buffer, count);
    if (got < 0) {
        const int error = errno;
        report_errno(ErrorCode::read_error, name_of_handle(handle), error);
    }
    return static_cast<std::size_t>(got);
}

bool try_write_block(int handle, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const ssize_t put = ::write(handle, bytes + total, count - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        total += static_cast<std::size_t>(put);
    }
    return true;
}

void write_block(int handle, const void* buffer, std::size_t count) {
    if (try_write_block(handle, buffer, count)) return;
    report_write_failure(handle, errno);
}

void report_write_failure(int handle, int error) {
    if (is_out_of_room(error)) fatal_error(message_text(ErrorCode::disk_full));
    report_errno(ErrorCode::write_error, name_of_handle(handle), error);
}

int open_input_file(const std::string& name) {
    int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) report_file_error(ErrorCode::open_error, name);
    if (is_directory(handle)) {
        ::close(handle);
        report_errno(ErrorCode::open_error, name, EISDIR);
    }
    return handle;
}

int open_archive_file(const std::string& name) {
    int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle >= 0 && is_directory(handle)) {
        ::close(handle);
        return -1;
    }
    return handle;
}

int create_file(const std::string& name) {
    int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
    if (handle < 0) report_file_error(ErrorCode::open_error, name);
    return handle;
}

std::uint64_t file_length(int handle) {
    struct stat status {};
    if (::fstat(handle, &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::int64_t file_mod_time(int handle) {
    struct stat status {};
    if (::fstat(handle, &status) != 0) return 0;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

void seek_file(int handle, std::uint64_t offset) {
    if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) >= 0) return;
    const int error = errno;
    fatal_error("Error seeking: " + printable(name_of_handle(handle)) + ": " +
                std::strerror(error));
}

void close_file(int handle) {
    if (handle >= 0) ::close(handle);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int FileHandle::release() {
    int handle = handle_;
    handle_ = -1;
    return handle;
}

void FileHandle::reset(int handle) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = handle;
}

std::string directory_prefix(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolve_link(const std::string& name) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) return name;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

void check_writable_archive(int handle, const std::string& name) {
    struct stat status {};
    if (::fstat(handle, &status) == 0 && (status.st_mode & S_IWUSR) == 0) {
        report_errno(ErrorCode::open_error, name, EACCES);
    }
}

namespace {

// A temporary file's name, relative to a directory handle that stays open while it is listed
// (AT_FDCWD for a plain path).
struct PendingName {
    int directory;
    std::string name;
};

// The temporary files that exist right now. An interrupt (Ctrl-C), a hang-up or a termination
// request removes them before the program ends, as a fatal error does; only SIGKILL can leave
// one behind. The list is changed with those signals blocked, so the handler never sees it
// half-changed.
std::vector<PendingName>& pending_names() {
    static std::vector<PendingName>* names = new std::vector<PendingName>();
    return *names;
}

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_die(int signal_number) {
    for (const PendingName& pending : pending_names()) {
        ::unlinkat(pending.directory, pending.name.c_str(), 0);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal_number : CLEANUP_SIGNALS) {
        struct sigaction current {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        ::sigaction(signal_number, &action, nullptr);
    }
}

void unregister_pending(const std::string& name) { unregister_temporary(AT_FDCWD, name); }

}  // namespace

SignalBlock::SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : CLEANUP_SIGNALS) sigaddset(&blocked, signal_number);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
    install_cleanup_handlers();
}

SignalBlock::~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void register_temporary(int directory, const std::string& name) {
    SignalBlock block;
    try {
        pending_names().push_back(PendingName{directory, name});
    } catch (...) {
        // Out of memory: the file just made would stay behind unlisted, so it goes now.
        ::unlinkat(directory, name.c_str(), 0);
        throw;
    }
}

void unregister_temporary(int directory, const std::string& name) {
    SignalBlock block;
    auto& names = pending_names();
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it->directory == directory && it->name == name) {
            names.erase(it);
            return;
        }
    }
}

PendingFile::PendingFile(const std::string& final_name) : final_name_(resolve_link(final_name)) {
    // The name is made in place, so that nothing needs memory between the file's creation and
    // its listing for removal.
    temp_name_ = directory_prefix(final_name_) + ".larvo-XXXXXX";
    int handle;
    {
        // The file is created and registered with the cleanup signals held back, so no signal
        // can end the run between the two.
        SignalBlock block;
        handle = ::mkostemp(temp_name_.data(), O_CLOEXEC);
        if (handle >= 0) {
            try {
                register_temporary(AT_FDCWD, temp_name_);
            } catch (...) {
                ::close(handle);
                throw;
            }
        }
    }
    if (handle < 0) report_file_error(ErrorCode::open_error, final_name);
    handle_.reset(handle);
    // mkstemp makes the file private; a new archive gets the mode any new file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(handle, NEW_FILE_MODE & ~mask);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : final_name_(std::move(other.final_name_)),
      temp_name_(std::move(other.temp_name_)),
      handle_(std::move(other.handle_)),
      done_(other.done_) {
    other.done_ = true;
}

PendingFile::~PendingFile() {
    if (const int error = remove_file(); error != 0) report_left_temporary(temp_name_, error);
}

void PendingFile::copy_mode_from(int existing_handle) {
    struct stat status {};
    if (::fstat(existing_handle, &status) == 0) ::fchmod(handle_.get(), status.st_mode & 07777);
}

void PendingFile::finish() {
    if (!handle_.is_open()) return;
    if (::fsync(handle_.get()) != 0 && errno != EINVAL) {
        report_errno(ErrorCode::write_error, temp_name_, errno);
    }
    if (::close(handle_.release()) != 0) report_errno(ErrorCode::write_error, temp_name_, errno);
}

void PendingFile::commit() {
    if (!try_commit()) {
        // On the way out the destructor removes the file, or names it.
        report_errno(ErrorCode::open_error, final_name_, errno);
    }
}

bool PendingFile::try_commit() {
    finish();
    int error = 0;
    {
        // An interrupt here must neither remove the renamed archive's old name nor miss the
        // temporary file.
        SignalBlock block;
        if (::rename(temp_name_.c_str(), final_name_.c_str()) != 0) {
            error = errno;
        } else {
            unregister_pending(temp_name_);
            done_ = true;
        }
    }
    errno = error;
    return error == 0;
}

namespace {

// Renames only when nothing is under the new name. A file system that cannot do that in one
// step gets a hard link, which fails as atomically when the name is taken, and the old name is
// then removed; one that has neither is checked just before a plain rename.
int rename_unless_taken(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
    if (::link(from, to) == 0) {
        // The new file is in place; the second name it still has would be a stray copy.
        remove_or_warn(from, "temporary file");
        return 0;
    }
    if (errno == EEXIST || errno == ENOENT || errno == EACCES || errno == ENOSPC) return -1;
    struct stat status {};
    if (::lstat(to, &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

}  // namespace

bool PendingFile::commit_unless_taken() {
    finish();
    int error = 0;
    {
        SignalBlock block;
        if (rename_unless_taken(temp_name_.c_str(), final_name_.c_str()) != 0) {
            error = errno;
            if (error == EEXIST) return false;
        } else {
            unregister_pending(temp_name_);
            done_ = true;
        }
    }
    if (error != 0) {
        discard();
        report_errno(ErrorCode::open_error, final_name_, error);
    }
    return true;
}

int PendingFile::remove_file() {
    if (done_) return 0;
    handle_.reset();
    SignalBlock block;
    const int error = remove_name(temp_name_);
    unregister_pending(temp_name_);
    done_ = true;
    return error;
}

void PendingFile::discard() {
    // A run that ends well must not leave the file behind unsaid.
    if (const int error = remove_file(); error != 0) {
        fatal_error("Cannot remove temporary file '" + printable(temp_name_) +
                    "': " + std::strerror(error));
    }
}

int remove_name(const std::string& name) {
    int error = ::unlink(name.c_str()) == 0 ? 0 : errno;
    // What counts is that the name is gone, whatever the failed call said.
    struct stat status {};
    if (error != 0 && ::lstat(name.c_str(), &status) != 0 && errno == ENOENT) error = 0;
    return error;
}

bool remove_or_warn(const std::string& name, std::string_view what) {
    const int error = remove_name(name);
    if (error == 0) return true;
    print_text("Warning: cannot remove " + std::string(what) + " '" + printable(name) +
               "': " + std::strerror(error) + "\n");
    return false;
}

namespace {

// Makes the scratch file; on failure gives a closed handle, with errno set and `tried` naming
// what could not be created.
FileHandle make_scratch_file(std::string& tried) {
    const char* directory = std::getenv("TMPDIR");
    std::string path = (directory != nullptr && *directory != '\0') ? directory : "/tmp";
    // A file made without a name cannot be left behind even by a kill; where the file system
    // cannot do that, a unique name is unlinked at once.
    int handle = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (handle >= 0) return FileHandle(handle);
    if (path.back() != '/') path += '/';
    path += "larvo-scratch-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    handle = ::mkostemp(name.data(), O_CLOEXEC);
    tried = path;
    if (handle < 0) return FileHandle();
    if (const int error = remove_name(name.data()); error != 0) {
        ::close(handle);
        report_left_temporary(name.data(), error);
        tried = name.data();
        errno = error;
        return FileHandle();
    }
    return FileHandle(handle);
}

}  // namespace

FileHandle create_scratch_file() {
    std::string tried;
    FileHandle file = make_scratch_file(tried);
    if (!file.is_open()) report_file_error(ErrorCode::open_error, tried);
    return file;
}

FileHandle try_create_scratch_file() {
    std::string tried;
    return make_scratch_file(tried);
}

}  // namespace larvo
