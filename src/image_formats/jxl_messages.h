// Captures libjxl's diagnostic prints while alive: those of the creating
// thread, and those of any thread that runs the decode's work through an
// OnThread scope (libjxl's worker threads).
#pragma once

#include <mutex>
#include <string>

namespace image_formats {

// Where the prints of one decode go; several threads may print at once.
struct JxlMessageBox {
    std::mutex lock;
    std::string first_message;
};

class JxlMessageCapture {
public:
    JxlMessageCapture();
    ~JxlMessageCapture();
    JxlMessageCapture(JxlMessageCapture const&) = delete;
    JxlMessageCapture& operator=(JxlMessageCapture const&) = delete;

    // The first message printed since construction, empty when none was.
    std::string first_message();

    // Sends the current thread's prints to `capture` while alive.
    class OnThread {
    public:
        explicit OnThread(JxlMessageCapture& capture);
        ~OnThread();
        OnThread(OnThread const&) = delete;
        OnThread& operator=(OnThread const&) = delete;

    private:
        JxlMessageBox* previous_;
    };

private:
    JxlMessageBox box_;
    JxlMessageBox* previous_;
};

}  // namespace image_formats
