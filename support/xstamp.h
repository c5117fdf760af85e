/*
 * Prints labelled time stamps to standard error when the environment asks.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
/* Only differences between stamps mean anything: steady_clock's epoch is unspecified. */
inline void xstamp(const char* what) {
  if (std::getenv("TALVO_X_TIME")) std::fprintf(stderr, "T %.5f %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(), what);
}
