// Failures injected into real runs of the binary: a full disk at every point where larvo writes,
// inputs and directories it may not touch, and SIGKILL at any moment. After each of them the
// archive that was there is byte for byte what it was (or, when a kill came after the end, the
// complete new one), and nothing is left behind but, after a kill, at most one temporary file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_format.h"
#include "platform/messages.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::fatal_output;

using testing::RunResult;

const std::string ARCHIVE = "arc.pak";
const std::string FIRST_VOLUME = "arc.1";  // the first volume's name for ARCHIVE
const std::string DISK_FULL = "\nError: Disk full\n";
const std::string TEMPORARY_PREFIX = ".larvo-";
const std::string SCRATCH_PREFIX = "larvo-scratch-";
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// Member name -> content: what an archive must list and unpack to.
using Files = std::map<std::string, std::vector<std::uint8_t>>;

std::vector<std::string> names_with_prefix(const std::string& directory,
                                           const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& name : testing::list_directory(directory)) {
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

// The whole file, read in large blocks (the tests compare files of several MiB many times).
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(file);
    return bytes;
}

void set_time(const std::string& path, std::int64_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void make_directory(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;  // past the umask
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

RunResult larvo(const std::vector<std::string>& arguments, const std::string& directory,
                std::uint64_t size_limit = 0) {
    return testing::run_larvo_in(directory, arguments, size_limit);
}

// The member names of a listing, in directory order.
std::vector<std::string> listed_names(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    int rules = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("----------", 0) == 0) {
            ++rules;
        } else if (rules == 1 && line.size() > 22) {
            names.push_back(line.substr(22));
        }
    }
    return names;
}

// A larvo process in the background, to be killed at a chosen moment or to run as an
// unprivileged user (root passes every permission check that the test relies on).
class Child {
  public:
    Child(const std::vector<std::string>& arguments, const std::string& directory,
          bool unprivileged = false) {
        // Everything the child needs is made before the fork: after it, only system calls.
        std::vector<std::string> argv_text = {LARVO_BINARY};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env_text = {"TZ=UTC", "LC_ALL=C"};
        if (const char* tmp = std::getenv("TMPDIR"))
            env_text.push_back(std::string("TMPDIR=") + tmp);
        std::vector<char*> argv;
        for (std::string& text : argv_text) argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : env_text) envp.push_back(text.data());
        envp.push_back(nullptr);
        const bool drop = unprivileged && ::geteuid() == 0;

        int output[2];
        if (::pipe(output) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(output[1], STDERR_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            ::close(STDIN_FILENO);
            if (drop &&
                (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)) {
                ::_exit(CANNOT_DROP);
            }
            if (::chdir(directory.c_str()) != 0) ::_exit(CANNOT_ENTER);
            ::execve(LARVO_BINARY, argv.data(), envp.data());
            ::_exit(CANNOT_EXECUTE);
        }
        ::close(output[1]);
        output_ = output[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !ended_) kill_now();
        if (output_ >= 0) ::close(output_);
    }

    // Statuses of a child that never became larvo.
    static constexpr int CANNOT_DROP = 120;
    static constexpr int CANNOT_ENTER = 121;
    static constexpr int CANNOT_EXECUTE = 127;

    bool started() const { return pid_ > 0; }

    bool running() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) record(status);
        return !ended_;
    }

    void kill_now() { signal_now(SIGKILL); }

    void signal_now(int signal_number) {
        if (!running()) return;
        ::kill(pid_, signal_number);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        record(status);
    }

    RunResult wait() {
        RunResult result;
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
        if (!ended_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            record(status);
        }
        result.status = status_;
        return result;
    }

  private:
    void record(int status) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// Every test works in its own directory tree and gives larvo a TMPDIR of its own inside it, so
// that a scratch file left behind would be seen.
class FaultTest : public ::testing::Test {
  protected:
    FaultTest() {
        // Traversable by the unprivileged user of the permission tests.
        ::chmod(root.path().c_str(), 0755);
        make_directory(scratch, 0777);
    }

    // A fresh, empty directory in the test's tree.
    std::string new_directory(mode_t mode = 0755) {
        std::string path = root / ("d" + std::to_string(++directories));
        make_directory(path, mode);
        return path;
    }

