// The codec's streams on files. The codec asks for and hands on whole blocks; these pass them
// through the file layer, whose failures end the run with the program's messages as every file
// failure does, so the codec never sees a failed block from them. Beside them the two file-level
// helpers that work on a source's file directly: positioning and raw copying.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_access.h"
#include "codec/byte_streams.h"
#include "codec/encoder.h"

namespace larvo {

// Reads the file of `handle` from its current position.
class FileInput final : public BlockInput {
public:
    explicit FileInput(int handle_ = -1) : handle(handle_) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;
    int handle;
};

// Writes to the file of `handle` at its current position.
class FileOutput final : public BlockOutput {
public:
    explicit FileOutput(int handle_ = -1) : handle(handle_) {}
    bool write_block(const std::uint8_t* data, std::size_t count) override;
    int handle;
};

// An encoder's spill in a file of its own (made with create_scratch_file, owned by the caller).
class FileScratch final : public ScratchFile {
public:
    explicit FileScratch(int handle_ = -1) : handle(handle_) {}
    bool rewind() override;
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;
    bool write_block(const std::uint8_t* data, std::size_t count) override;
    int handle;
};

// Positions the source, which reads the file of `input`, at an absolute offset of that file.
// False, with no report, when the offset lies at or behind the end of the file. The source keeps
// its block and its offset in the file, so members within one block cost no further read.
bool position_input(ByteSource& source, const FileInput& input, std::uint64_t offset);

// Copies `count` raw bytes from the input's current position to the output's. An input that
// ends early means a damaged archive: nothing that was not read is ever written.
void copy_bytes(int output, int input, std::uint64_t count);

}  // namespace larvo
