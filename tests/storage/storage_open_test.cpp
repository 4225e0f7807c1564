#include "storage/db.h"
#include "storage/storage.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(StorageOpen, CreatesFoldersAndDatabaseUnderAMissingRoot) {
    test_support::TempDir temp;
    auto root = temp.path() / "a" / "b";
    auto storage = Storage::open(root);
    ASSERT_TRUE(storage) << storage.error();
    EXPECT_TRUE(std::filesystem::is_directory(root / "originals"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "thumbs"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "library.db"));
    EXPECT_EQ(storage->database_path, root / "library.db");
}

TEST(StorageOpen, RefusesAFileWhereTheOriginalsFolderBelongs) {
    test_support::TempDir temp;
    std::ofstream(temp.path() / "originals") << "x";
    auto storage = Storage::open(temp.path());
    ASSERT_FALSE(storage);
    EXPECT_TRUE(storage.error().starts_with("failed to create originals dir: ")) << storage.error();
}

TEST(StorageOpen, ConnectionsEnforceForeignKeys) {
    test_support::TempDir temp;
    auto storage = Storage::open(temp.path());
    ASSERT_TRUE(storage) << storage.error();
    auto connection = db::open_connection(storage->database_path);
    ASSERT_TRUE(connection) << connection.error();
    auto insert = connection->execute_batch(
        "INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index) VALUES (1, 99, 0, 0, 1, 0, 0)");
    ASSERT_FALSE(insert);
    EXPECT_NE(insert.error().find("FOREIGN KEY"), std::string::npos) << insert.error();
}
