/*
 * Compares ranking and scoring with simple reference code: scores must equal sums taken in index
 * order down to the last bit, and sorting must be stable and well defined even for NaN. Random
 * vectors come from seeded engines, so the same build sees the same input on each run. Library
 * searches rank vectors that are already normalised, while board searches rank raw blobs, and one
 * test holds the two together. The remaining tests cover broken embeddings, blob decoding and how
 * a scored asset becomes a hit.
 */
#include "semantic_search/semantic_search.h"
#include "semantic_search/vector_scoring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace {

using Scores = std::vector<ScoredAsset>;

// Shifting the bits out from the low end gives little-endian bytes on any host: 1.0f has the bits
// 0x3F800000 and becomes 00 00 80 3F.
std::vector<uint8_t> blob_of(std::vector<float> const& values) {
    std::vector<uint8_t> blob;
    for (float v : values) {
        auto bits = std::bit_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return blob;
}

// The engine is taken by reference and advances, so successive calls give different vectors.
// Adding or moving a call changes all later ones.
std::vector<float> random_vector(std::mt19937& engine, size_t length) {
    std::normal_distribution<float> normal;
    std::vector<float> v(length);
    for (float& x : v) x = normal(engine);
    return v;
}

std::vector<int64_t> ids_of(Scores const& scores) {
    std::vector<int64_t> ids;
    for (auto const& s : scores) ids.push_back(s.asset_id);
    return ids;
}

// A plain greater-than would not do here: it is false for every comparison with NaN, which breaks
// the ordering a sort requires, and it treats both zeros as equal. The total order puts positive
// NaN above all numbers, negative NaN below them, and 0.0 before -0.0. The limit applies after
// sorting, so three equal scores cut to two keep ids 1 and 2.
TEST(Ranking, SortsByDescendingTotalOrderAndKeepsTiesInInputOrder) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        Scores input;
        size_t limit;
        std::vector<int64_t> ids;
    } const cases[] = {
        { "descending", { { 1, 0.1f }, { 2, 0.9f }, { 3, 0.5f } }, 10, { 2, 3, 1 } },
        { "ties keep ascending ids", { { 1, 0.5f }, { 2, 0.7f }, { 3, 0.5f }, { 4, 0.5f } }, 10, { 2, 1, 3, 4 } },
        { "cut after the limit", { { 1, 0.5f }, { 2, 0.7f }, { 3, 0.5f }, { 4, 0.9f } }, 2, { 4, 2 } },
        { "cut inside a tie", { { 1, 0.5f }, { 2, 0.5f }, { 3, 0.5f } }, 2, { 1, 2 } },
        { "limit zero", { { 1, 0.5f } }, 0, {} },
        { "positive NaN first, negative NaN last",
          { { 1, -nan }, { 2, 1.0f }, { 3, nan }, { 4, -1.0f } }, 10, { 3, 2, 4, 1 } },
        { "positive zero before negative zero", { { 1, -0.0f }, { 2, 0.0f } }, 10, { 2, 1 } },
    };
    for (auto const& c : cases) EXPECT_EQ(ids_of(semantic_search::sort_and_cut(c.input, c.limit)), c.ids) << c.name;
}

TEST(Ranking, LibraryScoresEqualPlainIndexOrderSums) {
    // 45 vectors: five blocks of eight and a remainder; lengths with and
    // without the four-value steps of the wide path.
    for (size_t length : { size_t { 768 }, size_t { 767 } }) {
        std::mt19937 engine(7);
        AssetVectors vectors;
        // rank_vectors normalises the query but takes stored vectors as they are, so they are
        // normalised here first.
        for (int64_t id = 1; id <= 45; ++id) vectors.emplace_back(id, semantic_search::normalized_query(random_vector(engine, length)));
        // Ids start at 1, so indexes 4 and 9 are assets 5 and 10, the pair looked up at the end.
        vectors[4].second = vectors[9].second;  // an exact tie
        auto query = random_vector(engine, length);
        // The limit of 100 is above the 45 vectors, so nothing is cut.
        auto ranked = semantic_search::rank_vectors(query, vectors, 100);
        ASSERT_TRUE(ranked) << ranked.error();
        ASSERT_EQ(ranked->size(), 45u);

        // naive reference: normalise, sum in index order, stable sort
        float squares = -0.0f;
        for (float q : query) squares += q * q;
        float norm = std::sqrt(squares);
        Scores expected;
        for (auto const& [id, v] : vectors) {
            float sum = 0.0f;
            // Each query value is divided by the norm. Multiplying by a precomputed reciprocal
            // rounds differently and could fail the bit comparison below.
            for (size_t i = 0; i < v.size(); ++i) sum += (query[i] / norm) * v[i];
            expected.push_back({ id, sum });
        }
        // Greater-than is enough for this reference because its scores hold no NaN, and the stable
        // sort leaves equal scores in ascending id order.
        std::stable_sort(expected.begin(), expected.end(), [](auto const& a, auto const& b) { return a.score > b.score; });
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*ranked)[i].asset_id, expected[i].asset_id) << length << " " << i;
            // Compares bits rather than values within a tolerance, so a scoring path that adds in
            // another order shows up.
            EXPECT_EQ(std::bit_cast<uint32_t>((*ranked)[i].score), std::bit_cast<uint32_t>(expected[i].score))
                << length << " " << i;
        }
        auto five = std::find_if(ranked->begin(), ranked->end(), [](auto const& s) { return s.asset_id == 5; });
        auto ten = std::find_if(ranked->begin(), ranked->end(), [](auto const& s) { return s.asset_id == 10; });
        // The iterators point into one vector, so less-than means asset 5 is ranked ahead of asset
        // 10.
        EXPECT_LT(five, ten) << "equal scores keep ascending asset ids";
    }
}

