// Generator cores: Knuth's lagged-Fibonacci generator and ran1's buffer over
// it, MT19937, the subtractive generator and normal deviates, all acting on
// one generator seen through a GeneratorRef.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "random/random.h"

namespace talvo {

namespace {

constexpr double kUlp = 1.0 / 4503599627370496.0;    // 2^-52
constexpr int kStartWork = 2 * kLaggedLong - 1;      // 199
constexpr int kStartRounds = 70;                     // TT
constexpr int kLagGap = kLaggedLong - kLaggedShort;  // 63

// Sum of two values in [0, 1), mod 1.
inline double mod_sum(double x, double y) {
  const double s = x + y;
  return s - static_cast<double>(static_cast<int>(s));
}

// MT19937 constants.
constexpr int kMtShift = 397;  // M
constexpr unsigned int kMatrix = 0x9908B0DFu;
constexpr unsigned int kUpper = 0x80000000u;
constexpr unsigned int kLower = 0x7FFFFFFFu;

inline unsigned int twist(unsigned int upper_of, unsigned int lower_of, unsigned int shifted) {
  const unsigned int y = (upper_of & kUpper) | (lower_of & kLower);
  return shifted ^ (y >> 1) ^ ((y & 1u) != 0 ? kMatrix : 0u);
}

void mt_regenerate(unsigned int* mt) {
  int k = 0;
  for (; k < kMtWords - kMtShift; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kMtShift]);
  for (; k < kMtWords - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kMtShift - kMtWords]);
  mt[kMtWords - 1] = twist(mt[kMtWords - 1], mt[0], mt[kMtShift - 1]);
}

inline unsigned int temper(unsigned int y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

// Subtractive generator constants (Knuth's MBIG, MSEED).
constexpr int kMbig = 1000000000;
constexpr int kMseed = 161803398;
constexpr double kFac = 1e-9;

template <class T>
bool points_into(const T* p, const T* first, int count) {
  const std::less_equal<const T*> le;
  const std::less<const T*> lt;
  return le(first, p) && lt(p, first + count);
}

// Where a copy's ranf_arr_ptr must point: the same place in its own storage.
// A pointer a host set elsewhere is carried over unchanged.
double* rebase(double* p, const double* buf, const double* dummy, const double* started,
               double* to_buf, double* to_dummy, double* to_started) {
  if (p == dummy) return to_dummy;
  if (p == started) return to_started;
  // The end of the buffer is a valid place for a pointer that walked it.
  if (points_into<double>(p, buf, kCycleQuality + 1)) return to_buf + (p - buf);
  return p;
}

// Each marker re-seeds the generators from the same seed file, so the starts
// alternate between two seeds and one key: the states they reach are kept
// per thread, two of each at most, and copied instead of recomputed. Both
// starts are pure functions of their arguments.
struct LaggedStart {
  bool used = false;
  unsigned int seed = 0;  // the low 30 bits that ranf_start uses
  std::array<double, kLaggedLong> ran_u{};
};
struct KeyedStart {
  bool used = false;
  std::array<unsigned int, 4> key{};
  std::array<unsigned int, kMtWords> mt{};
};
template <class Start>
struct StartMemo {
  std::array<Start, 2> starts;
  int next = 0;  // the one to replace
  Start& take() {
    Start& s = starts[static_cast<std::size_t>(next)];
    next ^= 1;
    s.used = true;
    return s;
  }
};
thread_local StartMemo<LaggedStart> lagged_starts;
thread_local StartMemo<KeyedStart> keyed_starts;

}  // namespace

void forget_remembered_starts() {
  lagged_starts = StartMemo<LaggedStart>();
  keyed_starts = StartMemo<KeyedStart>();
}

// ---- Value type ----

