// The benchmarks' entry. Pixel buffers get huge pages through the same
// allocation helper as in the program, and the allocator is tuned as the
// program tunes it, so that a benchmark meets the memory the program does.
#include "support/allocator_tuning.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    (void)support::tune_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
