// -d: removes the named members by copying the others into a new file that replaces the archive.
#pragma once

namespace larvo {

struct Options;

void delete_command(Options& options);

}  // namespace larvo
