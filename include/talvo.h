/*
 * talvo.h - the public interface of the TALVO library.
 *
 * Ordered-subset case-control association analysis with a quantitative
 * covariate. Everything the shared library exports is declared here; nothing
 * else leaves it. Plain (C-linkage) names: the analysis entries, the exact
 * test and the numerical routines. C++ names: the input routines, the classes
 * Random and Perm and the shuffle routines.
 *
 * Conventions: the numerical routines index arrays from 1 unless a comment
 * says otherwise; every argument of TALVO and fexact is passed by address.
 */
#ifndef TALVO_H
#define TALVO_H

#include <cstddef>
#include <cstdint>

#define TALVO_API __attribute__((visibility("default")))

/* ======================================================================
 * Hosts: output routing and progress
 * ====================================================================== */
extern "C" {

/* Where the library's messages and progress go. Every field may be null.
 * write: one message. stream is 1 for what would go to standard output and
 *   2 for standard error; is_error is 1 for error and warning texts (never
 *   to be silenced by a host) and 0 for progress chatter. text holds len
 *   bytes, not NUL-terminated.
 * progress: called by the analysis after each marker and during permutation
 *   runs, on the caller's thread. */
typedef struct talvo_host {
  void (*write)(void* ctx, int stream, int is_error, const char* text, size_t len);
  void (*progress)(void* ctx, int markers_done, int markers_total, long long replicates_done,
                   long long replicates_total);
  void* ctx;
} talvo_host;

/* Routes every later message of the library through *host (copied); null
 * restores standard output and standard error. Process-wide. */
TALVO_API void talvo_set_host(const talvo_host* host);

/* Makes Random::init read its seed file from path instead of "randkem.txt" in
 * the current directory; null restores that default. The path is copied.
 * Process-wide. */
TALVO_API void talvo_set_seed_file(const char* path);

} /* extern "C" */

/* ======================================================================
 * Analysis driver
 * ====================================================================== */
/* @@driver@@ */

/* ======================================================================
 * Input files
 * ====================================================================== */
/* @@input@@ */

/* ======================================================================
 * Numerical routines
 * ====================================================================== */
/* @@numeric@@ */

/* ======================================================================
 * Exact test
 * ====================================================================== */
/* @@exact@@ */

/* ======================================================================
 * Random numbers and permutations
 * ====================================================================== */
/* @@random@@ */

#endif /* TALVO_H */
