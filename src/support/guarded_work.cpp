#include "support/guarded_work.h"

#include <exception>
#include <new>

namespace support {

namespace {

// Short enough to be kept inside the string itself: naming a failed
// allocation allocates nothing.
constexpr char const* OUT_OF_MEMORY = "out of memory";

}  // namespace

std::string current_exception_text() {
    try {
        throw;
    } catch (std::bad_alloc const&) {
        return OUT_OF_MEMORY;
    } catch (std::exception const& error) {
        try {
            return error.what();
        } catch (std::bad_alloc const&) {
            return OUT_OF_MEMORY;
        }
    } catch (...) {
        return "unexpected failure";
    }
}

}  // namespace support
