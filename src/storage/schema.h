// The schema batch and the steps that bring older library layouts up to date.
// Internal to storage.
#pragma once

#include "storage/db.h"

#include <string_view>

namespace db {

// Creates each missing table and the embedding index; existing tables are left alone.
extern std::string_view const SCHEMA_BATCH;

// Runs the migration steps after the schema batch. `boards_existed` tells
// whether the database had a boards table before the batch ran.
Result<void> migrate(Connection& connection, bool boards_existed);

}  // namespace db
