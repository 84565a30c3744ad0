// Which names an add command packs, through the binary: directories walked with --recursive (or
// passed over without it), names that are no regular file, the archive inside the tree it
// packs, a run whose every name was passed over, and names that the DOS code page cannot hold.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "front/command_line.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::fatal_output;
using testing::RunResult;
using testing::TempDir;

// Runs without -q open with this text, so their expected output is BANNER plus the lines of the
// case. Runs with -q are compared without it.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;
const std::string ARCHIVE = "arc.pak";
// Expected at the end of a run whose every name was passed over, behind the warnings. Such a run
// also exits with 255.
const std::string NOTHING_PACKED = fatal_output("No files to pack\n");

// The name is the path as typed or walked, with '/' kept and a leading ./ still there, but in
// lower case unless -c is given: top/B.txt on disk is reported as top/b.txt. Only the stored name
// has backslashes.
std::string packing(const std::string& name) { return "packing file '" + name + "'\n"; }

// Builds the line for one name that was passed over. The reasons below are worded differently, so
// a comparison also proves why a name was left out, not just that it was.
std::string warning(const std::string& name, const std::string& reason) {
    return "Warning: '" + name + "' " + reason + "\n";
}

const std::string NOT_REGULAR = "is not a regular file and was not packed";
const std::string LINK_TO_DIRECTORY = "is a link to a directory and was not followed";
const std::string EMPTY_DIRECTORY = "is an empty directory, which an archive cannot hold";
const std::string ARCHIVE_ITSELF = "is the archive itself and was not packed";
const std::string DIRECTORY =
    "is a directory and was not packed (--recursive packs the files in it)";

// The stored names of an archive, in directory order, read with the format's own decoders.
std::vector<std::string> member_names(const std::string& path) {
    // For a run that packed nothing there is no archive at this path, and the cases expect an
    // empty list here.
    const std::vector<std::uint8_t> bytes = testing::read_bytes(path);
    std::vector<std::string> names;
    // decode_header reads a full header, so a shorter file has to be turned away before it is
    // called.
    if (bytes.size() < ARCHIVE_HEADER_SIZE) return names;
    const ArchiveHeader header = decode_header(bytes.data());
    std::size_t at = header.directory_offset;
    // Two limits end the walk: the count in the header, and the end of the file, so that a wrong
    // count cannot send the fixed part of a record past the buffer.
    for (unsigned i = 0; i < header.entry_count && at + ENTRY_FIXED_SIZE <= bytes.size(); ++i) {
        const EntryHeader record = decode_entry(bytes.data() + at);
        names.push_back(record.name);
        // Records differ in length, as the name follows the fixed part. With 17 fixed bytes,
        // single.txt gives 17 + 10 = 27, and the next record starts there.
        at += entry_record_size(record);
    }
    return names;
}

// mkdir makes one level only, so callers create parents first. A failed ASSERT in a void helper
// returns from the helper alone; the calling test is marked as failed but carries on.
void make_directory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The target is stored as given and is resolved from the directory that holds the link, not from
// the working directory of the test. It need not exist for the link to be made.
void make_link(const std::string& target, const std::string& path) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A tree with what a walk meets: nested directories, upper-case names, a link to a file and
// one to a directory outside the tree, an empty directory and one that holds only an empty one.
void make_tree(const TempDir& dir) {
    // The order matters in this block: each parent has to exist before its child.
    make_directory(dir / "top");
    make_directory(dir / "top/sub");
    make_directory(dir / "top/sub/deep");
    make_directory(dir / "top/empty");
    make_directory(dir / "top/nest");
    make_directory(dir / "top/nest/inner");
    make_directory(dir / "other");
    testing::write_file(dir / "top/a.txt", "aaaaabbcc");
    // The upper-case name tells the two orders apart. Lowered to b.txt it sorts behind a.txt; kept
    // as B.txt it sorts before it, since 'B' is 0x42 and 'a' is 0x61.
    testing::write_file(dir / "top/B.txt", "bee");
    testing::write_file(dir / "top/sub/deep/c.dat", testing::random_bytes(3000, 1));
    testing::write_file(dir / "other/x.txt", "outside");
    testing::write_file(dir / "single.txt", "alone");
    // Resolved from top/sub, this is top/a.txt, so the walk should pack the same nine bytes a
    // second time under the name of the link.
    make_link("../a.txt", dir / "top/sub/to-file");
    make_link("../../other", dir / "top/sub/to-dir");
}

