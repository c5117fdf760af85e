// Seeding: the scrambler, the seed file and its token rules, the entropy
// fallback, the caller-given seed, the seed-file writer, and two fresh
// processes on one seed file.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "random/random.h"
#include "talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace talvo {
namespace {

using talvo_test::file_text;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

using Keys = std::array<unsigned int, 4>;

int entropy_calls = 0;
Entropy fixed_entropy() {
  ++entropy_calls;
  return Entropy{1234567u, 321u, 4242u, 0xDEADBEEFu};
}

Keys keys_of(const GeneratorState& g) {
  return g.init_key;
}

unsigned int xor_all(const Keys& k) {
  return k[0] ^ k[1] ^ k[2] ^ k[3];
}

// The lagged-Fibonacci state a fresh generator reaches from ranf_start(x),
// computed afresh.
std::array<double, kLaggedLong> started_from(unsigned int x) {
  GeneratorState g;
  ranf_start_computed(g.ref(), x);
  return g.ran_u;
}

std::array<unsigned int, kMtWords> mt_from(const Keys& k) {
  GeneratorState g;
  init_by_array_computed(g.ref(), k.data(), 4);
  return g.mt;
}

// The scrambler is an XOR followed by bit moves, so it is a bijection exactly
// when the 32 single bits land on 32 distinct single bits and it is affine.
TEST(ShuffleSeed, IsAnAffineBitPermutation) {
  const unsigned int offset = shuffle_seed(0);
  EXPECT_NE(offset, 0u);
  std::set<unsigned int> images;
  for (int b = 0; b < 32; ++b) {
    const unsigned int image = shuffle_seed(1u << b) ^ offset;
    EXPECT_EQ(std::popcount(image), 1) << b;
    images.insert(image);
  }
  EXPECT_EQ(images.size(), 32u);
  for (unsigned int x : {0x12345678u, 0xFFFFFFFFu, 0x80000001u, 5u}) {
    unsigned int expected = offset;
    for (int b = 0; b < 32; ++b) {
      if ((x >> b) & 1u) expected ^= shuffle_seed(1u << b) ^ offset;
    }
    EXPECT_EQ(shuffle_seed(x), expected) << x;
    EXPECT_EQ(Random::shuffle_seed(x), expected);
  }
}

TEST(ShuffleSeed, WordSizeGuardBailsOutWithItsMessage) {
  check_word_size(32);
  Recorder captured;
  try {
    check_word_size(31);
    ADD_FAILURE() << "no stop";
  } catch (const Stop& s) {
    s.said.pass_on();
    EXPECT_EQ(s.status, 1);
  }
  EXPECT_EQ(captured.err(), "Random::init. 32-bit unsigned data type has 31-bits. Bailing out.\n");
  EXPECT_EQ(captured.out(), "");
  EXPECT_TRUE(captured.only_errors());
}

// Each test in a fresh working directory, with no seed file named by a host.
class SeedFile : public ::testing::Test {
 protected:
  void SetUp() override { talvo_set_seed_file(nullptr); }
  void TearDown() override { talvo_set_seed_file(nullptr); }

  ScratchDir dir_;
};

// Four unsigned decimals, each followed by two blanks, then the line end.
bool is_bye_line(const std::string& text) {
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits || text.compare(at, 2, "  ") != 0) return false;
    at += 2;
  }
  return text.substr(at) == "\n";
}

// In a fresh process a four-value file seeds ranf_start with X, 0, X, ...
TEST_F(SeedFile, FourValuesAlternateTheLaggedSeed) {
  write_file("randkem.txt", "5 6 7 8\n");
  const Keys keys = {shuffle_seed(5), shuffle_seed(6), shuffle_seed(7), shuffle_seed(8)};
  const unsigned int x = xor_all(keys);
  GeneratorState g;
  entropy_calls = 0;
  for (unsigned int expected_seed : {x, 0u, x, 0u}) {
    random_init(g.ref(), fixed_entropy);
    EXPECT_EQ(keys_of(g), keys);
    EXPECT_EQ(g.ran_u, started_from(expected_seed));
    EXPECT_EQ(g.mt, mt_from(keys));
    EXPECT_EQ(g.maxint, 4294967295u);
    EXPECT_EQ(g.maxbits, 32);
    EXPECT_EQ(g.negmaxbits, 0);
  }
  EXPECT_EQ(g.in.keys_seeded, 4);
  EXPECT_EQ(g.in.init_calls, 4);
  EXPECT_EQ(entropy_calls, 0);
}

