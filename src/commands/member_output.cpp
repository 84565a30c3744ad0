#include "commands/member_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <string_view>

#include "front/messages.h"

namespace larvo {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the user's umask, as any new file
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

std::optional<OutputTarget> open_output_target(const OutputPath& path) {
    const std::string shown = path.full();
    OutputTarget target;
    // The user's own directory is followed as typed, links included.
    target.directory.reset(
        ::open(path.directory.empty() ? "." : path.directory.c_str(), DIRECTORY_FLAGS));
    if (!target.directory.is_open()) report_file_error(ErrorCode::open_error, shown);

    std::string_view rest = path.relative;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        const std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        if (component.empty() || component == ".") continue;
        int next = ::openat(target.directory.get(), component.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
        if (next < 0) {
            const int error = errno;
            if (is_symbolic_link(target.directory.get(), component)) return std::nullopt;
            errno = error;
            report_file_error(ErrorCode::open_error, shown);
        }
        target.directory.reset(next);
    }
    target.leaf = std::string(rest);
    struct stat status {};
    if (::fstatat(target.directory.get(), target.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        target.existing = status;
    }
    return target;
}

PendingOutput::PendingOutput(const OutputTarget& target, std::string shown_path)
    : directory_(target.directory.get()), leaf_(target.leaf), shown_path_(std::move(shown_path)) {
    // A file without a name vanishes by itself however the run ends, a kill included.
    file_.reset(::openat(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, NEW_FILE_MODE));
    for (int attempt = 0; !file_.is_open() && attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = temporary_name();
        file_.reset(::openat(directory_, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE));
        if (file_.is_open()) {
            temp_name_ = std::move(name);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!file_.is_open()) report_file_error(ErrorCode::open_error, shown_path_);
}

PendingOutput::~PendingOutput() {
    if (committed_) return;
    file_.reset();
    if (!temp_name_.empty()) ::unlinkat(directory_, temp_name_.c_str(), 0);
}

void PendingOutput::set_mod_time(std::uint32_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time);
    ::futimens(file_.get(), times);
}

void PendingOutput::commit() {
    if (temp_name_.empty()) {
        // Where nothing is in the way the file simply gets its name; otherwise it gets a hidden
        // one first and is renamed over what is there.
        if (link_file(file_.get(), directory_, leaf_) == 0) {
            committed_ = true;
            file_.reset();
            return;
        }
        for (int attempt = 0; errno == EEXIST && attempt < NAME_ATTEMPTS; ++attempt) {
            std::string name = temporary_name();
            if (link_file(file_.get(), directory_, name) == 0) {
                temp_name_ = std::move(name);
                break;
            }
        }
        if (temp_name_.empty()) report_file_error(ErrorCode::open_error, shown_path_);
    }
    if (::renameat(directory_, temp_name_.c_str(), directory_, leaf_.c_str()) != 0) {
        report_file_error(ErrorCode::open_error, shown_path_);  // the destructor removes the file
    }
    committed_ = true;
    file_.reset();
}

}  // namespace larvo
