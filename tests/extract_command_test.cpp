// The extract command run as a user runs it: the built binary, exact standard output and exit
// status, the files it leaves, and nothing written outside the directory it works in.
#include "commands/extract_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "front/command_line.h"
#include "support/archive_builder.h"
#include "support/codec_harness.h"
#include "support/test_support.h"

namespace larvo {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::RunResult;
using testing::TempDir;

constexpr std::uint32_t TIME = 1000000000;  // 2001-09-09 01:46:40 UTC
const std::string CRC_TAIL = "' has incorrect CRC\n";
// Typed out here in full, while the banner test joins BANNER_LINE and NOTICE_LINE, so a change to
// those constants still shows in UnpacksToStandardOutput.
const std::string BANNER =
    "TRAMEL Install Archiver Version 1.3\n"
    "larvo for Linux, an independent implementation of its archive format\n";

struct Member {
    std::string name;
    std::string content;
    // The default lets most tables give just a name and a content and still have a known time to
    // compare.
    std::uint32_t mod_time = TIME;
};

BuilderMember packed(const Member& m) {
    // Runs the real encoder, so method and CRC are those that belong to the stream. Tests that
    // want damage change the returned member afterwards; crc is set here, which makes
    // *members[i].crc valid in them.
    testing::Packed p = testing::pack_bytes(testing::bytes_of(m.content));
    return BuilderMember{
        .name = m.name,
        .method = p.method == Method::MethodFixed ? std::uint8_t{1} : std::uint8_t{0},
        .unpacked_size = static_cast<std::uint32_t>(m.content.size()),
        .mod_time = m.mod_time,
        .crc = p.crc,
        .data = p.stream};
}

// A member of the fixed-code method, laid out by hand: literals only, each a 0 bit and its eight
// bits, most significant first.
BuilderMember fixed_member(const std::string& name, const std::string& content) {
    std::vector<std::uint8_t> stream;
    unsigned bits = 0;
    unsigned count = 0;
    // Gathers bits from the top down and gives out a byte when eight are in. "A" is 0x41: a 0 flag
    // and 01000001 make 00100000 and a left-over 1, so the stream is 0x20 and, after padding,
    // 0x80.
    auto put = [&](unsigned value, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count == 8) {
                stream.push_back(static_cast<std::uint8_t>(bits));
                bits = count = 0;
            }
        }
    };
    for (unsigned char c : content) {
        put(0, 1);
        put(c, 8);
    }
    // The last byte is filled up with zero bits; at count 0 there is nothing open and no extra
    // byte is added. The text "fixed codes" has 11 characters, thus 99 bits: twelve whole bytes,
    // three bits over and five of padding.
    if (count > 0) put(0, 8 - count);
    return BuilderMember{.name = name,
                         .method = 1,
                         .unpacked_size = static_cast<std::uint32_t>(content.size()),
                         .mod_time = TIME,
                         .data = stream};
}

// Two overloads take members either ready built or still to be packed; callers write out the
// vector type to pick one of them.
ArchiveBuilder archive_of(const std::vector<BuilderMember>& members) {
    ArchiveBuilder builder;
    builder.members = members;
    return builder;
}

ArchiveBuilder archive_of(const std::vector<Member>& members) {
    std::vector<BuilderMember> built;
    for (const Member& m : members) built.push_back(packed(m));
    return archive_of(built);
}

// Every entry below `dir` with what identifies its state: kind, content or link target, time.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& skip = "") {
    std::map<std::string, std::string> entries;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        std::string path = it->path().string();
        // The added "/" keeps a neighbour whose name just begins like the skipped directory in the
        // snapshot. rfind from position 0 can match at the start alone, so it works as a prefix
        // test.
        if (!skip.empty() && (path == skip || path.rfind(skip + "/", 0) == 0)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                it.disable_recursion_pending();
            continue;
        }
        struct stat status {};
        ::lstat(path.c_str(), &status);
        // lstat describes a link itself, not what it points to. Mode and time are part of the
        // state, so a chmod or a new timestamp shows even when the bytes are the same.
        std::string state =
            std::to_string(status.st_mode) + " " + std::to_string(status.st_mtim.tv_sec) + " ";
        if (S_ISLNK(status.st_mode)) {
            state += "-> " + fs::read_symlink(path, ignored).string();
        } else if (S_ISREG(status.st_mode)) {
            state += testing::read_file(path);
        }
        entries[path.substr(dir.size())] = state;
    }
    return entries;
}

// Regular files below `dir` and their contents.
std::map<std::string, std::string> files_below(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_regular_file follows links, so a link to a file has to be shut out separately. Tests
        // rely on this: a path listed here is a real file. Empty directories do not appear, and
        // tests that care about them list the directory instead.
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            files[it->path().string().substr(dir.size() + 1)] = testing::read_file(it->path());
        }
    }
    return files;
}

std::int64_t mod_time_of(const std::string& path) {
    struct stat status {};
    // -1 stands for a missing file and equals none of the times used in these tests.
    if (::lstat(path.c_str(), &status) != 0) return -1;
    return status.st_mtim.tv_sec;
}

void set_mod_time(const std::string& path, std::int64_t seconds) {
    struct timespec times[2] = {};
    // The access time is left alone, and the nanoseconds of the modification time stay 0 from the
    // initialiser, so comparisons by whole seconds are exact. A link gets the time itself instead
    // of its target.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The archive and a file that must never change lie beside the directory that larvo works in.
class ExtractTest : public ::testing::Test {
  protected:
    // googletest calls this before each test. No archive is made here, which
    // ReportsAMissingArchiveByName counts on; outside.txt gets a fixed time so that a later write
    // to it shows in the snapshot.
    void SetUp() override {
        fs::create_directory(work);
        testing::write_file(root / "outside.txt", "outside");
        set_mod_time(root / "outside.txt", TIME);
    }

    // Replaces whatever archive an earlier call left, so a loop can call it once per case.
    void make(const ArchiveBuilder& builder) { testing::write_file(archive, builder.bytes()); }

    // Runs larvo in `work` with the options, the archive and the names. Whatever happens, nothing
    // outside `work` may change.
    RunResult extract(const std::vector<std::string>& options,
                      const std::vector<std::string>& names = {}, const std::string& input = "",
                      bool quiet = true) {
        std::vector<std::string> arguments;
        if (quiet) arguments.push_back("-q");
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive);
        arguments.insert(arguments.end(), names.begin(), names.end());
        // Taken after the archive has been written and before the run. The archive lies outside
        // work, so the comparison also covers that extracting leaves it as it was.
        auto before = snapshot(root.path(), work);
        RunResult result =
            testing::run_larvo(arguments, {.working_directory = work, .input = input});
        EXPECT_EQ(snapshot(root.path(), work), before)
            << "nothing outside the target directory changes";
        return result;
    }

    // Cases in a loop need this: a file left by the case before would carry the member's own time,
    // and the next case would skip it in silence.
    void clear_work() {
        fs::remove_all(work);
        fs::create_directory(work);
    }

    TempDir root;
    std::string work = root / "work";
    // work and archive are built from root and must stay declared after it.
    std::string archive = root / "arc.pak";
};

