// Asset rows written on a connection the caller holds (inside its
// transaction). Internal to storage.
#pragma once

#include "storage/db.h"
#include "storage/records.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace db {

// Records a stored original as a new asset row; `filename` is the path's file
// name, or "image.png" when it has none that is valid Unicode.
// Error: "failed to insert asset: {cause}" (also for a path already stored).
Result<AssetRecord> insert_asset(Connection& connection, std::filesystem::path const& path,
                                 std::string_view mime_type, uint32_t width, uint32_t height, int64_t file_size);

// The live asset; an archived or missing one is an error.
// Error: "failed to load asset {id}: {cause}".
Result<AssetRecord> load_live_asset(Connection& connection, int64_t asset_id);

// The cause given when a query that needs a row finds none.
inline constexpr std::string_view NO_ROWS = "Query returned no rows";

}  // namespace db
