// Gives up ownership of an object that must outlive every owner: a thread
// that could not be stopped may still use it, so it is never destroyed. A
// leak checker is told so, and keeps reporting real leaks, including
// anything that only this object held and lost.
#pragma once

#include <memory>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace support {

template <class T>
void leak_on_purpose(std::unique_ptr<T> object) {
    T* const kept = object.release();
    if (!kept) return;
#if defined(__SANITIZE_ADDRESS__)
    // The checker knows allocations by their start: the most derived object.
    if constexpr (std::is_polymorphic_v<T>)
        __lsan_ignore_object(dynamic_cast<void const*>(kept));
    else
        __lsan_ignore_object(kept);
#endif
}

}  // namespace support
