// A fresh library in a temporary folder, for tests that work on a real one.
// The library lives in the folder "library" inside `dir`, so that files a
// test writes beside it (import sources, stray files) are never its own.
#pragma once

#include "storage/db.h"
#include "storage/storage.h"
#include "test_support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// Opens (creating) the library at `root`; a failure throws, which fails the test.
inline Storage open_library(std::filesystem::path const& root, StorageOptions options = {}) {
    auto storage = Storage::open(root, options);
    if (!storage) throw std::runtime_error("failed to open the test library: " + storage.error());
    return *storage;
}

// A connection of the test's own to a library database.
inline db::Connection connect(std::filesystem::path const& database) {
    auto connection = db::open_connection(database);
    if (!connection) throw std::runtime_error(connection.error());
    return std::move(*connection);
}

class TempLibrary {
public:
    explicit TempLibrary(StorageOptions options = {}) : storage(open_library(root(), options)) {}

    std::filesystem::path root() const { return dir.path() / "library"; }

    // A connection of the test's own to the library database.
    db::Connection connect() const { return test_support::connect(storage.database_path); }

    // Runs SQL that must succeed, to arrange rows.
    void exec(std::string_view sql) const {
        auto connection = connect();
        if (auto done = connection.execute_batch(sql); !done)
            throw std::runtime_error("sql failed: " + std::string(sql) + ": " + done.error());
    }

    // Writes a file beside the library; its path.
    std::filesystem::path write(std::string const& name, std::span<uint8_t const> bytes) const {
        auto const path = dir.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    TempDir dir;
    Storage storage;
};

}  // namespace test_support
