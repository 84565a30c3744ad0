// Multi-volume output: the first-fit plan on exact sizes, and the volume sets the program writes,
// each volume checked byte for byte against the members of a plain archive of the same files.
#include "commands/volumes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "front/command_line.h"
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "support/volumes_fixture.h"

namespace larvo {
namespace {

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::Member;
using testing::members_of;
using testing::old_volume_bytes;
using testing::RunResult;
using testing::VolumesTest;

// Runs without -q are expected to print this text first, also when they end in an error; a case
// with -q leaves it out of its expected output.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;

// ---- the plan ------------------------------------------------------------------------------

EntryHeader entry_named(std::size_t name_length) {
    // The name and name_info carry the same length, so the two agree. The cast keeps 8 bits: a
    // length above 255 would wrap and they would differ. The longest name used in this file's plan
    // cases has 20 bytes.
    EntryHeader entry;
    entry.name.assign(name_length, 'x');
    entry.name_info = static_cast<std::uint8_t>(name_length);
    return entry;
}

// name_lengths, data_sizes and expected run in parallel, one element a member, in packing order.
// The limit is in bytes, and expected holds volume numbers that start at 1, not indexes from 0.
struct PlanCase {
    const char* why;
    std::vector<std::size_t> name_lengths;  // record size 17 + length
    std::vector<std::uint64_t> data_sizes;
    std::uint32_t limit;
    std::vector<unsigned> expected;
};

// A member fits while 16 bytes of header, plus the records and data already in the volume, plus
// its own record and data stay strictly below the limit. In the first case volume 1 holds 16 +
// 61440 bytes; the second member would bring it to 122896, past 102400, but the third brings it
// only to 92176, so it goes back into volume 1.
std::vector<PlanCase> plan_cases() {
    const std::uint32_t KIB = 1024;
    // With R, 50 bytes of data take 70 bytes and 51 take 71. The limit 16 + 70 + 71 is 157:
    // members of 70 and 71 reach it exactly and are split, while two of 70 make 156 and stay
    // together. A name of 20 bytes has a record of 37, so 50 bytes of data then take 87.
    const std::size_t R = 3;  // records of 20 bytes
    return {
        {"first fit: the third member goes back into volume 1, where the second did not fit",
         {R, R, R},
         {60 * KIB - 20, 60 * KIB - 20, 30 * KIB - 20},
         100 * KIB,
         {1, 2, 1}},
        {"a sum exactly at the limit does not fit", {R, R}, {50, 50 + 1}, 16 + 70 + 71, {1, 2}},
        {"one byte below the limit fits", {R, R}, {50, 50}, 16 + 70 + 71, {1, 1}},
        {"the record's size counts, not only the data", {R, 20}, {50, 50}, 16 + 70 + 87, {1, 2}},
        {"limit 0: every member gets a volume of its own", {R, R, R}, {1, 1, 1}, 0, {1, 2, 3}},
        {"a member larger than the limit takes a new volume, into which nothing else fits",
         {R, R, R},
         {200 * KIB, 1 * KIB, 1 * KIB},
         100 * KIB,
         {1, 2, 2}},
        {"earlier volumes are tried first, in creation order",
         {R, R, R, R, R},
         {90 * KIB, 50 * KIB, 40 * KIB, 9 * KIB, 5 * KIB},
         100 * KIB,
         {1, 2, 2, 1, 2}},
        {"no members, no volumes", {}, {}, 100, {}},
    };
}

TEST(PlanVolumesTest, FirstFit) {
    for (const PlanCase& c : plan_cases()) {
        std::vector<EntryHeader> entries;
        for (std::size_t length : c.name_lengths) entries.push_back(entry_named(length));
        // The plan is compared as a whole, so a missing or surplus element fails as much as a
        // wrong volume number. EXPECT lets the remaining cases run after a failure.
        EXPECT_EQ(plan_volumes(entries, c.data_sizes, c.limit), c.expected) << c.why;
    }
}

TEST(PlanVolumesTest, AFullDirectoryMakesAVolumeFull) {
    // A volume's directory holds at most 65535 bytes: 3640 records of 18 bytes take 65520, one
    // more would pass it. 3639 such records and one of 33 bytes fill it exactly, which is allowed.
    const std::uint32_t LARGEST_LIMIT = 65535u * 1024;
    struct DirectoryCase {
        const char* why;
        std::vector<std::size_t> name_lengths;
        std::vector<unsigned> expected;
    };
    // A name of one byte makes a record of 18 bytes. 3640 of them take 65520 bytes; record 3641
    // would bring the directory to 65538, so it is expected in volume 2.
    std::vector<std::size_t> ones(3641, 1);
    std::vector<unsigned> expected_ones(3640, 1);
    expected_ones.push_back(2);
    std::vector<std::size_t> exact(3639, 1);
    // A name of 16 bytes makes a record of 33: 3639 * 18 = 65502, and 65502 + 33 = 65535, the
    // largest directory allowed. The one-byte name after it would need 18 bytes more and opens
    // volume 2.
    exact.push_back(16);
    exact.push_back(1);
    // Volume 1 again takes 3640 members, here 3639 short records and the one of 33 bytes.
    std::vector<unsigned> expected_exact(3640, 1);
    expected_exact.push_back(2);
    const DirectoryCase cases[] = {
        {"record 3641 of 18 bytes would pass 65535", ones, expected_ones},
        {"a directory of exactly 65535 bytes is still fine; the next record is not", exact,
         expected_exact},
    };
    for (const DirectoryCase& c : cases) {
        std::vector<EntryHeader> entries;
        for (std::size_t length : c.name_lengths) entries.push_back(entry_named(length));
        // Six bytes of data each come to about 21 KiB in all, far below the limit of 67107840
        // bytes. Only the directory can close a volume here, so the test does not depend on the
        // size rule.
        std::vector<std::uint64_t> data(entries.size(), 6);
        EXPECT_EQ(plan_volumes(entries, data, LARGEST_LIMIT), c.expected) << c.why;
    }
}

// ---- volume sets written by the program ------------------------------------------------------

// What a volume holding the given members must contain, laid out independently.
std::vector<std::uint8_t> volume_of(const std::vector<Member>& all,
                                    const std::vector<std::size_t>& picked, std::uint8_t volume,
                                    std::uint32_t archive_id) {
    // The elements of picked are indexes from 0 into all, and their order is the order of the
    // members in the volume. They are not checked, so callers first make sure that the reference
    // archive has the members they pick.
    ArchiveBuilder builder;
    builder.volume = volume;
    builder.archive_id = archive_id;
    for (std::size_t i : picked) {
        const EntryHeader& r = all[i].record;
        // Record fields and data are taken over as the plain archive holds them. The data is
        // already packed and is not packed again, so a volume matches only if the program packs a
        // member the same way with and without -m.
        builder.members.push_back(BuilderMember{.name = r.name,
                                                .name_info = r.name_info,
                                                .unpacked_size = r.unpacked_size,
                                                .mod_time = r.mod_time,
                                                .crc = r.crc,
                                                .data = all[i].data});
    }
    return builder.bytes();
}

// The reference archive and the run under test both get these two arguments, so that the mod_time
// that volume_of copies agrees with the one in the volumes. The date and the time are separate
// arguments and must stay next to each other.
const std::vector<std::string> STAMP = {"-t12-25-93", "10:30:00"};

// Gives one line a name, in packing order. For a run that stops early, pass only the names that
// were reached: the case with the file 'no' expects a line for a.txt alone.
std::string packing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "packing file '" + name + "'\n";
    return text;
}

TEST_F(VolumesTest, FirstFitExample) {
    // Random data does not shrink: the members take about 60, 60 and 30 KiB with their records.
    const std::vector<std::string> files = {"first", "second", "third"};
    // The sizes leave a wide margin around the limit of 102400 bytes: the first two files have
    // 121680 bytes together, the first and the third 91060. Different seeds give the files
    // different contents, so a swapped member would show.
    testing::write_file(dir / "first", testing::random_bytes(60 * 1024 - 600, 11));
    testing::write_file(dir / "second", testing::random_bytes(60 * 1024 - 600, 12));
    testing::write_file(dir / "third", testing::random_bytes(30 * 1024 - 500, 13));
    const std::vector<Member> members = reference(STAMP, files);
    ASSERT_EQ(members.size(), 3u);
    // What each member takes in a volume, packed data plus directory record. The header's 16 bytes
    // come once a volume and are added in the checks below.
    std::vector<std::uint64_t> taken;
    for (const Member& m : members) taken.push_back(m.data.size() + entry_record_size(m.record));
    const std::uint64_t LIMIT = 100 * 1024;
    // These checks use the packed sizes, not the file sizes. If packing ever changed enough to
    // upset the example, the test would stop here with a clear reason instead of reporting volumes
    // that differ. GE and LT follow the plan's rule that a sum equal to the limit does not fit.
    ASSERT_GE(16 + taken[0] + taken[1], LIMIT) << "the second member must not fit beside the first";
    ASSERT_LT(16 + taken[0] + taken[2], LIMIT) << "the third member must fit beside the first";

    std::vector<std::string> arguments = STAMP;
    arguments.insert(arguments.end(), {"-m100", "-a", "data.pak"});
    arguments.insert(arguments.end(), files.begin(), files.end());
    RunResult result = larvo(arguments, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, BANNER + packing(files)) << "no size lines with -m";
    const std::vector<std::uint8_t> first_volume = testing::read_bytes(dir / "data.1");
    EXPECT_EQ(first_volume, volume_of(members, {0, 2}, 1, 0))
        << "volume 1 holds the first and the third, whose data follows the first's";
    EXPECT_LT(first_volume.size(), LIMIT);
    EXPECT_EQ(testing::read_bytes(dir / "data.2"), volume_of(members, {1}, 1, 0));
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"data.1", "data.2", "first", "second", "third"}))
        << "no file under the archive name, no temporary file";
}

