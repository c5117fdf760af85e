/*
 * Matches paths to inputs by file identity, and writes each result row at once or holds it for its
 * family-wise column.
 */
#include "run/marker.h"

namespace talvo {

void RunInputs::note(const char* path) {
  if (path == nullptr) return;
  if (const auto id = file_id(path)) files.emplace_back(path, *id);
}

std::optional<std::string> RunInputs::named(const char* path) const {
  const auto id = file_id(path);
  if (!id) return std::nullopt;
  for (const auto& [name, input] : files) {
    if (input == *id) return name;
  }
  return std::nullopt;
}

void ResultWriter::write_row(const std::string& marker_name, const MarkerResult& result) const {
  if (file_ == nullptr) return;
  std::string row = format_result_row(marker_name, result);
  if (family_ != nullptr) {
    // Recorded for rows written directly too, since a shard's FamilyOutput::finish puts these
    // values in its .rows file.
    family_->pval_raw.push_back(result.pval_raw);
    if (family_->hold) {
      family_->rows.push_back(std::move(row));
      return;
    }
  }
  std::fwrite(row.data(), 1, row.size(), file_);
}

}  // namespace talvo
