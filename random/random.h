// The generator core behind the all-static class Random: one value type that
// holds a whole generator (lagged-Fibonacci state and buffers, MT19937,
// subtractive generator, normal-deviate cache, seeding state) and the
// operations on it. Random's statics act on the process-wide instance, whose
// exported pieces (Random::mt, ran_u, init_key, ...) are the very storage it
// uses; the core can create, copy and advance instances of its own, e.g. one
// per task, and draws from a copy exactly what the original would draw.
// Internal to the library.
#ifndef TALVO_RANDOM_RANDOM_H
#define TALVO_RANDOM_RANDOM_H

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "talvo.h"

namespace talvo {

static_assert(sizeof(unsigned int) * CHAR_BIT == 32, "the generators work on 32-bit words");

inline constexpr int kLaggedLong = 100;     // KK: the long lag, size of ran_u
inline constexpr int kLaggedShort = 37;     // LL: the short lag
inline constexpr int kCycleQuality = 1009;  // values per ranf_arr_cycle block
inline constexpr int kRan1Block = 624;      // values per refill of ran1's buffer
inline constexpr int kMtWords = 624;        // MT19937 N

// The part of a generator that has no exported name.
struct GeneratorInternals {
  int seed = 0;        // running seed (XOR-accumulated by the seeding)
  int mt_index = 625;  // 0..623 next word; 624 all used; 625 seed by sgenrand first
  std::array<double, kRan1Block> ran1_buf{};
  int ran1_pos = kRan1Block;         // kRan1Block: empty
  std::array<int, 56> ranc_table{};  // elements 1..55 used
  int ranc_next = 0;
  int ranc_nextp = 0;
  int ranc_ready = 0;
  double rnorm_saved = 0.0;
  int rnorm_ready = 0;
  int seed_set = 0;     // a caller-given seed is in force
  int keys_seeded = 0;  // inits that took four seed-file values (+1 after the fallback)
  int init_calls = 0;
  bool operator==(const GeneratorInternals&) const = default;
};

// A generator seen through pointers, so that one set of routines serves both
// the process-wide instance (scattered over exported names) and owned
// instances. Cheap to copy; it does not own anything.
struct GeneratorRef {
  double* ran_u;             // kLaggedLong values
  double* ranf_arr_buf;      // kCycleQuality values
  double* ranf_arr_dummy;    // sentinel: never started
  double* ranf_arr_started;  // sentinel: started, buffer empty
  double** ranf_arr_ptr;
  unsigned int* mt;  // kMtWords words
  unsigned int* maxint;
  int* maxbits;
  int* negmaxbits;
  unsigned int* init_key;  // 4 words
  GeneratorInternals* in;
};

// The process-wide generator: the state behind Random's statics.
GeneratorRef process_generator();

// A whole generator as a value, starting at the load values. Copies are deep
// (ranf_arr_ptr is carried over to the copy's own buffer or sentinels).
struct GeneratorState {
  std::array<double, kLaggedLong> ran_u{};
  std::array<double, kCycleQuality> ranf_arr_buf{};
  double ranf_arr_dummy = -1.0;
  double ranf_arr_started = -1.0;
  double* ranf_arr_ptr = &ranf_arr_dummy;
  std::array<unsigned int, kMtWords> mt{};
  unsigned int maxint = 1;
  int maxbits = 0;
  int negmaxbits = 0;
  std::array<unsigned int, 4> init_key{};
  GeneratorInternals in;

  GeneratorState() = default;
  GeneratorState(const GeneratorState& other);
  GeneratorState& operator=(const GeneratorState& other);
  // A snapshot of any generator, e.g. of process_generator().
  explicit GeneratorState(GeneratorRef from);

