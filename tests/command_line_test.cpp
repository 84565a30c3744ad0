/*
 * Calls parse_command_line, read_archive_id and read_volume_kb directly in the test process. For
 * the parser, tables of argument lists are run through capture_call, which yields the printed text
 * and a status; the Options record is compared only where the status is 0, and the archive name
 * and member names only where the action is not stop. Two tests parse twice into one Options to
 * show that the second parse inherits nothing. The two number readers return a bare value and
 * report no error, so their tables fix a result for malformed and oversized text too.
 */
#include "front/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo {
namespace {

using testing::capture_call;

// Globals of one file are initialised from top to bottom, so BANNER, USAGE and HELP must stay
// above the case tables, which copy them while they are built.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;
const std::string USAGE = USAGE_LINE;
// Expected right after USAGE, for -? and --help alike, with no banner before it. The order of the
// lines counts, since the whole text is compared as one string.
const std::string HELP =
    "-? = print this list\n"
    "-a = add files to archive\n"
    "-c = preserve the file name case in the archive\n"
    "-d = delete files from archive\n"
    "-k = keep pathnames on files when archiving\n"
    "-mNNNN = make multiple archives with maximum size NNNN k\n"
    "-l = generate a listing of the files in the archive\n"
    "-p = prepend a pathname when unpacking files (e.g. -pc:\\lang)\n"
    "-q = be quiet\n"
    "-r = replace pathname when unpacking files (e.g. -rc:\\lang)\n"
    "-tDATE TIME = use the specified date & time for the files\n"
    "              ex. -tmm-dd-yy hh:mm:ss\n"
    "@filename = list of files to process, one per line\n"
    "files may contain wildcards\n"
    "the default action is to extract files from the archive\n"
    "if no files are specified when unpacking, all files will be unpacked\n"
    "--help = print this list and end with status 0\n"
    "--version = print the program's version and the archive format it writes\n"
    "--verbose = with -l, also list ratio, method, date, time and CRC of each file;\n"
    "            with -d, name each file deleted\n"
    "--test = check every archive named after the options\n"
    "--stdout = unpack the files to standard output\n"
    "--threads=N = pack, unpack and test with N threads (1 to 64, default one per CPU)\n"
    "--codepage=N = DOS code page of the names in the archive (default 437)\n"
    "--recursive = with -a, pack every file below the directories named\n"
    "--overwrite=ask|always|never = how to answer the questions before replacing a file\n"
    "--replace = with -a, a file named as a member replaces that member\n"
    "-- = end of options: the next argument is the archive\n";

using testing::EnvPin;

// "name" for an entry without alias, "name;alias" for one with.
std::vector<std::string> shown(const NameList& list) {
    std::vector<std::string> out;
    // An alias that is present but empty still gets its semicolon: name "a" with alias "" is shown
    // as "a;", and without an alias as "a".
    for (const auto& entry : list) out.push_back(entry.alias ? entry.name + ";" + *entry.alias
                                                             : entry.name);
    return out;
}

// One parse and its expected record, filled by position. How much of a row counts depends on its
// result: with a status other than 0 only output and status are compared, with the action stop
// also the flags, and otherwise every field.
struct ParseCase {
    std::vector<std::string> arguments;
    std::string output;
    int status;  // 0: parse_command_line returned; the fields below are then checked
    Action action;
    // The bits are compared as a whole, so an unexpected extra flag fails a row just as a missing
    // one does.
    std::uint8_t flags;
    std::string archive_name;
    // Written in the form that shown() produces, in the order typed and with duplicates kept.
    std::vector<std::string> names;
    std::uint16_t volume_kb;
    std::string unpack_path;
    // 0 both for a bare -i and for no -i at all; only archive_id_set in the flags tells the two
    // apart.
    std::uint32_t archive_id;
    // Seconds since the start of 1970, computed with the time zone pinned to UTC; 0 where no -t is
    // given.
    std::uint32_t stamp;
    const char* why;
};

// Rows that stop with status 0 must still give the right flags: -k without -a returns stop, yet
// keep_paths has to be set. Their later columns, such as the 5 of -m5, are not compared. In the
// row with two -t options the first consumes 10:30:00, the second is passed over without its time,
// and so 09:00:00 becomes the archive name and arc a member name.
const ParseCase PARSE_CASES[] = {
    {{"arc"}, BANNER, 0, Action::extract, 0, "arc", {}, 0, "", 0, 0,
     "extract is the default; no names means all members"},
    {{"arc", "-q", "b;c"}, BANNER, 0, Action::extract, 0, "arc", {"-q", "b;c"}, 0, "", 0, 0,
     "options end at the archive name"},
    {{"-a", "-l", "arc"}, BANNER, 0, Action::list, 0, "arc", {}, 0, "", 0, 0,
     "the last action letter wins"},
    {{"-ak", "arc", "f"}, BANNER, 0, Action::add, 0, "arc", {"f"}, 0, "", 0, 0,
     "only the first letter of an option argument counts"},
    {{"/D", "-C", "arc", "x", "x"}, BANNER, 0, Action::delete_members, keep_case, "arc",
     {"x", "x"}, 0, "", 0, 0, "'/' and upper case work like '-' and lower case"},
    {{"-q", "-a", "arc", "one", ";b", "a;"}, "", 0, Action::add, quiet, "arc",
     {"one", ";b", "a;"}, 0, "", 0, 0, "-q suppresses the banner; names keep their aliases"},
    {{"-a", "-q", "arc"}, "", 0, Action::add, quiet, "arc", {}, 0, "", 0, 0,
     "-q anywhere among the options suppresses the banner printed after the walk"},
    {{"-l", "-m100", "arc"}, BANNER, 0, Action::list, multi_volume, "arc", {}, 100, "", 0, 0,
     "-m is accepted with -l"},
    {{"-a", "-m1400", "-k", "arc"}, BANNER, 0, Action::add, multi_volume | keep_paths, "arc", {},
     1400, "", 0, 0, "-m value read as decimal"},
    {{"-a", "-m", "100", "f"}, BANNER, 0, Action::add, multi_volume, "100", {"f"}, 0, "", 0, 0,
     "a value must be attached: the next word is the archive name"},
    {{"-i0x10", "-l", "arc"}, BANNER, 0, Action::list, archive_id_set, "arc", {}, 0, "", 16, 0,
     "-i takes a hex number"},
    {{"-i", "arc"}, BANNER, 0, Action::extract, archive_id_set, "arc", {}, 0, "", 0, 0,
     "a bare -i gives 0 and still sets the flag"},
    {{"-pout", "-Rnew", "arc"}, BANNER, 0, Action::extract, prepend_path | replace_path, "arc",
     {}, 0, "new", 0, 0, "-p and -r together are accepted; the last path wins"},
    {{"-p", "arc"}, BANNER, 0, Action::extract, prepend_path, "arc", {}, 0, "", 0, 0,
     "an empty path is allowed"},
    {{"-k", "arc"}, BANNER + "inconsistant options specified\n", 0, Action::stop, keep_paths,
     "", {}, 0, "", 0, 0, "-k makes no sense when extracting"},
    {{"-m5", "arc"}, BANNER + "inconsistant options specified\n", 0, Action::stop, multi_volume,
     "", {}, 5, "", 0, 0, "-m makes no sense when extracting"},
    {{"-pc:\\out", "-a", "arc", "f"}, BANNER + "inconsistant options specified\n", 0,
     Action::stop, prepend_path, "", {}, 0, "c:\\out", 0, 0, "-p makes no sense when adding"},
    {{"-q", "-k", "arc"}, "inconsistant options specified\n", 0, Action::stop, keep_paths | quiet,
     "", {}, 0, "", 0, 0, "the complaint comes without the banner under -q"},
    {{"-a", "-k"}, BANNER + "no archive file specified\n", 0, Action::stop, keep_paths, "", {},
     0, "", 0, 0, "consistent options, but no archive name"},
    {{"-q"}, "no archive file specified\n", 0, Action::stop, quiet, "", {}, 0, "", 0, 0,
     "-q alone: only the complaint"},
    {{}, BANNER + "no archive file specified\n", 0, Action::stop, 0, "", {}, 0, "", 0, 0,
     "everything expanded away: banner and complaint"},
    {{"-t12-25-93", "10:30:00", "-a", "arc", "f"}, BANNER, 0, Action::add, fixed_stamp, "arc",
     {"f"}, 0, "", 0, 756815400, "the TIME word is consumed by -t"},
    {{"-t12-25-93", "10:30:00", "-t01-01-94", "09:00:00", "arc", "f"}, BANNER, 0,
     Action::extract, fixed_stamp, "09:00:00", {"arc", "f"}, 0, "", 0, 756815400,
     "a second -t is skipped alone"},
    {{"-?"}, USAGE + HELP, 255, Action::stop, 0, "", {}, 0, "", 0, 0, "help, no banner"},
    {{"-a", "-?", "arc"}, USAGE + HELP, 255, Action::stop, 0, "", {}, 0, "", 0, 0,
     "help ends the run wherever it stands among the options"},
    {{"-X", "arc"}, BANNER + "unknown option: X\n" + USAGE, 255, Action::stop, 0, "", {}, 0, "",
     0, 0, "unknown option: banner, complaint, usage"},
    {{"-q", "-X", "arc"}, "unknown option: X\n" + USAGE, 255, Action::stop, 0, "", {}, 0, "", 0,
     0, "-q before the unknown option hides the banner"},
    {{"-X", "-q", "arc"}, BANNER + "unknown option: X\n" + USAGE, 255, Action::stop, 0, "", {},
     0, "", 0, 0, "the walk ends at the unknown option, before -q"},
    {{"/zap", "arc"}, BANNER + "unknown option: zap\n" + USAGE, 255, Action::stop, 0, "", {}, 0,
     "", 0, 0, "the rest of the argument is shown as typed"},
    {{"-", "arc"}, BANNER, 0, Action::extract, 0, "-", {"arc"}, 0, "", 0, 0,
     "a bare '-' ends the options: it is the archive, read from standard input"},
    {{"-t12-25-93"}, BANNER + "\nError: not enough arguments for time option\n", 255,
     Action::stop, 0, "", {}, 0, "", 0, 0, "-t without TIME: banner first, then the error"},
    {{"-q", "-t12-25-93"}, "\nError: not enough arguments for time option\n", 255, Action::stop,
     0, "", {}, 0, "", 0, 0, "-q before -t hides that banner"},
    {{"-t13-01-93"}, "\nError: invalid month specified in date\r\n\n", 255, Action::stop, 0, "",
     {}, 0, "", 0, 0, "the date is checked before the missing time"},
    {{"-t12/25/93", "10:00", "arc"}, "\nError: invalid character ('/') in date \r\n\n", 255,
     Action::stop, 0, "", {}, 0, "", 0, 0, "bad date: no banner"},
    {{"-t12-25-93", "25:00", "arc"}, "\nError: invalid hour specified in time\r\n\n", 255,
     Action::stop, 0, "", {}, 0, "", 0, 0, "bad time: no banner"},
};

TEST(ParseCommandLineTest, Table) {
    // The expected stamp depends on the zone. 25 December 1993 is day 8759 after 1 January 1970,
    // and 8759 * 86400 + 37800 seconds for 10:30 gives 756815400; another zone would shift it. The
    // pin needs a name, because an unnamed object would be destroyed before the loop begins.
    EnvPin zone("TZ", "UTC");
    // LC_ALL overrides the other locale variables, so the caller's language settings cannot
    // influence the expected texts.
    EnvPin locale("LC_ALL", "C");
    for (const auto& c : PARSE_CASES) {
        std::string label;
        for (const auto& a : c.arguments) label += "[" + a + "]";
        label += ": ";
        label += c.why;
        // A new record for each row, so a failure cannot come from what an earlier row stored.
        Options options;
        // Starts as stop, because a parse that ends the run instead of returning never assigns it.
        Action action = Action::stop;
        auto run = capture_call([&] { action = parse_command_line(c.arguments, options); });
        EXPECT_EQ(run.output, c.output) << label;
        EXPECT_EQ(run.status, c.status) << label;
        // After a status other than 0 the record has no promised content, so the row ends here.
        if (c.status != 0) continue;
        EXPECT_EQ(action, c.action) << label;
        EXPECT_EQ(options.flags, c.flags) << label;
        // Flags are checked before this point and the rest after it: a stopped parse promises no
        // archive name, names or values.
        if (action == Action::stop) continue;
        EXPECT_EQ(options.archive_name, c.archive_name) << label;
        EXPECT_EQ(shown(options.names), c.names) << label;
        EXPECT_EQ(options.volume_kb, c.volume_kb) << label;
        // -p and -r share this one field, so "-pout -Rnew" leaves "new" while both flags are set.
        EXPECT_EQ(options.unpack_path, c.unpack_path) << label;
        EXPECT_EQ(options.archive_id, c.archive_id) << label;
        EXPECT_EQ(options.stamp, c.stamp) << label;
    }
}

TEST(ParseCommandLineTest, EachRunStartsFromScratch) {
    // The record and the banner are set up anew, whatever an earlier parse left behind.
    Options options;
    // These arguments ask for a quiet run, extra flags, a volume size of 9, an id of 3 and a
    // member name, so each value checked below would differ if it were carried over.
    std::vector<std::string> earlier = {"-q", "-a", "-k", "-m9", "-i3", "old", "x"};
    // The result is dropped on purpose of the check: only what this call leaves in the record
    // matters to the second parse.
    capture_call([&] { parse_command_line(earlier, options); });
    auto run = capture_call([&] { parse_command_line({"-l", "arc"}, options); });
    // The banner must be back, although the earlier parse was told to be quiet.
    EXPECT_EQ(run.output, BANNER);
    EXPECT_EQ(options.flags, 0);
    EXPECT_EQ(options.volume_kb, 0);
    EXPECT_EQ(options.archive_id, 0u);
    EXPECT_TRUE(options.names.empty());
}

// ---- Long options ----------------------------------------------------------------------------

struct LongCase {
    std::vector<std::string> arguments;
    // Standard output alone. Rows with --stdout therefore expect an empty text, even where a
    // complaint is printed on standard error.
    std::string output;
    int status;  // 0: parse_command_line returned; the fields below are then checked
    Action action;
    std::string archive_name;
    std::vector<std::string> names;
    // This and the next three settings are compared whenever the status is 0, even if the action
    // is stop. The table has no flags column, so the letter options show only through action and
    // output.
    bool verbose;
    bool to_stdout;
    // 0 stands for no --threads given; it cannot be asked for, since --threads=0 is refused.
    unsigned threads;
    unsigned codepage;
    const char* why;
};

// The argument follows exactly as typed, with both dashes and its value. The complaint about an
// unknown option drops the first character instead, so --bogus appears there as -bogus.
const std::string BAD_VALUE = "invalid option value: ";

// version_text() is called while this table is initialised, before the tests run, so it must not
// rely on globals of other source files that are set up at run time. --overwrite and --replace
// have no column and are judged by text, status and action. The upper bound of 64 threads is
// covered by the row where --threads=1 follows it: a refusal of 64 would have ended the walk with
// BAD_VALUE.
const LongCase LONG_CASES[] = {
    {{"-l", "arc"}, BANNER, 0, Action::list, "arc", {}, false, false, 0, 437,
     "the defaults: no long option, threads by the CPUs (0), code page 437"},
    {{"--verbose", "-l", "arc"}, BANNER, 0, Action::list, "arc", {}, true, false, 0, 437,
     "--verbose before -l"},
    {{"-q", "-l", "--verbose", "arc"}, "", 0, Action::list, "arc", {}, true, false, 0, 437,
     "long options mix with the letters in any order"},
    {{"--stdout", "arc", "m"}, "", 0, Action::extract, "arc", {"m"}, false, true, 0, 437,
     "--stdout with extraction: the banner goes to standard error, which carries no bytes"},
    {{"-a", "--threads=4", "arc", "f"}, BANNER, 0, Action::add, "arc", {"f"}, false, false, 4,
     437, "--threads=N takes its value after ="},
    {{"--threads=64", "--threads=1", "-a", "arc", "f"}, BANNER, 0, Action::add, "arc", {"f"},
     false, false, 1, 437, "the last --threads wins; 1 and 64 are the bounds"},
    {{"--codepage=866", "arc"}, BANNER, 0, Action::extract, "arc", {}, false, false, 0, 866,
     "--codepage=N"},
    {{"--test", "a.arc", "@b", "c;d"}, BANNER, 0, Action::test, "a.arc", {"@b", "c;d"}, false,
     false, 0, 437, "--test: every argument is an archive, as typed (no directive file, no alias)"},
    {{"--test", "-l", "arc"}, BANNER, 0, Action::list, "arc", {}, false, false, 0, 437,
     "--test is an action: the last action wins, as with the letters"},
    {{"-l", "--test", "a", "b"}, BANNER, 0, Action::test, "a", {"b"}, false, false, 0, 437,
     "and it wins when it comes last"},
    {{"--test"}, BANNER + "no archive file specified\n", 0, Action::stop, "", {}, false, false,
     0, 437, "--test needs an archive"},
    {{"--test", "-k", "arc"}, BANNER + "inconsistant options specified\n", 0, Action::stop, "", {},
     false, false, 0, 437, "-k makes no sense when checking, as when extracting"},
    {{"--stdout", "-a", "arc", "f"}, "", 0, Action::stop, "", {}, false, true, 0, 437,
     "--stdout makes no sense when adding (said on standard error)"},
    {{"-l", "--", "-x.arc"}, BANNER, 0, Action::list, "-x.arc", {}, false, false, 0, 437,
     "after -- the archive name may begin with -"},
    {{"--", "--verbose", "--x"}, BANNER, 0, Action::extract, "--verbose", {"--x"}, false, false,
     0, 437, "after -- nothing is an option"},
    {{"-q", "--"}, "no archive file specified\n", 0, Action::stop, "", {}, false, false, 0, 437,
     "-- with nothing after it"},
    {{"arc", "--verbose"}, BANNER, 0, Action::extract, "arc", {"--verbose"}, false, false, 0,
     437, "after the archive name a long option is a name, as -q is"},
    {{"-t12-25-93", "--verbose", "arc"}, "\nError: invalid character ('-') in time \r\n\n", 255,
     Action::stop, "", {}, false, false, 0, 437, "the TIME of -t is consumed as ever"},
    {{"--help"}, USAGE + HELP, 0, Action::stop, "", {}, false, false, 0, 437,
     "--help: usage and help, status 0, no banner"},
    {{"-a", "--help", "-X"}, USAGE + HELP, 0, Action::stop, "", {}, false, false, 0, 437,
     "--help ends the walk where it stands"},
    {{"--version", "arc"}, version_text(), 0, Action::stop, "", {}, false, false, 0, 437,
     "--version, status 0, no banner"},
    {{"--bogus", "arc"}, BANNER + "unknown option: -bogus\n" + USAGE, 255, Action::stop, "", {},
     false, false, 0, 437, "unknown long option: as an unknown letter, from its second '-'"},
    {{"-q", "--verb", "arc"}, "unknown option: -verb\n" + USAGE, 255, Action::stop, "", {}, false,
     false, 0, 437, "no abbreviations; -q first hides the banner"},
    {{"---", "arc"}, BANNER + "unknown option: --\n" + USAGE, 255, Action::stop, "", {}, false,
     false, 0, 437, "three dashes name the unknown option '-'"},
    {{"--Verbose", "arc"}, BANNER + "unknown option: -Verbose\n" + USAGE, 255, Action::stop, "",
     {}, false, false, 0, 437, "long names are case-sensitive"},
    {{"--threads", "arc"}, BANNER + BAD_VALUE + "--threads\n" + USAGE, 255, Action::stop, "", {},
     false, false, 0, 437, "a value is required, and only after ="},
    {{"--threads=0", "arc"}, BANNER + BAD_VALUE + "--threads=0\n" + USAGE, 255, Action::stop, "",
     {}, false, false, 0, 437, "no zero threads"},
    {{"--threads=65", "arc"}, BANNER + BAD_VALUE + "--threads=65\n" + USAGE, 255, Action::stop,
     "", {}, false, false, 0, 437, "at most 64 threads"},
    {{"--threads=+2", "arc"}, BANNER + BAD_VALUE + "--threads=+2\n" + USAGE, 255, Action::stop,
     "", {}, false, false, 0, 437, "digits only"},
    {{"--threads=", "arc"}, BANNER + BAD_VALUE + "--threads=\n" + USAGE, 255, Action::stop, "",
     {}, false, false, 0, 437, "an empty value"},
    {{"--verbose=yes", "arc"}, BANNER + BAD_VALUE + "--verbose=yes\n" + USAGE, 255, Action::stop,
     "", {}, false, false, 0, 437, "an option without a value takes none"},
    {{"--codepage=932", "arc"}, BANNER + BAD_VALUE + "--codepage=932\n" + USAGE, 255,
     Action::stop, "", {}, false, false, 0, 437, "a multi-byte code page is refused"},
    {{"--codepage=12345678901", "arc"}, BANNER + BAD_VALUE + "--codepage=12345678901\n" + USAGE,
     255, Action::stop, "", {}, false, false, 0, 437, "a number too long is refused"},
    {{"--overwrite=yes", "arc"}, BANNER + BAD_VALUE + "--overwrite=yes\n" + USAGE, 255,
     Action::stop, "", {}, false, false, 0, 437, "--overwrite takes ask, always or never only"},
    {{"--replace", "-a", "arc", "f"}, BANNER, 0, Action::add, "arc", {"f"}, false, false, 0, 437,
     "--replace goes with -a"},
    {{"--replace", "-m", "-a", "arc", "f"}, BANNER + "inconsistant options specified\n", 0,
     Action::stop, "", {}, false, false, 0, 437, "--replace rewrites one archive, not a set"},
    {{"--replace", "arc"}, BANNER + "inconsistant options specified\n", 0, Action::stop, "", {},
     false, false, 0, 437, "--replace makes no sense when extracting"},
};

TEST(ParseCommandLineTest, LongOptions) {
    EnvPin zone("TZ", "UTC");
    EnvPin locale("LC_ALL", "C");
    for (const auto& c : LONG_CASES) {
        std::string label;
        for (const auto& a : c.arguments) label += "[" + a + "]";
        label += ": ";
        label += c.why;
        Options options;
        // The --help and --version rows expect stop as well, so they pass whether the parser
        // returns it or ends the run itself with status 0.
        Action action = Action::stop;
        auto run = capture_call([&] { action = parse_command_line(c.arguments, options); });
        EXPECT_EQ(run.output, c.output) << label;
        EXPECT_EQ(run.status, c.status) << label;
        // Looks at the actual status, so a parse that wrongly succeeds also has its record
        // compared, which adds detail to the failure.
        if (run.status != 0) continue;
        EXPECT_EQ(action, c.action) << label;
        EXPECT_EQ(options.verbose, c.verbose) << label;
        EXPECT_EQ(options.to_stdout, c.to_stdout) << label;
        EXPECT_EQ(options.threads, c.threads) << label;
        EXPECT_EQ(options.codepage, c.codepage) << label;
        // The archive name and the names have a meaning only when there is a command to carry out.
        if (action == Action::stop) continue;
        EXPECT_EQ(options.archive_name, c.archive_name) << label;
        EXPECT_EQ(shown(options.names), c.names) << label;
    }
}

// Kept apart from the large table because LongCase has no column for this setting. Only the status
// and the one field are compared, not the printed text.
TEST(ParseCommandLineTest, Recursive) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool recursive;
        const char* why;
    };
    // The first two rows differ in the place of the option: once the archive name has ended the
    // walk, the same word is only a member name and the setting stays false.
    const Case cases[] = {
        {{"-q", "-a", "--recursive", "arc", "dir"}, 0, true, "a long option among the letters"},
        {{"-q", "-a", "arc", "--recursive"}, 0, false, "after the archive name it is a name"},
        {{"-q", "--recursive=yes", "arc"}, 255, false, "it takes no value"},
    };
    for (const Case& c : cases) {
        Options options;
        auto run = capture_call([&] { parse_command_line(c.arguments, options); });
        EXPECT_EQ(run.status, c.status) << c.why;
        // For the refused --recursive=yes the expected value is a filler and is not compared.
        if (c.status == 0) {
            EXPECT_EQ(options.recursive, c.recursive) << c.why;
        }
    }
}