    void write_files(const std::string& directory, const Files& files) {
        for (const auto& [name, content] : files)
            testing::write_file(directory + "/" + name, content);
    }

    // The archive lists exactly these members and unpacks into a fresh directory to exactly
    // these files.
    void expect_archive_holds(const std::string& archive, const Files& files,
                              const std::string& why) {
        std::vector<std::string> expected;
        for (const auto& entry : files) expected.push_back(entry.first);
        const std::string out = new_directory();
        RunResult listed = larvo({"-q", "-l", archive}, out);
        EXPECT_EQ(listed.status, 0) << why << ": listing\n" << listed.output;
        std::vector<std::string> names = listed_names(listed.output);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << why << ": listing\n" << listed.output;

        RunResult unpacked = larvo({"-q", archive}, out);
        EXPECT_EQ(unpacked.status, 0) << why << ": unpacking\n" << unpacked.output;
        EXPECT_EQ(testing::list_directory(out), expected) << why << ": unpacked files";
        for (const auto& [name, content] : files) {
            EXPECT_TRUE(file_bytes(out + "/" + name) == content)
                << why << ": unpacked " << name << " differs";
        }
        remove_tree(out);
    }

    void expect_no_scratch_files(const std::string& why) {
        EXPECT_EQ(testing::list_directory(scratch), std::vector<std::string>{})
            << why << ": the encoder's scratch files have no names";
    }

    testing::TempDir root;
    std::string scratch = root / "tmp";
    // Made after `root`, which is thus created in the usual place; the children inherit it.
    testing::EnvPin tmpdir{"TMPDIR", scratch.c_str()};
    int directories = 0;
};

// ---------------------------------------------------------------------------------------------
// A full disk: the file-size limit makes the first write past it fail, as a full disk does.

constexpr std::size_t RANDOM_SIZE = 20000;

class DiskFullTest : public FaultTest {
  protected:
    void SetUp() override {
        std::string one;
        while (one.size() < 3000) one += "Every installation needs its files in one piece. ";
        inputs = {{"one.txt", testing::bytes_of(one)},
                  {"old.bin", testing::random_bytes(30000, 11)},
                  {"two.txt", testing::bytes_of("the second text\n")},
                  {"random.bin", testing::random_bytes(RANDOM_SIZE, 12)}};
        old_members = {{"one.txt", inputs["one.txt"]},
                       {"old.bin", inputs["old.bin"]},
                       {"two.txt", inputs["two.txt"]}};
        const std::string source = new_directory();
        write_files(source, inputs);
        RunResult made = larvo({"-q", "-a", ARCHIVE, "one.txt", "old.bin", "two.txt"}, source);
        ASSERT_EQ(made.status, 0) << made.output;
        old_archive = file_bytes(source + "/" + ARCHIVE);
        ASSERT_GT(old_archive.size(), 16u);
    }

    // A directory with the inputs, a file under the first volume's name, and the old archive
    // when asked for.
    std::string prepare(bool with_old_archive) {
        const std::string directory = new_directory();
        write_files(directory, inputs);
        testing::write_file(directory + "/" + FIRST_VOLUME, testing::ArchiveBuilder{}.bytes());
        if (with_old_archive) testing::write_file(directory + "/" + ARCHIVE, old_archive);
        return directory;
    }

    // The archive that the command makes when nothing fails.
    std::vector<std::uint8_t> result_of(const std::vector<std::string>& arguments,
                                        bool with_old_archive) {
        const std::string directory = prepare(with_old_archive);
        RunResult result = larvo(arguments, directory);
        EXPECT_EQ(result.status, 0) << result.output;
        std::vector<std::uint8_t> bytes = file_bytes(directory + "/" + ARCHIVE);
        remove_tree(directory);
        return bytes;
    }

    Files inputs;
    Files old_members;
    std::vector<std::uint8_t> old_archive;
};

struct DiskFullCase {
    const char* why;
    bool old_archive;  // the run starts from the old archive, else from none
    std::vector<std::string> arguments;
    std::uint64_t size_limit;
};

