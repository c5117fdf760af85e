// Generator cores: published reference values, the unseeded state, the
// buffer of ran1, and the value type behind Random's statics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "random/random.h"
#include "talvo.h"

namespace talvo {
namespace {

std::vector<double> lagged_state(const GeneratorState& g) {
  return std::vector<double>(g.ran_u.begin(), g.ran_u.end());
}

TEST(Generators, ExportedNamesAreTheProcessWideStorage) {
  const GeneratorRef g = process_generator();
  EXPECT_EQ(g.mt, Random::mt);
  EXPECT_EQ(g.maxint, &Random::maxint);
  EXPECT_EQ(g.maxbits, &Random::maxbits);
  EXPECT_EQ(g.negmaxbits, &Random::negmaxbits);
  EXPECT_EQ(g.ran_u, ran_u);
  EXPECT_EQ(g.ranf_arr_buf, ranf_arr_buf);
  EXPECT_EQ(g.ranf_arr_dummy, &ranf_arr_dummy);
  EXPECT_EQ(g.ranf_arr_started, &ranf_arr_started);
  EXPECT_EQ(g.ranf_arr_ptr, &ranf_arr_ptr);
  EXPECT_EQ(g.init_key, init_key);
}

// Matsumoto and Nishimura's published output for this key.
TEST(Generators, Mt19937ReferenceVector) {
  unsigned int key[] = {0x123, 0x234, 0x345, 0x456};
  const double expected[] = {1067595299.0, 955945823.0, 477289528.0, 4107218783.0, 4228976476.0};
  Random::negmaxbits = 0;
  Random::init_by_array(key, 4);
  GeneratorState own;
  init_by_array(own.ref(), key, 4);
  for (double e : expected) {
    EXPECT_EQ(Random::ranb(), e);
    EXPECT_EQ(ranb(own.ref()), e);
  }
}

// Knuth's published check of the floating-point generator: both block
// lengths leave the same ran_u[0].
TEST(Generators, LaggedFibonacciPublishedCheck) {
  struct Case {
    int calls, n;
  };
  for (const Case c : {Case{2009, 1009}, Case{1009, 2009}}) {
    std::vector<double> a(static_cast<std::size_t>(c.n));
    Random::ranf_start(310952);
    for (int i = 0; i < c.calls; ++i) Random::ranf_array(a.data(), c.n);
    EXPECT_EQ(ran_u[0], 0.36410514377569680455) << c.calls << " x " << c.n;

    GeneratorState own;
    ranf_start(own.ref(), 310952);
    for (int i = 0; i < c.calls; ++i) ranf_array(own.ref(), a.data(), c.n);
    EXPECT_EQ(own.ran_u[0], 0.36410514377569680455) << c.calls << " x " << c.n;
  }
}

TEST(Generators, UnseededDrawsAreZero) {
  GeneratorState g;
  // More than one buffer of ran1, so the refill from the all-zero state shows.
  for (int i = 0; i < 1300; ++i) ASSERT_EQ(ran1(g.ref()), 0.0) << i;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ran2(g.ref()), 0u);
    EXPECT_EQ(ranint(g.ref(), 7), 0u);
  }
}

TEST(Generators, RanfStartIgnoresBits30And31) {
  for (unsigned int x : {0u, 310952u, 0x3FFFFFFFu}) {
    GeneratorState base;
    ranf_start(base.ref(), x);
    for (unsigned int high : {1u << 30, 1u << 31, 3u << 30}) {
      GeneratorState other;
      ranf_start(other.ref(), x | high);
      EXPECT_EQ(lagged_state(other), lagged_state(base)) << x << " | " << high;
    }
    GeneratorState neighbour;
    ranf_start(neighbour.ref(), x ^ 1u);
    EXPECT_NE(lagged_state(neighbour), lagged_state(base)) << x;
  }
}

TEST(Generators, Ran2AndRanintScaleTheBufferedValue) {
  struct Case {
    double u;
    int n;
    unsigned int ran2, ranint;
  };
  const double below_one = std::nextafter(1.0, 0.0);
  const Case cases[] = {
      {0.0, 10, 0u, 0u},
      {0.5, 10, 2147483647u, 7u},
      {0.25, 3, 1073741823u, 0u},
      {below_one, 1, 4294967294u, 0u},      // never 4294967295
      {below_one, 0, 4294967294u, 0u},      // n == 0: no division by zero
      {0.5, -1, 2147483647u, 2147483647u},  // n taken as unsigned 4294967295
      {below_one, 65536, 4294967294u, 65534u},
  };
  for (const Case& c : cases) {
    GeneratorState g;
    g.maxint = 4294967295u;
    g.in.ran1_pos = 0;
    g.in.ran1_buf[0] = c.u;
    g.in.ran1_buf[1] = c.u;
    EXPECT_EQ(ran2(g.ref()), c.ran2) << c.u;
    EXPECT_EQ(ranint(g.ref(), c.n), c.ranint) << c.u << " mod " << c.n;
    EXPECT_EQ(g.in.ran1_pos, 2);  // one value each
  }
}

