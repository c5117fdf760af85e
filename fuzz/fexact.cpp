// The exact test on an r x c table (r, c in 0..6) decoded from bytes, with
// its arguments: it never crashes, and a 2 x 2 table gives from the analysis's
// fast path exactly (bit for bit, messages included) what the general walk
// gives with the scan's fixed arguments. An exact result (no approximation, no
// message) lies between the probability of the observed table and 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "fuzz/fuzz_support.h"

namespace {

// Small counts, and now and then an entry the test must refuse or truncate.
// Tables of more than nine cells get counts below 4 and at most 30 in all:
// the walk's cost grows steeply with the total, and the fuzzer must try many
// tables a second.
double entry(fuzz::ByteReader& in, bool wide, int limit) {
  const std::uint8_t b = in.next();
  switch (b) {
    case 0xFF:
      return -0.00005;  // tolerated, reported
    case 0xFE:
      return -1.0;
    case 0xFD:
      return std::nan("");
    case 0xFC:
      return 2.5;
    case 0xFB:
      return 1e6;
    case 0xFA:
      return 3e9;
    default:
      return wide ? in.next16() : b % limit;
  }
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr double kUnset = 777.0;  // what a result the test leaves alone keeps

void check_2x2(const double counts[4]) {
  bool plain = true;
  long long total = 0;
  for (int q = 0; q < 4; ++q) {
    if (!(counts[q] >= 0.0 && counts[q] < 2147483648.0)) {
      plain = false;
    } else {
      total += static_cast<long long>(counts[q]);
    }
  }
  const int workspace = plain ? talvo::fexact_workspace_size(total) : 1000000;
  std::string fast_messages, general_messages;
  double fast_prob = kUnset, fast_p = kUnset, general_prob = kUnset, general_p = kUnset;
  fuzz::capture_messages(&fast_messages);
  talvo::fexact_2x2(counts, &fast_prob, &fast_p);
  fuzz::capture_messages(&general_messages);
  talvo::fisher_exact(2, 2, counts, 2, -1.0, 100.0, 0.0, &general_prob, &general_p, workspace);
  fuzz::capture_messages(nullptr);
  if (!same_bits(fast_prob, general_prob) || !same_bits(fast_p, general_p) ||
      fast_messages != general_messages) {
    fuzz::fail("the 2 x 2 path differs from the general walk");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  fuzz::ByteReader in(data, size);
  const std::uint8_t shape = in.next();
  const int rows = shape % 7;
  const int columns = (shape / 7) % 7;
  const std::uint8_t layout = in.next();
  // A leading dimension below the row count is an error the test must catch.
  const int leading_dim = (layout & 0x80) != 0 ? rows - 1 : rows + (layout & 3);
  const bool wide = rows == 2 && columns == 2 && (layout & 0x40) != 0;
  const std::uint8_t options = in.next();
  static const double expected_cutoffs[] = {-1.0, 0.0, 1.0, 5.0};
  static const double percent_cutoffs[] = {100.0, 80.0, 20.0};
  static const double min_expecteds[] = {0.0, 1.0, 3.0};
  const double expected_cutoff = expected_cutoffs[options & 3];
  const double percent_cutoff = percent_cutoffs[((options >> 2) & 3) % 3];
  const double min_expected = min_expecteds[((options >> 4) & 3) % 3];
  static const int workspaces[] = {200000, 20000, 2000, 1000000};
  const int workspace = workspaces[(options >> 6) & 3];

  const int cells = std::max(leading_dim, 0) * columns;
  std::vector<double> table(static_cast<std::size_t>(std::max(cells, 1)), 0.0);
  const bool large = rows * columns > 9;
  double room = large ? 30.0 : 1e300;
  for (int j = 0; j < columns; ++j) {
    for (int i = 0; i < leading_dim; ++i) {
      double x = entry(in, wide, large ? 4 : 10);
      if (x >= 0.0 && x < 10.0) {
        x = std::min(x, room);
        room -= std::trunc(x);
      }
      table[i + j * leading_dim] = x;
    }
  }

  std::string messages;
  double observed_prob = kUnset, p_value = kUnset;
  fuzz::capture_messages(&messages);
  talvo::fisher_exact(rows, columns, table.data(), leading_dim, expected_cutoff, percent_cutoff,
                      min_expected, &observed_prob, &p_value, workspace);
  fuzz::capture_messages(nullptr);
  // The observed table is one of those summed (its probability may underflow
  // to 0). The sum's rounding grows with the total: about 3e-7 above 1 at
  // totals near 50,000.
  if (expected_cutoff <= 0.0 && messages.empty() &&
      !(p_value <= 1.0 + 1e-6 && observed_prob >= 0.0 && p_value >= observed_prob * (1 - 1e-6))) {
    fuzz::fail("an exact p-value outside [P(observed), 1]");
  }

  if (rows == 2 && columns == 2 && leading_dim >= 2) {
    const double counts[4] = {table[0], table[1], table[leading_dim], table[leading_dim + 1]};
    check_2x2(counts);
  }
  return 0;
}
