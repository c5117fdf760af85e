// Index sort, sorting with companions, ranking and cut values. The tie
// orders of the quicksort below were traced by hand through its steps
// (median of three at l, l + 1 and r, partition, larger part pushed).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/numeric.h"
#include "talvo.h"

namespace {

// 1-based arrays: element 0 is the spare slot.
std::vector<float> one_based(std::vector<float> v) {
  v.insert(v.begin(), -12345.0f);
  return v;
}

std::vector<uint32_t> run_indexx(const std::vector<float>& keys) {
  const std::vector<float> k = one_based(keys);
  std::vector<uint32_t> order(k.size(), 0);
  indexx(static_cast<uint32_t>(keys.size()), k.data(), order.data());
  EXPECT_EQ(k, one_based(keys));  // keys unchanged
  return {order.begin() + 1, order.end()};
}

TEST(Indexx, OrdersAndTieOrders) {
  struct Case {
    std::vector<float> keys;
    std::vector<uint32_t> order;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, {2, 3, 1}},
      {{7}, {1}},
      // At most 7 entries: insertion only, equal keys keep their input order.
      {{2, 1, 2, 1, 2, 1, 2}, {2, 4, 6, 1, 3, 5, 7}},
      // 8 entries: one partition, both parts by insertion.
      {{5, 3, 5, 3, 5, 3, 5, 3}, {6, 4, 8, 2, 5, 3, 7, 1}},
      // All equal: the partition swaps every pair it meets.
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {6, 5, 8, 7, 1, 2, 4, 3, 9}},
      // A large median: the left part is the larger one and is pushed.
      {{1, 2, 3, 8, 5, 6, 7, 9}, {1, 2, 3, 5, 6, 7, 4, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_indexx(c.keys), c.order) << testing::PrintToString(c.keys);
  }
}

TEST(Indexx, SortsAnyInput) {
  std::mt19937 gen(7);
  std::vector<std::vector<float>> inputs;
  for (const uint32_t n : {1u, 2u, 8u, 9u, 50u, 1000u, 20000u}) {
    std::uniform_int_distribution<int> few(0, 3), many(-1000000, 1000000);
    std::vector<float> ties(n), distinct(n), ascending(n), descending(n), equal(n, 2.5f);
    for (uint32_t i = 0; i < n; ++i) {
      ties[i] = static_cast<float>(few(gen));
      distinct[i] = static_cast<float>(many(gen)) / 7.0f;
      ascending[i] = static_cast<float>(i);
      descending[i] = static_cast<float>(n - i);
    }
    inputs.insert(inputs.end(), {ties, distinct, ascending, descending, equal});
  }
  for (const auto& keys : inputs) {
    SCOPED_TRACE(testing::Message() << "n " << keys.size());
    const std::vector<uint32_t> order = run_indexx(keys);
    std::vector<uint32_t> seen(order);
    std::sort(seen.begin(), seen.end());
    std::vector<uint32_t> all(keys.size());
    std::iota(all.begin(), all.end(), 1u);
    ASSERT_EQ(seen, all);
    for (std::size_t j = 1; j < order.size(); ++j) {
      ASSERT_LE(keys[order[j - 1] - 1], keys[order[j] - 1]) << "at " << j;
    }
  }
}

TEST(Sort3, MovesCompanionsWithTheKeys) {
  std::vector<float> keys = one_based({2.5f, 1.0f, 2.0f});
  std::vector<float> second = one_based({7, 8, 9});
  std::vector<float> third = one_based({-1, -2, -3});
  sort3(3, keys.data(), second.data(), third.data());
  EXPECT_EQ(keys, one_based({1.0f, 2.0f, 2.5f}));
  EXPECT_EQ(second, one_based({8, 9, 7}));
  EXPECT_EQ(third, one_based({-2, -3, -1}));

  std::vector<float> fourth = one_based({10, 20, 30});
  keys = one_based({2.5f, 1.0f, 2.0f});
  second = one_based({7, 8, 9});
  third = one_based({-1, -2, -3});
  sort3wholedata(3, keys.data(), second.data(), third.data(), fourth.data());
  EXPECT_EQ(keys, one_based({1.0f, 2.0f, 2.5f}));
  EXPECT_EQ(second, one_based({8, 9, 7}));
  EXPECT_EQ(third, one_based({-2, -3, -1}));
  EXPECT_EQ(fourth, one_based({20, 30, 10}));
}

