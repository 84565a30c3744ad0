// The settings every command takes, filled by the command line in one place and passed down as
// one record; the names a command works on, with the stored name an added file may be given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/dos_names.h"

namespace larvo {

struct NameEntry {
    std::string name;
    std::optional<std::string> alias;  // absent without ";", possibly empty with one
};

// The list ends where the vector ends; it has no size limit of its own.
using NameList = std::vector<NameEntry>;

enum OptionFlag : std::uint8_t {
    keep_paths = 0x01,      // -k
    multi_volume = 0x02,    // -m
    archive_id_set = 0x04,  // -i
    quiet = 0x08,           // -q
    prepend_path = 0x10,    // -p
    replace_path = 0x20,    // -r
    keep_case = 0x40,       // -c
    fixed_stamp = 0x80,     // -t
};

// --overwrite: how the questions before replacing a file are answered.
enum class OverwriteAnswer : std::uint8_t {
    ask,     // the user answers each one (the default)
    always,  // yes to every question, without asking
    never,   // no to every question, without asking
};

// The most threads --threads takes, and the most the default takes on a larger machine.
inline constexpr unsigned MAX_THREADS = 64;

struct Options {
    NameList names;
    std::string archive_name;
    std::uint8_t flags = 0;
    // -m stores volume_kb, -p and -r store unpack_path; no command reads both.
    std::uint16_t volume_kb = 0;
    std::string unpack_path;
    std::uint32_t stamp = 0;
    std::uint32_t archive_id = 0;

    // The long options; the DOS program had none of them.
    bool verbose = false;                  // --verbose: the detailed listing of -l
    bool to_stdout = false;                // --stdout: unpacked data to standard output
    // --threads=N: packing, unpacking and checking threads, 1 being the single-thread path; 0
    // (not given) is one per online CPU.
    unsigned threads = 0;
    unsigned codepage = DEFAULT_CODEPAGE;  // --codepage=N: the code page of stored names
    bool recursive = false;                // --recursive: -a packs the files below directories
    OverwriteAnswer overwrite = OverwriteAnswer::ask;  // --overwrite=ask|always|never
    // --replace: with -a, a file whose stored name is a member's takes that member's place.
    bool replace_members = false;

    bool has(OptionFlag flag) const { return (flags & flag) != 0; }
};

// Opens the archive the options name, checked against their archive identifier (-i).
inline std::optional<Directory> open_volume(const Options& options, ArchiveHeader& header) {
    return open_volume(options.archive_name, options.has(archive_id_set), options.archive_id,
                       header);
}

}  // namespace larvo
