/*
 * Lets callers that hold only file descriptors use the codec's stream calls. Packing, decoding and
 * flushing wrap each stream's `handle` in a file object on the stack, lend it to the stream while
 * the codec runs and take it back on return. Packing lends the encoder its two scratch files in
 * the same way.
 */
#include "commands/codec_adapters.h"

#include "platform/messages.h"

namespace larvo {

namespace {

// Points a source and a sink at files for the length of one call, unless they have an input
// and an output already.
class FilesForCall {
public:
    FilesForCall(ByteSource* source, ByteSink* sink)
        : source_(source),
          sink_(sink),
          input_(source ? source->handle : -1),
          output_(sink ? sink->handle : -1) {
        if (source_ != nullptr && source_->input == nullptr) {
            source_->input = &input_;
        } else {
            // Null now means the stream is absent or came with its own input, so the destructor
            // leaves the caller's pointer alone.
            source_ = nullptr;
        }
        if (sink_ != nullptr && sink_->output == nullptr) {
            sink_->output = &output_;
        } else {
            sink_ = nullptr;
        }
    }
    ~FilesForCall() {
        if (source_ != nullptr) source_->input = nullptr;
        if (sink_ != nullptr) sink_->output = nullptr;
    }
    FilesForCall(const FilesForCall&) = delete;
    FilesForCall& operator=(const FilesForCall&) = delete;

private:
    ByteSource* source_;
    ByteSink* sink_;
    FileInput input_;
    FileOutput output_;
};

}  // namespace

EncoderScratch create_encoder_scratch() {
    EncoderScratch scratch;
    scratch.item_file = create_scratch_file();
    scratch.spill_file = create_scratch_file();
    return scratch;
}

CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc,
                               EncoderScratch& scratch, bool quiet) {
    FilesForCall files(&source, &sink);
    FileScratch items(scratch.item_file.get());
    FileScratch spill(scratch.spill_file.get());
    scratch.encoder.item_spill = &items;
    scratch.encoder.run_spill = &spill;
    EncodeOptions options;
    options.on_code_too_long = [quiet] {
        if (!quiet) print_text(LONG_CODE_NOTICE);
    };
    // An EncoderState and EncodeOptions select the codec's overload, so this is no recursion.
    const CompressResult result = compress_member(source, sink, crc, scratch.encoder, options);
    // `items` and `spill` end with this call, while the encoder is kept for the next member and
    // must not point at them.
    scratch.encoder.item_spill = nullptr;
    scratch.encoder.run_spill = nullptr;
    return result;
}

DecodeStatus decode_member(Method method, DecoderState& state, ByteSource& source, ByteSink& sink,
                           Crc32& crc, std::uint32_t unpacked_size, std::uint64_t stored_size) {
    FilesForCall files(&source, &sink);
    return decode_stream(method, state, source, sink, crc, unpacked_size, stored_size);
}

void sink_flush(ByteSink& sink) {
    // Without a source, the input side is built on descriptor -1 and attached to nothing.
    FilesForCall files(nullptr, &sink);
    sink_write_pending(sink);
}

bool position_input(ByteSource& source, std::uint64_t offset) {
    return position_input(source, FileInput(source.handle), offset);
}

}  // namespace larvo
