/*
 * Holds an analysis's rows and replicate minima until its end, then writes the files that depend
 * on them. The constructor fixes the replicates' seed and whether rows are held; after the last
 * marker either finish or abandon empties the held rows. Both go through write_rows, which adds
 * the family-wise column in parallel but keeps marker order.
 */
#include "run/family_output.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "output/output.h"
#include "output/result_table.h"
#include "random/random.h"
#include "support/parallel.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {

namespace {

FamilySeed seed_of(const RunSettings& settings) {
  const std::array<unsigned int, 4> key = stream_seed();
  if (settings.family_seed != nullptr) {
    // The caller's array must have room for all four words of the key.
    for (std::size_t i = 0; i < key.size(); ++i) settings.family_seed[i] = key[i];
  }
  return {key[0], key[1], key[2], key[3]};
}

void write_rows(std::FILE* result, const std::vector<std::string>& rows,
                const std::vector<double>& pval_raw, const std::vector<double>* minima,
                int threads) {
  const FamilyWisePvalues fwer_of(minima != nullptr ? *minima : std::vector<double>{});
  // The rows are made side by side in parts (a run of many markers waits
  // for them at its end) and written in order; a part's thread costs less
  // than its rows.
  constexpr std::size_t kRowsPerPart = 64;
  // At least one part, at most one per thread: 200 rows with 8 threads make 3 parts, rows 0-65,
  // 66-132 and 133-199. The inner max keeps the clamp's upper bound from falling below 1.
  const std::size_t parts = std::clamp<std::size_t>(rows.size() / kRowsPerPart, 1,
                                                    static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::string> text(parts);
  on_threads(parts, [&](std::size_t p) {
    for (std::size_t i = rows.size() * p / parts; i < rows.size() * (p + 1) / parts; ++i) {
      const double fwer = minima != nullptr ? fwer_of(pval_raw[i]) : std::nan("");
      // Each part appends only to its own string, so the threads need no lock.
      text[p] += with_family_wise(rows[i], fwer);
    }
  });
  for (const std::string& t : text) std::fwrite(t.data(), 1, t.size(), result);
}

void write_or_stop(const std::string& path, const std::string& text) {
  if (!replace_file(path, text)) fail_open(path);
}

}  // namespace

FamilyOutput::FamilyOutput(const RunSettings& settings, const RunParams& params,
                           std::string minp_path, bool whole_run)
    : run_(seed_of(settings), settings.family_wise, params.risk()),
      minp_path_(std::move(minp_path)),
      whole_run_(whole_run),
      threads_(settings.threads) {
  rows_.hold = whole_run;
}

std::string result_header(const RunSettings& settings) {
  // Must agree with the rows: write_rows adds the extra column, which a shard's rows lack.
  return settings.family_wise > 0 && settings.shard.whole() ? family_wise_header()
                                                            : std::string(kResultHeader);
}

void FamilyOutput::finish(std::FILE* result) {
  const std::vector<double> minima = run_.minima.values();
  // Written before the rows are cleared, so if this stops the run abandon can still write them.
  write_or_stop(minp_path_, format_minima(minima));
  if (whole_run_) {
    write_rows(result, rows_.rows, rows_.pval_raw, &minima, threads_);
  } else {
    write_or_stop(minp_path_ + ".rows", format_minima(rows_.pval_raw));
  }
  rows_.rows.clear();
}

void FamilyOutput::abandon(std::FILE* result) {
  write_rows(result, rows_.rows, rows_.pval_raw, nullptr, threads_);
  rows_.rows.clear();
}

std::string minp_path_of(const RunSettings& settings, const std::string& result_path,
                         const std::string& suffix) {
  // The suffix joins only a given minp path; the default varies with result_path alone.
  if (settings.minp_path) return *settings.minp_path + suffix;
  return result_path + ".minp";
}

}  // namespace talvo
