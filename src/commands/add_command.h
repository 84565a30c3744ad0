// -a: packs the named files into a new archive, or behind the members of an existing one.
#pragma once

namespace larvo {

struct Options;

void add_command(Options& options);

}  // namespace larvo
