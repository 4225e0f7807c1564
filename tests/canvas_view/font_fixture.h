// The DM Sans face the application embeds, read from its file once per test
// binary.
#pragma once

#include "canvas_view/render/annotation_text.h"
#include "canvas_view/render/font_face.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<uint8_t> dm_sans_bytes() {
    std::ifstream file(QUORVEL_TEST_FONT, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline render::FontFace& dm_sans() {
    static std::unique_ptr<render::FontFace> face = [] {
        auto created = render::FontFace::create(dm_sans_bytes());
        if (!created) throw std::runtime_error(created.error());
        return std::move(*created);
    }();
    return *face;
}
