// Short parallel stretches of work on threads started for them: a part per
// thread, each part's result its own, so that the result does not depend on
// how many threads there are.
#ifndef TALVO_SUPPORT_PARALLEL_H
#define TALVO_SUPPORT_PARALLEL_H

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace talvo {

// fn(0), ..., fn(parts - 1), on threads of their own but the first, which
// runs here (as does any whose thread cannot start). Every part is waited
// for; the first part's failure (out of memory, say) goes on from here.
template <class Fn>
void on_threads(std::size_t parts, const Fn& fn) {
  if (parts == 0) return;
  std::vector<std::exception_ptr> failed(parts);
  auto run = [&fn, &failed](std::size_t p) {
    try {
      fn(p);
    } catch (...) {
      failed[p] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts);
  std::vector<std::size_t> here = {0};
  here.reserve(parts);
  for (std::size_t p = 1; p < parts; ++p) {
    try {
      helpers.emplace_back(run, p);
    } catch (const std::system_error&) {
      here.push_back(p);
    }
  }
  for (const std::size_t p : here) run(p);
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace talvo

#endif
