// The LZSS match finder.
//
// The window holds the last 4096 positions; node i of a binary search tree stands for the
// 60-byte string that starts at window index i. There is one tree per first byte (256 roots);
// inside a tree strings are ordered by their bytes from the second one on, unsigned, and a string
// that compares greater than or equal to a node goes to its right.
//
// Inserting position r walks from its root down to a leaf, comparing the string at r with every
// node on the way. Of the nodes met on that path, the one sharing the longest prefix gives the
// match; among equal lengths the smallest position value (the nearest string) wins. The walk ends
// at the first node that shares all 60 bytes: r takes that node's place, so the tree keeps only
// the latest of several identical strings. These choices are part of the archive format: the
// encoder's output depends on every one of them, so no shortcut that could pick another match is
// allowed (no bounded chains, no lazy skipping).
//
// Cost: one root-to-leaf walk per position, each step a string comparison of up to 59 bytes,
// made eight bytes at a time.
// Repetitive input makes deep trees, which is the worst case (a walk can visit hundreds of nodes).
// No allocation happens; the arrays are fixed.
//
// Two walks. Which way a step goes is a coin toss on most input, so the walk that chooses the next
// node, its links and prefix and the match with conditional moves (the masked walk) is the fast
// one there. On near-periodic input the same choices repeat and branches predict them well, so
// there the walk with branches is faster. Both visit the same nodes, build the same trees and
// find the same matches, so the parse may change walks at any insertion; it picks one for each
// run of WALK_SAMPLE insertions by how many of the run before ended in a full 60-byte match
// (near-periodic input makes almost only those).
//
// The 256 trees never meet: inserting or deleting a position touches only the tree of its first
// byte, and which positions are inserted and deleted, and when, does not depend on the items the
// parse chooses. split_parse.h builds on that to run the walks on several threads.
#pragma once

#include <array>
#include <cstdint>

#include "codec/byte_streams.h"
#include "codec/stream_format.h"

namespace larvo {

inline constexpr std::uint16_t TREE_NIL = WINDOW_SIZE;                       // 4096
inline constexpr std::size_t TREE_ROOT_BASE = WINDOW_SIZE + 1;               // 4097 + first byte
inline constexpr std::size_t TREE_LINKS = TREE_ROOT_BASE + 256;              // 4353
inline constexpr std::size_t MIRRORED_WINDOW_SIZE = WINDOW_SIZE + LOOKAHEAD_SIZE - 1;  // 4155

// The links of one node side by side, so a step of the walk touches one small entry; with the
// 4 KB window the whole walk works inside the first-level cache. child[RIGHT] holds strings that
// compare greater or equal.
struct TreeNode {
    std::uint16_t child[2];
};

inline constexpr unsigned RIGHT = 0;
inline constexpr unsigned LEFT = 1;

// Which walk insert_node takes. `measured` is the program's; the others let the tests take one
// walk throughout, or change walks every `walk_switch_every` insertions.
enum class WalkChoice : std::uint8_t { measured, branching, masked, alternating };

// Insertions between two choices of the walk.
inline constexpr unsigned WALK_SAMPLE = 4096;
// The branching walk is taken after a run in which more than this share (in 1/16) of the
// insertions ended in a full match.
inline constexpr unsigned BRANCHING_FULL_MATCHES_16THS = 15;

struct MatchFinder {
    // Indices 4096 to 4154 repeat 0 to 58, so that the 60 bytes at any index read without wrapping.
    std::array<std::uint8_t, MIRRORED_WINDOW_SIZE> window{};
    // Nodes 0 to 4095, TREE_NIL, and the 256 roots, which use only their right child.
    std::array<TreeNode, TREE_LINKS> nodes{};
    // The parent of each node (TREE_NIL when it is not in the tree); the slot of TREE_NIL itself
    // absorbs writes that need no test.
    std::array<std::uint16_t, TREE_LINKS> parent{};
    unsigned match_length = 0;
    unsigned match_position = 0;

    WalkChoice walk_choice = WalkChoice::measured;
    unsigned walk_switch_every = 1;  // for WalkChoice::alternating
    // The walk in use, the insertions left until the next choice and the full matches seen since
    // the last one (set up by init_tree).
    bool masked_walk = true;
    unsigned walk_countdown = WALK_SAMPLE;
    unsigned walk_full_matches = 0;
};

// One item of the parse: a literal (length 1) or a match of 3 to 60 bytes whose position value is
// the distance back minus one.
struct Item {
    bool is_match;
    std::uint8_t literal;
    unsigned length;
    unsigned position;
};

// Empties the trees and starts the walk as its choice says.
void init_tree(MatchFinder& finder);
// Starts the walk as finder.walk_choice says (init_tree does this too).
void reset_walk(MatchFinder& finder);
void insert_node(MatchFinder& finder, unsigned r);
void delete_node(MatchFinder& finder, unsigned p);

// insert_node that also gives the number of nodes its walk visited: the split parse weighs its
// trees by that count. Leaves the same tree and match as insert_node.
unsigned insert_node_counted(MatchFinder& finder, unsigned r);

// Sets the window up for a new member: spaces at 0 to 4035 and zero at 4036 to 4154. The initial
// spaces are not mirrored; only a byte stored by the parse is.
void reset_window(MatchFinder& finder);

struct ParseResult {
    bool ok = true;                // false when the source reported a failed read
    std::uint64_t input_size = 0;  // the bytes taken from the source
};

// Parses everything the source still holds into items, calling record(item) for each, in order.
template <class Recorder>
ParseResult parse_items(MatchFinder& finder, ByteSource& source, Recorder&& record);

}  // namespace larvo

#include "codec/match_finder_parse.h"