TEST(Ranking, EveryScoringPathGivesPlainIndexOrderSums) {
    // Counts that fill the blocks of every path and leave each kind of
    // remainder; lengths with and without four-value steps. Values of very
    // different sizes make any change of order, lane or fusing show in the
    // last bits.
    struct Case {
        size_t count;
        size_t length;
    } const cases[] = { { 0, 768 }, { 1, 768 }, { 7, 8 },   { 16, 12 }, { 31, 768 },
                        { 32, 4 },  { 33, 768 }, { 61, 768 }, { 93, 20 }, { 45, 767 }, { 9, 3 } };
    float const inf = std::numeric_limits<float>::infinity();
    auto paths = semantic_search::runnable_scoring_paths();
    // The list runs from the SSE path to the widest one this machine can run, so coverage of the
    // wide paths depends on the processor.
    ASSERT_EQ(paths.front(), semantic_search::ScoringPath::Sse);
    EXPECT_EQ(paths.back(), semantic_search::widest_scoring_path());
    for (auto const& c : cases) {
        // The seed comes from the case itself, 33768 for 33 vectors of 768, so adding or
        // reordering cases leaves the data of the others unchanged.
        std::mt19937 engine(static_cast<unsigned>(c.count * 1000 + c.length));
        std::uniform_int_distribution<int> exponent(-20, 20);
        auto scaled = [&] {
            auto v = random_vector(engine, c.length);
            // Scales each value by a power of two between 2^-20 and 2^20.
            for (float& x : v) x = std::ldexp(x, exponent(engine));
            return v;
        };
        AssetVectors vectors;
        for (size_t k = 0; k < c.count; ++k) vectors.emplace_back(int64_t(k), scaled());
        // The highest index written below is 5, so smaller cases stay without special values.
        if (c.count > 5) {
            vectors[2].second[c.length / 2] = std::numeric_limits<float>::quiet_NaN();
            vectors[3].second[0] = inf;
            vectors[5].second.assign(c.length, 0.0f);
            // The sum stays at zero until the last element brings in the infinity, so a path that
            // skips the tail of a vector is caught.
            vectors[5].second.back() = -inf;
        }
        auto query = scaled();

        std::vector<float> expected;
        for (auto const& [id, v] : vectors) {
            float sum = 0.0f;
            for (size_t i = 0; i < c.length; ++i) {
                // The expected bits need the product rounded to float before it is added. A fused
                // multiply-add rounds once and can end in different bits, so these two statements
                // must not be fused by the compiler.
                float const product = query[i] * v[i];
                sum = sum + product;
            }
            expected.push_back(sum);
        }
        for (auto path : paths) {
            // The output must already have one slot per vector. Filling it with -1 makes a slot
            // that was never written stand out. The query goes in unnormalised, matching the
            // reference.
            std::vector<float> scores(c.count, -1.0f);
            semantic_search::score_vectors(path, query, vectors, scores);
            for (size_t k = 0; k < c.count; ++k)
                EXPECT_EQ(std::bit_cast<uint32_t>(scores[k]), std::bit_cast<uint32_t>(expected[k]))
                    << "path " << int(path) << ", " << c.count << " vectors of " << c.length << ", vector " << k;
        }
    }
}

TEST(Ranking, BothScopesAgreeAndHandleZeroQueries) {
    std::mt19937 engine(11);
    AssetVectors vectors;
    AssetBlobs blobs;
    for (int64_t id : { 3, 8, 12, 40 }) {
        auto raw = random_vector(engine, 16);
        blobs.emplace_back(id, blob_of(raw));
        // Starts from the same raw values as the blob, so both scopes rank identical data.
        vectors.emplace_back(id, *semantic_search::decode_normalized_embedding(blob_of(raw)));
    }
    auto query = random_vector(engine, 16);
    auto library = semantic_search::rank_vectors(query, vectors, 10);
    auto board = semantic_search::rank_blobs(query, blobs, 10);
    ASSERT_TRUE(library && board);
    EXPECT_EQ(ids_of(*library), ids_of(*board));
    // Only closeness is required between the scopes, unlike the exact bits demanded of the library
    // scores.
    for (size_t i = 0; i < library->size(); ++i) EXPECT_NEAR((*library)[i].score, (*board)[i].score, 1e-5f);

    std::vector<float> zeros(16, 0.0f);
    for (auto const& ranked : { semantic_search::rank_vectors(zeros, vectors, 10), semantic_search::rank_blobs(zeros, blobs, 10) }) {
        ASSERT_TRUE(ranked);
        EXPECT_EQ(ids_of(*ranked), (std::vector<int64_t> { 3, 8, 12, 40 }));
        // Dividing by a zero norm would give NaN. The bit pattern 0 admits only positive zero,
        // since -0.0 has its sign bit set, and with all scores equal the ids stay in input order.
        for (auto const& s : *ranked) EXPECT_EQ(std::bit_cast<uint32_t>(s.score), 0u) << s.asset_id;
    }
}

