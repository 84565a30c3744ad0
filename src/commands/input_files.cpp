#include "commands/input_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>

#include "platform/messages.h"

namespace larvo {

namespace {

// The kernel's own files report a size of 0 whatever they hold.
bool is_kernel_file(int handle) {
    struct statfs system {};
    if (::fstatfs(handle, &system) != 0) return false;
    return system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC;
}

}  // namespace

PackingInput open_packing_input(const std::string& name, std::optional<FileId> expected) {
    PackingInput input;
    // O_NONBLOCK: a FIFO would otherwise hold the run until someone writes to it. It changes
    // nothing for a plain file.
    input.file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!input.file.is_open()) return input;
    struct stat status {};
    if (::fstat(input.file.get(), &status) != 0) {
        input.file.reset();
        return input;
    }
    if (!S_ISREG(status.st_mode)) {
        input.found = PackingInput::Found::not_regular;
        input.file.reset();
        return input;
    }
    if (expected && *expected != FileId{status.st_dev, status.st_ino}) {
        input.found = PackingInput::Found::replaced;
        input.file.reset();
        return input;
    }
    input.found = PackingInput::Found::regular;
    input.size = static_cast<std::uint64_t>(status.st_size);
    input.mod_time = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    input.size_known = input.size != 0 || !is_kernel_file(input.file.get());
    input.read_limit = input.size_known ? input.size : MAX_MEMBER_SIZE + 1;
    return input;
}

BlockRead CappedInput::read_block(std::uint8_t* buffer, std::size_t capacity) {
    if (left_ == 0) return BlockRead{0, false};
    const BlockRead got = inner_.read_block(
        buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_)));
    if (got.failed) return got;
    left_ -= got.count;
    // Reaching a limit that stands for the member limit means one byte too many: the member
    // is dropped before that byte would be packed.
    if (left_ == 0 && limit_is_overrun_) {
        overran_ = true;
        return BlockRead{0, true};
    }
    return got;
}

void refuse_member_size(const std::string& name) {
    fatal_error("File too large for the archive (4 GiB at most): " + printable(name));
}

}  // namespace larvo
