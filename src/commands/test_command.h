// --test: checks archives as unpacking would, member by member, and writes nothing.
#pragma once

namespace larvo {

struct Options;

// The archive name and every name after it are archives to check. Each member is decoded in
// memory and its CRC checked; every member gets a line, "ok" or what is wrong, and each archive
// a summary. Ends with status 255 when anything was wrong, after the last archive.
void test_command(Options& options);

}  // namespace larvo