GeneratorState::GeneratorState(const GeneratorState& other)
    : ran_u(other.ran_u),
      ranf_arr_buf(other.ranf_arr_buf),
      ranf_arr_dummy(other.ranf_arr_dummy),
      ranf_arr_started(other.ranf_arr_started),
      ranf_arr_ptr(rebase(other.ranf_arr_ptr, other.ranf_arr_buf.data(), &other.ranf_arr_dummy,
                          &other.ranf_arr_started, ranf_arr_buf.data(), &ranf_arr_dummy,
                          &ranf_arr_started)),
      mt(other.mt),
      maxint(other.maxint),
      maxbits(other.maxbits),
      negmaxbits(other.negmaxbits),
      init_key(other.init_key),
      in(other.in) {}

GeneratorState& GeneratorState::operator=(const GeneratorState& other) {
  if (this != &other) {
    GeneratorState& from = const_cast<GeneratorState&>(other);
    copy_generator(from.ref(), ref());
  }
  return *this;
}

GeneratorState::GeneratorState(GeneratorRef from) {
  copy_generator(from, ref());
}

GeneratorRef GeneratorState::ref() {
  return GeneratorRef{ran_u.data(),
                      ranf_arr_buf.data(),
                      &ranf_arr_dummy,
                      &ranf_arr_started,
                      &ranf_arr_ptr,
                      mt.data(),
                      &maxint,
                      &maxbits,
                      &negmaxbits,
                      init_key.data(),
                      &in};
}

void copy_generator(GeneratorRef from, GeneratorRef to) {
  for (int i = 0; i < kLaggedLong; ++i) to.ran_u[i] = from.ran_u[i];
  for (int i = 0; i < kCycleQuality; ++i) to.ranf_arr_buf[i] = from.ranf_arr_buf[i];
  *to.ranf_arr_dummy = *from.ranf_arr_dummy;
  *to.ranf_arr_started = *from.ranf_arr_started;
  *to.ranf_arr_ptr =
      rebase(*from.ranf_arr_ptr, from.ranf_arr_buf, from.ranf_arr_dummy, from.ranf_arr_started,
             to.ranf_arr_buf, to.ranf_arr_dummy, to.ranf_arr_started);
  for (int i = 0; i < kMtWords; ++i) to.mt[i] = from.mt[i];
  *to.maxint = *from.maxint;
  *to.maxbits = *from.maxbits;
  *to.negmaxbits = *from.negmaxbits;
  for (int i = 0; i < 4; ++i) to.init_key[i] = from.init_key[i];
  *to.in = *from.in;
}

bool same_generator(const GeneratorState& a, const GeneratorState& b) {
  auto place = [](const GeneratorState& g) -> std::ptrdiff_t {
    if (g.ranf_arr_ptr == &g.ranf_arr_dummy) return -1;
    if (g.ranf_arr_ptr == &g.ranf_arr_started) return -2;
    if (points_into<double>(g.ranf_arr_ptr, g.ranf_arr_buf.data(), kCycleQuality + 1)) {
      return g.ranf_arr_ptr - g.ranf_arr_buf.data();
    }
    return -3;  // set elsewhere by a host
  };
  const bool same_place =
      place(a) == place(b) && (place(a) != -3 || a.ranf_arr_ptr == b.ranf_arr_ptr);
  return a.ran_u == b.ran_u && a.ranf_arr_buf == b.ranf_arr_buf &&
         a.ranf_arr_dummy == b.ranf_arr_dummy && a.ranf_arr_started == b.ranf_arr_started &&
         same_place && a.mt == b.mt && a.maxint == b.maxint && a.maxbits == b.maxbits &&
         a.negmaxbits == b.negmaxbits && a.init_key == b.init_key && a.in == b.in;
}

// ---- Lagged-Fibonacci generator ----

