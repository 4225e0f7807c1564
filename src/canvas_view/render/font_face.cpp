/*
 * Opens a scalable font from memory through FreeType and serves its metrics and glyph bitmaps.
 * `create` copies the bytes, opens the face and stores the vertical metrics and all advances, so
 * `advance` is a plain table lookup. `rasterise` sets the face's size when it differs from the
 * last one, renders into the face's own glyph slot and copies the pixels out. It changes state
 * held by the face, so calls on one `FontFace` must not overlap.
 */
#include "canvas_view/render/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace render {

struct FontFace::Handles {
    std::vector<uint8_t> bytes;   // FreeType reads the face from here for its whole life
    FT_Library library { nullptr };
    FT_Face face { nullptr };
    float size { 0 };             // the em size the face is set to, pixels

    // The face is released before the library that owns it, and both while `bytes` still exists,
    // since members are destroyed after this body. The null checks cover a `create` that stopped
    // partway.
    ~Handles() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

FontFace::FontFace(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
FontFace::~FontFace() = default;

Result<std::unique_ptr<FontFace>> FontFace::create(std::span<uint8_t const> ttf) {
    auto handles = std::make_unique<Handles>();
    handles->bytes.assign(ttf.begin(), ttf.end());
    if (FT_Error error = FT_Init_FreeType(&handles->library))
        return fail(fmt::format("failed to start FreeType: error {}", error));
    if (FT_Error error = FT_New_Memory_Face(handles->library, handles->bytes.data(),
                                            static_cast<FT_Long>(handles->bytes.size()), 0, &handles->face))
        return fail(fmt::format("failed to read font: FreeType error {}", error));
    FT_Face face = handles->face;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || face->num_glyphs <= 0)
        return fail("failed to read font: not a scalable font");

    std::unique_ptr<FontFace> font(new FontFace(std::move(handles)));
    font->units_per_em_ = static_cast<float>(face->units_per_EM);
    font->ascender_ = static_cast<float>(face->ascender);
    font->descender_ = static_cast<float>(-face->descender);
    // With height 1200, ascender 900 and descender -200 the gap is 1200 - 900 - 200 = 100; a
    // height smaller than the two extents together gives 0.
    font->line_gap_ = static_cast<float>(std::max<int>(face->height - face->ascender + face->descender, 0));
    std::vector<FT_Fixed> advances(static_cast<std::size_t>(face->num_glyphs));
    // FT_LOAD_NO_SCALE yields font units and needs no size set on the face, which has none yet.
    if (FT_Error error = FT_Get_Advances(face, 0, static_cast<FT_UInt>(face->num_glyphs), FT_LOAD_NO_SCALE,
                                         advances.data()))
        return fail(fmt::format("failed to read font advances: FreeType error {}", error));
    font->advances_.assign(advances.begin(), advances.end());
    return font;
}

uint32_t FontFace::glyph_index(char32_t character) const {
    return FT_Get_Char_Index(handles_->face, static_cast<FT_ULong>(character));
}

float FontFace::advance(uint32_t glyph_index) const {
    return glyph_index < advances_.size() ? advances_[glyph_index] : 0.0f;
}

GlyphBitmap FontFace::rasterise(uint32_t glyph_index, float pixel_size) {
    FT_Face face = handles_->face;
    // The size starts at 0, so the first call sets it; it is remembered only after FreeType
    // accepts it, so a refused size is requested again next time.
    if (handles_->size != pixel_size) {
        FT_Size_RequestRec request {};
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        request.height = static_cast<FT_Long>(std::lround(pixel_size * 64.0f));   // 26.6 pixels
        if (FT_Request_Size(face, &request)) return {};
        handles_->size = pixel_size;
    }
    if (FT_Load_Glyph(face, glyph_index, FT_LOAD_TARGET_LIGHT)) return {};
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) return {};
    FT_Bitmap const& bitmap = face->glyph->bitmap;
    GlyphBitmap out;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return out;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    out.coverage.resize(std::size_t(out.width) * out.height);
    for (int row = 0; row < out.height; ++row) {
        // FreeType's rows lie `pitch` bytes apart, which can be more than the width, while
        // `coverage` is packed without gaps; hence one copy per row.
        unsigned char const* source = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        std::memcpy(out.coverage.data() + std::size_t(row) * out.width, source, std::size_t(out.width));
    }
    return out;
}

}  // namespace render
