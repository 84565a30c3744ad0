// -m: distributes the packed members over volume files by first fit.
#pragma once

namespace larvo {

struct Options;

}  // namespace larvo
