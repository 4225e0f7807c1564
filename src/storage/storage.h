// Library storage: the library folder (originals, previews, library.db) and
// every operation on it. This is the only header other folders include.
//
// `Storage` is a plain value holding three paths; every operation opens its
// own connection, so copies are used from any thread at the same time.
#pragma once

#include "storage/records.h"
#include "support/result.h"

#include <filesystem>

class Storage {
public:
    // Creates the folders, opens library.db, runs the schema and brings an
    // older layout up to date in place.
    static Result<Storage> open(std::filesystem::path const& root);

    // --- boards, active board, session and settings ---

    // --- assets, originals, imports, placements, annotations, draw order ---

    // --- previews ---

    // --- embeddings ---

    std::filesystem::path originals_dir;
    std::filesystem::path thumbs_dir;
    std::filesystem::path database_path;

private:
    Storage() = default;
};
