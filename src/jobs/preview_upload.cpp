// Preview textures are made on the import workers, so the main thread only
// attaches a ready texture to the placement.
#include "jobs/jobs.h"

// Checks RGBA bytes against their stated size before the worker's GPU context uploads them, and
// words source kinds and durations for reports. Without a context the upload succeeds with a null
// texture, before the buffer is checked.
Result<std::shared_ptr<PreviewTexture const>> upload_preview_texture(WorkerGpuContext* render_state,
                                                                     std::span<uint8_t const> rgba, uint32_t width,
                                                                     uint32_t height) {
    if (!render_state) return std::shared_ptr<PreviewTexture const>();
    // The remainder test catches what the division hides: 17 bytes for 2x2 give 4 pixels, yet one
    // byte is left over.
    if (rgba.size() / 4 != uint64_t(width) * height || rgba.size() % 4 != 0)
        return fail("preview pixel buffer did not match preview dimensions");
    return render_state->upload_rgba(rgba, width, height);
}

std::string_view to_text(PreviewSourceKind kind) {
    return kind == PreviewSourceKind::Original ? "Original" : "Cache";
}

double duration_ms(ImportClock::duration duration) {
    // 1.5 s splits into 1 s and 500,000,000 ns, giving 1000 + 500 ms.
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return double(seconds.count()) * 1000.0 + double(nanos.count()) / 1'000'000.0;
}
