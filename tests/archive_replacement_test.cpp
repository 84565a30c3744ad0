// Archives are changed by writing a new file and renaming it into place. These cases make sure
// that the rename does not get around what the user's file system says.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_format.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo::testing {
namespace {

// Runs the command inside the test's own directory, so that relative names such as x.arc, and the
// messages that repeat them, do not depend on where the directory lies.
RunOptions in(const std::string& directory) {
    RunOptions options;
    options.working_directory = directory;
    return options;
}

struct ReadOnlyCase {
    const char* why;
    std::vector<std::string> arguments;
};

// Renaming over a file needs write permission for the directory only, not for the file. A rewrite
// would therefore succeed on a read-only archive unless the command checks the archive's own
// permission first.
TEST(ArchiveReplacementTest, ReadOnlyArchiveIsNeitherAppendedToNorShrunk) {
    const ReadOnlyCase cases[] = {
        {"appending would bypass the missing write permission", {"-q", "-a", "x.arc", "b.txt"}},
        {"deleting would bypass the missing write permission", {"-q", "-d", "x.arc", "a.txt"}},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so the second one starts from a writable archive with one
        // member again.
        TempDir dir;
        write_file(dir / "a.txt", "first");
        write_file(dir / "b.txt", "second");
        ASSERT_EQ(run_larvo({"-q", "-a", "x.arc", "a.txt"}, in(dir.path())).status, 0);
        // Taken before the command under test runs; mode 0444 still allows reading, so the same
        // call works for the comparison afterwards.
        const auto before = read_bytes(dir / "x.arc");
        ::chmod((dir / "x.arc").c_str(), 0444);

        RunResult result = run_larvo(c.arguments, in(dir.path()));
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, "\nError: Cannot open: x.arc: Permission denied\n") << c.why;
        EXPECT_EQ(read_bytes(dir / "x.arc"), before) << c.why;
        // The directory itself stays writable, so a temporary file could have been created there;
        // its name would make this list longer.
        EXPECT_EQ(list_directory(dir.path()),
                  (std::vector<std::string>{"a.txt", "b.txt", "x.arc"}))
            << c.why << ": no temporary file may be left";
    }
}

