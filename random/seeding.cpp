// Seeding: the seed scrambler, the seed file, the entropy fallback and the
// caller-given seed.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "random/random.h"
#include "support/settings.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {

namespace {

constexpr bool is_group_permutation(const std::array<int, 16>& move) {
  unsigned int seen = 0;
  for (int to : move) {
    if (to < 0 || to > 15) return false;
    seen |= 1u << to;
  }
  return seen == 0xFFFFu;
}
static_assert(is_group_permutation(kSeedGroupMove), "shuffle_seed must stay a bijection");

constexpr int kSeedLineMax = 299;  // characters of the seed file's first line that count

// A token's value as the runtime's atoi reads it (leading white space, an
// optional sign, the leading digits; 0 without digits), but taken modulo 2^32
// so that every token, also one above 2147483647 as bye writes them, has one
// well-defined value and written values read back unchanged.
unsigned int token_value(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])) != 0) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  unsigned int v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10u + static_cast<unsigned int>(t[i] - '0');
  }
  return negative ? 0u - v : v;
}

// The first line of the seed file, at most kSeedLineMax characters, without
// its line end; false when there is no readable file.
bool read_seed_line(std::FILE* f, std::string& line) {
  char buffer[kSeedLineMax + 1];
  if (std::fgets(buffer, sizeof buffer, f) == nullptr) return false;
  line = buffer;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Tokens at blanks; runs of blanks are one separator, tabs are not separators.
// The first line of the run's seed line when it brought one, else of the
// seed file, as read_seed_line cuts it; false when there is none.
bool seed_source_line(std::string& line) {
  if (const std::optional<std::string> given = run_seed_line()) {
    const std::size_t end = given->find('\n');
    line = end == std::string::npos ? *given : given->substr(0, end + 1);
    if (line.size() > static_cast<std::size_t>(kSeedLineMax)) line.resize(kSeedLineMax);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  const File file(std::fopen(seed_file_path().c_str(), "r"));
  return file && read_seed_line(file.get(), line);
}

std::vector<std::string_view> blank_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

unsigned int reverse_bits(unsigned int x) {
  unsigned int reversed = 0;
  for (int b = 0; b < 32; ++b) {
    reversed = (reversed << 1) | (x & 1u);
    x >>= 1;
  }
  return reversed;
}

// The runtime generator's first value after seeding it with seed: the C
// library's srand/rand, except in the R package, which may not call them
// (R owns the session's random streams). There the example generator of the
// C standard (ISO C, 7.22.2.2) stands in; the value only feeds the seed.
unsigned int runtime_draw(unsigned int seed) {
#ifdef TALVO_R_HOST
  const unsigned long next = static_cast<unsigned long>(seed) * 1103515245ul + 12345ul;
  return static_cast<unsigned int>((next / 65536ul) % 32768ul);
#else
  std::srand(seed);
  return static_cast<unsigned int>(std::rand());
#endif
}

void entropy_fallback(GeneratorRef g, const Entropy& e) {
  GeneratorInternals& in = *g.in;
  const unsigned int m17 = 17u * e.ms;
  const unsigned int a = e.time_s % 26617u;
  const unsigned int b = e.pid % 13081u;
  const unsigned int drawn = runtime_draw(a + b);
  const unsigned int h = (e.address + b + (b + 1u) * a + drawn) % 9217433u;
  const unsigned int s1 =
      shuffle_seed(h + static_cast<unsigned int>(in.init_calls) + 7701u * (a + 1u));
  const unsigned int s2 = shuffle_seed(m17 ^ s1) ^ kFallbackConstant;
  const unsigned int s3 = shuffle_seed(s2);
  unsigned int* key = g.init_key;
  key[0] ^= s3;
  key[1] ^= h;
  key[2] ^= s3 ^ (h >> 3);
  key[3] ^= shuffle_seed(h ^ (s3 << 4));
  in.seed = static_cast<int>(s3);
  in.keys_seeded = 1;
}

int xor_of_keys(const unsigned int* key) {
  return static_cast<int>(key[0] ^ key[1] ^ key[2] ^ key[3]);
}

// setseed's key step: scramble with the band cleared, then with it set.
unsigned int band_key(unsigned int v) {
  return shuffle_seed(shuffle_seed(v & ~kSetseedBand) | kSetseedBand);
}

}  // namespace

unsigned int shuffle_seed(unsigned int x) {
  const unsigned int y = reverse_bits(x ^ kSeedMask);
  unsigned int out = 0;
  for (int group = 0; group < 16; ++group) {
    const unsigned int bits = (y >> (2 * group)) & 3u;
    out |= bits << (2 * kSeedGroupMove[static_cast<std::size_t>(group)]);
  }
  return out;
}

Entropy gather_entropy() {
  Entropy e{};
  e.time_s = static_cast<unsigned int>(std::time(nullptr));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  e.ms = static_cast<unsigned int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000);
  e.pid = static_cast<unsigned int>(getpid());
  // A stack address of this call and an address in the library's code: both
  // move between processes with address-space randomisation.
  int on_stack = 0;
  const auto stack = reinterpret_cast<std::uintptr_t>(&on_stack);
  const auto code = reinterpret_cast<std::uintptr_t>(&gather_entropy);
  e.address = static_cast<unsigned int>(2u * stack + code);
  return e;
}

