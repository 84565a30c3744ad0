// Shared plumbing of the fuzz targets: a private scratch directory, quiet standard streams, and
// a way to call a command that may end the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace larvo::fuzz {

// A directory of this process's own, made once and reused by every input.
const std::string& scratch_directory();

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size);

// Sends standard output to /dev/null and reads standard input from /dev/null (every question is
// answered "no"), once.
void silence_console();

// Calls fn; a run that the program ends on purpose (ExitRequest) is a normal outcome.
void call_command(const std::function<void()>& fn);

// Removes everything below a directory, keeping the directory.
void empty_directory(const std::string& path);

}  // namespace larvo::fuzz
