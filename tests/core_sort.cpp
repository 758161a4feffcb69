// core_sort.cpp -- the depth sort: descending keys, and exactly its order of equal keys.
#include "core_literal.h"
#include "flatspin.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

void sort_keys(std::vector<int16_t> &keys, std::vector<int16_t> &order) {
    order.resize(keys.size());
    for (size_t k = 0; k < keys.size(); k++)
        order[k] = int16_t(k);
    iz = order.data();
    qsrt(keys.data(), 0, int16_t(keys.size() - 1));
}

}  // namespace

TEST(Sort, WorkedExamples) {
    struct row {
        std::vector<int16_t> before, after, order;
    } rows[] = {
        {{5}, {5}, {0}},
        {{3, 3}, {3, 3}, {1, 0}},
        {{5, 5, 5}, {5, 5, 5}, {2, 1, 0}},
        {{7, 7, 7, 7}, {7, 7, 7, 7}, {2, 3, 0, 1}},
        {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {3, 4, 2, 0, 1}},
        {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {3, 4, 5, 0, 1, 2}},
        {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {4, 3, 2, 1, 0}},
        {{5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4}},
        {{4, 1, 4, 1}, {4, 4, 1, 1}, {2, 0, 3, 1}},
        {{2, 9, 2, 9, 2}, {9, 9, 2, 2, 2}, {3, 1, 4, 0, 2}},
        {{10, 20, 10, 30, 20}, {30, 20, 20, 10, 10}, {3, 1, 4, 0, 2}},
        {{-3, 7, 0, 7, -3, 2}, {7, 7, 2, 0, -3, -3}, {3, 1, 5, 2, 0, 4}},
    };
    for (auto &r : rows) {
        std::vector<int16_t> keys = r.before, order;
        sort_keys(keys, order);
        EXPECT_EQ(keys, r.after);
        EXPECT_EQ(order, r.order);
    }
}

TEST(Sort, EmptyRangeTouchesNothing) {
    int16_t keys[2] = {1, 2}, order[2] = {0, 1};
    iz = order;
    qsrt(keys, 1, 0);
    EXPECT_EQ(keys[0], 1);
    EXPECT_EQ(keys[1], 2);
    EXPECT_EQ(order[0], 0);
}

// Random tables, many with long runs of equal keys and sorted stretches: the bounded-depth
// sort leaves keys and draw order exactly as the plain recursion does, and only inside the
// range it is given.
TEST(Sort, SameOrderAsThePlainRecursion) {
    std::mt19937 rng(7);
    for (int t = 0; t < 3000; t++) {
        int n = 1 + int(rng() % (t < 2900 ? 64 : 5460));
        int spread = 1 + int(rng() % (t % 3 == 0 ? 4 : 60000));
        std::vector<int16_t> keys(size_t(n) + 2);
        for (auto &k : keys)
            k = int16_t(int(rng() % unsigned(spread)) - spread / 2);
        if (t % 7 == 0)
            std::sort(keys.begin() + 1, keys.end() - 1);
        if (t % 7 == 1)
            std::sort(keys.begin() + 1, keys.end() - 1, std::greater<>());
        std::vector<int16_t> ref = keys, order(keys.size()), ref_order(keys.size());
        for (size_t k = 0; k < keys.size(); k++)
            order[k] = ref_order[k] = int16_t(k);
        iz = ref_order.data();
        qsrt_literal(ref.data(), 1, int16_t(n));
        iz = order.data();
        qsrt(keys.data(), 1, int16_t(n));
        ASSERT_EQ(keys, ref) << "table " << t;
        ASSERT_EQ(order, ref_order) << "table " << t;
        for (int k = 1; k < n; k++)
            ASSERT_GE(keys[size_t(k)], keys[size_t(k) + 1]);
    }
}

// The lengths where the partitions change how they hold their masks (one word, whole words,
// a last part word of 1 ... 16 or more keys) and where a range of one key stops being taken
// from the table, each with keys that stop the scans in every way: all equal, two keys,
// runs in order and against it, the int16 extremes, a single key apart from the rest.
TEST(Sort, EveryMaskShapeAsThePlainRecursion) {
    const int lengths[] = {2,   3,   7,   8,   9,   15,  16,  17,  63,  64,  65,  79,  80,  81,
                           127, 128, 129, 130, 191, 192, 193, 256, 257, 258, 259, 260, 1000};
    enum { equal, two, ascending, descending, extremes, one_apart, few };
    std::mt19937 rng(11);
    for (int n : lengths)
        for (int kind = equal; kind <= few; kind++) {
            std::vector<int16_t> keys(size_t(n) + 2);
            for (int k = 0; k < n + 2; k++) {
                int v = 0;
                switch (kind) {
                case equal: v = 5; break;
                case two: v = rng() % 2 ? 9 : -4; break;
                case ascending: v = k / 3; break;
                case descending: v = (n - k) / 3; break;
                case extremes: v = rng() % 2 ? 32767 : -32768; break;
                case one_apart: v = k == n / 3 ? 1 : 0; break;
                case few: v = int(rng() % 5) - 2; break;
                }
                keys[size_t(k)] = int16_t(v);
            }
            std::vector<int16_t> ref = keys, order(keys.size()), ref_order(keys.size());
            for (size_t k = 0; k < keys.size(); k++)  // face numbers moved, never looked at
                order[k] = ref_order[k] = int16_t(int(k) * 9973 - 32768);
            iz = ref_order.data();
            qsrt_literal(ref.data(), 1, int16_t(n));
            iz = order.data();
            qsrt(keys.data(), 1, int16_t(n));
            ASSERT_EQ(keys, ref) << n << " keys of kind " << kind;
            ASSERT_EQ(order, ref_order) << n << " keys of kind " << kind;
        }
}

// The longest range the positions allow, 0 ... 32767, in few keys and in one: the working
// tables' ends are reached, and the order is still the plain recursion's.
TEST(Sort, LongestRangeAsThePlainRecursion) {
    std::mt19937 rng(5);
    for (int spread : {1, 5, 300}) {
        std::vector<int16_t> keys(32768), order(keys.size()), ref_order(keys.size());
        for (auto &k : keys)
            k = int16_t(rng() % unsigned(spread));
        std::vector<int16_t> ref = keys;
        for (size_t k = 0; k < keys.size(); k++)
            order[k] = ref_order[k] = int16_t(k);
        iz = ref_order.data();
        qsrt_literal(ref.data(), 0, 32767);
        iz = order.data();
        qsrt(keys.data(), 0, 32767);
        ASSERT_EQ(keys, ref) << "spread " << spread;
        ASSERT_EQ(order, ref_order) << "spread " << spread;
    }
}
