/*
 * Checks the path from text or image file to embedding against stored reference outputs, then the
 * ways it can fail. Tests of correct results share one lazily loaded model, while those that
 * break, lock or poison something build their own through model_with, so no damage reaches the
 * shared one. Text goes through the tokenizer and the text encoder; images are decoded, resized,
 * turned into channel planes and given to the vision encoder. Each encoder sits behind its own
 * lock, and the later tests rely on that separation. The last test covers loading the runtime
 * library itself.
 */
#include "semantic_search/model_loading.h"

#include "semantic_search/test_models.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>

namespace {

namespace fs = std::filesystem;

// Loads the model on first use and hands the same one to each later caller. If loading throws, the
// static stays uninitialised, so the next test tries again and fails with the same kind of message
// instead of using a null model.
std::shared_ptr<SemanticModel const> packaged_model() {
    static std::shared_ptr<SemanticModel const> model = [] {
        // The settings callback fails on purpose: the model has to come from the local test
        // directory, and a lookup that falls through to the hub shows up as an error.
        auto loaded = model::load_model_from(siglip2_model_spec(), {},
                                             { { test_support::test_models_dir() }, [] { return Result<hub::HubSettings>(fail("offline")); } });
        if (!loaded) throw std::runtime_error(loaded.error());
        return *loaded;
    }();
    return model;
}

// A model whose encoders are the given files, with the generated tokenizer.
SemanticModel model_with(fs::path const& text_file, fs::path const& vision_file) {
    auto tokenizer = tokenizer::Tokenizer::from_file(test_support::packaged_model_dir() / "tokenizer.json");
    if (tokenizer) {
        (void)tokenizer->set_truncation({ .max_length = 64, .stride = 0 });
        // Truncation and padding both use 64, so a short text is filled up and a long one cut, and
        // the encoder gets 64 ids either way.
        tokenizer->set_padding({ .fixed_length = 64, .pad_id = 0, .pad_type_id = 0, .pad_token = "<pad>" });
    }
    auto options = onnx::SessionOptions::create();
    auto text = onnx::Session::open(*options, text_file);
    auto vision = onnx::Session::open(*options, vision_file);
    if (!tokenizer || !options || !text || !vision) throw std::runtime_error("cannot open the test model");
    // Each session gets a GuardedSession of its own, so holding or poisoning the text lock leaves
    // the vision encoder usable.
    return SemanticModel { std::move(*tokenizer), siglip2_model_spec(), std::make_unique<GuardedSession>(std::move(*text)),
                           std::make_unique<GuardedSession>(std::move(*vision)) };
}

// An ASSERT here returns from this helper alone, so the calling loop goes on to its next case. The
// size check comes first because the loop indexes expected by the positions of actual.
void expect_near(std::vector<float> const& actual, nlohmann::json const& expected, float tolerance, std::string const& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i].get<double>(), tolerance) << name << " value " << i;
}

TEST(Embedding, TextEmbeddingsMatchTheReference) {
    auto model = packaged_model();
    auto const expected = test_support::expected_outputs();
    for (auto const& c : expected["text_cases"]) {
        std::string text = c["text"];
        auto ids = model->tokenizer.encode(text, true);
        ASSERT_TRUE(ids);
        // The ids are compared before the embedding, so a tokenizer difference can be told from an
        // encoder difference.
        EXPECT_EQ(*ids, c["ids"].get<std::vector<uint32_t>>()) << text;
        auto embedding = model::embed_text(*model, text);
        ASSERT_TRUE(embedding) << embedding.error();
        expect_near(*embedding, c["embedding"], 1e-5f, text);
    }
}

// The reference images, with the pixels the generator wrote, alpha dropped.
std::vector<uint8_t> reference_rgb(std::string const& name) {
    std::vector<uint8_t> rgb;
    // Rows run outermost, giving three bytes per pixel from the top left. Pixel x = 3, y = 1 of
    // the gradient starts at byte (1 * 224 + 3) * 3 = 681 and holds 3, 1, 77. Coordinates end at
    // 223, so they fit a byte.
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 224; ++x) {
            if (name == "gradient_224.png") rgb.insert(rgb.end(), { uint8_t(x), uint8_t(y), 77 });
            else rgb.insert(rgb.end(), { 250, uint8_t(x), 10 });  // transparent rows keep their colour
        }
    return rgb;
}

