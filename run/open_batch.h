// The batch of fixed markers' replicates that the marker sequence is
// gathering: markers join it at their turns, and it is sealed when full (or
// when the pipeline must complete one of its markers). Internal to the
// library.
#ifndef TALVO_RUN_OPEN_BATCH_H
#define TALVO_RUN_OPEN_BATCH_H

#include <cstddef>
#include <memory>

#include "run/marker_pipeline.h"
#include "stats/batched_kernel.h"

namespace talvo {

// A batch is sealed at this many bytes of its markers' draws and layouts,
// or when the pipeline's window makes it complete the batch's first marker.
inline constexpr std::size_t kBatchBytes = std::size_t{256} << 20;
// On several threads the run's first batch is sealed at this many.
inline constexpr std::size_t kFirstBatchBytes = kBatchBytes / 8;
// The window of markers a batching run holds: at most this many, and about
// kBatchHeldBytes of their samples.
inline constexpr std::size_t kBatchWindow = 4096;
inline constexpr std::size_t kBatchHeldBytes = std::size_t{512} << 20;
// The jobs ahead of the markers' turns hold about this many bytes at most.
inline constexpr std::size_t kAheadHeldBytes = std::size_t{256} << 20;

struct OpenBatch {
  std::shared_ptr<ReplicateBatch> batch;
  std::shared_ptr<MarkerPipeline::SharedWork> shared;
  unsigned capacity = 0;  // of the tables its markers drew for
  // The last markers of this batch and of the one before it: at most two
  // batches are held at a time.
  int last = -1, previous_last = -1;
  int opened = 0;  // batches so far
};

}  // namespace talvo

#endif
