/*
 * Sets up what fuzz targets share: one temporary directory per process, input files, muted
 * standard streams and a way to absorb ExitRequest. Function-local statics make the directory and
 * the redirection happen on the first call alone.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/messages.h"

namespace larvo::fuzz {

const std::string& scratch_directory() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/larvo-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        return std::string(name.data());
    }();
    return path;
}

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // Truncation keeps the tail of a longer earlier input out of this one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void silence_console() {
    static const bool done = [] {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
        return true;
    }();
    (void)done;
}

void call_command(const std::function<void()>& fn) {
    try {
        // Exceptions of other types pass through to the caller.
        fn();
    } catch (const ExitRequest&) {
    }
}

void empty_directory(const std::string& path) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
        // Owner rights come first, since a directory without them could not be emptied.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace larvo::fuzz
