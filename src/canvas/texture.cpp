/*
 * Reports the pixel size of a canvas texture in whichever of its three forms it holds, and builds
 * one from a `TextureSource`. Both factories look for a ready Shared or Owned form first and ask
 * the maker only when the source is `PixelsOnly`. The span overload lends its pixels for the
 * length of the call, while the `SharedPixels` overload hands over ownership so that they can be
 * uploaded at the first draw.
 */
#include "canvas/texture.h"

namespace {

// Joins several lambdas into one callable, so that `std::visit` picks the branch by the held type.
// An alternative added to `kind` without a branch in `size` fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::pair<uint32_t, uint32_t> CanvasTexture::size() const {
    return std::visit(
        Overloaded {
            [](Managed const& managed) -> std::pair<uint32_t, uint32_t> {
                // A null handle counts as an empty picture of 0 × 0, so callers that divide by the
                // size must expect zero.
                if (!managed.handle) return { 0, 0 };
                return { managed.handle->width(), managed.handle->height() };
            },
            [](Shared const& shared) -> std::pair<uint32_t, uint32_t> {
                if (!shared.preview) return { 0, 0 };
                return { shared.preview->width, shared.preview->height };
            },
            [](Owned const& owned) -> std::pair<uint32_t, uint32_t> {
                // The casts are spelled out because braces refuse the narrowing from `size_t`; a
                // size above 32 bits would wrap.
                return { static_cast<uint32_t>(owned.width), static_cast<uint32_t>(owned.height) };
            },
        },
        kind);
}

namespace render {

CanvasTexture make_canvas_texture(TextureMaker& maker, std::string name, std::span<uint8_t const> rgba,
                                  uint32_t width, uint32_t height, TextureSource source) {
    if (auto* shared = std::get_if<CanvasTexture::Shared>(&source)) return { std::move(*shared) };
    if (auto* owned = std::get_if<CanvasTexture::Owned>(&source)) return { std::move(*owned) };
    return { CanvasTexture::Managed { maker.create_texture(std::move(name), rgba, width, height) } };
}

CanvasTexture make_canvas_texture(TextureMaker& maker, std::string name, SharedPixels rgba, uint32_t width,
                                  uint32_t height, TextureSource source, std::shared_ptr<ManagedTexture> replaced) {
    if (auto* shared = std::get_if<CanvasTexture::Shared>(&source)) return { std::move(*shared) };
    if (auto* owned = std::get_if<CanvasTexture::Owned>(&source)) return { std::move(*owned) };
    return { CanvasTexture::Managed { maker.create_texture_for_first_draw(std::move(name), std::move(rgba), width,
                                                                          height, std::move(replaced)) } };
}

}  // namespace render