void ranf_array(GeneratorRef g, double* aa, int n) {
  if (n < kLaggedLong) return;  // the recurrence needs a block of at least KK values
  double* u = g.ran_u;
  int j = 0;
  for (; j < kLaggedLong; ++j) aa[j] = u[j];
  for (; j < n; ++j) aa[j] = mod_sum(aa[j - kLaggedLong], aa[j - kLaggedShort]);
  int i = 0;
  for (; i < kLaggedShort; ++i, ++j) u[i] = mod_sum(aa[j - kLaggedLong], aa[j - kLaggedShort]);
  for (; i < kLaggedLong; ++i, ++j) u[i] = mod_sum(aa[j - kLaggedLong], u[i - kLaggedShort]);
}

void ranf_start_computed(GeneratorRef g, unsigned int x) {
  double u[kStartWork];
  unsigned int s = x & 0x3FFFFFFFu;
  double ss = 2.0 * kUlp * (static_cast<double>(s) + 2.0);
  for (int j = 0; j < kLaggedLong; ++j) {
    u[j] = ss;
    ss += ss;
    if (ss >= 1.0) ss -= 1.0 - 2.0 * kUlp;
  }
  u[1] += kUlp;
  for (int t = kStartRounds - 1; t != 0;) {
    for (int j = kLaggedLong - 1; j > 0; --j) {
      u[j + j] = u[j];
      u[j + j - 1] = 0.0;
    }
    for (int j = kStartWork - 1; j >= kLaggedLong; --j) {
      u[j - kLagGap] = mod_sum(u[j - kLagGap], u[j]);
      u[j - kLaggedLong] = mod_sum(u[j - kLaggedLong], u[j]);
    }
    if ((s & 1u) != 0) {
      for (int j = kLaggedLong; j > 0; --j) u[j] = u[j - 1];
      u[0] = u[kLaggedLong];
      u[kLaggedShort] = mod_sum(u[kLaggedShort], u[kLaggedLong]);
    }
    if (s != 0) {
      s >>= 1;
    } else {
      --t;
    }
  }
  for (int j = 0; j < kLaggedShort; ++j) g.ran_u[j + kLagGap] = u[j];
  for (int j = kLaggedShort; j < kLaggedLong; ++j) g.ran_u[j - kLaggedShort] = u[j];
  for (int j = 0; j < 10; ++j) ranf_array(g, u, kStartWork);
  *g.ranf_arr_ptr = g.ranf_arr_started;
}

void ranf_start(GeneratorRef g, unsigned int x) {
  const unsigned int seed = x & 0x3FFFFFFFu;
  for (const LaggedStart& s : lagged_starts.starts) {
    if (s.used && s.seed == seed) {
      std::copy(s.ran_u.begin(), s.ran_u.end(), g.ran_u);
      *g.ranf_arr_ptr = g.ranf_arr_started;
      return;
    }
  }
  ranf_start_computed(g, x);
  LaggedStart& s = lagged_starts.take();
  s.seed = seed;
  std::copy(g.ran_u, g.ran_u + kLaggedLong, s.ran_u.begin());
}

double ranf_arr_cycle(GeneratorRef g) {
  if (*g.ranf_arr_ptr == g.ranf_arr_dummy) ranf_start(g, 314159u);
  ranf_array(g, g.ranf_arr_buf, kCycleQuality);
  g.ranf_arr_buf[kLaggedLong] = -1.0;
  *g.ranf_arr_ptr = g.ranf_arr_buf + 1;
  return g.ranf_arr_buf[0];
}

double ran1(GeneratorRef g) {
  GeneratorInternals& in = *g.in;
  if (in.ran1_pos >= kRan1Block) {
    ranf_array(g, in.ran1_buf.data(), kRan1Block);
    in.ran1_pos = 0;
  }
  return in.ran1_buf[static_cast<std::size_t>(in.ran1_pos++)];
}

