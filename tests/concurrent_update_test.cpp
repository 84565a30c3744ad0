// Runs that change one archive at the same time, as real processes: neither may lose what the
// other did. The result must be what the two runs give one after the other, in either order.
// Then the lock itself, held by the test: a run waits for it with one line, and works on the
// archive that is there when the lock is granted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front/command_line.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::RunResult;

const std::string ARCHIVE = "arc.pak";
constexpr std::int64_t FILE_TIME = 1000000000;
constexpr int ROUNDS = 20;
constexpr std::size_t INPUT_SIZE = 200000;  // random: packing it takes a noticeable moment

std::string waiting_line(const std::string& name) {
    return "Waiting for another larvo to finish with '" + name + "'\n";
}

void set_time(const std::string& path) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(FILE_TIME);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A larvo run in the background. With a gate, the child waits before it becomes larvo until the
// gate is opened, so that several runs begin their work at the same moment.
class Process {
public:
    // The gate is a pipe: the child reads its end `gate[0]` until every copy of `gate[1]` is
    // closed, its own first.
    Process(const std::vector<std::string>& arguments, const std::string& directory,
            const int* gate = nullptr) {
        // Everything the child needs is made before the fork: after it, only system calls.
        std::vector<std::string> argv_text = {LARVO_BINARY};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env_text = {"TZ=UTC", "LC_ALL=C"};
        if (const char* tmp = std::getenv("TMPDIR")) {
            env_text.push_back(std::string("TMPDIR=") + tmp);
        }
        std::vector<char*> argv;
        for (std::string& text : argv_text) argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : env_text) envp.push_back(text.data());
        envp.push_back(nullptr);

        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(output[1], STDERR_FILENO);
            ::close(STDIN_FILENO);
            if (gate != nullptr) {
                ::close(gate[1]);
                char byte;
                while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            if (::chdir(directory.c_str()) != 0) ::_exit(121);
            ::execve(LARVO_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(output[1]);
        output_ = output[0];
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }

    // Reads the output until it holds `text`, for at most ten seconds; false when it does not.
    bool output_shows(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd ready {};
            ready.fd = output_;
            ready.events = POLLIN;
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    RunResult wait() {
        RunResult result;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            seen_.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        while (!ended_ && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (!ended_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended_ = true;
        result.status = status_;
        result.output = seen_;
        return result;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string seen_;
};

// Runs the commands together: each child is held at a gate until all are forked.
std::vector<RunResult> run_together(const std::vector<std::vector<std::string>>& commands,
                                    const std::string& directory) {
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return {};
    std::vector<std::unique_ptr<Process>> runs;
    for (const auto& command : commands) {
        runs.push_back(std::make_unique<Process>(command, directory, gate));
    }
    ::close(gate[1]);  // every child's read now ends: all start at once
    ::close(gate[0]);
    std::vector<RunResult> results;
    for (auto& run : runs) results.push_back(run->wait());
    return results;
}

std::vector<std::string> temporaries(const std::string& directory) {
    std::vector<std::string> found;
    for (const std::string& name : testing::list_directory(directory)) {
        if (name.rfind(".larvo-", 0) == 0) found.push_back(name);
    }
    return found;
}

struct RaceCase {
    const char* why;
    std::vector<std::string> start;  // packed into the archive first; empty: no archive
    std::vector<std::string> first;  // the two commands run at the same moment
    std::vector<std::string> second;
};

class ConcurrentUpdateTest : public ::testing::Test {
protected:
    // The inputs, each random and with one fixed time, so that every run makes the same bytes.
    void make_inputs(const std::string& directory) {
        std::uint32_t seed = 1;
        for (const char* name : {"base.txt", "victim.txt", "a.txt", "b.txt"}) {
            testing::write_file(directory + "/" + name, testing::random_bytes(INPUT_SIZE, seed++));
            set_time(directory + "/" + name);
        }
    }

    // The archive that the commands make when run one after the other, in this order.
    std::vector<std::uint8_t> sequential(const RaceCase& c,
                                         const std::vector<std::vector<std::string>>& order) {
        testing::TempDir work;
        make_inputs(work.path());
        prepare(c, work.path());
        for (const auto& command : order) {
            RunResult result = testing::run_larvo_in(work.path(), command);
            EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;
        }
        return testing::read_bytes(work / ARCHIVE);
    }

    void prepare(const RaceCase& c, const std::string& directory) {
        ::unlink((directory + "/" + ARCHIVE).c_str());
        if (c.start.empty()) return;
        std::vector<std::string> command = {"-q", "-a", ARCHIVE};
        command.insert(command.end(), c.start.begin(), c.start.end());
        ASSERT_EQ(testing::run_larvo_in(directory, command).status, 0);
    }

    testing::TempDir dir;
};

TEST_F(ConcurrentUpdateTest, TwoUpdatesAtOnceLoseNothing) {
    const RaceCase cases[] = {
        {"two additions to an existing archive: both members are there",
         {"base.txt"},
         {"-q", "-a", ARCHIVE, "a.txt"},
         {"-q", "-a", ARCHIVE, "b.txt"}},
        {"two additions that both create the archive: the later one appends to the other's",
         {},
         {"-q", "-a", ARCHIVE, "a.txt"},
         {"-q", "-a", ARCHIVE, "b.txt"}},
        {"an addition racing a deletion: the deleted member stays deleted",
         {"base.txt", "victim.txt"},
         {"-q", "-d", ARCHIVE, "victim.txt"},
         {"-q", "-a", ARCHIVE, "a.txt"}},
    };
    make_inputs(dir.path());
    for (const RaceCase& c : cases) {
        const std::vector<std::uint8_t> one_then_two = sequential(c, {c.first, c.second});
        const std::vector<std::uint8_t> two_then_one = sequential(c, {c.second, c.first});
        int waited = 0;
        for (int round = 1; round <= ROUNDS; ++round) {
            prepare(c, dir.path());
            const std::vector<RunResult> results = run_together({c.first, c.second}, dir.path());
            ASSERT_EQ(results.size(), 2u);
            for (const RunResult& result : results) {
                EXPECT_EQ(result.status, 0)
                    << c.why << ", round " << round << ": " << result.output;
                EXPECT_TRUE(result.output.empty() || result.output == waiting_line(ARCHIVE))
                    << c.why << ", round " << round << ": " << result.output;
                if (!result.output.empty()) ++waited;
            }
            const std::vector<std::uint8_t> bytes = testing::read_bytes(dir / ARCHIVE);
            EXPECT_TRUE(bytes == one_then_two || bytes == two_then_one)
                << c.why << ", round " << round
                << ": the archive is not what the two runs give one after the other";
            EXPECT_TRUE(temporaries(dir.path()).empty()) << c.why << ", round " << round;
        }
        // Not a condition (the scheduler decides), but a sign that the runs did overlap.
        std::printf("%s: %d of %d runs waited\n", c.why, waited, 2 * ROUNDS);
    }
}

// Takes the lock that larvo takes, from the test, on a file or a directory.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) {
        handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle_ >= 0 && ::flock(handle_, LOCK_EX) != 0) release();
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return handle_ >= 0; }
    void release() {
        if (handle_ >= 0) ::close(handle_);
        handle_ = -1;
    }

private:
    int handle_ = -1;
};

// What the other run does while holding the lock: put another archive in place by rename (as
// every update does), remove the archive (as deleting its last member does), or nothing.
enum class Meanwhile { replace, remove, nothing };

struct WaitCase {
    const char* why;
    std::vector<std::string> command;
    bool lock_directory;  // the lock of -m is the directory's
    Meanwhile meanwhile;
    std::string output;  // after the waiting line
    std::string result;  // the file the run leaves
    // Run one after the other in a fresh directory, they give `result`; none: no file is left.
    std::vector<std::vector<std::string>> reference;
};

TEST_F(ConcurrentUpdateTest, AWaitingRunWorksOnTheArchiveThatIsThereWhenTheLockIsGranted) {
    const std::vector<std::string> add_a = {"-q", "-a", ARCHIVE, "a.txt"};
    const std::vector<std::string> delete_base = {"-q", "-d", ARCHIVE, "base.txt"};
    const std::vector<std::string> other_run = {"-q", "-a", ARCHIVE, "base.txt", "b.txt"};
    const WaitCase cases[] = {
        {"an addition waits, then appends to the archive the other run put in place",
         add_a,
         false,
         Meanwhile::replace,
         "",
         ARCHIVE,
         {other_run, add_a}},
        {"a deletion waits, then deletes from the archive the other run put in place",
         delete_base,
         false,
         Meanwhile::replace,
         "",
         ARCHIVE,
         {other_run, delete_base}},
        {"an addition waits, the other run removed the archive: a new one is made",
         add_a,
         false,
         Meanwhile::remove,
         "",
         ARCHIVE,
         {add_a}},
        {"a deletion waits, the other run removed the archive: there is none to delete from",
         delete_base,
         false,
         Meanwhile::remove,
         "\nError: archive file does not exist\n\n",
         ARCHIVE,
         {}},
        {"-m waits for the lock of the directory where its volumes go",
         {"-q", "-m", "-a", "set.pak", "a.txt"},
         true,
         Meanwhile::nothing,
         "",
         "set.1",
         {add_a}},
    };
    for (const WaitCase& c : cases) {
        testing::TempDir work;
        make_inputs(work.path());
        ASSERT_EQ(testing::run_larvo_in(work.path(), {"-q", "-a", ARCHIVE, "base.txt"}).status, 0);
        const std::vector<std::uint8_t> before = testing::read_bytes(work / ARCHIVE);
        // The archive the other run leaves, made beside the work.
        testing::TempDir other;
        make_inputs(other.path());
        ASSERT_EQ(testing::run_larvo_in(other.path(), other_run).status, 0);

        HeldLock lock(c.lock_directory ? work.path() : work / ARCHIVE);
        ASSERT_TRUE(lock.held()) << c.why;
        Process run(c.command, work.path());
        ASSERT_TRUE(run.started()) << c.why;
        const std::string shown = c.lock_directory ? "set.pak" : ARCHIVE;
        ASSERT_TRUE(run.output_shows(waiting_line(shown))) << c.why << ": no waiting line";
        EXPECT_EQ(testing::read_bytes(work / ARCHIVE), before) << c.why << ": changed while locked";
        EXPECT_FALSE(testing::file_exists(work / "set.1")) << c.why << ": a volume while locked";
        if (c.meanwhile == Meanwhile::replace) {
            ASSERT_EQ(::rename((other / ARCHIVE).c_str(), (work / ARCHIVE).c_str()), 0);
        } else if (c.meanwhile == Meanwhile::remove) {
            ASSERT_EQ(::unlink((work / ARCHIVE).c_str()), 0);
        }
        lock.release();
        const RunResult result = run.wait();
        EXPECT_EQ(result.output, waiting_line(shown) + c.output)
            << c.why << ": one waiting line, said once";
        EXPECT_EQ(result.status, c.output.empty() ? 0 : 255) << c.why;

        testing::TempDir reference;
        make_inputs(reference.path());
        for (const auto& command : c.reference) {
            ASSERT_EQ(testing::run_larvo_in(reference.path(), command).status, 0) << c.why;
        }
        if (c.reference.empty()) {
            EXPECT_FALSE(testing::file_exists(work / c.result)) << c.why;
        } else {
            EXPECT_TRUE(testing::read_bytes(work / c.result) ==
                        testing::read_bytes(reference / ARCHIVE))
                << c.why << ": not the result of the two runs one after the other";
        }
        EXPECT_TRUE(temporaries(work.path()).empty()) << c.why;
    }
}

TEST_F(ConcurrentUpdateTest, AnArchiveCreatedWhileANewOneIsPackedTakesItsMembers) {
    // A new archive of a large file is being packed when another run creates the archive: the
    // members packed for the new archive go into the other's, as if packed after it (behind its
    // members, or with --replace in the place of the member of their name), and no size lines
    // are printed (a change to an archive prints none).
    struct Case {
        const char* why;
        std::vector<std::string> options;
        std::vector<std::string> theirs;  // what the other run packs
    };
    const std::vector<Case> cases = {
        {"an addition", {"-a"}, {"b.txt"}},
        {"a replacement", {"-a", "--replace"}, {"large.bin", "b.txt"}},
    };
    const std::vector<std::uint8_t> large = testing::random_bytes(4 << 20, 31);
    const std::vector<std::uint8_t> older_large = testing::random_bytes(3000, 32);
    for (const Case& c : cases) {
        auto inputs = [&](const testing::TempDir& where) {
            make_inputs(where.path());
            testing::write_file(where / "large.bin", large);
            set_time(where / "large.bin");
        };
        std::vector<std::string> arguments = c.options;
        arguments.push_back(ARCHIVE);
        arguments.push_back("large.bin");
        testing::TempDir reference;
        inputs(reference);
        testing::write_file(reference / "large.bin", older_large);
        std::vector<std::string> theirs_run = {"-q", "-a", ARCHIVE};
        theirs_run.insert(theirs_run.end(), c.theirs.begin(), c.theirs.end());
        ASSERT_EQ(testing::run_larvo_in(reference.path(), theirs_run).status, 0);
        const std::vector<std::uint8_t> theirs = testing::read_bytes(reference / ARCHIVE);
        testing::write_file(reference / "large.bin", large);
        set_time(reference / "large.bin");
        ASSERT_EQ(testing::run_larvo_in(reference.path(), arguments).status, 0);
        const std::vector<std::uint8_t> expected = testing::read_bytes(reference / ARCHIVE);

        for (int attempt = 1;; ++attempt) {
            ASSERT_LE(attempt, 5) << c.why << ": the other archive never came before the end";
            testing::TempDir work;
            inputs(work);
            testing::write_file(work / "theirs", theirs);
            Process run(arguments, work.path());
            ASSERT_TRUE(run.started());
            ASSERT_TRUE(run.output_shows("packing file 'large.bin'\n"));
            // The other archive takes the name only while it is free, as larvo's own new
            // archives do.
            const bool first = ::link((work / "theirs").c_str(), (work / ARCHIVE).c_str()) == 0;
            const RunResult result = run.wait();
            if (!first) continue;  // the packing was done before: try again
            ::unlink((work / "theirs").c_str());
            EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;
            EXPECT_EQ(result.output,
                      std::string(BANNER_LINE) + NOTICE_LINE + "packing file 'large.bin'\n")
                << c.why;
            EXPECT_TRUE(testing::read_bytes(work / ARCHIVE) == expected)
                << c.why << ": the archive is not what the run after the other one gives";
            EXPECT_TRUE(temporaries(work.path()).empty()) << c.why;
            break;
        }
    }
}

}  // namespace
}  // namespace larvo
