// Reading a file to pack: never past the size it had when it was opened, and never past the
// member limit for a file that tells no size. The file grows between the open and the reads
// here, which is what a log being written does while it is packed; no timing is involved.
#include "commands/input_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/file_streams.h"
#include "support/test_support.h"

namespace larvo {
namespace {

// Reads the whole capped input block by block, as the encoder's source does.
struct ReadAll {
    std::string bytes;
    bool failed = false;
};

ReadAll read_all(BlockInput& input) {
    ReadAll result;
    std::vector<std::uint8_t> buffer(7);  // small blocks: the limit falls inside one
    for (;;) {
        const BlockRead got = input.read_block(buffer.data(), buffer.size());
        if (got.failed) {
            result.failed = true;
            return result;
        }
        if (got.count == 0) return result;
        result.bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.count));
    }
}

TEST(InputFilesTest, AFileIsReadToItsSizeAtTheOpen) {
    testing::TempDir dir;
    const std::string path = dir / "growing.log";
    testing::write_file(path, "line one\nline two\n");
    PackingInput opened = open_packing_input(path);
    ASSERT_EQ(opened.found, PackingInput::Found::regular);
    EXPECT_TRUE(opened.size_known);
    EXPECT_EQ(opened.size, 18u);

    // The log grows after the open.
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "line three\n", 11), 11);
    ::close(writer);

    FileInput file(opened.file.get());
    CappedInput capped(file, opened.read_limit, !opened.size_known);
    const ReadAll got = read_all(capped);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.bytes, "line one\nline two\n") << "what was added after the open is not read";
    EXPECT_FALSE(capped.overran());
}

TEST(InputFilesTest, AFileThatShrankIsReadAsFarAsItGoes) {
    testing::TempDir dir;
    const std::string path = dir / "shrinking";
    testing::write_file(path, "0123456789");
    PackingInput opened = open_packing_input(path);
    ASSERT_EQ(opened.found, PackingInput::Found::regular);
    ASSERT_EQ(::truncate(path.c_str(), 4), 0);
    FileInput file(opened.file.get());
    CappedInput capped(file, opened.read_limit, false);
    EXPECT_EQ(read_all(capped).bytes, "0123");
}

TEST(InputFilesTest, AnInputWithoutSizeStopsAtTheMemberLimit) {
    // A stand-in for the member limit, small enough to reach: the input that reaches it fails,
    // says why, and no byte past the limit is handed on.
    testing::TempDir dir;
    const std::string path = dir / "endless";
    testing::write_file(path, "0123456789abcdef");
    struct Case {
        std::uint64_t limit;
        bool overran;
        const char* why;
    };
    const Case cases[] = {
        {17, false, "one byte more than the input: it ends below the limit"},
        {16, true, "exactly the input's size: the limit byte is reached, one too many"},
        {3, true, "far below the input: it fails at once"},
    };
    for (const Case& c : cases) {
        PackingInput opened = open_packing_input(path);
        ASSERT_EQ(opened.found, PackingInput::Found::regular);
        FileInput file(opened.file.get());
        CappedInput capped(file, c.limit, true);
        const ReadAll got = read_all(capped);
        EXPECT_EQ(got.failed, c.overran) << c.why;
        EXPECT_EQ(capped.overran(), c.overran) << c.why;
        EXPECT_LT(got.bytes.size(), c.limit) << c.why;
    }
}

TEST(InputFilesTest, KernelFilesTellNoSizeAndOthersAreNoRegularFiles) {
    PackingInput version = open_packing_input("/proc/version");
    ASSERT_EQ(version.found, PackingInput::Found::regular);
    EXPECT_FALSE(version.size_known) << "/proc reports a size of 0 for what it holds";
    EXPECT_EQ(version.read_limit, MAX_MEMBER_SIZE + 1);

    testing::TempDir dir;
    testing::write_file(dir / "empty", "");
    PackingInput empty = open_packing_input(dir / "empty");
    EXPECT_TRUE(empty.size_known) << "an empty file is empty";
    EXPECT_EQ(empty.read_limit, 0u);

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    for (const std::string& name : {std::string("/dev/zero"), dir / "pipe", dir.path()}) {
        PackingInput other = open_packing_input(name);
        EXPECT_EQ(other.found, PackingInput::Found::not_regular) << name;
        EXPECT_FALSE(other.file.is_open()) << name;
    }
    EXPECT_EQ(open_packing_input(dir / "missing").found, PackingInput::Found::failed);
}

TEST(InputFilesTest, AFileFoundByTheWalkMustBeTheFileOpened) {
    // The walk found "found"; by the time it is opened, a directory on its path may have been
    // swapped for a link that leads to another file of the same name.
    testing::TempDir dir;
    testing::write_file(dir / "found", "mine");
    testing::write_file(dir / "elsewhere", "someone else's");
    struct stat status {};
    ASSERT_EQ(::stat((dir / "found").c_str(), &status), 0);
    const FileId walked{status.st_dev, status.st_ino};
    EXPECT_EQ(open_packing_input(dir / "found", walked).found, PackingInput::Found::regular);
    PackingInput other = open_packing_input(dir / "elsewhere", walked);
    EXPECT_EQ(other.found, PackingInput::Found::replaced);
    EXPECT_FALSE(other.file.is_open());
}

}  // namespace
}  // namespace larvo
