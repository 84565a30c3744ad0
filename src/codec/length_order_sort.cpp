#include "codec/length_order_sort.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace larvo {

namespace {

constexpr std::ptrdiff_t INSERTION_SORT_LIMIT = 15;
constexpr std::ptrdiff_t SINGLE_PIVOT_LIMIT = 29;
constexpr std::ptrdiff_t NINTHER_THRESHOLD = 43;

struct SubArray {
    std::uint16_t* start;
    std::ptrdiff_t count;
};

class LengthOrder {
public:
    explicit LengthOrder(const std::uint8_t* lengths) : lengths_(lengths) {}

    // Only the sign counts: shorter codes first.
    int cmp(std::uint16_t x, std::uint16_t y) const { return int{lengths_[x]} - int{lengths_[y]}; }

    // Index of a median of a[i], a[j], a[k]; the order of the tests fixes which of several equal
    // elements is chosen.
    std::ptrdiff_t med3(const std::uint16_t* a, std::ptrdiff_t i, std::ptrdiff_t j,
                        std::ptrdiff_t k) const {
        if (cmp(a[i], a[j]) > 0) {
            if (cmp(a[i], a[k]) <= 0) return i;
            return cmp(a[j], a[k]) > 0 ? j : k;
        }
        if (cmp(a[i], a[k]) >= 0) return i;
        return cmp(a[j], a[k]) > 0 ? k : j;
    }

private:
    const std::uint8_t* lengths_;
};

// Small sub-arrays: one insertion pass with step 3 over the indices 0, 3, 6, 9, 12, then one
// with step 1.
void insertion_sort(std::uint16_t* a, std::ptrdiff_t m, const LengthOrder& order) {
    for (std::ptrdiff_t i = 3; i < m; i += 3) {
        for (std::ptrdiff_t j = i; j > 0 && order.cmp(a[j - 3], a[j]) > 0; j -= 3) {
            std::swap(a[j - 3], a[j]);
        }
    }
    for (std::ptrdiff_t i = 1; i < m; ++i) {
        for (std::ptrdiff_t j = i; j > 0 && order.cmp(a[j - 1], a[j]) > 0; --j) {
            std::swap(a[j - 1], a[j]);
        }
    }
}

std::uint16_t choose_pivot(const std::uint16_t* a, std::ptrdiff_t m, const LengthOrder& order) {
    std::ptrdiff_t mid = m / 2;
    if (m <= SINGLE_PIVOT_LIMIT) return a[mid];
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = m - 1;
    if (m >= NINTHER_THRESHOLD) {
        std::ptrdiff_t d = m / 8;
        lo = order.med3(a, 0, d, 2 * d);
        mid = order.med3(a, mid - d, mid, mid + d);
        hi = order.med3(a, m - 1 - 2 * d, m - 1 - d, m - 1);
    }
    return a[order.med3(a, lo, mid, hi)];
}

// Three-way partition around the pivot's value. Elements equal to it are first gathered at
// both ends, then swapped into the middle, where they stay; the two outer parts are returned.
std::pair<SubArray, SubArray> partition(std::uint16_t* a, std::ptrdiff_t m,
                                        const LengthOrder& order) {
    const std::uint16_t v = choose_pivot(a, m, order);
    std::ptrdiff_t eq_lo = 0;
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = m - 1;
    std::ptrdiff_t eq_hi = m - 1;
    for (;;) {
        for (; lo <= hi; ++lo) {
            int r = order.cmp(a[lo], v);
            if (r > 0) break;
            if (r == 0) std::swap(a[eq_lo++], a[lo]);
        }
        for (; hi >= lo; --hi) {
            int r = order.cmp(a[hi], v);
            if (r < 0) break;
            if (r == 0) std::swap(a[hi], a[eq_hi--]);
        }
        if (lo > hi) break;
        std::swap(a[lo++], a[hi--]);
    }
    std::ptrdiff_t s = std::min(eq_lo, lo - eq_lo);
    for (std::ptrdiff_t t = 0; t < s; ++t) std::swap(a[t], a[lo - s + t]);
    s = std::min(eq_hi - hi, m - 1 - eq_hi);
    for (std::ptrdiff_t t = 0; t < s; ++t) std::swap(a[lo + t], a[m - s + t]);

    SubArray less{a, lo - eq_lo};
    SubArray greater{a + m - (eq_hi - hi), eq_hi - hi};
    return {less, greater};
}

}  // namespace

void length_order_sort(std::uint16_t* symbols, std::size_t count, const std::uint8_t* lengths) {
    const LengthOrder order(lengths);
    std::vector<SubArray> pending{{symbols, static_cast<std::ptrdiff_t>(count)}};
    while (!pending.empty()) {
        SubArray part = pending.back();
        pending.pop_back();
        if (part.count <= 1) continue;
        if (part.count <= INSERTION_SORT_LIMIT) {
            insertion_sort(part.start, part.count, order);
            continue;
        }
        auto [less, greater] = partition(part.start, part.count, order);
        // The parts do not overlap, so their order does not change the result; the smaller one
        // is taken next to keep the pending list short.
        if (less.count < greater.count) std::swap(less, greater);
        pending.push_back(less);
        pending.push_back(greater);
    }
}

}  // namespace larvo
