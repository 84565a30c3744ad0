#include "commands/unpack_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "commands/member_output.h"
#include "commands/worker_streams.h"

namespace larvo {

namespace {

// What check_overwrite would most likely decide without asking: only a member that would be
// written is decoded ahead. A wrong guess costs time, never the outcome.
bool likely_written(const std::optional<struct stat>& existing, std::uint32_t mod_time,
                    OverwriteAnswer policy) {
    if (!existing) return true;
    if (S_ISDIR(existing->st_mode)) return false;
    const bool read_only = !S_ISLNK(existing->st_mode) && (existing->st_mode & S_IWUSR) == 0;
    if (read_only && policy != OverwriteAnswer::always) return false;
    const auto time = static_cast<std::uint32_t>(existing->st_mtim.tv_sec);
    if (time == mod_time) return false;
    return time < mod_time || policy == OverwriteAnswer::always;
}

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT; }

// The member's directory as this thread found it last: consecutive members mostly share one, and
// opening it again component by component would cost more than decoding a small member. Only a
// guess is made from it (see made_in), so a directory moved meanwhile costs time, not the outcome.
struct LastDirectory {
    std::string path;  // the user's directory, a NUL and the member's directory part
    FileHandle handle;
    struct stat status {};
};

thread_local LastDirectory last_directory;

std::string directory_part(const OutputPath& path) {
    const std::size_t slash = path.relative.rfind('/');
    return path.directory + '\0' +
           (slash == std::string::npos ? std::string() : path.relative.substr(0, slash + 1));
}

std::string leaf_part(const OutputPath& path) {
    const std::size_t slash = path.relative.rfind('/');
    return slash == std::string::npos ? path.relative : path.relative.substr(slash + 1);
}

// Where the member's file can be made ahead, and what is at its path now; none when the
// member is the writing thread's.
std::optional<TargetPreview> preview(const OutputPath& path, struct stat& home) {
    const std::string key = directory_part(path);
    if (key == last_directory.path && last_directory.handle.is_open()) {
        TargetPreview found;
        found.complete = true;
        struct stat status {};
        const std::string leaf = leaf_part(path);
        if (::fstatat(last_directory.handle.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
            0) {
            found.existing = status;
        } else if (errno != ENOENT) {
            return std::nullopt;
        }
        home = last_directory.status;
        found.directory.reset(::dup(last_directory.handle.get()));
        if (!found.directory.is_open()) return std::nullopt;
        return found;
    }
    std::optional<TargetPreview> found = preview_output_target(path);
    if (!found || ::fstat(found->directory.get(), &home) != 0) return std::nullopt;
    last_directory.handle.reset();
    last_directory.path.clear();
    if (found->complete) {
        last_directory.handle.reset(::dup(found->directory.get()));
        last_directory.path = key;
        last_directory.status = home;
    }
    return found;
}

}  // namespace

void unpack_ahead(AheadMember& member, int archive, MemberDecoder* decoder,
                  const std::atomic<bool>& stop) {
    member.state = AheadState::left;
    member.file.reset();
    if (decoder == nullptr) {
        member.state = AheadState::failed;
        return;
    }
    struct stat home {};
    std::optional<TargetPreview> found = preview(member.path, home);
    if (!found || !likely_written(found->existing, member.mod_time, member.policy)) return;
    FileHandle file = make_nameless_file(found->directory.get());
    if (!file.is_open()) {
        // The files decoded ahead may be what fills the disk: the member is tried again with
        // none of them there.
        if (out_of_room(errno)) member.state = AheadState::failed;
        return;
    }
    ThreadFileOutput output(file.get(), stop);
    member.check = decode_member(*decoder, archive, member.data, output, stop);
    if (member.check == MemberCheck::failed) {
        member.state = AheadState::failed;
        return;
    }
    if (member.check == MemberCheck::intact) {
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(member.mod_time);
        ::futimens(file.get(), times);
    }
    member.file = std::move(file);
    member.home_device = home.st_dev;
    member.home_inode = home.st_ino;
    member.state = AheadState::decoded;
}

bool made_in(const AheadMember& member, int directory) {
    struct stat status {};
    return ::fstat(directory, &status) == 0 && status.st_dev == member.home_device &&
           status.st_ino == member.home_inode;
}

}  // namespace larvo
