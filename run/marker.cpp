#include "run/marker.h"

namespace talvo {

void RunContext::note_input(const char* path) {
  if (path == nullptr) return;
  if (const auto id = file_id(path)) inputs.emplace_back(path, *id);
}

std::optional<std::string> RunContext::input_named(const char* path) const {
  const auto id = file_id(path);
  if (!id) return std::nullopt;
  for (const auto& [name, input] : inputs) {
    if (input == *id) return name;
  }
  return std::nullopt;
}

}  // namespace talvo
