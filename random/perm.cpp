// Permutation tables: a few random base permutations built once, and for any
// 32-bit index the composition of the base permutations its digits select.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "random/perm_core.h"
#include "support/sink.h"

namespace talvo {

namespace {

// Tables as Perm owns them: raw arrays, released by release_tables.
void release_tables(unsigned int** base, int members, unsigned int** scratch) {
  // Null rows are fine here, since delete[] on null does nothing. The scratch count is fixed, so
  // only the number of base rows has to be passed in.
  if (base != nullptr) {
    for (int i = 0; i < members; ++i) delete[] base[i];
    delete[] base;
  }
  if (scratch != nullptr) {
    for (int i = 0; i < kPermScratchArrays; ++i) delete[] scratch[i];
    delete[] scratch;
  }
}

// Owns freshly allocated tables until they are handed to a Perm.
struct Tables {
  unsigned int** base = nullptr;
  int members = 0;
  unsigned int** scratch = nullptr;

  // A negative member count becomes 0, which still gives a non-null base array with no rows.
  Tables(unsigned n, int members_wanted) : members(std::max(members_wanted, 0)) {
    base = new unsigned int*[static_cast<std::size_t>(members)]();
    scratch = new unsigned int*[kPermScratchArrays]();
    for (int i = 0; i < kPermScratchArrays; ++i) scratch[i] = new unsigned int[n];
    for (int i = 0; i < members; ++i) base[i] = new unsigned int[n];
  }
  ~Tables() { release_tables(base, members, scratch); }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;
};

// Applies b first, then a: a = {1,2,0} and b = {0,2,1} give c = {1,0,2}. c must not overlap a,
// whose entries are still read after earlier ones of c are written.
void multiply_into(unsigned n, const unsigned* a, const unsigned* b, unsigned* c) {
  for (unsigned i = 0; i < n; ++i) c[i] = a[b[i]];
}

[[noreturn]] void bail_out_digit(int digit) {
  std::string text;
  appendf(text, "Perm::newperm. representation[0] = %d ...bailing out.\n", digit);
  stop_saying(1, Channel::out, text);
}

}  // namespace

unsigned perm_capacity(const Perm& p) {
  return p.base != nullptr ? static_cast<unsigned>(p.n) : 0u;
}

void perm_rebuild(Perm& p, unsigned n, int members) {
  perm_rebuild(process_generator(), p, n, members);
}

namespace {
std::atomic<unsigned long long> table_generation{0};
}  // namespace

unsigned long long perm_generation() {
  return table_generation.load();
}

void perm_rebuild(GeneratorRef g, Perm& p, unsigned n, int members) {
  // One counter serves all tables, so rebuilding any Perm makes PermCache::prepare drop its
  // entries, even those composed from another Perm.
  table_generation.fetch_add(1);
  Tables t(n, members);
  std::vector<int> flags(n);
  const int draw_n = static_cast<int>(n);
  auto draw = [g, draw_n] { return ranint(g, draw_n); };
  // Each base permutation is the product of two drawn ones. The order of the draws decides which
  // tables a given generator state yields, so reordering them changes the results.
  for (int i = 0; i < t.members; ++i) {
    random_permutation(n, draw, flags.data(), t.scratch[0]);
    random_permutation(n, draw, flags.data(), t.scratch[1]);
    multiply_into(n, t.scratch[0], t.scratch[1], t.base[i]);
  }
  // The old tables go only once the new ones are complete, and before p.members, which gives their
  // row count, is overwritten.
  release_tables(p.base, p.base != nullptr ? std::max(p.members, 0) : 0, p.scratch);
  p.n = static_cast<int>(n);
  // Stored as passed, possibly negative, which is why code that counts rows clamps it.
  p.members = members;
  p.base = t.base;
  p.scratch = t.scratch;
  // p owns the arrays now; left set, these pointers would make ~Tables free them.
  t.base = nullptr;
  t.scratch = nullptr;
}

void perm_init(GeneratorRef g, Perm& p, int n, int members) {
  if (p.base != nullptr) return;
  perm_rebuild(g, p, static_cast<unsigned>(std::max(n, 0)), members);
}

unsigned perm_hash(unsigned a, unsigned b) {
  // Unsigned arithmetic, so the sum may wrap. For a = 10, b = 7: t = 10+5+2+1+0 = 18, 18 ^ 10 =
  // 24, and 24 % 7 = 3.
  const unsigned t = a + (a >> 1) + (a >> 2) + (a >> 3) + (a >> 4);
  return b == 0 ? 0u : (t ^ a) % b;
}

int perm_digits(unsigned a, int members, int* digits) {
  // The loop below would divide by zero for base 0 and never end for base 1.
  if (a == 0 || members < 2) {
    digits[0] = static_cast<int>(a);
    digits[1] = -1;
    return 1;
  }
  const auto m = static_cast<unsigned>(members);
  int i = 0;
  do {
    // With 4 members, 11 gives 3, then 2, so digits is {3, 2, -1} and 2 is returned. Base 2 needs
    // the most room: 32 digits and the end mark.
    digits[i++] = static_cast<int>(a % m);
    a /= m;
  } while (a != 0);
  digits[i] = -1;
  return i;
}

void perm_compose(const Perm& p, unsigned index, unsigned* out) {
  // Kept on the stack rather than in p.representation, so threads can share p.
  int digits[kPermDigitsMax];
  const int m = perm_digits(index, p.members, digits);
  // Checking the first digit is enough: with two or more members each digit is a remainder below
  // members, and otherwise there is only one digit.
  if (digits[0] < 0 || digits[0] >= p.members || p.base == nullptr) bail_out_digit(digits[0]);
  const unsigned n = perm_capacity(p);
  // The most significant digit is applied first. For index 11 with 4 members, base[2] is copied,
  // then each element is looked up in base[3].
  const unsigned* innermost = p.base[digits[m - 1]];
  std::copy(innermost, innermost + n, out);
  // One digit at a time: independent lookups into one base table, which
  // stays in the cache, instead of a chain through every table per element.
  for (int k = m - 2; k >= 0; --k) {
    const unsigned* base = p.base[digits[k]];
    // Works in place because each element depends only on its own old value.
    for (unsigned x = 0; x < n; ++x) out[x] = base[out[x]];
  }
}

std::unique_ptr<unsigned[]> newperm(Perm& p, unsigned index) {
  const unsigned n = perm_capacity(p);
  std::unique_ptr<unsigned[]> result(new unsigned[n]);
  // Writes p.representation, and from three digits on p.scratch too, so calls on one Perm must not
  // overlap.
  const int m = perm_digits(index, p.members, p.representation);
  const int* d = p.representation;
  if (d[0] < 0 || d[0] >= p.members || p.base == nullptr) bail_out_digit(d[0]);
  if (m == 1) {
    std::copy(p.base[d[0]], p.base[d[0]] + n, result.get());
  } else if (m == 2) {
    multiply_into(n, p.base[d[0]], p.base[d[1]], result.get());
  } else {
    // Products build up from the left, each into the next scratch array so that no input is
    // overwritten. With four digits, scratch[0] holds d0 d1, scratch[1] adds d2, and the result
    // adds d3; with three the loop is skipped.
    multiply_into(n, p.base[d[0]], p.base[d[1]], p.scratch[0]);
    for (int k = 2; k <= m - 2; ++k)
      multiply_into(n, p.scratch[k - 2], p.base[d[k]], p.scratch[k - 1]);
    multiply_into(n, p.scratch[m - 3], p.base[d[m - 1]], result.get());
  }
  return result;
}

}  // namespace talvo

