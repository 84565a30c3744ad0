/*
 * The -d entry point returns at once, leaving its options and files untouched.
 */
#include "archive/delete_command.h"

#include "front/command_line.h"

namespace larvo {

void delete_command(Options&) {}

}  // namespace larvo
