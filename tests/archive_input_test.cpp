// Where an archive is read from: standard input ("-"), a FIFO, a pipe from another program, a
// device; and what is refused (a socket, a terminal, a pipe to be changed). Through the binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::read_file;
using testing::run_larvo;
using testing::write_file;

// The heading of a listing. SetUp looks for it, so that an error text is not taken as the
// reference listing.
const std::string LISTING =
    "  Unpacked     Packed Name\n---------- ---------- ----\n";

// Each test gets its own fixture, and with it a fresh directory holding a.txt, b.txt and the
// archive set.1 with both as members.
class ArchiveInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / "a.txt", "alpha alpha alpha\n");
        write_file(dir / "b.txt", "beta\n");
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // archive being there.
        ASSERT_EQ(run({"-q", "-a", "set.1", "a.txt", "b.txt"}).status, 0);
        archive = read_file(dir / "set.1");
        listing = run({"-q", "-l", "set.1"}).output;
        ASSERT_TRUE(listing.starts_with(LISTING)) << listing;
    }

    // input becomes the standard input of the program. It is empty by default, so a run that reads
    // it meets the end at once.
    RunResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
        RunOptions options;
        options.working_directory = dir.path();
        options.input = input;
        return run_larvo(arguments, options);
    }

    // A FIFO that already holds the whole archive and whose writer is gone: a reader sees the
    // bytes and then the end, with no timing involved. The test keeps a reader open meanwhile,
    // or the bytes would go with the writer.
    RunResult through_fifo(const std::vector<std::string>& arguments) {
        // The name is reused by every call, so the FIFO of the previous call is removed first.
        const std::string fifo = dir / "fifo.arc";
        ::unlink(fifo.c_str());
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The reader has to come first: with O_NONBLOCK it opens without a writer, and then the
        // writer opens without waiting. The other way round, the open for writing would block.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        // Nobody reads yet, so the whole archive has to fit in the pipe's buffer; the two short
        // members keep it small enough.
        EXPECT_EQ(::write(writer, archive.data(), archive.size()),
                  static_cast<ssize_t>(archive.size()));
        ::close(writer);
        std::vector<std::string> with_name = arguments;
        // Tests write ARCHIVE where the archive belongs, and each way of delivery puts its own
        // name there.
        for (std::string& argument : with_name) {
            if (argument == "ARCHIVE") argument = "fifo.arc";
        }
        RunResult result = run(with_name);
        ::close(reader);
        return result;
    }

    // The archive on a floppy image, read back by mtools into a pipe.
    RunResult through_mtype(const std::vector<std::string>& arguments) {
        // -2 cannot be an exit status, which lies between 0 and 255, so the caller can tell
        // missing tools from a failed run.
        if (std::system("command -v mtype >/dev/null 2>&1") != 0) return RunResult{-2, "", ""};
        // Makes a 1440K image, copies set.1 into it and prints it into the program's standard
        // input. The status of a pipeline is that of its last command, here the program under
        // test.
        std::string command = "cd '" + dir.path() + "' && rm -f disk.img && " +
                              "mformat -i disk.img -f 1440 -C :: && mcopy -i disk.img set.1 ::SET.1" +
                              " && mtype -i disk.img ::SET.1 | TZ=UTC LC_ALL=C '" LARVO_BINARY "'";
        // Each argument is put in single quotes for the shell, so it must not contain one itself.
        for (const std::string& argument : arguments) {
            command += " '" + (argument == "ARCHIVE" ? std::string("-") : argument) + "'";
        }
        command += " >out 2>&1";
        const int status = std::system(command.c_str());
        return RunResult{WEXITSTATUS(status), read_file(dir / "out"), ""};
    }

    TempDir dir;
    std::string archive;
    std::string listing;
};

