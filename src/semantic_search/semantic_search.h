// Semantic search: the SigLIP 2 embedding model (files, tokenizer and the
// two encoder sessions), text and image embeddings, and the ranking of
// stored embeddings against a query vector. This is the only header other
// folders include.
#pragma once

#include "semantic_search/onnx_runtime.h"
#include "semantic_search/tokenizer.h"
#include "support/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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
class GuardedSession {
public:
    explicit GuardedSession(onnx::Session session) : session_(std::move(session)) {}

    class Lock {
    public:
        Lock(Lock&&) noexcept = default;
        onnx::Session const& session() const { return guarded_.session_; }
        ~Lock() {
            if (std::uncaught_exceptions() > entry_exceptions_) guarded_.poisoned_ = true;
        }

    private:
        friend class GuardedSession;
        explicit Lock(GuardedSession const& guarded)
            : guarded_(guarded), lock_(guarded.mutex_), entry_exceptions_(std::uncaught_exceptions()) {}
        GuardedSession const& guarded_;
        std::unique_lock<std::mutex> lock_;
        int entry_exceptions_;
    };

    // Nothing when the lock is poisoned.
    std::optional<Lock> lock() const;

private:
    mutable std::mutex mutex_;
    mutable bool poisoned_ { false };
    onnx::Session session_;
};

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

// Loads tokenizer and both encoders, from a packaged folder beside the
// executable or else from the model hub's cache (downloading once).
Result<std::shared_ptr<SemanticModel const>> load_model(SemanticModelSpec spec, StatusSink const& status);

// Normalises in place: divides by the L2 norm unless it is at most 2^-23.
std::vector<float> l2_normalize(std::vector<float> values);

// The normalised text embedding of `text` (used as given).
Result<std::vector<float>> embed_text(SemanticModel const& model, std::string_view text);

// The normalised image embedding of an S x S RGB8 image (S = image_size),
// row-major, 3 bytes a pixel.
Result<std::vector<float>> embed_rgb_square(SemanticModel const& model, std::span<uint8_t const> rgb);

// The vision input of an S x S RGB8 image: [1, 3, S, S], channel-first,
// each value (v / 255 - mean[c]) / std[c], or v / 255 without mean or std.
std::vector<float> pixel_values(SemanticModelSpec const& spec, std::span<uint8_t const> rgb);

}  // namespace model
