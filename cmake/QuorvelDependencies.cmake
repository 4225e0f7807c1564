# Every third-party library comes from Debian packages (found through
# pkg-config) or from .deps/, which scripts/setup fills from the npm registry.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(FMT REQUIRED IMPORTED_TARGET fmt)
find_package(nlohmann_json 3 REQUIRED)

# scripts/setup fills .deps/, or the folder QUORVEL_DEPS_DIR names.
if(DEFINED ENV{QUORVEL_DEPS_DIR})
  set(QUORVEL_DEPS_DIR "$ENV{QUORVEL_DEPS_DIR}")
else()
  set(QUORVEL_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps")
endif()

# Window, toolkit and GPU
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# Image codecs (qoi and stb are header-only; libsquish is found with
# find_library where it is used: its pkg-config file names a missing folder)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(OPENEXR REQUIRED IMPORTED_TARGET OpenEXR)
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl libjxl_threads)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

# Network and text
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
# Oniguruma also exports the POSIX names regcomp, regexec and regfree with
# its own regex_t. Loaded ahead of libc it would answer them for every
# library in the process (Mesa's config reader among them), and a sanitizer's
# regexec would hand a pattern compiled by one to the other. Naming libc
# first on the link line puts it ahead in the load order, so it keeps the
# POSIX names; our own code calls only onig_*.
set_property(TARGET PkgConfig::ONIG APPEND PROPERTY
  INTERFACE_LINK_OPTIONS "LINKER:--push-state,--no-as-needed,-lc,--pop-state")

# ONNX Runtime: the shared library unpacked by scripts/setup, called through
# our own declarations header.
set(QUORVEL_ONNXRUNTIME_LIB "${QUORVEL_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1")
set(QUORVEL_FONT_DIR "${QUORVEL_DEPS_DIR}/dm-sans/package")