std::uint32_t directory_offset_of(const std::vector<std::uint8_t>& archive) {
    return archive.size() < 16 ? 0 : load_u32(archive.data() + header_field::DIRECTORY_OFFSET);
}

TEST_F(DiskFullTest, NoWriteFailureLosesOrLeavesAnything) {
    const std::vector<std::string> create = {"-q", "-a", ARCHIVE, "random.bin"};
    const std::vector<std::string> split = {"-q", "-m", "-a", ARCHIVE, "random.bin"};
    const std::vector<std::string> remove = {"-q", "-d", ARCHIVE, "one.txt"};
    // Measured, not guessed: the complete results of the runs that are made to fail below.
    const std::vector<std::uint8_t> created = result_of(create, false);
    const std::vector<std::uint8_t> appended = result_of(create, true);
    const std::vector<std::uint8_t> deleted = result_of(remove, true);
    const std::uint64_t created_data_end = directory_offset_of(created);
    const std::uint64_t old_data_end = directory_offset_of(old_archive);
    // The encoder's item file never holds more bytes than its input, while random data packs
    // into more: a limit between the two hits the archive, not the scratch file.
    ASSERT_GT(created_data_end, RANDOM_SIZE + 64) << "random data must not shrink when packed";
    ASSERT_GT(old_data_end, RANDOM_SIZE + 1000) << "the old data must outgrow any scratch file";

    const DiskFullCase cases[] = {
        // The first pass writes the items of 16384 bytes and more to the scratch file before
        // the second writes any byte of the new archive.
        {"creating: the encoder's scratch file does not fit", false, create, 8192},
        {"creating: the new member's data does not fit", false, create,
         (RANDOM_SIZE + created_data_end) / 2},
        {"creating: the data fits, the directory behind it does not", false, create,
         created.size() - 1},
        {"appending: the old members do not fit into the temporary file", true, create,
         old_data_end / 2},
        {"appending: the new member's data does not fit", true, create, old_archive.size() + 1000},
        {"appending: the data fits, the last byte of the directories does not", true, create,
         appended.size() - 1},
        {"volumes: the packed data fits, the volume with its directory does not; the file "
         "under the volume's name stays as it was",
         false, split, created_data_end},
        {"volumes: packing fails before the split", false, split,
         (RANDOM_SIZE + created_data_end) / 2},
        {"deleting: the members that stay do not fit", true, remove, old_data_end / 2},
        {"deleting: the data fits, the last byte of the new directory does not", true, remove,
         deleted.size() - 1},
    };
    for (const DiskFullCase& c : cases) {
        const std::string directory = prepare(c.old_archive);
        const std::vector<std::string> before = testing::list_directory(directory);
        RunResult result = larvo(c.arguments, directory, c.size_limit);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, DISK_FULL) << c.why;
        EXPECT_EQ(testing::list_directory(directory), before)
            << c.why << ": no temporary file, no volume, no new archive";
        EXPECT_EQ(testing::read_bytes(directory + "/" + FIRST_VOLUME),
                  testing::ArchiveBuilder{}.bytes())
            << c.why;
        if (c.old_archive) {
            EXPECT_TRUE(file_bytes(directory + "/" + ARCHIVE) == old_archive)
                << c.why << ": the old archive changed";
            expect_archive_holds(directory + "/" + ARCHIVE, old_members, c.why);
        }
        expect_no_scratch_files(c.why);
        remove_tree(directory);
    }
}

