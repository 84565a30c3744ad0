// How many threads a command may use.
#pragma once

namespace larvo {

struct Options;

// --threads, or one thread per CPU this process may run on (at most MAX_THREADS).
unsigned worker_threads(const Options& options);

}  // namespace larvo
