// Unpacking and checking on several threads must be invisible: the same run on one thread and on
// two prints the same bytes, asks the same questions, ends with the same status and leaves the
// same files with the same times and modes, whether members are damaged, refused, repeated,
// in each other's way, answered through standard input, or a write fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "commands/decoding_pool.h"
#include "commands/options.h"
#include "commands/thread_count.h"
#include "support/codec_inputs.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::RunResult;
using testing::TempDir;

constexpr std::int64_t FILE_TIME = 1'000'000'000;
constexpr int MEMBERS = 30;

// One record of the archive's directory, as stored.
struct Record {
    std::uint32_t unpacked_size = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t mod_time = 0;
    std::uint32_t crc = 0;
    std::uint8_t method_bit = 0;
    std::string name;
};

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Rewrites the directory of the archive at `path` after `change` has had its way with the
// records; the member data stays where it is unless `data` changes it too.
void rewrite_archive(
    const std::string& path,
    const std::function<void(std::vector<Record>&, std::vector<std::uint8_t>&)>& change) {
    std::vector<std::uint8_t> bytes = testing::read_bytes(path);
    const std::size_t count = bytes[4] | bytes[5] << 8;
    const std::uint32_t directory = get32(bytes, 8);
    std::vector<Record> records;
    std::size_t at = directory;
    for (std::size_t i = 0; i < count; ++i) {
        Record r;
        r.unpacked_size = get32(bytes, at);
        r.data_offset = get32(bytes, at + 4);
        r.mod_time = get32(bytes, at + 8);
        r.crc = get32(bytes, at + 12);
        const std::uint8_t info = bytes[at + 16];
        r.method_bit = info & 0x80;
        r.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 17),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 17 + (info & 0x7F)));
        at += 17 + (info & 0x7F);
        records.push_back(r);
    }
    std::vector<std::uint8_t> data(bytes.begin(), bytes.begin() + directory);
    change(records, data);
    std::vector<std::uint8_t> out = data;
    for (const Record& r : records) {
        put32(out, r.unpacked_size);
        put32(out, r.data_offset);
        put32(out, r.mod_time);
        put32(out, r.crc);
        out.push_back(static_cast<std::uint8_t>(r.name.size() | r.method_bit));
        out.insert(out.end(), r.name.begin(), r.name.end());
    }
    const std::size_t size = out.size() - directory;
    out[6] = static_cast<std::uint8_t>(size);
    out[7] = static_cast<std::uint8_t>(size >> 8);
    testing::write_file(path, out);
}