TEST(Sort3, EqualKeysEndInTheOrderOfIndexx) {
  // Many ties over a size the quicksort partitions several times.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> value(0, 9);
  const uint32_t n = 3000;
  std::vector<float> raw(n);
  for (float& v : raw) v = static_cast<float>(value(gen));
  const std::vector<uint32_t> order = run_indexx(raw);

  std::vector<float> keys = one_based(raw);
  std::vector<float> ids(n + 1), words(n + 1), more(n + 1);
  for (uint32_t j = 1; j <= n; ++j) {
    ids[j] = static_cast<float>(j);
    // Any 32-bit pattern travels unchanged, NaN payloads included.
    words[j] = std::bit_cast<float>(0x7fa00000u + j);
    more[j] = -static_cast<float>(j);
  }
  sort3wholedata(n, keys.data(), ids.data(), words.data(), more.data());
  for (uint32_t j = 1; j <= n; ++j) {
    ASSERT_EQ(ids[j], static_cast<float>(order[j - 1])) << j;
    ASSERT_EQ(std::bit_cast<uint32_t>(words[j]), 0x7fa00000u + order[j - 1]) << j;
    ASSERT_EQ(more[j], -static_cast<float>(order[j - 1])) << j;
    ASSERT_EQ(keys[j], raw[order[j - 1] - 1]) << j;
  }
  // The core gives the same arrangement as the export.
  std::vector<float> core_keys = one_based(raw), core_ids(n + 1), unused(n + 1);
  for (uint32_t j = 1; j <= n; ++j) core_ids[j] = static_cast<float>(j);
  talvo::sort3(n, core_keys.data(), core_ids.data(), unused.data());
  for (uint32_t j = 1; j <= n; ++j) ASSERT_EQ(core_ids[j], ids[j]) << j;
}

struct RankResult {
  std::vector<float> ranks;
  std::vector<float> cuts;
};

RankResult run_crank(const std::vector<float>& sorted) {
  const std::vector<float> s = one_based(sorted);
  std::vector<float> ranks(s.size(), 0.0f), cuts(s.size(), -1.0f);
  int n_cuts = -1;
  crank(static_cast<uint32_t>(sorted.size()), s.data(), ranks.data(), cuts.data(), &n_cuts);
  return {{ranks.begin() + 1, ranks.end()}, {cuts.begin() + 1, cuts.begin() + 1 + n_cuts}};
}

RankResult run_crankwholedata(const std::vector<float>& sorted, const std::vector<float>& status) {
  const std::vector<float> s = one_based(sorted);
  const std::vector<float> st = one_based(status);
  std::vector<float> ranks(s.size(), 0.0f), cuts(s.size(), -1.0f);
  int n_cuts = -1;
  crankwholedata(static_cast<uint32_t>(sorted.size()), s.data(), ranks.data(), st.data(),
                 cuts.data(), &n_cuts);
  return {{ranks.begin() + 1, ranks.end()}, {cuts.begin() + 1, cuts.begin() + 1 + n_cuts}};
}

// Values 10, 20, ..., 10 n: position p holds 10 p.
std::vector<float> positions(int n) {
  std::vector<float> v(n);
  for (int p = 1; p <= n; ++p) v[p - 1] = 10.0f * static_cast<float>(p);
  return v;
}

std::vector<float> iota_ranks(int n) {
  std::vector<float> r(n);
  std::iota(r.begin(), r.end(), 1.0f);
  return r;
}

// Sets positions first..last (1-based) to one shared value and their ranks
// to the mean position.
void tie(std::vector<float>& values, std::vector<float>& ranks, int first, int last, float value) {
  for (int p = first; p <= last; ++p) {
    values[p - 1] = value;
    ranks[p - 1] = 0.5f * static_cast<float>(first + last);
  }
}