namespace {

// Jumping the lagged-Fibonacci generator ahead. Its values are multiples of
// 2^-52 in [0, 1) and mod 1 of their sums is exact, so the sequence is the
// additive recurrence x(j) = x(j-100) + x(j-37) modulo 2^52 on integers. The
// state k values on, x(t+k+m) for m < 100, is sum_i c_i x(t+m+i), where
// sum_i c_i z^i = z^k mod (z^100 - z^63 - 1): the polynomial is raised to
// the k-th power by repeated squaring (the standard jump-ahead of a linear
// recurrence), so a jump costs log2(k) products of two polynomials of degree
// below 100 instead of k values.
constexpr std::uint64_t kLatticeMask = (std::uint64_t{1} << 52) - 1;
constexpr double kLattice = 4503599627370496.0;  // 2^52
using JumpPolynomial = std::array<std::uint64_t, kLaggedLong>;

// a * b mod (z^100 - z^63 - 1); coefficients wrap modulo 2^64, a multiple of
// 2^52, so they are right modulo 2^52.
JumpPolynomial jump_product(const JumpPolynomial& a, const JumpPolynomial& b) {
  constexpr std::size_t kLong = kLaggedLong, kShort = kLaggedShort, kWide = kStartWork;
  std::array<std::uint64_t, kWide> wide{};
  for (std::size_t i = 0; i < kLong; ++i) {
    if (a[i] == 0) continue;
    for (std::size_t j = 0; j < kLong; ++j) wide[i + j] += a[i] * b[j];
  }
  // z^d = z^(d-37) + z^(d-100) for d >= 100.
  for (std::size_t d = kWide - 1; d >= kLong; --d) {
    wide[d - kShort] += wide[d];
    wide[d - kLong] += wide[d];
  }
  JumpPolynomial out;
  std::copy(wide.begin(), wide.begin() + kLaggedLong, out.begin());
  return out;
}

// Whether ran_u holds what the generator itself leaves there: multiples of
// 2^-52 in [0, 1). A host may have written anything into the exported array.
bool on_lattice(const double* u) {
  for (int i = 0; i < kLaggedLong; ++i) {
    const double scaled = u[i] * kLattice;
    if (!(u[i] >= 0.0 && u[i] < 1.0) || scaled != std::floor(scaled)) return false;
  }
  return true;
}

// ran_u moved on by k values, as ranf_array calls of k values in all would.
void jump_lagged(GeneratorRef g, unsigned long long k) {
  JumpPolynomial power{};
  power[0] = 1;
  int bit = 63;
  while (bit >= 0 && ((k >> bit) & 1u) == 0) --bit;
  for (; bit >= 0; --bit) {
    power = jump_product(power, power);
    if (((k >> bit) & 1u) != 0) {
      // Times z: one place up, z^100 folded back as z^63 + 1.
      const std::uint64_t top = power.back();
      std::copy_backward(power.begin(), power.end() - 1, power.end());
      power[0] = top;
      power[kLagGap] += top;
    }
  }
  // x(t) .. x(t+198): the state and the next 99 values.
  constexpr std::size_t kLong = kLaggedLong, kShort = kLaggedShort, kWide = kStartWork;
  std::array<std::uint64_t, kWide> x{};
  for (std::size_t i = 0; i < kLong; ++i) {
    x[i] = static_cast<std::uint64_t>(g.ran_u[i] * kLattice);
  }
  for (std::size_t j = kLong; j < kWide; ++j) x[j] = (x[j - kLong] + x[j - kShort]) & kLatticeMask;
  for (std::size_t m = 0; m < kLong; ++m) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < kLong; ++i) v += power[i] * x[m + i];
    g.ran_u[m] = static_cast<double>(v & kLatticeMask) / kLattice;
  }
}

// Refills passed over without a look before a jump pays for itself.
constexpr long long kJumpRefills = 64;

}  // namespace

