// Library-scope ranking of cached normalised 768-value vectors, next to one
// plain read of the same vectors (the memory-bandwidth floor), and the
// scoring alone on each SIMD path the CPU can run.
#include "semantic_search/semantic_search.h"
#include "semantic_search/vector_scoring.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

// Times ranking and scoring one query against 10,000 or 100,000 random vectors, beside a plain sum
// over the same floats. The vector sets come from a cache keyed by count, so the benchmarks share
// them and build each only once. All three report bytes by the same formula, which makes their
// throughputs directly comparable. Fixed seeds give the same sequence of draws on every run.
constexpr size_t DIMENSION = 768;
constexpr size_t LIMIT = 51;

// An empty entry means the set has not been built yet. References into a std::map stay valid when
// other keys are inserted, so a set already handed out survives a request for another count.
AssetVectors const& vectors_of(size_t count) {
    static std::map<size_t, AssetVectors> cache;
    auto& vectors = cache[count];
    if (vectors.empty()) {
        std::mt19937 engine(42);
        std::normal_distribution<float> normal;
        vectors.reserve(count);
        for (size_t id = 1; id <= count; ++id) {
            std::vector<float> v(DIMENSION);
            for (float& x : v) x = normal(engine);
            vectors.emplace_back(static_cast<int64_t>(id), semantic_search::normalized_query(v));
        }
    }
    return vectors;
}

// Returned without normalising: the ranking benchmark passes it on raw, while the scoring
// benchmark normalises it before its loop.
std::vector<float> query() {
    std::mt19937 engine(7);
    std::normal_distribution<float> normal;
    std::vector<float> q(DIMENSION);
    for (float& x : q) x = normal(engine);
    return q;
}

void BM_RankLibraryVectors(benchmark::State& state) {
    auto const& vectors = vectors_of(static_cast<size_t>(state.range(0)));
    auto q = query();
    for (auto _ : state) {
        auto ranked = semantic_search::rank_vectors(q, vectors, LIMIT);
        benchmark::DoNotOptimize(ranked);
    }
    // For 10,000 vectors one iteration counts 10,000 × 768 × 4 = 30,720,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vectors.size() * DIMENSION * sizeof(float)));
}

// Reads every value once with wide independent sums: as fast as memory allows.
void BM_PlainSumOfVectors(benchmark::State& state) {
    using Lanes = float __attribute__((vector_size(32)));
    auto const& vectors = vectors_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Two sums of eight floats each that do not depend on one another, so the CPU can overlap
        // their additions.
        Lanes a {}, b {};
        for (auto const& [id, v] : vectors) {
            float const* p = v.data();
            // The bound keeps both loads inside the vector. 768 values take 48 steps of 16 with
            // nothing left over; a length that is not a multiple of 16 would leave its tail
            // unread.
            for (size_t i = 0; i + 16 <= v.size(); i += 16) {
                Lanes x, y;
                // Copied rather than read through a Lanes pointer, because a vector's floats need
                // not have the 32-byte alignment that type expects.
                __builtin_memcpy(&x, p + i, sizeof x);
                __builtin_memcpy(&y, p + i + 8, sizeof y);
                a += x;
                b += y;
            }
        }
        Lanes total = a + b;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vectors.size() * DIMENSION * sizeof(float)));
}

// Arguments: the number of vectors, the path (0 SSE, 1 AVX2, 2 AVX-512).
void BM_ScoreVectorsOnPath(benchmark::State& state) {
    auto const& vectors = vectors_of(static_cast<size_t>(state.range(0)));
    auto const path = static_cast<semantic_search::ScoringPath>(state.range(1));
    auto paths = semantic_search::runnable_scoring_paths();
    // Checked before any scoring, since executing instructions the CPU lacks would kill the whole
    // benchmark process.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
        state.SkipWithError("this CPU cannot run the path");
        return;
    }
    auto q = semantic_search::normalized_query(query());
    // One slot per vector, allocated outside the loop and overwritten by each pass.
    std::vector<float> scores(vectors.size());
    for (auto _ : state) {
        semantic_search::score_vectors(path, q, vectors, scores);
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vectors.size() * DIMENSION * sizeof(float)));
}

}  // namespace

BENCHMARK(BM_RankLibraryVectors)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSumOfVectors)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreVectorsOnPath)->ArgsProduct({ { 10'000, 100'000 }, { 0, 1, 2 } })->Unit(benchmark::kMillisecond);
