// The exported class Random: every static acts on the one process-wide
// generator, whose exported pieces are defined here.
#include "random/random.h"
#include "support/sink.h"

// MT19937's state words: zero at load, and unusable until a seeding fills them, which mt_index
// tracks in process_internals.
unsigned int Random::mt[talvo::kMtWords];
// With ran2's range of 0 to maxint - 1, the load value 1 lets it yield only 0 until a seeding
// raises maxint.
unsigned int Random::maxint = 1;
int Random::maxbits = 0;
int Random::negmaxbits = 0;

double ran_u[talvo::kLaggedLong];
double ranf_arr_buf[talvo::kCycleQuality];
double ranf_arr_dummy = -1.0;
double ranf_arr_started = -1.0;
// The address, not the value -1.0, marks a generator that was never started, so a copy must point
// at its own sentinel.
double* ranf_arr_ptr = &ranf_arr_dummy;
unsigned int init_key[4];

namespace talvo {

namespace {
// constinit makes the compiler refuse any run-time initialiser, so these values are in place
// before constructors of globals in any file run.
constinit GeneratorInternals process_internals;
}  // namespace

GeneratorRef process_generator() {
  // The initialisers follow GeneratorRef's field order. Neighbours share pointer types, so
  // swapping two of them would still compile and mix up the state.
  return GeneratorRef{ran_u,
                      ranf_arr_buf,
                      &ranf_arr_dummy,
                      &ranf_arr_started,
                      &ranf_arr_ptr,
                      Random::mt,
                      &Random::maxint,
                      &Random::maxbits,
                      &Random::negmaxbits,
                      init_key,
                      &process_internals};
}

}  // namespace talvo

using talvo::process_generator;

// Making or destroying a Random neither seeds nor writes the seed file; init and bye must be
// called for that.
Random::Random() = default;
Random::~Random() = default;

double Random::ran1() {
  return talvo::ran1(process_generator());
}
unsigned int Random::ran2() {
  return talvo::ran2(process_generator());
}
unsigned int Random::ranint(int n) {
  return talvo::ranint(process_generator(), n);
}
double Random::ranb() {
  return talvo::ranb(process_generator());
}
double Random::ranc() {
  return talvo::ranc(process_generator());
}
double Random::rnorm(double mean, double sd) {
  return talvo::rnorm(process_generator(), mean, sd);
}
double Random::normdist(double mean, double sd, double x) {
  return talvo::normdist(mean, sd, x);
}
void Random::ranf_array(double* aa, int n) {
  talvo::ranf_array(process_generator(), aa, n);
}
void Random::ranf_start(unsigned int x) {
  talvo::ranf_start(process_generator(), x);
}
double Random::ranf_arr_cycle() {
  return talvo::ranf_arr_cycle(process_generator());
}
void Random::init_genrand(unsigned long s) {
  // Where unsigned long has 64 bits, the cast keeps the low 32: 4294967297 seeds like 1.
  talvo::init_genrand(process_generator(), static_cast<unsigned int>(s));
}
void Random::init_by_array(unsigned int* key, int len) {
  talvo::init_by_array(process_generator(), key, len);
}
void Random::sgenrand(unsigned long s) {
  talvo::sgenrand(process_generator(), static_cast<unsigned int>(s));
}
void Random::bitsinunsignedlong() {
  talvo::bitsinunsignedlong(process_generator());
}

// The seeding members that can meet the word-size guard end the process on
// its stop, as their contract says; the core (talvo::random_init) throws.
void Random::init() {
  talvo::exit_on_stop([] { talvo::random_init(process_generator()); });
}
void Random::bye() {
  talvo::random_bye(process_generator());
}
void Random::setseed(unsigned int s) {
  // A seed of 0 leads into random_init, hence the guard. While an earlier seed is in force, the
  // call changes seed and ran2's scale but re-seeds nothing, until clearseed.
  talvo::exit_on_stop([s] { talvo::random_setseed(process_generator(), s); });
}
int Random::testseed() {
  return talvo::exit_on_stop([] { return talvo::random_testseed(process_generator()); });
}
void Random::clearseed() {
  talvo::random_clearseed(process_generator());
}
unsigned int Random::shuffle_seed(unsigned int x) {
  return talvo::shuffle_seed(x);
}