std::string unpacking(const std::string& path) {
    return "Unpacking file '" + path + "'\n";
}

std::string not_found(const std::string& name) {
    return "Warning: file \"" + name + "\" not in archive\n";
}

// Text to the letter, with the empty line in front and the double spaces around the quoted path.
std::string crc_error(const std::string& path) {
    return "\nError: Warning: file  '" + path + "'  has incorrect CRC\n";
}

// The name is given as stored, backslashes included, whereas unpacking() takes the path after
// conversion: "..\win.txt" here, "src/a.txt" there.
std::string unsafe(const std::string& name) {
    return "Warning: file '" + name + "' has an unsafe path and was not unpacked\n";
}

// Two members named readme.txt (the first wins by name; the second meets the first's file, with
// the same time, and is skipped), and one member of each method.
ArchiveBuilder selection_archive() {
    ArchiveBuilder builder = archive_of(std::vector<Member>{
        {"readme.txt", "first readme, first readme"},
        {"b.dat", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb data"},
        {"readme.txt", "second readme"},
    });
    builder.members.push_back(fixed_member("c.txt", "fixed codes"));
    return builder;
}

struct SelectionCase {
    std::vector<std::string> names;
    std::string output;
    std::map<std::string, std::string> files;
    const char* why;
};

TEST_F(ExtractTest, SelectsMembersByName) {
    const std::string first = "first readme, first readme";
    const std::string b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb data";
    // clang-format off
    const SelectionCase cases[] = {
        {{}, unpacking("readme.txt") + unpacking("b.dat") + unpacking("c.txt"),
         {{"readme.txt", first}, {"b.dat", b}, {"c.txt", "fixed codes"}},
         "all members in directory order; the second readme.txt meets an equal time: silent"},
        {{"README.TXT"}, unpacking("readme.txt"), {{"readme.txt", first}},
         "case-insensitive match; the first member of a name wins"},
        {{"read"}, not_found("read"), {}, "the length must be equal: no prefix match"},
        {{"b.dat", "B.DAT"}, unpacking("b.dat"), {{"b.dat", b}},
         "a name requested twice meets its own file the second time: equal time, silent"},
        {{"*.txt"}, unpacking("readme.txt") + unpacking("c.txt"),
         {{"readme.txt", first}, {"c.txt", "fixed codes"}},
         "a pattern selects every member it matches; the second readme.txt meets an equal time"},
        {{"*.zip", "??.dat"}, not_found("*.zip") + not_found("??.dat"), {},
         "a pattern that matches no member is reported like a name"},
        {{"*.*"}, unpacking("readme.txt") + unpacking("b.dat") + unpacking("c.txt"),
         {{"readme.txt", first}, {"b.dat", b}, {"c.txt", "fixed codes"}},
         "\"*.*\" selects every member"},
        {{"c.txt", "src\\b.dat", "b.dat"},
         unpacking("c.txt") + not_found("src\\b.dat") + unpacking("b.dat"),
         {{"c.txt", "fixed codes"}, {"b.dat", b}},
         "names in list order; the directory is part of the name; the warning is no error"},
    };
    // clang-format on
    make(selection_archive());
    for (const SelectionCase& c : cases) {
        clear_work();
        RunResult result = extract({}, c.names);
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, 0) << c.why;
        // The whole map is compared, so a file too many fails as well as one missing.
        EXPECT_EQ(files_below(work), c.files) << c.why;
        for (const auto& [path, content] : c.files) {
            EXPECT_EQ(mod_time_of(work + "/" + path), TIME) << c.why << ": time of " << path;
        }
    }
}

TEST_F(ExtractTest, PrintsTheBannerUnlessQuietButTheProgressLinesAlways) {
    make(archive_of(std::vector<Member>{{"a.txt", "aaa"}}));
    // Passing false drops -q, the one place in these tests where extract() lets the banner
    // through.
    RunResult result = extract({}, {}, "", false);
    EXPECT_EQ(result.output, std::string(BANNER_LINE) + NOTICE_LINE + unpacking("a.txt"));
    EXPECT_EQ(result.status, 0);
}

struct PathCase {
    std::vector<std::string> options;
    std::string member;
    std::vector<std::string> directories;  // made in the working directory first
    std::string output;
    int status;
    std::string created;  // the file expected, relative to the working directory; "" none
    const char* why;
};

// The -p text and the member's path are joined as plain text: out and a.txt give outa.txt, out/
// and a.txt give out/a.txt. With -r the directory of the member goes, and so does what follows the
// last separator of the option text: out/old and src\a.txt give out/a.txt. In d: there is no
// separator to cut at, and the text stays, which gives d:a.txt.
TEST_F(ExtractTest, FormsOutputPathsFromTheOptions) {
    // clang-format off
    const PathCase cases[] = {
        {{"-pout/"}, "a.txt", {"out"}, unpacking("out/a.txt"), 0, "out/a.txt",
         "-p with a trailing separator"},
        {{"-pout"}, "a.txt", {}, unpacking("outa.txt"), 0, "outa.txt",
         "-p without one: the texts run together"},
        {{"-pout\\"}, "a.txt", {"out"}, unpacking("out/a.txt"), 0, "out/a.txt",
         "a backslash in the -p text is a separator"},
        {{"-p"}, "a.txt", {}, unpacking("a.txt"), 0, "a.txt", "an empty -p changes nothing"},
        {{"-rout/old"}, "src\\a.txt", {"out"}, unpacking("out/a.txt"), 0, "out/a.txt",
         "-r replaces the member's directory and the last component of its text"},
        {{"-r"}, "src\\a.txt", {}, unpacking("a.txt"), 0, "a.txt",
         "an empty -r unpacks the file name alone into the current directory"},
        {{"-rd:"}, "src\\a.txt", {}, unpacking("d:a.txt"), 0, "d:a.txt",
         "a drive-like -r text is taken as typed"},
        {{"-rd:\\sub\\"}, "src\\a.txt", {"d:", "d:/sub"}, unpacking("d:/sub/a.txt"), 0,
         "d:/sub/a.txt", "-r with drive and directory"},
        {{"-pout/", "-rnew/"}, "src\\a.txt", {"new"}, unpacking("new/a.txt"), 0, "new/a.txt",
         "-r wins over -p"},
        {{}, "src\\a.txt", {"src"}, unpacking("src/a.txt"), 0, "src/a.txt",
         "a backslash in a member name leads into an existing directory"},
        {{}, "src\\sub\\a.txt", {}, unpacking("src/sub/a.txt"), 0, "src/sub/a.txt",
         "the member's missing directories are made inside the target"},
        {{"-pmissing/deeper/"}, "a.txt", {}, unpacking("missing/deeper/a.txt"), 0,
         "missing/deeper/a.txt", "a missing -p directory is made, with its parents"},
        {{"-rnew/"}, "src\\a.txt", {}, unpacking("new/a.txt"), 0, "new/a.txt",
         "a missing -r directory is made; the member's own is dropped"},
        {{}, "a\x1b[2J.txt", {}, unpacking("a?[2J.txt"), 0, "a\x1b[2J.txt",
         "control bytes of a name are not sent to the terminal"},
    };
    // clang-format on
    for (const PathCase& c : cases) {
        clear_work();
        // Made one by one in list order, so a parent has to come before its child, as d: before
        // d:/sub.
        for (const std::string& d : c.directories) fs::create_directory(work + "/" + d);
        make(archive_of(std::vector<Member>{{c.member, "content"}}));
        RunResult result = extract(c.options);
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, c.status) << c.why;
        std::map<std::string, std::string> expected;
        if (!c.created.empty()) expected[c.created] = "content";
        EXPECT_EQ(files_below(work), expected) << c.why;
        // Where no directory was prepared, the target must gain a single entry: the file itself or
        // the topmost directory made for it, such as src for src/sub/a.txt. Nothing else may turn
        // up, empty directories included.
        if (c.directories.empty()) {
            EXPECT_EQ(testing::list_directory(work).size(), expected.size())
                << c.why << ": no directory appears";
        }
    }
}