int skip_ran1(GeneratorRef g, long long count) {
  GeneratorInternals& in = *g.in;
  if (count <= 0) return 0;
  // What is left in the buffer first.
  const long long left = in.ran1_pos >= kRan1Block ? 0 : kRan1Block - in.ran1_pos;
  if (count <= left) {
    in.ran1_pos += static_cast<int>(count);
    return 0;
  }
  count -= left;
  // Refilled where ran1 would refill: at the draw after the buffer's last.
  // Only the last refill's values stay in the buffer; the ones before it
  // only move ran_u on.
  long long refills = (count + kRan1Block - 1) / kRan1Block;
  const int last = static_cast<int>(count - (refills - 1) * kRan1Block);
  if (refills - 1 >= kJumpRefills && on_lattice(g.ran_u)) {
    jump_lagged(g, static_cast<unsigned long long>(refills - 1) * kRan1Block);
    refills = 1;
  }
  const auto computed = static_cast<int>(refills);
  for (; refills > 0; --refills) ranf_array(g, in.ran1_buf.data(), kRan1Block);
  in.ran1_pos = last;
  return computed;
}

unsigned int ran2(GeneratorRef g) {
  const double u = ran1(g);
  const auto wide = static_cast<std::int64_t>(std::floor(u * static_cast<double>(*g.maxint)));
  return static_cast<unsigned int>(static_cast<std::uint64_t>(wide) & 0xFFFFFFFFu);
}

void ran2_fill(GeneratorRef g, std::uint32_t* out, std::size_t count) {
  GeneratorInternals& in = *g.in;
  const auto scale = static_cast<double>(*g.maxint);
  while (count > 0) {
    if (in.ran1_pos >= kRan1Block) {
      ranf_array(g, in.ran1_buf.data(), kRan1Block);
      in.ran1_pos = 0;
    }
    const std::size_t take = std::min(count, static_cast<std::size_t>(kRan1Block - in.ran1_pos));
    const double* from = in.ran1_buf.data() + in.ran1_pos;
    // The values are in [0, 1) and maxint is unsigned: the products are not
    // negative, so truncation is their floor, without a call of floor each.
    for (std::size_t i = 0; i < take; ++i) {
      const auto wide = static_cast<std::int64_t>(from[i] * scale);
      out[i] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide) & 0xFFFFFFFFu);
    }
    in.ran1_pos += static_cast<int>(take);
    out += take;
    count -= take;
  }
}

unsigned int ranint(GeneratorRef g, int n) {
  const unsigned int v = ran2(g);
  const auto m = static_cast<unsigned int>(n);
  return m == 0 ? 0u : v % m;
}

// ---- MT19937 ----

void init_genrand(GeneratorRef g, unsigned int s) {
  unsigned int* mt = g.mt;
  mt[0] = s;
  for (unsigned int i = 1; i < kMtWords; ++i) {
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
  }
  g.in->mt_index = kMtWords;
}