// The three last fields have defaults, so a case that does not use -i can end after its volume
// names.
struct SetCase {
    const char* why;
    std::string archive;
    std::vector<std::string> options;  // besides -a; -i is repeated for the reference archive
    // A name may occur more than once and then gives one member each time; the case with 38
    // volumes packs a.txt 38 times.
    std::vector<std::string> files;    // packed in this order
    // Must have as many names as files has elements, since volume n is compared with member n
    // alone. The test asserts this before it indexes.
    std::vector<std::string> volumes;  // the names of volumes 1, 2, ..., each with one member
    std::uint8_t volume_byte = 1;
    std::uint32_t archive_id = 0;
    // Options that change what the volumes contain have to be repeated here. Options that only
    // split the set, such as -m, stay out, because the reference is a single plain archive.
    std::vector<std::string> reference_options = {};
};

// The volume names written out digit by digit: 1 to 9, a to z, then 10, 11 and so on.
std::vector<std::string> base36_names(const std::string& base, unsigned count) {
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> names;
    for (unsigned n = 1; n <= count; ++n) {
        std::string number;
        // The lowest digit comes first, so each new one is put in front. For 38 the remainder 2
        // gives "2", then 38 / 36 = 1 gives "12"; 35 gives "z" and 36 gives "10". Counting starts
        // at 1 because 0 would leave the number empty.
        for (unsigned rest = n; rest > 0; rest /= 36) number.insert(0, 1, digits[rest % 36]);
        names.push_back(base + "." + number);
    }
    return names;
}