TEST_F(DiskFullTest, ExtractionStopsAtTheMemberThatDoesNotFitAndLosesNoFile) {
    // one.txt (3000 bytes) fits under the limit, old.bin (30000) does not. The user already has
    // an old.bin, older than the member, so it would be replaced without a question.
    const std::string directory = prepare(true);
    const std::string out = new_directory();
    testing::write_file(out + "/old.bin", "the user's own old.bin");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (out + "/old.bin").c_str(), times, 0), 0);
    RunResult result = larvo({"-q", directory + "/" + ARCHIVE}, out, 10000);
    const std::string unpacking(message_text(ErrorCode::unpacking_file));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, unpacking + "'one.txt'\n" + unpacking + "'old.bin'\n" + DISK_FULL);
    EXPECT_EQ(testing::list_directory(out), (std::vector<std::string>{"old.bin", "one.txt"}))
        << "the run ends at the member that failed (two.txt is not begun), and leaves no "
           "temporary file";
    EXPECT_TRUE(file_bytes(out + "/one.txt") == inputs["one.txt"])
        << "the member before the failure is complete";
    EXPECT_EQ(testing::read_file(out + "/old.bin"), "the user's own old.bin")
        << "the file the failed member would have replaced is kept as it was";
    EXPECT_TRUE(file_bytes(directory + "/" + ARCHIVE) == old_archive);
    expect_no_scratch_files("extracting");

    // Without a file in the way, the failed member leaves nothing at all.
    const std::string fresh = new_directory();
    result = larvo({"-q", directory + "/" + ARCHIVE}, fresh, 10000);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(testing::list_directory(fresh), (std::vector<std::string>{"one.txt"}));
}

// ---------------------------------------------------------------------------------------------
// Files and directories that larvo may not read or write.

struct DeniedCase {
    const char* why;
    std::vector<std::string> arguments;
    std::string output;
    bool read_only_store = false;  // the archive's directory "store" is made read-only
};

TEST_F(FaultTest, DeniedAccessLeavesTheArchiveAsItWas) {
    const Files members = {{"one.txt", testing::bytes_of("the first file\n")},
                           {"two.txt", testing::bytes_of("the second file\n")}};
    const std::string source = new_directory();
    write_files(source, members);
    ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "one.txt", "two.txt"}, source).status, 0);
    const std::vector<std::uint8_t> old_archive = file_bytes(source + "/" + ARCHIVE);
    const std::string store_archive = "store/" + ARCHIVE;

    const DeniedCase cases[] = {
        {"a file to pack that may not be read",
         {"-q", "-a", store_archive, "one.txt", "locked.txt"},
         fatal_output("Cannot open: locked.txt: Permission denied")},
        {"appending in a read-only directory: the temporary file cannot be made there",
         {"-q", "-a", store_archive, "one.txt"},
         fatal_output("Cannot open: " + store_archive + ": Permission denied"),
         true},
        {"a new archive in a read-only directory",
         {"-q", "-a", "store/new.pak", "one.txt"},
         fatal_output("Cannot open: store/new.pak: Permission denied"),
         true},
        {"volumes in a read-only directory",
         {"-q", "-m", "-a", "store/new.pak", "one.txt"},
         fatal_output("Cannot open: store/new.pak: Permission denied"),
         true},
        {"deleting in a read-only directory",
         {"-q", "-d", store_archive, "one.txt"},
         fatal_output("Cannot open: " + store_archive + ": Permission denied"),
         true},
        {"a tree with a directory that may be listed but not searched",
         {"-q", "-a", "-k", "--recursive", store_archive, "tree/listed"},
         fatal_output("Cannot open: tree/listed/inside.txt: Permission denied")},
        {"a tree with a directory that may be searched but not listed",
         {"-q", "-a", "-k", "--recursive", store_archive, "tree/closed"},
         fatal_output("Cannot open: tree/closed/hidden: Permission denied")},
    };
    for (const DeniedCase& c : cases) {
        // Root reads and writes whatever the permission bits say, so the runs are made as an
        // unprivileged user then; the tree is open to that user where the case does not deny.
        const std::string directory = new_directory(0755);
        const std::string store = directory + "/store";
        make_directory(store, 0777);
        write_files(directory, members);
        testing::write_file(directory + "/locked.txt", "no one may read this");
        ASSERT_EQ(::chmod((directory + "/locked.txt").c_str(), 0), 0);
        make_directory(directory + "/folder", 0755);
        // Directories whose files may not all be found: each holds one, and the run must not
        // leave it out unsaid.
        make_directory(directory + "/tree", 0755);
        make_directory(directory + "/tree/closed", 0755);
        for (const char* name : {"listed", "closed/hidden"}) {
            make_directory(directory + "/tree/" + name, 0755);
            testing::write_file(directory + "/tree/" + name + "/inside.txt", "a file inside");
        }
        ASSERT_EQ(::chmod((directory + "/tree/listed").c_str(), 0644), 0);
        ASSERT_EQ(::chmod((directory + "/tree/closed/hidden").c_str(), 0311), 0);
        testing::write_file(store + "/" + ARCHIVE, old_archive);
        if (c.read_only_store) {
            ASSERT_EQ(::chmod(store.c_str(), 0555), 0);
        }

        Child probe({"-q", "-l", store_archive}, directory, true);
        RunResult probed = probe.wait();
        if (probed.status == Child::CANNOT_DROP || probed.status == Child::CANNOT_ENTER ||
            probed.status == Child::CANNOT_EXECUTE) {
            GTEST_SKIP() << "larvo cannot be run as an unprivileged user here (status "
                         << probed.status << ")";
        }
        ASSERT_EQ(probed.status, 0) << c.why << ": the archive must be readable\n" << probed.output;

        const std::vector<std::string> before = testing::list_directory(store);
        Child run(c.arguments, directory, true);
        RunResult result = run.wait();
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(testing::list_directory(store), before) << c.why << ": nothing new in store";
        EXPECT_TRUE(file_bytes(store + "/" + ARCHIVE) == old_archive)
            << c.why << ": the archive changed";
        expect_archive_holds(store + "/" + ARCHIVE, members, c.why);
        expect_no_scratch_files(c.why);
    }
}