TEST(Embedding, SquareImagesMatchTheReference) {
    auto model = packaged_model();
    int checked = 0;
    auto const expected = test_support::expected_outputs();
    for (auto const& c : expected["image_cases"]) {
        std::string name = c["file"];
        // These two are already 224 x 224, so their pixels can go to the encoder directly, with
        // neither decoder nor resize involved.
        if (name != "gradient_224.png" && name != "transparent_224.png") continue;
        auto embedding = model::embed_rgb_square(*model, reference_rgb(name));
        ASSERT_TRUE(embedding) << embedding.error();
        expect_near(*embedding, c["embedding"], 1e-5f, name);
        ++checked;
    }
    // Without this count the test would pass even if the reference list had lost these cases.
    EXPECT_EQ(checked, 2);
}

// Whole files through decode, triangle resize to 224 x 224 and the encoder.
// The reference resize rounds its own way, so a channel value may differ by
// one here and there: the tolerance allows that and nothing more.
TEST(Embedding, ImageFilesMatchTheReferenceAfterResizing) {
    auto model = packaged_model();
    fs::path images = test_support::test_models_dir() / "images";
    auto const expected = test_support::expected_outputs();
    int checked = 0;
    for (auto const& c : expected["image_cases"]) {
        std::string name = c["file"];
        auto embedding = model::embed_image(*model, images / name);
        ASSERT_TRUE(embedding) << name << ": " << embedding.error();
        // The two images already at the encoder's size keep the tight bound, as rounding in the
        // resize cannot affect them.
        float const tolerance = (name == "gradient_224.png" || name == "transparent_224.png") ? 1e-5f : 2e-3f;
        expect_near(*embedding, c["embedding"], tolerance, name);
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

TEST(Embedding, ImageFilesThatCannotBeEmbeddedSayWhy) {
    auto model = packaged_model();
    test_support::TempDir temp;
    fs::path const missing = temp.path() / "missing.png";
    fs::path const jpeg_named_png = temp.path() / "photo.png";
    // The explicit length of 11 keeps the zero bytes, at which a plain literal would be cut short.
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(jpeg_named_png, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    for (fs::path const& path : { missing, jpeg_named_png }) {
        auto embedding = model::embed_image(*model, path);
        ASSERT_FALSE(embedding) << path;
        // Both cases must name the path, but the reason after the colon is left open because it
        // differs between a missing file and a failed decode.
        EXPECT_TRUE(embedding.error().starts_with("failed to open image " + path.string() + ": ")) << embedding.error();
    }
}

TEST(Embedding, ImagesAreDecodedByExtensionToRgb) {
    fs::path images = test_support::test_models_dir() / "images";
    for (char const* name : { "gradient_224.png", "transparent_224.png" }) {
        auto image = model::read_image_rgb(images / name);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 224u);
        EXPECT_EQ(image->height, 224u);
        // Equality with the raw colours shows that alpha is dropped and not blended: blending on
        // black would turn the fully transparent pixels black.
        EXPECT_EQ(image->rgb, reference_rgb(name)) << name << ": transparent pixels keep their colour";
    }
    auto one = model::read_image_rgb(images / "one_pixel.png");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->rgb, (std::vector<uint8_t> { 200, 30, 90 }));

    test_support::TempDir temp;
    // Writes a file and returns its path, so a table entry below can create its own input. The
    // temporary stream is closed before the return.
    auto write = [&](std::string const& name, std::string const& bytes) {
        std::ofstream(temp.path() / name, std::ios::binary) << bytes;
        return temp.path() / name;
    };
    // The same valid PNG bytes are written under several names, so the different outcomes come
    // from the extension alone.
    std::string png = test_support::read_file(images / "gradient_224.png");
    fs::path const folder = temp.path() / "folder.png";
    fs::create_directory(folder);
    // A farbfeld header is the 8-byte magic, then width and height as big-endian 32-bit numbers.
    // Here the width is 0 and the height 5, so the header can be read but there is no picture.
    std::string zero_wide_farbfeld = std::string("farbfeld") + std::string("\0\0\0\0\0\0\0\x05", 8);
    struct Case {
        fs::path path;
        // The expected beginning of the error; empty means that the file must decode, as for the
        // upper-case extension.
        std::string error_start;
    } const cases[] = {
        { temp.path() / "missing.png",
          "failed to open image " + (temp.path() / "missing.png").string() + ": No such file or directory" },
        { folder, "failed to open image " + folder.string() + ": not a regular file" },
        { write("png-inside.jpg", png), "failed to open image " + (temp.path() / "png-inside.jpg").string() + ": " },
        { write("picture.xyz", png), "failed to open image " + (temp.path() / "picture.xyz").string() +
                                         ": the image format could not be determined from the file extension" },
        { write("no-extension", png), "failed to open image " + (temp.path() / "no-extension").string() + ": " },
        { write("UPPER.PNG", png), "" },
        { write("empty.ff", zero_wide_farbfeld), "image " + (temp.path() / "empty.ff").string() + " has zero-sized dimensions" },
    };
    for (auto const& c : cases) {
        auto image = model::read_image_rgb(c.path);
        if (c.error_start.empty()) {
            EXPECT_TRUE(image) << c.path << ": " << image.error();
            continue;
        }
        ASSERT_FALSE(image) << c.path;
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test.
        EXPECT_EQ(image.error().rfind(c.error_start, 0), 0u) << image.error();
    }
}

TEST(Embedding, PixelValuesAreChannelFirstAndStandardised) {
    SemanticModelSpec spec = siglip2_model_spec();
    std::vector<uint8_t> rgb(224 * 224 * 3, 0);
    auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        // The input is interleaved: pixel (3, 1) starts at (224 + 3) * 3 = 681. In the output the
        // same pixel lies at 227 within each plane of 50176 values.
        size_t at = (static_cast<size_t>(y) * 224 + x) * 3;
        rgb[at] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
    };
    set(3, 1, 255, 0, 51);
    set(223, 223, 128, 64, 32);
    auto values = model::pixel_values(spec, rgb);
    ASSERT_EQ(values.size(), 3u * 224 * 224);
    size_t const plane = 224 * 224;
    struct Case {
        // Written as plane * channel + y * 224 + x. The pixel (223, 223) gives 50175, the last
        // place in a plane, so a wrong stride or swapped axes would show up.
        size_t index;
        float value;
    } const cases[] = {
        { 0 * plane + 1 * 224 + 3, 1.0f },
        { 1 * plane + 1 * 224 + 3, -1.0f },
        { 2 * plane + 1 * 224 + 3, (51.0f / 255.0f - 0.5f) / 0.5f },
        { 0 * plane + 223 * 224 + 223, (128.0f / 255.0f - 0.5f) / 0.5f },
        { 2 * plane + 223 * 224 + 223, (32.0f / 255.0f - 0.5f) / 0.5f },
        { 1 * plane + 0, -1.0f },
    };
    // With mean and deviation 0.5 the range 0 to 255 maps to -1 to 1. For example, 51 gives 0.2,
    // then (0.2 - 0.5) / 0.5 = -0.6, and an untouched black pixel gives -1.
    for (auto const& c : cases) EXPECT_FLOAT_EQ(values[c.index], c.value) << c.index;

    spec.image_std.reset();  // without both, the plain v / 255
    auto plain = model::pixel_values(spec, rgb);
    EXPECT_FLOAT_EQ(plain[2 * plane + 1 * 224 + 3], 51.0f / 255.0f);
    EXPECT_FLOAT_EQ(plain[1 * plane + 0], 0.0f);
}

