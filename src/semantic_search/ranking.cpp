// Scoring stored embeddings against a query and ordering the result.
//
// Every score is a sum in index order, in f32, so that equal inputs always
// give bit-equal scores; the Library scoring runs on the widest SIMD path
// the CPU offers (vector_scoring.cpp), still in that order.
#include "semantic_search/semantic_search.h"
#include "semantic_search/vector_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace {

// Compared with a norm where vectors are normalised, but with squared sums in
// score_embeddings_cosine, where the cut-off is therefore a length of about 3.5e-4.
constexpr float TINY_NORM = std::numeric_limits<float>::epsilon();  // 2^-23

char const* const DIMENSIONS_DIFFER = "embedding dimensions do not match";

// Orders floats by IEEE 754 total order when compared as signed integers.
int32_t total_order_key(float value) {
    auto bits = std::bit_cast<int32_t>(value);
    // For a negative value the shifts give 0x7FFFFFFF, which flips all bits but the sign, so
    // larger magnitudes sort lower. -1.0f (0xBF800000) becomes 0xC07FFFFF and -2.0f (0xC0000000)
    // becomes 0xBFFFFFFF, which is smaller as a signed integer. Positive values are unchanged.
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

float norm_of(std::span<float const> values) {
    // Adding to -0.0 leaves every value as it is, sign of zero included; an empty span gives -0.0,
    // which callers treat as a tiny norm.
    float sum = -0.0f;
    for (float v : values) sum += v * v;
    return std::sqrt(sum);
}

float dot(float const* query, float const* vector, size_t length) {
    float sum = 0.0f;
    // Float addition depends on order, so splitting or reordering this sum could change the last
    // bits of a score.
    for (size_t i = 0; i < length; ++i) sum += query[i] * vector[i];
    return sum;
}

}  // namespace

Result<std::vector<float>> decode_embedding_blob(std::span<uint8_t const> blob) {
    // An empty blob passes and decodes to an empty vector; the size checks of the callers deal
    // with it.
    if (blob.size() % 4 != 0) return fail("embedding blob has invalid length");
    std::vector<float> values(blob.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t const* chunk = blob.data() + i * 4;
        // Bytes are joined lowest first, whatever the byte order of the machine: 00 00 80 3F gives
        // 0x3F800000, which is 1.0f.
        uint32_t bits = uint32_t { chunk[0] } | uint32_t { chunk[1] } << 8 | uint32_t { chunk[2] } << 16 |
                        uint32_t { chunk[3] } << 24;
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

Result<ScoredAsset> score_embeddings_dot(std::span<float const> query, int64_t asset_id, std::span<float const> vector) {
    if (vector.size() != query.size()) return fail(DIMENSIONS_DIFFER);
    // Nothing is normalised here, so the score is a cosine only when both vectors already have
    // unit length.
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
    // A near-zero vector scores 0, which avoids a division by zero and the NaN it could give.
    if (query_sum <= TINY_NORM || vector_sum <= TINY_NORM) return ScoredAsset { asset_id, 0.0f };
    return ScoredAsset { asset_id, dot_sum / (std::sqrt(vector_sum) * std::sqrt(query_sum)) };
}

namespace semantic_search {

Result<std::vector<float>> decode_normalized_embedding(std::span<uint8_t const> blob) {
    auto values = TRY(decode_embedding_blob(blob));
    float norm = norm_of(values);
    // The zero vector keeps its length, so it still passes later dimension checks.
    if (norm <= TINY_NORM) return std::vector<float>(values.size(), 0.0f);
    for (float& v : values) v /= norm;
    return values;
}

std::vector<float> normalized_query(std::span<float const> query) {
    float norm = norm_of(query);
    // Same rule as in decode_normalized_embedding: a query without a usable direction becomes all
    // zeros.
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
    // Integer keys keep the comparison a strict order even when a score is NaN, which plain float
    // comparison would not.
    std::vector<int32_t> keys(scored.size());
    for (size_t i = 0; i < scored.size(); ++i) keys[i] = total_order_key(scored[i].score);
    // Scores 0.5, 0.9, 0.5 give the order 1, 0, 2: highest first, then the earlier input.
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
    // Every vector is checked before any is scored, so one mismatch fails the whole ranking and no
    // partial list comes back.
    for (auto const& [asset_id, vector] : vectors)
        if (vector.size() != length) return fail(DIMENSIONS_DIFFER);

    std::vector<float> scores(vectors.size());
    // Only the query was normalised above; the stored vectors are passed as they are.
    score_vectors(widest_scoring_path(), normalized, vectors, scores);
    std::vector<ScoredAsset> scored(vectors.size());
    for (size_t i = 0; i < vectors.size(); ++i) scored[i] = ScoredAsset { vectors[i].first, scores[i] };
    return sort_and_cut(std::move(scored), limit);
}

Result<std::vector<ScoredAsset>> rank_blobs(std::span<float const> query, AssetBlobs const& rows, size_t limit) {
    std::vector<ScoredAsset> scored;
    scored.reserve(rows.size());
    // The raw query is enough here because the cosine divides by both norms. The first blob that
    // fails to decode or differs in size ends the ranking with its error.
    for (auto const& [asset_id, blob] : rows) scored.push_back(TRY(score_embeddings_cosine(query, asset_id, blob)));
    return sort_and_cut(std::move(scored), limit);
}

std::optional<SearchHit> make_hit(ScoredAsset const& scored, SearchScope scope,
                                  std::map<int64_t, std::vector<int64_t>> const& placements,
                                  std::map<int64_t, std::filesystem::path> const& previews,
                                  std::map<int64_t, std::filesystem::path> const& originals) {
    auto placed = placements.find(scored.asset_id);
    std::vector<int64_t> instance_ids = placed != placements.end() ? placed->second : std::vector<int64_t> {};
    // In the board scope an asset without a placement is no hit; in other scopes it stays, with an
    // empty list and a count of 0.
    if (scope == SearchScope::ThisBoard && instance_ids.empty()) return std::nullopt;
    auto preview = previews.find(scored.asset_id);
    auto original = originals.find(scored.asset_id);
    // The count must be read before instance_ids is moved into the hit below.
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
