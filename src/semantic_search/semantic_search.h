// Semantic search: the SigLIP 2 embedding model (files, tokenizer and the
// two encoder sessions), text and image embeddings, and the ranking of
// stored embeddings against a query vector. This is the only header other
// folders include.
#pragma once

#include "semantic_search/onnx_runtime.h"
#include "semantic_search/poisonable.h"
#include "semantic_search/reload_thread.h"
#include "storage/storage.h"
#include "semantic_search/tokenizer.h"
#include "support/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Resampling kernels, in the order the image codec library names them.
enum class ResizeFilter { Nearest, Triangle, CatmullRom, Gaussian, Lanczos3 };

// The constant description of the embedding model.
struct SemanticModelSpec {
    std::optional<std::array<float, 3>> image_mean;
    std::optional<std::array<float, 3>> image_std;
    std::string model_key;
    std::string repo_id;
    std::string text_model_file;
    std::string vision_model_file;
    std::string tokenizer_file;
    std::string pad_token;
    std::string text_output_name;
    std::string image_output_name;
    uint64_t embedding_dim;
    uint64_t max_text_tokens;
    uint32_t image_size;
    uint32_t pad_id;
    bool resize_to_square;
    ResizeFilter resize_filter;
};

// The SigLIP 2 base patch-16 224 int8 export.
SemanticModelSpec siglip2_model_spec();

// An encoder session with the lock that serialises its runs. A run that
// ends by an exception leaves the lock poisoned: later runs are refused.
using GuardedSession = Poisonable<onnx::Session>;

// The loaded model; never modified after loading, shared by the workers.
struct SemanticModel {
    tokenizer::Tokenizer tokenizer;
    SemanticModelSpec spec;
    std::unique_ptr<GuardedSession> text_session;
    std::unique_ptr<GuardedSession> vision_session;
};

// Receives the loader's progress texts.
using StatusSink = std::function<void(std::string)>;

namespace model {

// Folders to look for `models/<model key>` in, for an executable at
// `executable`: its own folder, with an application bundle's Resources
// folder in front when the executable sits in `<x>.app/Contents/MacOS`.
std::vector<std::filesystem::path> candidate_base_folders(std::optional<std::filesystem::path> const& executable);

// The folders the running program looks in for `models/<model key>`.
std::vector<std::filesystem::path> packaged_model_base_folders();

// True for the loader's texts of a model that was neither packaged nor
// could be downloaded.
bool is_missing_model_error(std::string_view error);

// Loads tokenizer and both encoders, from a packaged folder beside the
// executable or else from the model hub's cache (downloading once).
Result<std::shared_ptr<SemanticModel const>> load_model(SemanticModelSpec spec, StatusSink const& status);

// Normalises in place: divides by the L2 norm unless it is at most 2^-23.
std::vector<float> l2_normalize(std::vector<float> values);

// The normalised text embedding of `text` (used as given).
Result<std::vector<float>> embed_text(SemanticModel const& model, std::string_view text);

struct RgbImage {
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
    uint32_t width;
    uint32_t height;
};

// Decodes an image file with the decoder its extension names, into RGB8
// (alpha dropped as it is). "failed to open image {}: {}" for a missing,
// unknown, corrupt or oversized file, and for anything but a regular file,
// refused at its open without waiting; "image {} has zero-sized dimensions".
// A file given opened is read through its descriptor alone.
Result<RgbImage> read_image_rgb(support::FileToRead const& file);

// The normalised image embedding of an image file: decoded in full, resized
// once to image_size x image_size with the triangle filter (stretched, or
// scaled by the shorter side and centre-cropped when the model does not
// resize to a square), then encoded. Errors as `read_image_rgb` and
// `embed_rgb_square`.
Result<std::vector<float>> embed_image(SemanticModel const& model, support::FileToRead const& file);

// The normalised image embedding of an S x S RGB8 image (S = image_size),
// row-major, 3 bytes a pixel.
Result<std::vector<float>> embed_rgb_square(SemanticModel const& model, std::span<uint8_t const> rgb);

// The vision input of an S x S RGB8 image: [1, 3, S, S], channel-first,
// each value (v / 255 - mean[c]) / std[c], or v / 255 without mean or std.
std::vector<float> pixel_values(SemanticModelSpec const& spec, std::span<uint8_t const> rgb);

}  // namespace model

// One asset with its similarity to a query; higher is better.
struct ScoredAsset {
    int64_t asset_id;
    float score;
    bool operator==(ScoredAsset const&) const = default;
};

// Which assets a query compares with.
enum class SearchScope : uint8_t { ThisBoard = 0, Library = 1 };

// One search result.
struct SearchHit {
    std::vector<int64_t> instance_ids;  // placements on the active board, in stacking order
    std::optional<std::filesystem::path> preview_path;
    std::optional<std::filesystem::path> original_path;
    int64_t asset_id;
    size_t instance_count;
    float score;
    bool operator==(SearchHit const&) const = default;
};

// Normalised vectors of assets, by ascending asset id.
using AssetVectors = std::vector<std::pair<int64_t, std::vector<float>>>;

