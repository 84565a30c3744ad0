// Transitional. larvo_core puts src/commands/compat first on its include path, so a command that
// still includes "codec/encoder.h" gets the codec's header and, with it, the old file-backed calls
// of commands/codec_adapters.h. Remove this directory (and its line in CMakeLists.txt) once no
// command includes a codec header for those calls.
#pragma once

#ifdef LARVO_CODEC_COMPAT_INSIDE
// Reached from inside another codec header: the adapters follow at the end of the outer one,
// when every codec type they name is complete.
#include "../../../codec/encoder.h"
#else
#define LARVO_CODEC_COMPAT_INSIDE
#include "../../../codec/encoder.h"
#include "commands/codec_adapters.h"
#undef LARVO_CODEC_COMPAT_INSIDE
#endif
