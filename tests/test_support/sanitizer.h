// Whether this build runs under a sanitizer (`make sanitize`,
// `make sanitize-thread`): every test and the program it starts are built
// with the same instrumentation.
#pragma once

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_A_SANITIZER = true;
#else
inline constexpr bool UNDER_A_SANITIZER = false;
#endif

}  // namespace test_support
