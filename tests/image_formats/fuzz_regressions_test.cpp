// Replays inputs the decoder fuzzer found: each must end in a decoded image
// with a consistent buffer or in an error text, never in a crash, and no
// library may print to standard error on the way.
#include <gtest/gtest.h>

#include "encoders.h"
#include "fuzz/fuzz_hints.h"
#include "image_formats/image_formats.h"

namespace {

TEST(FuzzRegressions, SavedInputsDecodeOrFailCleanly) {
    std::filesystem::path const folder = QUORVEL_FUZZ_REGRESSIONS_DIR;
    size_t replayed = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bin") continue;
        fixtures::Bytes const data = fixtures::read_file(entry.path());
        if (data.empty()) continue;
        auto input = fuzz_hints::split_input(data.data(), data.size());
        testing::internal::CaptureStderr();
        auto decoded = decode_image_bytes(input.bytes, input.name, input.mime);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << entry.path();
        if (decoded) {
            EXPECT_EQ(decoded->rgba.size(), size_t(decoded->width) * decoded->height * 4) << entry.path();
            auto preview = resize_preview(decoded->width, decoded->height, decoded->rgba, 16);
            EXPECT_TRUE(preview) << entry.path();
        } else {
            EXPECT_FALSE(decoded.error().empty()) << entry.path();
        }
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
