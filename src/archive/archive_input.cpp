#include "archive/archive_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "archive/archive_format.h"
#include "platform/messages.h"

namespace larvo {

namespace {

// The largest archive: its directory starts at a 32-bit offset and is at most MAX_DIRECTORY_SIZE
// bytes long. A stream that goes on past it holds no archive, and is not stored to find out.
constexpr std::uint64_t LARGEST_ARCHIVE = MAX_ARCHIVE_OFFSET + MAX_DIRECTORY_SIZE;

// Large blocks: the copy costs one read and one write per mebibyte.
constexpr std::size_t SPOOL_BLOCK_SIZE = std::size_t{1} << 20;

[[noreturn]] void refuse(const std::string& name, std::string_view reason) {
    fatal_error(std::string(message_text(ErrorCode::open_error)) + printable(name) + ": " +
                std::string(reason));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_standard_input(const struct stat& status) {
    struct stat input {};
    return ::fstat(STDIN_FILENO, &input) == 0 && same_file(input, status);
}

// Copies the whole stream into a scratch file. The first bytes decide at once whether it is an
// archive at all, so that a device that never ends (/dev/zero) is not copied for nothing.
FileHandle spool(int stream) {
    FileHandle copy = create_scratch_file();
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[SPOOL_BLOCK_SIZE]);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = read_block(stream, buffer.get(), SPOOL_BLOCK_SIZE);
        if (got == 0) break;
        if (total == 0 && got >= 2 && (buffer[0] | buffer[1] << 8) != ARCHIVE_MAGIC) {
            fatal_error(message_text(ErrorCode::invalid_archive));
        }
        total += got;
        if (total > LARGEST_ARCHIVE) fatal_error(message_text(ErrorCode::invalid_archive));
        write_block(copy.get(), buffer.get(), got);
    }
    return copy;
}

// A stream that is not a regular file: a terminal is refused, anything else copied.
ArchiveInput read_stream(const std::string& name, int stream, const struct stat& status) {
    if (::isatty(stream)) refuse(name, "a terminal holds no archive");
    ArchiveInput input;
    input.from_standard_input = name == STANDARD_INPUT_NAME || is_standard_input(status);
    input.handle = spool(stream);
    return input;
}

}  // namespace

std::optional<ArchiveInput> open_archive_input(const std::string& name) {
    struct stat status {};
    if (name == STANDARD_INPUT_NAME) {
        if (::fstat(STDIN_FILENO, &status) != 0) report_file_error(ErrorCode::open_error, name);
        // Standard input that is a regular file is read in place, as any archive; its handle
        // is shared, so a second one is taken for this run's own use.
        if (S_ISREG(status.st_mode)) {
            return ArchiveInput{FileHandle(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)), true};
        }
        return read_stream(name, STDIN_FILENO, status);
    }

    // Without O_NONBLOCK, opening a FIFO waits for a writer, and some devices wait too.
    FileHandle handle(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!handle.is_open()) {
        // A socket cannot be opened at all; say so instead of calling it missing.
        if (errno == ENXIO && ::stat(name.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            refuse(name, "a socket holds no archive");
        }
        return std::nullopt;
    }
    if (::fstat(handle.get(), &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
    // Opened; from here on reads may wait for data as usual.
    ::fcntl(handle.get(), F_SETFL, ::fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(status.st_mode)) return ArchiveInput{std::move(handle), false};
    return read_stream(name, handle.get(), status);
}

void refuse_unchangeable_archive(const std::string& name) {
    if (name == STANDARD_INPUT_NAME) refuse(name, "standard input cannot be changed as an archive");
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        refuse(name, "only a regular file can be changed as an archive");
    }
}

}  // namespace larvo
