// Opening and listing an archive made of arbitrary bytes must end normally or with the program's
// own error, never crash or read outside what it loaded.
#include <cstddef>
#include <cstdint>

#include "commands/list_command.h"
#include "front/command_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larvo;
    fuzz::silence_console();
    const std::string archive = fuzz::scratch_directory() + "/list.arc";
    fuzz::write_input(archive, data, size);
    Options options;
    options.archive_name = archive;
    if (size > 0 && (data[0] & 1)) {
        // Half the inputs also carry an identifier, so the -i checks are reached.
        options.flags |= archive_id_set;
        options.archive_id = size > 12 ? data[12] : 0;
    }
    fuzz::call_command([&] { list_command(options); });
    return 0;
}