// One run over the tree of make_tree. The arguments go behind the thread option, output is what
// must follow the banner, and stored is the whole list of members in archive order. A status other
// than 0 also demands that no archive exists afterwards.
struct TreeCase {
    const char* why;
    std::vector<std::string> arguments;
    std::string output;
    std::vector<std::string> stored;
    int status = 0;
};

std::vector<TreeCase> tree_cases() {
    // Warnings stand in the sorted order together with the packed files instead of being gathered
    // at the end. top/nest is not named itself, because it does hold something; the empty
    // directory inside it is.
    const std::string walked_top =
        packing("top/a.txt") + packing("top/b.txt") + warning("top/empty", EMPTY_DIRECTORY) +
        warning("top/nest/inner", EMPTY_DIRECTORY) + packing("top/sub/deep/c.dat") +
        warning("top/sub/to-dir", LINK_TO_DIRECTORY) + packing("top/sub/to-file");
    // Of the seven lines above only four have a member: the two empty directories and the link to
    // a directory leave nothing in the archive.
    const std::vector<std::string> stored_top = {"top\\a.txt", "top\\b.txt",
                                                 "top\\sub\\deep\\c.dat", "top\\sub\\to-file"};
    // Sorting is done within each name given, not across the command. With "top/sub", "top" the
    // files of top/sub come first and then come again as part of top, so duplicates are kept: 2 +
    // 4 = 6 members. Likewise single.txt stays behind ./top/sub/ although it would sort before it.
    return {
        {"every file below, sorted by stored name, each stored with its path; a link to a file "
         "is packed as the file, one to a directory is not followed, empty directories are "
         "named",
         {"-a", "--recursive", ARCHIVE, "top"},
         walked_top,
         stored_top},
        {"-k changes nothing for the files of a walk",
         {"-a", "-k", "--recursive", ARCHIVE, "top"},
         walked_top,
         stored_top},
        {"with -c the case is kept, and the order is that of the stored bytes: B before a",
         {"-a", "-c", "--recursive", ARCHIVE, "top/sub", "top"},
         packing("top/sub/deep/c.dat") + warning("top/sub/to-dir", LINK_TO_DIRECTORY) +
             packing("top/sub/to-file") + packing("top/B.txt") + packing("top/a.txt") +
             warning("top/empty", EMPTY_DIRECTORY) + warning("top/nest/inner", EMPTY_DIRECTORY) +
             packing("top/sub/deep/c.dat") + warning("top/sub/to-dir", LINK_TO_DIRECTORY) +
             packing("top/sub/to-file"),
         {"top\\sub\\deep\\c.dat", "top\\sub\\to-file", "top\\B.txt", "top\\a.txt",
          "top\\sub\\deep\\c.dat", "top\\sub\\to-file"}},
        {"a leading ./ is not stored, and a trailing / adds no empty component; files named "
         "beside a directory keep the usual name",
         {"-a", "--recursive", ARCHIVE, "./top/sub/", "single.txt"},
         packing("./top/sub/deep/c.dat") + warning("./top/sub/to-dir", LINK_TO_DIRECTORY) +
             packing("./top/sub/to-file") + packing("single.txt"),
         {"top\\sub\\deep\\c.dat", "top\\sub\\to-file", "single.txt"}},
        {"a directory named as a link is followed: the user chose it",
         {"-a", "--recursive", ARCHIVE, "top/sub/to-dir"},
         packing("top/sub/to-dir/x.txt"),
         {"top\\sub\\to-dir\\x.txt"}},
        {"without --recursive the warning says how to pack the directory",
         {"-a", ARCHIVE, "top", "single.txt"},
         warning("top", DIRECTORY) + packing("single.txt"),
         {"single.txt"}},
        {"a tree of empty directories alone packs nothing: no archive, status 255",
         {"-a", "--recursive", ARCHIVE, "top/empty", "top/nest"},
         warning("top/empty", EMPTY_DIRECTORY) + warning("top/nest/inner", EMPTY_DIRECTORY) +
             NOTHING_PACKED,
         {},
         255},
    };
}