std::vector<SetCase> set_cases() {
    // Together these cover data that does not shrink, data that packs well and an empty file, in
    // this order; VolumeSets writes them.
    const std::vector<std::string> three = {"a.txt", "b.txt", "c.txt"};
    return {
        {"-m0: every member gets a volume of its own",
         "data.pak",
         {"-m0"},
         three,
         {"data.1", "data.2", "data.3"}},
        {"-m alone means 0", "data.pak", {"-m"}, three, {"data.1", "data.2", "data.3"}},
        {"38 volumes: after 9 come a to z, then 10, 11 and 12",
         "data.pak",
         {"-m0"},
         std::vector<std::string>(38, "a.txt"),
         base36_names("data", 38)},
        {"-i 7: every volume carries volume byte 8 and archive_id 7",
         "data.pak",
         {"-m0", "-i7"},
         three,
         {"data.1", "data.2", "data.3"},
         8,
         7,
         {"-i7"}},
        {"an archive name without extension gets the number as extension",
         "data",
         {"-m"},
         {"a.txt", "b.txt"},
         {"data.1", "data.2"}},
        {"an archive named like volume 1 is packed elsewhere and does not collide with it",
         "data.1",
         {"-m"},
         {"a.txt", "b.txt"},
         {"data.1", "data.2"}},
        {"directory and a dot in it stay; only the file name's extension is replaced",
         "v.d/data",
         {"-m"},
         {"a.txt", "b.txt"},
         {"v.d/data.1", "v.d/data.2"}},
    };
}

