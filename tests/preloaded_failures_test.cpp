// Tests that run larvo with a preloaded library failing chosen calls (fail_calls_shim.cpp, or
// libfiu). No sanitizer's run-time tolerates such a library in its process: they skip in the
// sanitizer builds, and live apart so that the tree built without sanitizers or other tests (the
// package stage of scripts/test.sh) compiles and runs just them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/codec_inputs.h"
#include "support/test_support.h"
#include "support/volumes_fixture.h"

namespace larvo {
namespace {

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::bytes_of;
using testing::old_volume_bytes;
using testing::RunResult;
using testing::VolumesTest;

const std::string ARCHIVE = "arc.pak";

// ---- adding ----------------------------------------------------------------------------------

// The archive's open fails with "no such file" twice (as when another run deletes the last member
// and creates the archive again in between): the new archive is packed, its name is taken, and
// the second look finds nothing either. Only a symbolic link that points nowhere may be renamed
// over; a real archive there gets the new members behind its own.
TEST(AddNewArchiveRaceTest, AnArchiveThatAppearedIsAppendedToNotReplaced) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    struct Case {
        const char* why;
        bool dangling_link;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"a real archive under the name keeps its members", false, {"a.txt", "b.txt"}},
        {"a symbolic link that points nowhere is replaced, as always", true, {"b.txt"}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::write_file(dir / "a.txt", "the first file");
        testing::write_file(dir / "b.txt", "the second file");
        if (c.dangling_link) {
            ASSERT_EQ(::symlink("nowhere.pak", (dir / ARCHIVE).c_str()), 0);
        } else {
            ASSERT_EQ(testing::run_larvo_in(dir.path(), {"-q", "-a", ARCHIVE, "a.txt"}).status, 0);
        }
        testing::RunOptions run;
        run.working_directory = dir.path();
        run.environment = testing::failing_calls("open " + ARCHIVE + " 2 2");
        RunResult result = testing::run_larvo({"-q", "-a", ARCHIVE, "b.txt"}, run);
        EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;

        RunResult listing = testing::run_larvo_in(dir.path(), {"-q", "-l", ARCHIVE});
        std::vector<std::string> listed;
        for (const char* name : {"a.txt", "b.txt"}) {
            // Built by appending: GCC 12's -O3 -Wrestrict misreads the concatenation.
            std::string line = " ";
            line += name;
            line += '\n';
            if (listing.output.find(line) != std::string::npos) listed.push_back(name);
        }
        EXPECT_EQ(listed, c.members) << c.why << "\n" << listing.output;
        std::vector<std::string> files = {"a.txt", ARCHIVE, "b.txt"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(testing::list_directory(dir.path()), files) << c.why << ": no temporary file";
    }
}

// A thread whose scratch file cannot be removed hands its member back to the writing thread,
// which packs it: the archive is whole, but the file left in the temporary directory is named
// and the run ends with 255, as when the writing thread leaves one.
TEST(ScratchLeftTest, AScratchFileAThreadLeavesFailsTheRun) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    testing::TempDir dir;
    testing::TempDir tmp;
    const std::string scratch = tmp / "scratch";
    ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
    // The smallest member first: the thread packs the big ones ahead of their turn, and their
    // streams spill while they wait.
    testing::write_file(dir / "a-first", "the smallest member comes first");
    std::vector<std::string> arguments = {"-q", "-a", "--threads=2", ARCHIVE, "a-first"};
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::string name = "r" + std::to_string(i);
        testing::write_file(dir / name, testing::random_bytes(1 << 20, i));
        arguments.push_back(name);
    }
    testing::RunOptions run;
    run.working_directory = dir.path();
    // The directory takes no nameless file, and the third scratch file (the writing thread
    // makes two before the thread starts) cannot be removed.
    run.environment = testing::failing_calls("open scratch 1000 95,unlink larvo-scratch-* 1 20 2");
    run.environment.push_back("TMPDIR=" + scratch);
    const RunResult result = testing::run_larvo(arguments, run);
    EXPECT_EQ(result.status, 255) << result.output;
    const std::vector<std::string> left = testing::list_directory(scratch);
    ASSERT_EQ(left.size(), 1u) << result.output;
    const std::string named = "Cannot remove temporary file '" + scratch + "/" + left[0] + "': ";
    EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
    EXPECT_EQ(testing::run_larvo_in(dir.path(), {"-q", "--test", ARCHIVE}).status, 0)
        << "the archive is whole";
}

