// The formatter against the C library's snprintf on typical log lines (same format, same buffer).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "../core/tarn-str.h"  // benchmarks see only the public include/ folder

namespace {

// Both formatters get the same 4096-byte buffer, and every line below is at most about a hundred
// characters, so neither call truncates and both do the full work.
constexpr int kSize = 4096;

// For snprintf this line prints "1092004D:1765531200 ": 4242 is 0x1092, 77 is 0x4D padded to four
// digits, and %.0f prints the double with no fraction.
void Prefix_Str(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    // DoNotOptimize keeps the returned length alive and ClobberMemory makes the buffer's writes
    // count, so the compiler can neither drop the call nor hoist it out of the loop.
    benchmark::DoNotOptimize(Str_Format(buffer, kSize, "%04X%04X:%.0f ", 4242u, 77u, 1765531200.0));
    benchmark::ClobberMemory();
  }
}
void Prefix_Snprintf(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buffer, kSize, "%04X%04X:%.0f ", 4242u, 77u, 1765531200.0));
    benchmark::ClobberMemory();
  }
}

void MemoryLine_Str(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Str_Format(buffer, kSize, "Memory Tracking: 0X%08X Allocation [%dB / %s @ Line %d]\n",
                                        0x55AA1234u, 4096, "engine/velloc_driver.cpp", 1234));
    benchmark::ClobberMemory();
  }
}
void MemoryLine_Snprintf(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buffer, kSize, "Memory Tracking: 0X%08X Allocation [%dB / %s @ Line %d]\n",
                                      0x55AA1234u, 4096, "engine/velloc_driver.cpp", 1234));
    benchmark::ClobberMemory();
  }
}

void RequestLine_Str(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    // Identical to the snprintf format below except that the 64-bit count is %I64d here and %lld
    // there; %-8s pads "text" to eight columns on the right and %5.1f gives " 99.5".
    benchmark::DoNotOptimize(Str_Format(buffer, kSize, "Request %s: status %d, %I64d bytes in %.3f s (%-8s|%5.1f%%)\n",
                                        "https://example.test/index.html?q=1", 200, 123456789LL, 0.25,
                                        "text", 99.5));
    benchmark::ClobberMemory();
  }
}
void RequestLine_Snprintf(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buffer, kSize, "Request %s: status %d, %lld bytes in %.3f s (%-8s|%5.1f%%)\n",
                                      "https://example.test/index.html?q=1", 200, 123456789LL, 0.25,
                                      "text", 99.5));
    benchmark::ClobberMemory();
  }
}

// Not comparable with snprintf (it has no UTF-16 input); shown for its own cost.
void WideTextLine_Str(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Str_Format(buffer, kSize, "Error: %!s\n", u"Unable to open the file /tmp/caf\u00E9/page.png"));
    benchmark::ClobberMemory();
  }
}

void Float_Str(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    // For snprintf this gives "3.141593 0.00 123457 6.020000e+23", so each float conversion,
    // rounding included, is exercised.
    benchmark::DoNotOptimize(Str_Format(buffer, kSize, "%f %.2f %g %e", 3.14159265358979, 1e-7, 123456.789, 6.02e23));
    benchmark::ClobberMemory();
  }
}
void Float_Snprintf(benchmark::State& state) {
  char buffer[kSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(buffer, kSize, "%f %.2f %g %e", 3.14159265358979, 1e-7, 123456.789, 6.02e23));
    benchmark::ClobberMemory();
  }
}

// Each Str_Format benchmark sits next to its snprintf twin, so the report shows them side by side;
// the wide-text case has no twin.
BENCHMARK(Prefix_Str);
BENCHMARK(Prefix_Snprintf);
BENCHMARK(MemoryLine_Str);
BENCHMARK(MemoryLine_Snprintf);
BENCHMARK(RequestLine_Str);
BENCHMARK(RequestLine_Snprintf);
BENCHMARK(WideTextLine_Str);
BENCHMARK(Float_Str);
BENCHMARK(Float_Snprintf);

}  // namespace

// Defines main, which reads the library's command-line flags and runs every benchmark registered
// above.
BENCHMARK_MAIN();