TEST(Generators, ReseedingServesTheBufferFirst) {
  GeneratorState a;
  ranf_start(a.ref(), 42);
  ran1(a.ref());  // fills the buffer of 624
  GeneratorState b = a;
  ranf_start(b.ref(), 43);
  for (int i = 1; i < kRan1Block; ++i) ASSERT_EQ(ran1(a.ref()), ran1(b.ref())) << i;
  EXPECT_NE(ran1(a.ref()), ran1(b.ref()));
}

TEST(Generators, RnormCachesTheSecondDeviateForTheNextCall) {
  GeneratorState g;
  ranf_start(g.ref(), 7);
  GeneratorState oracle = g;
  double w1 = 0, w2 = 0, r = 0;
  do {
    w1 = 2.0 * ran1(oracle.ref()) - 1.0;
    w2 = 2.0 * ran1(oracle.ref()) - 1.0;
    r = w1 * w1 + w2 * w2;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);

  const double first = rnorm(g.ref(), 0.0, 1.0);
  const int pos_after_first = g.in.ran1_pos;
  const double second = rnorm(g.ref(), 10.0, 2.0);
  EXPECT_DOUBLE_EQ(first, w2 * f);
  EXPECT_DOUBLE_EQ(second, 10.0 + 2.0 * w1 * f);  // scaled by the call that returns it
  EXPECT_EQ(pos_after_first, oracle.in.ran1_pos);
  EXPECT_EQ(g.in.ran1_pos, pos_after_first);  // no draw for the cached deviate
  rnorm(g.ref(), 0.0, 1.0);
  EXPECT_GE(g.in.ran1_pos, pos_after_first + 2);
}

TEST(Generators, NormdistUsesTheFiveDecimalConstant) {
  EXPECT_EQ(Random::normdist(0.0, 1.0, 0.0), 1.0 / 2.50663);
  EXPECT_DOUBLE_EQ(Random::normdist(1.0, 2.0, 3.0), std::exp(-0.5) / (2.0 * 2.50663));
}

// ranb seeds MT19937 with sgenrand(seed) first only while mt_index says so:
// at load and after setseed, not after init_by_array.
TEST(Generators, RanbSeedsFromSgenrandWhenAsked) {
  struct Case {
    const char* what;
    void (*prepare)(GeneratorRef);
  };
  const Case cases[] = {
      {"load state", [](GeneratorRef) {}},
      {"after setseed", [](GeneratorRef g) { random_setseed(g, 12345); }},
  };
  for (const Case& c : cases) {
    GeneratorState g;
    c.prepare(g.ref());
    GeneratorState oracle = g;
    sgenrand(oracle.ref(), static_cast<unsigned int>(g.in.seed));
    oracle.in.mt_index = kMtWords;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ranb(g.ref()), ranb(oracle.ref())) << c.what;
  }
  GeneratorState plain;
  const double word = ranb(plain.ref());
  EXPECT_EQ(word, std::floor(word));  // negmaxbits 0: the tempered word itself
  GeneratorState scaled;
  random_setseed(scaled.ref(), 12345);
  const double fraction = ranb(scaled.ref());
  EXPECT_GE(fraction, 0.0);
  EXPECT_LT(fraction, 1.0);
}

TEST(Generators, RancIsSeededOnceFromItsFirstSeed) {
  for (int seed : {777, -5, INT32_MIN}) {
    GeneratorState a, b;
    a.in.seed = b.in.seed = seed;
    EXPECT_EQ(ranc(a.ref()), ranc(b.ref()));
    b.in.seed = seed ^ 0x5555;
    for (int i = 0; i < 200; ++i) {
      const double v = ranc(a.ref());
      ASSERT_EQ(v, ranc(b.ref())) << seed << " draw " << i;
      ASSERT_GE(v, 0.0);
      ASSERT_LT(v, 1.0);
      ASSERT_NEAR(v * 1e9, std::round(v * 1e9), 1e-6);
    }
  }
  GeneratorState c, d;
  c.in.seed = 777;
  d.in.seed = 778;
  EXPECT_NE(ranc(c.ref()), ranc(d.ref()));
}

