// Dot products of one query with many stored vectors, on the widest SIMD
// instructions the CPU offers at run time. Every path gives bit-equal
// scores: each lane holds one vector's running sum, added in index order
// from +0, a multiply and then an add, never fused.
#pragma once

#include "semantic_search/semantic_search.h"

#include <span>
#include <vector>

namespace semantic_search {

enum class ScoringPath { Sse, Avx2, Avx512 };

// The paths this CPU and system can run, narrowest first; Sse always.
std::vector<ScoringPath> runnable_scoring_paths();

// The last of `runnable_scoring_paths`, found once.
ScoringPath widest_scoring_path();

// scores[k] = the dot product of `query` and vectors[k].second, for vectors
// of the query's length (the caller checks); `path` must be runnable.
void score_vectors(ScoringPath path, std::span<float const> query, AssetVectors const& vectors, std::span<float> scores);

}  // namespace semantic_search
