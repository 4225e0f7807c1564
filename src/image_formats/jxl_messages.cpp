// libjxl reports why it refuses a codestream only by printing to standard
// error (through glibc's fortified vfprintf) and offers no callback. While a
// thread decodes JPEG XL, those prints are taken here and become the cause
// of its error text, whichever of the decode's threads printed them; every
// other print passes straight on to glibc.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "image_formats/jxl_messages.h"

namespace image_formats {

namespace {

thread_local JxlMessageBox* message_sink = nullptr;

}  // namespace

JxlMessageCapture::JxlMessageCapture() : previous_(message_sink) { message_sink = &box_; }
JxlMessageCapture::~JxlMessageCapture() { message_sink = previous_; }

std::string JxlMessageCapture::first_message() {
    std::lock_guard guard(box_.lock);
    return box_.first_message;
}

JxlMessageCapture::OnThread::OnThread(JxlMessageCapture& capture) : previous_(message_sink) {
    message_sink = &capture.box_;
}
JxlMessageCapture::OnThread::~OnThread() { message_sink = previous_; }

void keep_jxl_message(char const* format, va_list arguments) {
    std::lock_guard guard(message_sink->lock);
    if (!message_sink->first_message.empty()) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string_view message = text;
    // "<source>:<line>: JXL_FAILURE: <reason>\n" keeps only the reason.
    if (auto at = message.find("JXL_FAILURE: "); at != std::string_view::npos) message.remove_prefix(at + 13);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    message_sink->first_message = message;
}

bool capturing_jxl_messages() { return message_sink != nullptr; }

}  // namespace image_formats

extern "C" int __vfprintf_chk(FILE* stream, int flag, char const* format, va_list arguments) {
    if (stream == stderr && image_formats::capturing_jxl_messages()) {
        image_formats::keep_jxl_message(format, arguments);
        return 0;
    }
    using Print = int (*)(FILE*, int, char const*, va_list);
    static Print const next = reinterpret_cast<Print>(dlsym(RTLD_NEXT, "__vfprintf_chk"));
    if (next) return next(stream, flag, format, arguments);
    return std::vfprintf(stream, format, arguments);
}