// ---------------------------------------------------------------------------------------------
// SIGKILL at any moment: the archive's name holds the old archive or the complete new one.

enum class Moment {
    at_once,         // before or during start-up
    writing_starts,  // the first file in the directory is made or changed
    after_sleep,     // some time into the work
    written,         // the file being written has grown to `size` bytes
};

struct KillPoint {
    const char* why;
    Moment moment;
    std::uint64_t size = 0;  // for written
};

// Each name in a directory with its inode and size.
using Snapshot = std::map<std::string, std::pair<ino_t, std::uint64_t>>;

Snapshot snapshot(const std::string& directory) {
    Snapshot files;
    for (const std::string& name : testing::list_directory(directory)) {
        struct stat status {};
        if (::stat((directory + "/" + name).c_str(), &status) == 0) {
            files[name] = {status.st_ino, static_cast<std::uint64_t>(status.st_size)};
        }
    }
    return files;
}

// The size of the file that the run is writing: one that is new, or another file now, or of
// another size. Watching every file, not only the temporary one, lets a kill land even in a
// program that wrote the archive in place.
std::optional<std::uint64_t> written_size(const std::string& directory, const Snapshot& before) {
    for (const auto& [name, file] : snapshot(directory)) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != file) return file.second;
    }
    return std::nullopt;
}

// Waits for the moment (or for the end of the run, whichever comes first), then kills. Where
// the kill lands decides which outcome is checked, never whether the checks pass.
void kill_at(Child& child, const std::string& directory, const Snapshot& before,
             const KillPoint& point) {
    using namespace std::chrono_literals;
    if (point.moment == Moment::after_sleep) std::this_thread::sleep_for(300ms);
    while ((point.moment == Moment::writing_starts || point.moment == Moment::written) &&
           child.running()) {
        const std::optional<std::uint64_t> size = written_size(directory, before);
        if (size && (point.moment == Moment::writing_starts || *size >= point.size)) break;
        std::this_thread::sleep_for(100us);
    }
    child.kill_now();
}

class KillTest : public FaultTest {
  protected:
    // After the kill: at most one temporary file beside the archive, and no scratch file: the
    // encoder's scratch files are made without a name. The scratch directory is emptied for the
    // next case.
    std::vector<std::string> check_leftovers(const std::string& directory, const char* why) {
        std::vector<std::string> temporaries = names_with_prefix(directory, TEMPORARY_PREFIX);
        EXPECT_LE(temporaries.size(), 1u) << why;
        EXPECT_TRUE(names_with_prefix(scratch, SCRATCH_PREFIX).empty()) << why;
        for (const std::string& name : testing::list_directory(scratch)) {
            remove_tree(scratch + "/" + name);
        }
        return temporaries;
    }

