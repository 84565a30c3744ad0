// The command line: one Options record (commands/options.h) and one Action, read in this one
// place; every command takes its settings from the record and from nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/options.h"
#include "front/name_list.h"

namespace larvo {

enum class Action : std::uint8_t {
    stop = 0,
    add = 1,
    extract = 2,
    list = 3,
    delete_members = 4,
    test = 5,  // --test: check archive_name and every name after it, each an archive
};

// The program's own version.
inline constexpr const char* LARVO_VERSION = "1.3.0";

inline constexpr const char* BANNER_LINE = "TRAMEL Install Archiver Version 1.3\n";
inline constexpr const char* NOTICE_LINE =
    "larvo for Linux, an independent implementation of its archive format\n";
inline constexpr const char* USAGE_LINE =
    "Usage: larvo [-?acdklpqr] [-mNNNN] [-tDATE TIME] arcfile @filename files...\n";

// Reads the arguments (without the program name), fills `options` and gives the action. Prints
// the banner and its own complaints; ends the run itself for -?, --help, --version, unknown
// options, bad long-option values and bad -t.
//
// Long options ("--name" or "--name=value") are read in the same walk as the DOS letters,
// anywhere among them, before the archive name; a value is always attached with "=". "--" ends
// the options: the argument after it is the archive name whatever it looks like.
Action parse_command_line(const std::vector<std::string>& arguments, Options& options);

// Prints the banner once per run, and never after -q.
void print_banner();

// The usage line, with the help text when `full`; always ends the run with status 255.
[[noreturn]] void print_usage(bool full);

// The help text after the usage line: the DOS program's lines, then the long options.
std::string_view help_text();

// What --version prints: the program's version and the archive format it writes.
std::string version_text();

// Stores a copy of the text after the option letter of -p or -r (possibly empty) as the path.
void copy_path_option(const std::string& argument, Options& options);

// The value of -i: read like strtoul with base 0 on 32 bits (blanks, sign, 0x hex, 0 octal,
// decimal), saturating at 0xFFFFFFFF.
std::uint32_t read_archive_id(std::string_view text);

// The value of -m: a decimal number (blanks, sign, digits) kept to its low 16 bits.
std::uint16_t read_volume_kb(std::string_view text);

// Runs the routine of the action; `stop` ends the run with status 255.
void run_command(Action action, Options& options);

// The whole program behind main(): expands the arguments, parses them, runs the command and
// gives the exit status.
int run_larvo(int argc, char** argv);

}  // namespace larvo
