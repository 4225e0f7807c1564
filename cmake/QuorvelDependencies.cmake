# Every third-party library comes from Debian packages (found through
# pkg-config) or from .deps/, which scripts/setup fills from the npm registry.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(FMT REQUIRED IMPORTED_TARGET fmt)
find_package(nlohmann_json 3 REQUIRED)

set(QUORVEL_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps")