// Lists, tests, prints and unpacks through each delivery. An archive that arrives as a stream
// cannot be read twice, so every command gets a new delivery.
TEST_F(ArchiveInputTest, ReadsAnArchiveThatIsNoRegularFile) {
    struct Delivery {
        const char* what;
        std::function<RunResult(const std::vector<std::string>&)> run;
    };
    const Delivery deliveries[] = {
        {"'-' with the archive on standard input",
         [&](const std::vector<std::string>& arguments) {
             std::vector<std::string> with_name = arguments;
             for (std::string& argument : with_name) {
                 if (argument == "ARCHIVE") argument = "-";
             }
             return run(with_name, archive);
         }},
        {"a FIFO named as the archive", [&](const auto& arguments) { return through_fifo(arguments); }},
        {"a pipe from mtype (a set read from a floppy image)",
         [&](const auto& arguments) { return through_mtype(arguments); }},
    };
    for (const Delivery& delivery : deliveries) {
        RunResult result = delivery.run({"-q", "-l", "ARCHIVE"});
        if (result.status == -2) {
            // Missing tools count as a failure and not as a skip, but the remaining deliveries are
            // still tried.
            ADD_FAILURE() << "mtools are not installed: " << delivery.what;
            continue;
        }
        // Equal to the listing of the regular file, so the source must not show in the output.
        EXPECT_EQ(result.output, listing) << delivery.what;
        EXPECT_EQ(result.status, 0) << delivery.what;

        result = delivery.run({"-q", "--test", "ARCHIVE"});
        // Only the end is compared, because --test begins by naming the archive, and that name
        // depends on the delivery.
        EXPECT_TRUE(result.output.ends_with("2 members, all intact\n")) << delivery.what << "\n"
                                                                         << result.output;
        EXPECT_EQ(result.status, 0) << delivery.what;

        result = delivery.run({"-q", "--stdout", "ARCHIVE", "b.txt"});
        EXPECT_EQ(result.output, "beta\n") << delivery.what;
        EXPECT_EQ(result.status, 0) << delivery.what;

        ::unlink((dir / "a.txt").c_str());
        // a.txt was removed just before, so no question about replacing it can come up and the
        // content read below must come from the archive.
        result = delivery.run({"-q", "ARCHIVE", "a.txt"});
        EXPECT_EQ(result.output, "Unpacking file 'a.txt'\n") << delivery.what;
        EXPECT_EQ(read_file(dir / "a.txt"), "alpha alpha alpha\n") << delivery.what;
    }
}

TEST_F(ArchiveInputTest, RefusesWhatHoldsNoArchiveWithoutWaiting) {
    // A socket cannot even be opened.
    const std::string socket_path = dir / "socket.arc";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field, so the zeroed last byte remains as terminator.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::mkfifo((dir / "empty.arc").c_str(), 0600), 0);

    // Outputs are compared whole and every case must end with status 255, so a partial listing in
    // front of the error would fail.
    struct Refusal {
        std::vector<std::string> arguments;
        std::string input;
        std::string output;
        const char* why;
    };
    const std::string no_archive = "\nError: Invalid archive file\n";
    // The cases that change '-' send a valid archive, so the refusal is due to standard input and
    // not to its content. For --test the line naming the archive comes before the error.
    const Refusal cases[] = {
        {{"-q", "-l", "socket.arc"}, "",
         "\nError: Cannot open: socket.arc: a socket holds no archive\n", "a socket is no archive"},
        {{"-q", "-l", "empty.arc"}, "", no_archive,
         "a FIFO without a writer reads as empty instead of waiting for one"},
        {{"-q", "--test", "empty.arc"}, "", "Testing archive 'empty.arc'\n" + no_archive,
         "the same for --test"},
        {{"-q", "empty.arc"}, "", no_archive, "and for unpacking"},
        {{"-q", "-l", "-"}, "", no_archive, "nothing on standard input"},
        {{"-q", "-l", "-"}, "not an archive, and not copied any further", no_archive,
         "standard input that is no archive"},
        {{"-q", "-l", "/dev/zero"}, "", no_archive,
         "a device that never ends is refused by its first bytes, not copied"},
        {{"-q", "-a", "empty.arc", "a.txt"}, "",
         "\nError: Cannot open: empty.arc: only a regular file can be changed as an archive\n",
         "-a does not wait for a writer either"},
        {{"-q", "-d", "empty.arc", "a.txt"}, "",
         "\nError: Cannot open: empty.arc: only a regular file can be changed as an archive\n",
         "-d neither"},
        {{"-q", "-a", "-", "a.txt"}, archive,
         "\nError: Cannot open: -: standard input cannot be changed as an archive\n",
         "'-' cannot be written back"},
        {{"-q", "-d", "-", "a.txt"}, archive,
         "\nError: Cannot open: -: standard input cannot be changed as an archive\n",
         "nor can members be deleted from it"},
    };
    for (const Refusal& c : cases) {
        RunResult result = run(c.arguments, c.input);
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, 255) << c.why;
    }
    ::close(listener);
}

TEST_F(ArchiveInputTest, AnswersNoWhenStandardInputHoldsTheArchive) {
    // The file on disk is newer than the member: unpacking asks before replacing it.
    write_file(dir / "a.txt", "mine");
    // The / binds tighter than the +, so the path is complete before the quotes are put around it.
    ASSERT_EQ(std::system(("touch -d 2099-01-01 '" + dir / "a.txt" + "'").c_str()), 0);
    RunResult result = run({"-q", "-", "a.txt"}, archive);
    EXPECT_EQ(result.output,
              "A newer version of 'a.txt' already exists.\nDo you want it replaced (y/n)? n\n")
        << "the question is shown and answered no: its answer cannot come from the archive";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "a.txt"), "mine");

    // a.txt is still the newer file and the archive is sent again from its start, so only the
    // option can account for the different outcome.
    result = run({"-q", "--overwrite=always", "-", "a.txt"}, archive);
    EXPECT_EQ(result.output, "Unpacking file 'a.txt'\n") << "--overwrite=always needs no answer";
    EXPECT_EQ(read_file(dir / "a.txt"), "alpha alpha alpha\n");
}

}  // namespace
}  // namespace larvo
