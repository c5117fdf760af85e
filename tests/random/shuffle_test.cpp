// Shuffle routines: the cycle walk, which arrays move by which permutation,
// the draws consumed, the process-wide tables and their rebuild, and
// several threads drawing from one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "random/perm_core.h"
#include "random/shuffle.h"
#include "talvo.h"
#include "tests/support/recorder.h"

namespace talvo {
namespace {

using talvo_test::Recorder;
using Bits = std::vector<std::uint32_t>;

// Outputs start out filled with this pattern, so a write at or beyond count shows up as a changed
// slot.
constexpr std::uint32_t kUntouched = 0x7FA5A5A5u;  // a NaN pattern no input holds

// Results are compared as bit patterns because float comparison would fail here: a NaN never
// equals itself, and -0.0 equals 0.0.
Bits bits_of(const std::vector<float>& v) {
  Bits b;
  for (float f : v) b.push_back(std::bit_cast<std::uint32_t>(f));
  return b;
}

// Distinct inputs, with -0.0 and NaN patterns among them, which must arrive
// unchanged.
std::vector<float> inputs(unsigned n, std::uint32_t tag) {
  std::vector<float> v(n);
  // The tag sits above the index, so the arrays differ from each other as well as within
  // themselves: tag 2, index 5 gives 0x3F802005. This holds while n is at most 4096; beyond that
  // the index would run into the tag.
  for (unsigned i = 0; i < n; ++i) v[i] = std::bit_cast<float>(0x3F800000u + (tag << 12) + i);
  if (n > 2) {
    v[1] = -0.0f;
    v[2] = std::bit_cast<float>(0x7FC00000u | tag);
  }
  if (n > 3) v[3] = std::bit_cast<float>(0xFF800001u + tag);  // a signalling NaN pattern
  return v;
}

// Storage for one call. The pointers that arrays() hands out point into these vectors, so the
// object must outlive the call. The count may be smaller than n, which leaves a tail to check for
// stray writes.
struct Buffers {
  std::vector<float> in1, in2, in3, out1, out2, out3;
  explicit Buffers(unsigned n)
      : in1(inputs(n, 1)),
        in2(inputs(n, 2)),
        in3(inputs(n, 3)),
        out1(n, std::bit_cast<float>(kUntouched)),
        out2(n, std::bit_cast<float>(kUntouched)),
        out3(n, std::bit_cast<float>(kUntouched)) {}
  ShuffleArrays arrays(int count) {
    return ShuffleArrays{in1.data(),  in2.data(),  in3.data(), out1.data(),
                         out2.data(), out3.data(), count};
  }
};

GeneratorState seeded(unsigned int x) {
  GeneratorState g;
  random_setseed(g.ref(), x);
  return g;
}

TEST(CycleWalk, RestrictsToTheFirstPositions) {
  const unsigned p[] = {3, 4, 0, 1, 2};
  struct Case {
    unsigned count;
    std::vector<unsigned> expected;
  };
  // With p = {3, 4, 0, 1, 2} and count 3, position 0 leads to 3, which is out of range, and on
  // from 3 to 1, which is the answer. With count 2, position 1 goes 4, 2, 0. With count 1 the walk
  // goes round the whole cycle back to 0.
  for (const Case& c :
       {Case{3, {1, 2, 0}}, Case{5, {3, 4, 0, 1, 2}}, Case{1, {0}}, Case{2, {1, 0}}}) {
    std::vector<unsigned> got;
    for (unsigned i = 0; i < c.count; ++i) got.push_back(cycle_walk(p, c.count, i));
    EXPECT_EQ(got, c.expected) << c.count;
  }
}

// The expected outputs of one call, from the same draws made on a copy of
// the generator: out1, out2 by P, out3 by P or Q or in place, per kind.
void expect_kind(ShuffleKind kind, const Perm& tables, GeneratorState& g, unsigned n, int count) {
  // Copied before the shuffle draws, so the copy yields the same indices that the call under test
  // will use.
  GeneratorState oracle = g;
  auto restricted = [&](unsigned index) {
    std::vector<unsigned> p(n), P;
    // The permutation is composed over all n elements and only then restricted to the first count.
    // For a count of zero or less the loop does not run and the result is empty, but the draw has
    // still been made.
    perm_compose(tables, index, p.data());
    for (int i = 0; i < count; ++i) P.push_back(cycle_walk(p.data(), count, i));
    return P;
  };
  // The order matters: P takes the first draw and Q, needed for kind four alone, the second.
  const std::vector<unsigned> P = restricted(ran2(oracle.ref()));
  const std::vector<unsigned> Q = kind == ShuffleKind::four ? restricted(ran2(oracle.ref())) : P;

  Buffers run(n);
  std::vector<unsigned> scratch;
  shuffle(kind, tables, g.ref(), run.arrays(count), scratch);

  Bits e1(n, kUntouched), e2(n, kUntouched), e3(n, kUntouched);
  const Bits i1 = bits_of(run.in1), i2 = bits_of(run.in2), i3 = bits_of(run.in3);
  for (int i = 0; i < count; ++i) {
    const bool pair_moves = kind != ShuffleKind::three;
    // Kind three copies the first two arrays in place and moves the third by P; kind one does the
    // reverse. Kind two moves all three by P, and kind four moves the third by Q instead.
    e1[i] = i1[pair_moves ? P[i] : i];
    e2[i] = i2[pair_moves ? P[i] : i];
    e3[i] = kind == ShuffleKind::one ? i3[i] : i3[kind == ShuffleKind::four ? Q[i] : P[i]];
  }
  const int k = static_cast<int>(kind);
  EXPECT_EQ(bits_of(run.out1), e1) << "kind " << k << " count " << count;
  EXPECT_EQ(bits_of(run.out2), e2) << "kind " << k << " count " << count;
  EXPECT_EQ(bits_of(run.out3), e3) << "kind " << k << " count " << count;
  // One draw per permutation, whatever count is.
  EXPECT_EQ(ran2(g.ref()), ran2(oracle.ref())) << "kind " << k << " count " << count;
}

TEST(Shuffle, KindsMoveTheirArraysByTheirPermutations) {
  GeneratorState g = seeded(2718);
  Perm tables;
  perm_init(g.ref(), tables, 12, 10);
  for (ShuffleKind kind :
       {ShuffleKind::one, ShuffleKind::two, ShuffleKind::three, ShuffleKind::four}) {
    // 12 uses the whole permutation, 7 and 1 need the cycle walk, and 0 and -3 must write nothing
    // yet still draw.
    for (int count : {12, 7, 1, 0, -3}) expect_kind(kind, tables, g, 12, count);
  }
  // The whole permutation when count is N; a rearrangement of the inputs.
  Buffers run(12);
  std::vector<unsigned> scratch;
  GeneratorState copy = g;
  shuffle(ShuffleKind::two, tables, g.ref(), run.arrays(12), scratch);
  std::vector<unsigned> p(12);
  // At full count each p[i] is already in range, so no walk is needed and output i is simply input
  // p[i].
  perm_compose(tables, ran2(copy.ref()), p.data());
  for (unsigned i = 0; i < 12; ++i) {
    EXPECT_EQ(bits_of(run.out3)[i], bits_of(run.in3)[p[i]]);
  }
  // Sorted as integers, since NaNs have no consistent order as floats and would break std::sort.
  Bits sorted_out = bits_of(run.out1), sorted_in = bits_of(run.in1);
  std::sort(sorted_out.begin(), sorted_out.end());
  std::sort(sorted_in.begin(), sorted_in.end());
  EXPECT_EQ(sorted_out, sorted_in);
}

TEST(Shuffle, CountAboveTheTablesStopsBeforeDrawing) {
  GeneratorState g = seeded(5);
  Perm tables;
  perm_init(g.ref(), tables, 6, 10);
  for (bool built : {true, false}) {
    Perm unbuilt;
    const Perm& target = built ? tables : unbuilt;
    GeneratorState before = g;
    // One element more than the 7 asked for, so the buffers themselves are large enough and the
    // tables are the only reason to refuse.
    Buffers run(8);
    std::vector<unsigned> scratch;
    Recorder captured;
    int status = 0;
    try {
      shuffle(ShuffleKind::four, target, g.ref(), run.arrays(7), scratch);
    } catch (const Stop& s) {
      s.said.pass_on();
      status = s.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(captured.out(), built ? "Shuffle of 7 elements asked of permutation tables "
                                      "of 6 elements ...bailing out.\n"
                                    : "Shuffle of 7 elements asked of permutation tables "
                                      "of 0 elements ...bailing out.\n");
    EXPECT_TRUE(captured.only_errors());
    EXPECT_EQ(bits_of(run.out1), Bits(8, kUntouched));
    // Equal next draws show that the refused call consumed nothing.
    EXPECT_EQ(ran2(g.ref()), ran2(before.ref()));
  }
}

// The process-wide tables: the one test that builds myperm, so that it sees
// them unbuilt whether it runs alone or with the rest of the suite.
TEST(Shuffle, ProcessWideTablesAndExportedRoutines) {
  ASSERT_EQ(perm_capacity(myperm), 0u);
  Random::ranf_start(4711);
  Random::maxint = 4294967295u;

  // Taken before init draws, so the twin tables are built from the same point of the sequence.
  GeneratorState before(process_generator());
  myperm.init(30, 10);
  Perm twin;
  perm_init(before.ref(), twin, 30, 10);
  ASSERT_EQ(perm_capacity(myperm), 30u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(std::equal(myperm.base[i], myperm.base[i] + 30, twin.base[i])) << i;
  }
  EXPECT_EQ(Random::ran2(), ran2(before.ref()));  // drew from the process-wide generator
  // A second init leaves the tables at 30 elements; the larger size further down comes from
  // perm_rebuild.
  myperm.init(60, 10);
  EXPECT_EQ(myperm.get_n(), 30);

  using Routine = void (*)(float*, float*, float*, float*, float*, float*, int);
  struct Case {
    Routine exported;
    ShuffleKind kind;
  };
  const Case cases[] = {{permutation1, ShuffleKind::one},
                        {permutation2, ShuffleKind::two},
                        {permutation3, ShuffleKind::three},
                        {permutation4, ShuffleKind::four}};
  std::vector<unsigned> scratch;
  auto compare = [&](int count) {
    for (const Case& c : cases) {
      GeneratorState copy(process_generator());
      Buffers exported(static_cast<unsigned>(count)), core(static_cast<unsigned>(count));
      // The exported routines take the third input after the first two outputs, unlike
      // ShuffleArrays, which lists the inputs first.
      c.exported(exported.in1.data(), exported.in2.data(), exported.out1.data(),
                 exported.out2.data(), exported.in3.data(), exported.out3.data(), count);
      shuffle(c.kind, myperm, copy.ref(), core.arrays(count), scratch);
      EXPECT_EQ(bits_of(exported.out1), bits_of(core.out1)) << static_cast<int>(c.kind);
      EXPECT_EQ(bits_of(exported.out2), bits_of(core.out2)) << static_cast<int>(c.kind);
      EXPECT_EQ(bits_of(exported.out3), bits_of(core.out3)) << static_cast<int>(c.kind);
      EXPECT_EQ(Random::ran2(), ran2(copy.ref()));
    }
  };
  compare(25);
  compare(30);

  // Rebuilt for a larger count, drawing from the generator at that point.
  GeneratorState at_rebuild(process_generator());
  perm_rebuild(myperm, 40, 10);
  Perm larger;
  perm_init(at_rebuild.ref(), larger, 40, 10);
  ASSERT_EQ(perm_capacity(myperm), 40u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(std::equal(myperm.base[i], myperm.base[i] + 40, larger.base[i])) << i;
  }
  compare(40);

  // The stop ends the process, so it runs in a child. The host is bound inside the statement to
  // send the message to the child's standard error, which the matcher reads.
  EXPECT_EXIT(
      {
        HostBinding bind(talvo_test::stderr_host());
        Buffers run(41);
        permutation2(run.in1.data(), run.in2.data(), run.out1.data(), run.out2.data(),
                     run.in3.data(), run.out3.data(), 41);
      },
      ::testing::ExitedWithCode(1), "Shuffle of 41 elements asked of permutation tables of 40");
}

// Several threads draw from one read-only table with generators and scratch
// of their own, and get what one thread gets replaying the same draws.
TEST(Shuffle, ThreadsShareOneTable) {
  GeneratorState g = seeded(99);
  Perm tables;
  perm_init(g.ref(), tables, 200, 10);
  constexpr int kThreads = 4, kDraws = 50;
  std::vector<GeneratorState> starts;
  for (int t = 0; t < kThreads; ++t) {
    // The starts lie 1000 draws apart, while one thread uses 75: 25 rounds of one draw and 25 of
    // two. The threads' sequences therefore do not overlap.
    for (int i = 0; i < 1000; ++i) ran2(g.ref());
    starts.push_back(g);
  }
  // The generator is passed by value and scratch is local, so the threads share only the tables,
  // which they just read.
  auto work = [&](GeneratorState state, std::vector<Bits>& results) {
    std::vector<unsigned> scratch;
    for (int d = 0; d < kDraws; ++d) {
      Buffers run(200);
      shuffle(d % 2 == 0 ? ShuffleKind::two : ShuffleKind::four, tables, state.ref(),
              run.arrays(150 + d), scratch);
      results.push_back(bits_of(run.out3));
    }
  };
  // Sized before any thread starts, so the references handed to the threads stay valid.
  std::vector<std::vector<Bits>> parallel(kThreads), serial(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(work, starts[static_cast<std::size_t>(t)], std::ref(parallel[t]));
    }
    for (std::thread& t : threads) t.join();
  }
  for (int t = 0; t < kThreads; ++t) work(starts[static_cast<std::size_t>(t)], serial[t]);
  EXPECT_EQ(parallel, serial);
  // Guards against an empty comparison: different starts must give different results.
  EXPECT_NE(serial[0], serial[1]);
}

}  // namespace
}  // namespace talvo
