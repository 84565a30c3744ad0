// Where a member is unpacked: its name, placed by -p (prefix) or -r (replace the directory).
//
// Names come from the archive and cannot be trusted, so the part of the path that comes from a
// member name is made safe before it touches the file system: extraction never writes outside
// the directory the user chose (the current one, or the one -p or -r names). This is stricter
// than the DOS program was, on purpose:
//   - a leading "/" or "\" or drive ("c:") of a member name is removed, as often as it occurs,
//     so "c:\x" and "//x" are unpacked as "x" relative to the target;
//   - a name with a ".." component anywhere is refused, and so is a name that forms ".." where
//     it joins the -p text ("-pa/." with "./x" would give "a/../x");
//   - a name without a file name ("", "/", "c:", "a\", ".", "a\.") is refused: it could only
//     name a directory.
// The -p and -r text itself is the user's and is taken as typed. The path keeps the two apart:
// the directory the user chose, followed as typed, and the part that comes from the member,
// which is resolved one component at a time without following links (see member_output.h).
//
// "\" is a directory separator like "/" in member names and in the -p and -r text, and becomes
// "/" in the path that is created.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larvo {

struct Options;

// A path split the DOS way: the drive ("c:", only when ":" is the second character), the
// directory (up to and including the last "/"), and the rest (file name and extension).
struct DosPath {
    std::string drive;
    std::string directory;
    std::string file;
};

// Expects "/" as the separator (see with_slashes).
DosPath split_dos_path(std::string_view path);

// The text with every "\" turned into "/".
std::string with_slashes(std::string_view text);

// The name (with "/" separators) without its leading separators and drives.
std::string strip_root(std::string_view name);

// True when some "/"-separated component of the name is "..".
bool has_parent_component(std::string_view name);

// Where a member goes: `directory` is the user's (empty for the current one, else ending in
// "/"); `relative` holds everything the member's name contributes, with "/" separators, never
// absolute and never with a ".." component. Shown to the user as one path, `full()`.
struct OutputPath {
    std::string directory;
    std::string relative;

    std::string full() const { return directory + relative; }
};

// Whether every component of a "/"-separated path is short enough for a file name on this
// system (a name of code-page characters may triple in length as UTF-8).
bool fits_file_system(std::string_view path);

// The path to create for a member, or none when the member's name is unsafe (see above).
// -r wins over -p; with -r the member's own drive and directory are dropped.
std::optional<OutputPath> form_output_path(std::string_view member_name, const Options& options);

}  // namespace larvo
