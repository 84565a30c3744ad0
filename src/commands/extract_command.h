// The default action: unpacks all members, or the named ones, of one archive.
#pragma once

namespace larvo {

struct Options;

void extract_command(Options& options);

}  // namespace larvo
