#include "codec/match_finder.h"

#include <algorithm>

namespace larvo {

void init_tree(MatchFinder& finder) {
    std::fill(finder.tree_right.begin() + TREE_ROOT_BASE, finder.tree_right.end(), TREE_NIL);
    std::fill(finder.tree_parent.begin(), finder.tree_parent.begin() + WINDOW_SIZE, TREE_NIL);
}

void reset_window(MatchFinder& finder) {
    std::fill(finder.window.begin(), finder.window.begin() + WINDOW_START, WINDOW_FILL);
    std::fill(finder.window.begin() + WINDOW_START, finder.window.end(), std::uint8_t{0});
}

void insert_node(MatchFinder& finder, unsigned r) {
    const std::uint8_t* key = &finder.window[r];
    unsigned p = TREE_ROOT_BASE + key[0];
    int cmp = 1;
    finder.tree_right[r] = TREE_NIL;
    finder.tree_left[r] = TREE_NIL;
    finder.match_length = 0;

    for (;;) {
        auto& link = cmp >= 0 ? finder.tree_right : finder.tree_left;
        if (link[p] == TREE_NIL) {
            link[p] = static_cast<std::uint16_t>(r);
            finder.tree_parent[r] = static_cast<std::uint16_t>(p);
            return;
        }
        p = link[p];

        const std::uint8_t* other = &finder.window[p];
        unsigned i = 1;
        cmp = 0;
        for (; i < LOOKAHEAD_SIZE; ++i) {
            cmp = int{key[i]} - int{other[i]};
            if (cmp != 0) break;
        }
        if (i > MATCH_THRESHOLD) {
            const unsigned position = ((r - p) & WINDOW_MASK) - 1;
            if (i > finder.match_length) {
                finder.match_position = position;
                finder.match_length = i;
                if (i >= LOOKAHEAD_SIZE) break;
            } else if (i == finder.match_length && position < finder.match_position) {
                // Among equally long matches the nearest one wins.
                finder.match_position = position;
            }
        }
    }

    // A full 60-byte match: r takes p's place and p leaves the tree.
    const unsigned parent = finder.tree_parent[p];
    finder.tree_parent[r] = static_cast<std::uint16_t>(parent);
    finder.tree_left[r] = finder.tree_left[p];
    finder.tree_right[r] = finder.tree_right[p];
    finder.tree_parent[finder.tree_left[p]] = static_cast<std::uint16_t>(r);
    finder.tree_parent[finder.tree_right[p]] = static_cast<std::uint16_t>(r);
    if (finder.tree_right[parent] == p) {
        finder.tree_right[parent] = static_cast<std::uint16_t>(r);
    } else {
        finder.tree_left[parent] = static_cast<std::uint16_t>(r);
    }
    finder.tree_parent[p] = TREE_NIL;
}

void delete_node(MatchFinder& finder, unsigned p) {
    auto& left = finder.tree_left;
    auto& right = finder.tree_right;
    auto& parent = finder.tree_parent;
    if (parent[p] == TREE_NIL) return;

    unsigned q;
    if (right[p] == TREE_NIL) {
        q = left[p];
    } else if (left[p] == TREE_NIL) {
        q = right[p];
    } else {
        // Both children: the replacement is the largest node of the left subtree.
        q = left[p];
        if (right[q] != TREE_NIL) {
            do {
                q = right[q];
            } while (right[q] != TREE_NIL);
            right[parent[q]] = left[q];
            parent[left[q]] = parent[q];
            left[q] = left[p];
            parent[left[p]] = static_cast<std::uint16_t>(q);
        }
        right[q] = right[p];
        parent[right[p]] = static_cast<std::uint16_t>(q);
    }
    parent[q] = parent[p];
    if (right[parent[p]] == p) {
        right[parent[p]] = static_cast<std::uint16_t>(q);
    } else {
        left[parent[p]] = static_cast<std::uint16_t>(q);
    }
    parent[p] = TREE_NIL;
}

}  // namespace larvo