    // A normal add after the kill works on the archive that is there, whatever was left beside
    // it, and leaves no further temporary file.
    void expect_next_add_works(const std::string& directory, Files members,
                               const std::vector<std::string>& temporaries, const char* why) {
        const std::vector<std::uint8_t> added = testing::bytes_of("added after the kill\n");
        testing::write_file(directory + "/after.txt", added);
        RunResult next = larvo({"-q", "-a", ARCHIVE, "after.txt"}, directory);
        EXPECT_EQ(next.status, 0) << why << ": " << next.output;
        EXPECT_EQ(next.output, "") << why;
        members["after.txt"] = added;
        expect_archive_holds(directory + "/" + ARCHIVE, members, why);
        EXPECT_EQ(names_with_prefix(directory, TEMPORARY_PREFIX), temporaries)
            << why << ": the leftover is neither used nor joined by another";
        expect_no_scratch_files(why);
    }
};

constexpr std::size_t LARGE_SIZE = 4 << 20;  // random, so packing it takes a moment

TEST_F(KillTest, KilledWhileAppending) {
    const Files old_members = {{"one.txt", testing::bytes_of("the first file\n")},
                               {"two.txt", testing::bytes_of("the second file\n")}};
    const std::vector<std::uint8_t> large = testing::random_bytes(LARGE_SIZE, 21);
    const std::string source = new_directory();
    write_files(source, old_members);
    ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "one.txt", "two.txt"}, source).status, 0);
    const std::vector<std::uint8_t> old_archive = file_bytes(source + "/" + ARCHIVE);
    const std::uint64_t old_data_end = directory_offset_of(old_archive);
    Files all_members = old_members;
    all_members["large.bin"] = large;

    // The input keeps one time everywhere, so every complete run makes the same bytes: measured
    // once without a kill.
    auto prepare = [&](const std::string& directory) {
        write_files(directory, old_members);
        testing::write_file(directory + "/large.bin", large);
        set_time(directory + "/large.bin", 1000000000);
        testing::write_file(directory + "/" + ARCHIVE, old_archive);
    };
    const std::string measure = new_directory();
    prepare(measure);
    ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "large.bin"}, measure).status, 0);
    const std::vector<std::uint8_t> complete = file_bytes(measure + "/" + ARCHIVE);
    const std::uint64_t complete_data_end = directory_offset_of(complete);
    remove_tree(measure);

    const KillPoint points[] = {
        {"at once", Moment::at_once},
        {"as writing starts: the old members are being copied", Moment::writing_starts},
        {"some time into packing", Moment::after_sleep},
        {"half of the new member's data written", Moment::written,
         (old_data_end + complete_data_end) / 2},
        {"everything written: the flush to disk or the rename", Moment::written, complete.size()},
    };
    for (const KillPoint& point : points) {
        const std::string directory = new_directory();
        prepare(directory);

        const Snapshot before = snapshot(directory);
        Child child({"-q", "-a", ARCHIVE, "large.bin"}, directory);
        ASSERT_TRUE(child.started());
        kill_at(child, directory, before, point);

        const std::vector<std::string> temporaries = check_leftovers(directory, point.why);
        const std::vector<std::uint8_t> bytes = file_bytes(directory + "/" + ARCHIVE);
        const bool unchanged = bytes == old_archive;
        EXPECT_TRUE(unchanged || bytes == complete)
            << point.why << ": the archive is neither the old one nor the complete new one";
        expect_archive_holds(directory + "/" + ARCHIVE, unchanged ? old_members : all_members,
                             point.why);
        expect_next_add_works(directory, unchanged ? old_members : all_members, temporaries,
                              point.why);
        remove_tree(directory);
    }
}

