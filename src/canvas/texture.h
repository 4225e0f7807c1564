// Where a placement's pixels live on the GPU, and the small interface through
// which the document asks the canvas view for new textures. The document never
// sees toolkit or GL types: the canvas view implements `ManagedTexture` and
// `TextureMaker`, and tests use plain in-memory versions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/pixel_bytes.h"

// A preview texture that an import worker uploaded. Shared by reference count
// (`std::shared_ptr<const PreviewTexture>`) between the import result, the
// board's placements and whoever else draws it; `release` runs exactly once,
// with the texture id, when the last holder lets go, on whichever thread that
// is, so it must only hand the id to the thread that owns the GL context.
struct PreviewTexture {
    uint64_t texture_id { 0 };                 // toolkit texture id the renderer draws
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::shared_ptr<void> gpu_handle;          // opaque GPU objects kept alive with the texture
    std::function<void(uint64_t)> release;     // frees the renderer registration

    PreviewTexture() = default;
    PreviewTexture(PreviewTexture const&) = delete;
    PreviewTexture& operator=(PreviewTexture const&) = delete;
    ~PreviewTexture() {
        if (release) release(texture_id);
    }
};

// RGBA8 pixels shared by the document (for crops) and a texture that has not
// taken them yet.
using SharedPixels = std::shared_ptr<support::PixelBytes const>;

// A texture held by the toolkit's texture manager, made from RGBA8 pixels with
// linear filtering, clamped edges and no mipmaps. Copies of the handle
// (`std::shared_ptr<ManagedTexture>`) share one texture, freed with the last.
class ManagedTexture {
public:
    virtual ~ManagedTexture() = default;
    // The id to draw with. A texture made for its first draw takes its pixels
    // here, while the frame's upload budget lasts; until then it is 0 and
    // nothing is drawn from it.
    virtual uint64_t texture_id() const = 0;
    // The id to draw with where the picture's larger side covers
    // `screen_pixels` physical pixels. A texture made for its first draw may
    // hold a reduced copy of its pixels (halved as often as that side
    // allows) and is remade larger when drawn larger; `width` and `height`
    // stay those of the pixels. Others are always whole.
    virtual uint64_t texture_id_for_side(float screen_pixels) const {
        (void)screen_pixels;
        return texture_id();
    }
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    // Writes new pixels in place (animation frames); exactly width × height × 4 bytes.
    virtual void replace_pixels(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) = 0;
};

// The toolkit context as far as the document needs it: making textures.
class TextureMaker {
public:
    virtual ~TextureMaker() = default;
    virtual std::shared_ptr<ManagedTexture> create_texture(std::string name, std::span<uint8_t const> rgba,
                                                           uint32_t width, uint32_t height) = 0;
    // A texture whose pixels are uploaded when it is first drawn, so that a
    // board of thousands of placements pays only for what comes into view.
    // The pixels must hold width × height × 4 bytes. Until the upload,
    // `stand_in` (the texture it replaces, if any) is drawn in its place.
    // Unless a maker says otherwise, the texture is made at once.
    virtual std::shared_ptr<ManagedTexture> create_texture_for_first_draw(std::string name, SharedPixels rgba,
                                                                          uint32_t width, uint32_t height,
                                                                          std::shared_ptr<ManagedTexture> stand_in) {
        (void)stand_in;
        return create_texture(std::move(name), rgba ? std::span<uint8_t const>(*rgba) : std::span<uint8_t const>(),
                              width, height);
    }
    // Called once a frame before anything is drawn: first-draw uploads of the
    // frame stop once `budget` has been spent (at least one is made); with
    // none, every texture drawn is uploaded.
    virtual void begin_frame(std::optional<std::chrono::microseconds> budget) { (void)budget; }
    // True when a texture drawn since `begin_frame` was left waiting for its
    // upload, so another frame is needed to show it.
    virtual bool uploads_waiting() const { return false; }
};

struct CanvasTexture {
    struct Managed {
        std::shared_ptr<ManagedTexture> handle;
    };
    struct Shared {
        std::shared_ptr<PreviewTexture const> preview;
    };
    // An encoded image (an SVG) registered under a "bytes://" address and drawn
    // through the toolkit's image loaders.
    struct Owned {
        std::string uri;
        std::shared_ptr<std::vector<uint8_t> const> bytes;
        std::size_t width { 0 };
        std::size_t height { 0 };
    };

    std::variant<Managed, Shared, Owned> kind;

    // Pixel size: the toolkit texture's, the preview's, or the stored size.
    std::pair<uint32_t, uint32_t> size() const;
};

// What a caller hands `render::make_canvas_texture` besides the pixels.
struct PixelsOnly {};
using TextureSource = std::variant<PixelsOnly, CanvasTexture::Shared, CanvasTexture::Owned>;

namespace render {

// Pixels only: a Managed texture made from the pixels under `name`. A Shared or
// Owned source is returned as that variant unchanged and the pixels are unused.
CanvasTexture make_canvas_texture(TextureMaker& maker, std::string name, std::span<uint8_t const> rgba,
                                  uint32_t width, uint32_t height, TextureSource source);
// The same, with pixels the texture takes when first drawn; `replaced` is
// drawn until then.
CanvasTexture make_canvas_texture(TextureMaker& maker, std::string name, SharedPixels rgba, uint32_t width,
                                  uint32_t height, TextureSource source, std::shared_ptr<ManagedTexture> replaced);

}  // namespace render