TEST(Embedding, NormalisationLeavesTinyVectorsAlone) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        std::vector<float> input;
        std::vector<float> output;
    } const cases[] = {
        { "three four", { 3.0f, 4.0f }, { 0.6f, 0.8f } },
        { "all zero", { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
        { "norm below epsilon", { 1e-8f, -1e-8f }, { 1e-8f, -1e-8f } },
        { "empty", {}, {} },
    };
    // The vector 3, 4 has norm 5 and becomes 0.6, 0.8. The pair of 1e-8 has a norm of about 1.4e-8
    // and must come back as it was, not scaled up to unit length.
    for (auto const& c : cases) {
        auto out = model::l2_normalize(c.input);
        ASSERT_EQ(out.size(), c.output.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.output[i]) << c.name;
    }
    auto with_nan = model::l2_normalize({ 1.0f, nan });
    EXPECT_EQ(with_nan[0], 1.0f) << "a NaN norm leaves the vector unchanged";
    // NaN compares unequal to itself, so this element needs isnan, not an equality check.
    EXPECT_TRUE(std::isnan(with_nan[1]));
}

TEST(Embedding, WrongOutputsAreExtractErrors) {
    fs::path dir = test_support::test_models_dir();
    // Both files open as valid sessions, otherwise model_with would throw. The faults appear after
    // a run, when the output is looked up and its type checked.
    SemanticModel broken = model_with(dir / "broken" / "text_model_int64_output.onnx",
                                      dir / "broken" / "vision_model_without_pooler.onnx");
    auto text = model::embed_text(broken, "a cat");
    ASSERT_FALSE(text);
    // The message carries the ONNX element type number, and 7 is int64.
    EXPECT_EQ(text.error(), "failed to extract text embedding: output pooler_output holds element type 7, not f32");
    auto image = model::embed_rgb_square(broken, std::vector<uint8_t>(224 * 224 * 3, 9));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "failed to extract image embedding: model has no output named pooler_output");
}

