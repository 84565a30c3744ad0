#include "codec/match_finder.h"

#include <algorithm>
#include <cstring>

namespace larvo {

void init_tree(MatchFinder& finder) {
    for (std::size_t root = TREE_ROOT_BASE; root < TREE_LINKS; ++root) {
        finder.nodes[root].child[RIGHT] = TREE_NIL;
    }
    std::fill(finder.parent.begin(), finder.parent.begin() + WINDOW_SIZE, TREE_NIL);
}

void reset_window(MatchFinder& finder) {
    std::fill(finder.window.begin(), finder.window.begin() + WINDOW_START, WINDOW_FILL);
    std::fill(finder.window.begin() + WINDOW_START, finder.window.end(), std::uint8_t{0});
}

namespace {

std::uint64_t load_big_endian(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
}

// Compares the strings at key and other from byte `from` on, eight bytes at a time, up to byte
// 59 (the last word overlaps the one before it). Gives the number of leading bytes they share
// (60 when all do) and, through cmp, the sign of the first difference; big-endian words compare
// like their bytes in order.
unsigned compare_rest(const std::uint8_t* key, const std::uint8_t* other, unsigned from, int& cmp) {
    for (unsigned offset = from;; offset += 8) {
        if (offset > LOOKAHEAD_SIZE - 8) offset = LOOKAHEAD_SIZE - 8;
        const std::uint64_t a = load_big_endian(key + offset);
        const std::uint64_t b = load_big_endian(other + offset);
        if (a != b) {
            cmp = a > b ? 1 : -1;
            return offset + static_cast<unsigned>(__builtin_clzll(a ^ b)) / 8;
        }
        if (offset == LOOKAHEAD_SIZE - 8) {
            cmp = 0;
            return LOOKAHEAD_SIZE;
        }
    }
}

std::uint32_t load_links(const TreeNode& node) {
    std::uint32_t links;
    std::memcpy(&links, node.child, sizeof links);
    return links;
}

}  // namespace

void insert_node(MatchFinder& finder, unsigned r) {
    TreeNode* const nodes = finder.nodes.data();
    std::uint16_t* const parents = finder.parent.data();
    const std::uint8_t* const window = finder.window.data();
    const std::uint8_t* key = window + r;
    const std::uint64_t key_prefix = load_big_endian(key + 1);
    TreeNode& inserted = nodes[r];
    inserted.child[RIGHT] = TREE_NIL;
    inserted.child[LEFT] = TREE_NIL;
    unsigned match_length = 0;
    unsigned match_position = finder.match_position;

    unsigned p = TREE_ROOT_BASE + key[0];
    unsigned next = nodes[p].child[RIGHT];
    if (next == TREE_NIL) {
        nodes[p].child[RIGHT] = static_cast<std::uint16_t>(r);
        parents[r] = static_cast<std::uint16_t>(p);
        finder.match_length = 0;
        return;
    }
    // The walk is a chain of dependent loads. To shorten it, each step loads the links and the
    // first string bytes of both children before the comparison has chosen one of them.
    std::uint32_t links = load_links(nodes[next]);
    std::uint64_t other_prefix = load_big_endian(window + next + 1);
    for (;;) {
        p = next;
        const unsigned right = links & 0xFFFF;
        const unsigned left = links >> 16;
        const std::uint32_t right_links = load_links(nodes[right]);
        const std::uint32_t left_links = load_links(nodes[left]);
        const std::uint64_t right_prefix = load_big_endian(window + right + 1);
        const std::uint64_t left_prefix = load_big_endian(window + left + 1);

        // The same comparison as byte by byte from the second byte: the number of shared
        // leading bytes i and the sign of the first difference (a string that compares greater
        // or equal goes right).
        unsigned i;
        int cmp;
        if (key_prefix != other_prefix) {
            cmp = key_prefix > other_prefix ? 1 : -1;
            i = 1 + static_cast<unsigned>(__builtin_clzll(key_prefix ^ other_prefix)) / 8;
        } else {
            i = compare_rest(key, window + p, 9, cmp);
        }
        // The longest shared prefix wins; among equal lengths the nearest string (the smallest
        // position value). Written as selects: which node wins is hard to predict.
        const unsigned position = ((r - p) & WINDOW_MASK) - 1;
        const bool longer = i > match_length && i > MATCH_THRESHOLD;
        const bool nearer = i == match_length && position < match_position;
        match_position = (longer || nearer) ? position : match_position;
        match_length = longer ? i : match_length;
        if (i >= LOOKAHEAD_SIZE) break;

        const bool go_right = cmp >= 0;
        next = go_right ? right : left;
        if (next == TREE_NIL) {
            nodes[p].child[go_right ? RIGHT : LEFT] = static_cast<std::uint16_t>(r);
            parents[r] = static_cast<std::uint16_t>(p);
            finder.match_length = match_length;
            finder.match_position = match_position;
            return;
        }
        links = go_right ? right_links : left_links;
        other_prefix = go_right ? right_prefix : left_prefix;
    }
    finder.match_length = match_length;
    finder.match_position = match_position;

    // A full 60-byte match: r takes p's place and p leaves the tree.
    TreeNode& replaced = nodes[p];
    const unsigned parent = parents[p];
    parents[r] = static_cast<std::uint16_t>(parent);
    inserted.child[LEFT] = replaced.child[LEFT];
    inserted.child[RIGHT] = replaced.child[RIGHT];
    parents[replaced.child[LEFT]] = static_cast<std::uint16_t>(r);
    parents[replaced.child[RIGHT]] = static_cast<std::uint16_t>(r);
    TreeNode& above = nodes[parent];
    above.child[above.child[RIGHT] == p ? RIGHT : LEFT] = static_cast<std::uint16_t>(r);
    parents[p] = TREE_NIL;
}

// The walk of insert_node, step for step, counting the nodes it visits. A copy rather than a
// counter in insert_node or a template shared by both: measured, the shared template made both
// walks about 10 % slower, and the single thread needs no count. The split parse's tests compare
// the two on every input.
unsigned insert_node_counted(MatchFinder& finder, unsigned r) {
    unsigned steps = 0;
    TreeNode* const nodes = finder.nodes.data();
    std::uint16_t* const parents = finder.parent.data();
    const std::uint8_t* const window = finder.window.data();
    const std::uint8_t* key = window + r;
    const std::uint64_t key_prefix = load_big_endian(key + 1);
    TreeNode& inserted = nodes[r];
    inserted.child[RIGHT] = TREE_NIL;
    inserted.child[LEFT] = TREE_NIL;
    unsigned match_length = 0;
    unsigned match_position = finder.match_position;

    unsigned p = TREE_ROOT_BASE + key[0];
    unsigned next = nodes[p].child[RIGHT];
    if (next == TREE_NIL) {
        nodes[p].child[RIGHT] = static_cast<std::uint16_t>(r);
        parents[r] = static_cast<std::uint16_t>(p);
        finder.match_length = 0;
        return 0;
    }
    // The walk is a chain of dependent loads. To shorten it, each step loads the links and the
    // first string bytes of both children before the comparison has chosen one of them.
    std::uint32_t links = load_links(nodes[next]);
    std::uint64_t other_prefix = load_big_endian(window + next + 1);
    for (;;) {
        ++steps;
        p = next;
        const unsigned right = links & 0xFFFF;
        const unsigned left = links >> 16;
        const std::uint32_t right_links = load_links(nodes[right]);
        const std::uint32_t left_links = load_links(nodes[left]);
        const std::uint64_t right_prefix = load_big_endian(window + right + 1);
        const std::uint64_t left_prefix = load_big_endian(window + left + 1);

        // The same comparison as byte by byte from the second byte: the number of shared
        // leading bytes i and the sign of the first difference (a string that compares greater
        // or equal goes right).
        unsigned i;
        int cmp;
        if (key_prefix != other_prefix) {
            cmp = key_prefix > other_prefix ? 1 : -1;
            i = 1 + static_cast<unsigned>(__builtin_clzll(key_prefix ^ other_prefix)) / 8;
        } else {
            i = compare_rest(key, window + p, 9, cmp);
        }
        // The longest shared prefix wins; among equal lengths the nearest string (the smallest
        // position value). Written as selects: which node wins is hard to predict.
        const unsigned position = ((r - p) & WINDOW_MASK) - 1;
        const bool longer = i > match_length && i > MATCH_THRESHOLD;
        const bool nearer = i == match_length && position < match_position;
        match_position = (longer || nearer) ? position : match_position;
        match_length = longer ? i : match_length;
        if (i >= LOOKAHEAD_SIZE) break;

        const bool go_right = cmp >= 0;
        next = go_right ? right : left;
        if (next == TREE_NIL) {
            nodes[p].child[go_right ? RIGHT : LEFT] = static_cast<std::uint16_t>(r);
            parents[r] = static_cast<std::uint16_t>(p);
            finder.match_length = match_length;
            finder.match_position = match_position;
            return steps;
        }
        links = go_right ? right_links : left_links;
        other_prefix = go_right ? right_prefix : left_prefix;
    }
    finder.match_length = match_length;
    finder.match_position = match_position;

    // A full 60-byte match: r takes p's place and p leaves the tree.
    TreeNode& replaced = nodes[p];
    const unsigned parent = parents[p];
    parents[r] = static_cast<std::uint16_t>(parent);
    inserted.child[LEFT] = replaced.child[LEFT];
    inserted.child[RIGHT] = replaced.child[RIGHT];
    parents[replaced.child[LEFT]] = static_cast<std::uint16_t>(r);
    parents[replaced.child[RIGHT]] = static_cast<std::uint16_t>(r);
    TreeNode& above = nodes[parent];
    above.child[above.child[RIGHT] == p ? RIGHT : LEFT] = static_cast<std::uint16_t>(r);
    parents[p] = TREE_NIL;
    return steps;
}

void delete_node(MatchFinder& finder, unsigned p) {
    TreeNode* const nodes = finder.nodes.data();
    std::uint16_t* const parents = finder.parent.data();
    if (parents[p] == TREE_NIL) return;
    TreeNode& gone = nodes[p];

    unsigned q;
    if (gone.child[RIGHT] == TREE_NIL) {
        q = gone.child[LEFT];
    } else if (gone.child[LEFT] == TREE_NIL) {
        q = gone.child[RIGHT];
    } else {
        // Both children: the replacement is the largest node of the left subtree.
        q = gone.child[LEFT];
        if (nodes[q].child[RIGHT] != TREE_NIL) {
            do {
                q = nodes[q].child[RIGHT];
            } while (nodes[q].child[RIGHT] != TREE_NIL);
            const unsigned q_parent = parents[q];
            nodes[q_parent].child[RIGHT] = nodes[q].child[LEFT];
            parents[nodes[q].child[LEFT]] = static_cast<std::uint16_t>(q_parent);
            nodes[q].child[LEFT] = gone.child[LEFT];
            parents[gone.child[LEFT]] = static_cast<std::uint16_t>(q);
        }
        nodes[q].child[RIGHT] = gone.child[RIGHT];
        parents[gone.child[RIGHT]] = static_cast<std::uint16_t>(q);
    }
    parents[q] = parents[p];
    TreeNode& above = nodes[parents[p]];
    above.child[above.child[RIGHT] == p ? RIGHT : LEFT] = static_cast<std::uint16_t>(q);
    parents[p] = TREE_NIL;
}

}  // namespace larvo
