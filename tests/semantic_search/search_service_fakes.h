// A library in a temporary folder and a stand-in model for the search
// service: the tiny generated model is loaded for real (behind a gate the
// test opens), while the encoders answer vectors from tables, so that every
// score is known in advance.
#pragma once

#include "semantic_search/model_loading.h"
#include "semantic_search/semantic_search.h"
#include "test_models.h"
#include "test_support/poll_until.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace search_test {

namespace fs = std::filesystem;
inline constexpr char const* KEY = "siglip2_base_patch16_224_int8";

struct Library : test_support::TempLibrary {
    // A placed asset whose original is named `name`; its id.
    int64_t add(std::string const& name) {
        auto placed = storage.import_to_board(1, storage.originals_dir / name, "image/png", 10, 10, 100, 0, 0, 1);
        if (!placed) throw std::runtime_error(placed.error());
        return placed->asset.id;
    }
    int64_t add_embedded(std::string const& name, std::vector<float> const& values) {
        int64_t id = add(name);
        if (!storage.store_embedding(id, KEY, values)) throw std::runtime_error("cannot store embedding");
        return id;
    }
    // A stand-in preview file of the asset at the tier ("working", "overview").
    fs::path preview(int64_t asset_id, char const* tier) {
        fs::path path = storage.thumbs_dir / ("asset-" + std::to_string(asset_id) + "-canvas-v3-downscale-" + tier + "-2000.jpg");
        std::ofstream(path) << "jpeg";
        return path;
    }
    // (status, last error) of the asset's row, or none.
    std::optional<std::pair<std::string, std::optional<std::string>>> row(int64_t asset_id) {
        auto connection = connect();
        auto statement = connection.prepare("SELECT status, last_error FROM asset_embeddings WHERE asset_id = " +
                                            std::to_string(asset_id));
        if (!statement || !statement->step().value_or(false)) return std::nullopt;
        return std::pair { statement->text(0).value(), statement->optional_text(1).value() };
    }
};

// Encoders answering from tables; counts and records what they were asked.
struct FakeModel {
    std::map<std::string, std::vector<float>> texts;   // by text
    std::map<std::string, std::vector<float>> images;  // by file name; others fail
    std::optional<std::string> load_error;
    std::shared_future<void> load_gate = ready();
    std::shared_future<void> image_gate = ready();
    // What the image encoder saw: the row status of the asset at that moment.
    std::function<void(fs::path const&)> on_image;

    // Guards the records below: the service's worker writes them while the
    // test reads.
    std::mutex mutex;
    std::vector<std::string> embedded_texts;
    std::vector<std::string> embedded_images;
    int loads = 0;

    int load_count() {
        std::lock_guard lock(mutex);
        return loads;
    }

    static std::shared_future<void> ready() {
        std::promise<void> done;
        done.set_value();
        return done.get_future().share();
    }

    SemanticBackend backend() {
        return SemanticBackend {
            .load_model = [this](SemanticModelSpec spec, StatusSink const& status) -> Result<std::shared_ptr<SemanticModel const>> {
                {
                    std::lock_guard lock(mutex);
                    ++loads;
                }
                load_gate.wait();
                if (load_error) return fail(*load_error);
                model::ModelSources sources { { test_support::test_models_dir() },
                                              [] { return Result<hub::HubSettings>(fail("no hub in tests")); } };
                return model::load_model_from(std::move(spec), status, sources);
            },
            .embed_text = [this](SemanticModel const&, std::string_view text) -> Result<std::vector<float>> {
                std::lock_guard lock(mutex);
                embedded_texts.emplace_back(text);
                auto found = texts.find(std::string(text));
                if (found == texts.end()) return fail("no vector for text " + std::string(text));
                return found->second;
            },
            .embed_image = [this](SemanticModel const&, support::FileToRead const& file) -> Result<std::vector<float>> {
                fs::path const& path = file.path;
                image_gate.wait();
                if (on_image) on_image(path);
                std::lock_guard lock(mutex);
                embedded_images.push_back(path.filename().string());
                auto found = images.find(path.filename().string());
                if (found == images.end()) return fail("failed to open image " + path.string() + ": unreadable");
                return found->second;
            },
        };
    }
};

// Waits for what a worker thread sends; a test fails rather than hangs.
template <class Take>
auto wait_for(Take take) -> decltype(take()) {
    decltype(take()) value;
    if (!test_support::poll_until([&] { return bool(value = take()); })) ADD_FAILURE() << "nothing arrived";
    return value;
}

inline std::vector<int64_t> hit_ids(std::vector<SearchHit> const& hits) {
    std::vector<int64_t> ids;
    for (auto const& hit : hits) ids.push_back(hit.asset_id);
    return ids;
}

}  // namespace search_test
