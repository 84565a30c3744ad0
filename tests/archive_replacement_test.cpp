// Archives are changed by writing a new file and renaming it into place. These cases make sure
// that the rename does not get around what the user's file system says.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo::testing {
namespace {

RunOptions in(const std::string& directory) {
    RunOptions options;
    options.working_directory = directory;
    return options;
}

struct ReadOnlyCase {
    const char* why;
    std::vector<std::string> arguments;
};

TEST(ArchiveReplacementTest, ReadOnlyArchiveIsNeitherAppendedToNorShrunk) {
    const ReadOnlyCase cases[] = {
        {"appending would bypass the missing write permission", {"-q", "-a", "x.arc", "b.txt"}},
        {"deleting would bypass the missing write permission", {"-q", "-d", "x.arc", "a.txt"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "a.txt", "first");
        write_file(dir / "b.txt", "second");
        ASSERT_EQ(run_larvo({"-q", "-a", "x.arc", "a.txt"}, in(dir.path())).status, 0);
        const auto before = read_bytes(dir / "x.arc");
        ::chmod((dir / "x.arc").c_str(), 0444);

        RunResult result = run_larvo(c.arguments, in(dir.path()));
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, "\nError: Cannot open: x.arc: Permission denied\n") << c.why;
        EXPECT_EQ(read_bytes(dir / "x.arc"), before) << c.why;
        EXPECT_EQ(list_directory(dir.path()),
                  (std::vector<std::string>{"a.txt", "b.txt", "x.arc"}))
            << c.why << ": no temporary file may be left";
    }
}

TEST(ArchiveReplacementTest, ArchiveBehindASymbolicLinkIsUpdatedWhereItLies) {
    TempDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    write_file(dir / "a.txt", "first");
    write_file(dir / "b.txt", "second");
    ASSERT_EQ(run_larvo({"-q", "-a", "real/x.arc", "a.txt"}, in(dir.path())).status, 0);
    ASSERT_EQ(::symlink("real/x.arc", (dir / "link.arc").c_str()), 0);

    ASSERT_EQ(run_larvo({"-q", "-a", "link.arc", "b.txt"}, in(dir.path())).status, 0);
    struct stat status {};
    ASSERT_EQ(::lstat((dir / "link.arc").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link must stay a link";
    RunResult listing = run_larvo({"-q", "-l", "real/x.arc"}, in(dir.path()));
    EXPECT_NE(listing.output.find(" a.txt\n"), std::string::npos);
    EXPECT_NE(listing.output.find(" b.txt\n"), std::string::npos) << "the target gets the member";
    EXPECT_EQ(list_directory(dir / "real"), (std::vector<std::string>{"x.arc"}));
}

}  // namespace
}  // namespace larvo::testing
