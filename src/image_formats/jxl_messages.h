// Captures libjxl's diagnostic prints on the current thread while alive.
#pragma once

#include <string>

namespace image_formats {

class JxlMessageCapture {
public:
    JxlMessageCapture();
    ~JxlMessageCapture();
    JxlMessageCapture(JxlMessageCapture const&) = delete;
    JxlMessageCapture& operator=(JxlMessageCapture const&) = delete;

    // The first message printed since construction, empty when none was.
    std::string const& first_message() const { return first_message_; }

private:
    std::string first_message_;
    std::string* previous_;
};

}  // namespace image_formats
