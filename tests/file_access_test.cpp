// A failed read, write or seek names the file it failed on; a seek's failure is never ignored.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo {
namespace {

struct FailedCallCase {
    const char* why;
    std::vector<std::string> arguments;
    std::string failing;  // the call made to fail (see fail_calls_shim.cpp)
    std::string output;   // a pattern: temporary names are not known beforehand
};

// Each case makes one call fail in a run of its own and checks four things: exit status 255, the
// whole output, the archive's bytes and the directory listing.
TEST(FileAccessTest, AFailedCallNamesItsFile) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    const FailedCallCase cases[] = {
        {"reading the archive's header",
         {"-q", "-l", "arc.pak"},
         "read arc.pak 1 5",
         "\nError: Error reading: arc\\.pak: Input/output error\n"},
        {"seeking in the archive: once ignored, the run read from wherever it stood",
         {"-q", "-d", "arc.pak", "a.txt"},
         "lseek arc.pak 1 22",
         "\nError: Error seeking: arc\\.pak: Invalid argument\n"},
        {"writing the new archive under its temporary name",
         {"-q", "-d", "arc.pak", "a.txt"},
         "write .larvo-* 1 5",
         "\nError: Error writing: \\.larvo-[A-Za-z0-9]{6}: Input/output error\n"},
    };
    testing::ArchiveBuilder builder;
    builder.members = {testing::BuilderMember{.name = "a.txt", .data = testing::bytes_of("one")},
                       testing::BuilderMember{.name = "b.txt", .data = testing::bytes_of("two")}};
    for (const FailedCallCase& c : cases) {
        // A new directory for each case keeps the leftovers of one failure out of the next case's
        // listing.
        testing::TempDir dir;
        testing::write_file(dir / "arc.pak", builder.bytes());
        testing::RunOptions run;
        run.working_directory = dir.path();
        // The last number in the string is the errno the call reports: 5 shows up as "Input/output
        // error" and 22 as "Invalid argument" in the expected outputs.
        run.environment = testing::failing_calls(c.failing);
        const testing::RunResult result = testing::run_larvo(c.arguments, run);
        EXPECT_EQ(result.status, 255) << c.why;
        // regex_match has to cover the whole output, so an extra line before or after the error
        // fails the case too.
        EXPECT_TRUE(std::regex_match(result.output, std::regex(c.output)))
            << c.why << ": " << result.output;
        EXPECT_EQ(testing::read_bytes(dir / "arc.pak"), builder.bytes()) << c.why;
        // For the failed write this also shows that the temporary .larvo- file is gone again.
        EXPECT_EQ(testing::list_directory(dir.path()), std::vector<std::string>{"arc.pak"})
            << c.why;
    }
}

}  // namespace
}  // namespace larvo
