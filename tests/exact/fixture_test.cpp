#include <gtest/gtest.h>
#include <chrono>
#include <random>
#include "tests/exact/capture.h"
using namespace exact_test;
TEST(Speed, Big) {
  std::mt19937 g(5);
  for (int total : {15, 30, 40, 60}) {
    std::vector<double> cells(30, 0);
    std::discrete_distribution<int> pick({1,4,1,9,2,1,1,3,1,1,5,1,2,1,1,7,1,1,1,2,1,1,3,1,1,1,2,4,1,1});
    for (int i = 0; i < total; ++i) cells[pick(g)] += 1;
    auto t0 = std::chrono::steady_clock::now();
    Capture cap;
    Result r = run(5, 6, cells, 20000000);
    auto t1 = std::chrono::steady_clock::now();
    for (double x : cells) { printf("%g,", x); } printf("\n"); printf("total %d p %.17g  %.3f s %s\n", total, r.p_value, std::chrono::duration<double>(t1-t0).count(), cap.out.c_str());
  }
}
