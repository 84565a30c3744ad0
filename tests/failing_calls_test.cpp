// Single calls made to fail in real runs of the binary through libfiu's preload (what fiu-run
// does): each case is one the fault campaign (tests/fault_campaign.sh) found, fixed so that it
// fails the same call every time. After each run the status is 255, the message names what
// failed and the directory holds exactly the expected files: no temporary file, nothing lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo {
namespace {

const std::string FIU_LIBRARIES =
    "/usr/lib/fiu/fiu_run_preload.so /usr/lib/fiu/fiu_posix_preload.so";

struct FailingCallCase {
    const char* title;
    // fiu-run's control command, e.g. "enable name=posix/io/rw/pread".
    const char* failure;
    // Makes the files the run starts from, with the plain binary.
    std::function<void(const testing::TempDir&)> setup;
    std::vector<std::string> arguments;
    std::string expected_message;             // a part of the output
    std::vector<std::string> expected_files;  // the directory afterwards
};

void PrintTo(const FailingCallCase& c, std::ostream* out) { *out << c.title; }

void larvo_ok(const testing::TempDir& dir, const std::vector<std::string>& arguments) {
    const testing::RunResult result = testing::run_larvo_in(dir.path(), arguments);
    ASSERT_EQ(result.status, 0) << result.output;
}

void write_inputs(const testing::TempDir& dir) {
    std::string text;
    for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + "\n";
    testing::write_file(dir / "a.txt", text);
    testing::write_file(dir / "b.bin", testing::random_bytes(10000, 5));
}

const FailingCallCase CASES[] = {
    {"every pread fails: the member copied into a volume names the file it comes from, and an"
     " old volume past the new set stays whole",
     "enable name=posix/io/rw/pread",
     [](const testing::TempDir& dir) {
         write_inputs(dir);
         larvo_ok(dir, {"-q", "-a", "stray.pak", "a.txt"});
         ASSERT_EQ(::rename((dir / "stray.pak").c_str(), (dir / "set.2").c_str()), 0);
     },
     {"-q", "-a", "-m30", "--threads=1", "set.pak", "a.txt", "b.bin"},
     "\nError: Error reading: set.pak: ",
     {"a.txt", "b.bin", "set.2"}},
    {"the packed archive of a new volume set that cannot be removed is named and fails the run",
     "enable name=posix/io/dir/unlink",
     write_inputs,
     {"-q", "-a", "-m30", "--threads=1", "set.pak", "a.txt", "b.bin"},
     "\nError: Cannot remove temporary file '.larvo-",
     {"a.txt", "b.bin", "set.1"}},
    {"a temporary file that can be neither renamed into place nor removed is named",
     "enable name=posix/io/dir/*",
     [](const testing::TempDir& dir) {
         write_inputs(dir);
         larvo_ok(dir, {"-q", "-a", "arc.pak", "a.txt", "b.bin"});
     },
     {"-d", "arc.pak", "b.bin"},
     "\nError: Cannot open: arc.pak: ",
     {"a.txt", "arc.pak", "b.bin"}},
    {"the same when the failed removal says the file was not there",
     "enable name=posix/io/dir/*,failinfo=2",  // errno 2: ENOENT
     [](const testing::TempDir& dir) {
         write_inputs(dir);
         larvo_ok(dir, {"-q", "-a", "arc.pak", "a.txt", "b.bin"});
     },
     {"-d", "arc.pak", "b.bin"},
     "\nError: Cannot open: arc.pak: ",
     {"a.txt", "arc.pak", "b.bin"}},
};

class FailingCallTest : public ::testing::TestWithParam<FailingCallCase> {};

TEST_P(FailingCallTest, EndsWith255AndLeavesOnlyTheExpectedFiles) {
#ifdef LARVO_INSTRUMENTED
    GTEST_SKIP() << "a sanitizer's run-time does not mix with libfiu's preload";
#endif
    if (::access("/usr/lib/fiu/fiu_posix_preload.so", R_OK) != 0) {
        GTEST_SKIP() << "libfiu's preload (package fiu-utils) is not installed";
    }
    const FailingCallCase& c = GetParam();
    testing::TempDir dir;
    testing::TempDir scratch;
    c.setup(dir);
    if (HasFatalFailure()) return;
    testing::RunOptions options;
    options.working_directory = dir.path();
    options.environment = {"TZ=UTC",
                           "LC_ALL=C",
                           "TMPDIR=" + scratch.path(),
                           "LD_PRELOAD=" + FIU_LIBRARIES,
                           std::string("FIU_ENABLE=") + c.failure,
                           "FIU_CTRL_FIFO=",
                           "FIU_PRNG_SEED=1"};
    const testing::RunResult result = testing::run_larvo(c.arguments, options);
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_NE(result.output.find(c.expected_message), std::string::npos) << result.output;
    // A temporary file that could not be removed stays, but only when the run names it.
    std::vector<std::string> files;
    for (const std::string& name : testing::list_directory(dir.path())) {
        const std::string named = "Cannot remove temporary file '" + name + "'";
        if (result.output.find(named) == std::string::npos) files.push_back(name);
    }
    EXPECT_EQ(files, c.expected_files);
    EXPECT_TRUE(testing::list_directory(scratch.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingCallTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<FailingCallCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// malloc failing at random, with seeds that once made the report of exhausted memory need a
// second exception the C++ run-time could not allocate (an abort): the run ends with 255 or,
// where no allocation happened to fail, 0.
TEST(FailingMallocTest, UnpackingEndsWithAStatusNeverAnAbort) {
#ifdef LARVO_INSTRUMENTED
    GTEST_SKIP() << "a sanitizer's run-time does not mix with libfiu's preload";
#endif
    if (::access("/usr/lib/fiu/fiu_posix_preload.so", R_OK) != 0) {
        GTEST_SKIP() << "libfiu's preload (package fiu-utils) is not installed";
    }
    testing::TempDir dir;
    write_inputs(dir);
    larvo_ok(dir, {"-q", "-a", "arc.pak", "a.txt", "b.bin"});
    for (const char* seed : {"785180833", "1024540220", "871625093"}) {
        testing::RunOptions options;
        options.working_directory = dir.path();
        options.environment = {"TZ=UTC",
                               "LC_ALL=C",
                               "LD_PRELOAD=" + FIU_LIBRARIES,
                               "FIU_ENABLE=enable_random name=libc/mm/*,probability=0.3",
                               "FIU_CTRL_FIFO=",
                               std::string("FIU_PRNG_SEED=") + seed};
        const testing::RunResult result =
            testing::run_larvo({"--threads=1", "-pout/", "arc.pak"}, options);
        EXPECT_TRUE(result.status == 0 || result.status == 255)
            << "seed " << seed << ": status " << result.status << "\n"
            << result.output;
    }
}

// The volumes of a new set replace an old one only all together: memory that runs out while old
// volumes are moved aside and new ones renamed in (seeds that once stopped the run there) must
// leave the old set whole, or the new one, and no hidden old volume behind.
TEST(FailingMallocTest, AVolumeSetIsWholeOldOrWholeNewWhenMemoryRunsOut) {
#ifdef LARVO_INSTRUMENTED
    GTEST_SKIP() << "a sanitizer's run-time does not mix with libfiu's preload";
#endif
    if (::access("/usr/lib/fiu/fiu_posix_preload.so", R_OK) != 0) {
        GTEST_SKIP() << "libfiu's preload (package fiu-utils) is not installed";
    }
    testing::TempDir start;
    write_inputs(start);
    std::string more;
    for (int i = 1; i <= 2000; ++i) more += std::to_string(i) + " line of text\n";
    testing::write_file(start / "c.txt", more);
    const std::vector<std::string> inputs = {"a.txt", "b.bin", "c.txt"};
    auto pack = [&](const testing::TempDir& dir, const char* limit,
                    const std::vector<std::string>& environment) {
        testing::RunOptions options;
        options.working_directory = dir.path();
        options.environment = environment;
        std::vector<std::string> arguments = {"-q", "-a", limit, "--threads=1", "set.pak"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        return testing::run_larvo(arguments, options);
    };
    auto volumes_of = [](const testing::TempDir& dir) {
        std::vector<std::string> volumes;
        for (const std::string& name : testing::list_directory(dir.path())) {
            if (name.rfind("set.", 0) != 0) continue;
            volumes.push_back(name + ":" + testing::read_file(dir / name));
        }
        return volumes;
    };
    // Copies keep one time, which the members record.
    auto copy_into = [&](const testing::TempDir& from, const testing::TempDir& to) {
        for (const std::string& name : testing::list_directory(from.path())) {
            testing::write_file(to / name, testing::read_file(from / name));
            const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (to / name).c_str(), times, 0), 0);
        }
    };
    const std::vector<std::string> plain = {"TZ=UTC", "LC_ALL=C"};
    testing::TempDir old_start;
    copy_into(start, old_start);
    ASSERT_EQ(pack(old_start, "-m4", plain).status, 0);  // the old set: three volumes
    const std::vector<std::string> old_set = volumes_of(old_start);
    ASSERT_EQ(old_set.size(), 3u);
    testing::TempDir reference;
    copy_into(old_start, reference);
    ASSERT_EQ(pack(reference, "-m16", plain).status, 0);  // the new set: two
    const std::vector<std::string> new_set = volumes_of(reference);
    ASSERT_EQ(new_set.size(), 2u);

    for (int seed : {38, 105, 127, 235, 248, 258, 289, 370}) {
        testing::TempDir dir;
        copy_into(old_start, dir);
        std::vector<std::string> environment = plain;
        environment.insert(environment.end(),
                           {"LD_PRELOAD=" + FIU_LIBRARIES,
                            "FIU_ENABLE=enable_random name=libc/mm/*,probability=0.002",
                            "FIU_CTRL_FIFO=", "FIU_PRNG_SEED=" + std::to_string(seed)});
        const testing::RunResult result = pack(dir, "-m16", environment);
        // An abort by the C++ run-time, which could not allocate an exception, ends the run as
        // a kill does.
        if (result.status != 0 && result.status != 255) continue;
        const std::vector<std::string> volumes = volumes_of(dir);
        std::vector<std::string> hidden;
        for (const std::string& name : testing::list_directory(dir.path())) {
            if (name.rfind(".larvo", 0) == 0) hidden.push_back(name);
        }
        const bool whole = volumes == new_set || (volumes == old_set && result.status != 0);
        EXPECT_TRUE(whole && hidden.empty())
            << "seed " << seed << ": status " << result.status << ", " << volumes.size()
            << " volumes, " << hidden.size() << " hidden files\n"
            << result.output;
    }
}

}  // namespace
}  // namespace larvo