// ---- deleting --------------------------------------------------------------------------------

struct FailedRemovalCase {
    const char* why;
    std::vector<std::string> arguments;
    std::string failing;  // the call made to fail (see fail_calls_shim.cpp), or with fiu:
    bool fiu;             // libfiu's failure point to enable, as fiu-run -x -c would
    std::string output;   // found in what the run prints
};

TEST(DeleteFailedRemovalTest, AFileThatCannotBeRemovedIsReported) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    const FailedRemovalCase cases[] = {
        {"the last member is deleted but the archive cannot be removed: an error, not success",
         {"-q", "-d", "arc.pak", "a.txt"},
         "unlink arc.pak 1 1",
         false,
         testing::fatal_output("Cannot remove archive 'arc.pak': Operation not permitted")},
        {"every unlink fails (libfiu): the temporary file that stays is named, as the error",
         {"-q", "-d", "arc.pak", "a.txt"},
         "enable name=posix/io/dir/unlink,failinfo=1",
         true,
         "\nError: Cannot remove temporary file '.larvo-"},
        {"nothing deleted, and the temporary file cannot be removed: an error that names it",
         {"-q", "-d", "arc.pak", "nothing.txt"},
         "unlink .larvo-* 1 5",
         false,
         "Could not find file 'nothing.txt' for deletion\nno files deleted from archive\n"
         "\nError: Cannot remove temporary file '.larvo-"},
    };
    for (const FailedRemovalCase& c : cases) {
        testing::TempDir dir;
        ArchiveBuilder builder;
        builder.members = {BuilderMember{.name = "a.txt", .data = bytes_of("stored")}};
        testing::write_file(dir / "arc.pak", builder.bytes());
        testing::RunOptions run;
        run.working_directory = dir.path();
        if (c.fiu) {
            std::optional<std::vector<std::string>> fiu = testing::failing_with_fiu(c.failing);
            if (!fiu) {
                ADD_FAILURE() << c.why << ": libfiu is not installed (Debian: fiu-utils)";
                continue;
            }
            run.environment = *fiu;
        } else {
            run.environment = testing::failing_calls(c.failing);
        }
        testing::RunResult result = testing::run_larvo(c.arguments, run);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_NE(result.output.find(c.output), std::string::npos)
            << c.why << ": " << result.output;
        EXPECT_EQ(testing::read_bytes(dir / "arc.pak"), builder.bytes())
            << c.why << ": the archive is still there, as it was";
    }
}

// ---- unpacking ------------------------------------------------------------------------------

struct FailedWriteCase {
    const char* why;
    std::string failing;  // the call made to fail (see fail_calls_shim.cpp)
    std::string output;   // found in what the run prints
};

// A write that fails in the middle of a member large enough to be written behind the decoder,
// by a thread of its own when the run may use two: the same report, status and files as on one.
TEST(UnpackFailedWriteTest, AWriteFailingInALargeMemberEndsTheRunAsOnOneThread) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    testing::TempDir source;
    testing::write_file(source / "large.txt", testing::prose_bytes(3'000'000, 11));
    const RunResult made =
        testing::run_larvo_in(source.path(), {"--threads=1", "-q", "-a", ARCHIVE, "large.txt"});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::uint8_t> archive = testing::read_bytes(source / ARCHIVE);
    // The unpacked file has no name while it is written; its inode differs from run to run.
    const std::regex inode("#[0-9]+ \\(deleted\\)");

    const FailedWriteCase cases[] = {
        {"the ninth block cannot be written", "write #* 1 5 8", "Input/output error"},
        {"the disk is full at the ninth block", "write #* 1 28 8", "Disk full"},
        {"no block can be written", "write #* 1000 5", "Input/output error"},
    };
    for (const FailedWriteCase& c : cases) {
        std::vector<RunResult> results;
        std::vector<std::vector<std::string>> left;
        for (const char* threads : {"--threads=1", "--threads=2"}) {
            testing::TempDir dir;
            testing::write_file(dir / ARCHIVE, archive);
            testing::RunOptions options;
            options.working_directory = dir.path();
            options.environment = testing::failing_calls(c.failing);
            RunResult result = testing::run_larvo({threads, ARCHIVE}, options);
            result.output = std::regex_replace(result.output, inode, "#N (deleted)");
            results.push_back(result);
            left.push_back(testing::list_directory(dir.path()));
        }
        EXPECT_EQ(results[0].status, 255) << c.why << "\n" << results[0].output;
        EXPECT_NE(results[0].output.find(c.output), std::string::npos) << c.why << "\n"
                                                                       << results[0].output;
        EXPECT_EQ(results[1].output, results[0].output) << c.why;
        EXPECT_EQ(results[1].status, results[0].status) << c.why;
        EXPECT_EQ(left[1], left[0]) << c.why;
        EXPECT_EQ(left[0], std::vector<std::string>{ARCHIVE}) << c.why;
    }
}