TEST_F(VolumesTest, VolumeSets) {
    testing::write_file(dir / "a.txt", testing::random_bytes(300, 1));
    testing::write_file(dir / "b.txt", std::string(5000, 'b'));
    testing::write_file(dir / "c.txt", "");
    for (const SetCase& c : set_cases()) {
        // Every case starts in a directory of its own. Volumes left by an earlier case would
        // otherwise count as an old set, with replacements and "removed" lines that this test does
        // not expect.
        testing::TempDir work;
        ::mkdir((work / "v.d").c_str(), 0755);
        // The files are copied byte for byte from the fixture's directory, so the members match
        // those of the reference archive.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            testing::write_file(work / name, testing::read_bytes(dir / name));
        }
        std::vector<std::string> reference_options = STAMP;
        reference_options.insert(reference_options.end(), c.reference_options.begin(),
                                 c.reference_options.end());
        const std::vector<Member> members = reference(reference_options, c.files);
        // This has to stop the test, not just record a failure: the loop below passes each n to
        // volume_of, which indexes members without a check.
        ASSERT_EQ(members.size(), c.volumes.size()) << c.why;

        std::vector<std::string> arguments = STAMP;
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // With -q a successful run must print nothing at all, so any warning or stray line shows
        // up as a failure.
        arguments.insert(arguments.end(), {"-q", "-a", c.archive});
        arguments.insert(arguments.end(), c.files.begin(), c.files.end());
        RunResult result = larvo(arguments, work);
        EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;
        EXPECT_EQ(result.output, "") << c.why;

        std::vector<std::string> expected_files = {"a.txt", "b.txt", "c.txt"};
        std::vector<std::string> expected_in_subdir;
        for (std::size_t n = 0; n < c.volumes.size(); ++n) {
            EXPECT_EQ(testing::read_bytes(work / c.volumes[n]),
                      volume_of(members, {n}, c.volume_byte, c.archive_id))
                << c.why << ": " << c.volumes[n];
            // The listing of the work directory shows v.d as a single name, not what is in it.
            // Names with a slash are therefore collected without their directory and compared with
            // a listing of v.d.
            const std::size_t slash = c.volumes[n].find('/');
            if (slash == std::string::npos) {
                expected_files.push_back(c.volumes[n]);
            } else {
                expected_in_subdir.push_back(c.volumes[n].substr(slash + 1));
            }
        }
        expected_files.push_back("v.d");
        // The listings are compared in sorted order, which is not the order of the volumes: in the
        // case with 38 of them data.10 sorts before data.2.
        std::sort(expected_files.begin(), expected_files.end());
        std::sort(expected_in_subdir.begin(), expected_in_subdir.end());
        EXPECT_EQ(testing::list_directory(work.path()), expected_files)
            << c.why << ": nothing under the archive name, no temporary file";
        // In the cases that do not use v.d the expected list is empty, which checks that nothing
        // was put there by mistake.
        EXPECT_EQ(testing::list_directory(work / "v.d"), expected_in_subdir) << c.why;
    }
}

// What lies under a volume's name before a run: an archive of this format (an old volume), a
// user's file that is none, a directory, or a symbolic link to an archive elsewhere.
enum class Occupant { archive, read_only_archive, text, directory, link_to_archive };

// The output is compared whole, so a case lists every line the run prints, including the banner
// and the packing lines when it does not pass -q.
struct OldSetCase {
    const char* why;
    std::vector<std::pair<std::string, Occupant>> before;
    std::vector<std::string> options;  // besides -a data.pak a.txt b.txt
    std::string output;
    std::vector<std::string> volumes;  // the new set, one member each unless `together`
    bool together = false;             // the new set is one volume holding both members
    // Name here every entry of before that must survive, because the final listing is compared
    // exactly. elsewhere.arc belongs here too, although before does not name it: a link_to_archive
    // entry creates it.
    std::vector<std::string> kept = {};  // what is still there from before, unchanged
};

std::string removed(const std::string& name) { return "removed old volume '" + name + "'\n"; }

