// JPEG XL through libjxl: the first frame as 8-bit RGBA, animation frames
// after it are not kept. A file is given to the decoder a piece at a time as
// it asks, never whole.
#include <fmt/format.h>
#include <algorithm>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <thread>

#include "image_formats/decoders.h"
#include "image_formats/jxl_messages.h"

namespace image_formats {

namespace {

struct JxlDecoderHandle {
    JxlDecoder* decoder { JxlDecoderCreate(nullptr) };
    ~JxlDecoderHandle() {
        if (decoder) JxlDecoderDestroy(decoder);
    }
};

// The library's thread pool, made when the decoder first has work for it:
// as many threads as the image can use, at most one a core (a small image
// gets few, and a picture decoded without parallel work none). Its threads
// print into the decode's message capture while they work for it.
class JxlRunner {
public:
    explicit JxlRunner(JxlMessageCapture& messages) : messages_(messages) {}
    ~JxlRunner() {
        if (pool_) JxlThreadParallelRunnerDestroy(pool_);
    }
    JxlRunner(JxlRunner const&) = delete;
    JxlRunner& operator=(JxlRunner const&) = delete;

    bool attach(JxlDecoder* decoder) { return JxlDecoderSetParallelRunner(decoder, run, this) == JXL_DEC_SUCCESS; }
    void size_for(uint64_t width, uint64_t height) {
        threads_ = std::min<uint64_t>(threads_, std::max<uint64_t>(1, width * height / (256 * 256)));
    }

private:
    struct Call {
        JxlMessageCapture& messages;
        void* opaque;
        JxlParallelRunInit init;
        JxlParallelRunFunction task;
    };

    static JxlParallelRetCode run(void* runner, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction task,
                                  uint32_t first, uint32_t end) {
        auto* self = static_cast<JxlRunner*>(runner);
        if (!self->pool_) self->pool_ = JxlThreadParallelRunnerCreate(nullptr, size_t(self->threads_));
        if (!self->pool_) return -1;
        Call call { self->messages_, opaque, init, task };
        return JxlThreadParallelRunner(
            self->pool_, &call,
            [](void* c, size_t threads) -> JxlParallelRetCode {
                auto* call = static_cast<Call*>(c);
                JxlMessageCapture::OnThread printing(call->messages);
                return call->init(call->opaque, threads);
            },
            [](void* c, uint32_t value, size_t thread) {
                auto* call = static_cast<Call*>(c);
                JxlMessageCapture::OnThread printing(call->messages);
                call->task(call->opaque, value, thread);
            },
            first, end);
    }

    JxlMessageCapture& messages_;
    uint64_t threads_ { std::max(1u, std::thread::hardware_concurrency()) };
    void* pool_ { nullptr };
};

// The bytes for the decoder: all of them at once from memory, or a file a
// piece at a time as the decoder asks, keeping only what it has not taken.
class JxlInput {
public:
    explicit JxlInput(Bytes bytes) : bytes_(bytes) {}
    explicit JxlInput(ImageFile const& file) : file_(&file) {}

    uint64_t size() const { return file_ ? file_->size : bytes_.size(); }

    // The first bytes the decoder gets: all of them from memory.
    Bytes start() {
        if (!file_) return bytes_;
        read_more();
        return buffer_;
    }

    // More input for a decoder that asked for it; false when the file is
    // read to its end (or bytes were given whole).
    bool give_more(JxlDecoder* decoder) {
        if (!file_ || read_to_ >= file_->size || file_->read_error) return false;
        size_t const kept = JxlDecoderReleaseInput(decoder);
        buffer_.erase(buffer_.begin(), buffer_.end() - long(kept));
        read_more();
        return JxlDecoderSetInput(decoder, buffer_.data(), buffer_.size()) == JXL_DEC_SUCCESS;
    }

private:
    static constexpr size_t PIECE_BYTES = size_t(1) << 20;

    void read_more() {
        size_t const before = buffer_.size();
        buffer_.resize(before + PIECE_BYTES);
        size_t const got = file_->read_at(read_to_, std::span(buffer_).subspan(before));
        buffer_.resize(before + got);
        read_to_ += got;
    }

    Bytes bytes_;
    ImageFile const* file_ { nullptr };
    std::vector<uint8_t> buffer_;
    uint64_t read_to_ { 0 };
};

Result<DecodedImage> decode_from(JxlInput& input) {
    auto header_error = [](std::string_view cause) { return fail(fmt::format("failed to read JPEG XL header: {}", cause)); };
    auto decode_error = [](std::string_view cause) { return fail(fmt::format("failed to decode JPEG XL: {}", cause)); };

    // libjxl writes misuse reports such as a bad signature or a closed input
    // to standard error, so the signature is checked here and the input is
    // left open: a short file then asks for more input instead.
    Bytes const start = input.start();
    JxlSignature signature = JxlSignatureCheck(start.data(), start.size());
    if (signature == JXL_SIG_NOT_ENOUGH_BYTES) return header_error("the input ended early");
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return header_error("invalid signature");

    JxlMessageCapture messages;
    auto reason = [&](std::string_view fallback) {
        std::string message = messages.first_message();
        return message.empty() ? std::string(fallback) : message;
    };

    // Declared before the decoder, so it outlives it.
    JxlRunner runner(messages);
    JxlDecoderHandle handle;
    if (!handle.decoder) return header_error("out of memory");
    JxlDecoder* decoder = handle.decoder;
    if (!runner.attach(decoder)) return header_error("the decoder could not be set up");
    if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder, start.data(), start.size()) != JXL_DEC_SUCCESS)
        return header_error("the decoder could not be set up");
    JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE);

    JxlPixelFormat const format { 4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    JxlBasicInfo info {};
    bool have_header = false;
    support::PixelBytes rgba;
    for (;;) {
        JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) return header_error("invalid basic info");
            have_header = true;
            auto budget = check_pixel_budget(info.xsize, info.ysize);
            if (!budget) return decode_error(budget.error());
            runner.size_for(info.xsize, info.ysize);
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(decoder, &format, &size) != JXL_DEC_SUCCESS)
                return decode_error("no output buffer size");
            // The full image arrives only once every pixel is written, so the
            // buffer needs no zero fill.
            auto buffer = allocate_unfilled_rgba(info.xsize, info.ysize);
            if (!buffer) return decode_error(buffer.error());
            rgba = std::move(*buffer);
            if (size != rgba.size()) return decode_error("unexpected output buffer size");
            if (JxlDecoderSetImageOutBuffer(decoder, &format, rgba.data(), rgba.size()) != JXL_DEC_SUCCESS)
                return decode_error("the output buffer was refused");
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            return DecodedImage::with_format_text(std::move(rgba), info.xsize, info.ysize, input.size(), "JXL",
                                                  "image/jxl", "jxl");
        case JXL_DEC_SUCCESS: return decode_error("the file holds no image");
        case JXL_DEC_NEED_MORE_INPUT:
            if (input.give_more(decoder)) break;
            return have_header ? decode_error("the input ended early") : header_error("the input ended early");
        case JXL_DEC_ERROR: {
            std::string cause = reason("the codestream is invalid");
            return have_header ? decode_error(cause) : header_error(cause);
        }
        default: break;
        }
    }
}

}  // namespace

Result<DecodedImage> decode_jpeg_xl(Bytes bytes) {
    JxlInput input(bytes);
    return decode_from(input);
}

Result<DecodedImage> decode_jpeg_xl_file(ImageFile const& file) {
    JxlInput input(file);
    return decode_from(input);
}

}  // namespace image_formats
