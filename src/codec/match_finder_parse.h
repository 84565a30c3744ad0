// The parse loop of the match finder (a template, so that the per-item call is inlined).
#pragma once

namespace larvo {

namespace detail {

// Reads one byte; false when the source has none left (or failed), in which case the byte that
// came with that status is not used.
inline bool next_input_byte(ByteSource& source, std::uint8_t& byte) {
    byte = source_get_byte(source);
    return source.status == StreamStatus::stream_ok;
}

inline void store_window_byte(MatchFinder& finder, unsigned index, std::uint8_t byte) {
    finder.window[index] = byte;
    if (index < LOOKAHEAD_SIZE - 1) finder.window[index + WINDOW_SIZE] = byte;
}

}  // namespace detail

template <class Recorder>
ParseResult parse_items(MatchFinder& finder, ByteSource& source, Recorder&& record) {
    ParseResult result;
    init_tree(finder);
    reset_window(finder);
    unsigned r = WINDOW_START;
    unsigned s = 0;

    int look_ahead = 0;
    std::uint8_t byte = 0;
    while (look_ahead < static_cast<int>(LOOKAHEAD_SIZE) && detail::next_input_byte(source, byte)) {
        finder.window[r + static_cast<unsigned>(look_ahead)] = byte;
        ++look_ahead;
    }
    result.input_size = static_cast<std::uint64_t>(look_ahead);
    if (source.status == StreamStatus::stream_failed) return ParseResult{false, 0};

    // The strings just before the first byte are spaces followed by the start of the file, so the
    // first items can match into the initial fill.
    for (unsigned i = 1; i <= LOOKAHEAD_SIZE; ++i) insert_node(finder, r - i);
    insert_node(finder, r);

    do {
        // A match never runs past the end of the file.
        if (finder.match_length > static_cast<unsigned>(look_ahead)) {
            finder.match_length = static_cast<unsigned>(look_ahead);
        }
        if (finder.match_length <= MATCH_THRESHOLD) {
            finder.match_length = 1;
            record(Item{false, finder.window[r], 1, 0});
        } else {
            record(Item{true, 0, finder.match_length, finder.match_position});
        }

        const unsigned advance = finder.match_length;
        unsigned i = 0;
        for (; i < advance && detail::next_input_byte(source, byte); ++i) {
            delete_node(finder, s);
            detail::store_window_byte(finder, s, byte);
            s = (s + 1) & WINDOW_MASK;
            r = (r + 1) & WINDOW_MASK;
            insert_node(finder, r);
        }
        result.input_size += i;
        if (source.status == StreamStatus::stream_failed) return ParseResult{false, 0};
        // The input ended inside the advance: the window keeps its old bytes there.
        for (; i < advance; ++i) {
            delete_node(finder, s);
            s = (s + 1) & WINDOW_MASK;
            r = (r + 1) & WINDOW_MASK;
            if (--look_ahead != 0) insert_node(finder, r);
        }
    } while (look_ahead > 0);
    return result;
}

}  // namespace larvo