TEST(Generators, RanfArrCycleStartsAnUnstartedGenerator) {
  GeneratorState g;
  const double first = ranf_arr_cycle(g.ref());
  GeneratorState oracle;
  ranf_start(oracle.ref(), 314159);
  std::vector<double> block(kCycleQuality);
  ranf_array(oracle.ref(), block.data(), kCycleQuality);
  EXPECT_EQ(first, block[0]);
  EXPECT_EQ(g.ranf_arr_buf[100], -1.0);
  EXPECT_EQ(g.ranf_arr_ptr, g.ranf_arr_buf.data() + 1);
  // Started now: the next block continues instead of starting again.
  ranf_array(oracle.ref(), block.data(), kCycleQuality);
  EXPECT_EQ(ranf_arr_cycle(g.ref()), block[0]);
}

// A generator started from seed with part of ran1's buffer in use.
GeneratorState drawing_from(unsigned int seed, int drawn) {
  GeneratorState g;
  ranf_start_computed(g.ref(), seed);
  g.maxint = 4294967295u;
  for (int i = 0; i < drawn; ++i) ran2(g.ref());
  return g;
}

// The skip leaves the generator where the draws leave it, from anywhere in
// ran1's buffer and over any number of refills.
TEST(Generators, SkipGoesWhereTheDrawsGo) {
  const int drawn_before[] = {0, 1, 300, kRan1Block - 1, kRan1Block, 2 * kRan1Block + 5};
  const long long counts[] = {0, 1, 2, kRan1Block - 301, kRan1Block - 1, kRan1Block, kRan1Block + 1,
                              3 * kRan1Block, 5000,
                              // Far enough for the jump ahead, at its threshold and past it.
                              64 * kRan1Block + 1, 66 * kRan1Block, 66 * kRan1Block + 1, 1000003};
  for (const int before : drawn_before) {
    for (const long long count : counts) {
      SCOPED_TRACE(testing::Message() << before << " drawn, " << count << " skipped");
      GeneratorState skipped = drawing_from(4711, before);
      GeneratorState drawn = skipped;
      skip_ran1(skipped.ref(), count);
      for (long long i = 0; i < count; ++i) ran2(drawn.ref());
      EXPECT_TRUE(same_generator(skipped, drawn));
      for (int i = 0; i < 1500; ++i) ASSERT_EQ(ran2(skipped.ref()), ran2(drawn.ref())) << i;
    }
  }
}

TEST(Generators, FilledDrawsAreRan2sOneByOne) {
  for (const int before : {0, 7, kRan1Block - 1, kRan1Block}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{kRan1Block - 7},
                                    std::size_t{3 * kRan1Block + 11}}) {
      SCOPED_TRACE(testing::Message() << before << " drawn, " << count << " filled");
      GeneratorState filled = drawing_from(4711, before);
      GeneratorState drawn = filled;
      std::vector<std::uint32_t> values(count + 1, 0xA5A5A5A5u);
      ran2_fill(filled.ref(), values.data(), count);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(values[i], ran2(drawn.ref())) << i;
      EXPECT_EQ(values[count], 0xA5A5A5A5u);  // nothing past the count
      EXPECT_TRUE(same_generator(filled, drawn));
    }
  }
}

// A skip costs what the values it keeps cost, not what it passes over: over
// 2^32 draws it computes one refill of ran1's buffer, and lands where two
// skips of half as many land.
TEST(Generators, FarSkipComputesOneRefill) {
  constexpr long long kFar = 1ll << 32;
  GeneratorState once = drawing_from(4711, 10);
  GeneratorState twice = once;
  EXPECT_EQ(skip_ran1(once.ref(), kFar), 1);
  EXPECT_EQ(skip_ran1(twice.ref(), kFar / 2), 1);
  EXPECT_EQ(skip_ran1(twice.ref(), kFar / 2), 1);
  EXPECT_TRUE(same_generator(once, twice));
  EXPECT_LE(skip_ran1(once.ref(), 64 * kRan1Block), 65);
}