TEST(Ranking, AnyMismatchedOrBrokenEmbeddingFailsTheWholeQuery) {
    std::vector<float> query(768, 0.5f);
    // The short vector sits between two good ones, so neither stopping early nor leaving it out
    // would satisfy the test.
    AssetVectors vectors { { 1, std::vector<float>(768, 0.1f) }, { 2, std::vector<float>(512, 0.1f) },
                           { 3, std::vector<float>(768, 0.1f) } };
    auto library = semantic_search::rank_vectors(query, vectors, 10);
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error(), "embedding dimensions do not match");

    struct Case {
        char const* name;
        std::vector<uint8_t> blob;
        char const* error;
    } const cases[] = {
        { "512 values among 768", blob_of(std::vector<float>(512, 0.1f)), "embedding dimensions do not match" },
        { "length not a multiple of four", std::vector<uint8_t>(768 * 4 - 1, 0), "embedding blob has invalid length" },
    };
    for (auto const& c : cases) {
        AssetBlobs rows { { 1, blob_of(std::vector<float>(768, 0.2f)) }, { 2, c.blob } };
        auto board = semantic_search::rank_blobs(query, rows, 10);
        ASSERT_FALSE(board) << c.name;
        EXPECT_EQ(board.error(), c.error) << c.name;
    }
}

TEST(Ranking, BlobsDecodeAsLittleEndianFloats) {
    // The first four bytes read as 0x3F800000, which is 1.0, and the last four as 0xC0000000,
    // which is -2.0. An empty blob is valid and gives an empty vector.
    auto decoded = decode_embedding_blob(std::vector<uint8_t> { 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0 });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::vector<float> { 1.0f, -2.0f }));
    auto empty = decode_embedding_blob({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The norm is about 1.4e-8. Dividing by it would give 0.707 twice, but a norm this small
    // counts as zero.
    auto tiny = semantic_search::decode_normalized_embedding(blob_of({ 1e-8f, 1e-8f }));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, (std::vector<float> { 0.0f, 0.0f })) << "a tiny vector becomes zeros";
    // One NaN makes the norm NaN, and dividing by it spreads NaN to the 1.0 as well, so a NaN norm
    // must not be handled like a tiny one.
    auto nan = semantic_search::decode_normalized_embedding(blob_of({ 1.0f, std::numeric_limits<float>::quiet_NaN() }));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan((*nan)[0]) && std::isnan((*nan)[1]));
}

TEST(Ranking, HitsFollowTheScope) {
    std::map<int64_t, std::vector<int64_t>> placements { { 7, { 30, 12, 45 } } };
    std::map<int64_t, std::filesystem::path> previews { { 7, "/thumbs/asset-7-canvas-v3-downscale-overview-256.jpg" } };
    std::map<int64_t, std::filesystem::path> originals { { 7, "/originals/a.png" }, { 9, "/originals/b.png" } };

    auto placed = semantic_search::make_hit({ 7, 0.75f }, SearchScope::ThisBoard, placements, previews, originals);
    ASSERT_TRUE(placed);
    // The placements keep their given order, 30, 12, 45, and their number, 3, is stored beside
    // them.
    EXPECT_EQ(*placed, (SearchHit { { 30, 12, 45 }, previews[7], originals[7], 7, 3, 0.75f }));

    // Asset 9 has no placement, so it gives no hit on the board, while the library still returns
    // it with an empty list and a count of 0.
    EXPECT_FALSE(semantic_search::make_hit({ 9, 0.5f }, SearchScope::ThisBoard, placements, previews, originals));
    auto library = semantic_search::make_hit({ 9, 0.5f }, SearchScope::Library, placements, previews, originals);
    ASSERT_TRUE(library);
    EXPECT_EQ(*library, (SearchHit { {}, std::nullopt, originals[9], 9, 0, 0.5f }));

    // An asset found in none of the maps is still a library hit, only without paths.
    auto unknown = semantic_search::make_hit({ 11, 0.1f }, SearchScope::Library, placements, previews, originals);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->original_path);
    EXPECT_FALSE(unknown->preview_path);
}

}  // namespace
