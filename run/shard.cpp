/*
 * Splits the map into contiguous blocks, one per shard, and moves the process-wide generator past
 * the replicates of the markers before a shard without running them. ShardRun gathers the range,
 * the digests noted at start, entry and exit, and the detail file names as the run goes; publish
 * then copies them into one process-wide record. The last_shard functions read that record under
 * the same mutex, so each call sees a whole report, the latest one published.
 */
#include "run/shard.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "run/marker_pipeline.h"
#include "stats/observed_scan.h"
#include "stats/permutation_test.h"
#include "random/perm_core.h"
#include "support/sha256.h"

namespace talvo {

// With 10 markers in 4 shards, base is 2 and larger is 2, so the sizes are 3, 3, 2, 2; shard 3 has
// i = 2, starts at 2 * 2 + 2 = 6 and ends at 8. With fewer markers than shards the later shards
// get empty ranges. A negative count is taken as 0.
MarkerRange shard_markers(int marker_count, ShardChoice shard) {
  if (shard.whole() || marker_count <= 0) return {0, std::max(marker_count, 0)};
  const int i = shard.index - 1;
  const int base = marker_count / shard.count;
  const int larger = marker_count % shard.count;
  const int first = i * base + std::min(i, larger);
  return {first, first + base + (i < larger ? 1 : 0)};
}

void skip_draws(GeneratorRef g, long long draws) {
  skip_ran1(g, draws);
}

namespace {

template <class T>
void add_value(Sha256& sum, const T& value) {
  sum.add(&value, sizeof value);
}

template <class T>
void add_values(Sha256& sum, const T* values, std::size_t count) {
  sum.add(values, count * sizeof(T));
}

// Where ranf_arr_ptr points, as a position rather than an address.
long long cycle_position(GeneratorRef g) {
  // The two sentinel targets get negative codes, which no position in the buffer can equal.
  const double* p = *g.ranf_arr_ptr;
  if (p == g.ranf_arr_dummy) return -1;
  if (p == g.ranf_arr_started) return -2;
  return p - g.ranf_arr_buf;
}

std::mutex last_report_mutex;
struct LastReport {
  ShardChoice choice;
  MarkerRange range;
  int marker_count = 0;
  std::string start, entry, exit;
  std::vector<std::pair<std::string, std::string>> details;
} last_report;

void copy_digest(const std::string& from, char (&to)[65]) {
  // The zero fill ends the string and leaves it empty when no digest was noted; at most 64
  // characters are copied, the length of a SHA-256 in hex.
  std::memset(to, 0, sizeof to);
  std::memcpy(to, from.data(), std::min(from.size(), sizeof to - 1));
}

}  // namespace

std::string generator_digest(GeneratorRef g, const Perm& p) {
  // The values go in as raw bytes without separators, so two digests compare only when both were
  // made with this same order of fields.
  Sha256 sum;
  add_values(sum, g.ran_u, kLaggedLong);
  add_values(sum, g.ranf_arr_buf, kCycleQuality);
  add_value(sum, *g.ranf_arr_dummy);
  add_value(sum, *g.ranf_arr_started);
  add_value(sum, cycle_position(g));
  add_values(sum, g.mt, kMtWords);
  add_value(sum, *g.maxint);
  add_value(sum, *g.maxbits);
  add_value(sum, *g.negmaxbits);
  add_values(sum, g.init_key, 4);
  // Field by field: the padding between them is no part of the state.
  const GeneratorInternals& in = *g.in;
  for (const int v : {in.seed, in.mt_index, in.ran1_pos, in.ranc_next, in.ranc_nextp, in.ranc_ready,
                      in.rnorm_ready, in.seed_set, in.keys_seeded, in.init_calls}) {
    add_value(sum, v);
  }
  add_values(sum, in.ran1_buf.data(), in.ran1_buf.size());
  add_values(sum, in.ranc_table.data(), in.ranc_table.size());
  add_value(sum, in.rnorm_saved);
  const unsigned n = perm_capacity(p);
  add_value(sum, n);
  if (n > 0) {
    add_value(sum, p.members);
    for (int i = 0; i < p.members; ++i) add_values(sum, p.base[i], n);
  }
  return sum.hex();
}

void ShardRun::set_marker_count(int marker_count) {
  marker_count_ = marker_count;
  range_ = shard_markers(marker_count, choice_);
}

void ShardRun::note_start() {
  start_ = generator_digest(process_generator(), myperm);
}

void ShardRun::note_entry() {
  entry_ = generator_digest(process_generator(), myperm);
}

void ShardRun::note_exit() {
  exit_ = generator_digest(process_generator(), myperm);
}

void ShardRun::note_detail(const std::string& wanted, const std::string& written) {
  details_.emplace_back(wanted, written);
}

void ShardRun::publish() const {
  std::lock_guard<std::mutex> lock(last_report_mutex);
  last_report = {choice_, range_, marker_count_, start_, entry_, exit_, details_};
}

void lead_in_replicates(const RunParams& p, MarkerPipeline& pipeline, std::size_t extract_rows,
                        const MarkerSample& sample) {
  const ObservedScan* observed = sample.observed;
  if (observed == nullptr || !observed->scan) return;
  if (!permutation_runs(p, observed->result.pval_raw) || p.total_permutation < 1) return;
  // As the replicates would: tables too small are rebuilt first, drawing.
  const std::size_t n = observed->sample.affection.size();
  // The rebuild must come before the skip: it draws too, and the other order would leave the
  // generator in a different state.
  if (perm_capacity(myperm) < n) {
    pipeline.complete_before_current();
    ensure_permutation_capacity(n, extract_rows);
  }
  // Widened before the product: 1,500,000,000 replicates of two draws each would pass the range of
  // a 32-bit int.
  skip_draws(process_generator(),
             static_cast<long long>(p.total_permutation) * draws_per_replicate(p.test));
}

void last_shard_report(talvo_shard_report& report) {
  std::lock_guard<std::mutex> lock(last_report_mutex);
  const LastReport& last = last_report;
  report.index = last.choice.index;
  report.count = last.choice.count;
  report.first_marker = last.range.first;
  report.markers = last.range.size();
  report.map_markers = last.marker_count;
  copy_digest(last.start, report.generator_start);
  copy_digest(last.entry, report.generator_entry);
  copy_digest(last.exit, report.generator_exit);
  report.detail_files = static_cast<int>(last.details.size());
}

bool last_shard_detail(int i, const char** wanted, const char** written) {
  std::lock_guard<std::mutex> lock(last_report_mutex);
  const auto& details = last_report.details;
  if (i < 0 || static_cast<std::size_t>(i) >= details.size()) return false;
  // The pointers reach into the stored report, so they hold only until the next publish replaces
  // it; the lock ends with this call.
  if (wanted != nullptr) *wanted = details[static_cast<std::size_t>(i)].first.c_str();
  if (written != nullptr) *written = details[static_cast<std::size_t>(i)].second.c_str();
  return true;
}

}  // namespace talvo
