// Text and image embeddings. Each encoder's lock is held from binding the
// input until the output is copied and normalised, so runs of one encoder
// never overlap while the two encoders can run side by side. Image
// preparation happens before the lock is taken.
#include "semantic_search/semantic_search.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace model {

// Scales the vector to length 1: {3, 4} has sum 25 and norm 5 and becomes {0.6, 0.8}. A norm at or
// below float epsilon leaves the values as they came, so an all-zero vector is not divided into
// NaNs; an empty vector comes back empty.
std::vector<float> l2_normalize(std::vector<float> values) {
    float sum = -0.0f;
    for (float v : values) sum += v * v;
    float norm = std::sqrt(sum);
    if (norm > std::numeric_limits<float>::epsilon())
        for (float& v : values) v /= norm;
    return values;
}

Result<std::vector<float>> embed_text(SemanticModel const& model, std::string_view text) {
    auto ids = model.tokenizer.encode(text, true);
    if (!ids) return fail(fmt::format("failed to tokenize query: {}", ids.error()));
    std::vector<int64_t> input(ids->begin(), ids->end());
    // One batch row of as many ids as the tokenizer produced; with the padding and truncation set
    // in load_model_from that is max_text_tokens ids for any query length.
    std::array<int64_t, 2> shape { 1, static_cast<int64_t>(input.size()) };

    auto lock = model.text_session->lock();
    if (!lock) return fail("text session lock poisoned");
    auto tensor = onnx::TensorValue::over(std::span(input), shape);
    if (!tensor) return fail(fmt::format("failed to bind text input: {}", tensor.error()));
    auto outputs = (*lock)->run("input_ids", *tensor);
    if (!outputs) return fail(fmt::format("failed to run text model: {}", outputs.error()));
    auto values = outputs->read_f32(model.spec.text_output_name);
    if (!values) return fail(fmt::format("failed to extract text embedding: {}", values.error()));
    return l2_normalize(std::move(*values));
}

// Turns interleaved RGB bytes into three consecutive colour planes. With side 224, the pixel at x
// 2, y 1 has index 226; its green byte is rgb[679] and lands in values[50402], which is 50176 +
// 226. The caller must pass at least side * side * 3 bytes, as no index is checked here.
std::vector<float> pixel_values(SemanticModelSpec const& spec, std::span<uint8_t const> rgb) {
    size_t side = spec.image_size;
    size_t plane = side * side;
    std::vector<float> values(3 * plane, 0.0f);
    // Mean and deviation apply only when the spec has both; otherwise the values stay in 0..1.
    bool standardise = spec.image_mean && spec.image_std;
    for (size_t y = 0; y < side; ++y) {
        for (size_t x = 0; x < side; ++x) {
            size_t pixel = y * side + x;
            for (size_t c = 0; c < 3; ++c) {
                float v = static_cast<float>(rgb[pixel * 3 + c]) / 255.0f;
                if (standardise) v = (v - (*spec.image_mean)[c]) / (*spec.image_std)[c];
                values[c * plane + pixel] = v;
            }
        }
    }
    return values;
}

Result<std::vector<float>> embed_rgb_square(SemanticModel const& model, std::span<uint8_t const> rgb) {
    size_t side = model.spec.image_size;
    // pixel_values relies on this check to stay inside the span; side 224 needs exactly 150528
    // bytes.
    if (rgb.size() != side * side * 3)
        return fail(fmt::format("failed to bind image input: expected {} bytes of pixels, got {}", side * side * 3, rgb.size()));
    std::vector<float> input = pixel_values(model.spec, rgb);
    // Batch, channels, height, width: the channel dimension comes before the two sides because
    // pixel_values writes whole planes.
    std::array<int64_t, 4> shape { 1, 3, static_cast<int64_t>(side), static_cast<int64_t>(side) };

    auto lock = model.vision_session->lock();
    if (!lock) return fail("vision session lock poisoned");
    auto tensor = onnx::TensorValue::over(std::span(input), shape);
    if (!tensor) return fail(fmt::format("failed to bind image input: {}", tensor.error()));
    auto outputs = (*lock)->run("pixel_values", *tensor);
    if (!outputs) return fail(fmt::format("failed to run vision model: {}", outputs.error()));
    auto values = outputs->read_f32(model.spec.image_output_name);
    if (!values) return fail(fmt::format("failed to extract image embedding: {}", values.error()));
    return l2_normalize(std::move(*values));
}

}  // namespace model
