// Packing on several threads must be invisible: the same add command on one thread and on many
// prints the same bytes, ends with the same status and leaves the same files, byte for byte,
// whether it succeeds or fails (a missing file, a full disk, a refused name), for single
// archives, appends and volume sets alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo {
namespace {

using testing::RunResult;
using testing::TempDir;

constexpr std::int64_t FILE_TIME = 1'000'000'000;  // every input's time, in every directory

// Text-like bytes that pack well: words from a small vocabulary.
std::vector<std::uint8_t> text(std::size_t size, std::uint32_t seed) {
    static const char* const WORDS[] = {"the ", "archive ", "of ", "DOS ", "installer ",
                                        "disk ",  "file ",    "\r\n", "set ", "and "};
    std::vector<std::uint8_t> bytes;
    std::uint32_t state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        const char* word = WORDS[(state >> 24) % 10];
        for (const char* c = word; *c != '\0' && bytes.size() < size; ++c) bytes.push_back(*c);
    }
    return bytes;
}

// One byte nearly everywhere: all the work of the parse lies in one tree.
std::vector<std::uint8_t> one_byte(std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 'a');
    for (std::size_t i = 997; i < size; i += 997) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

void put(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& data) {
    testing::write_file(dir + "/" + name, data);
}

// Every file of the directory (volumes and temporary files included) with its content.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const std::string& dir) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& name : testing::list_directory(dir)) {
        struct stat status {};
        const std::string path = dir + "/" + name;
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            files[name] = testing::read_bytes(path);
        } else {
            files[name] = {};
        }
    }
    return files;
}

void pin_times(const std::string& dir) {
    for (const std::string& name : testing::list_directory(dir)) {
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = FILE_TIME;
        ::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
    }
}

struct Scene {
    const char* why;
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> arguments;  // after --threads=N
    int status;                          // what the single-thread run ends with
    std::uint64_t file_size_limit = 0;
};

std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
    return names;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void many_small(const std::string& dir) {
    for (int i = 0; i < 40; ++i) {
        const std::size_t size = static_cast<std::size_t>(i * 173 % 3001);
        put(dir, "s" + std::to_string(i),
            i % 3 == 0 ? testing::random_bytes(size, static_cast<std::uint32_t>(i))
                       : text(size, static_cast<std::uint32_t>(i)));
    }
}

void big_among_small(const std::string& dir) {
    for (int i = 0; i < 6; ++i) put(dir, "s" + std::to_string(i), text(500 + 300 * i, i));
    put(dir, "big", text(1 << 20, 99));
}

// The first member is the smallest, so the threads (largest first) pack every other one before
// it, and their streams outgrow the memory kept for waiting members and spill.
void spilling(const std::string& dir) {
    put(dir, "a-first", text(100, 1));
    for (int i = 0; i < 6; ++i) put(dir, "r" + std::to_string(i), testing::random_bytes(1 << 20, i));
}

void volumes_and_more(const std::string& dir) {
    for (int i = 0; i < 8; ++i) put(dir, "v" + std::to_string(i), testing::random_bytes(9000, i));
}

const std::vector<std::string> SMALL = numbered("s", 40);
const std::vector<std::string> SIX = numbered("s", 6);
const std::vector<std::string> SPILL = join({"a-first"}, numbered("r", 6));