// Renaming a new file onto the link's path would replace the link by a plain file and leave the
// real archive as it was. The command has to resolve the link first and do its renaming in the
// directory of the target.
TEST(ArchiveReplacementTest, ArchiveBehindASymbolicLinkIsUpdatedWhereItLies) {
    TempDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    write_file(dir / "a.txt", "first");
    write_file(dir / "b.txt", "second");
    ASSERT_EQ(run_larvo({"-q", "-a", "real/x.arc", "a.txt"}, in(dir.path())).status, 0);
    // A relative link target is resolved from the directory that holds the link, here the
    // temporary directory.
    ASSERT_EQ(::symlink("real/x.arc", (dir / "link.arc").c_str()), 0);

    ASSERT_EQ(run_larvo({"-q", "-a", "link.arc", "b.txt"}, in(dir.path())).status, 0);
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report the plain archive behind it.
    ASSERT_EQ(::lstat((dir / "link.arc").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link must stay a link";
    // Listed by its real path, so that a new archive put in the link's place could not pass for an
    // updated target.
    RunResult listing = run_larvo({"-q", "-l", "real/x.arc"}, in(dir.path()));
    // The space in front and the newline behind make this match a whole name at the end of a line,
    // not a part of a longer one.
    EXPECT_NE(listing.output.find(" a.txt\n"), std::string::npos);
    EXPECT_NE(listing.output.find(" b.txt\n"), std::string::npos) << "the target gets the member";
    // Temporary files would be expected beside the real archive, so this directory is the one to
    // look at.
    EXPECT_EQ(list_directory(dir / "real"), (std::vector<std::string>{"x.arc"}));
}

struct LinkDeleteCase {
    const char* why;
    std::vector<std::string> links;  // each link points at the next, the last at real/x.arc
    std::vector<std::string> deleted;
    std::string output;
    // False when the case deletes both members, because an archive without members is removed
    // instead of being kept empty.
    bool archive_left;
};

TEST(ArchiveReplacementTest, DeletingThroughASymbolicLinkActsWhereTheArchiveLies) {
    const LinkDeleteCase cases[] = {
        {"the last member: the real archive is removed, the link is left as it is",
         {"link.arc"},
         {"a.txt", "b.txt"},
         "no files left in archive\n",
         false},
        {"the same through a chain of two links",
         {"link.arc", "hop.arc"},
         {"a.txt", "b.txt"},
         "no files left in archive\n",
         false},
        {"one member of two: the real archive loses it, the link stays a link",
         {"link.arc"},
         {"a.txt"},
         "",
         true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ::mkdir((dir / "real").c_str(), 0755);
        write_file(dir / "a.txt", "first");
        write_file(dir / "b.txt", "second");
        ASSERT_EQ(run_larvo({"-q", "-a", "real/x.arc", "a.txt", "b.txt"}, in(dir.path())).status,
                  0);
        // Builds the chain from the front: for link.arc and hop.arc, the first points at hop.arc
        // and the second at real/x.arc. A link may be created before its target exists, so this
        // order works.
        for (std::size_t i = 0; i < c.links.size(); ++i) {
            const std::string target = i + 1 < c.links.size() ? c.links[i + 1] : "real/x.arc";
            ASSERT_EQ(::symlink(target.c_str(), (dir / c.links[i]).c_str()), 0) << c.why;
        }
        // The command is given only the first link and has to follow the rest of the chain itself.
        std::vector<std::string> arguments = {"-q", "-d", c.links.front()};
        arguments.insert(arguments.end(), c.deleted.begin(), c.deleted.end());

        RunResult result = run_larvo(arguments, in(dir.path()));
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        for (const std::string& link : c.links) {
            struct stat status {};
            // After the archive is removed the links point at nothing. lstat still succeeds on
            // such a link, where stat would fail.
            const bool is_link =
                ::lstat((dir / link).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
            EXPECT_TRUE(is_link) << c.why << ": " << link << " must stay a link";
        }
        if (c.archive_left) {
            RunResult listing = run_larvo({"-q", "-l", "real/x.arc"}, in(dir.path()));
            EXPECT_EQ(listing.output.find(" a.txt\n"), std::string::npos) << c.why;
            EXPECT_NE(listing.output.find(" b.txt\n"), std::string::npos) << c.why;
            EXPECT_EQ(list_directory(dir / "real"), (std::vector<std::string>{"x.arc"})) << c.why;
        } else {
            // Only the archive goes; the directory that held it stays and is empty.
            EXPECT_EQ(list_directory(dir / "real"), std::vector<std::string>{})
                << c.why << ": the archive where the link points is removed";
        }
    }
}

// Three members whose data is not a valid stream (a rewrite never decodes) but whose CRCs are
// right; b.txt is the member each rewrite below replaces or deletes, a.txt one it keeps.
ArchiveBuilder three_members() {
    ArchiveBuilder builder;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        // No CRC is given, so the builder works it out from the data. The three blocks of 3000
        // bytes start at 16, 3016 and 6016, and the directory at 9016.
        builder.members.push_back(BuilderMember{.name = name,
                                                .unpacked_size = 10,
                                                .mod_time = 1000,
                                                .data = random_bytes(3000, name[0])});
    }
    return builder;
}

// The same archive with `gap` bytes between the header and the first member's data: every
// offset says so, and the archive is as sound as the other.
std::vector<std::uint8_t> with_gap(const std::vector<std::uint8_t>& archive, std::size_t gap) {
    std::vector<std::uint8_t> bytes = archive;
    // Inserting may move the vector's storage, so pointers into it are taken only after this line,
    // and nothing below changes its size.
    bytes.insert(bytes.begin() + ARCHIVE_HEADER_SIZE, gap, 0x5A);
    // The header lies in front of the gap, so its fields are still at their old places, but the
    // offset in it is now too small. With a gap of 100 the directory moves from 9016 to 9116.
    const std::uint32_t directory = load_u32(bytes.data() + header_field::DIRECTORY_OFFSET) +
                                    static_cast<std::uint32_t>(gap);
    store_u32(bytes.data() + header_field::DIRECTORY_OFFSET, directory);
    // The walk must start from the moved offset, as the records have shifted along with the data.
    std::size_t record = directory;
    const std::uint16_t count = load_u16(bytes.data() + header_field::ENTRY_COUNT);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t* offset = bytes.data() + record + entry_field::DATA_OFFSET;
        store_u32(offset, load_u32(offset) + static_cast<std::uint32_t>(gap));
        // Records vary in length with their names, so the next one is found through the name_info
        // byte of this one. A five-letter name gives 17 + 5 = 22 bytes.
        record += entry_record_size(bytes[record + entry_field::NAME_INFO]);
    }
    return bytes;
}

struct RewriteCase {
    const char* why;
    std::vector<std::string> arguments;
};

TEST(ArchiveReplacementTest, EveryRewriteCopiesKeptMembersFromTheirOwnPlaceAndChecksThem) {
    // Both cases that add a file pass the same -t arguments in each run, because the resulting
    // archives are compared byte for byte although their input files are written anew.
    const RewriteCase cases[] = {
        {"deleting a member", {"-q", "-d", "x.arc", "b.txt"}},
        {"appending a file", {"-q", "-t01-02-93", "04:05:06", "-a", "x.arc", "d.txt"}},
        {"replacing a member", {"-q", "-t01-02-93", "04:05:06", "--replace", "-a", "x.arc",
                                "b.txt"}},
    };
    const std::vector<std::uint8_t> sound = three_members().bytes();
    ArchiveBuilder damaged_builder = three_members();
    // The CRC has to be fixed before the data is changed. Otherwise the builder would calculate it
    // from the damaged bytes and the archive would be sound again.
    damaged_builder.members[0].crc = reference_crc32(damaged_builder.members[0].data);
    // Flipping one bit always changes the byte and keeps the length, so the offsets stay right and
    // only the CRC can reveal the damage.
    damaged_builder.members[0].data[1000] ^= 0x10;
    const std::vector<std::uint8_t> damaged = damaged_builder.bytes();
    for (const RewriteCase& c : cases) {
        // Gives each run its own directory with identical files, so results differ only through
        // the archive passed in. Contents and listing are read before returning, while the
        // directory still exists.
        auto run_on = [&](const std::vector<std::uint8_t>& archive) {
            TempDir dir;
            write_file(dir / "b.txt", "the new b\n");
            write_file(dir / "d.txt", "a new file\n");
            write_file(dir / "x.arc", archive);
            RunResult result = run_larvo(c.arguments, in(dir.path()));
            return std::make_tuple(result, read_bytes(dir / "x.arc"), list_directory(dir.path()));
        };
        const auto [plain, plain_result, plain_files] = run_on(sound);
        ASSERT_EQ(plain.status, 0) << c.why << ": " << plain.output;

        const auto [gapped, gapped_result, gapped_files] = run_on(with_gap(sound, 100));
        EXPECT_EQ(gapped.status, 0) << c.why << ": " << gapped.output;
        // The sound archive serves as the reference. A copy that took the first data to be at 16
        // would pick up 100 bytes of filler and miss the last 100 of the member.
        EXPECT_EQ(gapped_result, plain_result)
            << c.why << ": bytes between the header and the first member must not shift what is "
                        "copied";

        // The damaged member is a.txt, which all three commands keep, so each of them has to copy
        // it and notice the wrong CRC before the new file takes the old one's place.
        const auto [refused, refused_result, refused_files] = run_on(damaged);
        EXPECT_EQ(refused.status, 255) << c.why;
        EXPECT_EQ(refused.output,
                  "\nError: Member 'a.txt' of 'x.arc' has incorrect CRC: the archive was not "
                  "changed\n")
            << c.why;
        EXPECT_EQ(refused_result, damaged) << c.why << ": the old archive stays as it was";
        EXPECT_EQ(refused_files, (std::vector<std::string>{"b.txt", "d.txt", "x.arc"}))
            << c.why << ": no temporary file is left";
    }
}

}  // namespace
}  // namespace larvo::testing
