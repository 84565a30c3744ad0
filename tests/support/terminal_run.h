// Running the built binary with some of its output on a terminal: a pseudo-terminal whose bytes
// the test reads back exactly (no line-end translation), the rest on a pipe.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo::testing {

enum class OnTerminal { output, errors, both };

// Like run_larvo; `output` holds what reached standard output and `errors` standard error, each
// whether it went to the terminal or to a pipe (with `both`, everything is in `output`).
RunResult run_larvo_on_terminal(const std::vector<std::string>& arguments,
                                const RunOptions& options, OnTerminal on_terminal);

}  // namespace larvo::testing