void init_by_array_computed(GeneratorRef g, const unsigned int* key, int len) {
  init_genrand(g, 19650218u);
  unsigned int* mt = g.mt;
  int i = 1;
  int j = 0;
  for (int k = kMtWords > len ? kMtWords : len; k > 0; --k) {
    const unsigned int word = len > 0 ? key[j] : 0u;
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + word +
            static_cast<unsigned int>(j);
    ++i;
    ++j;
    if (i >= kMtWords) {
      mt[0] = mt[kMtWords - 1];
      i = 1;
    }
    if (j >= len) j = 0;
  }
  for (int k = kMtWords - 1; k > 0; --k) {
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<unsigned int>(i);
    ++i;
    if (i >= kMtWords) {
      mt[0] = mt[kMtWords - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;
}

void init_by_array(GeneratorRef g, const unsigned int* key, int len) {
  // A key in the state it seeds changes as it is read: computed as it is.
  if (len != 4 || points_into<unsigned int>(key, g.mt, kMtWords)) {
    init_by_array_computed(g, key, len);
    return;
  }
  const std::array<unsigned int, 4> wanted = {key[0], key[1], key[2], key[3]};
  for (const KeyedStart& s : keyed_starts.starts) {
    if (s.used && s.key == wanted) {
      std::copy(s.mt.begin(), s.mt.end(), g.mt);
      g.in->mt_index = kMtWords;  // as init_genrand leaves it
      return;
    }
  }
  init_by_array_computed(g, key, len);
  KeyedStart& s = keyed_starts.take();
  s.key = wanted;
  std::copy(g.mt, g.mt + kMtWords, s.mt.begin());
}

void sgenrand(GeneratorRef g, unsigned int s) {
  for (int i = 0; i < kMtWords; ++i) {
    g.mt[i] = (s & 0xFFFF0000u) | ((69069u * s + 1u) >> 16);
    s = (69069u * (69069u * s + 1u) + 1u) % 82376621u;
  }
}

double ranb(GeneratorRef g) {
  GeneratorInternals& in = *g.in;
  if (in.mt_index >= kMtWords) {
    if (in.mt_index == kMtWords + 1) sgenrand(g, static_cast<unsigned int>(in.seed));
    mt_regenerate(g.mt);
    in.mt_index = 0;
  }
  const unsigned int y = temper(g.mt[in.mt_index++]);
  return std::ldexp(static_cast<double>(y), *g.negmaxbits);
}

// ---- Subtractive generator ----

double ranc(GeneratorRef g) {
  GeneratorInternals& in = *g.in;
  int* table = in.ranc_table.data();
  if (in.ranc_ready == 0) {
    in.ranc_ready = 1;
    // In 64 bits, so that the smallest seed has a magnitude too.
    const std::int64_t seed_magnitude = std::llabs(static_cast<std::int64_t>(in.seed));
    int mj = static_cast<int>(std::llabs(kMseed - seed_magnitude) % kMbig);
    table[55] = mj;
    int mk = 1;
    for (int i = 1; i <= 54; ++i) {
      const int ii = (21 * i) % 55;
      table[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += kMbig;
      mj = table[ii];
    }
    for (int round = 0; round < 4; ++round) {
      for (int i = 1; i <= 55; ++i) {
        table[i] -= table[1 + (i + 30) % 55];
        if (table[i] < 0) table[i] += kMbig;
      }
    }
    in.ranc_next = 1;
    in.ranc_nextp = 32;
  } else {
    if (++in.ranc_next == 56) in.ranc_next = 1;
    if (++in.ranc_nextp == 56) in.ranc_nextp = 1;
  }
  int mj = table[in.ranc_next] - table[in.ranc_nextp];
  if (mj < 0) mj += kMbig;
  table[in.ranc_next] = mj;
  return mj * kFac;
}

// ---- Normal deviates ----

double rnorm(GeneratorRef g, double mean, double sd) {
  GeneratorInternals& in = *g.in;
  if (in.rnorm_ready != 0) {
    in.rnorm_ready = 0;
    return mean + sd * in.rnorm_saved;
  }
  double w1 = 0.0;
  double w2 = 0.0;
  double radius2 = 0.0;
  do {
    w1 = 2.0 * ran1(g) - 1.0;
    w2 = 2.0 * ran1(g) - 1.0;
    radius2 = w1 * w1 + w2 * w2;
  } while (radius2 >= 1.0 || radius2 == 0.0);
  const double f = std::sqrt(-2.0 * std::log(radius2) / radius2);
  in.rnorm_saved = w1 * f;
  in.rnorm_ready = 1;
  return mean + sd * w2 * f;
}

double normdist(double mean, double sd, double x) {
  const double d = x - mean;
  // 2.50663 as the library has always used it, not the full square root of 2 pi.
  return std::exp(-(d * d) / (2.0 * sd * sd)) * (1.0 / (sd * 2.50663));
}

void bitsinunsignedlong(GeneratorRef g) {
  *g.maxbits = 32;
  *g.negmaxbits = -32;
}

}  // namespace talvo