TEST(Crank, RanksAndCutValues) {
  struct Case {
    const char* name;
    std::vector<float> sorted;
    std::vector<float> ranks;
    std::vector<float> cuts;
  };
  std::vector<Case> cases;
  cases.push_back({"25 distinct", positions(25), iota_ranks(25), {200, 210, 220, 230, 240, 250}});
  {
    Case c{"positions 19 to 23 tied", positions(25), iota_ranks(25), {195, 240, 250}};
    tie(c.sorted, c.ranks, 19, 23, 195);
    cases.push_back(c);
  }
  {
    Case c{"last two tied", positions(25), iota_ranks(25), {200, 210, 220, 230, 245}};
    tie(c.sorted, c.ranks, 24, 25, 245);
    cases.push_back(c);
  }
  {
    // A run that begins at position 21 is a cut of its own after position 20.
    Case c{"run starts after position 20", positions(24), iota_ranks(24), {200, 215, 230, 240}};
    tie(c.sorted, c.ranks, 21, 22, 215);
    cases.push_back(c);
  }
  {
    // A run that ends at position 20 gives the first cut; one that begins
    // there as well.
    Case c{"run ends at position 20", positions(23), iota_ranks(23), {195, 210, 220, 230}};
    tie(c.sorted, c.ranks, 18, 20, 195);
    cases.push_back(c);
    Case d{"run begins at position 20", positions(23), iota_ranks(23), {205, 230}};
    tie(d.sorted, d.ranks, 20, 22, 205);
    cases.push_back(d);
  }
  {
    // Ties before position 20 are ranked but give no cut of their own.
    Case c{"early ties and a descending order", positions(22), iota_ranks(22), {}};
    std::reverse(c.sorted.begin(), c.sorted.end());
    tie(c.sorted, c.ranks, 2, 5, 200);
    tie(c.sorted, c.ranks, 10, 11, 125);
    c.cuts = {c.sorted[19], c.sorted[20], c.sorted[21]};
    cases.push_back(c);
  }
  {
    Case c{"everything tied", std::vector<float>(30, 4.0f), std::vector<float>(30, 15.5f), {4}};
    cases.push_back(c);
  }
  // With no more than 20 values the last single value is still appended.
  cases.push_back({"20 distinct", positions(20), iota_ranks(20), {190, 200}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RankResult r = run_crank(c.sorted);
    EXPECT_EQ(r.ranks, c.ranks);
    EXPECT_EQ(r.cuts, c.cuts);
  }
}

TEST(Crank, RanksInPlace) {
  // 1, 2, 2, 3, ..., 20: 21 values, one tie.
  std::vector<float> v = {0, 1, 2, 2};
  for (int x = 3; x <= 20; ++x) v.push_back(static_cast<float>(x));
  std::vector<float> cuts(v.size());
  int n_cuts = 0;
  crank(21, v.data(), v.data(), cuts.data(), &n_cuts);
  EXPECT_EQ(v[2], 2.5f);
  EXPECT_EQ(v[3], 2.5f);
  EXPECT_EQ(v[20], 20.0f);
  EXPECT_EQ(v[21], 21.0f);
  ASSERT_EQ(n_cuts, 2);
  EXPECT_EQ(cuts[1], 19.0f);
  EXPECT_EQ(cuts[2], 20.0f);
}

TEST(Crankwholedata, FirstCutAtTheShortestPrefixWithBothGroups) {
  struct Case {
    const char* name;
    std::vector<float> status;
    int first_cut;  // position whose value is the first cut
  };
  std::vector<Case> cases;
  {
    std::vector<float> alternating(50);
    for (int p = 1; p <= 50; ++p) alternating[p - 1] = p % 2 == 1 ? 1.0f : 2.0f;
    cases.push_back({"alternating", alternating, 40});
  }
  {
    // Counts run over the whole prefix, not a window.
    std::vector<float> blocks(45, 1.0f);
    std::fill(blocks.begin(), blocks.begin() + 20, 2.0f);
    cases.push_back({"20 affected first", blocks, 40});
  }
  {
    // Other codes count for neither group: a 0 where an unaffected would
    // stand, a 9 where an affected would.
    std::vector<float> alternating(50);
    for (int p = 1; p <= 50; ++p) alternating[p - 1] = p % 2 == 1 ? 1.0f : 2.0f;
    std::vector<float> zero = alternating, nine = alternating;
    zero[0] = 0.0f;
    nine[1] = 9.0f;
    cases.push_back({"code 0 is not unaffected", zero, 41});
    cases.push_back({"code 9 is not affected", nine, 42});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.status.size());
    const RankResult r = run_crankwholedata(positions(n), c.status);
    EXPECT_EQ(r.ranks, iota_ranks(n));
    std::vector<float> cuts;
    for (int p = c.first_cut; p <= n; ++p) cuts.push_back(10.0f * static_cast<float>(p));
    EXPECT_EQ(r.cuts, cuts);
  }
}

TEST(Crankwholedata, TiesAndAListWithoutAQualifyingPrefix) {
  // Alternating status, P = 40, and positions 38 to 42 tied: the run holding
  // position 40 is the first cut.
  std::vector<float> status(45);
  for (int p = 1; p <= 45; ++p) status[p - 1] = p % 2 == 1 ? 1.0f : 2.0f;
  std::vector<float> values = positions(45), ranks = iota_ranks(45);
  tie(values, ranks, 38, 42, 385);
  RankResult r = run_crankwholedata(values, status);
  EXPECT_EQ(r.ranks, ranks);
  EXPECT_EQ(r.cuts, (std::vector<float>{385, 430, 440, 450}));

  // 30 unaffected and 19 affected: no prefix qualifies, P is the whole list.
  std::vector<float> short_of_affected(49, 1.0f);
  std::fill(short_of_affected.begin() + 30, short_of_affected.end(), 2.0f);
  r = run_crankwholedata(positions(49), short_of_affected);
  EXPECT_EQ(r.cuts, (std::vector<float>{480, 490}));
}

}  // namespace
