// The library's pieces of a shard on their own: the blocks of the map, the
// draws skipped instead of made, the digest of a generator, the checksums,
// and the program's manifest read back as it was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/manifest.h"
#include "run/shard.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/sha256.h"
#include "talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace talvo {
namespace {

// The first markers % count shards take one marker more than the rest: 14 in 3 gives 5, 5, 4. With
// more shards than markers the last ones are empty, as for 3 in 5.
TEST(ShardMarkers, ContiguousBlocksWhoseSizesDifferByAtMostOne) {
  struct Case {
    int markers, count;
    std::vector<int> sizes;
  } const cases[] = {
      {10, 1, {10}},
      {10, 3, {4, 3, 3}},
      {14, 3, {5, 5, 4}},
      {10, 7, {2, 2, 2, 1, 1, 1, 1}},
      {3, 5, {1, 1, 1, 0, 0}},
      {1, 1, {1}},
      {6, 6, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> sizes;
    int next = 0;
    for (int k = 1; k <= c.count; ++k) {
      const MarkerRange r = shard_markers(c.markers, {k, c.count});
      // Each block, an empty one included, has to start where the previous one ended, so there is
      // no gap or overlap. Shards are numbered from 1, markers from 0, and end is exclusive.
      EXPECT_EQ(r.first, next) << c.markers << " in " << c.count << ", shard " << k;
      next = r.end;
      sizes.push_back(r.size());
    }
    EXPECT_EQ(next, c.markers);
    EXPECT_EQ(sizes, c.sizes) << c.markers << " in " << c.count;
  }
  // A default shard stands for an unsplit run and covers the whole map.
  const MarkerRange whole = shard_markers(10, {});
  EXPECT_EQ(whole.first, 0);
  EXPECT_EQ(whole.end, 10);
}

// A generator re-seeded from a seed line, then moved on by `before` draws.
GeneratorState seeded(unsigned key, int before) {
  GeneratorState g;
  const unsigned keys[4] = {key, key + 1, key + 2, key + 3};
  init_by_array(g.ref(), keys, 4);
  ranf_start(g.ref(), key);
  *g.ref().maxint = 4294967295u;
  for (int i = 0; i < before; ++i) ran2(g.ref());
  return g;
}

TEST(SkipDraws, LeavesTheGeneratorAsTheDrawsWould) {
  // From an empty buffer, mid-buffer and just before a refill; counts that
  // end inside the buffer, on its end and several refills on.
  for (const int before : {0, 1, 300, 623, 624}) {
    // From 300 draws into a buffer of 624, 323 more leave one value, 324 use up the last and 625
    // end in the next buffer.
    for (const long long draws : {0LL, 1LL, 2LL, 323LL, 324LL, 624LL, 625LL, 5000LL}) {
      GeneratorState drawn = seeded(77, before);
      GeneratorState skipped = seeded(77, before);
      for (long long d = 0; d < draws; ++d) ran2(drawn.ref());
      skip_draws(skipped.ref(), draws);
      Perm none;
      // Both digests take the same empty tables, so a difference can come only from the
      // generators. This has to precede the draw below, which moves both on.
      EXPECT_EQ(generator_digest(skipped.ref(), none), generator_digest(drawn.ref(), none))
          << before << " then " << draws;
      EXPECT_EQ(ran2(skipped.ref()), ran2(drawn.ref())) << before << " then " << draws;
    }
  }
}

TEST(GeneratorDigest, TellsStatesApartAndCopiesAlike) {
  Perm none;
  const GeneratorState a = seeded(5, 10);
  // The digest must depend on the state's values alone, so it is compared between a copy and a
  // generator seeded afresh in the same way.
  GeneratorState copy = a;
  GeneratorState a_again = seeded(5, 10);
  const std::string digest = generator_digest(a_again.ref(), none);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(generator_digest(copy.ref(), none), digest);
  GeneratorState one_more = seeded(5, 11);
  GeneratorState other_seed = seeded(6, 10);
  EXPECT_NE(generator_digest(one_more.ref(), none), digest);
  EXPECT_NE(generator_digest(other_seed.ref(), none), digest);
  // The permutation tables count too.
  Perm tables;
  GeneratorState builder = seeded(9, 0);
  // The tables are built with a separate generator, which leaves copy in the state already
  // digested; only the tables can change the result below.
  perm_rebuild(builder.ref(), tables, 30, 10);
  EXPECT_NE(generator_digest(copy.ref(), tables), digest);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes, the padding byte and the 8-byte length make 65, one too many for a 64-byte
  // block, so the padding runs into a second block.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a's, added in uneven pieces across block boundaries.
  Sha256 sum;
  const std::string piece(997, 'a');
  std::size_t left = 1000000;
  // A piece is 15 blocks of 64 and 37 bytes over, so the position within a block shifts with each
  // add. After 1003 pieces, 9 bytes are left for the last add.
  for (; left >= piece.size(); left -= piece.size()) sum.add(piece);
  sum.add(std::string(left, 'a'));
  EXPECT_EQ(sum.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

std::string without_line(const std::string& text, const std::string& key) {
  // The newline and tab around the key keep it from matching part of another key or a value. The
  // key must have a line after the first; where it repeats, only its first line goes.
  const std::size_t at = text.find("\n" + key + "\t") + 1;
  return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

TEST(Manifest, ReadsBackWhatItWrote) {
  talvo_cli::Manifest m;
  m.program = "talvo 0.1.0";
  m.index = 2;
  m.count = 3;
  m.map_markers = 14;
  // Shard 2 of 3 on 14 markers: the first block holds markers 0 to 4, so this one starts at 5 and
  // has 5.
  m.first_marker = 5;
  m.markers = 5;
  const std::string sha(64, 'a');
  // Paths and names with every character the format escapes.
  m.inputs = {{"--map", {"/data/a map\twith tab.map", 12, sha}},
              {"--ped", {"/data/back\\slash\nline.ped", 99, sha}}};
  m.params = {"1", "0", "0", "0.050000000000000003", "120", "1"};
  m.seed = "--seed 7";
  m.seed_sha256 = sha;
  m.generator_start = m.generator_entry = m.generator_exit = sha;
  m.table = {"/out/rows.txt", 400, sha};
  m.table_in_workdir = "rows.txt";
  m.stdout_file = {"talvo_shard.stdout", 10, sha};
  m.log_file = {"TALVO.log", 0, sha};
  m.extract_file = {"temp_ped_file.ped", 3000, sha};
  // Two details share a name but not a path, so the entries must come back as an ordered list and
  // not be merged by name.
  m.details = {{"TALVO1_x", {"TALVO1_x", 5, sha}}, {"TALVO1_x", {"TALVO1_x~2", 6, sha}}};
  m.counts = {5, 4, 2, 1, 0};
  const std::string text = talvo_cli::format_manifest(m);
  std::string error;
  const auto back = talvo_cli::parse_manifest(text, error);
  ASSERT_TRUE(back) << error;
  // Formatting again compares every field the format writes, without an equality operator on
  // Manifest. The checks after it look at parsed fields directly, which equal texts alone would
  // not prove right.
  EXPECT_EQ(talvo_cli::format_manifest(*back), text);
  EXPECT_EQ(back->inputs[1].second.path, m.inputs[1].second.path);
  EXPECT_EQ(back->first_marker, 5);
  EXPECT_EQ(back->details[1].file.path, "TALVO1_x~2");

  // Damaged manifests are refused with a reason.
  const struct {
    std::string text;
    // Looked for within the parser's error. A missing generator_exit or a bad escape alters the
    // checksummed text too, so those cases also require the specific reason to win over the
    // checksum's. A dropped detail, a key that may repeat, is noticed by the checksum alone.
    const char* reason;
  } damaged[] = {
      {text.substr(0, text.size() - 1), "incomplete"},
      {without_line(text, "generator_exit"), "no line generator_exit"},
      {"something else\n", "not a shard manifest"},
      {text + "shard\t1\t3\n", "appears twice"},
      {without_line(text, "detail"), "does not match its own checksum"},
      {text.substr(0, text.find("\\t")) + "\\q" + text.substr(text.find("\\t") + 2), "escape"},
  };
  for (const auto& d : damaged) {
    EXPECT_FALSE(talvo_cli::parse_manifest(d.text, error)) << d.reason;
    EXPECT_NE(error.find(d.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace talvo