TEST(ParseCommandLineTest, LongOptionsStartFromScratchToo) {
    Options options;
    // Each value here differs from its default, so a field that the second parse forgot to reset
    // would be noticed below.
    std::vector<std::string> earlier = {"-q", "--verbose", "--stdout", "--threads=3",
                                        "--codepage=850", "--test", "a", "b"};
    capture_call([&] { parse_command_line(earlier, options); });
    capture_call([&] { parse_command_line({"-l", "arc"}, options); });
    EXPECT_FALSE(options.verbose);
    EXPECT_FALSE(options.to_stdout);
    EXPECT_EQ(options.threads, 0u);
    // The reset must restore the default code page, not zero the field as it does for threads.
    EXPECT_EQ(options.codepage, 437u);
    EXPECT_TRUE(options.names.empty());
}

// Shared by both number readers. The value is 32 bits wide for the archive id; rows for the volume
// size hold a number already reduced to 16 bits.
struct NumberCase {
    const char* text;
    std::uint32_t value;
    const char* why;
};

// A minus sign subtracts from 2^32: -0x10 gives 4294967296 - 16, which is 0xFFFFFFF0. Overflow is
// decided before the sign, so -99999999999 yields the largest value and is not negated to 1. The
// limit is 32 bits even where strtoul itself works with a 64-bit unsigned long and would return
// 0x123456789 unchanged.
const NumberCase ARCHIVE_ID_CASES[] = {
    {"0x10", 16, "hex"},
    {"0XfF", 255, "hex with upper-case X and mixed-case digits"},
    {"010", 8, "leading zero is octal"},
    {"09", 0, "8 and 9 are not octal digits"},
    {"0x", 0, "0x without digits is the number 0"},
    {"", 0, "no digits"},
    {"abc", 0, "no digits"},
    {"  +42z", 42, "blanks, plus sign, stops at the first non-digit"},
    {"\t7", 7, "a tab is a blank"},
    {"-1", 0xFFFFFFFF, "minus negates modulo 2^32"},
    {"-0x10", 0xFFFFFFF0, "sign before the hex prefix"},
    {"4294967295", 0xFFFFFFFF, "largest value"},
    {"4294967296", 0xFFFFFFFF, "overflow saturates"},
    {"0x123456789", 0xFFFFFFFF, "hex overflow saturates"},
    {"-99999999999", 0xFFFFFFFF, "overflow saturates even with a minus sign"},
};