TEST_F(VolumesTest, ANewSetReplacesTheOldOneWhole) {
    using enum Occupant;
    // In the case with gaps the new set takes data.1 and data.2, so the scan starts at data.3 and
    // removes it, passes over the text data.4 and the directory data.5, removes data.6 and ends at
    // data.7, which is free. data.8 is an old volume too, but lies behind the gap and stays.
    const OldSetCase cases[] = {
        {"a set of three rebuilt as one volume: the old volumes 2 and 3 are removed, each with a "
         "line, so that a loop over data.? unpacks the new set alone",
         {{"data.1", archive}, {"data.2", archive}, {"data.3", archive}},
         {"-q", "-m100"},
         removed("data.2") + removed("data.3"),
         {"data.1"},
         true},
        {"the lines come after the packing lines when -q is not given",
         {{"data.1", archive}, {"data.2", archive}, {"data.3", archive}},
         {"-m100"},
         BANNER + packing({"a.txt", "b.txt"}) + removed("data.2") + removed("data.3"),
         {"data.1"},
         true},
        {"old volumes under the new set's names are replaced, even read-only ones",
         {{"data.1", read_only_archive}, {"data.2", archive}},
         {"-q", "-m0"},
         "",
         {"data.1", "data.2"}},
        {"above the set, files that are no archive and directories are left alone and the scan "
         "goes on behind them; it ends at the first free name",
         {{"data.3", archive},
          {"data.4", text},
          {"data.5", directory},
          {"data.6", archive},
          {"data.8", archive}},
         {"-q", "-m0"},
         removed("data.3") + removed("data.6"),
         {"data.1", "data.2"},
         false,
         {"data.4", "data.5", "data.8"}},
        {"an old volume that is a symbolic link loses the link; the archive it points to stays",
         {{"data.2", link_to_archive}},
         {"-q", "-m100"},
         removed("data.2"),
         {"data.1"},
         true,
         {"elsewhere.arc"}},
    };
    testing::write_file(dir / "a.txt", "first");
    testing::write_file(dir / "b.txt", "second");
    // One reference serves all cases, since each of them writes the same contents into its own
    // work directory.
    const std::vector<Member> members = reference(STAMP, {"a.txt", "b.txt"});
    for (const OldSetCase& c : cases) {
        testing::TempDir work;
        testing::write_file(work / "a.txt", "first");
        testing::write_file(work / "b.txt", "second");
        std::vector<std::string> expected_names = {"a.txt", "b.txt"};
        for (const auto& [name, occupant] : c.before) {
            switch (occupant) {
                case archive: testing::write_file(work / name, old_volume_bytes(name)); break;
                case read_only_archive:
                    testing::write_file(work / name, old_volume_bytes(name));
                    // Without write permission the old volume cannot simply be opened for writing,
                    // unless the test runs as root; the set must still be able to take its name.
                    ASSERT_EQ(::chmod((work / name).c_str(), 0444), 0);
                    break;
                case text: testing::write_file(work / name, "notes of " + name); break;
                case directory: ASSERT_EQ(::mkdir((work / name).c_str(), 0755), 0); break;
                case link_to_archive:
                    // The link's target has a fixed name, so a case can have only one
                    // link_to_archive entry.
                    testing::write_file(work / "elsewhere.arc", old_volume_bytes("elsewhere"));
                    // The target is relative, so it is looked up in the directory that holds the
                    // link, which is work, not in the test's current directory.
                    ASSERT_EQ(::symlink("elsewhere.arc", (work / name).c_str()), 0);
                    break;
            }
        }
        std::vector<std::string> arguments = STAMP;
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"-a", "data.pak", "a.txt", "b.txt"});
        RunResult result = larvo(arguments, work);
        EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;
        EXPECT_EQ(result.output, c.output) << c.why;

        for (std::size_t n = 0; n < c.volumes.size(); ++n) {
            // With together, the single volume holds members 0 and 1; without it, volume n + 1
            // holds member n alone.
            const std::vector<std::size_t> picked =
                c.together ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{n};
            EXPECT_EQ(testing::read_bytes(work / c.volumes[n]), volume_of(members, picked, 1, 0))
                << c.why << ": " << c.volumes[n];
            expected_names.push_back(c.volumes[n]);
        }
        for (const std::string& name : c.kept) {
            expected_names.push_back(name);
            // The check is chosen by name: elsewhere.arc is compared with the link target's bytes,
            // data.4 with the text, and data.5, a directory, is checked only by the listing. Any
            // other name must be an old archive. A new case has to keep to these names or extend
            // this chain.
            if (name == "elsewhere.arc") {
                EXPECT_EQ(testing::read_bytes(work / name), old_volume_bytes("elsewhere"))
                    << c.why;
            } else if (name == "data.4") {
                EXPECT_EQ(testing::read_file(work / name), "notes of data.4") << c.why;
            } else if (name != "data.5") {
                EXPECT_EQ(testing::read_bytes(work / name), old_volume_bytes(name)) << c.why;
            }
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(testing::list_directory(work.path()), expected_names) << c.why;
    }
}

// The output shows how far the run got: a refusal over volume 1's name comes straight after the
// banner, one over volume 2's name only after the packing lines.
struct ForeignFileCase {
    const char* why;
    std::string name;  // under a volume name of data.pak
    std::vector<std::uint8_t> content;
    std::vector<std::string> files;  // packed with -m0: one volume each
    std::string output;
};

