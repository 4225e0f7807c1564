// GIF through giflib, one record at a time: every frame is composed onto the
// logical screen (transparency and disposal applied) and kept at full size.
// Records are read one by one rather than slurped so that no frame buffer is
// allocated before its size has passed the limits; a file is read as the
// records go, never whole.
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <gif_lib.h>
#include <optional>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// One composed frame may use at most this many bytes.
constexpr uint64_t GIF_FRAME_MEMORY_LIMIT = 50'000'000;

// The bytes in memory, or the file when there is one.
struct MemoryInput {
    Bytes bytes;
    FileCursor* file { nullptr };
    size_t offset { 0 };

    uint64_t size() const { return file ? file->size() : bytes.size(); }
};

int read_from_memory(GifFileType* gif, GifByteType* out, int count) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    size_t const wanted = static_cast<size_t>(std::max(count, 0));
    if (input->file) return static_cast<int>(input->file->read({ out, wanted }));
    size_t const taken = std::min(input->bytes.size() - input->offset, wanted);
    std::memcpy(out, input->bytes.data() + input->offset, taken);
    input->offset += taken;
    return static_cast<int>(taken);
}

struct GifCloser {
    GifFileType* gif { nullptr };
    ~GifCloser() {
        if (gif) DGifCloseFile(gif, nullptr);
    }
};

std::string gif_error(int code) {
    char const* text = GifErrorString(code);
    return text ? text : fmt::format("giflib error {}", code);
}

struct FrameControl {
    int disposal { DISPOSAL_UNSPECIFIED };
    int transparent_index { NO_TRANSPARENT_COLOR };
    int delay_centiseconds { 0 };
};

// Composes frames on one canvas. A finished frame stays on the canvas until
// the next one starts: only then is it copied out and its disposal applied,
// so the last frame (the only one of a still picture) is moved, not copied.
class Composer {
public:
    Composer(GifFileType* gif, uint32_t width, uint32_t height)
        : gif_(gif), width_(width), height_(height), canvas_(size_t(width) * height * 4, 0) {}

    Result<void> add_frame(FrameControl const& control) {
        GifImageDesc const& desc = gif_->Image;
        if (desc.Width <= 0 || desc.Height <= 0) return fail("frame has an empty size");
        ColorMapObject const* colors = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        if (!colors) return fail("frame has no color table");
        // The frames so far, the canvas, the copy of the canvas a finished
        // frame leaves, and the canvas saved for a frame to be restored.
        bool const saving = control.disposal == DISPOSE_PREVIOUS ||
                            (pending_ && pending_->control.disposal == DISPOSE_PREVIOUS);
        TRY(check_pixel_budget(width_, height_, frames_.size() + (pending_ ? 2 : 1) + (saving ? 1 : 0)));
        if (pending_) close_pending();

        if (control.disposal == DISPOSE_PREVIOUS) saved_ = canvas_;

        // Each index as its RGBA bytes; the transparent index and indices
        // past the colour table leave the canvas as it is.
        std::array<std::array<uint8_t, 4>, 256> palette {};
        std::array<bool, 256> drawn {};
        for (int index = 0; index < 256; ++index) {
            drawn[size_t(index)] = index != control.transparent_index && index < colors->ColorCount;
            if (drawn[size_t(index)]) {
                GifColorType const& color = colors->Colors[index];
                palette[size_t(index)] = { color.Red, color.Green, color.Blue, 255 };
            }
        }
        // The part of each row that lies on the canvas.
        int64_t const first = std::max<int64_t>(0, -int64_t(desc.Left));
        int64_t const end = std::min<int64_t>(desc.Width, width_ - int64_t(desc.Left));
        std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
        auto draw_row = [&](int row) {
            int64_t y = int64_t(desc.Top) + row;
            if (y < 0 || y >= height_ || first >= end) return;
            uint8_t* pixel = canvas_.data() + (size_t(y) * width_ + size_t(desc.Left + first)) * 4;
            for (int64_t i = first; i < end; ++i, pixel += 4) {
                GifPixelType const index = line[size_t(i)];
                if (drawn[index]) std::memcpy(pixel, palette[index].data(), 4);
            }
        };
        auto read_row = [&](int row) -> Result<void> {
            if (DGifGetLine(gif_, line.data(), desc.Width) != GIF_OK) return fail(gif_error(gif_->Error));
            draw_row(row);
            return {};
        };
        if (desc.Interlace) {
            static constexpr int START[] = { 0, 4, 2, 1 }, STEP[] = { 8, 8, 4, 2 };
            for (int pass = 0; pass < 4; ++pass)
                for (int row = START[pass]; row < desc.Height; row += STEP[pass]) TRY(read_row(row));
        } else {
            for (int row = 0; row < desc.Height; ++row) TRY(read_row(row));
        }
        pending_ = Pending { control, desc.Left, desc.Top, desc.Width, desc.Height };
        return {};
    }

