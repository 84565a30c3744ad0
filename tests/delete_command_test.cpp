/*
 * Runs the delete command on a four-member archive in a temporary directory and compares exit
 * status, output text and archive bytes with what is expected. The expected bytes are not typed
 * in: sample_archive() describes the archive, and sample_with() lays out the surviving members
 * afresh through the same builder, so a rewrite has to match a newly built archive to the byte.
 * Most tests call delete_command in the test process through capture_call; one runs the built
 * program.
 */
#include "commands/delete_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "front/command_line.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::bytes_of;

const char* const ARCHIVE_NAME = "arc.pak";

// Four members with distinct data, times, CRCs and methods; a duplicate name (the same name
// twice in one archive) and a stored path. The header carries version 0 and an archive_id that
// a reader without -i ignores, so the test sees whether the header is kept as read.
ArchiveBuilder sample_archive() {
    ArchiveBuilder builder;
    builder.version = 0;
    builder.archive_id = 0x12345678;
    // The data take 12, 5, 14 and 20000 bytes, so laid out from 16 on they start at 16, 28, 33 and
    // 47 and end at 20047. The unpacked sizes of 100, 200, 300 and 0 do not fit these data, so
    // delete has to copy the packed bytes without decoding them. Indexes 0 and 2 share a name,
    // which the cases about duplicates depend on.
    builder.members = {
        BuilderMember{.name = "readme.txt", .unpacked_size = 100, .mod_time = 1000,
                      .data = bytes_of("first-readme")},
        BuilderMember{.name = "docs\\guide.txt", .method = 1, .unpacked_size = 200,
                      .mod_time = 2000, .data = bytes_of("guide")},
        BuilderMember{.name = "readme.txt", .unpacked_size = 300, .mod_time = 3000,
                      .data = bytes_of("second-readme!")},
        BuilderMember{.name = "end.bin", .unpacked_size = 0, .mod_time = 4000,
                      .data = testing::random_bytes(20000, 7)},
    };
    return builder;
}

// What a writer lays out for the given members of the sample, in that order: their data from
// 16 on, back to back, with unchanged records apart from data_offset.
std::vector<std::uint8_t> sample_with(const std::vector<std::size_t>& kept) {
    ArchiveBuilder all = sample_archive();
    // Copying the whole builder carries version and archive_id over; the members are then filled
    // in again from the list. With {1, 3} the guide data move from 28 to 16 and end.bin from 47 to
    // 21, because no data_offset is forced and the builder places the data itself. Indexes must
    // lie in 0 to 3, since operator[] does not check them.
    ArchiveBuilder result = all;
    result.members.clear();
    for (std::size_t i : kept) result.members.push_back(all.members[i]);
    return result.bytes();
}

Options delete_options(const std::string& archive, const std::vector<std::string>& names) {
    Options options;
    options.archive_name = archive;
    for (const std::string& name : names) options.names.push_back(NameEntry{name, std::nullopt});
    return options;
}

class DeleteCommandTest : public ::testing::Test {
protected:
    testing::RunResult run_delete(const std::vector<std::string>& names) {
        Options options = delete_options(archive, names);
        return testing::capture_call([&] { delete_command(options); });
    }

    // Nothing but the archive (or nothing at all) may be left in its directory.
    void expect_no_leftovers(bool archive_present, const char* why) {
        // The listing is compared whole, so a temporary file left behind by the rewrite shows up
        // as an extra entry, and an archive that should be gone fails against the empty list.
        std::vector<std::string> expected;
        if (archive_present) expected.push_back(ARCHIVE_NAME);
        EXPECT_EQ(testing::list_directory(dir.path()), expected) << why;
    }

    testing::TempDir dir;
    // Must stay declared after dir: members are initialised in declaration order, and this path is
    // built from dir. googletest makes a new fixture object for each test, so no test sees
    // another's files.
    std::string archive = dir / ARCHIVE_NAME;
};

std::string not_found(const std::string& name) {
    return "Could not find file '" + name + "' for deletion\n";
}

struct DeleteCase {
    const char* why;
    std::vector<std::string> names;
    std::string output;
    std::optional<std::vector<std::size_t>> kept;  // none: the archive is removed
};

