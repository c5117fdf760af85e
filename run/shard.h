// One shard of a run: the contiguous block of the map it analyses, the
// generator state it derives for its first marker from the markers before it
// (their observed scans tell which of them draw and how much, so their
// replicates never run), what it says of the run as a whole (only the first
// shard opens the run, only the last closes it), and the report a host
// writes its manifest from. Internal to the library.
#ifndef TALVO_RUN_SHARD_H
#define TALVO_RUN_SHARD_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "run/marker.h"
#include "random/random.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/sink.h"

namespace talvo {

// Markers first .. end - 1 of the map.
struct MarkerRange {
  int first = 0;
  int end = 0;
  int size() const { return end - first; }
};

// Shard index of count over marker_count markers: contiguous blocks in map
// order whose sizes differ by at most one, the larger ones first; the whole
// map for a whole run.
MarkerRange shard_markers(int marker_count, ShardChoice shard);

// Moves g on as `draws` draws of ran1 (or ran2) would, without making them:
// the buffer position advances and refills where the draws would refill it.
void skip_draws(GeneratorRef g, long long draws);

// SHA-256 of everything random about g and the permutation tables p: the
// generator's whole state and the tables' size and contents, so that two
// equal digests draw the same from here on.
std::string generator_digest(GeneratorRef g, const Perm& p);

// The shard a run analyses and what it records for its host.
class ShardRun {
 public:
  explicit ShardRun(ShardChoice choice) : choice_(choice) {}
  // The map's marker count, which fixes the shard's markers.
  void set_marker_count(int marker_count);

  const MarkerRange& range() const { return range_; }
  bool opens_run() const { return choice_.whole() || choice_.index == 1; }
  bool closes_run() const { return choice_.whole() || choice_.index == choice_.count; }

  // The process-wide generator's digest as the run begins, at the shard's
  // first marker (before its re-seed) and after its last marker.
  void note_start();
  void note_entry();
  void note_exit();
  // A detail file written: the name the marker wanted and the one it got in
  // this run (numbered when taken by an earlier marker of the same run).
  void note_detail(const std::string& wanted, const std::string& written);

  // Makes this the report of the last run (talvo_last_shard).
  void publish() const;

 private:
  ShardChoice choice_;
  int marker_count_ = 0;
  MarkerRange range_;
  std::string start_, entry_, exit_;
  std::vector<std::pair<std::string, std::string>> details_;
};

// The report of the last run's shard (talvo_last_shard), and its detail file
// i (talvo_last_shard_detail; false for i out of range).
void last_shard_report(talvo_shard_report& report);
bool last_shard_detail(int i, const char** wanted, const char** written);

// A marker before the shard, after its re-seed: the draws its replicates
// would make (none unless it gets the permutation test), made by moving the
// process-wide generator past them, and the tables rebuilt where its
// replicates would rebuild them. sample: the accepted, scanned sample.
void lead_in_replicates(const RunParams& p, MarkerPipeline& pipeline, std::size_t extract_rows,
                        const MarkerSample& sample);

}  // namespace talvo

#endif