TEST_F(VolumesTest, AFileUnderAVolumeNameThatIsNoArchiveIsNeverReplaced) {
    ArchiveBuilder outside;  // the directory it announces ends one byte behind the file
    outside.members = {BuilderMember{.name = "x", .data = testing::bytes_of("data")}};
    std::vector<std::uint8_t> damaged = outside.bytes();
    // Dropping the last byte leaves the header as it was, so the file still looks like an archive
    // until the directory's end is compared with the file's size.
    damaged.pop_back();
    const std::string refused = "\nError: Not replacing 'data.1': it is not an archive\n";
    const ForeignFileCase cases[] = {
        {"a user's file under volume 1's name: refused before the work of packing",
         "data.1",
         testing::bytes_of("my notes, not a volume"),
         {"a.txt", "b.txt"},
         BANNER + refused},
        {"under volume 2's name, known once packing has placed the members: refused before any "
         "volume is written",
         "data.2",
         testing::bytes_of("my notes, not a volume"),
         {"a.txt", "b.txt"},
         BANNER + packing({"a.txt", "b.txt"}) +
             "\nError: Not replacing 'data.2': it is not an archive\n"},
        {"a file shorter than an archive's header", "data.1", {0x03, 0x24}, {"a.txt"},
         BANNER + refused},
        {"the magic is there, but the directory the header announces is not inside the file",
         "data.1", damaged, {"a.txt"}, BANNER + refused},
        {"an empty file", "data.1", {}, {"a.txt"}, BANNER + refused},
    };
    for (const ForeignFileCase& c : cases) {
        testing::TempDir work;
        testing::write_file(work / "a.txt", "first");
        testing::write_file(work / "b.txt", "second");
        testing::write_file(work / c.name, c.content);
        // Taken after the foreign file is in place and before the run, so the comparison at the
        // end finds both a lost file and one left behind.
        const std::vector<std::string> before = testing::list_directory(work.path());
        // STAMP is not needed here: no volume is written, so no times are compared.
        std::vector<std::string> arguments = {"-m0", "-a", "data.pak"};
        arguments.insert(arguments.end(), c.files.begin(), c.files.end());
        RunResult result = larvo(arguments, work);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(testing::read_bytes(work / c.name), c.content) << c.why;
        EXPECT_EQ(testing::list_directory(work.path()), before)
            << c.why << ": nothing written, no temporary file left";
    }
}

TEST_F(VolumesTest, TheOldVolumesAreNotPackedIntoTheNewSet) {
    // "larvo -a -m0 data.pak *" run again names the old volumes among the files to pack.
    testing::write_file(dir / "a.txt", "first");
    testing::write_file(dir / "b.txt", "second");
    const std::vector<Member> members = reference(STAMP, {"a.txt", "b.txt"});
    testing::write_file(dir / "data.1", old_volume_bytes("data.1"));
    testing::write_file(dir / "data.2", old_volume_bytes("data.2"));
    std::vector<std::string> arguments = STAMP;
    arguments.insert(arguments.end(),
                     {"-q", "-m0", "-a", "data.pak", "a.txt", "b.txt", "data.1", "data.2"});
    RunResult result = larvo(arguments, dir);
    EXPECT_EQ(result.status, 0) << result.output;
    // -q silences the banner and the packing lines but not these warnings.
    EXPECT_EQ(result.output, "Warning: 'data.1' is the archive itself and was not packed\n"
                             "Warning: 'data.2' is the archive itself and was not packed\n");
    // The skipped names take no place in the set: a.txt and b.txt still become the members of
    // volumes 1 and 2, which replace the old files.
    EXPECT_EQ(testing::read_bytes(dir / "data.1"), volume_of(members, {0}, 1, 0));
    EXPECT_EQ(testing::read_bytes(dir / "data.2"), volume_of(members, {1}, 1, 0));
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"a.txt", "b.txt", "data.1", "data.2"}));
}

// Lowers this process's limit of open files for as long as it lives; a child started meanwhile
// inherits the lower limit.
class OpenFileLimit {
  public:
    // Only the soft limit is lowered. The hard limit stays as saved, so the destructor can raise
    // the soft limit again without privileges. The new limit must not be above the hard one.
    explicit OpenFileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lower = saved_;
        lower.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would set the saved limit back when it dies, possibly while the original still needs
    // the lower one.
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  private:
    struct rlimit saved_ {};
};