TEST_F(DeleteCommandTest, RewritesTheArchiveWithoutTheNamedMembers) {
    const std::string UNCHANGED = "no files deleted from archive\n";
    const std::vector<std::size_t> ALL = {0, 1, 2, 3};
    // A plain name is used up by its first match, while a pattern stays in force: "readme.txt"
    // removes index 0 and leaves index 2, but "readme.tx?" removes both. The order of the
    // not-found lines comes from how a used name leaves the list: with x1, end.bin, x2, x3 the
    // match in second place is overwritten by the last entry, leaving x1, x3, x2, and the report
    // follows that order.
    const DeleteCase cases[] = {
        {"the first member: the others move down to 16 with their stored sizes; of a name "
         "stored twice one mention deletes only the first in directory order",
         {"readme.txt"}, "", std::vector<std::size_t>{1, 2, 3}},
        {"naming a duplicate twice deletes both", {"readme.txt", "readme.txt"}, "",
         std::vector<std::size_t>{1, 3}},
        {"the last member: the directory follows the third member's data", {"end.bin"}, "",
         std::vector<std::size_t>{0, 1, 2}},
        {"a member in the middle", {"docs\\guide.txt"}, "", std::vector<std::size_t>{0, 2, 3}},
        {"another case than stored still matches", {"DOCS\\GUIDE.TXT", "End.Bin"}, "",
         std::vector<std::size_t>{0, 2}},
        {"a name given twice for a member stored once: the second mention is not found",
         {"end.bin", "end.bin"}, not_found("end.bin"), std::vector<std::size_t>{0, 1, 2}},
        {"a matched name is replaced by the list's last entry, which fixes the report's order",
         {"x1", "end.bin", "x2", "x3"}, not_found("x1") + not_found("x3") + not_found("x2"),
         std::vector<std::size_t>{0, 1, 2}},
        {"a prefix of a stored name matches nothing", {"end"}, not_found("end") + UNCHANGED, ALL},
        {"a longer name matches nothing", {"end.bin2"}, not_found("end.bin2") + UNCHANGED, ALL},
        {"a stored path must be given", {"guide.txt"}, not_found("guide.txt") + UNCHANGED, ALL},
        {"a Linux separator names the member stored with \"\\\"", {"docs/guide.txt"}, "",
         std::vector<std::size_t>{0, 2, 3}},
        {"a pattern deletes every member it matches, both readme.txt among them",
         {"*.bin", "readme.tx?"}, "", std::vector<std::size_t>{1}},
        {"a pattern that matches nothing is reported like a name", {"*.zip", "DOCS/*"},
         not_found("*.zip"), std::vector<std::size_t>{0, 2, 3}},
        {"\"*.*\" deletes every member", {"*.*"}, "no files left in archive\n", std::nullopt},
        {"every member deleted removes the archive",
         {"readme.txt", "docs\\guide.txt", "readme.txt", "end.bin"},
         "no files left in archive\n", std::nullopt},
        {"names not found are reported before the archive is removed",
         {"end.bin", "readme.txt", "nothing", "readme.txt", "docs\\guide.txt"},
         not_found("nothing") + "no files left in archive\n", std::nullopt},
    };
    for (const DeleteCase& c : cases) {
        std::vector<std::uint8_t> original = sample_archive().bytes();
        testing::write_file(archive, original);
        testing::RunResult result = run_delete(c.names);
        // Names that match nothing are reported in the output, yet the run still counts as a
        // success.
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        if (c.kept) {
            EXPECT_EQ(testing::read_bytes(archive), sample_with(*c.kept)) << c.why;
        } else {
            EXPECT_FALSE(testing::file_exists(archive)) << c.why;
        }
        expect_no_leftovers(c.kept.has_value(), c.why);
        // An empty optional is unequal to ALL, so the cases that remove the archive pass this by.
        // Where nothing was deleted, the file is held against the very bytes written before the
        // run.
        if (c.kept == ALL) {
            EXPECT_EQ(testing::read_bytes(archive), original) << c.why;
        }
    }
}

