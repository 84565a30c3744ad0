#include "codec/match_finder.h"

#include <algorithm>
#include <cstring>

namespace larvo {

void init_tree(MatchFinder& finder) {
    for (std::size_t root = TREE_ROOT_BASE; root < TREE_LINKS; ++root) {
        finder.nodes[root].child[RIGHT] = TREE_NIL;
    }
    std::fill(finder.parent.begin(), finder.parent.begin() + WINDOW_SIZE, TREE_NIL);
    reset_walk(finder);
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

// The walk with branches: on near-periodic input they predict well.
void branching_insert(MatchFinder& finder, unsigned r) {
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

// The walk of branching_insert, step for step, counting the nodes it visits. A copy rather than
// a counter in branching_insert or a template shared by both: measured, the shared template made
// both walks about 10 % slower, and the single thread needs no count. The split parse's tests
// compare the two on every input.
unsigned branching_insert_counted(MatchFinder& finder, unsigned r) {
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

// Gives `taken` when `take` holds, else `other`, without a branch. GCC turns the plain select
// (and the same written with masks) into a conditional jump here, and the walk's direction is
// the one choice that no predictor can guess on most input; a mispredicted step costs more than
// the step itself.
template <class T>
inline T select(bool take, T taken, T other) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "cmov takes 32- and 64-bit values");
#if defined(__x86_64__)
    __asm__("test %[take], %[take]\n\tcmovne %[taken], %[other]"
            : [other] "+r"(other)
            : [taken] "rm"(taken), [take] "r"(take)
            : "cc");
    return other;
#else
    const T mask = T{0} - static_cast<T>(take);
    return (taken & mask) | (other & ~mask);
#endif
}

// The walk of branching_insert with its choices made by conditional moves: the next node, its
// links and prefix, and the match. Only the ends of the walk (a leaf, a full match, and the rare
// comparison past the first eight bytes) still branch. Counted gives the number of nodes
// visited, as branching_insert_counted does.
template <bool Counted>
unsigned masked_insert(MatchFinder& finder, unsigned r) {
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
    std::uint32_t links = load_links(nodes[next]);
    std::uint64_t other_prefix = load_big_endian(window + next + 1);
    for (;;) {
        if constexpr (Counted) ++steps;
        p = next;
        const unsigned right = links & 0xFFFF;
        const unsigned left = links >> 16;
        const std::uint32_t right_links = load_links(nodes[right]);
        const std::uint32_t left_links = load_links(nodes[left]);
        const std::uint64_t right_prefix = load_big_endian(window + right + 1);
        const std::uint64_t left_prefix = load_big_endian(window + left + 1);

        unsigned i;
        bool go_right;
        if (key_prefix != other_prefix) [[likely]] {
            go_right = key_prefix > other_prefix;
            i = 1 + static_cast<unsigned>(__builtin_clzll(key_prefix ^ other_prefix)) / 8;
        } else {
            int cmp;
            i = compare_rest(key, window + p, 9, cmp);
            go_right = cmp >= 0;
        }
        // The longest shared prefix wins; among equal lengths the nearest string (the smallest
        // position value).
        const unsigned position = ((r - p) & WINDOW_MASK) - 1;
        const bool longer = (i > match_length) & (i > MATCH_THRESHOLD);
        const bool nearer = (i == match_length) & (position < match_position);
        match_position = select(longer | nearer, position, match_position);
        match_length = select(longer, i, match_length);
        if (i >= LOOKAHEAD_SIZE) [[unlikely]] break;

        next = select(go_right, right, left);
        if (next == TREE_NIL) {
            nodes[p].child[go_right ? RIGHT : LEFT] = static_cast<std::uint16_t>(r);
            parents[r] = static_cast<std::uint16_t>(p);
            finder.match_length = match_length;
            finder.match_position = match_position;
            return steps;
        }
        links = select(go_right, right_links, left_links);
        other_prefix = select(go_right, right_prefix, left_prefix);
    }
    finder.match_length = match_length;
    finder.match_position = match_position;

    // A full 60-byte match: r takes p's place and p leaves the tree.
    const std::uint32_t replaced = load_links(nodes[p]);
    const unsigned parent = parents[p];
    parents[r] = static_cast<std::uint16_t>(parent);
    std::memcpy(inserted.child, &replaced, sizeof replaced);
    parents[replaced >> 16] = static_cast<std::uint16_t>(r);
    parents[replaced & 0xFFFF] = static_cast<std::uint16_t>(r);
    TreeNode& above = nodes[parent];
    above.child[above.child[RIGHT] == p ? RIGHT : LEFT] = static_cast<std::uint16_t>(r);
    parents[p] = TREE_NIL;
    return steps;
}

// Chooses the walk for the next run of insertions.
void choose_walk(MatchFinder& finder) {
    switch (finder.walk_choice) {
        case WalkChoice::measured:
            finder.masked_walk =
                finder.walk_full_matches * 16 <= WALK_SAMPLE * BRANCHING_FULL_MATCHES_16THS;
            break;
        case WalkChoice::branching: finder.masked_walk = false; break;
        case WalkChoice::masked: finder.masked_walk = true; break;
        case WalkChoice::alternating: finder.masked_walk = !finder.masked_walk; break;
    }
    finder.walk_countdown = finder.walk_choice == WalkChoice::alternating
                                ? std::max(finder.walk_switch_every, 1u)
                                : WALK_SAMPLE;
    finder.walk_full_matches = 0;
}

void count_walk(MatchFinder& finder) {
    finder.walk_full_matches += finder.match_length >= LOOKAHEAD_SIZE;
    if (--finder.walk_countdown == 0) choose_walk(finder);
}

}  // namespace

void reset_walk(MatchFinder& finder) {
    finder.masked_walk = finder.walk_choice != WalkChoice::branching;
    finder.walk_countdown = finder.walk_choice == WalkChoice::alternating
                                ? std::max(finder.walk_switch_every, 1u)
                                : WALK_SAMPLE;
    finder.walk_full_matches = 0;
}

void insert_node(MatchFinder& finder, unsigned r) {
    if (finder.masked_walk) {
        masked_insert<false>(finder, r);
    } else {
        branching_insert(finder, r);
    }
    count_walk(finder);
}

unsigned insert_node_counted(MatchFinder& finder, unsigned r) {
    const unsigned steps = finder.masked_walk ? masked_insert<true>(finder, r)
                                              : branching_insert_counted(finder, r);
    count_walk(finder);
    return steps;
}

// Reads each node's links once: the replacement's chain is followed with the links in hand, and
// the parent of its end is the node before it on the chain.
void delete_node(MatchFinder& finder, unsigned p) {
    TreeNode* const nodes = finder.nodes.data();
    std::uint16_t* const parents = finder.parent.data();
    const unsigned above_p = parents[p];
    if (above_p == TREE_NIL) return;
    const std::uint32_t gone = load_links(nodes[p]);
    const unsigned right = gone & 0xFFFF;
    const unsigned left = gone >> 16;

    unsigned q;
    if (right == TREE_NIL) {
        q = left;
    } else if (left == TREE_NIL) {
        q = right;
    } else {
        // Both children: the replacement is the largest node of the left subtree.
        q = left;
        std::uint32_t q_links = load_links(nodes[q]);
        if ((q_links & 0xFFFF) != TREE_NIL) {
            unsigned q_parent;
            do {
                q_parent = q;
                q = q_links & 0xFFFF;
                q_links = load_links(nodes[q]);
            } while ((q_links & 0xFFFF) != TREE_NIL);
            const unsigned q_left = q_links >> 16;
            nodes[q_parent].child[RIGHT] = static_cast<std::uint16_t>(q_left);
            parents[q_left] = static_cast<std::uint16_t>(q_parent);
            nodes[q].child[LEFT] = static_cast<std::uint16_t>(left);
            parents[left] = static_cast<std::uint16_t>(q);
        }
        nodes[q].child[RIGHT] = static_cast<std::uint16_t>(right);
        parents[right] = static_cast<std::uint16_t>(q);
    }
    parents[q] = static_cast<std::uint16_t>(above_p);
    TreeNode& above = nodes[above_p];
    above.child[above.child[RIGHT] == p ? RIGHT : LEFT] = static_cast<std::uint16_t>(q);
    parents[p] = TREE_NIL;
}
}  // namespace larvo
