#include "commands/member_output.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <string_view>

#include "platform/messages.h"

namespace larvo {

namespace {

// Narrowed by the user's umask, as any new file and directory.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t NEW_DIRECTORY_MODE = 0777;
constexpr int NAME_ATTEMPTS = 100;

// Handles that name a directory without reading it: a directory the user may write but not
// list still takes files.
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool is_symbolic_link(int directory, const std::string& name) {
    struct stat status {};
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(status.st_mode);
}

// A fresh hidden name for a file on its way into place.
std::string temporary_name() {
    static std::minstd_rand generator(static_cast<unsigned>(::getpid()) ^
                                      static_cast<unsigned>(std::time(nullptr)));
    static constexpr std::string_view LETTERS =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = ".larvo-";
    for (int i = 0; i < 6; ++i) name += LETTERS[generator() % LETTERS.size()];
    return name;
}

// Gives the open file the name in the directory; fails with EEXIST when the name is taken.
int link_file(int file, int directory, const std::string& name) {
    if (::linkat(file, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // Without the capability that AT_EMPTY_PATH asks for, the file's entry in /proc serves.
    if (errno != ENOENT) return -1;
    const std::string own = "/proc/self/fd/" + std::to_string(file);
    return ::linkat(AT_FDCWD, own.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

namespace {

// The user's own directory, followed as typed, links and all; made with its parents when it is
// missing, as the user asked for it.
int open_user_directory(const std::string& directory) {
    const std::string path = directory.empty() ? "." : directory;
    int handle = ::open(path.c_str(), DIRECTORY_FLAGS);
    if (handle >= 0 || errno != ENOENT) return handle;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), NEW_DIRECTORY_MODE) != 0 && errno != EEXIST) return -1;
        if (slash == std::string::npos) break;
    }
    return ::open(path.c_str(), DIRECTORY_FLAGS);
}

// One directory of the member's part below `parent`, made when missing. -1 with errno set when it
// cannot be opened; a symbolic link is never followed (ELOOP or ENOTDIR then).
int open_member_directory(int parent, const std::string& name) {
    int handle = ::openat(parent, name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
    if (handle >= 0 || errno != ENOENT) return handle;
    // Made here and opened again without following links: whatever replaced it meanwhile is
    // looked at as if it had been there before.
    if (::mkdirat(parent, name.c_str(), NEW_DIRECTORY_MODE) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
}

// The directory `relative` below `parent` in one call, where each of its parts is there and a
// directory, never a link: the kernel refuses a link anywhere on the way, as the walk part by
// part does. -1 for anything else (a part missing, a link, a kernel without the call): the walk
// then makes what is missing and tells what is in the way.
int open_existing_directory(int parent, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = DIRECTORY_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, parent, relative.c_str(), &how, sizeof how));
#else
    (void)parent;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::optional<OutputTarget> open_output_target(const OutputPath& path) {
    const std::string shown = path.full();
    OutputTarget target;
    target.directory.reset(open_user_directory(path.directory));
    if (!target.directory.is_open()) report_file_error(ErrorCode::open_error, shown);

    std::string_view rest = path.relative;
    // Members mostly go to directories that are there already: one call instead of one a part.
    if (const std::size_t last = rest.rfind('/'); last != std::string_view::npos) {
        const int directory =
            open_existing_directory(target.directory.get(), std::string(rest.substr(0, last)));
        if (directory >= 0) {
            target.directory.reset(directory);
            rest.remove_prefix(last + 1);
        }
    }
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        const std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        if (component.empty() || component == ".") continue;
        int next = open_member_directory(target.directory.get(), component);
        if (next < 0) {
            const int error = errno;
            if (is_symbolic_link(target.directory.get(), component)) return std::nullopt;
            target.error = error;
            return target;
        }
        target.directory.reset(next);
    }
    target.leaf = std::string(rest);
    struct stat status {};
    if (::fstatat(target.directory.get(), target.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        target.existing = status;
    } else if (errno != ENOENT) {
        // A name too long for the file system is found here, before the member is decoded.
        target.error = errno;
    }
    return target;
}

std::optional<TargetPreview> preview_output_target(const OutputPath& path) {
    TargetPreview preview;
    const std::string user = path.directory.empty() ? "." : path.directory;
    preview.directory.reset(::open(user.c_str(), DIRECTORY_FLAGS));
    if (!preview.directory.is_open()) return std::nullopt;

    std::string_view rest = path.relative;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        const std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        if (component.empty() || component == ".") continue;
        const int next =
            ::openat(preview.directory.get(), component.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
        if (next < 0) {
            if (errno == ENOENT) return preview;
            return std::nullopt;
        }
        preview.directory.reset(next);
    }
    preview.complete = true;
    const std::string leaf(rest);
    struct stat status {};
    if (::fstatat(preview.directory.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        preview.existing = status;
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    return preview;
}

FileHandle make_nameless_file(int directory) {
    return FileHandle(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, NEW_FILE_MODE));
}

PendingOutput::PendingOutput(const OutputTarget& target, std::string shown_path,
                             FileHandle nameless)
    : directory_(target.directory.get()),
      leaf_(target.leaf),
      shown_path_(std::move(shown_path)),
      file_(std::move(nameless)) {}

PendingOutput::PendingOutput(const OutputTarget& target, std::string shown_path)
    : directory_(target.directory.get()), leaf_(target.leaf), shown_path_(std::move(shown_path)) {
    // A file without a name vanishes by itself however the run ends, a kill included.
    file_ = make_nameless_file(directory_);
    for (int attempt = 0; !file_.is_open() && attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = temporary_name();
        // Created and listed for removal with the cleanup signals held back.
        SignalBlock block;
        file_.reset(::openat(directory_, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE));
        if (file_.is_open()) {
            register_temporary(directory_, name);  // removes the file again when it fails
            temp_name_ = std::move(name);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!file_.is_open()) error_ = errno;
}

PendingOutput::~PendingOutput() {
    if (committed_) return;
    file_.reset();
    if (temp_name_.empty()) return;
    SignalBlock block;
    if (::unlinkat(directory_, temp_name_.c_str(), 0) != 0 && errno != ENOENT) {
        report_left_temporary(temp_name_, errno);
    }
    unregister_temporary(directory_, temp_name_);
}

void PendingOutput::set_mod_time(std::uint32_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time);
    ::futimens(file_.get(), times);
}

bool PendingOutput::commit() {
    if (temp_name_.empty()) {
        // Where nothing is in the way the file simply gets its name; otherwise it gets a hidden
        // one first and is renamed over what is there.
        if (link_file(file_.get(), directory_, leaf_) == 0) {
            committed_ = true;
            file_.reset();
            return true;
        }
        for (int attempt = 0; errno == EEXIST && attempt < NAME_ATTEMPTS; ++attempt) {
            std::string name = temporary_name();
            SignalBlock block;
            if (link_file(file_.get(), directory_, name) == 0) {
                register_temporary(directory_, name);  // removes the name again when it fails
                temp_name_ = std::move(name);
                break;
            }
        }
        if (temp_name_.empty()) return false;
    }
    SignalBlock block;
    if (::renameat(directory_, temp_name_.c_str(), directory_, leaf_.c_str()) != 0) {
        return false;  // the destructor removes the file
    }
    unregister_temporary(directory_, temp_name_);
    committed_ = true;
    file_.reset();
    return true;
}

}  // namespace larvo