    bool empty() const { return frames_.empty() && !pending_; }

    // Every frame, the last one moved off the canvas.
    std::vector<DecodedFrame> finish() && {
        if (pending_) frames_.push_back(DecodedFrame { std::move(canvas_), delay_of(pending_->control), 1 });
        return std::move(frames_);
    }

private:
    struct Pending {
        FrameControl control;
        int left, top, width, height;
    };

    static uint32_t delay_of(FrameControl const& control) {
        return static_cast<uint32_t>(control.delay_centiseconds) * 10;
    }

    // Copies the finished frame out, then clears or restores what it covered.
    void close_pending() {
        Pending const frame = *pending_;
        pending_.reset();
        frames_.push_back(DecodedFrame { canvas_, delay_of(frame.control), 1 });
        if (frame.control.disposal == DISPOSE_BACKGROUND) {
            for (int64_t y = std::max<int64_t>(frame.top, 0); y < std::min<int64_t>(int64_t(frame.top) + frame.height, height_); ++y) {
                int64_t left = std::max<int64_t>(frame.left, 0);
                int64_t right = std::min<int64_t>(int64_t(frame.left) + frame.width, width_);
                if (right > left)
                    std::memset(canvas_.data() + (size_t(y) * width_ + size_t(left)) * 4, 0, size_t(right - left) * 4);
            }
        } else if (frame.control.disposal == DISPOSE_PREVIOUS) {
            canvas_ = std::move(saved_);
        }
    }

    GifFileType* gif_;
    int64_t width_;
    int64_t height_;
    support::PixelBytes canvas_;
    support::PixelBytes saved_;
    std::optional<Pending> pending_;
    std::vector<DecodedFrame> frames_;
};

Result<std::vector<DecodedFrame>> read_frames(GifFileType* gif, uint32_t width, uint32_t height) {
    Composer composer(gif, width, height);
    FrameControl control;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            // A file cut off after its last whole frame keeps those frames.
            if (gif->Error == D_GIF_ERR_READ_FAILED && !composer.empty()) break;
            return fail(gif_error(gif->Error));
        }
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) return fail(gif_error(gif->Error));
            TRY(composer.add_frame(control));
            control = FrameControl {};
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return fail(gif_error(gif->Error));
            while (block) {
                if (code == GRAPHICS_EXT_FUNC_CODE && block[0] == 4) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                        control = { gcb.DisposalMode, gcb.TransparentColor, gcb.DelayTime };
                }
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return fail(gif_error(gif->Error));
            }
        }
    }
    return std::move(composer).finish();
}

Result<DecodedImage> decode_gif_from(MemoryInput& memory) {
    int error = 0;
    GifCloser closer { DGifOpen(&memory, read_from_memory, &error) };
    if (!closer.gif) return fail(fmt::format("failed to decode GIF: {}", gif_error(error)));
    GifFileType* gif = closer.gif;
    uint32_t width = static_cast<uint32_t>(std::max(gif->SWidth, 0));
    uint32_t height = static_cast<uint32_t>(std::max(gif->SHeight, 0));
    if (uint64_t(width) * height * 4 > GIF_FRAME_MEMORY_LIMIT)
        return fail(fmt::format("failed to decode GIF: a {}x{} frame needs more than the {} bytes a frame may use",
                                width, height, GIF_FRAME_MEMORY_LIMIT));

    auto frames = read_frames(gif, width, height);
    if (!frames) return fail(fmt::format("failed to read GIF frames: {}", frames.error()));
    if (frames->empty()) return fail("GIF did not contain any frames");
    return image_from_frames(std::move(*frames), width, height, memory.size(), ImageFormat::Gif);
}

}  // namespace

Result<DecodedImage> decode_gif(Bytes input) {
    MemoryInput memory { input };
    return decode_gif_from(memory);
}

Result<DecodedImage> decode_gif_file(ImageFile const& file) {
    FileCursor cursor(file);
    MemoryInput memory { {}, &cursor };
    return decode_gif_from(memory);
}

}  // namespace image_formats
