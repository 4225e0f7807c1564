// Scoring stored embeddings against a query and ordering the result.
//
// Every score is a sum in index order, in f32, so that equal inputs always
// give bit-equal scores. To stay near memory speed anyway, the Library
// scoring runs eight vectors side by side: four values of four vectors
// are transposed so that each SIMD lane holds one vector's running sum,
// still added in index order (a multiply, then an add, never fused).
#include "semantic_search/semantic_search.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace {

constexpr float TINY_NORM = std::numeric_limits<float>::epsilon();  // 2^-23

char const* const DIMENSIONS_DIFFER = "embedding dimensions do not match";

// Orders floats by IEEE 754 total order when compared as signed integers.
int32_t total_order_key(float value) {
    auto bits = std::bit_cast<int32_t>(value);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

float norm_of(std::span<float const> values) {
    float sum = -0.0f;
    for (float v : values) sum += v * v;
    return std::sqrt(sum);
}

float dot(float const* query, float const* vector, size_t length) {
    float sum = 0.0f;
    for (size_t i = 0; i < length; ++i) sum += query[i] * vector[i];
    return sum;
}

// Eight dot products at once, for lengths that are no multiple of 4.
void dot8(float const* __restrict query, float const* const* rows, size_t length, float* out) {
    float const* __restrict r0 = rows[0];
    float const* __restrict r1 = rows[1];
    float const* __restrict r2 = rows[2];
    float const* __restrict r3 = rows[3];
    float const* __restrict r4 = rows[4];
    float const* __restrict r5 = rows[5];
    float const* __restrict r6 = rows[6];
    float const* __restrict r7 = rows[7];
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f, s7 = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        float const q = query[i];
        s0 += q * r0[i];
        s1 += q * r1[i];
        s2 += q * r2[i];
        s3 += q * r3[i];
        s4 += q * r4[i];
        s5 += q * r5[i];
        s6 += q * r6[i];
        s7 += q * r7[i];
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
    out[4] = s4;
    out[5] = s5;
    out[6] = s6;
    out[7] = s7;
}

// GROUPS x 4 dot products at once, one group of four lanes each; `length`
// is a multiple of 4. Two groups keep up with memory; more streams at once
// measured slower.
constexpr int GROUPS = 2;
void dot_groups(float const* query, float const* const* rows, size_t length, float* out) {
    __m128 sums[GROUPS];
    for (int g = 0; g < GROUPS; ++g) sums[g] = _mm_setzero_ps();
    for (size_t i = 0; i < length; i += 4) {
        __m128 const q0 = _mm_set1_ps(query[i]);
        __m128 const q1 = _mm_set1_ps(query[i + 1]);
        __m128 const q2 = _mm_set1_ps(query[i + 2]);
        __m128 const q3 = _mm_set1_ps(query[i + 3]);
        for (int g = 0; g < GROUPS; ++g) {
            __m128 c0 = _mm_loadu_ps(rows[g * 4] + i);
            __m128 c1 = _mm_loadu_ps(rows[g * 4 + 1] + i);
            __m128 c2 = _mm_loadu_ps(rows[g * 4 + 2] + i);
            __m128 c3 = _mm_loadu_ps(rows[g * 4 + 3] + i);
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c0 now holds value i of the four vectors
            __m128 sum = sums[g];
            sum = _mm_add_ps(sum, _mm_mul_ps(q0, c0));
            sum = _mm_add_ps(sum, _mm_mul_ps(q1, c1));
            sum = _mm_add_ps(sum, _mm_mul_ps(q2, c2));
            sum = _mm_add_ps(sum, _mm_mul_ps(q3, c3));
            sums[g] = sum;
        }
    }
    for (int g = 0; g < GROUPS; ++g) _mm_storeu_ps(out + g * 4, sums[g]);
}

}  // namespace