TEST_F(KillTest, KilledWhileDeleting) {
    // Five members that share one packed stream of random data: large, and valid to unpack.
    const std::vector<std::uint8_t> large = testing::random_bytes(LARGE_SIZE, 22);
    const std::string source = new_directory();
    testing::write_file(source + "/large.bin", large);
    ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "large.bin"}, source).status, 0);
    const std::vector<std::uint8_t> packed = file_bytes(source + "/" + ARCHIVE);
    const std::uint32_t data_end = directory_offset_of(packed);
    ASSERT_LT(data_end + ENTRY_FIXED_SIZE, packed.size());
    const EntryHeader record = decode_entry(packed.data() + data_end);

    testing::ArchiveBuilder builder;
    Files members;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "m" + std::to_string(i);
        builder.members.push_back(testing::BuilderMember{
            .name = name,
            .method = static_cast<std::uint8_t>(entry_method(record) == Method::MethodFixed),
            .unpacked_size = record.unpacked_size,
            .mod_time = record.mod_time,
            .crc = record.crc,
            .data = std::vector<std::uint8_t>(packed.begin() + 16, packed.begin() + data_end)});
        members[name] = large;
    }
    const std::vector<std::uint8_t> old_archive = builder.bytes();
    testing::ArchiveBuilder after = builder;
    after.members.erase(after.members.begin());
    const std::vector<std::uint8_t> new_archive = after.bytes();
    Files kept = members;
    kept.erase("m1");
    const std::uint64_t kept_end = directory_offset_of(new_archive);
    testing::write_file(source + "/" + ARCHIVE, old_archive);
    expect_archive_holds(source + "/" + ARCHIVE, members, "the archive made for the test");

    const KillPoint points[] = {
        {"at once", Moment::at_once},
        {"as writing starts", Moment::writing_starts},
        {"half of the members that stay copied", Moment::written, (16 + kept_end) / 2},
        {"all of the data copied: the directory, the flush to disk or the rename", Moment::written,
         kept_end},
    };
    for (const KillPoint& point : points) {
        const std::string directory = new_directory();
        testing::write_file(directory + "/" + ARCHIVE, old_archive);

        const Snapshot before = snapshot(directory);
        Child child({"-q", "-d", ARCHIVE, "m1"}, directory);
        ASSERT_TRUE(child.started());
        kill_at(child, directory, before, point);

        const std::vector<std::string> temporaries = check_leftovers(directory, point.why);
        const std::vector<std::uint8_t> bytes = file_bytes(directory + "/" + ARCHIVE);
        const bool unchanged = bytes == old_archive;
        EXPECT_TRUE(unchanged || bytes == new_archive)
            << point.why << ": the archive is neither the old one nor the complete new one";
        RunResult listed = larvo({"-q", "-l", ARCHIVE}, directory);
        EXPECT_EQ(listed.status, 0) << point.why << ": " << listed.output;
        expect_next_add_works(directory, unchanged ? members : kept, temporaries, point.why);
        remove_tree(directory);
    }
}

TEST_F(KillTest, InterruptRemovesTheTemporaryFile) {
    // Unlike SIGKILL, an interrupt, a hang-up or a termination request is caught: the temporary
    // archive is removed before the program ends, so nothing at all is left behind.
    const std::vector<std::uint8_t> large = testing::random_bytes(LARGE_SIZE, 23);
    struct Case {
        const char* why;
        int signal_number;
        bool appending;
    };
    const Case cases[] = {
        {"Ctrl-C while creating", SIGINT, false},
        {"a termination request while appending", SIGTERM, true},
        {"a hang-up while appending", SIGHUP, true},
    };
    for (const Case& c : cases) {
        const std::string directory = new_directory();
        testing::write_file(directory + "/large.bin", large);
        testing::write_file(directory + "/small.txt", "small\n");
        std::vector<std::uint8_t> old_archive;
        if (c.appending) {
            ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "small.txt"}, directory).status, 0);
            old_archive = file_bytes(directory + "/" + ARCHIVE);
        }
        const Snapshot before = snapshot(directory);
        Child child({"-q", "-a", ARCHIVE, "large.bin"}, directory);
        ASSERT_TRUE(child.started());
        while (child.running() && !written_size(directory, before)) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!child.running()) continue;  // finished before the signal: nothing to check
        child.signal_now(c.signal_number);
        const RunResult result = child.wait();

        EXPECT_EQ(result.status, 128 + c.signal_number) << c.why;
        EXPECT_TRUE(names_with_prefix(directory, TEMPORARY_PREFIX).empty()) << c.why;
        if (c.appending) {
            EXPECT_EQ(file_bytes(directory + "/" + ARCHIVE), old_archive) << c.why;
        } else {
            EXPECT_FALSE(testing::file_exists(directory + "/" + ARCHIVE)) << c.why;
        }
        remove_tree(directory);
    }
}

}  // namespace
}  // namespace larvo