// A run re-seeds at every marker and draws in between; a second run in the
// process reads the seed file the first one wrote. With the starts the
// thread remembers, every state on the way is the one computed afresh.
TEST_F(SeedFile, RememberedReseedingGivesTheComputedStates) {
  auto markers_and_runs = [](bool remembering) {
    write_file("randkem.txt", "5 6 7 8\n");
    forget_remembered_starts();
    std::vector<GeneratorState> states;
    GeneratorState g;
    for (int run = 0; run < 2; ++run) {
      for (const int draws : {700, 1, 0, 1300, 624, 5}) {
        if (!remembering) forget_remembered_starts();
        random_init(g.ref(), fixed_entropy);
        states.push_back(g);
        for (int i = 0; i < draws; ++i) ran2(g.ref());
        states.push_back(g);
      }
      random_bye(g.ref());
    }
    return states;
  };
  const std::vector<GeneratorState> remembered = markers_and_runs(true);
  const std::vector<GeneratorState> computed = markers_and_runs(false);
  ASSERT_EQ(remembered.size(), computed.size());
  for (std::size_t i = 0; i < remembered.size(); ++i) {
    EXPECT_TRUE(same_generator(remembered[i], computed[i])) << "state " << i;
  }
  // The second run's keys come from the file the first one wrote.
  EXPECT_NE(remembered.front().init_key, remembered.back().init_key);
}

// The first line's tokens, split at blanks only. Where fewer than four are
// taken the fallback runs too and mixes into the keys that are there: the
// keys then differ from those of a fallback on zero keys by the file's keys.
TEST_F(SeedFile, TokenRules) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<unsigned int> values;  // token values taken, in order
  };
  const std::vector<Case> cases = {
      {"four numbers", "5 6 7 8\n", {5, 6, 7, 8}},
      {"runs of blanks", "  5   6 7  8  \n", {5, 6, 7, 8}},
      {"six numbers", "1 2 3 4 5 6\n", {1, 2, 3, 4}},
      {"letters count as 0", "abc 6 7 8\n", {0, 6, 7, 8}},
      {"signs and words above 2^31",
       "-1 +7 4294967295 4294967296\n",
       {0xFFFFFFFFu, 7, 0xFFFFFFFFu, 0}},
      {"CR LF line end", "5 6 7 8\r\n", {5, 6, 7, 8}},
      {"no line end", "9 8 7 6", {9, 8, 7, 6}},
      {"three numbers", "5 6 7\n", {5, 6, 7}},
      {"trailing blank is no token", "5 6 7 \n", {5, 6, 7}},
      {"tabs do not separate", "5\t6\t7\t8\n", {5}},
      {"only the first line", "5 6\n7 8\n", {5, 6}},
      {"empty first line", "\n5 6 7 8\n", {}},
      {"cut after 299 characters", std::string(296, ' ') + "12345 1 2 3\n", {123}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("randkem.txt");
    GeneratorState twin;  // same call, no file
    random_init(twin.ref(), fixed_entropy);
    write_file("randkem.txt", c.line);
    GeneratorState g;
    random_init(g.ref(), fixed_entropy);

    Keys file_keys{};
    for (std::size_t i = 0; i < c.values.size(); ++i) file_keys[i] = shuffle_seed(c.values[i]);
    if (c.values.size() == 4) {
      EXPECT_EQ(keys_of(g), file_keys) << c.what;
      EXPECT_EQ(g.ran_u, started_from(xor_all(file_keys))) << c.what;
    } else {
      Keys mixed{};
      for (int i = 0; i < 4; ++i) mixed[i] = g.init_key[i] ^ twin.init_key[i];
      EXPECT_EQ(mixed, file_keys) << c.what;
      EXPECT_EQ(g.in.seed, twin.in.seed ^ static_cast<int>(xor_all(file_keys))) << c.what;
    }
    EXPECT_EQ(g.in.keys_seeded, 1) << c.what;
    EXPECT_EQ(g.mt, mt_from(keys_of(g))) << c.what;
  }
}

TEST_F(SeedFile, KeysStayOnceSeeded) {
  // A file that disappears after the first init: keys stay, no fallback.
  write_file("randkem.txt", "5 6 7 8\n");
  GeneratorState g;
  entropy_calls = 0;
  random_init(g.ref(), fixed_entropy);
  const Keys keys = keys_of(g);
  std::filesystem::remove("randkem.txt");
  random_init(g.ref(), fixed_entropy);
  random_init(g.ref(), fixed_entropy);
  EXPECT_EQ(keys_of(g), keys);
  EXPECT_EQ(g.ran_u, started_from(xor_all(keys)));  // X, 0, X
  EXPECT_EQ(entropy_calls, 0);

  // No file at all: the fallback runs on the first call only.
  GeneratorState h;
  random_init(h.ref(), fixed_entropy);
  const Keys fallback_keys = keys_of(h);
  const int fallback_seed = h.in.seed;
  random_init(h.ref(), fixed_entropy);
  EXPECT_EQ(entropy_calls, 1);
  EXPECT_EQ(keys_of(h), fallback_keys);
  EXPECT_EQ(h.in.seed, fallback_seed ^ static_cast<int>(xor_all(fallback_keys)));
  EXPECT_NE(xor_all(fallback_keys), 0u);
}

