// Finding and loading the embedding model: a packaged folder beside the
// executable (or in an application bundle's resources) wins; otherwise the
// files come from the model hub's cache, downloaded once.
#include "semantic_search/model_loading.h"

#include <fmt/format.h>

namespace model {
namespace fs = std::filesystem;

namespace {

// A packaged file counts when it exists, is not a folder and is not empty.
bool is_usable_file(fs::path const& path) {
    // The error_code overloads turn an unreadable or vanished path into a plain "not usable"
    // instead of an exception, so the search moves on to the next folder.
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
    auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

struct ModelFiles {
    fs::path tokenizer;
    fs::path text_model;
    fs::path vision_model;
};

// Answers the first base folder whose models/<model_key> subfolder holds all three files. A folder
// lacking just one is passed over whole, so the tokenizer and the two encoders never come from
// different folders; nullopt sends the caller to the hub.
std::optional<ModelFiles> packaged_files(SemanticModelSpec const& spec, std::vector<fs::path> const& base_folders) {
    for (auto const& base : base_folders) {
        fs::path folder = base / "models" / spec.model_key;
        ModelFiles files { folder / spec.tokenizer_file, folder / spec.text_model_file, folder / spec.vision_model_file };
        if (is_usable_file(files.tokenizer) && is_usable_file(files.text_model) && is_usable_file(files.vision_model))
            return files;
    }
    return std::nullopt;
}

// Fetches the three files one after another and stops at the first failure; files fetched before
// it stay in the hub's cache for the next try. The openings of these error texts are matched by
// is_missing_model_error, so change both together.
Result<ModelFiles> hub_files(SemanticModelSpec const& spec, ModelSources const& sources) {
    auto settings = sources.hub_settings ? sources.hub_settings() : hub::default_hub_settings();
    if (!settings) return fail(fmt::format("failed to initialize Hugging Face API: {}", settings.error()));
    auto client = hub::HubClient::create(std::move(*settings));
    if (!client) return fail(fmt::format("failed to initialize Hugging Face API: {}", client.error()));

    ModelFiles files;
    auto tokenizer = client->get(spec.repo_id, "main", spec.tokenizer_file);
    if (!tokenizer) return fail(fmt::format("failed to fetch tokenizer: {}", tokenizer.error()));
    auto text_model = client->get(spec.repo_id, "main", spec.text_model_file);
    if (!text_model) return fail(fmt::format("failed to fetch text model: {}", text_model.error()));
    auto vision_model = client->get(spec.repo_id, "main", spec.vision_model_file);
    if (!vision_model) return fail(fmt::format("failed to fetch vision model: {}", vision_model.error()));
    return ModelFiles { *tokenizer, *text_model, *vision_model };
}

void send(StatusSink const& status, std::string text) {
    // Calling an empty std::function throws, so a caller without a status sink is skipped here.
    if (status) status(std::move(text));
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    // The link names the running binary whatever the working directory or argv[0]; where /proc is
    // not available the result is nullopt and no packaged folder is searched.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace

// Lists where packaged models may lie, best place first. For /Apps/X.app/Contents/MacOS/x the list
// is /Apps/X.app/Contents/Resources, then /Apps/X.app/Contents/MacOS; for /opt/x/x it is just
// /opt/x. A bare file name has no parent folder and gives an empty list.
std::vector<fs::path> candidate_base_folders(std::optional<fs::path> const& executable) {
    if (!executable || !executable->has_parent_path()) return {};
    fs::path folder = executable->parent_path();
    std::vector<fs::path> candidates;
    fs::path contents = folder.parent_path();
    fs::path bundle = contents.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        candidates.push_back(contents / "Resources");
    candidates.push_back(folder);
    return candidates;
}

// Loads in a fixed order: files, tokenizer, text session, vision session. Any failure returns at
// once and what was opened before it is released by its destructor, so callers see a complete
// model or an error. `spec` is taken by value because it is moved into the finished model; read it
// only before that.
Result<std::shared_ptr<SemanticModel const>> load_model_from(SemanticModelSpec spec, StatusSink const& status,
                                                             ModelSources const& sources) {
    ModelFiles files;
    if (auto packaged = packaged_files(spec, sources.base_folders)) {
        send(status, "Loading packaged model assets\u2026");
        files = std::move(*packaged);
    } else {
        send(status, "Downloading model assets\u2026");
        files = TRY(hub_files(spec, sources));
    }

    auto tokenizer = tokenizer::Tokenizer::from_file(files.tokenizer);
    if (!tokenizer) return fail(fmt::format("failed to load tokenizer: {}", tokenizer.error()));
    // Truncation and padding share one length, which gives the text encoder a constant input size:
    // with 64, a query of 5 ids gets 59 pad ids and one of 80 is cut to 64.
    if (auto truncation = tokenizer->set_truncation({ .max_length = spec.max_text_tokens, .stride = 0 }); !truncation)
        return fail(fmt::format("failed to configure tokenizer truncation: {}", truncation.error()));
    tokenizer->set_padding({ .fixed_length = spec.max_text_tokens, .pad_id = spec.pad_id, .pad_type_id = 0,
                             .pad_token = spec.pad_token });

    send(status, "Initializing model\u2026");

    auto text_options = onnx::SessionOptions::create();
    if (!text_options) return fail(fmt::format("failed to create text session builder: {}", text_options.error()));
    auto text_session = onnx::Session::open(*text_options, files.text_model);
    if (!text_session) return fail(fmt::format("failed to load text model: {}", text_session.error()));

    auto vision_options = onnx::SessionOptions::create();
    if (!vision_options) return fail(fmt::format("failed to create vision session builder: {}", vision_options.error()));
    auto vision_session = onnx::Session::open(*vision_options, files.vision_model);
    if (!vision_session) return fail(fmt::format("failed to load vision model: {}", vision_session.error()));

    // The model is shared as const, yet each encoder has its own GuardedSession behind a
    // unique_ptr, so embed_text and embed_rgb_square can lock one without holding up the other.
    return std::make_shared<SemanticModel const>(SemanticModel {
        .tokenizer = std::move(*tokenizer),
        .spec = std::move(spec),
        .text_session = std::make_unique<GuardedSession>(std::move(*text_session)),
        .vision_session = std::make_unique<GuardedSession>(std::move(*vision_session)),
    });
}

std::vector<fs::path> packaged_model_base_folders() { return candidate_base_folders(running_executable()); }

// Tells "the files could not be obtained" from "the files are there but do not load" by the
// opening of the text. "failed to fetch vision model: ..." matches; "failed to load vision model:
// ..." does not. Wrapping the error in another prefix would break the match.
bool is_missing_model_error(std::string_view error) {
    return error.starts_with("failed to initialize Hugging Face API: ") || error.starts_with("failed to fetch ");
}

Result<std::shared_ptr<SemanticModel const>> load_model(SemanticModelSpec spec, StatusSink const& status) {
    // With hub_settings empty, hub_files uses default_hub_settings, which takes the stop token of
    // the calling thread; a load can therefore be stopped only if a DownloadStopScope is active on
    // this thread.
    ModelSources sources { .base_folders = packaged_model_base_folders(), .hub_settings = {} };
    return load_model_from(std::move(spec), status, sources);
}

}  // namespace model

// These values depend on one another. Mean and deviation 0.5 map bytes 0..255 to -1..1, as (1 -
// 0.5) / 0.5 = 1. pad_id must be the id of pad_token in the tokenizer file, and the output names
// must exist in the two model files. model_key names both the packaged folder and the stored
// embedding rows, so a new key finds neither the old folder nor the old rows. resize_to_square
// makes embed_image scale straight to 224 x 224, leaving nothing to crop.
SemanticModelSpec siglip2_model_spec() {
    return SemanticModelSpec {
        .image_mean = std::array { 0.5f, 0.5f, 0.5f },
        .image_std = std::array { 0.5f, 0.5f, 0.5f },
        .model_key = "siglip2_base_patch16_224_int8",
        .repo_id = "onnx-community/siglip2-base-patch16-224-ONNX",
        .text_model_file = "onnx/text_model_int8.onnx",
        .vision_model_file = "onnx/vision_model_int8.onnx",
        .tokenizer_file = "tokenizer.json",
        .pad_token = "<pad>",
        .text_output_name = "pooler_output",
        .image_output_name = "pooler_output",
        .embedding_dim = 768,
        .max_text_tokens = 64,
        .image_size = 224,
        .pad_id = 0,
        .resize_to_square = true,
        .resize_filter = ResizeFilter::Triangle,
    };
}