// ---- volume sets -----------------------------------------------------------------------------

struct FailedSwapCase {
    const char* why;
    std::string failing;  // the call made to fail (see fail_calls_shim.cpp)
    std::string output;
};

TEST_F(VolumesTest, AFailedRenameLeavesTheOldSetWhole) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    const std::string kept = "; the old volumes were kept";
    const FailedSwapCase cases[] = {
        {"the first new volume cannot be renamed in", "rename data.1 1 5",
         "Cannot rename the new volume to 'data.1': Input/output error" + kept},
        {"the second new volume cannot be renamed in: the first goes again", "rename data.2 1 5",
         "Cannot rename the new volume to 'data.2': Input/output error" + kept},
        {"an old volume above the new set cannot be moved aside", "rename .larvo-old-* 1 28 2",
         "Cannot move old volume 'data.3': No space left on device" + kept},
        {"an old volume above the new set cannot be opened: not left in the set unsaid",
         "open data.3 1 5", "Cannot open old volume 'data.3': Input/output error" + kept},
        {"an old volume above the new set cannot be read: not taken for someone else's file",
         "pread data.3 1 5", "Cannot read old volume 'data.3': Input/output error" + kept},
    };
    for (const FailedSwapCase& c : cases) {
        testing::TempDir work;
        testing::write_file(work / "a.txt", "first");
        testing::write_file(work / "b.txt", "second");
        for (const char* name : {"data.1", "data.2", "data.3", "data.4"}) {
            testing::write_file(work / name, old_volume_bytes(name));
        }
        const std::vector<std::string> before = testing::list_directory(work.path());

        testing::RunOptions run;
        run.working_directory = work.path();
        run.environment = testing::failing_calls(c.failing);
        RunResult result =
            testing::run_larvo({"-q", "-m0", "-a", "data.pak", "a.txt", "b.txt"}, run);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, testing::fatal_output(c.output)) << c.why;
        EXPECT_EQ(testing::list_directory(work.path()), before)
            << c.why << ": no new volume, no hidden old one, no temporary file";
        for (const char* name : {"data.1", "data.2", "data.3", "data.4"}) {
            EXPECT_EQ(testing::read_bytes(work / name), old_volume_bytes(name))
                << c.why << ": " << name << " is the old volume";
        }
    }
}

// The new set is in place, but an old volume stays under its hidden name: the run fails and
// names both names, so that the file is not left unsaid.
TEST_F(VolumesTest, AnOldVolumeThatCannotBeRemovedFromAsideIsNamed) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    testing::TempDir work;
    testing::write_file(work / "a.txt", "first");
    testing::write_file(work / "b.txt", "second");
    for (const char* name : {"data.1", "data.2", "data.3"}) {
        testing::write_file(work / name, old_volume_bytes(name));
    }
    testing::RunOptions run;
    run.working_directory = work.path();
    run.environment = testing::failing_calls("unlink .larvo-old-* 1 5");
    RunResult result = testing::run_larvo({"-q", "-m0", "-a", "data.pak", "a.txt", "b.txt"}, run);
    EXPECT_EQ(result.status, 255) << result.output;
    const std::string error = "\nError: Cannot remove old volume 'data.1', moved aside as '";
    const std::size_t start = result.output.find(error);
    ASSERT_NE(start, std::string::npos) << result.output;
    const std::size_t from = start + error.size();
    const std::string hidden = result.output.substr(from, result.output.find('\'', from) - from);
    EXPECT_EQ(hidden.rfind(".larvo-old-", 0), 0U) << hidden;
    EXPECT_EQ(testing::read_bytes(work / hidden), old_volume_bytes("data.1"));
    EXPECT_EQ(testing::list_directory(work.path()),
              (std::vector<std::string>{hidden, "a.txt", "b.txt", "data.1", "data.2"}));
    EXPECT_NE(testing::read_bytes(work / "data.1"), old_volume_bytes("data.1"))
        << "the new set is in place";
}

}  // namespace
}  // namespace larvo
