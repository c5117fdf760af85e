// Permutation tables: building, digits, compositions, output and bail-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "random/perm_core.h"
#include "talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/split_mix.h"

namespace talvo {
namespace {

using talvo_test::Recorder;
using Table = std::vector<std::vector<unsigned>>;

bool is_permutation_of(const unsigned* p, unsigned n) {
  std::vector<unsigned> v(p, p + n);
  std::sort(v.begin(), v.end());
  for (unsigned i = 0; i < n; ++i) {
    if (v[i] != i) return false;
  }
  return true;
}

Table base_of(const Perm& p) {
  Table t;
  for (int i = 0; i < p.members; ++i) t.emplace_back(p.base[i], p.base[i] + p.n);
  return t;
}

GeneratorState seeded(unsigned int x) {
  GeneratorState g;
  random_setseed(g.ref(), x);
  return g;
}

TEST(PermDigits, HashAndRepresentbase) {
  struct HashCase {
    unsigned a, b, expected;
  };
  for (const HashCase& c : {HashCase{0, 7, 0}, HashCase{0, 1, 0}, HashCase{16, 100, 15},
                            HashCase{16, 10, 5}, HashCase{5, 1, 0}}) {
    EXPECT_EQ(perm_hash(c.a, c.b), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(Perm().hash(c.a, c.b), c.expected);
  }
  struct DigitCase {
    unsigned a;
    int members;
    std::vector<int> digits;
  };
  const DigitCase cases[] = {
      {0, 10, {0, -1}},         {7, 10, {7, -1}},
      {123, 10, {3, 2, 1, -1}}, {4294967294u, 10, {4, 9, 2, 7, 6, 9, 4, 9, 2, 4, -1}},
      {5, 2, {1, 0, 1, -1}},    {0xFFFFFFFFu, 2, std::vector<int>(32, 1)},
      {5, -1, {5, -1}},  // a base below 2 expands nothing: one digit
      {3, 1, {3, -1}},   // (newperm catches the digit)
      {3, 0, {3, -1}},
  };
  for (const DigitCase& c : cases) {
    std::vector<int> expected = c.digits;
    if (expected.back() != -1) expected.push_back(-1);
    Perm p;
    p.members = c.members;
    std::vector<int> digits(kPermDigitsMax, 99);
    p.representbase(c.a, digits.data());
    digits.resize(expected.size());
    EXPECT_EQ(digits, expected) << c.a << " base " << c.members;
  }
}

TEST(PermBuild, TablesArePermutationsAndBuiltOnce) {
  GeneratorState g = seeded(31);
  const GeneratorState before = g;
  Perm p;
  EXPECT_EQ(perm_capacity(p), 0u);
  perm_init(g.ref(), p, 50, 10);
  EXPECT_EQ(perm_capacity(p), 50u);
  EXPECT_EQ(p.get_n(), 50);
  EXPECT_EQ(p.get_members(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(is_permutation_of(p.base[i], 50)) << i;
  // The last base permutation is the product of the two factors left in scratch.
  std::vector<unsigned> product(50);
  p.multiply(p.scratch[0], p.scratch[1], product.data());
  EXPECT_EQ(product, std::vector<unsigned>(p.base[9], p.base[9] + 50));
  EXPECT_NE(base_of(p)[0], base_of(p)[1]);

  // A second init changes nothing and draws nothing.
  const Table first = base_of(p);
  GeneratorState after_first = g;
  perm_init(g.ref(), p, 80, 4);
  EXPECT_EQ(p.get_n(), 50);
  EXPECT_EQ(base_of(p), first);
  EXPECT_EQ(ran2(g.ref()), ran2(after_first.ref()));

  // The same generator state builds the same tables, also by rebuilding.
  GeneratorState again = before;
  Perm q;
  perm_rebuild(again.ref(), q, 50, 10);
  EXPECT_EQ(base_of(q), first);
  GeneratorState larger_state = before;
  Perm larger;
  perm_init(larger_state.ref(), larger, 70, 10);
  GeneratorState rebuild_state = before;
  perm_rebuild(rebuild_state.ref(), q, 70, 10);
  EXPECT_EQ(perm_capacity(q), 70u);
  EXPECT_EQ(base_of(q), base_of(larger));
}

TEST(PermBuild, EmptyTables) {
  GeneratorState g = seeded(3);
  Perm p;
  perm_init(g.ref(), p, 0, 10);
  EXPECT_EQ(p.get_n(), 0);
  EXPECT_NE(p.base, nullptr);
  const std::unique_ptr<unsigned[]> q(p.newperm(123));
  EXPECT_NE(q, nullptr);
}

// Draws scripted so that collisions meet each resolution path. For n = 20,
// positions 0 .. 18 retry with a fresh draw and a hash probe; position 19
// (19 / 20 is not below 0.95) probes linearly.
TEST(PermBuild, CollisionResolution) {
  std::vector<unsigned> script;
  for (unsigned v = 0; v < 5; ++v) script.push_back(v);  // k = 0 .. 4 take 0 .. 4
  // k = 5: 0 taken; fresh 1 taken; hash(1, 20) = 0 taken; again: 2 taken;
  // fresh 16 free.
  for (unsigned v : {0u, 1u, 2u, 16u}) script.push_back(v);
  // k = 6: 3 taken; fresh 4 taken; hash(4, 20) = (4 + 2 + 1) ^ 4 = 3 taken;
  // again: 16 taken; fresh 6 free.
  for (unsigned v : {3u, 4u, 16u, 6u}) script.push_back(v);
  // k = 7: 5 free.
  script.push_back(5);
  // k = 8: 16 taken; fresh 16 taken; hash(16, 20) = 15 free.
  for (unsigned v : {16u, 16u}) script.push_back(v);
  for (unsigned v = 7; v < 15; ++v) script.push_back(v);  // k = 9 .. 16
  script.push_back(17);                                   // k = 17
  script.push_back(18);                                   // k = 18
  // k = 19: 3 taken; fresh 0 taken; linear probe 0 -> 19.
  for (unsigned v : {3u, 0u}) script.push_back(v);

  std::size_t next = 0;
  auto draw = [&] { return script.at(next++); };
  std::vector<int> flags(20);
  std::vector<unsigned> out(20);
  random_permutation(20, draw, flags.data(), out.data());
  const std::vector<unsigned> expected = {0, 1, 2,  3,  4,  16, 6,  5,  15, 7,
                                          8, 9, 10, 11, 12, 13, 14, 17, 18, 19};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(next, script.size());

  // A generator that draws only 0 (never seeded) still ends: the retries give
  // way to the linear probe.
  std::size_t zero_draws = 0;
  random_permutation(
      5, [&] { return ++zero_draws, 0u; }, flags.data(), out.data());
  EXPECT_EQ(std::vector<unsigned>(out.begin(), out.begin() + 5),
            (std::vector<unsigned>{0, 1, 2, 3, 4}));
  EXPECT_EQ(zero_draws, 1u + 4u * (2u * kPermRetryRounds + 2u));
}

// The linear probe of the last positions, one cell at a time as the rule
// says it: what the word-at-a-time search must find.
std::vector<unsigned> probed_cell_by_cell(unsigned n, const std::vector<unsigned>& draws) {
  std::vector<int> flags(n, 0);
  std::vector<unsigned> out(n);
  std::size_t next = 0;
  for (unsigned k = 0; k < n; ++k) {
    const bool early = static_cast<double>(k) / static_cast<double>(n) < 0.95;
    unsigned v = 0;
    for (int round = 0;; ++round) {
      v = draws.at(next++);
      if (flags[v] == 0) break;
      v = draws.at(next++);
      if (early && round < kPermRetryRounds) {
        if (flags[v] == 0) break;
        v = perm_hash(v, n);
        if (flags[v] == 0) break;
      } else {
        while (flags[v] != 0) v = (v + 1) % n;
        break;
      }
    }
    flags[v] = 1;
    out[k] = v;
  }
  return out;
}

// Long probes that cross words of positions and wrap around the end, for
// sizes on either side of a word.
TEST(PermBuild, LinearProbeAcrossWordsAndAround) {
  for (const unsigned n : {63u, 64u, 65u, 130u, 1000u, 5000u}) {
    for (const bool near_the_end : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << (near_the_end ? " near the end" : ""));
      talvo_test::SplitMix rng{n};
      std::vector<unsigned> draws;
      for (unsigned i = 0; i < 40 * n + 8 * kPermRetryRounds; ++i) {
        // Near the end: the last positions drawn over and over, so that the
        // probes start behind the taken ones and wrap to the front.
        const auto d = static_cast<unsigned>(rng.next() % n);
        draws.push_back(near_the_end && i % 2 == 1 ? n - 1 - d % 3 : d);
      }
      std::size_t next = 0;
      std::vector<int> flags(n);
      std::vector<unsigned> out(n);
      random_permutation(
          n, [&] { return draws.at(next++); }, flags.data(), out.data());
      EXPECT_EQ(out, probed_cell_by_cell(n, draws));
    }
  }
}

// newperm and perm_compose: the base permutation of the most significant
// digit is applied first.
TEST(PermCompose, IndicesSelectCompositions) {
  GeneratorState g = seeded(77);
  Perm p;
  perm_init(g.ref(), p, 40, 10);
  const Table base = base_of(p);
  struct Case {
    unsigned index;
    std::vector<int> digits;
  };
  const Case cases[] = {
      {0, {0}},
      {7, {7}},
      {10, {0, 1}},
      {123, {3, 2, 1}},
      {4294967294u, {4, 9, 2, 7, 6, 9, 4, 9, 2, 4}},
  };
  std::vector<unsigned> composed(40);
  for (const Case& c : cases) {
    std::vector<unsigned> expected(40);
    for (unsigned x = 0; x < 40; ++x) {
      unsigned v = x;
      for (auto d = c.digits.rbegin(); d != c.digits.rend(); ++d) v = base[*d][v];
      expected[x] = v;
    }
    const std::unique_ptr<unsigned[]> exported(p.newperm(c.index));
    EXPECT_EQ(std::vector<unsigned>(exported.get(), exported.get() + 40), expected) << c.index;
    EXPECT_TRUE(is_permutation_of(exported.get(), 40));
    perm_compose(p, c.index, composed.data());
    EXPECT_EQ(composed, expected) << c.index;
    EXPECT_EQ(std::vector<int>(p.representation, p.representation + c.digits.size()), c.digits);
  }
  // Every index gives a permutation, the same one each time, also through
  // the read-only composition.
  for (unsigned index : {1u, 99u, 1000u, 65535u, 123456789u, 4294967295u}) {
    const std::unique_ptr<unsigned[]> a(p.newperm(index));
    const std::unique_ptr<unsigned[]> b(p.newperm(index));
    ASSERT_TRUE(is_permutation_of(a.get(), 40)) << index;
    EXPECT_TRUE(std::equal(a.get(), a.get() + 40, b.get()));
    perm_compose(p, index, composed.data());
    EXPECT_TRUE(std::equal(a.get(), a.get() + 40, composed.begin()));
  }
}

TEST(PermCompose, ImpossibleDigitsBailOut) {
  struct Case {
    int members;
    unsigned index;
    const char* message;  // null: no bail-out
  };
  const Case cases[] = {
      {-1, 5, "Perm::newperm. representation[0] = 5 ...bailing out.\n"},
      {0, 0, "Perm::newperm. representation[0] = 0 ...bailing out.\n"},
      {1, 3, "Perm::newperm. representation[0] = 3 ...bailing out.\n"},
      {1, 0, nullptr},
  };
  for (const Case& c : cases) {
    GeneratorState g = seeded(9);
    Perm p;
    perm_init(g.ref(), p, 4, c.members);
    for (int path = 0; path < 2; ++path) {
      Recorder captured;
      std::vector<unsigned> out(4);
      int status = 0;
      try {
        if (path == 0) {
          newperm(p, c.index);
        } else {
          perm_compose(p, c.index, out.data());
        }
      } catch (const Stop& s) {
        s.said.pass_on();
        status = s.status;
      }
      EXPECT_EQ(status, c.message ? 1 : 0) << c.members << " " << c.index;
      EXPECT_EQ(captured.out(), c.message ? c.message : "");
      EXPECT_TRUE(captured.only_errors());
    }
  }
  Recorder captured;
  Perm unbuilt;
  EXPECT_EQ(talvo_test::stop_status([&] { newperm(unbuilt, 0); }), 1);
  EXPECT_EQ(captured.out(), "Perm::newperm. representation[0] = 0 ...bailing out.\n");
}

TEST(PermCompose, ExportedNewpermEndsTheProcess) {
  EXPECT_EXIT(
      {
        HostBinding bind(talvo_test::stderr_host());
        GeneratorState g = seeded(9);
        Perm p;
        perm_init(g.ref(), p, 4, -1);
        p.newperm(5);
      },
      ::testing::ExitedWithCode(1),
      "Perm::newperm\\. representation\\[0\\] = 5 \\.\\.\\.bailing out\\.");
}

TEST(PermOutput, DisplayAndDisplayall) {
  GeneratorState g = seeded(1);
  Perm p;
  perm_init(g.ref(), p, 3, 2);
  const unsigned first[] = {1, 2, 0}, second[] = {0, 2, 1};
  std::copy(first, first + 3, p.base[0]);
  std::copy(second, second + 3, p.base[1]);
  {
    Recorder captured;
    unsigned identity[] = {0, 1, 2};
    p.display(identity);
    EXPECT_EQ(captured.out(), "1 2 3 \n1 2 3 \n");
    EXPECT_FALSE(captured.only_errors());
  }
  Recorder captured;
  p.displayall();
  std::ifstream golden(TALVO_RANDOM_FIXTURES "/displayall_2x3.txt", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(captured.out(), expected.str());
}

TEST(PermOutput, DisplayallPrintsEveryProduct) {
  GeneratorState g = seeded(1);
  Perm p;
  perm_init(g.ref(), p, 5, 10);
  Recorder captured;
  p.displayall();
  const std::string out = captured.out();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("Base permutation "), 10u);
  EXPECT_EQ(count("#########\n"), 100u);
  EXPECT_EQ(count("\n"), 1u + 10u * 3u + 100u * 9u);
  EXPECT_EQ(out.rfind("Displaying all base permutations, N = 5:\n", 0), 0u);
}

}  // namespace
}  // namespace talvo
