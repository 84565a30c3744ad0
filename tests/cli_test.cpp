// The built program run as a user runs it: exact standard output and exit status of what the
// command front end prints before any command routine starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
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

// Every test hands an argument list to run_larvo, with a new TempDir as the working directory, and
// compares the captured text and exit status with expected values. Banner and usage come from
// constants in front/command_line.h, so rewording them there passes here, while a missing line or
// a changed order fails. Two tests walk tables of CliCase, and one compares help text typed out
// below. The last test goes past the front end: an ordinary run packs an archive, then a second
// run gets a standard output that refuses data, and its error line and the files left behind are
// checked.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;
// Stands alone when there are no arguments, after the complaint about an unknown option or a bad
// long-option value, and ahead of the help list.
const std::string USAGE = USAGE_LINE;

// One run and its expected result. Rows are filled by position, so a new field in the middle
// shifts the values of every table row.
struct CliCase {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> files;  // created in the working directory
    std::string output;
    // 255 does not by itself mean failure, because -? prints its help and ends with it too.
    int status;
    const char* why;
};

std::vector<CliCase> cli_cases() {
    // Neighbouring rows differ in one point: -q before an unknown option hides the banner, -q
    // after it does not. In the last row the file named -X is created first, the pattern -?
    // matches it, and the run behaves as if -X had been typed. The directive line of 255
    // characters is one that must be refused; the table does not fix the longest length accepted.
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
        {{"-l", "arc"}, {}, BANNER + "archive file does not exist\n", 255,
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
    // The range-for keeps the vector returned by cli_cases() alive until the loop ends, so the
    // references taken from it stay valid.
    for (const auto& c : cli_cases()) {
        // A new directory for each row keeps one row's files from another; a leftover -X would
        // change what any later -? row means.
        TempDir dir;
        // The files must exist before the program starts, since it reads @long and expands
        // patterns while handling its arguments.
        for (const auto& [name, content] : c.files) write_file(dir / name, content);
        RunOptions options;
        options.working_directory = dir.path();
        auto result = run_larvo(c.arguments, options);
        std::string label;
        // Brackets keep the argument borders visible in a failure message: -a and arc become
        // [-a][arc], and an empty argument would show as [].
        for (const auto& a : c.arguments) label += "[" + a + "]";
        EXPECT_EQ(result.output, c.output) << label << ": " << c.why;
        EXPECT_EQ(result.status, c.status) << label << ": " << c.why;
    }
}

// The DOS program's help text, line for line, and larvo's long options behind it.
const std::string DOS_HELP =
    "-? = print this list\n"
    "-a = add files to archive\n"
    "-c = preserve the file name case in the archive\n"
    "-d = delete files from archive\n"
    "-k = keep pathnames on files when archiving\n"
    "-mNNNN = make multiple archives with maximum size NNNN k\n"
    "-l = generate a listing of the files in the archive\n"
    "-p = prepend a pathname when unpacking files (e.g. -pc:\\lang)\n"
    "-q = be quiet\n"
    "-r = replace pathname when unpacking files (e.g. -rc:\\lang)\n"
    "-tDATE TIME = use the specified date & time for the files\n"
    "              ex. -tmm-dd-yy hh:mm:ss\n"
    "@filename = list of files to process, one per line\n"
    "files may contain wildcards\n"
    "the default action is to extract files from the archive\n"
    "if no files are specified when unpacking, all files will be unpacked\n";
// Compared byte for byte, the indentation of continued lines included. HELP in
// tests/command_line_test.cpp repeats these lines, so a change to the help text touches both
// files.
const std::string LONG_HELP =
    "--help = print this list and end with status 0\n"
    "--version = print the program's version and the archive format it writes\n"
    "--verbose = with -l, also list ratio, method, date, time and CRC of each file;\n"
    "            with -d, name each file deleted\n"
    "--test = check every archive named after the options\n"
    "--stdout = unpack the files to standard output\n"
    "--threads=N = pack, unpack and test with N threads (1 to 64, default one per CPU)\n"
    "--codepage=N = DOS code page of the names in the archive (default 437)\n"
    "--recursive = with -a, pack every file below the directories named\n"
    "--overwrite=ask|always|never = how to answer the questions before replacing a file\n"
    "--replace = with -a, a file named as a member replaces that member\n"
    "-- = end of options: the next argument is the archive\n";

TEST(CliTest, HelpText) {
    TempDir dir;
    RunOptions options;
    // The directory has to be empty here: -? is expanded as a pattern first, and only without a
    // matching file does it reach the program as the help option.
    options.working_directory = dir.path();
    auto result = run_larvo({"-?"}, options);
    EXPECT_EQ(result.status, 255) << "-? keeps the DOS status";
    EXPECT_EQ(result.output, USAGE + DOS_HELP + LONG_HELP);
    result = run_larvo({"--help"}, options);
    EXPECT_EQ(result.status, 0) << "--help succeeds, as help2man and Debian expect";
    EXPECT_EQ(result.output, USAGE + DOS_HELP + LONG_HELP);
}

// The version help2man reads from the first line must be the project's.
std::string project_version() {
    std::string cmake = testing::read_file(std::string(LARVO_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string key = "project(larvo VERSION ";
    std::size_t start = cmake.find(key);
    // Without the key the result is empty, and the version rows then expect "larvo " with nothing
    // behind it.
    if (start == std::string::npos) return "";
    start += key.size();
    // The version runs up to the next blank: from "project(larvo VERSION 1.2 LANGUAGES CXX)" comes
    // "1.2". A version closed directly by the parenthesis would drag that along, so a blank must
    // follow it in CMakeLists.txt.
    return cmake.substr(start, cmake.find(' ', start) - start);
}

TEST(CliTest, LongOptions) {
    // Apart from the number, this text is typed out and not taken from version_text(), so a new
    // year, licence line or header version has to be entered here as well.
    const std::string version = "larvo " + project_version() +
                                "\narchive format written: TRAMEL Install Archiver 1.3, header "
                                "version 1\n"
                                "Copyright (C) 2026 The larvo developers.\n"
                                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                "This is free software: you are free to change and redistribute "
                                "it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";
    const std::string bad_value = "invalid option value: ";
    // Rows that end in "archive file does not exist" show that the walk got through all options
    // and the listing started; an option error would have stopped it earlier with another text.
    const std::vector<CliCase> cases = {
        {{"--version"}, {}, version, 0, "program and format version, status 0, no banner"},
        {{"-a", "--version", "arc"}, {}, version, 0, "--version anywhere among the options"},
        {{"-X", "--help"}, {}, BANNER + "unknown option: X\n" + USAGE, 255,
         "the walk ends at the first unknown option, before --help"},
        {{"--x"}, {}, BANNER + "unknown option: -x\n" + USAGE, 255,
         "an unknown long option prints what it always did"},
        {{"-q", "--frobnicate=1", "arc"}, {}, "unknown option: -frobnicate=1\n" + USAGE, 255,
         "an unknown one with a value; -q before it hides the banner"},
        {{"--threads=0", "-a", "arc", "f"}, {}, BANNER + bad_value + "--threads=0\n" + USAGE, 255,
         "a bad value: the frame of an unknown option"},
        {{"--codepage=999", "-l", "arc"}, {}, BANNER + bad_value + "--codepage=999\n" + USAGE, 255,
         "a code page without a converter"},
        {{"--stdout", "-a", "arc", "f"}, {}, BANNER + "inconsistant options specified\n", 255,
         "--stdout with adding"},
        {{"-q", "-l", "--", "-X"}, {}, "archive file does not exist\n", 255,
         "after -- the archive name -X is no option"},
        {{"-q", "-l", "--", "--help"}, {}, "archive file does not exist\n", 255,
         "nor is --help"},
        {{"-q", "--"}, {}, "no archive file specified\n", 255, "-- and no archive"},
        {{"-q", "--test"}, {}, "no archive file specified\n", 255, "--test and no archive"},
        {{"-q", "-l", "--verbose", "--threads=2", "--codepage=850", "missing.arc"}, {},
         "archive file does not exist\n", 255, "the long options are taken together with -l"},
    };
    // This loop creates no files, so the second column of these rows has to stay empty.
    for (const auto& c : cases) {
        TempDir dir;
        // Without separate_errors the captured text includes standard error: the row with --stdout
        // and -a expects its banner here, although the parser sends it there.
        RunOptions options;
        options.working_directory = dir.path();
        auto result = run_larvo(c.arguments, options);
        std::string label;
        for (const auto& a : c.arguments) label += "[" + a + "]";
        EXPECT_EQ(result.output, c.output) << label << ": " << c.why;
        EXPECT_EQ(result.status, c.status) << label << ": " << c.why;
    }
}

}  // namespace
}  // namespace larvo

namespace larvo {
namespace {

// Output that cannot be written (a full disk, a closed standard output, a pipe whose reader has
// gone) fails every command with one line on standard error, and leaves no temporary file.
TEST(CliTest, OutputThatCannotBeWrittenFailsTheRun) {
    struct Sink {
        const char* what;
        // Changes the options of the run under test so that its standard output fails in the
        // wanted way.
        std::function<void(RunOptions&)> set;
        std::string reason;
    };
    // /dev/full is a Linux device that refuses each write for lack of space. The pipe row also
    // requires that the program outlives SIGPIPE, whose default action would kill it before it
    // could report anything.
    const Sink sinks[] = {
        {"a full disk", [](RunOptions& o) { o.output_file = "/dev/full"; },
         "No space left on device"},
        {"a closed standard output", [](RunOptions& o) { o.close_output = true; },
         "Bad file descriptor"},
        {"a pipe without a reader", [](RunOptions& o) { o.broken_pipe_output = true; },
         "Broken pipe"},
    };
    // Quiet where that lets the command itself reach the failing write: unpacking then has its
    // file under a temporary name when it fails. Adding prints its banner first.
    const std::vector<std::vector<std::string>> commands = {{"-q", "-l", "a.arc"},
                                                            {"-q", "--test", "a.arc"},
                                                            {"-q", "a.arc"},
                                                            {"-a", "new.arc", "f.txt"}};
    for (const Sink& sink : sinks) {
        for (const auto& arguments : commands) {
            TempDir dir;
            write_file(dir / "f.txt", "some text to pack\n");
            // The preparing run has its own options, so the failing output never affects the
            // making of a.arc.
            RunOptions make;
            make.working_directory = dir.path();
            // ASSERT leaves the whole test, because without a.arc the later checks would say
            // nothing about failing output.
            ASSERT_EQ(run_larvo({"-q", "-a", "a.arc", "f.txt"}, make).status, 0);
            ::unlink((dir / "f.txt").c_str());
            const bool adds = arguments[0] == "-a";
            // Only adding needs its input back. For the other commands f.txt stays deleted, so
            // that a file left by unpacking would show up in the listing below.
            if (adds) write_file(dir / "f.txt", "some text to pack\n");

            RunOptions options;
            options.working_directory = dir.path();
            options.separate_errors = true;
            sink.set(options);
            auto result = run_larvo(arguments, options);
            std::string label = std::string(sink.what) + ", " + arguments[1];
            EXPECT_EQ(result.status, 255) << label;
            EXPECT_EQ(result.errors, "Error writing: standard output: " + sink.reason + "\n")
                << label;
            // The lists are compared in order. After adding, exactly a.arc and f.txt may remain;
            // new.arc or a temporary name would make a third entry.
            std::vector<std::string> expected = {"a.arc"};
            if (adds) expected.push_back("f.txt");
            EXPECT_EQ(testing::list_directory(dir.path()), expected)
                << label << ": nothing unpacked, no new archive, no temporary file left";
        }
    }
}

}  // namespace
}  // namespace larvo