  GeneratorRef ref();
};

// Copies every part of one generator into another (ranf_arr_ptr rebased).
void copy_generator(GeneratorRef from, GeneratorRef to);
// Whether two generators are in the same state: every part equal and
// ranf_arr_ptr at the same place of each one's own storage.
bool same_generator(const GeneratorState& a, const GeneratorState& b);

// ---- Draws (Knuth's lagged-Fibonacci generator through ran1's buffer) ----
double ran1(GeneratorRef g);                 // [0, 1); 0.0 while never seeded
unsigned int ran2(GeneratorRef g);           // [0, maxint - 1]
unsigned int ranint(GeneratorRef g, int n);  // ran2 mod n (unsigned); n == 0 gives 0
// count calls of ran2 into out, the same values, a buffer's worth at a time.
void ran2_fill(GeneratorRef g, std::uint32_t* out, std::size_t count);
// Advances g exactly as count calls of ran1 (or of ran2, which draws one
// ran1 value each and changes nothing else) would, without the values; far
// skips jump the lagged-Fibonacci state ahead instead of running it.
// Returns the refills of ran1's buffer it computed (at most 64 + 1).
int skip_ran1(GeneratorRef g, long long count);

// Knuth, The Art of Computer Programming, Vol. 2, 3rd ed., section 3.6, the
// floating-point generator x(j) = (x(j-100) + x(j-37)) mod 1 with the 2002
// initialisation. ranf_array fills aa[0..n-1], n >= 100 (smaller n: nothing
// happens); ranf_start uses the low 30 bits of x.
void ranf_array(GeneratorRef g, double* aa, int n);
// The starts of the last two seeds of the calling thread are remembered and
// copied (each marker re-seeds); ranf_start_computed always computes.
void ranf_start(GeneratorRef g, unsigned int x);
void ranf_start_computed(GeneratorRef g, unsigned int x);
double ranf_arr_cycle(GeneratorRef g);

// ---- MT19937 (Matsumoto and Nishimura 1998, 2002 initialisation) ----
void init_genrand(GeneratorRef g, unsigned int s);
// len < 1: a zero key. Like ranf_start, remembers the last two keys of four
// words of the calling thread; init_by_array_computed always computes.
void init_by_array(GeneratorRef g, const unsigned int* key, int len);
void init_by_array_computed(GeneratorRef g, const unsigned int* key, int len);
// Forgets the starts the calling thread remembers (for tests).
void forget_remembered_starts();
void sgenrand(GeneratorRef g, unsigned int s);
double ranb(GeneratorRef g);

// ---- Others ----
double ranc(GeneratorRef g);  // Knuth's subtractive method, seeded once from seed
double rnorm(GeneratorRef g, double mean, double sd);  // polar method, one deviate cached
double normdist(double mean, double sd, double x);
void bitsinunsignedlong(GeneratorRef g);

// ---- Seeding ----

// The bijective seed scrambler: XOR with kSeedMask, reverse the 32 bits, move
// the sixteen 2-bit groups by kSeedGroupMove (group g goes to position
// kSeedGroupMove[g]; the two bits of a group keep their order).
inline constexpr unsigned int kSeedMask = 0xA5C3E10Fu;
inline constexpr std::array<int, 16> kSeedGroupMove = {11, 4, 14, 1, 8, 13, 2, 7,
                                                       15, 0, 10, 5, 3, 12, 9, 6};
// K of the entropy fallback and the band of eight bits of setseed's key.
inline constexpr unsigned int kFallbackConstant = 0x3C6EF372u;
inline constexpr unsigned int kSetseedBand = 0x000FF000u;  // bits 12..19
unsigned int shuffle_seed(unsigned int x);

// What the entropy fallback feeds on. time_s: calendar seconds; ms: the
// millisecond field of the UTC time; pid: the process id; address: the
// run-time address term (twice a stack address plus a code address).
struct Entropy {
  unsigned int time_s;
  unsigned int ms;
  unsigned int pid;
  unsigned int address;
};
Entropy gather_entropy();

// Random::init on g: reads the run's seed line, else the first line of
// seed_file_path() (at most 299 characters), runs the entropy fallback while
// no four-value line nor fallback has seeded the keys, re-seeds MT19937 and
// the lagged-Fibonacci generator. Throws Stop(1) after its message if the word is not 32 bits.
void random_init(GeneratorRef g, Entropy (*entropy)() = gather_entropy);
// Why the seed file that random_init would read does not seed the run
// (its first line holds fewer than four tokens, or it cannot be read):
// nothing when it does, when there is none, or when the run brings its own
// seed line.
std::optional<std::string> unused_seed_file();
// The word-size guard of random_init: message and Stop(1) unless bits is 32.
void check_word_size(int bits);
void random_setseed(GeneratorRef g, unsigned int s);  // may run random_init
int random_testseed(GeneratorRef g);
void random_clearseed(GeneratorRef g);
// Writes the seed file (seed_file_path()); eight draws of ran2 in any case.
void random_bye(GeneratorRef g);

// The seed of a stream apart from the generator behind Random: the four
// values of the run's seed line (or seed file) as random_init takes them into
// its key, or four words of entropy when there are not four values. Draws
// nothing from any generator.
std::array<unsigned int, 4> stream_seed();

}  // namespace talvo

#endif
