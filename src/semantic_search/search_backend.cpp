// The real model behind the service: the loader and both encoders. An image
// is read from its stored original, stretched to the square vision input
// with a triangle filter and embedded.
#include "semantic_search/semantic_search.h"

#include <algorithm>
#include <cmath>

namespace {

struct Tap {
    uint32_t first;
    std::vector<float> weights;
};

// Triangle-filter taps of each target position along one axis.
std::vector<Tap> triangle_taps(uint32_t source, uint32_t target) {
    float scale = static_cast<float>(source) / static_cast<float>(target);
    float support = std::max(scale, 1.0f);
    std::vector<Tap> taps(target);
    for (uint32_t i = 0; i < target; ++i) {
        float centre = (static_cast<float>(i) + 0.5f) * scale;
        auto lo = static_cast<int64_t>(std::floor(centre - support));
        auto hi = static_cast<int64_t>(std::ceil(centre + support));
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, source);
        Tap& tap = taps[i];
        tap.first = static_cast<uint32_t>(lo);
        float sum = 0;
        for (int64_t s = lo; s < hi; ++s) {
            float w = std::max(0.0f, 1.0f - std::abs((static_cast<float>(s) + 0.5f - centre) / support));
            tap.weights.push_back(w);
            sum += w;
        }
        if (sum > 0)
            for (float& w : tap.weights) w /= sum;
    }
    return taps;
}

// RGB8 stretched to side x side, aspect ratio not kept.
std::vector<uint8_t> stretch_to_square(model::RgbImage const& image, uint32_t side) {
    if (image.width == side && image.height == side) return image.rgb;
    auto columns = triangle_taps(image.width, side);
    auto rows = triangle_taps(image.height, side);
    std::vector<float> wide(static_cast<size_t>(side) * image.height * 3);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < side; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                float v = 0;
                for (size_t k = 0; k < columns[x].weights.size(); ++k)
                    v += columns[x].weights[k] * image.rgb[(static_cast<size_t>(y) * image.width + columns[x].first + k) * 3 + c];
                wide[(static_cast<size_t>(y) * side + x) * 3 + c] = v;
            }
    std::vector<uint8_t> out(static_cast<size_t>(side) * side * 3);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                float v = 0;
                for (size_t k = 0; k < rows[y].weights.size(); ++k)
                    v += rows[y].weights[k] * wide[((rows[y].first + k) * side + x) * 3 + c];
                out[(static_cast<size_t>(y) * side + x) * 3 + c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
            }
    return out;
}

}  // namespace

SemanticBackend SemanticBackend::real() {
    return SemanticBackend {
        .load_model = [](SemanticModelSpec spec, StatusSink const& status) { return model::load_model(std::move(spec), status); },
        .embed_text = [](SemanticModel const& model, std::string_view text) { return model::embed_text(model, text); },
        .embed_image = [](SemanticModel const& model, std::filesystem::path const& path) -> Result<std::vector<float>> {
            auto image = TRY(model::read_image_rgb(path));
            return model::embed_rgb_square(model, stretch_to_square(image, model.spec.image_size));
        },
    };
}