TEST(ReadArchiveIdTest, ReadsLikeStrtoulBaseZero) {
    for (const auto& c : ARCHIVE_ID_CASES) {
        // The quotes in the message make blanks, a tab or an empty text recognisable when a row
        // fails.
        EXPECT_EQ(read_archive_id(c.text), c.value) << "'" << c.text << "': " << c.why;
    }
}

// Unlike the archive id, this reader wraps and does not saturate. 70000 leaves 70000 - 65536 =
// 4464, and -5 leaves 65536 - 5 = 65531. The twenty nines are 10^20 - 1; 10^20 is a multiple of
// 65536, so the remainder is 65535, which only looks like saturation.
const NumberCase VOLUME_CASES[] = {
    {"1400", 1400, "decimal"},
    {"0x10", 0, "no hex: reading stops at the x"},
    {"010", 10, "no octal"},
    {" +12k", 12, "blanks, sign, stops at the first non-digit"},
    {"", 0, "no digits"},
    {"70000", 70000 & 0xFFFF, "low 16 bits"},
    {"-5", 65531, "minus wraps in 16 bits"},
    {"99999999999999999999", 65535, "10^20 - 1 keeps wrapping (to 65535), never traps"},
};

// The number is always read as decimal, so the texts 0x10 and 010 that also stand in the archive
// id table give 0 and 10 here instead of 16 and 8.
TEST(ReadVolumeKbTest, ReadsDecimalLow16Bits) {
    for (const auto& c : VOLUME_CASES) {
        EXPECT_EQ(read_volume_kb(c.text), c.value) << "'" << c.text << "': " << c.why;
    }
}

}  // namespace
}  // namespace larvo
