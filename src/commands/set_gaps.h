// --test over the volumes of a set: which volumes the names given leave out.
#pragma once

#include <string>
#include <vector>

namespace larvo {

// The names of the volumes missing among `named` (every name given), in the order their sets
// first appear and then by number. A set is two or more of the `opened` names (those that opened
// as archives, so that a stray prog.c and prog.h make no set) that
// differ only in a volume number of one or two base-36 digits as the volumes are named (set.1 ...
// set.9, set.a ... set.z, set.10 ... set.zz); every number from 1 to the highest one named is
// expected. A longer extension (.arc, .pak) is taken for an archive's own name, not a volume.
std::vector<std::string> missing_volumes(const std::vector<std::string>& opened,
                                         const std::vector<std::string>& named);

}  // namespace larvo