TEST_F(SeedFile, ExportedInitReadsTheHostsSeedFile) {
  write_file("chosen.txt", "5 6 7 8\n");
  talvo_set_seed_file("chosen.txt");
  Random::init();
  const Keys keys = {shuffle_seed(5), shuffle_seed(6), shuffle_seed(7), shuffle_seed(8)};
  EXPECT_EQ((Keys{init_key[0], init_key[1], init_key[2], init_key[3]}), keys);
  EXPECT_EQ(Random::maxint, 4294967295u);
  for (int i = 0; i < 1000; ++i) ASSERT_NE(Random::ran2(), 4294967295u);
  EXPECT_EQ(Random::ranint(1), 0u);
}

TEST_F(SeedFile, SetseedSeedsOnceUntilCleared) {
  GeneratorState g;
  random_setseed(g.ref(), 1111);
  EXPECT_EQ(g.in.mt_index, kMtWords + 1);
  EXPECT_EQ(g.negmaxbits, -32);
  const Keys first_keys = keys_of(g);
  const auto first_lagged = g.ran_u;
  EXPECT_EQ(g.ran_u, started_from(1111u ^ xor_all(first_keys)));

  random_setseed(g.ref(), 2222);  // only the running seed changes
  EXPECT_EQ(g.in.seed, 2222);
  EXPECT_EQ(keys_of(g), first_keys);
  EXPECT_EQ(g.ran_u, first_lagged);

  random_clearseed(g.ref());
  EXPECT_EQ(g.in.seed, 0);
  random_setseed(g.ref(), 2222);
  GeneratorState fresh;
  random_setseed(fresh.ref(), 2222);
  EXPECT_EQ(keys_of(g), keys_of(fresh));
  EXPECT_EQ(g.ran_u, fresh.ran_u);
  EXPECT_NE(keys_of(g), first_keys);

  // The key ignores a band of eight bits of the seed: seeds that differ only
  // there share their first key word.
  GeneratorState banded;
  random_setseed(banded.ref(), 1111u ^ kSetseedBand);
  EXPECT_EQ(banded.init_key[0], first_keys[0]);
}

TEST_F(SeedFile, TestseedForcesAnInit) {
  write_file("randkem.txt", "5 6 7 8\n");
  const unsigned int x = shuffle_seed(5) ^ shuffle_seed(6) ^ shuffle_seed(7) ^ shuffle_seed(8);
  GeneratorState g;
  random_setseed(g.ref(), 99);  // a caller seed in force is dropped first
  EXPECT_EQ(random_testseed(g.ref()), static_cast<int>(x));
  EXPECT_EQ(g.in.seed_set, 1);
  EXPECT_EQ(g.ran_u, started_from(x));
}

TEST_F(SeedFile, ByeWritesFourNumbersFromEightDraws) {
  write_file("randkem.txt", "5 6 7 8\n");
  GeneratorState g;
  random_init(g.ref(), fixed_entropy);
  GeneratorState oracle = g;
  random_bye(g.ref());

  const std::string text = file_text("randkem.txt");
  EXPECT_TRUE(is_bye_line(text)) << text;
  std::istringstream in(text);
  Keys written{};
  for (unsigned int& v : written) in >> v;
  for (int i = 0; i < 4; ++i) {
    const unsigned int p = shuffle_seed(ran2(oracle.ref()) ^ g.init_key[i]);
    ran2(oracle.ref());
    EXPECT_EQ(written[i], shuffle_seed(p) ^ p) << i;
  }
  EXPECT_EQ(ran2(g.ref()), ran2(oracle.ref()));  // eight draws, no more

  // A later process reads back what was written, values above 2^31 included.
  GeneratorState later;
  random_init(later.ref(), fixed_entropy);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(later.init_key[i], shuffle_seed(written[i]));
  EXPECT_EQ(later.in.keys_seeded, 1);
}

TEST_F(SeedFile, ByeWithoutAWritableFileStillDraws) {
  std::filesystem::create_directory("randkem.txt");
  GeneratorState g;
  random_setseed(g.ref(), 5);
  GeneratorState oracle = g;
  random_bye(g.ref());
  for (int i = 0; i < 8; ++i) ran2(oracle.ref());
  EXPECT_EQ(ran2(g.ref()), ran2(oracle.ref()));
  EXPECT_TRUE(std::filesystem::is_directory("randkem.txt"));
}

std::string run_probe() {
  std::string output;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(TALVO_RANDOM_PROBE, "r"), pclose);
  if (!pipe) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

// Fresh processes: the same four-value file gives the same draws; a short
// file lets the entropy fallback in, and runs differ.
TEST_F(SeedFile, FreshProcessesOnOneSeedFile) {
  write_file("randkem.txt", "5 6 7 8\n");
  const std::string first = run_probe();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(run_probe(), first);

  write_file("randkem.txt", "5 6 7\n");
  const std::string short_first = run_probe();
  EXPECT_FALSE(short_first.empty());
  EXPECT_NE(run_probe(), short_first);
  EXPECT_NE(short_first, first);
}

}  // namespace
}  // namespace talvo
