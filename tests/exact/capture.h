// A host that keeps what the exact test writes, and short ways to call it.
#ifndef TALVO_TESTS_EXACT_CAPTURE_H
#define TALVO_TESTS_EXACT_CAPTURE_H

#include <string>
#include <vector>

#include "exact/exact.h"
#include "include/talvo.h"
#include "support/sink.h"

namespace exact_test {

// Binds itself as the library's host for its lifetime. out: standard-output
// texts of Kind::error (where the exact test's lines belong); other: the rest.
class Capture {
 public:
  Capture() : host_{&Capture::write, nullptr, this}, binding_(&host_) {}
  std::string out;
  std::string other;

 private:
  static void write(void* ctx, int stream, int is_error, const char* text, size_t len) {
    auto* self = static_cast<Capture*>(ctx);
    (stream == 1 && is_error == 1 ? self->out : self->other).append(text, len);
  }
  talvo_host host_;
  talvo::HostBinding binding_;
};

struct Result {
  double observed_prob;
  double p_value;
};

// The exported fexact, exact mode (no approximation), column-major cells.
inline Result run(int rows, int cols, std::vector<double> cells, int workspace = 1000000) {
  Result res{0.0, 0.0};
  const double expected_cutoff = -1.0;
  const double percent_cutoff = 100.0;
  const double min_expected = 0.0;
  fexact(&rows, &cols, cells.data(), &rows, &expected_cutoff, &percent_cutoff, &min_expected,
         &res.observed_prob, &res.p_value, &workspace);
  return res;
}

// The text fexact prints for the codes given, in order.
inline std::string lines(std::initializer_list<int> codes) {
  std::string text;
  for (int code : codes) text += "FEXACT error " + std::to_string(code) + ".\n";
  return text;
}

}  // namespace exact_test

#endif
