// Benchmarks run with the same allocator settings as the program, so their
// figures show what a user's run sees.
#include "support/huge_pages.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    support::restart_with_huge_pages(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