// A state a host wrote into ran_u, off the generator's own values, is
// skipped value by value, still as the draws go.
TEST(Generators, SkipOfAStateOffTheGeneratorsValuesStillGoesWhereTheDrawsGo) {
  GeneratorState skipped = drawing_from(4711, 3);
  skipped.ran_u[5] = 0.3;  // not a multiple of 2^-52
  GeneratorState drawn = skipped;
  constexpr long long kCount = 100 * kRan1Block + 7;
  skip_ran1(skipped.ref(), kCount);
  for (long long i = 0; i < kCount; ++i) ran2(drawn.ref());
  EXPECT_TRUE(same_generator(skipped, drawn));
}

// Re-seeding with remembered starts gives the computed states, whatever the
// order of seeds and keys, also after one is forgotten to make room, and
// leaves ran1's buffer as it is.
TEST(Generators, RememberedStartsAreTheComputedOnes) {
  forget_remembered_starts();
  const unsigned int seeds[] = {12345u, 0u,     12345u, 0u,   12345u | (1u << 30),
                                777u,   12345u, 0u,     777u, 0u};
  for (const unsigned int seed : seeds) {
    SCOPED_TRACE(seed);
    GeneratorState remembered = drawing_from(99, 400);
    GeneratorState computed = remembered;
    ranf_start(remembered.ref(), seed);
    ranf_start_computed(computed.ref(), seed);
    EXPECT_TRUE(same_generator(remembered, computed));
  }
  using Key = std::array<unsigned int, 4>;
  const Key keys[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {9, 9, 9, 9},
                      {1, 2, 3, 4}, {5, 6, 7, 8}, {5, 6, 7, 8}};
  for (const Key& key : keys) {
    SCOPED_TRACE(key[0]);
    GeneratorState remembered = drawing_from(99, 400);
    remembered.in.mt_index = 17;
    GeneratorState computed = remembered;
    init_by_array(remembered.ref(), key.data(), 4);
    init_by_array_computed(computed.ref(), key.data(), 4);
    EXPECT_TRUE(same_generator(remembered, computed));
  }
  // Other lengths, and a key read from the very words it seeds.
  for (const int len : {0, 1, 3, 5}) {
    GeneratorState remembered = drawing_from(3, 10);
    GeneratorState computed = remembered;
    const unsigned int key[5] = {1, 2, 3, 4, 5};
    init_by_array(remembered.ref(), key, len);
    init_by_array_computed(computed.ref(), key, len);
    EXPECT_TRUE(same_generator(remembered, computed)) << len;
  }
  GeneratorState remembered = drawing_from(3, 10);
  GeneratorState computed = remembered;
  init_by_array(remembered.ref(), remembered.mt.data() + 3, 4);
  init_by_array_computed(computed.ref(), computed.mt.data() + 3, 4);
  EXPECT_TRUE(same_generator(remembered, computed));
}

// A copy of the process-wide generator draws exactly what it draws, in every
// generator, and so do copies of copies.
TEST(Generators, CopiesDrawWhatTheProcessWideGeneratorDraws) {
  Random::ranf_start(99);
  Random::maxint = 4294967295u;
  for (int i = 0; i < 100; ++i) Random::ran1();  // part of a buffer in use
  Random::ranf_arr_cycle();
  Random::ranb();
  Random::ranc();
  Random::rnorm(0.0, 1.0);  // one deviate cached

  GeneratorState copy(process_generator());
  EXPECT_EQ(copy.ranf_arr_ptr, copy.ranf_arr_buf.data() + 1);
  GeneratorState copy_of_copy = copy;
  GeneratorState assigned;
  assigned = copy;
  for (GeneratorState* g : {&copy_of_copy, &assigned}) {
    GeneratorState replay(process_generator());
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ran2(g->ref()), ran2(replay.ref())) << i;
  }
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Random::ran2(), ran2(copy.ref())) << i;
  for (int i = 0; i < 700; ++i) ASSERT_EQ(Random::ranb(), ranb(copy.ref())) << i;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Random::ranc(), ranc(copy.ref())) << i;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Random::rnorm(1.0, 2.0), rnorm(copy.ref(), 1.0, 2.0));
  EXPECT_EQ(Random::ranf_arr_cycle(), ranf_arr_cycle(copy.ref()));

  // And back: the process-wide generator takes over an advanced copy.
  for (int i = 0; i < 10; ++i) ran2(copy.ref());
  copy_generator(copy.ref(), process_generator());
  EXPECT_EQ(ranf_arr_ptr, ranf_arr_buf + 1);
  EXPECT_EQ(Random::ran2(), ran2(copy.ref()));
}

}  // namespace
}  // namespace talvo