// Stored embedding rows, blobs undecoded.
using AssetBlobs = std::vector<StoredEmbedding>;

// Little-endian f32 values, 4 bytes each, no header.
Result<std::vector<float>> decode_embedding_blob(std::span<uint8_t const> blob);

// `query` · `vector` summed in index order; both are taken as normalised.
Result<ScoredAsset> score_embeddings_dot(std::span<float const> query, int64_t asset_id, std::span<float const> vector);

// Cosine similarity of `query` (as given) and the decoded blob; 0 when
// either has a norm of at most 2^-23.
Result<ScoredAsset> score_embeddings_cosine(std::span<float const> query, int64_t asset_id, std::span<uint8_t const> blob);

namespace semantic_search {

// Decodes and normalises; a vector whose norm is at most 2^-23 becomes
// zeros (unlike model::l2_normalize, which leaves it unchanged).
Result<std::vector<float>> decode_normalized_embedding(std::span<uint8_t const> blob);

// The query divided by its norm, or zeros when the norm is at most 2^-23.
std::vector<float> normalized_query(std::span<float const> query);

// Sorts by descending score in IEEE 754 total order, equal scores keeping
// their order, and keeps the first `limit`.
std::vector<ScoredAsset> sort_and_cut(std::vector<ScoredAsset> scored, size_t limit);

// Library-scope scoring of cached normalised vectors: the query is
// normalised, every vector scored by its dot product, then sorted and cut.
// Any vector of another length fails the whole ranking.
Result<std::vector<ScoredAsset>> rank_vectors(std::span<float const> query, AssetVectors const& vectors, size_t limit);

// This-Board scoring of stored blobs by cosine similarity, sorted and cut.
Result<std::vector<ScoredAsset>> rank_blobs(std::span<float const> query, AssetBlobs const& rows, size_t limit);

// The hit of one scored asset from the lookups of a hit list: placements
// by asset id, the preview and the original path found per asset id. In
// This Board scope an asset without placements gives no hit.
std::optional<SearchHit> make_hit(ScoredAsset const& scored, SearchScope scope,
                                  std::map<int64_t, std::vector<int64_t>> const& placements,
                                  std::map<int64_t, std::filesystem::path> const& previews,
                                  std::map<int64_t, std::filesystem::path> const& originals);

}  // namespace semantic_search

// Query vectors of the texts already embedded, by trimmed text; lives as
// long as the search service, without limit or eviction.
struct TextEmbeddingCache {
    Poisonable<std::map<std::string, std::vector<float>>> entries;
};

// The Library's normalised vectors, shared by the service, its workers and
// the reload threads. A list, once published, is never modified.
class LibraryEmbeddingCache {
public:
    struct State {
        std::shared_ptr<AssetVectors const> vectors;  // absent until loaded and after each invalidation
        uint64_t generation { 0 };                    // one higher after every invalidation
        bool loading { false };                       // a reload thread is under way
    };

    // Drops the vectors, clears `loading` and raises the generation.
    void invalidate();

    Poisonable<State> state;
};

namespace semantic_search {

inline constexpr char const* CACHE_POISONED = "semantic-search embedding cache poisoned";

// Claims the cache and starts its reload on `thread` unless the cache is
// poisoned, filled or already loading.
void start_cache_reload(ReloadThread& thread, Storage storage, std::string model_key,
                        std::shared_ptr<LibraryEmbeddingCache> cache);

// Body of a reload thread: loads without the lock, then publishes only when
// no invalidation came in since `generation` was noted.
void embedding_cache_reload(Storage const& storage, std::string const& model_key,
                            std::shared_ptr<LibraryEmbeddingCache> const& cache, uint64_t generation);

// The ready embeddings of all live assets for the key, normalised, by
// ascending asset id. A blob that cannot be decoded is left out and its row
// marked failed, so that a backfill embeds the asset again.
Result<std::shared_ptr<AssetVectors const>> load_library_vectors(Storage const& storage, std::string_view model_key);

// The best `limit` assets for the query in the scope, best first; This
// Board is the board `board_id`.
Result<std::vector<ScoredAsset>> rank_embeddings(SearchScope scope, int64_t board_id, Storage const& storage,
                                                 std::string_view model_key, LibraryEmbeddingCache& cache,
                                                 std::span<float const> query, size_t limit);

// This-Board ranking, read fresh from the database.
Result<std::vector<ScoredAsset>> rank_stored_embeddings(int64_t board_id, Storage const& storage,
                                                        std::string_view model_key, std::span<float const> query,
                                                        size_t limit);

// Hits for the scored assets, in the same order, with their placements on
// the board `board_id`, an existing preview and the original path.
Result<std::vector<SearchHit>> build_hits(Storage const& storage, SearchScope scope, int64_t board_id,
                                          std::vector<ScoredAsset> const& scored);

}  // namespace semantic_search

// The search service, its workers and the interface-side search state.
#include "semantic_search/search_state.h"
#include "semantic_search/result_steps.h"