TEST(Embedding, AnIdOutsideTheModelsTableIsARunError) {
    // The stand-in's table has 512 rows; a definition with a larger id makes the encoder fail.
    auto tokenizer = tokenizer::Tokenizer::from_json(
        R"({"model": {"type": "BPE", "vocab": {"a": 600}, "merges": []}})");
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    fs::path package = test_support::packaged_model_dir();
    SemanticModel model = model_with(package / "onnx" / "text_model_int8.onnx", package / "onnx" / "vision_model_int8.onnx");
    // Just the tokenizer is replaced; the encoders stay intact. The text "a" now becomes id 600,
    // beyond the last row, 511, so the failure arises inside the run and not while tokenizing.
    model.tokenizer = std::move(*tokenizer);
    auto text = model::embed_text(model, "a");
    ASSERT_FALSE(text);
    // What follows the prefix is the runtime's own wording, so it is not compared.
    EXPECT_EQ(text.error().rfind("failed to run text model: ", 0), 0u) << text.error();
    // the failed run leaves the session usable
    auto image = model::embed_rgb_square(model, std::vector<uint8_t>(224 * 224 * 3, 9));
    EXPECT_TRUE(image) << image.error();
}

TEST(Embedding, EachEncoderRunsOneAtATimeWhileTheOtherRuns) {
    fs::path package = test_support::packaged_model_dir();
    SemanticModel model = model_with(package / "onnx" / "text_model_int8.onnx", package / "onnx" / "vision_model_int8.onnx");
    std::vector<uint8_t> pixels(224 * 224 * 3, 40);
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its task, and this task needs the lock held inside the block. Were it declared after held,
    // an early return would destroy it first and wait for ever.
    std::future<bool> text;
    {
        auto held = model.text_session->lock();  // a text run under way
        ASSERT_TRUE(held);
        // A second text run starts first; the whole vision run that follows
        // is the time it would have needed had it not waited.
        text = std::async(std::launch::async, [&] { return model::embed_text(model, "a cat").has_value(); });
        // The vision run must finish while the text lock is still held, which would be impossible
        // if the two encoders shared one lock.
        auto image = std::async(std::launch::async, [&] { return model::embed_rgb_square(model, pixels).has_value(); });
        ASSERT_EQ(image.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the vision encoder is free";
        EXPECT_TRUE(image.get());
        // A zero wait just asks for the state. As the task was started with launch::async, timeout
        // means it has not finished, and a deferred status cannot occur.
        EXPECT_EQ(text.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a second text run waits for the first";
    }
    // The block has ended and released the lock, so the waiting text run can now go through.
    ASSERT_EQ(text.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(text.get());
}

TEST(Embedding, APoisonedSessionLockIsReportedAndStays) {
    fs::path package = test_support::packaged_model_dir();
    SemanticModel model = model_with(package / "onnx" / "text_model_int8.onnx", package / "onnx" / "vision_model_int8.onnx");
    try {
        // The guard is destroyed while the exception unwinds the stack, and that is what poisons
        // the lock. Leaving the scope normally, as in the test before, does not.
        auto held = model.text_session->lock();
        throw std::runtime_error("a run that fails half-way");
    } catch (std::runtime_error const&) {
    }
    // The second round shows that reporting the error does not clear it.
    for (int i = 0; i < 2; ++i) {
        auto text = model::embed_text(model, "a cat");
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), "text session lock poisoned");
    }
    EXPECT_TRUE(model::embed_rgb_square(model, std::vector<uint8_t>(224 * 224 * 3, 1))) << "the other encoder still runs";
}

TEST(OnnxRuntime, AMissingOrForeignLibraryIsAnErrorText) {
    auto missing = onnx::open_runtime("/nonexistent/libonnxruntime.so.1");
    ASSERT_FALSE(missing);
    // The loader's own explanation follows the colon and varies between systems, so the comparison
    // stops there.
    EXPECT_EQ(missing.error().rfind("cannot load ONNX Runtime library /nonexistent/libonnxruntime.so.1: ", 0), 0u)
        << missing.error();
    // zlib serves as a library that loads but is not the runtime. Its directory depends on the
    // distribution, so the first path that exists is used; where neither does, this half checks
    // nothing.
    for (char const* foreign : { "/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1" }) {
        if (!fs::exists(foreign)) continue;
        auto other = onnx::open_runtime(foreign);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error(), std::string(foreign) + " is not an ONNX Runtime library");
        break;
    }
}

}  // namespace
