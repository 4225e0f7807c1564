// Scoring stored vectors against a query on SSE, AVX2 or AVX-512.
//
// A score is a sum in index order, in f32, so the wide paths cannot split a
// vector across lanes. Instead every lane follows one vector: four values of
// each vector are loaded side by side and transposed within each 128-bit
// lane, so that one register holds value i of four (SSE), eight (AVX2) or
// sixteen (AVX-512) vectors. A lane's sum is a chain of dependent adds, so
// each path runs two such groups at once to hide the add latency; wider
// registers give more chains per instruction and fewer shuffles per value,
// which keeps the scoring at the speed memory delivers the vectors.
//
// This file is built with -ffp-contract=off; the wide kernels use
// function-level targets, so the rest of the program runs on any x86-64.
#include "semantic_search/vector_scoring.h"

#include <immintrin.h>

#include <algorithm>

namespace semantic_search {
namespace {

// Vectors per group of one register, groups per pass.
constexpr size_t GROUPS = 2;
constexpr size_t SSE_BLOCK = 4 * GROUPS;
constexpr size_t AVX2_BLOCK = 8 * GROUPS;
constexpr size_t AVX512_BLOCK = 16 * GROUPS;

float dot(float const* query, float const* vector, size_t length) {
    float sum = 0.0f;
    for (size_t i = 0; i < length; ++i) sum += query[i] * vector[i];
    return sum;
}

// Eight dot products at once, for lengths that are no multiple of 4.
void dot8(float const* __restrict query, float const* const* rows, float const* const* /*next*/, size_t length,
          float* out) {
    float sums[8] = {};
    for (size_t i = 0; i < length; ++i) {
        float const q = query[i];
        for (size_t k = 0; k < 8; ++k) sums[k] += q * rows[k][i];
    }
    for (size_t k = 0; k < 8; ++k) out[k] = sums[k];
}

// The vectors of one block are read side by side, each a short stream of
// its own, which the hardware prefetcher takes too long to pick up; so while
// a block is scored, the next one is fetched, one cache line per vector
// for each line read.
constexpr size_t VALUES_PER_LINE = 64 / sizeof(float);
inline void prefetch_line(float const* const* next, size_t count, size_t at) {
    for (size_t k = 0; k < count; ++k) _mm_prefetch(reinterpret_cast<char const*>(next[k] + at), _MM_HINT_T0);
}

// The kernels below take SSE_BLOCK, AVX2_BLOCK or AVX512_BLOCK rows whose
// `length` is a multiple of 4, and write one score per row.

void dot_sse(float const* query, float const* const* rows, float const* const* next, size_t length, float* out) {
    __m128 sums[GROUPS];
    for (auto& sum : sums) sum = _mm_setzero_ps();
    for (size_t i = 0; i < length; i += 4) {
        if (i % VALUES_PER_LINE == 0) prefetch_line(next, SSE_BLOCK, i);
        __m128 const q0 = _mm_set1_ps(query[i]);
        __m128 const q1 = _mm_set1_ps(query[i + 1]);
        __m128 const q2 = _mm_set1_ps(query[i + 2]);
        __m128 const q3 = _mm_set1_ps(query[i + 3]);
        for (size_t g = 0; g < GROUPS; ++g) {
            float const* const* r = rows + g * 4;
            __m128 c0 = _mm_loadu_ps(r[0] + i);
            __m128 c1 = _mm_loadu_ps(r[1] + i);
            __m128 c2 = _mm_loadu_ps(r[2] + i);
            __m128 c3 = _mm_loadu_ps(r[3] + i);
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c0 now holds value i of the four vectors
            __m128 sum = sums[g];
            sum = _mm_add_ps(sum, _mm_mul_ps(q0, c0));
            sum = _mm_add_ps(sum, _mm_mul_ps(q1, c1));
            sum = _mm_add_ps(sum, _mm_mul_ps(q2, c2));
            sum = _mm_add_ps(sum, _mm_mul_ps(q3, c3));
            sums[g] = sum;
        }
    }
    for (size_t g = 0; g < GROUPS; ++g) _mm_storeu_ps(out + g * 4, sums[g]);
}

// Lane j of 128-bit lane L holds a value of row j + 4L: rows 0-3 and 4-7.
__attribute__((target("avx2"))) void dot_avx2(float const* query, float const* const* rows,
                                               float const* const* next, size_t length, float* out) {
    __m256 sums[GROUPS];
    for (auto& sum : sums) sum = _mm256_setzero_ps();
    for (size_t i = 0; i < length; i += 4) {
        if (i % VALUES_PER_LINE == 0) prefetch_line(next, AVX2_BLOCK, i);
        __m256 const q0 = _mm256_set1_ps(query[i]);
        __m256 const q1 = _mm256_set1_ps(query[i + 1]);
        __m256 const q2 = _mm256_set1_ps(query[i + 2]);
        __m256 const q3 = _mm256_set1_ps(query[i + 3]);
        for (size_t g = 0; g < GROUPS; ++g) {
            float const* const* r = rows + g * 8;
            __m256 a[4];
            for (size_t j = 0; j < 4; ++j)
                a[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[j] + i)),
                                            _mm_loadu_ps(r[j + 4] + i), 1);
            // Values 0-1 and 2-3 of rows j, j + 1; then every second value of those.
            __m256 const t0 = _mm256_shuffle_ps(a[0], a[1], 0x44);
            __m256 const t1 = _mm256_shuffle_ps(a[0], a[1], 0xEE);
            __m256 const t2 = _mm256_shuffle_ps(a[2], a[3], 0x44);
            __m256 const t3 = _mm256_shuffle_ps(a[2], a[3], 0xEE);
            __m256 sum = sums[g];
            sum = _mm256_add_ps(sum, _mm256_mul_ps(q0, _mm256_shuffle_ps(t0, t2, 0x88)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(q1, _mm256_shuffle_ps(t0, t2, 0xDD)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(q2, _mm256_shuffle_ps(t1, t3, 0x88)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(q3, _mm256_shuffle_ps(t1, t3, 0xDD)));
            sums[g] = sum;
        }
    }
    for (size_t g = 0; g < GROUPS; ++g) _mm256_storeu_ps(out + g * 8, sums[g]);
}

// Lane j of 128-bit lane L holds a value of row j + 4L: rows 0-3, 4-7, 8-11, 12-15.
__attribute__((target("avx512f"))) void dot_avx512(float const* query, float const* const* rows,
                                                    float const* const* next, size_t length, float* out) {
    __m512 sums[GROUPS];
    for (auto& sum : sums) sum = _mm512_setzero_ps();
    for (size_t i = 0; i < length; i += 4) {
        if (i % VALUES_PER_LINE == 0) prefetch_line(next, AVX512_BLOCK, i);
        __m512 const q0 = _mm512_set1_ps(query[i]);
        __m512 const q1 = _mm512_set1_ps(query[i + 1]);
        __m512 const q2 = _mm512_set1_ps(query[i + 2]);
        __m512 const q3 = _mm512_set1_ps(query[i + 3]);
        for (size_t g = 0; g < GROUPS; ++g) {
            float const* const* r = rows + g * 16;
            __m512 a[4];
            for (size_t j = 0; j < 4; ++j) {
                __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(r[j] + i));
                v = _mm512_insertf32x4(v, _mm_loadu_ps(r[j + 4] + i), 1);
                v = _mm512_insertf32x4(v, _mm_loadu_ps(r[j + 8] + i), 2);
                a[j] = _mm512_insertf32x4(v, _mm_loadu_ps(r[j + 12] + i), 3);
            }
            // Values 0-1 and 2-3 of rows j, j + 1; then every second value of those.
            __m512 const t0 = _mm512_shuffle_ps(a[0], a[1], 0x44);
            __m512 const t1 = _mm512_shuffle_ps(a[0], a[1], 0xEE);
            __m512 const t2 = _mm512_shuffle_ps(a[2], a[3], 0x44);
            __m512 const t3 = _mm512_shuffle_ps(a[2], a[3], 0xEE);
            __m512 sum = sums[g];
            sum = _mm512_add_ps(sum, _mm512_mul_ps(q0, _mm512_shuffle_ps(t0, t2, 0x88)));
            sum = _mm512_add_ps(sum, _mm512_mul_ps(q1, _mm512_shuffle_ps(t0, t2, 0xDD)));
            sum = _mm512_add_ps(sum, _mm512_mul_ps(q2, _mm512_shuffle_ps(t1, t3, 0x88)));
            sum = _mm512_add_ps(sum, _mm512_mul_ps(q3, _mm512_shuffle_ps(t1, t3, 0xDD)));
            sums[g] = sum;
        }
    }
    for (size_t g = 0; g < GROUPS; ++g) _mm512_storeu_ps(out + g * 16, sums[g]);
}

using Kernel = void (*)(float const*, float const* const*, float const* const*, size_t, float*);

// Runs `kernel` over whole blocks of vectors from `begin`; the index after
// the last whole block.
template <size_t BLOCK>
size_t score_blocks(Kernel kernel, std::span<float const> query, AssetVectors const& vectors, size_t begin,
                    std::span<float> scores) {
    size_t i = begin;
    for (; i + BLOCK <= vectors.size(); i += BLOCK) {
        float const* rows[BLOCK];
        float const* next[BLOCK];  // the vectors after the block, or its last one
        for (size_t k = 0; k < BLOCK; ++k) {
            rows[k] = vectors[i + k].second.data();
            next[k] = vectors[std::min(i + BLOCK + k, vectors.size() - 1)].second.data();
        }
        kernel(query.data(), rows, next, query.size(), scores.data() + i);
    }
    return i;
}

}  // namespace

std::vector<ScoringPath> runnable_scoring_paths() {
    // The checks include the system's support for saving the wide registers.
    __builtin_cpu_init();
    std::vector<ScoringPath> paths { ScoringPath::Sse };
    if (__builtin_cpu_supports("avx2")) paths.push_back(ScoringPath::Avx2);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f")) paths.push_back(ScoringPath::Avx512);
    return paths;
}

ScoringPath widest_scoring_path() {
    static ScoringPath const widest = runnable_scoring_paths().back();
    return widest;
}

void score_vectors(ScoringPath path, std::span<float const> query, AssetVectors const& vectors, std::span<float> scores) {
    size_t i = 0;
    // Narrower blocks take what the wider ones leave over.
    if (query.size() % 4 == 0) {
        if (path == ScoringPath::Avx512) i = score_blocks<AVX512_BLOCK>(dot_avx512, query, vectors, i, scores);
        if (path != ScoringPath::Sse) i = score_blocks<AVX2_BLOCK>(dot_avx2, query, vectors, i, scores);
        i = score_blocks<SSE_BLOCK>(dot_sse, query, vectors, i, scores);
    }
    i = score_blocks<8>(dot8, query, vectors, i, scores);
    for (; i < vectors.size(); ++i) scores[i] = dot(query.data(), vectors[i].second.data(), query.size());
}

}  // namespace semantic_search
