#include "commands/unpack_ahead.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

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

}  // namespace

void unpack_ahead(AheadMember& member, int archive, MemberDecoder* decoder,
                  const std::atomic<bool>& stop) {
    member.state = AheadState::left;
    member.file.reset();
    if (decoder == nullptr) {
        member.state = AheadState::failed;
        return;
    }
    std::optional<TargetPreview> preview = preview_output_target(member.path);
    if (!preview || !likely_written(preview->existing, member.mod_time, member.policy)) return;
    struct stat home {};
    if (::fstat(preview->directory.get(), &home) != 0) return;
    FileHandle file = make_nameless_file(preview->directory.get());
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
