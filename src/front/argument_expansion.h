// The shell has split the command line already; what DOS's start-up also did, expanding the
// wildcard arguments that are left ("*.TXT" quoted, or matching nothing in the shell), happens
// here, before the arguments are read.
#pragma once

#include <string>
#include <vector>

namespace larvo {

// Every argument that holds "*" or "?" is matched case-insensitively against the entries of its
// directory ("*.*" matches every name); dot files and directories are left out. A pattern that
// matches nothing stays as typed; one whose every match is left out gives nothing. The match is
// matches_pattern of archive/member_names.h.
std::vector<std::string> expand_arguments(const std::vector<std::string>& arguments);

}  // namespace larvo
