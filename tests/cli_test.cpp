// The built program run as a user runs it: exact standard output and exit status of what the
// command front end prints before any command routine starts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "front/command_line.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::RunOptions;
using testing::TempDir;
using testing::run_larvo;
using testing::write_file;

const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;
const std::string USAGE = USAGE_LINE;

struct CliCase {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> files;  // created in the working directory
    std::string output;
    int status;
    const char* why;
};

std::vector<CliCase> cli_cases() {
    return {
        {{}, {}, USAGE, 255, "no arguments: the usage line alone, no banner"},
        {{"-X", "arc"}, {}, BANNER + "unknown option: X\n" + USAGE, 255,
         "unknown option after the banner"},
        {{"-q", "-X", "arc"}, {}, "unknown option: X\n" + USAGE, 255, "-q first hides the banner"},
        {{"-X", "-q", "arc"}, {}, BANNER + "unknown option: X\n" + USAGE, 255,
         "-q after the unknown option comes too late"},
        {{"-q"}, {}, "no archive file specified\n", 255, "-q alone"},
        {{"-k", "arc"}, {}, BANNER + "inconsistant options specified\n", 255,
         "stop action ends with 255"},
        {{"-pc:\\out", "-a", "arc", "f"}, {}, BANNER + "inconsistant options specified\n", 255,
         "-p with adding"},
        {{"-t12-25-93"}, {}, BANNER + "\nError: not enough arguments for time option\n", 255,
         "-t as the last argument"},
        {{"-t12/25/93", "10:30:00", "arc"}, {}, "\nError: invalid character ('/') in date \r\n\n",
         255, "bad date: exact text with its blank and CR LF, no banner"},
        {{"-t12-25-93", "10:3x", "arc"}, {}, "\nError: invalid character ('x') in time \r\n\n", 255,
         "bad time"},
        {{"-l", "arc"}, {}, BANNER + "archive file does not exist\n", 0,
         "listing a missing archive is no error: the command runs and returns"},
        {{"-a", "arc", "@missing"}, {},
         BANNER + "\nError: Cannot open: missing: No such file or directory\n", 255,
         "a directive file that cannot be opened"},
        {{"-a", "arc", "@long"}, {{"long", std::string(255, 'x') + "\n"}},
         BANNER + "\nError: invalid line in directive file\n\n", 255, "a directive line too long"},
        {{"-?"}, {{"-X", ""}}, BANNER + "unknown option: X\n" + USAGE, 255,
         "-? is a pattern: a file named -X in the directory stands in its place"},
    };
}

TEST(CliTest, FrontEndOutput) {
    for (const auto& c : cli_cases()) {
        TempDir dir;
        for (const auto& [name, content] : c.files) write_file(dir / name, content);
        RunOptions options;
        options.working_directory = dir.path();
        auto result = run_larvo(c.arguments, options);
        std::string label;
        for (const auto& a : c.arguments) label += "[" + a + "]";
        EXPECT_EQ(result.output, c.output) << label << ": " << c.why;
        EXPECT_EQ(result.status, c.status) << label << ": " << c.why;
    }
}

TEST(CliTest, HelpText) {
    TempDir dir;
    RunOptions options;
    options.working_directory = dir.path();
    auto result = run_larvo({"-?"}, options);
    EXPECT_EQ(result.status, 255);
    ASSERT_EQ(result.output.rfind(USAGE, 0), 0u) << "usage line first, no banner";
    EXPECT_NE(result.output.find("\n              ex. -tmm-dd-yy hh:mm:ss\n"), std::string::npos);
    const std::string last_line =
        "\nif no files are specified when unpacking, all files will be unpacked\n";
    EXPECT_TRUE(result.output.ends_with(last_line)) << result.output;
}

}  // namespace
}  // namespace larvo
