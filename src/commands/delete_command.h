// -d: removes the named members by copying the others into a new file that replaces the archive.
// Names select members as archive/member_names.h says: a plain name the first member it
// matches, a pattern every one.
#pragma once

namespace larvo {

struct Options;

void delete_command(Options& options);

}  // namespace larvo