void check_word_size(int bits) {
  if (bits == 32) return;
  std::string text;
  appendf(text, "Random::init. 32-bit unsigned data type has %d-bits. Bailing out.\n", bits);
  stop_saying(1, Channel::err, text);
}

void random_init(GeneratorRef g, Entropy (*entropy)()) {
  GeneratorInternals& in = *g.in;
  ++in.init_calls;
  std::string line;
  const bool have_line = seed_source_line(line);

  unsigned int maxint = 3;
  int maxbits = 1;
  for (int i = 0; i < 31; ++i) {
    maxint |= 2u * maxint;
    ++maxbits;
  }
  *g.maxint = maxint;
  *g.maxbits = maxbits;
  check_word_size(maxbits);

  if (have_line) {
    const std::vector<std::string_view> tokens = blank_tokens(line);
    std::size_t taken = 0;
    for (; taken < tokens.size() && taken < 4; ++taken) {
      g.init_key[taken] = shuffle_seed(token_value(tokens[taken]));
    }
    if (taken == 4) ++in.keys_seeded;
  }
  if (in.keys_seeded == 0) entropy_fallback(g, entropy());

  init_by_array(g, g.init_key, 4);
  in.seed ^= xor_of_keys(g.init_key);
  ranf_start(g, static_cast<unsigned int>(in.seed));
}

void random_setseed(GeneratorRef g, unsigned int s) {
  GeneratorInternals& in = *g.in;
  in.seed = static_cast<int>(s);
  bitsinunsignedlong(g);
  // ran2's scale as init sets it: a caller-given seed alone must make ran2
  // draw, not leave it at 0 for ever.
  *g.maxint = 0xFFFFFFFFu;
  if (in.seed_set != 0) return;
  if (s != 0) {
    unsigned int* key = g.init_key;
    key[0] = band_key(s);
    for (int i = 1; i < 4; ++i) key[i] = band_key(key[i - 1] + 1u);
    init_by_array(g, key, 4);
    in.seed = static_cast<int>(s) ^ xor_of_keys(key);
    // The next ranb re-seeds MT19937 from seed, not from the key just set.
    in.mt_index = kMtWords + 1;
    in.seed_set = 1;
    ranf_start(g, static_cast<unsigned int>(in.seed));
  } else {
    random_init(g);
    in.seed_set = 1;
  }
}

int random_testseed(GeneratorRef g) {
  g.in->seed = 0;
  g.in->seed_set = 0;
  random_setseed(g, 0);
  return g.in->seed;
}

void random_clearseed(GeneratorRef g) {
  g.in->seed = 0;
  g.in->seed_set = 0;
}

void random_bye(GeneratorRef g) {
  const File file(std::fopen(seed_file_path().c_str(), "w"));
  for (int i = 0; i < 4; ++i) {
    const unsigned int p = shuffle_seed(ran2(g) ^ g.init_key[i]);
    ran2(g);
    const unsigned int q = shuffle_seed(p);
    if (file) std::fprintf(file.get(), "%u  ", q ^ p);
  }
  if (file) {
    std::fputc('\n', file.get());
    std::fflush(file.get());
  }
}

}  // namespace talvo
