/*
 * An explicit thread count is returned as given; otherwise the CPUs are counted, and the clamp
 * turns even a failed count of -1 into one thread.
 */
#include "commands/thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "commands/options.h"

namespace larvo {

unsigned worker_threads(const Options& options) {
    if (options.threads != 0) return options.threads;
    long cpus = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = CPU_COUNT(&allowed);
    // The affinity call fails where the kernel's CPU mask is larger than cpu_set_t.
    if (cpus <= 0) cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<unsigned>(std::clamp<long>(cpus, 1, MAX_THREADS));
}

}  // namespace larvo
