// The pixel checks in front of a worker's GPU upload.
#include "import_test_support.h"

using namespace import_test;

namespace {

TEST(PreviewUpload, WrongLengthIsRefusedBeforeAnyUpload) {
    MemoryGpu gpu;
    uint8_t const three[3] = {};
    uint8_t const four[4] = {};
    // A 1x1 picture needs 1 * 1 * 4 = 4 bytes, so three are refused and the upload counter stays
    // at zero.
    auto refused = upload_preview_texture(&gpu, three, 1, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "preview pixel buffer did not match preview dimensions");
    EXPECT_EQ(gpu.uploads, 0);
    auto made = upload_preview_texture(&gpu, four, 1, 1);
    ASSERT_TRUE(made);
    EXPECT_TRUE(*made);
    // Without a GPU even the wrong length succeeds, with an empty texture.
    auto none = upload_preview_texture(nullptr, three, 1, 1);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

}  // namespace