TEST_F(VolumesTest, MoreVolumesThanOpenFiles) {
    // Many systems allow a process 1024 open files; a set may have more volumes than that, so
    // volumes must not all stay open at once. Here the limit is 32 and the set has 100.
    testing::write_file(dir / "a", "x");
    // The same file named 100 times gives 100 equal members, so one reference member is enough to
    // check every volume.
    std::string list;
    for (int i = 0; i < 100; ++i) list += "a\n";
    testing::write_file(dir / "list", list);
    const std::vector<Member> members = reference(STAMP, {"a"});
    ASSERT_EQ(members.size(), 1u);
    std::vector<std::string> arguments = STAMP;
    arguments.insert(arguments.end(), {"-q", "-m0", "-a", "data.pak", "@list"});
    RunResult result;
    {
        // The block keeps the lower limit to the run itself; the checks afterwards have the usual
        // limit again. The result is declared outside so that it outlives the block.
        OpenFileLimit limit(32);
        result = larvo(arguments, dir);
    }
    EXPECT_EQ(result.status, 0) << result.output;
    // The last name is data.2s, since 100 = 2 * 36 + 28 and the digit for 28 is s.
    const std::vector<std::string> names = base36_names("data", 100);
    for (const std::string& name : names) {
        EXPECT_EQ(testing::read_bytes(dir / name), volume_of(members, {0}, 1, 0)) << name;
    }
    EXPECT_EQ(testing::list_directory(dir.path()).size(), names.size() + 2)
        << "the volumes, the file and the list; nothing else";
}

TEST_F(VolumesTest, AFullDirectoryOpensTheNextVolume) {
    // 3641 members of 18-byte records: one volume cannot list them all, whatever its size.
    testing::write_file(dir / "a", "x");
    std::string list;
    for (int i = 0; i < 3641; ++i) list += "a\n";
    testing::write_file(dir / "list", list);
    // -m60000 allows 61440000 bytes, far more than these tiny members take, so only the full
    // directory can open volume 2. Just the headers are compared, so the run needs no STAMP.
    RunResult result = larvo({"-q", "-m60000", "-a", "data.pak", "@list"}, dir);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<std::uint8_t> first = testing::read_bytes(dir / "data.1");
    const std::vector<std::uint8_t> second = testing::read_bytes(dir / "data.2");
    // decode_header gets a bare pointer and cannot see where the data ends, so both files must
    // first be known to hold a header's 16 bytes.
    ASSERT_GE(first.size(), 16u);
    ASSERT_GE(second.size(), 16u);
    EXPECT_EQ(decode_header(first.data()).entry_count, 3640);
    // 3640 records of 18 bytes; one more would make 65538, above the 65535 a directory may have.
    EXPECT_EQ(decode_header(first.data()).directory_size, 65520);
    EXPECT_EQ(decode_header(second.data()).entry_count, 1);
    EXPECT_FALSE(testing::file_exists(dir / "data.3"));
}

TEST_F(VolumesTest, AMemberLargerThanAVolumeIsNamedWithItsVolumesSize) {
    // Random data does not shrink: "big" alone passes 10 KiB, the others share a volume.
    const std::vector<std::string> files = {"small", "big", "tiny"};
    // With a limit of 10240 bytes "small" opens volume 1, "big" fits neither there nor within the
    // limit and takes volume 2, and "tiny" goes back to volume 1. Hence members 0 and 2 are
    // together and 1 is alone.
    testing::write_file(dir / "small", testing::random_bytes(3000, 21));
    testing::write_file(dir / "big", testing::random_bytes(12000, 22));
    testing::write_file(dir / "tiny", "tiny");
    const std::vector<Member> members = reference(STAMP, files);
    ASSERT_EQ(members.size(), 3u);
    std::vector<std::string> arguments = STAMP;
    arguments.insert(arguments.end(), {"-m10", "-a", "data.pak"});
    arguments.insert(arguments.end(), files.begin(), files.end());
    RunResult result = larvo(arguments, dir);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::vector<std::uint8_t> big_volume = volume_of(members, {1}, 1, 0);
    // The warning is due from the limit itself upwards, because a volume must stay below it. The
    // check makes sure that the example really is such a case.
    ASSERT_GE(big_volume.size(), 10240u);
    EXPECT_EQ(testing::read_bytes(dir / "data.1"), volume_of(members, {0, 2}, 1, 0));
    EXPECT_EQ(testing::read_bytes(dir / "data.2"), big_volume)
        << "the member still gets a volume of its own";
    // The size in the warning is that of the whole volume, header and record included. It is taken
    // from the independently built bytes, not from the file the program wrote.
    EXPECT_EQ(result.output, BANNER + packing(files) +
                                 "Warning: 'big' does not fit in a volume of 10240 bytes: "
                                 "'data.2' holds it alone and is " +
                                 std::to_string(big_volume.size()) + " bytes\n");

    // -m0 asks for one member a volume: every volume is over its limit of 0, and none is
    // worth a warning.
    testing::TempDir other;
    testing::write_file(other / "big", testing::read_bytes(dir / "big"));
    RunResult each = larvo({"-m0", "-q", "-a", "data.pak", "big"}, other);
    EXPECT_EQ(each.status, 0);
    EXPECT_EQ(each.output, "");
}

