// Sizes and pictures the report's experiments share. Internal to this folder.
#pragma once

#include "perf/perf.h"

#include <string>

namespace import {

inline constexpr uint32_t REPORT_CACHED_SIDE = 2000;
inline constexpr uint32_t STARTUP_SIDE = 1536;
inline constexpr uint32_t BACKLOG_SIDE = 1024;
inline constexpr uint32_t PICTURE_WIDTH = 1200;
inline constexpr uint32_t PICTURE_HEIGHT = 900;

// Backlog picture `index` (0 to 5): written into `root` as `file_name`,
// placed far off the view with the id index + 1.
inline Result<BoardItemWithAsset> write_backlog_fixture(std::filesystem::path const& root,
                                                        std::string const& file_name, int index) {
    auto const path = TRY(write_perf_fixture_image(root, file_name, BACKLOG_SIDE, BACKLOG_SIDE));
    return perf_fixture_item(index + 1, path, 2500.0f + 40.0f * float(index), 2500.0f, BACKLOG_SIDE, BACKLOG_SIDE);
}

}  // namespace import