struct ExistingCase {
    std::int64_t existing_time;
    mode_t mode;
    std::string input;
    std::string output;
    bool replaced;
    const char* why;
};

// There is no newline after the question and the piped answer is not echoed, so the next message
// follows on the same line of the expected output.
const std::string NEWER_Q =
    "A newer version of 'a.txt' already exists.\nDo you want it replaced (y/n)? ";
const std::string READ_ONLY_Q =
    "The file 'a.txt' is marked as read-only.\nDo you want it replaced (y/n)? ";

// Two checks run one after the other. The read-only question comes first; after a y the times are
// compared as for a writable file, so an equal time still skips the member without another word.
// "Yes" counts like "y", while an empty line or the end of input counts as no.
TEST_F(ExtractTest, AsksBeforeReplacingNewerOrReadOnlyFiles) {
    const ExistingCase cases[] = {
        {TIME, 0644, "", "", false, "equal time: skipped without a word"},
        {TIME - 60, 0644, "", unpacking("a.txt"), true, "older: replaced without asking"},
        {TIME + 60, 0644, "y\n", NEWER_Q + unpacking("a.txt"), true, "newer, answered y"},
        {TIME + 60, 0644, "Yes\n", NEWER_Q + unpacking("a.txt"), true, "newer, answered Yes"},
        {TIME + 60, 0644, "n\n", NEWER_Q, false, "newer, answered n"},
        {TIME + 60, 0644, "\n", NEWER_Q, false, "newer, an empty answer"},
        {TIME + 60, 0644, "", NEWER_Q, false, "newer, at the end of input"},
        {TIME - 60, 0444, "y\n", READ_ONLY_Q + unpacking("a.txt"), true, "read-only answered y"},
        {TIME - 60, 0444, "n\n", READ_ONLY_Q, false, "read-only answered n: left alone"},
        {TIME, 0444, "y\n", READ_ONLY_Q, false,
         "read-only answered y, then the equal time skips it"},
    };
    make(archive_of(std::vector<Member>{{"a.txt", "new content"}}));
    for (const ExistingCase& c : cases) {
        clear_work();
        std::string path = work + "/a.txt";
        // Content, mode and time are set in this order: a file of mode 0444 could not be opened
        // for writing afterwards by an ordinary user, and writing would move the time again.
        testing::write_file(path, "old");
        ::chmod(path.c_str(), c.mode);
        set_mod_time(path, c.existing_time);
        RunResult result = extract({}, {}, c.input);
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(testing::read_file(path), c.replaced ? "new content" : "old") << c.why;
        // A refused file keeps its time too; a replaced one takes the member's, so the next run
        // would find an equal time and skip it.
        EXPECT_EQ(mod_time_of(path), c.replaced ? TIME : c.existing_time) << c.why;
    }
}

TEST_F(ExtractTest, ReadsEachAnswerFromItsOwnLine) {
    // Three newer files: the first answer line is longer than nine characters, so its rest is
    // the second answer; the third comes from the next line.
    make(archive_of(std::vector<Member>{{"a", "new a"}, {"b", "new b"}, {"c", "new c"}}));
    for (const char* name : {"a", "b", "c"}) {
        testing::write_file(work + "/" + name, "old");
        set_mod_time(work + "/" + name, TIME + 1);
    }
    // Nine characters are read for a, "yesyesyes", which is a y. The rest of that line, "n",
    // answers for b, and "yo" from the next line is again a y, for c.
    RunResult result = extract({}, {}, "yesyesyesn\r\nyo\r\n");
    auto question = [](const std::string& name) {
        return "A newer version of '" + name + "' already exists.\nDo you want it replaced (y/n)? ";
    };
    EXPECT_EQ(result.output,
              question("a") + unpacking("a") + question("b") + question("c") + unpacking("c"));
    EXPECT_EQ(files_below(work),
              (std::map<std::string, std::string>{{"a", "new a"}, {"b", "old"}, {"c", "new c"}}));
}

