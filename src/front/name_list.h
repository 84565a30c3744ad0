// The names a command works on: the arguments after the archive name, with every "@file"
// argument replaced by the lines of that directive file. Text after the first ";" is an alias,
// the name under which the add command stores the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larvo {

struct NameEntry {
    std::string name;
    std::optional<std::string> alias;  // absent without ";", possibly empty with one
};

// The list ends where the vector ends; it has no size limit of its own.
using NameList = std::vector<NameEntry>;

// A directive-file line holds at most this many characters, its line feed included.
inline constexpr std::size_t DIRECTIVE_LINE_LIMIT = 255;

NameList build_name_list(const std::vector<std::string>& arguments);

// Splits the text at its first ";" into name and alias and appends the entry.
void append_name(NameList& list, std::string_view text);

// Appends one entry per non-empty line of the file. Lines are never expanded or nested.
void read_directive_file(NameList& list, const std::string& file_name);

}  // namespace larvo