void pin_time(const std::string& path, std::int64_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Members of random bytes, so that the archive is large enough to be unpacked on threads; one
// of them (`big`) much larger than the others. Packed once for each size, then copied.
void pack_members(const std::string& dir, std::size_t big_size) {
    static std::map<std::size_t, std::vector<std::uint8_t>> packed;
    if (packed.count(big_size) == 0) {
        TempDir source;
        std::vector<std::string> arguments = {"--threads=1", "-q", "-a", "arc.pak"};
        for (int i = 0; i < MEMBERS; ++i) {
            const std::string name = "f" + std::to_string(100 + i) + ".bin";
            const std::size_t size = i == 20 ? big_size : 2000 + static_cast<std::size_t>(i) * 150;
            testing::write_file(source / name, testing::random_bytes(size, 7 + i));
            pin_time(source / name, FILE_TIME);
            arguments.push_back(name);
        }
        const RunResult made = testing::run_larvo_in(source.path(), arguments);
        ASSERT_EQ(made.status, 0) << made.output;
        packed[big_size] = testing::read_bytes(source / "arc.pak");
    }
    testing::write_file(dir + "/arc.pak", packed[big_size]);
}

// Every kind of member a run must take in order: refused, repeated, in the way of another, with a
// question, damaged, and plain ones around them.
void troubled_archive(const std::string& dir) {
    pack_members(dir, 3000);
    rewrite_archive(dir + "/arc.pak", [](std::vector<Record>& r, std::vector<std::uint8_t>& data) {
        r[3].name = "../evil.bin";      // unsafe
        r[5].name = "sub/deep/f5.bin";  // directories made in its turn
        r[6].name = "sub/deep/f6.bin";
        r[7].name = "sub/f7.bin";
        r[9].name = r[8].name;    // the same time: passed over
        r[11].name = r[10].name;  // older than the file the first one wrote: a question
        r[11].mod_time -= 100;
        r[13].name = r[12].name + "/x.bin";  // through the file of an earlier member
        r[15].name = "d15/x.bin";
        r[16].name = "d15";      // where an earlier member made a directory
        r[17].name = r[4].name;  // newer than the file: replaced without a question
        r[17].mod_time += 100;
        r[19].crc ^= 1;  // bad CRC
        for (std::size_t k = 0; k < 40; ++k) data[r[21].data_offset + 100 + k] ^= 0x5A;
        r[25].name = "ro.bin";    // a read-only file is there: a question
        r[26].name = "same.bin";  // a file with its time is there: passed over
    });
    testing::write_file(dir + "/ro.bin", std::string("old"));
    pin_time(dir + "/ro.bin", FILE_TIME - 50);
    ::chmod((dir + "/ro.bin").c_str(), 0444);
    testing::write_file(dir + "/same.bin", std::string("kept"));
    pin_time(dir + "/same.bin", FILE_TIME);
}

struct Entry {
    std::string content;
    std::int64_t time = 0;
    unsigned mode = 0;
    bool operator==(const Entry&) const = default;
};

// Everything below the directory: names, contents, times and modes.
void snapshot(const std::string& dir, const std::string& prefix,
              std::map<std::string, Entry>& out) {
    for (const std::string& name : testing::list_directory(dir)) {
        const std::string path = dir + "/" + name;
        struct stat status {};
        ::lstat(path.c_str(), &status);
        // A damaged member's file keeps the time it was written at: only "now" is compared.
        const std::int64_t time =
            status.st_mtim.tv_sec > FILE_TIME + 1000 ? -1 : status.st_mtim.tv_sec;
        Entry entry{"", time, status.st_mode};
        if (S_ISREG(status.st_mode)) entry.content = testing::read_file(path);
        if (S_ISDIR(status.st_mode)) {
            entry.time = 0;  // made during the run, at its time
            snapshot(path, prefix + name + "/", out);
        }
        out[prefix + name] = entry;
    }
}

struct Scene {
    const char* why;
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> arguments;  // after --threads=N
    std::string input = {};              // the answers
    std::uint64_t file_size_limit = 0;
    std::vector<std::string> environment = {};  // added to the default one
};

struct Outcome {
    RunResult result;
    std::map<std::string, Entry> files;
};

// The name a nameless file has while it is written holds its inode number, which differs from
// run to run.
std::string without_inodes(const std::string& text) {
    return std::regex_replace(text, std::regex("#[0-9]+ \\(deleted\\)"), "#N (deleted)");
}

Outcome run_scene(const Scene& scene, unsigned threads) {
    TempDir dir;
    scene.prepare(dir.path());
    for (const std::string& name : testing::list_directory(dir.path())) {
        if (name.ends_with(".pak")) pin_time(dir / name, FILE_TIME);
    }
    testing::RunOptions options;
    options.working_directory = dir.path();
    options.input = scene.input;
    options.file_size_limit = scene.file_size_limit;
    options.environment.insert(options.environment.end(), scene.environment.begin(),
                               scene.environment.end());
    std::vector<std::string> arguments = {"--threads=" + std::to_string(threads)};
    arguments.insert(arguments.end(), scene.arguments.begin(), scene.arguments.end());
    Outcome outcome;
    outcome.result = testing::run_larvo(arguments, options);
    outcome.result.output = without_inodes(outcome.result.output);
    snapshot(dir.path(), "", outcome.files);
    return outcome;
}

void expect_same_as_one_thread(const Scene& scene, int status) {
    const Outcome single = run_scene(scene, 1);
    ASSERT_EQ(single.result.status, status) << scene.why << "\n" << single.result.output;
    const Outcome two = run_scene(scene, 2);
    EXPECT_EQ(two.result.output, single.result.output) << scene.why;
    EXPECT_EQ(two.result.status, single.result.status) << scene.why;
    EXPECT_TRUE(two.files == single.files) << scene.why << ": the files left differ";
}

TEST(ThreadedUnpackingTest, TwoThreadsPrintAskAndLeaveWhatOneThreadDoes) {
    const std::vector<Scene> scenes = {
        {"questions answered yes, no, yes", troubled_archive, {"arc.pak"}, "y\nn\ny\n"},
        {"no answers at all", troubled_archive, {"arc.pak"}},
        {"--overwrite=always", troubled_archive, {"--overwrite=always", "arc.pak"}},
        {"--overwrite=never", troubled_archive, {"--overwrite=never", "arc.pak"}},
        {"requested names, one missing, one twice, a pattern",
         troubled_archive,
         {"--overwrite=always", "arc.pak", "f110.bin", "nothere", "f101.bin", "f11*", "f110.bin"}},
        {"-p into a directory that is not there yet",
         troubled_archive,
         {"-pout/", "arc.pak"},
         "y\ny\n"},
    };
    for (const Scene& scene : scenes) expect_same_as_one_thread(scene, 255);
}

TEST(ThreadedUnpackingTest, AFailedWriteEndsTheRunInTheSameMemberWithNothingAfterIt) {
    // The large member runs into the file-size limit ("Disk full"), while those around it fit.
    const Scene scene{"a member over the file-size limit",
                      [](const std::string& dir) { pack_members(dir, 200000); },
                      {"arc.pak"},
                      "",
                      100000};
    expect_same_as_one_thread(scene, 255);
}

TEST(ThreadedUnpackingTest, AWriteThatFailsIsReportedInTheMembersTurn) {
    LARVO_SKIP_WHERE_INSTRUMENTED();
    // Every member is there with its time but one, which alone is written: every write to a
    // file that is being unpacked fails.
    const Scene scene{
        "a failing write",
        [](const std::string& dir) {
            pack_members(dir, 3000);
            const RunResult all = testing::run_larvo_in(dir, {"--threads=1", "arc.pak"});
            ASSERT_EQ(all.status, 0) << all.output;
            ::unlink((dir + "/f117.bin").c_str());
        },
        {"arc.pak"},
        "",
        0,
        testing::failing_calls("write #* 1000 5")};
    expect_same_as_one_thread(scene, 255);
}

// One member alone (no decoding threads then), just large enough to be written behind the
// decoder, of prose with runs of noise in it. Packed once, then copied.
void large_member_archive(const std::string& dir) {
    static std::vector<std::uint8_t> packed;
    if (packed.empty()) {
        TempDir source;
        std::vector<std::uint8_t> content;
        for (std::uint32_t part = 0; content.size() < 1'200'000; ++part) {
            const std::vector<std::uint8_t> piece = part % 2 == 0
                                                        ? testing::prose_bytes(60'000, part)
                                                        : testing::random_bytes(9'000, part);
            content.insert(content.end(), piece.begin(), piece.end());
        }
        testing::write_file(source / "large.txt", content);
        pin_time(source / "large.txt", FILE_TIME);
        const RunResult made = testing::run_larvo_in(
            source.path(), {"--threads=1", "-q", "-a", "arc.pak", "large.txt"});
        ASSERT_EQ(made.status, 0) << made.output;
        packed = testing::read_bytes(source / "arc.pak");
    }
    testing::write_file(dir + "/arc.pak", packed);
}

TEST(ThreadedUnpackingTest, ALargeMemberWrittenBehindIsWrittenAsOnOneThread) {
    const std::vector<std::pair<Scene, int>> scenes = {
        {{"intact", large_member_archive, {"arc.pak"}}, 0},
        {{"damaged in the middle: the bytes before the damage are kept",
          [](const std::string& dir) {
              large_member_archive(dir);
              rewrite_archive(dir + "/arc.pak",
                              [](std::vector<Record>& r, std::vector<std::uint8_t>& data) {
                                  for (std::size_t k = 0; k < 64; ++k) {
                                      data[r[0].data_offset + 400'000 + k] ^= 0xA5;
                                  }
                              });
          },
          {"arc.pak"}},
         255},
        {{"a wrong CRC only",
          [](const std::string& dir) {
              large_member_archive(dir);
              rewrite_archive(dir + "/arc.pak", [](std::vector<Record>& r,
                                                   std::vector<std::uint8_t>&) { r[0].crc ^= 1; });
          },
          {"arc.pak"}},
         255},
        {{"the disk fills in the middle", large_member_archive, {"arc.pak"}, "", 700'000}, 255},
    };
    for (const auto& [scene, status] : scenes) expect_same_as_one_thread(scene, status);
}

// A decoding thread reads a run of members at once and takes each member from what it read; the
// large one starts in such a read and runs on past it, so it must be read on from the bytes
// behind what was read, not from its own start again.
TEST(ThreadedUnpackingTest, AMemberThatRunsPastARunOfMembersReadAtOnceIsReadOn) {
    const auto archive = [](const std::string& dir) { pack_members(dir, 300000); };
    const std::vector<Scene> scenes = {
        {"unpacked", archive, {"arc.pak"}},
        {"checked", archive, {"--test", "arc.pak"}},
    };
    for (const Scene& scene : scenes) expect_same_as_one_thread(scene, 0);
}

// Member 20, most of the archive's bytes, is handed to a decoding thread before all others; in
// its turn it must still be refused, asked about, made in a directory made since, or reported
// damaged exactly as on one thread.
TEST(ThreadedUnpackingTest, TheLargestMemberStartedFirstIsStillTakenInItsTurn) {
    const auto with_big = [](std::function<void(std::vector<Record>&, std::vector<std::uint8_t>&)>
                                 change) {
        return [change](const std::string& dir) {
            pack_members(dir, 300000);
            rewrite_archive(dir + "/arc.pak", change);
        };
    };
    const auto plain = [](std::vector<Record>&, std::vector<std::uint8_t>&) {};
    const auto older_twin = [](std::vector<Record>& r, std::vector<std::uint8_t>&) {
        r[20].name = r[2].name;  // older than the file member 2 wrote: a question
        r[20].mod_time -= 100;
    };
    const auto under_new_directory = [](std::vector<Record>& r, std::vector<std::uint8_t>&) {
        r[5].name = "sub/deep/f5.bin";  // made in member 5's turn, after member 20 started
        r[20].name = "sub/deep/big.bin";
    };
    const auto damaged = [](std::vector<Record>& r, std::vector<std::uint8_t>& data) {
        for (std::size_t k = 0; k < 40; ++k) data[r[20].data_offset + 5000 + k] ^= 0x5A;
    };
    const auto unsafe = [](std::vector<Record>& r, std::vector<std::uint8_t>&) {
        r[20].name = "../big.bin";
    };
    const std::vector<std::pair<Scene, int>> scenes = {
        {{"plain", with_big(plain), {"arc.pak"}}, 0},
        {{"a question answered yes", with_big(older_twin), {"arc.pak"}, "y\n"}, 0},
        {{"a question answered no", with_big(older_twin), {"arc.pak"}, "n\n"}, 0},
        {{"its directory made in an earlier member's turn", with_big(under_new_directory),
          {"arc.pak"}},
         0},
        {{"damaged", with_big(damaged), {"arc.pak"}}, 255},
        {{"refused", with_big(unsafe), {"arc.pak"}}, 255},
        {{"checked, damaged", with_big(damaged), {"--test", "arc.pak"}}, 255},
        {{"checked", with_big(plain), {"--test", "arc.pak"}}, 0},
    };
    for (const auto& [scene, status] : scenes) expect_same_as_one_thread(scene, status);
}

TEST(ThreadedUnpackingTest, ChecksPrintWhatOneThreadPrints) {
    const Scene scene{"an intact archive, a damaged one and a missing one",
                      [](const std::string& dir) {
                          pack_members(dir, 3000);
                          ::rename((dir + "/arc.pak").c_str(), (dir + "/good.pak").c_str());
                          troubled_archive(dir);
                      },
                      {"--test", "good.pak", "arc.pak", "missing.pak"}};
    expect_same_as_one_thread(scene, 255);
}

// Threads nobody asked for wait for a run of a megabyte, as a shorter one is over before a new
// thread pays; threads asked for are started above the small floor that holds for every run.
TEST(UnpackingThreadsTest, DefaultThreadsWaitForALargerRunThanThreadsAskedFor) {
    Options by_default;
    const unsigned per_cpu = worker_threads(by_default);
    struct Case {
        const char* what;
        unsigned asked;  // --threads, 0 when not given
        RunSize run;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"default, under a megabyte", 0, {11, 300 << 10, 900 << 10}, 1},
        {"default, just enough", 0, {11, 300 << 10, 1 << 20}, std::min(per_cpu, 11u)},
        {"asked for, under a megabyte", 2, {11, 300 << 10, 900 << 10}, 2},
        {"asked for, below the floor", 2, {11, 60 << 10, 8 << 20}, 1},
        {"asked for, fewer members than threads", 4, {3, 1 << 20, 8 << 20}, 3},
        {"asked for, one member", 2, {1, 8 << 20, 20 << 20}, 1},
    };
    for (const Case& c : cases) {
        Options options;
        options.threads = c.asked;
        EXPECT_EQ(unpacking_threads(options, c.run), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace larvo