TEST_F(ExtractTest, ShowsTheQuestionBeforeWaitingForTheAnswer) {
    // The answer is typed only once the question is on the screen; a question left in a buffer
    // would leave both sides waiting for each other.
    make(archive_of(std::vector<Member>{{"a.txt", "new content"}}));
    testing::write_file(work + "/a.txt", "old");
    set_mod_time(work + "/a.txt", TIME + 1);
    // One pipe for each direction, so that the test can hold back the answer until it has read the
    // question.
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        ::close(to_child[1]);
        ::close(from_child[0]);
        // Distinct codes tell a failed chdir or exec from larvo's own exit status; _exit leaves
        // without flushing the buffers copied from the test process.
        if (::chdir(work.c_str()) != 0) ::_exit(121);
        char* argv[] = {const_cast<char*>(LARVO_BINARY), const_cast<char*>("-q"), archive.data(),
                        nullptr};
        // A fixed environment keeps the time zone and language of the machine out of the run.
        char* envp[] = {const_cast<char*>("TZ=UTC"), const_cast<char*>("LC_ALL=C"), nullptr};
        ::execve(LARVO_BINARY, argv, envp);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    std::string output;
    char buffer[256];
    // Reads until the length of the question has come in, as a pipe may deliver it in pieces. The
    // parent has closed its copies of the child's ends above; if it still held the writing end,
    // read would wait forever instead of returning 0 once the child exits.
    while (output.size() < NEWER_Q.size()) {
        ssize_t got = ::read(from_child[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(output, NEWER_Q) << "the whole question is shown while the answer is awaited";
    ::signal(SIGPIPE, SIG_IGN);
    // Sent after the question has arrived. SIGPIPE is ignored so that a child that has already
    // gone makes this write fail with an error instead of ending the test process.
    ASSERT_EQ(::write(to_child[1], "y\n", 2), 2);
    ::close(to_child[1]);
    for (ssize_t got; (got = ::read(from_child[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(output, NEWER_Q + unpacking("a.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ExtractTest, SetsTheMembersTimeInWholeSeconds) {
    // 0x80000000 and 0xF0000000 have the top bit set: read as signed they would land before 1970,
    // so they tell an unsigned reading from a signed one. 0x80000000 must come out as 2147483648.
    const std::uint32_t times[] = {0, 1, TIME, 0x7FFFFFFF, 0x80000000, 0xF0000000};
    std::vector<Member> members;
    for (std::uint32_t t : times) members.push_back({"t" + std::to_string(t), "x", t});
    make(archive_of(members));
    RunResult result = extract({});
    EXPECT_EQ(result.status, 0) << result.output;
    for (std::uint32_t t : times) {
        EXPECT_EQ(mod_time_of(work + "/t" + std::to_string(t)), std::int64_t{t})
            << "the time is read as an unsigned 32-bit number of seconds";
    }
}

struct FailureCase {
    // A function instead of a finished builder, because the cases alter fields after the members
    // have been packed, and some need the layout to compute an offset.
    std::function<ArchiveBuilder()> archive;
    std::string output;
    int status;
    std::map<std::string, std::string> files;
    const char* why;
};

TEST_F(ExtractTest, GoesOnPastDamagedMembersAndPassesOverMissingData) {
    // clang-format off
    const FailureCase cases[] = {
        {[] {
             ArchiveBuilder b = archive_of(std::vector<Member>{{"empty", ""}, {"a", "aaaa"}});
             // An unpacked size of 0 is enough to create the file; neither the missing data nor
             // the wrong CRC set below matters then.
             b.members[0].data.clear();
             b.members[0].crc = 0x12345678;
             return b;
         },
         unpacking("empty") + unpacking("a"), 0, {{"empty", ""}, {"a", "aaaa"}},
         "an empty member: created empty, no CRC message whatever its CRC"},
        {[] {
             ArchiveBuilder b = archive_of(std::vector<Member>{{"x.dat", "some data"}, {"b", "b"}});
             b.members[0].crc = *b.members[0].crc ^ 1;
             return b;
         },
         unpacking("x.dat") + crc_error("x.dat") + unpacking("b"), 255,
         {{"x.dat", "some data"}, {"b", "b"}},
         "a CRC mismatch: the output stays for salvage, the later members are unpacked"},
        {[] {
             ArchiveBuilder b =
                 archive_of(std::vector<Member>{{"x.dat", "some data"}, {"c", "cc"}});
             // The record keeps the CRC and size of the real stream, so the decoder meets bytes
             // that do not belong to them. The output ends up empty, but the file is still made.
             b.members[0].data = {0xFF, 0xFF, 0xFF, 0xFF};
             return b;
         },
         unpacking("x.dat") + crc_error("x.dat") + unpacking("c"), 255,
         {{"x.dat", ""}, {"c", "cc"}},
         "member data the decoder refuses is told like a CRC failure, and the next one follows"},
        {[] {
             ArchiveBuilder b = archive_of(std::vector<Member>{{"far", "far"}, {"a", "aaaa"}});
             b.members[0].data_offset = 0xFFFFFF00;
             return b;
         },
         unpacking("a"), 0, {{"a", "aaaa"}}, "a data_offset beyond the end: skipped silently"},
        {[] {
             ArchiveBuilder b = archive_of(std::vector<Member>{{"a", "aaaa"}, {"end", "end"}});
             // The size is taken before the offset is changed; it is one past the last byte, the
             // first offset at which no data can start.
             b.members[1].data_offset = static_cast<std::uint32_t>(b.bytes().size());
             return b;
         },
         unpacking("a"), 0, {{"a", "aaaa"}}, "a data_offset at the end of the file: skipped"},
        {[] {
             // The record points into the directory and claims far more than the file holds.
             ArchiveBuilder b = archive_of(std::vector<Member>{{"big", "big"}});
             b.members[0].unpacked_size = 1000000;
             // Together with the size of 1000000 this makes the decoder run out of bytes before
             // the output is complete.
             b.members[0].data_offset = b.data_position(0) + 8;
             return b;
         },
         unpacking("big") + crc_error("big"), 255, {}, "data that runs out fails the run"},
    };
    // clang-format on
    for (const FailureCase& c : cases) {
        clear_work();
        make(c.archive());
        RunResult result = extract({});
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, c.status) << c.why;
        std::map<std::string, std::string> files = files_below(work);
        for (const auto& [path, content] : c.files) {
            EXPECT_EQ(files[path], content) << c.why << ": " << path;
            // Damaged output is kept for salvage, but never with the member's time: a second run
            // must not take it for the member, unpacked already.
            const bool damaged = result.output.find(crc_error(path)) != std::string::npos;
            // Ties the time to the outcome in both directions: an intact file must have the
            // member's time, a damaged one must not.
            EXPECT_EQ(mod_time_of(work + "/" + path) == TIME, !damaged) << c.why << ": " << path;
        }
    }
}

TEST_F(ExtractTest, ReportsAMissingArchiveByName) {
    RunResult result = extract({});
    EXPECT_EQ(result.output, "\nError: Archive file does not exist: " + archive + "\n");
    EXPECT_EQ(result.status, 255);
}

struct HostileCase {
    std::vector<std::string> names;  // member names, each with the content "evil"
    std::vector<std::string> options;
    std::string output;
    int status;
    std::map<std::string, std::string> files;
    const char* why;
};

// Leading separators and drive prefixes are taken off repeatedly until a relative path is left:
// c:/d:\x.txt loses c:, the slash, d: and the backslash. A ".." component is not repaired; the
// member is refused. The joined path counts as well: neither -p. nor ./x holds "..", yet together
// they give ../x. The name with a NUL byte is built with its length, 5, because from the pointer
// alone the string would end after "..".
TEST_F(ExtractTest, NeverWritesOutsideTheTarget) {
    const std::string outside = root / "outside.txt";
    // The same path without its leading slash, thus a deep path below work: /a/outside.txt would
    // be unpacked as work/a/outside.txt.
    const std::string into_outside = outside.substr(1);
    // clang-format off
    const HostileCase cases[] = {
        {{"/abs.txt", "\\back.txt", "//two.txt"}, {},
         unpacking("abs.txt") + unpacking("back.txt") + unpacking("two.txt"), 0,
         {{"abs.txt", "evil"}, {"back.txt", "evil"}, {"two.txt", "evil"}},
         "absolute names are unpacked relative to the target"},
        {{outside}, {}, unpacking(into_outside), 0, {{into_outside, "evil"}},
         "the absolute name of a real file outside: unpacked below the target instead"},
        {{"c:\\drive.txt", "c:bare.txt", "c:/d:\\x.txt"}, {},
         unpacking("drive.txt") + unpacking("bare.txt") + unpacking("x.txt"), 0,
         {{"drive.txt", "evil"}, {"bare.txt", "evil"}, {"x.txt", "evil"}},
         "drive names are unpacked relative to the target"},
        {{"..", "../up.txt", "a/../../b.txt", "sub/..", "..\\win.txt", "c:..\\d.txt", "ok.txt"},
         {},
         unsafe("..") + unsafe("../up.txt") + unsafe("a/../../b.txt") + unsafe("sub/..") +
             unsafe("..\\win.txt") + unsafe("c:..\\d.txt") + unpacking("ok.txt"),
         255, {{"ok.txt", "evil"}},
         "\"..\" anywhere: refused one by one, the others unpacked, status 255 at the end"},
        {{"../up.txt"}, {"-rout/"}, unsafe("../up.txt"), 255, {}, "refused with -r as well"},
        {{"./x"}, {"-p."}, unsafe("./x"), 255, {}, "\"-p.\" and \"./x\" would make \"../x\""},
        {{std::string("..\0/x", 5)}, {}, unsafe(".."), 255, {},
         "the name ends at a NUL byte, as the DOS program read it"},
    };
    // clang-format on
    for (const HostileCase& c : cases) {
        clear_work();
        std::vector<Member> members;
        for (const std::string& name : c.names) members.push_back({name, "evil"});
        make(archive_of(members));
        RunResult result = extract(c.options);
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, c.status) << c.why;
        EXPECT_EQ(files_below(work), c.files) << c.why;
        EXPECT_EQ(testing::read_file(outside), "outside") << c.why;
    }
}

TEST_F(ExtractTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    // A time far ahead makes every planted link older than the member, so it is replaced
    // without a question.
    const std::uint32_t future = 0xF0000000;
    make(archive_of(std::vector<Member>{{"evil", "evil", future}, {"dangling", "evil", future}}));
    // One link leads to a file that exists, the other to a name that does not. Opened for writing,
    // the first would overwrite outside.txt and the second would create a file beside work.
    ASSERT_EQ(::symlink("../outside.txt", (work + "/evil").c_str()), 0);
    ASSERT_EQ(::symlink("../created-outside.txt", (work + "/dangling").c_str()), 0);
    RunResult result = extract({});
    EXPECT_EQ(result.output, unpacking("evil") + unpacking("dangling"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::read_file(root / "outside.txt"), "outside");
    EXPECT_FALSE(testing::file_exists(root / "created-outside.txt"));
    // files_below() leaves links out, so finding both names here shows that regular files have
    // taken the links' place.
    EXPECT_EQ(files_below(work),
              (std::map<std::string, std::string>{{"evil", "evil"}, {"dangling", "evil"}}));
    EXPECT_EQ(mod_time_of(work + "/evil"), std::int64_t{future});
}

TEST_F(ExtractTest, RefusesTruncatedArchives) {
    // The directory lies at the end, so whatever a cut removes, the archive is refused before
    // anything is unpacked.
    ArchiveBuilder builder =
        archive_of(std::vector<Member>{{"a.txt", "aaaa aaaa aaaa"}, {"b.txt", "bbbb cccc dddd"}});
    std::vector<std::uint8_t> full = builder.bytes();
    // The directory begins where the data of the last member ends. The cuts fall around byte 16,
    // where the data begin, at the start of the second member, at and just inside the directory,
    // and one byte before the end.
    const std::size_t directory = builder.data_position(1) + builder.members[1].data.size();
    const std::size_t cuts[] = {
        0, 1, 15, 16, 17, builder.data_position(1), directory, directory + 1, full.size() - 1};
    for (std::size_t length : cuts) {
        clear_work();
        testing::write_file(archive,
                            std::vector<std::uint8_t>(full.begin(), full.begin() + length));
        RunResult result = extract({});
        EXPECT_EQ(result.output, "\nError: Invalid archive file\n") << "cut at " << length;
        EXPECT_EQ(result.status, 255) << "cut at " << length;
        EXPECT_TRUE(testing::list_directory(work).empty()) << "cut at " << length;
    }
}

TEST_F(ExtractTest, EndsWithTheCrcMessageOnCutMemberData) {
    const std::string content = "the quick brown fox jumps over the lazy dog, twice: the quick";
    BuilderMember whole = packed({"fox.txt", content});
    for (std::size_t keep = 0; keep < whole.data.size(); ++keep) {
        clear_work();
        BuilderMember cut = whole;
        // The builder sets the directory after the shortened data, so the archive itself is in
        // order, unlike in the test above, and the fault shows up while the member is decoded. The
        // record keeps the CRC taken before the cut.
        cut.data.resize(keep);
        make(archive_of(std::vector<BuilderMember>{cut}));
        RunResult result = extract({});
        EXPECT_EQ(result.output, unpacking("fox.txt") + crc_error("fox.txt"))
            << "data cut to " << keep << " bytes";
        EXPECT_EQ(result.status, 255);
    }
}

TEST_F(ExtractTest, FlippedBitsEndWithTheCrcMessageOrDecode) {
    const std::string content = "hello hello hello, world; hello again";
    const BuilderMember members[] = {packed({"m.txt", content}), fixed_member("m.txt", content)};
    for (const BuilderMember& member : members) {
        // One bit in every byte, a different one from byte to byte.
        for (std::size_t byte = 0; byte < member.data.size(); ++byte) {
            // byte * 3 % 8 goes 0, 3, 6, 1, 4, 7, 2, 5 and starts over, so within eight bytes each
            // bit position gets its turn, with one program run per byte instead of eight.
            const std::size_t bit = byte * 8 + (byte * 3) % 8;
            clear_work();
            BuilderMember flipped = member;
            flipped.data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            // fixed_member() sets no CRC. It is filled in from the bytes before the flip, so that
            // the damage cannot slip into the recorded CRC as well.
            flipped.crc = member.crc.value_or(testing::reference_crc32(member.data));
            make(archive_of(std::vector<BuilderMember>{flipped}));
            RunResult result = extract({});
            std::string where =
                "method " + std::to_string(member.method) + ", bit " + std::to_string(bit);
            // A flip may go unnoticed or be caught; both are accepted, but nothing in between: no
            // crash, no other message and no other status.
            if (result.status == 0) {
                EXPECT_EQ(result.output, unpacking("m.txt")) << where;
            } else {
                EXPECT_EQ(result.status, 255) << where;
                EXPECT_EQ(result.output, unpacking("m.txt") + crc_error("m.txt")) << where;
            }
            EXPECT_EQ(mod_time_of(work + "/m.txt") == TIME, result.status == 0)
                << where << ": only an intact member gets its time";
        }
    }
}


std::string overlapping(const std::string& name) {
    return "Warning: file '" + name +
           "' shares its data with another member and was not unpacked\n";
}

// A member stored with DOS separators is named the Linux way too, alone or by a pattern.
TEST_F(ExtractTest, SelectsMembersByLinuxPathsAndPatterns) {
    // The stored backslash and a typed slash count as the same separator, and the files land below
    // a directory setup that larvo makes itself.
    make(archive_of(std::vector<Member>{
        {"setup\\install.bat", "install"}, {"setup\\readme.txt", "readme"}, {"other.bat", "o"}}));
    const SelectionCase cases[] = {
        {{"setup/install.bat"}, unpacking("setup/install.bat"),
         {{"setup/install.bat", "install"}}, "\"/\" in a typed name matches the stored \"\\\""},
        {{"SETUP/*.BAT"}, unpacking("setup/install.bat"), {{"setup/install.bat", "install"}},
         "a pattern with a directory, in another case"},
        {{"*.bat"}, unpacking("setup/install.bat") + unpacking("other.bat"),
         {{"setup/install.bat", "install"}, {"other.bat", "o"}},
         "\"*\" runs across directories, as in other archivers"},
    };
    for (const SelectionCase& c : cases) {
        clear_work();
        RunResult result = extract({}, c.names);
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(files_below(work), c.files) << c.why;
    }
    // A quoted pattern reaches larvo as typed; a file on disk that it would match is no member.
    clear_work();
    testing::write_file(work + "/disk.bat", "on disk");
    RunResult result = extract({}, {"*.bat"});
    EXPECT_EQ(result.output, unpacking("setup/install.bat") + unpacking("other.bat"));
}

// --stdout: the members' bytes and nothing else on standard output, the messages on standard
// error, no file written; a damaged member still fails the run.
TEST_F(ExtractTest, UnpacksToStandardOutput) {
    ArchiveBuilder builder = archive_of(std::vector<Member>{
        {"a.txt", "first member\n"}, {"dir\\b.txt", "second member\n"}, {"bad", "bad bytes"}});
    // The last member is damaged, so the case without names shows that its bytes come out before
    // the failure is reported.
    builder.members[2].crc = *builder.members[2].crc ^ 1;
    make(builder);
    struct StdoutCase {
        std::vector<std::string> arguments;
        std::string output;
        std::string errors;
        int status;
        const char* why;
    };
    // In the first case b.txt is not found because the member is stored as dir\b.txt, and a plain
    // name must include the directory; the pattern *.txt reaches it all the same.
    const StdoutCase cases[] = {
        {{"--stdout", archive, "b.txt", "a.txt"}, "first member\n",
         BANNER + not_found("b.txt"), 0, "the selected members only; the warning on stderr"},
        {{"--stdout", archive, "dir/b.txt", "A.TXT"}, "second member\nfirst member\n", BANNER, 0,
         "in the order asked for; the banner goes to standard error"},
        {{"-q", "--stdout", archive, "*.txt"}, "first member\nsecond member\n", "", 0,
         "a pattern; -q keeps standard error quiet too"},
        {{"-q", "--stdout", archive}, "first member\nsecond member\nbad bytes",
         crc_error("bad"), 255, "a CRC failure still fails the run, after the bytes"},
    };
    for (const StdoutCase& c : cases) {
        clear_work();
        // Calls run_larvo directly, since the two streams have to be captured apart.
        RunResult result = testing::run_larvo(
            c.arguments, {.working_directory = work, .input = "", .separate_errors = true});
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.errors, c.errors) << c.why;
        EXPECT_EQ(result.status, c.status) << c.why;
        EXPECT_TRUE(testing::list_directory(work).empty()) << c.why << ": no file written";
    }
}

// A planted symbolic link at any directory component of a member's path: the member is refused,
// nothing is written through the link, and the other members are unpacked.
TEST_F(ExtractTest, FollowsNoLinkOnTheWayToTheFile) {
    struct LinkCase {
        std::string link;    // where the link is planted, below the target
        std::string points;  // what it points to
        std::string member;
        const char* why;
    };
    // Relative link targets start from the directory that holds the link: .. in work and ../.. in
    // work/real both lead to the parent of work, where extract() would notice a new file. The
    // third link stays inside the target and is refused just the same, so the rule is about links
    // as such, not about where they lead.
    const LinkCase cases[] = {
        {"sub", "..", "sub\\planted", "a link to the parent as the first directory"},
        {"real/deeper", "../..", "real\\deeper\\planted", "a link as the second directory"},
        {"inside", "real", "inside\\planted", "a link to a directory inside the target"},
        {"abs", "/tmp", "abs\\planted", "a link to an absolute directory"},
        {"sub", "..", "./sub\\planted", "a link behind a \".\" component"},
    };
    for (const LinkCase& c : cases) {
        clear_work();
        // Present in each case, as the second one plants its link inside it and the third one
        // points to it.
        fs::create_directory(work + "/real");
        ASSERT_EQ(::symlink(c.points.c_str(), (work + "/" + c.link).c_str()), 0) << c.why;
        make(archive_of(std::vector<Member>{{c.member, "evil"}, {"ok.txt", "fine"}}));
        RunResult result = extract({});
        EXPECT_EQ(result.output, unsafe(c.member) + unpacking("ok.txt")) << c.why;
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(files_below(work), (std::map<std::string, std::string>{{"ok.txt", "fine"}}))
            << c.why;
        // The snapshot in extract() covers the temporary root alone, so the link to /tmp needs a
        // check of its own.
        EXPECT_FALSE(testing::file_exists("/tmp/planted")) << c.why;
    }
    // The user's own -p text is followed as typed, links and all.
    clear_work();
    fs::create_directory(work + "/real");
    ASSERT_EQ(::symlink("real", (work + "/mine").c_str()), 0);
    make(archive_of(std::vector<Member>{{"a.txt", "aaa"}}));
    RunResult result = extract({"-pmine/"});
    EXPECT_EQ(result.output, unpacking("mine/a.txt"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::read_file(work + "/real/a.txt"), "aaa");
}

// Members whose names name no file, or name a directory that exists, are refused one by one.
TEST_F(ExtractTest, RefusesNamesWithoutAFileAndGoesOn) {
    // Needed for the member named dir, whose path is then taken by a directory; the other refused
    // names leave no file name once separators, drives and "." are set aside.
    fs::create_directory(work + "/dir");
    make(archive_of(std::vector<Member>{
        {".", "x"}, {"/", "x"}, {"c:", "x"}, {"a\\", "x"}, {"", "x"}, {"dir", "x"}, {"ok", "ok"}}));
    RunResult result = extract({});
    EXPECT_EQ(result.output, unsafe(".") + unsafe("/") + unsafe("c:") + unsafe("a\\") +
                                 unsafe("") + unsafe("dir") + unpacking("ok"));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(files_below(work), (std::map<std::string, std::string>{{"ok", "ok"}}));
    EXPECT_TRUE(fs::is_directory(work + "/dir"));
}

// A read-only file answered y is replaced, not changed: a hard link to it from outside the
// target keeps its bytes and its mode.
TEST_F(ExtractTest, ReplacesARepliedReadOnlyFileWithoutTouchingItsHardLinks) {
    const std::string outside = root / "linked.txt";
    testing::write_file(outside, "outside bytes");
    ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
    // Both names now lead to one inode, so writing into a.txt, or a chmod to make it writable,
    // would change linked.txt as well. Leaving linked.txt alone takes a new file put in place of
    // the old name.
    ASSERT_EQ(::link(outside.c_str(), (work + "/a.txt").c_str()), 0);
    // Older than the member, so the y is followed by the replacement; with an equal time the
    // member would be skipped.
    set_mod_time(outside, TIME - 10);
    make(archive_of(std::vector<Member>{{"a.txt", "member bytes"}}));
    RunResult result = testing::run_larvo({"-q", archive}, {.working_directory = work, .input = "y\n"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, READ_ONLY_Q + unpacking("a.txt"));
    EXPECT_EQ(testing::read_file(work + "/a.txt"), "member bytes");
    EXPECT_EQ(testing::read_file(outside), "outside bytes");
    struct stat status {};
    ASSERT_EQ(::stat(outside.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
}

// A damaged member never takes the place of a good file; without one, its output stays for
// salvage, but a second run neither passes over it nor reports success.
TEST_F(ExtractTest, ADamagedMemberLosesNoFileAndIsNeverTakenForDone) {
    ArchiveBuilder damaged = archive_of(std::vector<Member>{{"x.dat", "some data"}});
    damaged.members[0].crc = *damaged.members[0].crc ^ 1;
    make(damaged);

    // This copy is older than the member and writable, so an intact member would replace it
    // without asking. Here it must survive, so the output has to be checked under another name
    // before it may take the place of x.dat.
    testing::write_file(work + "/x.dat", "the good copy");
    set_mod_time(work + "/x.dat", TIME - 10);
    RunResult result = extract({});
    EXPECT_EQ(result.output, unpacking("x.dat") + crc_error("x.dat"));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(testing::read_file(work + "/x.dat"), "the good copy");
    EXPECT_EQ(mod_time_of(work + "/x.dat"), TIME - 10);
    EXPECT_EQ(testing::list_directory(work), std::vector<std::string>{"x.dat"})
        << "no temporary file is left";

    clear_work();
    result = extract({});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(testing::read_file(work + "/x.dat"), "some data") << "kept for salvage";
    EXPECT_NE(mod_time_of(work + "/x.dat"), TIME);
    // The salvage got the time of writing, which is later than TIME, so larvo takes it for a newer
    // version and asks. Had it been given the member's time, this run would skip it and report
    // success.
    result = extract({}, {}, "n\n");
    const std::string newer =
        "A newer version of 'x.dat' already exists.\nDo you want it replaced (y/n)? ";
    EXPECT_EQ(result.output, newer) << "the second run asks before replacing the salvage";
    result = extract({}, {}, "y\n");
    EXPECT_EQ(result.output, newer + unpacking("x.dat") + crc_error("x.dat"));
    EXPECT_EQ(result.status, 255) << "and fails again";
}

// Records that point at the same data again and again would unpack far more than the archive
// holds (a bomb without recursion): a.txt and b.txt twice each, the second b.txt running to the
// directory and the first, whose size wraps around, to the end of the file.
TEST_F(ExtractTest, RefusesMembersThatShareData) {
    ArchiveBuilder builder = archive_of(
        std::vector<Member>{{"good.txt", "good"}, {"a.txt", "aaaa aaaa"}, {"b.txt", "bbbb"}});
    // Adds a second record for a.txt and for b.txt with no data of its own, pointing at the data
    // already laid out. The directory then reads good, a, b, a, b.
    for (std::size_t i : {1, 2}) {
        BuilderMember again = builder.members[i];
        again.data.clear();
        again.data_offset = builder.data_position(i);
        builder.members.push_back(again);
    }
    make(builder);
    RunResult result = extract({});
    // Both partners of an overlap are refused, not just the later one, while good.txt, which
    // shares nothing, is unpacked.
    EXPECT_EQ(result.output, unpacking("good.txt") + overlapping("a.txt") + overlapping("b.txt") +
                                 overlapping("a.txt") + overlapping("b.txt"));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(files_below(work), (std::map<std::string, std::string>{{"good.txt", "good"}}));

    clear_work();
    // Just a.txt is asked for, so the overlap has to be looked for across the whole directory and
    // not among the selected members.
    result = extract({}, {"A.TXT"});
    EXPECT_EQ(result.output, overlapping("a.txt")) << "selected by name, refused just the same";
    EXPECT_EQ(result.status, 255);
}

// Names that reach the terminal never carry control characters, whatever the message.
TEST_F(ExtractTest, ShowsNoControlCharactersInAnyMessage) {
    make(archive_of(std::vector<Member>{{"\x1b[2Jfile\\x", "x"}}));
    // A file with the directory's name stands in the way, so the message about it has to print the
    // name with its escape byte.
    testing::write_file(work + "/\x1b[2Jfile", "a file where a directory would go");
    RunResult result = extract({});
    EXPECT_EQ(result.output, "Warning: file '?[2Jfile/x' was not unpacked: Not a directory\n");
    EXPECT_EQ(result.status, 255);

    // In a UTF-8 locale a name is shown as the characters of its DOS code page (0x82 is "é"),
    // and its control characters are still refused.
    make(archive_of(std::vector<Member>{{"a\x1b[2J\x82.txt", "x"}}));
    clear_work();
    result = testing::run_larvo({"-q", archive, "nothing"},
                                {.working_directory = work,
                                 .input = "",
                                 .environment = {"TZ=UTC", "LC_ALL=C.UTF-8"}});
    EXPECT_EQ(result.output, not_found("nothing"));
    result = testing::run_larvo({"-q", archive},
                                {.working_directory = work,
                                 .input = "",
                                 .environment = {"TZ=UTC", "LC_ALL=C.UTF-8"}});
    // The two bytes go different ways: the escape becomes ? on the screen and 0x82 becomes C3 A9.
    // On disk, checked below, the escape stays and 0x82 is converted too.
    EXPECT_EQ(result.output, unpacking("a?[2J\xc3\xa9.txt"));
    EXPECT_EQ(testing::list_directory(work), std::vector<std::string>{"a\x1b[2J\xc3\xa9.txt"})
        << "the file's name is the UTF-8 spelling too";
}

// One member whose path cannot be made here is passed over with its reason; the rest follow.
TEST_F(ExtractTest, PassesOverAPathThatCannotBeMade) {
    // 100 box-drawing characters of code page 437 are 300 bytes in UTF-8: too long for a name.
    const std::string box(100, '\xc4');
    struct PathCase {
        std::vector<Member> members;
        // Runs after the target has been emptied and plants what stands in the way; an ASSERT in
        // it leaves the lambda alone, not the test.
        std::function<void()> prepare;
        std::string output;
        std::map<std::string, std::string> files;
        std::vector<std::string> environment;
        const char* why;
    };
    const std::vector<std::string> c_locale = {"TZ=UTC", "LC_ALL=C"};
    // Common Linux file systems take names of up to 255 bytes. As stored the box name has 100
    // bytes and would fit, so that case needs the UTF-8 locale, where 0xC4 becomes E2 94 80 and
    // the name grows to 300. The FIFO must be recognised without a plain open for reading, which
    // would wait for a writer.
    const PathCase cases[] = {
        {{{"a", "file a"}, {"a\\b", "under a"}, {"c.txt", "c"}}, [] {},
         unpacking("a") + "Warning: file 'a/b' was not unpacked: Not a directory\n" +
             unpacking("c.txt"),
         {{"a", "file a"}, {"c.txt", "c"}}, c_locale, "a file where a directory should be"},
        {{{"p\\b", "under p"}, {"c.txt", "c"}},
         [&] { ASSERT_EQ(::mkfifo((work + "/p").c_str(), 0600), 0); },
         "Warning: file 'p/b' was not unpacked: Not a directory\n" + unpacking("c.txt"),
         {{"c.txt", "c"}}, c_locale, "a FIFO where a directory should be, never opened"},
        {{{box, "long"}, {"c.txt", "c"}}, [] {},
         "Warning: file '" + [] {
                 std::string shown;
                 for (int i = 0; i < 100; ++i) shown += "\xe2\x94\x80";
                 return shown;
             }() +
             "' was not unpacked: File name too long\n" + unpacking("c.txt"),
         {{"c.txt", "c"}}, {"TZ=UTC", "LC_ALL=C.UTF-8"},
         "a name longer than the file system takes once it is UTF-8"},
    };
    for (const PathCase& c : cases) {
        clear_work();
        c.prepare();
        make(archive_of(c.members));
        RunResult result = testing::run_larvo(
            {"-q", archive}, {.working_directory = work, .input = "", .environment = c.environment});
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(result.status, 255) << c.why;
        std::map<std::string, std::string> files = files_below(work);
        for (const auto& [path, content] : c.files) EXPECT_EQ(files[path], content) << c.why;
    }

    // --test tells the name that cannot be made among its problems.
    make(archive_of(std::vector<Member>{{box, "long"}, {"c.txt", "c"}}));
    RunResult result = testing::run_larvo(
        {"-q", "--test", archive},
        {.working_directory = work, .input = "", .environment = {"TZ=UTC", "LC_ALL=C.UTF-8"}});
    EXPECT_NE(result.output.find("name too long for this system: \xe2\x94\x80"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.status, 255);
}

// Damaged members in the middle of an archive: every intact one is still given back, to disk and
// to standard output, and the run fails.
TEST_F(ExtractTest, GivesBackEverythingIntactAroundADamagedMember) {
    ArchiveBuilder builder =
        archive_of(std::vector<Member>{{"a.txt", "first"}, {"bad.txt", "damaged"}, {"c.txt", "last"}});
    builder.members[1].crc = *builder.members[1].crc ^ 1;
    make(builder);
    RunResult result = extract({});
    EXPECT_EQ(result.output,
              unpacking("a.txt") + unpacking("bad.txt") + crc_error("bad.txt") + unpacking("c.txt"));
    // The failure in the middle is kept until the end: c.txt succeeds after it, and the status is
    // still 255.
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(files_below(work)["c.txt"], "last");

    result = testing::run_larvo({"-q", "--stdout", archive},
                                {.working_directory = work,
                                 .input = "",
                                 .environment = {"TZ=UTC", "LC_ALL=C"},
                                 .file_size_limit = 0,
                                 .separate_errors = true});
    EXPECT_EQ(result.output, "firstdamagedlast") << "the damaged bytes too, as unpacking keeps them";
    EXPECT_EQ(result.errors, crc_error("bad.txt"));
    EXPECT_EQ(result.status, 255);
}

// --overwrite answers every question itself and reads nothing: standard input is closed here.
TEST_F(ExtractTest, OverwriteAnswersWithoutReading) {
    make(archive_of(std::vector<Member>{{"new.txt", "member"}, {"ro.txt", "member"}}));
    struct OverwriteCase {
        std::vector<std::string> options;
        std::string output;
        std::string content;
        const char* why;
    };
    // Both questions stand on one line, for no newline follows the first when the input is at its
    // end.
    const std::string questions =
        "A newer version of 'new.txt' already exists.\nDo you want it replaced (y/n)? "
        "The file 'ro.txt' is marked as read-only.\nDo you want it replaced (y/n)? ";
    const OverwriteCase cases[] = {
        {{}, questions, "mine", "ask: the questions, and end of input means no"},
        {{"--overwrite=ask"}, questions, "mine", "ask is the default"},
        {{"--overwrite=always"}, unpacking("new.txt") + unpacking("ro.txt"), "member",
         "always: yes to both, nothing shown"},
        {{"--overwrite=never"}, "", "mine", "never: no to both, nothing shown"},
    };
    for (const OverwriteCase& c : cases) {
        clear_work();
        testing::write_file(work + "/new.txt", "mine");
        // new.txt is newer and writable, ro.txt older and read-only, so each file sets off one
        // question and not the other.
        set_mod_time(work + "/new.txt", TIME + 100);
        testing::write_file(work + "/ro.txt", "mine");
        set_mod_time(work + "/ro.txt", TIME - 100);
        ::chmod((work + "/ro.txt").c_str(), 0444);
        RunResult result = extract(c.options);
        EXPECT_EQ(result.output, c.output) << c.why;
        // Leaving files alone, by answer or by option, is no failure.
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(testing::read_file(work + "/new.txt"), c.content) << c.why;
        EXPECT_EQ(testing::read_file(work + "/ro.txt"), c.content) << c.why;
    }
}

}  // namespace
}  // namespace larvo