// Each of the seven cases runs once per thread setting, 14 runs in all, against the same expected
// text and members. A pool that reported or stored files as they finished, not in sorted order,
// would fail here.
TEST(RecursiveAddTest, WalksTreesInOneOrder) {
    for (const TreeCase& c : tree_cases()) {
        // The same on one thread and on several, where the files are read by a pool.
        for (const char* threads : {"--threads=1", "--threads=3"}) {
            // A new tree for every run: an archive left by the previous one would be appended to,
            // and the member list would grow.
            TempDir dir;
            make_tree(dir);
            std::vector<std::string> arguments = {threads};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const RunResult result = testing::run_larvo_in(dir.path(), arguments);
            EXPECT_EQ(result.status, c.status) << c.why << ", " << threads;
            // Only the beginning is compared, because a successful run may print more behind the
            // lines of the case. substr cuts at the end of a short output, so a missing line shows
            // as a mismatch and not as an exception.
            EXPECT_EQ(result.output.substr(0, BANNER.size() + c.output.size()), BANNER + c.output)
                << c.why << ", " << threads;
            EXPECT_EQ(member_names(dir / ARCHIVE), c.stored) << c.why << ", " << threads;
            // A failed run has to match to the last byte, so nothing may follow the fatal message,
            // and the archive must not have been created.
            if (c.status != 0) {
                EXPECT_EQ(result.output, BANNER + c.output) << c.why;
                EXPECT_FALSE(testing::file_exists(dir / ARCHIVE)) << c.why;
            }
        }
    }
}

// Two runs on the same archive, whose path lies in the tree being walked. The first creates it and
// the second appends to it, so the second depends on what the first left behind.
TEST(RecursiveAddTest, TheArchiveInsideTheTreeIsNotPacked) {
    TempDir dir;
    make_tree(dir);
    // The first run writes the archive under a temporary name inside the tree: that file is its
    // own work and is passed over without a word. The second finds the archive itself.
    const RunResult first =
        testing::run_larvo_in(dir.path(), {"-q", "-a", "--recursive", "top/sub/in.arc", "top/sub"});
    EXPECT_EQ(first.status, 0) << first.output;
    // -q drops the banner and the packing lines but not the warnings. The single line expected
    // here therefore also proves that the temporary file was not reported.
    EXPECT_EQ(first.output, warning("top/sub/to-dir", LINK_TO_DIRECTORY));
    const RunResult second =
        testing::run_larvo_in(dir.path(), {"-q", "-a", "--recursive", "top/sub/in.arc", "top"});
    EXPECT_EQ(second.status, 0) << second.output;
    // The archive is warned about at its sorted place: in.arc comes behind deep\c.dat and before
    // to-dir.
    EXPECT_EQ(second.output, warning("top/empty", EMPTY_DIRECTORY) +
                                 warning("top/nest/inner", EMPTY_DIRECTORY) +
                                 warning("top/sub/in.arc", ARCHIVE_ITSELF) +
                                 warning("top/sub/to-dir", LINK_TO_DIRECTORY));
    // Two members from the first run, then four from the second, with in.arc in neither part. The
    // files of top/sub are stored twice, as appending does not replace the earlier members.
    EXPECT_EQ(member_names(dir / "top/sub/in.arc"),
              (std::vector<std::string>{"top\\sub\\deep\\c.dat", "top\\sub\\to-file", "top\\a.txt",
                                        "top\\b.txt", "top\\sub\\deep\\c.dat",
                                        "top\\sub\\to-file"}));
}

// Every regular file below `root` with its bytes, by its path below `root`.
std::map<std::string, std::string> files_below(const std::string& root) {
    std::map<std::string, std::string> files;
    // The iterator does not descend into links to directories unless told to, and its order is
    // unspecified; the map sorts the paths, so two trees can be compared directly.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // Keys relative to root make trees at different places comparable with ==. Directories
            // have no entry of their own, so an empty one would go unnoticed.
            files[std::filesystem::relative(entry.path(), root).string()] =
                testing::read_file(entry.path().string());
        }
    }
    return files;
}