struct RefusalCase {
    const char* why;
    std::vector<std::string> arguments;
    std::string output;
};

TEST_F(VolumesTest, RefusalsLeaveNoVolumes) {
    testing::write_file(dir / "a.txt", "first");
    testing::write_file(dir / "b.txt", "second");
    testing::write_file(dir / "old.pak", ArchiveBuilder{}.bytes());
    const std::vector<std::uint8_t> old = testing::read_bytes(dir / "old.pak");
    // An old volume under volume 1's name that must survive every refusal, and a directory
    // that occupies volume 2's name.
    testing::write_file(dir / "data.1", old_volume_bytes("data.1"));
    ::mkdir((dir / "data.2").c_str(), 0755);
    // The cases share one directory and run one after another. That works only because a refusal
    // must change nothing: each case finds the files as the one before it did.
    const RefusalCase cases[] = {
        {"-m with an existing archive",
         {"-m0", "-a", "old.pak", "a.txt"},
         BANNER + "\nError: old archive already exists\n"},
        {"a file that cannot be opened: nothing is split",
         {"-m0", "-a", "data.pak", "a.txt", "no"},
         BANNER + packing({"a.txt"}) + "\nError: Cannot open: no: No such file or directory\n"},
        {"a directory under a volume name: refused before volume 1 replaces its file",
         {"-m0", "-a", "data.pak", "a.txt", "b.txt"},
         BANNER + packing({"a.txt", "b.txt"}) + "\nError: Cannot open: data.2: Is a directory\n"},
    };
    for (const RefusalCase& c : cases) {
        const std::vector<std::string> before = testing::list_directory(dir.path());
        RunResult result = larvo(c.arguments, dir);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        EXPECT_EQ(testing::list_directory(dir.path()), before) << c.why;
        EXPECT_EQ(testing::read_bytes(dir / "old.pak"), old) << c.why;
        // In the last case data.1 is an old archive and could be replaced, but data.2 is a
        // directory. Finding the old bytes in data.1 shows that the whole set's names are checked
        // before the first volume is put in place.
        EXPECT_EQ(testing::read_bytes(dir / "data.1"), old_volume_bytes("data.1")) << c.why;
        // An empty listing shows that no volume or temporary file ended up inside the directory.
        EXPECT_TRUE(testing::list_directory(dir / "data.2").empty()) << c.why;
    }
}

// A link under a name of the new set is followed and kept. This differs from a link above the set,
// which ANewSetReplacesTheOldOneWhole expects to be removed while its target stays.
TEST_F(VolumesTest, AnOldVolumeBehindASymbolicLinkIsReplacedWhereItLies) {
    testing::write_file(dir / "a.txt", "first");
    testing::write_file(dir / "b.txt", "second");
    testing::write_file(dir / "elsewhere.arc", old_volume_bytes("elsewhere"));
    ASSERT_EQ(::symlink("elsewhere.arc", (dir / "data.1").c_str()), 0);
    std::vector<std::string> arguments = STAMP;
    arguments.insert(arguments.end(), {"-q", "-m100", "-a", "data.pak", "a.txt", "b.txt"});
    RunResult result = larvo(arguments, dir);
    EXPECT_EQ(result.status, 0) << result.output;
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report the regular file behind it,
    // so a link that was kept could not be told from one that was replaced.
    ASSERT_EQ(::lstat((dir / "data.1").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays";
    EXPECT_EQ(testing::read_bytes(dir / "elsewhere.arc"),
              volume_of(reference(STAMP, {"a.txt", "b.txt"}), {0, 1}, 1, 0))
        << "the new volume is where the link points";
    // With -m100 both members fit in volume 1, so there is no data.2, and the listing also shows
    // that no temporary file is left beside the link or its target.
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"a.txt", "b.txt", "data.1", "elsewhere.arc"}));
}

}  // namespace
}  // namespace larvo
