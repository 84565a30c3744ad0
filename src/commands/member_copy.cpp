#include "commands/member_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "codec/byte_streams.h"
#include "platform/file_access.h"
#include "platform/messages.h"

namespace larvo {

namespace {

constexpr std::size_t COPY_BLOCK_SIZE = 1 << 16;

// Reads at an offset, so the input's position never matters; fewer bytes only at its end.
std::size_t read_at(int handle, std::uint8_t* buffer, std::size_t count, std::uint64_t offset,
                    const std::string& name) {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got =
            ::pread(handle, buffer + total, count - total, static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            report_file_error(ErrorCode::read_error, name);
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

}  // namespace

MemberCopier::MemberCopier(int input, std::string input_name, int output)
    : input_(input),
      input_name_(std::move(input_name)),
      output_(output),
      buffer_(new std::uint8_t[COPY_BLOCK_SIZE]) {}

EntryHeader MemberCopier::copy(const EntryHeader& record, std::uint64_t from, std::uint64_t size,
                               std::uint64_t to) {
    Crc32 crc;
    for (std::uint64_t done = 0; done < size;) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, COPY_BLOCK_SIZE));
        if (read_at(input_, buffer_.get(), chunk, from + done, input_name_) < chunk) {
            fatal_error(message_text(ErrorCode::invalid_archive));
        }
        // Only a damaged directory (members sharing bytes) can make the copy outgrow the
        // format's 32-bit offsets.
        if (to + done + chunk > MAX_ARCHIVE_OFFSET) {
            fatal_error("Archive too large (4 GiB at most): " + printable(input_name_));
        }
        crc_feed(crc, buffer_.get(), chunk);
        write_block(output_, buffer_.get(), chunk);
        done += chunk;
    }
    // An empty file's member is taken as intact whatever its CRC, as unpacking and --test take it.
    if (!crc_verify(crc, record.crc) && record.unpacked_size != 0) {
        fatal_error("Member '" + printable(record.name) + "' of '" + printable(input_name_) +
                    "' has incorrect CRC: the archive was not changed");
    }
    EntryHeader copied = record;
    copied.data_offset = static_cast<std::uint32_t>(to);
    return copied;
}

}  // namespace larvo