// A round trip through two runs: pack game, unpack it in another directory, and compare paths and
// bytes. File times are not part of the comparison.
TEST(RecursiveAddTest, ATreeComesBackWhole) {
    TempDir dir;
    // Each directory here has a file somewhere below it. An empty one could not be stored, and its
    // warning would break the check for silent output.
    make_directory(dir / "game");
    make_directory(dir / "game/data");
    make_directory(dir / "game/data/levels");
    make_directory(dir / "game/docs");
    // The contents differ on purpose: random bytes, one byte repeated 5000 times, a file of length
    // zero, and a text with CR LF that must come back unchanged.
    testing::write_file(dir / "game/setup.exe", testing::random_bytes(20000, 2));
    testing::write_file(dir / "game/data/scores.dat", std::string(5000, 's'));
    testing::write_file(dir / "game/data/levels/level1.map", testing::random_bytes(7000, 3));
    testing::write_file(dir / "game/data/levels/empty.map", "");
    testing::write_file(dir / "game/docs/readme.txt", "Read me first.\r\n");
    const RunResult packed =
        testing::run_larvo_in(dir.path(), {"-q", "-a", "--recursive", "set.arc", "game"});
    // Fatal, since unpacking makes no sense without the archive.
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(packed.output, "");
    make_directory(dir / "elsewhere");
    // Unpacking happens in a directory of its own, so the files found there can only come from the
    // archive. The path of the archive is relative to that directory, hence the ../ in front.
    const RunResult unpacked = testing::run_larvo_in(dir / "elsewhere", {"-q", "../set.arc"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    EXPECT_EQ(files_below(dir / "elsewhere/game"), files_below(dir / "game"))
        << "unpacking elsewhere gives the same tree, file for file";
    // The stored paths start at game, so that is the one name expected at the top; a file unpacked
    // outside its directory would appear beside it.
    EXPECT_EQ(testing::list_directory(dir / "elsewhere"), std::vector<std::string>{"game"});
}

// Names that are no regular file: what never ends (/dev/zero), what would block (a FIFO without
// a writer), what cannot be read at all (a socket). Each is passed over like a directory.
struct NonRegularCase {
    const char* why;
    // Given behind the archive name, in this order; the warnings and packing lines are expected in
    // the same order.
    std::vector<std::string> names;
    std::string output;
    std::vector<std::string> stored;  // added behind old.txt, or into a new archive
    int status;
};

// Five cases, each with a new and an existing archive and on one and two threads: 20 runs.
// Appending matters because a run that packs nothing must then leave the old archive alone instead
// of creating none.
TEST(NonRegularInputTest, PassedOverAndNeverRead) {
    const NonRegularCase cases[] = {
        {"a device that never ends, among files",
         {"a.txt", "/dev/zero", "b.txt"},
         packing("a.txt") + warning("/dev/zero", NOT_REGULAR) + packing("b.txt"),
         {"a.txt", "b.txt"},
         0},
        {"a FIFO: opening it must not wait for a writer",
         {"pipe", "a.txt"},
         warning("pipe", NOT_REGULAR) + packing("a.txt"),
         {"a.txt"},
         0},
        {"a socket",
         {"a.txt", "sock"},
         packing("a.txt") + warning("sock", NOT_REGULAR),
         {"a.txt"},
         0},
        {"a symbolic link to a device is the device",
         {"zero-link"},
         warning("zero-link", NOT_REGULAR) + NOTHING_PACKED,
         {},
         255},
        {"only names passed over: nothing is packed and the run fails",
         {"/dev/urandom", "pipe", "sock", "sub"},
         warning("/dev/urandom", NOT_REGULAR) + warning("pipe", NOT_REGULAR) +
             warning("sock", NOT_REGULAR) + warning("sub", DIRECTORY) + NOTHING_PACKED,
         {},
         255},
    };
    for (const NonRegularCase& c : cases) {
        for (bool existing : {false, true}) {
            for (const char* threads : {"--threads=1", "--threads=2"}) {
                const std::string label = std::string(c.why) + (existing ? ", appending" : "") +
                                          ", " + threads;
                // Every run gets all the files, whichever names its case uses, so that the cases
                // can share one setup.
                TempDir dir;
                testing::write_file(dir / "a.txt", "aaaaabbcc");
                testing::write_file(dir / "b.txt", "bbbbb");
                testing::write_file(dir / "old.txt", "old");
                make_directory(dir / "sub");
                // Nobody opens the FIFO for writing, so a plain blocking open for reading would
                // hang the run.
                ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
                make_link("/dev/zero", dir / "zero-link");
                const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(sock, 0);
                // Zeroed, which supplies the terminator of the path: string::copy below writes
                // none.
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string sock_path = dir / "sock";
                // Strictly less, so that at least one zero byte is left behind the copied path. A
                // temporary directory with a very long path fails here and is not cut short.
                ASSERT_LT(sock_path.size(), sizeof address.sun_path);
                sock_path.copy(address.sun_path, sock_path.size());
                // It is bind that creates the entry named sock in the directory. No listen is
                // needed, as the program should not connect to it.
                ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                std::vector<std::uint8_t> before;
                if (existing) {
                    ASSERT_EQ(testing::run_larvo_in(dir.path(), {"-q", "-a", ARCHIVE, "old.txt"})
                                  .status,
                              0);
                    // Taken before the run under test, to be compared byte for byte if that run
                    // fails.
                    before = testing::read_bytes(dir / ARCHIVE);
                }
                std::vector<std::string> arguments = {threads, "-a", ARCHIVE};
                arguments.insert(arguments.end(), c.names.begin(), c.names.end());
                const RunResult result = testing::run_larvo_in(dir.path(), arguments);
                ::close(sock);
                EXPECT_EQ(result.status, c.status) << label;
                const std::string expected = BANNER + c.output;
                EXPECT_EQ(result.output.substr(0, expected.size()), expected) << label;
                std::vector<std::string> stored = c.stored;
                // New members go behind those already stored, so old.txt stays first. When nothing
                // was packed the list is old.txt alone, or empty without an existing archive.
                if (existing) stored.insert(stored.begin(), "old.txt");
                EXPECT_EQ(member_names(dir / ARCHIVE), stored) << label;
                if (c.status != 0) {
                    EXPECT_EQ(result.output, expected) << label;
                    if (existing) {
                        EXPECT_EQ(testing::read_bytes(dir / ARCHIVE), before)
                            << label << ": the archive is left as it was";
                    }
                }
                // Checked after successful and failed runs alike. rfind with position 0 can match
                // only at the start of the name, so the result 0 means that the name begins with
                // the prefix.
                for (const std::string& name : testing::list_directory(dir.path())) {
                    EXPECT_NE(name.rfind(".larvo-", 0), 0u) << label << ": temporary file left";
                }
            }
        }
    }
}

TEST(NonRegularInputTest, NothingPackedMakesNoVolumes) {
    TempDir dir;
    // The only input is an absolute path, so the directory is empty before the run, and whatever
    // is in it afterwards was left by the program.
    const RunResult result = testing::run_larvo_in(dir.path(), {"-q", "-m10", "-a", "set.pak", "/dev/zero"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, warning("/dev/zero", NOT_REGULAR) + NOTHING_PACKED);
    EXPECT_TRUE(testing::list_directory(dir.path()).empty()) << "no volume, no temporary file";
}

// A name with characters that code page 437 lacks keeps its UTF-8 bytes, which DOS and the
// listing show as other characters; the warning shows those. In the C locale names are bytes
// and pass without a word.
TEST(CodePageNameTest, ANameOutsideTheCodePageIsNamed) {
    // The same Japanese name is packed under two locales, once with a warning and once without;
    // the stored bytes are equal both times.
    TempDir dir;
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // "日本.txt"
    const std::string cafe = "caf\xC3\xA9.txt";                      // "café.txt": in the page
    testing::write_file(dir / japanese, "nihon");
    testing::write_file(dir / cafe, "coffee");
    // E6 97 A5 E6 9C AC read as code page 437: µ ù Ñ µ £ ¼.
    const std::string as_dos = "\xC2\xB5\xC3\xB9\xC3\x91\xC2\xB5\xC2\xA3\xC2\xBC.txt";
    // The locale decides whether a name is read as characters or as bytes, so it is set here and
    // not taken from whoever runs the tests.
    testing::RunOptions utf8{.working_directory = dir.path(),
                             .input = "",
                             .environment = {"TZ=UTC", "LC_ALL=C.UTF-8"}};
    const RunResult result = testing::run_larvo({"-q", "-a", "u.arc", cafe, japanese}, utf8);
    EXPECT_EQ(result.status, 0);
    // One warning for two names: the é of the first exists in code page 437, so nothing is said
    // about it.
    EXPECT_EQ(result.output, "Warning: '" + japanese +
                                 "' has characters that code page 437 lacks; it is stored as '" +
                                 as_dos + "'\n");
    // é is the two bytes C3 A9 on disk and the single byte 82 in the archive. The Japanese name is
    // stored with its six bytes unchanged, not with the UTF-8 form of the characters shown in the
    // warning.
    EXPECT_EQ(member_names(dir / "u.arc"),
              (std::vector<std::string>{"caf\x82.txt", japanese}))
        << "the name that fits is stored in the code page, the other as typed";

    const RunResult plain = testing::run_larvo_in(dir.path(), {"-q", "-a", "c.arc", japanese});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "") << "in the C locale names are bytes: nothing to warn of";
    EXPECT_EQ(member_names(dir / "c.arc"), std::vector<std::string>{japanese});
}

}  // namespace
}  // namespace larvo
