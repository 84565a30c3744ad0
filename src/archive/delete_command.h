// -d: removes the named members by copying the others into a new file that replaces the archive.
#pragma once

#include <string_view>

namespace larvo {

struct Options;

void delete_command(Options& options);

// A name selects a member when it has exactly the member's length and agrees with it byte for
// byte, A-Z folded to a-z. '*' and '?' are ordinary characters here.
bool name_matches(std::string_view member_name, std::string_view name);

}  // namespace larvo
