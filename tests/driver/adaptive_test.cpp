// Adaptive permutation: the stop of a marker put together from its pieces,
// and whole runs on generated data. A marker that never reaches its hits
// leaves the fixed run's every byte; a null marker stops at exactly its
// hits-th hit, where a fixed run of that many replicates ends, generator
// state included; and the run is the same on every thread count, with
// either replicate engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "stats/adaptive.h"
#include "stats/permutation_test.h"
#include "support/settings.h"
#include "tests/support/generated_runs.h"

namespace {

using talvo::AdaptiveStop;
using talvo::HitLog;
using talvo_test::Config;
using talvo_test::DataSet;
using talvo_test::DataShape;
using talvo_test::Outcome;
using talvo_test::params;

// ---- The stop from the pieces ----

struct StopCase {
  const char* name;
  int hits;
  std::vector<int> sizes;
  std::vector<std::vector<int>> positions;  // per piece, as it ran
  std::vector<std::size_t> finish_order;
  int replicates, found_hits;
  std::size_t pieces;
};

class StopFromPieces : public testing::TestWithParam<StopCase> {};

TEST_P(StopFromPieces, IsTheHitsThHitInReplicateOrder) {
  const StopCase& c = GetParam();
  // Pieces of the first size, the last one shorter: the growth capped at once.
  AdaptiveStop stop(c.hits, std::accumulate(c.sizes.begin(), c.sizes.end(), 0), c.sizes.front());
  for (const int size : c.sizes) {
    AdaptiveStop::Piece piece;
    ASSERT_TRUE(stop.add_piece(piece));
    ASSERT_EQ(piece.size, size);
  }
  for (std::size_t i : c.finish_order) {
    if (!stop.needed(i)) {
      stop.piece_done(i, nullptr);
      continue;
    }
    HitLog log = stop.log_for(i);
    for (int position : c.positions[i]) {
      if (log.hit(position)) break;
    }
    stop.piece_done(i, &log);
  }
  const AdaptiveStop::Outcome out = stop.outcome();
  EXPECT_EQ(out.replicates, c.replicates);
  EXPECT_EQ(out.hits, c.found_hits);
  EXPECT_EQ(out.pieces, c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Adaptive, StopFromPieces,
    testing::Values(
        // Third hit at position 1 of the second piece: 4 + 2 replicates.
        StopCase{"in_second_piece", 3, {4, 4, 4}, {{0, 2}, {1, 3}, {0}}, {0, 1, 2}, 6, 3, 2},
        // The same when the pieces finish the other way round.
        StopCase{"out_of_order", 3, {4, 4, 4}, {{0, 2}, {1, 3}, {0}}, {2, 1, 0}, 6, 3, 2},
        // A later piece reaching the hits alone does not move the stop before it.
        StopCase{"late_piece_full", 2, {4, 4, 4}, {{3}, {0}, {0, 1, 2}}, {2, 0, 1}, 5, 2, 2},
        // Too few hits: every replicate, every hit.
        StopCase{"never", 5, {4, 4, 2}, {{0}, {1, 2}, {1}}, {1, 0, 2}, 10, 4, 3},
        // The last hit on the last replicate: all replicates, stopped or not.
        StopCase{"on_the_last", 2, {3, 3}, {{}, {0, 2}}, {0, 1}, 6, 2, 2},
        // The first piece alone.
        StopCase{"first_piece", 2, {5, 5}, {{1, 4}, {0}}, {1, 0}, 5, 2, 1}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(Adaptive, PiecesAfterAKnownStopAreNotNeeded) {
  AdaptiveStop stop(1, 12, 4);
  AdaptiveStop::Piece piece;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stop.add_piece(piece));
  HitLog first = stop.log_for(0);
  EXPECT_FALSE(first.abandoned());
  ASSERT_TRUE(first.hit(2));
  HitLog third = stop.log_for(2);
  stop.piece_done(0, &first);
  EXPECT_TRUE(stop.needed(0));
  EXPECT_FALSE(stop.needed(1));
  EXPECT_TRUE(third.abandoned());
}

// A piece added once the pieces before it are done wants only the hits they
// lack, so it ends on the marker's stop; one added beside them wants all.
TEST(Adaptive, APieceAfterSettledPiecesWantsWhatTheyLack) {
  AdaptiveStop stop(5, 1000, 64);
  AdaptiveStop::Piece piece;
  ASSERT_TRUE(stop.add_piece(piece));
  ASSERT_TRUE(stop.add_piece(piece));
  EXPECT_EQ(stop.log_for(1).wanted, 5);
  HitLog first = stop.log_for(0);
  for (const int position : {3, 9}) first.hit(position);
  stop.piece_done(0, &first);
  EXPECT_EQ(stop.log_for(1).wanted, 3);
}

// Pieces grow from 32 replicates, doubling up to the cap, and cover the
// replicates; a marker that stops early has added only the pieces up to its
// stop, however many replicates it was allowed.
TEST(Adaptive, PiecesGrowToTheCapAndStopBeingAddedAtTheStop) {
  struct Case {
    int total, cap;
    std::vector<int> sizes;
  };
  for (const Case& c :
       {Case{1, 256, {1}}, Case{40, 256, {32, 8}}, Case{1000, 256, {32, 64, 128, 256, 256, 256, 8}},
        Case{100, 20, {20, 20, 20, 20, 20}}, Case{7, 7, {7}}}) {
    SCOPED_TRACE(std::to_string(c.total) + " capped at " + std::to_string(c.cap));
    AdaptiveStop stop(1, c.total, c.cap);
    std::vector<int> sizes;
    long long first = 0;
    for (AdaptiveStop::Piece piece; stop.add_piece(piece);) {
      EXPECT_EQ(piece.index, sizes.size());
      EXPECT_EQ(piece.first, first);
      first += piece.size;
      sizes.push_back(piece.size);
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(stop.pieces(), c.sizes.size());
  }
  // INT_MAX replicates allowed, the stop in the second piece: two pieces.
  AdaptiveStop stop(2, 2147483647, talvo::adaptive_piece_cap(1000, 2147483647, 15));
  for (std::size_t i = 0;; ++i) {
    AdaptiveStop::Piece piece;
    if (!stop.add_piece(piece)) break;
    ASSERT_LT(i, 2u);
    HitLog log = stop.log_for(i);
    log.hit(i == 0 ? 5 : 40);
    stop.piece_done(i, &log);
  }
  EXPECT_EQ(stop.pieces(), 2u);
  EXPECT_EQ(stop.outcome().replicates, 32 + 41);
  // Only pieces at the cap run beside the one before.
  EXPECT_FALSE(stop.beside(64));
  EXPECT_TRUE(stop.beside(talvo::adaptive_piece_cap(1000, 2147483647, 15)));
}

// ---- Whole runs ----

// The fields of one result row.
std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

// The rows of a result table, header dropped.
std::vector<std::vector<std::string>> rows(const Outcome& o, const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::stringstream in(o.files.at(name));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) out.push_back(fields(line));
  return out;
}

constexpr int kPvalPerm = 2, kTotal = 10;

// Replicates run and the hits among them, from a permuted row.
struct Stop {
  int replicates, hits;
};
Stop stop_of(const std::vector<std::string>& row) {
  const int replicates = std::stoi(row[kTotal]);
  const double share = std::stod(row[kPvalPerm]);
  return {replicates, static_cast<int>(std::lround(share * replicates))};
}

const Config kFixed{talvo_test::Replicates::kernel, 1, talvo::kDefaultPermutationCacheBudget};
Config adaptive(int threads, int hits,
                talvo_test::Replicates engine = talvo_test::Replicates::kernel,
                unsigned long long budget = talvo::kDefaultPermutationCacheBudget) {
  return {engine, threads, budget, hits};
}

TEST(Adaptive, MarkerFarBelowEveryReplicateRunsThemAllAsTheFixedRunDoes) {
  // One marker with a strong effect in the affected of low covariate.
  DataShape shape;
  shape.markers = 1;
  shape.first_marker = 2;
  shape.seed = 31;
  const DataSet data = talvo_test::make_data(shape);
  for (const std::vector<double>& run :
       {params(1, 0, 0, 0.05, 3000), params(2, 1, 0, 0.05, 3000)}) {
    const Outcome fixed = talvo_test::run(data, {run}, kFixed);
    const std::vector<std::vector<std::string>> table = rows(fixed, "result0.txt");
    ASSERT_EQ(table.size(), 1u);
    ASSERT_LT(std::stod(table[0][1]), 1e-6) << "the marker is not far below its replicates";
    ASSERT_EQ(stop_of(table[0]).hits, 0);
    for (const int threads : {1, 7}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(talvo_test::run(data, {run}, adaptive(threads, 1)), fixed);
    }
  }
}

TEST(Adaptive, NullMarkerStopsAtItsHitsThHit) {
  DataShape shape;
  shape.markers = 1;
  shape.first_marker = 3;  // common, no effect
  shape.seed = 41;
  const DataSet data = talvo_test::make_data(shape);
  constexpr int kHits = 20, kPermutations = 5000;
  for (const int threads : {1, 7}) {
    SCOPED_TRACE(threads);
    const Outcome got =
        talvo_test::run(data, {params(1, 1, 1, 1.0, kPermutations)}, adaptive(threads, kHits));
    const std::vector<std::string> row = rows(got, "result0.txt").at(0);
    const Stop stop = stop_of(row);
    ASSERT_LT(stop.replicates, kPermutations);
    EXPECT_EQ(stop.hits, kHits);
    // A fixed run of exactly those replicates gives the same row; one
    // replicate fewer has one hit fewer. The generator is left where the
    // fixed run of every replicate leaves it, for the markers after.
    const Outcome fixed = talvo_test::run(data, {params(1, 1, 1, 1.0, stop.replicates)}, kFixed);
    EXPECT_EQ(fixed.files.at("result0.txt"), got.files.at("result0.txt"));
    const Outcome all = talvo_test::run(data, {params(1, 1, 1, 1.0, kPermutations)}, kFixed);
    EXPECT_TRUE(all.next_draws == got.next_draws) << "generator state differs";
    const Outcome shorter =
        talvo_test::run(data, {params(1, 1, 1, 1.0, stop.replicates - 1)}, kFixed);
    EXPECT_EQ(stop_of(rows(shorter, "result0.txt").at(0)).hits, kHits - 1);
  }
}

// The plain reference engine that records, piece by piece in the order the
// pieces run, where every hit of a fixed run falls.
class HitRecorder final : public talvo::ReplicateEngine {
 public:
  int run(const talvo::ReplicatePiece& piece) const override {
    HitLog all;
    all.wanted = std::numeric_limits<int>::max();
    talvo::ReplicatePiece logged = piece;
    logged.log = &all;
    const int exceed = talvo::reference_replicates().run(logged);
    EXPECT_EQ(static_cast<std::size_t>(exceed), all.positions.size());
    hits.push_back(all.positions);
    return exceed;
  }
  bool scans_in_run_order() const override { return false; }
  mutable std::vector<std::vector<int>> hits;
};

// Every adaptive row is the fixed run's first n replicates of its marker:
// the hits among them are the row's, and the n-th is the marker's H-th hit
// when it stopped early, for every marker of a run in which many stop early,
// on every thread count.
class FixedRunsFirstReplicates : public testing::TestWithParam<std::vector<int>> {};

TEST_P(FixedRunsFirstReplicates, ForEveryMarker) {
  const int variant = GetParam()[0], kind = GetParam()[1], order = GetParam()[2];
  DataShape shape;
  shape.seed = 900 + static_cast<std::uint64_t>(variant * 4 + kind * 2 + order);
  const DataSet data = talvo_test::make_data(shape);
  constexpr int kHits = 4, kPermutations = 600;
  const std::vector<double> run = params(variant, kind, order, 0.5, kPermutations);
  HitRecorder recorder;
  Config fixed = kFixed;
  fixed.custom = &recorder;
  const Outcome whole = talvo_test::run(data, {run}, fixed);
  ASSERT_EQ(whole.status, std::vector<int>{0});
  // One piece per marker on one thread, in map order: the permuted rows.
  const std::vector<std::vector<int>>& hits = recorder.hits;
  for (const int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    const Outcome got = talvo_test::run(data, {run}, adaptive(threads, kHits));
    ASSERT_EQ(got.status, std::vector<int>{0});
    std::size_t permuted = 0;
    int early = 0;
    for (const std::vector<std::string>& row : rows(got, "result0.txt")) {
      if (!(std::stod(row[1]) < 0.5)) continue;
      ASSERT_LT(permuted, hits.size());
      const std::vector<int>& fixed_hits = hits[permuted++];
      const Stop stop = stop_of(row);
      const auto among = static_cast<int>(
          std::count_if(fixed_hits.begin(), fixed_hits.end(),
                        [&stop](int position) { return position < stop.replicates; }));
      EXPECT_EQ(stop.hits, among) << row[0];
      if (stop.replicates < kPermutations) {
        ++early;
        ASSERT_GE(fixed_hits.size(), static_cast<std::size_t>(kHits)) << row[0];
        EXPECT_EQ(fixed_hits[kHits - 1] + 1, stop.replicates) << row[0];
      } else {
        EXPECT_TRUE(fixed_hits.size() < kHits || fixed_hits[kHits - 1] + 1 == kPermutations)
            << row[0];
      }
    }
    EXPECT_EQ(permuted, hits.size());
    EXPECT_GE(early, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Adaptive, FixedRunsFirstReplicates,
                         testing::Values(std::vector<int>{1, 0, 0}, std::vector<int>{1, 1, 1},
                                         std::vector<int>{2, 0, 1}, std::vector<int>{2, 1, 0}),
                         talvo_test::variant_case_name);

// Markers allowed every replicate up to INT_MAX that stop after a few: the
// run plans what runs (pieces as they are reached, the generator jumped past
// the rest), the same on every thread count.
TEST(Adaptive, EarlyStopsUnderTheLargestPermutationCount) {
  DataShape shape;
  shape.markers = 3;
  shape.first_marker = 3;  // no marker with an effect
  shape.seed = 77;
  const DataSet data = talvo_test::make_data(shape);
  const std::vector<double> run = params(1, 1, 0, 1.0, 2147483647);
  const Outcome one = talvo_test::run(data, {run}, adaptive(1, 3));
  ASSERT_EQ(one.status, std::vector<int>{0});
  const std::vector<std::vector<std::string>> table = rows(one, "result0.txt");
  ASSERT_EQ(table.size(), 3u);
  for (const std::vector<std::string>& row : table) {
    EXPECT_LT(stop_of(row).replicates, 100000) << row[0];
    EXPECT_EQ(stop_of(row).hits, 3) << row[0];
  }
  talvo_test::expect_same_run(talvo_test::run(data, {run}, adaptive(7, 3)), one);
}

class SameOnEveryThreadCount : public testing::TestWithParam<std::vector<int>> {};

TEST_P(SameOnEveryThreadCount, AndWithEitherEngine) {
  const int variant = GetParam()[0], kind = GetParam()[1], order = GetParam()[2];
  DataShape shape;
  shape.seed = 500 + static_cast<std::uint64_t>(variant * 4 + kind * 2 + order);
  const DataSet data = talvo_test::make_data(shape);
  constexpr int kHits = 6;
  // Two analyses in one process: the second starts where the first left the generator.
  const std::vector<std::vector<double>> runs = {params(variant, kind, order, 1.0, 700),
                                                 params(variant, kind, order, 0.2, 400, 2)};
  const Outcome reference =
      talvo_test::run(data, runs, adaptive(1, kHits, talvo_test::Replicates::reference, 0));
  ASSERT_EQ(reference.status, std::vector<int>(runs.size(), 0));
  // Markers that stop early, each at exactly its hits, and markers that do not.
  int early = 0, full = 0;
  for (const std::vector<std::string>& row : rows(reference, "result0.txt")) {
    const Stop stop = stop_of(row);
    if (stop.replicates < 700) {
      ++early;
      EXPECT_EQ(stop.hits, kHits) << row[0];
    } else {
      ++full;
      EXPECT_LE(stop.hits, kHits) << row[0];
    }
  }
  EXPECT_GT(early, 0);
  EXPECT_GT(full, 0);
  const std::vector<Config> configs = {adaptive(1, kHits), adaptive(2, kHits), adaptive(7, kHits),
                                       adaptive(7, kHits, talvo_test::Replicates::kernel, 1000),
                                       adaptive(15, kHits)};
  for (const Config& config : configs) {
    SCOPED_TRACE(talvo_test::describe(config));
    talvo_test::expect_same_run(talvo_test::run(data, runs, config), reference);
  }
}

INSTANTIATE_TEST_SUITE_P(Adaptive, SameOnEveryThreadCount,
                         testing::Values(std::vector<int>{1, 0, 0}, std::vector<int>{1, 1, 1},
                                         std::vector<int>{2, 0, 0}, std::vector<int>{2, 1, 1}),
                         talvo_test::variant_case_name);

TEST(Adaptive, SettingTakesHitsAndTurnsOffAtZeroOrBelow) {
  for (const int hits : {1, 20, -3, 0}) {
    talvo_set_adaptive(hits);
    EXPECT_EQ(talvo::adaptive_hits(), hits > 0 ? hits : 0);
  }
}

}  // namespace
