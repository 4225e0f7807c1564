// The four ways an image becomes a stored original: a copy of a file,
// downloaded bytes, clipboard pixels and cropped pixels. Each writes a new
// file under `originals` with its temporary name and hands it back pending,
// already on the disk; a writer that fails removes what it created.
#include "storage/db.h"
#include "storage/original_files.h"
#include "storage/original_png.h"
#include "storage/storage.h"
#include "support/utf8.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace {

// RAII for the source descriptor of a copy.
struct SourceFile {
    int fd { -1 };
    ~SourceFile() {
        if (fd >= 0) ::close(fd);
    }
};

struct StemAndExtension {
    std::string stem;
    std::string extension;
};

// Splits a file name at its last dot; a dot that begins the name does not
// split it. Parts that are not valid Unicode fall back to "image" and "png".
StemAndExtension split_file_name(std::filesystem::path const& source) {
    std::string name = source.filename().string();
    size_t dot = name.rfind('.');
    std::string stem = name, extension;
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    if (!support::utf8::is_valid(stem)) stem = "image";
    if (!support::utf8::is_valid(extension)) extension = "png";
    return { std::move(stem), std::move(extension) };
}

// The number of bytes copied.
Result<uint64_t> copy_contents(int from, db::NewFile& to) {
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t copied = 0;
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(db::system_error_text(errno));
        }
        if (got == 0) return copied;
        TRY(to.write_all(std::span(buffer.data(), size_t(got))));
        copied += uint64_t(got);
    }
}

// The temporary file with its bytes written, still open and locked until the
// pending original lets go of it, and their count.
struct WrittenOriginal {
    db::NewOriginal target;
    uint64_t size { 0 };
};

Result<WrittenOriginal> copy_original_file(std::filesystem::path const& originals_dir,
                                           std::filesystem::path const& source) {
    auto [stem, extension] = split_file_name(source);
    SourceFile input;
    do {
        input.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    } while (input.fd < 0 && errno == EINTR);
    if (input.fd < 0) return fail(db::system_error_text(errno));
    auto target = TRY(db::create_stored_original(originals_dir, stem, extension));
    uint64_t const size = TRY(copy_contents(input.fd, target.file));
    return WrittenOriginal { std::move(target), size };
}

Result<WrittenOriginal> write_bytes(db::NewOriginal target, std::span<uint8_t const> bytes) {
    TRY(target.file.write_all(bytes));
    return WrittenOriginal { std::move(target), bytes.size() };
}

}  // namespace

Result<PendingOriginal> Storage::pending(db::NewOriginal& written, uint64_t size) {
    // The order that lets a committed row trust its file (pending_original.h):
    // bytes, then the descriptor's checked close, then the folder's names.
    TRY(db::context(written.file.flush_data(), "failed to flush original to disk"));
    int const lock_fd = TRY(db::context(written.file.close_keeping_lock(), "failed to close original"));
    written.file.keep();
    // From here the pending original removes the file when it fails.
    PendingOriginal original(written.final_path, written.file.path(), size, lock_fd);
    TRY(db::context(db::flush_folder(written.final_path.parent_path()), "failed to flush originals folder to disk"));
    return original;
}

Result<PendingOriginal> Storage::copy_original(std::filesystem::path const& source) const {
    auto written = TRY(db::context(copy_original_file(originals_dir, source), "failed to copy original"));
    return pending(written.target, written.size);
}

Result<PendingOriginal> Storage::write_original_bytes(std::string_view stem, std::string_view extension,
                                                      std::span<uint8_t const> bytes) const {
    constexpr std::string_view ERROR = "failed to write original bytes";
    auto target = TRY(db::context(db::create_stored_original(originals_dir, stem, extension), ERROR));
    auto written = TRY(db::context(write_bytes(std::move(target), bytes), ERROR));
    return pending(written.target, written.size);
}

Result<PendingOriginal> Storage::write_clipboard_image(std::span<uint8_t const> rgba, uint32_t width,
                                                       uint32_t height) const {
    constexpr std::string_view ERROR = "failed to write clipboard image";
    auto target = TRY(db::context(db::create_stored_original(originals_dir, "clipboard", "png"), ERROR));
    auto png = TRY(db::context(db::encode_png_rgba(rgba, width, height, db::PngRowFilters::Adaptive), ERROR));
    auto written = TRY(db::context(write_bytes(std::move(target), png), ERROR));
    return pending(written.target, written.size);
}

Result<PendingOriginal> Storage::write_cropped_image(std::string_view stem, std::span<uint8_t const> rgba,
                                                     uint32_t width, uint32_t height) const {
    auto target = TRY(db::context(db::create_stored_original(originals_dir, stem, "png"),
                                  "failed to create cropped image"));
    constexpr std::string_view ERROR = "failed to write cropped image";
    auto png = TRY(db::context(db::encode_png_rgba(rgba, width, height, db::PngRowFilters::None), ERROR));
    auto written = TRY(db::context(write_bytes(std::move(target), png), ERROR));
    return pending(written.target, written.size);
}