Result<std::vector<float>> decode_embedding_blob(std::span<uint8_t const> blob) {
    if (blob.size() % 4 != 0) return fail("embedding blob has invalid length");
    std::vector<float> values(blob.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t const* chunk = blob.data() + i * 4;
        uint32_t bits = uint32_t { chunk[0] } | uint32_t { chunk[1] } << 8 | uint32_t { chunk[2] } << 16 |
                        uint32_t { chunk[3] } << 24;
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

Result<ScoredAsset> score_embeddings_dot(std::span<float const> query, int64_t asset_id, std::span<float const> vector) {
    if (vector.size() != query.size()) return fail(DIMENSIONS_DIFFER);
    return ScoredAsset { asset_id, dot(query.data(), vector.data(), query.size()) };
}

Result<ScoredAsset> score_embeddings_cosine(std::span<float const> query, int64_t asset_id, std::span<uint8_t const> blob) {
    auto vector = TRY(decode_embedding_blob(blob));
    if (vector.size() != query.size()) return fail(DIMENSIONS_DIFFER);
    float dot_sum = 0.0f, query_sum = 0.0f, vector_sum = 0.0f;
    for (size_t i = 0; i < query.size(); ++i) {
        dot_sum += query[i] * vector[i];
        query_sum += query[i] * query[i];
        vector_sum += vector[i] * vector[i];
    }
    if (query_sum <= TINY_NORM || vector_sum <= TINY_NORM) return ScoredAsset { asset_id, 0.0f };
    return ScoredAsset { asset_id, dot_sum / (std::sqrt(vector_sum) * std::sqrt(query_sum)) };
}

namespace semantic_search {

Result<std::vector<float>> decode_normalized_embedding(std::span<uint8_t const> blob) {
    auto values = TRY(decode_embedding_blob(blob));
    float norm = norm_of(values);
    if (norm <= TINY_NORM) return std::vector<float>(values.size(), 0.0f);
    for (float& v : values) v /= norm;
    return values;
}

std::vector<float> normalized_query(std::span<float const> query) {
    float norm = norm_of(query);
    if (norm <= TINY_NORM) return std::vector<float>(query.size(), 0.0f);
    std::vector<float> out(query.begin(), query.end());
    for (float& v : out) v /= norm;
    return out;
}

std::vector<ScoredAsset> sort_and_cut(std::vector<ScoredAsset> scored, size_t limit) {
    // Ties break on the input position, which makes the order that of a
    // stable sort; only the kept part needs to be ordered.
    std::vector<uint32_t> order(scored.size());
    std::iota(order.begin(), order.end(), 0u);
    std::vector<int32_t> keys(scored.size());
    for (size_t i = 0; i < scored.size(); ++i) keys[i] = total_order_key(scored[i].score);
    auto before = [&](uint32_t a, uint32_t b) { return keys[a] != keys[b] ? keys[a] > keys[b] : a < b; };
    size_t kept = std::min(limit, scored.size());
    if (kept == scored.size()) std::sort(order.begin(), order.end(), before);
    else std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(kept), order.end(), before);
    std::vector<ScoredAsset> out;
    out.reserve(kept);
    for (size_t i = 0; i < kept; ++i) out.push_back(scored[order[i]]);
    return out;
}

Result<std::vector<ScoredAsset>> rank_vectors(std::span<float const> query, AssetVectors const& vectors, size_t limit) {
    std::vector<float> normalized = normalized_query(query);
    size_t const length = normalized.size();
    for (auto const& [asset_id, vector] : vectors)
        if (vector.size() != length) return fail(DIMENSIONS_DIFFER);

    std::vector<ScoredAsset> scored(vectors.size());
    size_t i = 0;
    if (length % 4 == 0) {
        constexpr size_t BLOCK = GROUPS * 4;
        for (; i + BLOCK <= vectors.size(); i += BLOCK) {
            float const* rows[BLOCK];
            float scores[BLOCK];
            for (size_t k = 0; k < BLOCK; ++k) rows[k] = vectors[i + k].second.data();
            dot_groups(normalized.data(), rows, length, scores);
            for (size_t k = 0; k < BLOCK; ++k) scored[i + k] = ScoredAsset { vectors[i + k].first, scores[k] };
        }
    }
    for (; i + 8 <= vectors.size(); i += 8) {
        float const* rows[8];
        float scores[8];
        for (size_t k = 0; k < 8; ++k) rows[k] = vectors[i + k].second.data();
        dot8(normalized.data(), rows, length, scores);
        for (size_t k = 0; k < 8; ++k) scored[i + k] = ScoredAsset { vectors[i + k].first, scores[k] };
    }
    for (; i < vectors.size(); ++i)
        scored[i] = ScoredAsset { vectors[i].first, dot(normalized.data(), vectors[i].second.data(), length) };
    return sort_and_cut(std::move(scored), limit);
}

Result<std::vector<ScoredAsset>> rank_blobs(std::span<float const> query, AssetBlobs const& rows, size_t limit) {
    std::vector<ScoredAsset> scored;
    scored.reserve(rows.size());
    for (auto const& [asset_id, blob] : rows) scored.push_back(TRY(score_embeddings_cosine(query, asset_id, blob)));
    return sort_and_cut(std::move(scored), limit);
}

std::optional<SearchHit> make_hit(ScoredAsset const& scored, SearchScope scope,
                                  std::map<int64_t, std::vector<int64_t>> const& placements,
                                  std::map<int64_t, std::filesystem::path> const& previews,
                                  std::map<int64_t, std::filesystem::path> const& originals) {
    auto placed = placements.find(scored.asset_id);
    std::vector<int64_t> instance_ids = placed != placements.end() ? placed->second : std::vector<int64_t> {};
    if (scope == SearchScope::ThisBoard && instance_ids.empty()) return std::nullopt;
    auto preview = previews.find(scored.asset_id);
    auto original = originals.find(scored.asset_id);
    size_t count = instance_ids.size();
    return SearchHit {
        .instance_ids = std::move(instance_ids),
        .preview_path = preview != previews.end() ? std::optional(preview->second) : std::nullopt,
        .original_path = original != originals.end() ? std::optional(original->second) : std::nullopt,
        .asset_id = scored.asset_id,
        .instance_count = count,
        .score = scored.score,
    };
}

}  // namespace semantic_search
