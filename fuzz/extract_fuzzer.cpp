// Extracting every member of an arbitrary archive: whatever the names and the data say, nothing
// may be created outside the directory the extraction runs in.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/extract_command.h"
#include "front/command_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larvo;
    namespace fs = std::filesystem;
    fuzz::silence_console();
    const std::string base = fuzz::scratch_directory() + "/extract";
    const std::string target = base + "/target/inner";
    fs::create_directories(target);
    fuzz::write_input(base + "/archive", data, size);

    const fs::path previous = fs::current_path();
    fs::current_path(target);
    Options options;
    options.archive_name = "../../archive";
    fuzz::call_command([&] { extract_command(options); });
    fs::current_path(previous);

    // Only the archive and the target tree may exist in the base directory, and only "inner"
    // in the target's parent.
    for (const auto& entry : fs::directory_iterator(base)) {
        const std::string name = entry.path().filename();
        if (name != "archive" && name != "target") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(base + "/target")) {
        if (entry.path().filename() != "inner") std::abort();
    }
    fuzz::empty_directory(target);
    return 0;
}