std::vector<Scene> scenes() {
    std::vector<Scene> list;
    list.push_back({"many small files", many_small, join({"-a", "arc.pak"}, SMALL), 0});
    list.push_back({"one big among small", big_among_small,
                    {"-a", "arc.pak", "s0", "s1", "s2", "big", "s3", "s4", "s5"}, 0});
    list.push_back({"streams that spill while they wait", spilling, join({"-a", "arc.pak"}, SPILL), 0});
    list.push_back({"one byte carries the work",
                    [](const std::string& dir) {
                        put(dir, "bitmap", one_byte(300000));
                        put(dir, "note", text(2000, 3));
                    },
                    {"-a", "-q", "arc.pak", "bitmap", "note"}, 0});
    list.push_back({"a missing file first", big_among_small,
                    join(join({"-a", "arc.pak", "missing"}, SIX), {"big"}), 255});
    list.push_back({"a missing file in the middle", big_among_small,
                    {"-a", "arc.pak", "s0", "big", "missing", "s1", "s2"}, 255});
    list.push_back({"a missing file last", big_among_small,
                    join(join({"-a", "arc.pak"}, SIX), {"big", "missing"}), 255});
    for (std::uint64_t limit : {2000u, 40000u, 100000u}) {
        list.push_back({"a full disk", big_among_small,
                        {"-a", "arc.pak", "s0", "big", "s1", "s2", "s3"}, 255, limit});
    }
    list.push_back({"a full disk while streams spill", spilling, join({"-a", "arc.pak"}, SPILL), 255,
                    3u << 20});
    list.push_back({"a name too long for the archive",
                    [](const std::string& dir) {
                        put(dir, "ok", text(3000, 1));
                        put(dir, std::string(130, 'n'), text(3000, 2));
                    },
                    {"-a", "-k", "arc.pak", "ok", std::string(130, 'n')}, 255});
    list.push_back({"a directory and the archive itself among the names",
                    [](const std::string& dir) {
                        many_small(dir);
                        ::mkdir((dir + "/sub").c_str(), 0755);
                        pin_times(dir);  // the archive made here must not depend on the clock
                        const RunResult made =
                            testing::run_larvo_in(dir, {"--threads=1", "-a", "arc.pak", "s0"});
                        ASSERT_EQ(made.status, 0) << made.output;
                    },
                    {"-a", "arc.pak", "s1", "sub", "arc.pak", "s2"}, 0});
    list.push_back({"a volume set", volumes_and_more,
                    join({"-m20", "-a", "arc.pak"}, numbered("v", 8)), 0});
    list.push_back({"a volume set on a full disk", volumes_and_more,
                    join({"-m20", "-a", "arc.pak"}, numbered("v", 8)), 255, 30000});
    list.push_back({"an append to an existing archive",
                    [](const std::string& dir) {
                        many_small(dir);
                        pin_times(dir);  // the archive made here must not depend on the clock
                        const RunResult made =
                            testing::run_larvo_in(dir, {"--threads=1", "-a", "arc.pak", "s1", "s2"});
                        ASSERT_EQ(made.status, 0) << made.output;
                    },
                    {"-a", "arc.pak", "s3", "s4", "s5", "s6", "s7"}, 0});
    return list;
}

struct Outcome {
    RunResult result;
    std::map<std::string, std::vector<std::uint8_t>> files;
};

Outcome run_scene(const Scene& scene, unsigned threads) {
    TempDir dir;
    scene.prepare(dir.path());
    pin_times(dir.path());
    std::vector<std::string> arguments = {"--threads=" + std::to_string(threads)};
    arguments.insert(arguments.end(), scene.arguments.begin(), scene.arguments.end());
    Outcome outcome;
    outcome.result = testing::run_larvo_in(dir.path(), arguments, scene.file_size_limit);
    outcome.files = snapshot(dir.path());
    return outcome;
}

// Under ThreadSanitizer the one-thread run starts no thread and so has nothing to check: there
// the runs on several threads are held against each other, and the builds without it hold them
// against the one-thread run as well.
#ifdef LARVO_THREAD_SANITIZER
constexpr unsigned REFERENCE_THREADS = 2;
const std::vector<unsigned> COMPARED_THREADS = {5};
#else
constexpr unsigned REFERENCE_THREADS = 1;
const std::vector<unsigned> COMPARED_THREADS = {2, 5};
#endif

class ThreadedPackingTest : public ::testing::TestWithParam<Scene> {};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.why; }

TEST_P(ThreadedPackingTest, EveryThreadCountPrintsAndLeavesWhatOneThreadDoes) {
    const Scene& scene = GetParam();
    const std::string label =
        std::string(scene.why) + " (limit " + std::to_string(scene.file_size_limit) + ")";
    const Outcome reference = run_scene(scene, REFERENCE_THREADS);
    ASSERT_EQ(reference.result.status, scene.status) << label << "\n" << reference.result.output;
    for (unsigned threads : COMPARED_THREADS) {
        const Outcome many = run_scene(scene, threads);
        EXPECT_EQ(many.result.output, reference.result.output) << label << ", " << threads;
        EXPECT_EQ(many.result.status, reference.result.status) << label << ", " << threads;
        EXPECT_TRUE(many.files == reference.files)
            << label << ", " << threads << " threads: the files left differ";
    }
}

// A test per scene, so that the scenes run side by side.
INSTANTIATE_TEST_SUITE_P(Scenes, ThreadedPackingTest, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return "Scene" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace larvo
