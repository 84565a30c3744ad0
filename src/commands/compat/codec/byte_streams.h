// Transitional. larvo_core puts src/commands/compat first on its include path, so a command that
// still includes "codec/byte_streams.h" for position_input or copy_bytes gets the codec's header
// and, with it, commands/file_streams.h, where those now live. Remove this directory (and its
// line in CMakeLists.txt) once the commands include what they use.
#pragma once

#include "../../../codec/byte_streams.h"
#include "commands/file_streams.h"