Perm::Perm() = default;

Perm::~Perm() {
  talvo::release_tables(base, base != nullptr ? (members > 0 ? members : 0) : 0, scratch);
}

void Perm::init(int n_wanted, int members_wanted) {
  talvo::perm_init(talvo::process_generator(), *this, n_wanted, members_wanted);
}

unsigned int* Perm::newperm(unsigned int index) {
  // release() passes ownership to the caller, who must free the array with delete[].
  return talvo::exit_on_stop([&] { return talvo::newperm(*this, index).release(); });
}

void Perm::multiply(unsigned int* a, unsigned int* b, unsigned int* c) {
  talvo::multiply_into(static_cast<unsigned>(n > 0 ? n : 0), a, b, c);
}

unsigned int Perm::hash(unsigned int a, unsigned int b) {
  return talvo::perm_hash(a, b);
}

// digits needs room for up to 33 ints, the end mark included.
void Perm::representbase(unsigned int a, int* digits) {
  talvo::perm_digits(a, members, digits);
}

void Perm::display(unsigned int* p) {
  const int count = n > 0 ? n : 0;
  std::string line;
  for (int i = 1; i <= count; ++i) line += talvo::decimal(i) + ' ';
  line += '\n';
  talvo::say(line);
  line.clear();
  // Values are shown counting from 1, like the positions above them: {2,0,1} prints as 3 1 2.
  // Adding 1ll widens the sum, so the largest unsigned value does not wrap to 0.
  for (int i = 0; i < count; ++i) line += talvo::decimal(p[i] + 1ll) + ' ';
  line += '\n';
  talvo::say(line);
}

void Perm::displayall() {
  talvo::emitf(talvo::Channel::out, talvo::Kind::info,
               "Displaying all base permutations, N = %d:\n", n);
  const int count = base != nullptr ? members : 0;
  for (int i = 0; i < count; ++i) {
    talvo::emitf(talvo::Channel::out, talvo::Kind::info, "Base permutation %d:\n", i);
    display(base[i]);
  }
  std::vector<unsigned int> product(static_cast<std::size_t>(n > 0 ? n : 0));
  // Prints every ordered pair, as products depend on the order: 5 base permutations give 25
  // products.
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      multiply(base[i], base[j], product.data());
      talvo::say("#########\n");
      display(base[i]);
      talvo::say(" times \n");
      display(base[j]);
      talvo::say("equals\n");
      display(product.data());
    }
  }
}

int Perm::get_n() {
  return n;
}
int Perm::get_members() {
  return members;
}