TEST_F(DeleteCommandTest, ArchiveWithoutMembersIsRemoved) {
    testing::write_file(archive, ArchiveBuilder{}.bytes());
    // The name matches nothing, but the outcome is not "no files deleted from archive": an archive
    // with no members left is removed whether or not this run deleted one. The not-found line
    // comes first.
    testing::RunResult result = run_delete({"anything"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, not_found("anything") + "no files left in archive\n");
    expect_no_leftovers(false, "an archive that holds nothing is removed");
}

TEST_F(DeleteCommandTest, RefusesWithoutNamesOrArchive) {
    testing::write_file(archive, sample_archive().bytes());
    // The archive exists and is valid here, so the error comes from the empty name list. The two
    // calls further down pass a name for the same reason: to get past this check and reach the one
    // on the archive.
    testing::RunResult result = run_delete({});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "\nError: No files to delete\n\n");
    EXPECT_EQ(testing::read_bytes(archive), sample_archive().bytes());

    std::string missing = dir / "missing.pak";
    Options options = delete_options(missing, {"readme.txt"});
    result = testing::capture_call([&] { delete_command(options); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "\nError: archive file does not exist\n\n");

    std::string directory = dir / "folder.pak";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    options = delete_options(directory, {"readme.txt"});
    result = testing::capture_call([&] { delete_command(options); });
    EXPECT_EQ(result.status, 255) << "a directory named as the archive";
    EXPECT_EQ(result.output, "\nError: archive file does not exist\n\n");
}

TEST_F(DeleteCommandTest, InvalidArchiveIsLeftAlone) {
    ArchiveBuilder builder = sample_archive();
    builder.version = 2;
    std::vector<std::uint8_t> original = builder.bytes();
    testing::write_file(archive, original);
    testing::RunResult result = run_delete({"readme.txt"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "\nError: Incompatible version of archive file\n");
    EXPECT_EQ(testing::read_bytes(archive), original);
    expect_no_leftovers(true, "nothing is created before the archive is accepted");
}

struct DamagedCase {
    const char* why;
    std::size_t member;       // whose recorded data_offset is forced
    std::uint32_t data_offset;
    std::vector<std::string> names;
};

TEST_F(DeleteCommandTest, DataRunningPastTheEndLeavesTheArchiveUnchanged) {
    // A member's stored size is the distance to the next member's data_offset. In the third case
    // index 1 starts at 28 and index 2 claims 20, and 20 - 28 in unsigned 32-bit arithmetic is
    // 4294967288. In the first case index 2 seems to run from 33 to 2147483647, far past the end
    // of the file.
    const DamagedCase cases[] = {
        {"a kept member's size reaches past the end of the file", 3, 0x7FFFFFFF, {"readme.txt"}},
        {"the member behind a deleted one starts past the end of the file", 1, 50000,
         {"readme.txt"}},
        {"offsets running backwards give a huge stored size", 2, 20, {"end.bin"}},
    };
    for (const DamagedCase& c : cases) {
        ArchiveBuilder builder = sample_archive();
        builder.members[c.member].data_offset = c.data_offset;
        std::vector<std::uint8_t> original = builder.bytes();
        testing::write_file(archive, original);
        testing::RunResult result = run_delete(c.names);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, "\nError: Invalid archive file\n") << c.why;
        // The fault may turn up after part of the new archive has been written, so the old file
        // must stay untouched until the copy is complete, and a partial copy must be gone.
        EXPECT_EQ(testing::read_bytes(archive), original) << c.why;
        expect_no_leftovers(true, c.why);
    }
}

TEST_F(DeleteCommandTest, KeepsThePermissionBits) {
    testing::write_file(archive, sample_archive().bytes());
    // With the usual umask of 022 a new file made with 0666 would come out as 0644, so finding
    // 0604 afterwards shows that the mode was taken from the old archive.
    ASSERT_EQ(::chmod(archive.c_str(), 0604), 0);
    testing::RunResult result = run_delete({"end.bin"});
    ASSERT_EQ(result.status, 0) << result.output;
    struct stat status {};
    ASSERT_EQ(::stat(archive.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u) << "the rewritten archive keeps the old mode";
}

TEST_F(DeleteCommandTest, ArchiveInAnotherDirectory) {
    // The new file is made beside the archive, not in the working directory, so the final
    // rename never crosses file systems.
    std::string sub = dir / "sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    std::string nested = sub + "/" + ARCHIVE_NAME;
    testing::write_file(nested, sample_archive().bytes());
    Options options = delete_options(nested, {"readme.txt"});
    testing::RunResult result = testing::capture_call([&] { delete_command(options); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(testing::read_bytes(nested), sample_with({1, 2, 3}));
    EXPECT_EQ(testing::list_directory(sub), std::vector<std::string>{ARCHIVE_NAME});
}

TEST_F(DeleteCommandTest, BinaryDeletesAndReportsTheRest) {
    testing::write_file(archive, sample_archive().bytes());
    testing::RunOptions run;
    run.working_directory = dir.path();

    testing::RunResult result =
        testing::run_larvo({"-q", "-d", ARCHIVE_NAME, "END.BIN", "nothing.txt"}, run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, not_found("nothing.txt"));
    EXPECT_EQ(testing::read_bytes(archive), sample_with({0, 1, 2}));
    expect_no_leftovers(true, "the new archive replaced the old one under its name");

    result = testing::run_larvo({"-q", "-d", "missing.pak", "a"}, run);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "\nError: archive file does not exist\n\n");
}

// --verbose names each member as it is deleted, in directory order, so that what a pattern took
// can be seen; a name not found is reported as always.
TEST_F(DeleteCommandTest, VerboseNamesEachMemberDeleted) {
    testing::write_file(archive, sample_archive().bytes());
    // The list puts "*.bin" first, yet the expected lines begin with the readme.txt members: the
    // directory's order decides, not the order of the names.
    Options options = delete_options(archive, {"*.bin", "readme.tx?", "nothing"});
    options.verbose = true;
    const testing::RunResult result = testing::capture_call([&] { delete_command(options); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "Deleting file 'readme.txt'\nDeleting file 'readme.txt'\nDeleting file 'end.bin'\n" +
                  not_found("nothing"));
    EXPECT_EQ(testing::read_bytes(archive), sample_with({1}));
}

}  // namespace
}  // namespace larvo
