// Image files opened for a decode, and read where a decoder asks or front
// to back through a buffer.
#include "image_formats/decoders.h"
#include "support/file_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace image_formats {

Result<OpenImageFile> open_image_file(support::FileToRead const& file) {
    auto descriptor = TRY(support::open_to_read(file));
    struct stat status {};
    if (::fstat(descriptor->get(), &status) != 0) return fail(std::strerror(errno));
    int const fd = descriptor->get();
    return OpenImageFile { std::move(descriptor), ImageFile { fd, uint64_t(status.st_size), std::nullopt } };
}

size_t ImageFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
    if (read_error) return 0;
    auto got = support::read_at(descriptor, offset, out);
    if (!got) {
        read_error = got.error();
        return 0;
    }
    // A regular file reads short only at its end.
    if (*got < out.size() && offset < size && *got < size - offset) size = offset + *got;
    return *got;
}

size_t FileCursor::read(std::span<uint8_t> out) {
    size_t given = 0;
    while (given < out.size()) {
        if (offset_ >= buffer_start_ && offset_ - buffer_start_ < buffer_.size()) {
            size_t const at = size_t(offset_ - buffer_start_);
            size_t const taken = std::min(out.size() - given, buffer_.size() - at);
            std::memcpy(out.data() + given, buffer_.data() + at, taken);
            given += taken;
            offset_ += taken;
            continue;
        }
        // A read as large as the buffer goes straight into its place.
        if (out.size() - given >= BUFFER_BYTES) {
            size_t const got = file_.read_at(offset_, out.subspan(given));
            given += got;
            offset_ += got;
            break;
        }
        buffer_.resize(BUFFER_BYTES);
        buffer_.resize(file_.read_at(offset_, buffer_));
        buffer_start_ = offset_;
        if (buffer_.empty()) break;
    }
    return given;
}

}  // namespace image_formats
