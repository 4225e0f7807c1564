#include "asset_library_fixture.h"

#include "storage/original_files.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <fstream>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using storage_test::AssetLibrary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_aged(fs::path const& path, std::chrono::seconds age) {
    std::ofstream(path, std::ios::binary) << "bytes";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::vector<std::string> names_in(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    return { text.begin(), text.end() };
}

TEST(LeftoverSweep, OpeningTheLibrarySweepsOnlyOldTemporaryFiles) {
    AssetLibrary library;
    auto const& storage = library.storage;
    // A crash after the commit, before the rename: the row names the final file.
    library.place("1000-2-bird.png");
    library.place("1000-5-owl.png");
    struct Entry {
        fs::path folder;
        std::string name;
        std::chrono::seconds age;
    } const entries[] = {
        { storage.thumbs_dir, "asset-1-canvas-v3-downscale-working-2000.jpg.tmp-12-0", 2h },   // swept
        { storage.thumbs_dir, "asset-2-canvas-v3-downscale-working-2000.webp.tmp-99-3", 1min },
        { storage.thumbs_dir, "asset-1-canvas-v3-downscale-working-2000.jpg", 30 * 24h },
        { storage.originals_dir, "1000-0-cat.png.tmp", 2h },     // never committed: swept
        { storage.originals_dir, "1000-1-dog.png.tmp", 10s },    // another process may commit it
        { storage.originals_dir, "1000-2-bird.png.tmp", 2h },    // committed: takes its final name
        { storage.originals_dir, "1000-3-fish.png", 30 * 24h },  // no row, but a final name
        { storage.originals_dir, "1000-4-x.tmp", 30 * 24h },     // the final name of an import of "x.tmp"
        { storage.originals_dir, "notes.png.tmp", 30 * 24h },    // not a name this library makes
        { storage.originals_dir, "1000-5-owl.png", 30 * 24h },
        { storage.originals_dir, "1000-5-owl.png.tmp", 2h },     // its final file exists: swept
    };
    for (auto const& entry : entries) write_aged(entry.folder / entry.name, entry.age);
    fs::create_symlink(storage.originals_dir / "1000-3-fish.png", storage.originals_dir / "1000-6-link.png.tmp");
    fs::last_write_time(storage.originals_dir / "1000-3-fish.png", fs::file_time_type::clock::now() - 48h);

    auto reopened = Storage::open(library.root());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(names_in(storage.thumbs_dir),
              (std::vector<std::string> { "asset-1-canvas-v3-downscale-working-2000.jpg",
                                          "asset-2-canvas-v3-downscale-working-2000.webp.tmp-99-3" }));
    EXPECT_EQ(names_in(storage.originals_dir),
              (std::vector<std::string> { "1000-1-dog.png.tmp", "1000-2-bird.png", "1000-3-fish.png", "1000-4-x.tmp",
                                          "1000-5-owl.png", "1000-6-link.png.tmp", "notes.png.tmp" }));

    // The age is the caller's: with none, the fresh ones go too.
    auto sweep = reopened->sweep_leftovers(0s);
    ASSERT_TRUE(sweep) << sweep.error();
    EXPECT_EQ(sweep->removed_previews, 1u);
    EXPECT_EQ(sweep->removed_originals, 1u);
    EXPECT_EQ(sweep->finished_originals, 0u);
    EXPECT_FALSE(fs::exists(storage.originals_dir / "1000-1-dog.png.tmp"));
    EXPECT_TRUE(fs::is_symlink(storage.originals_dir / "1000-6-link.png.tmp"));
}

TEST(LeftoverSweep, ACommittedOriginalTakesItsFinalNameOnlyAfterTheCommit) {
    AssetLibrary library;
    auto const& storage = library.storage;
    auto imported_file = storage.write_original_bytes("cat", "png", bytes_of("cat bytes"));
    auto cropped_file = storage.write_original_bytes("crop", "png", bytes_of("crop bytes"));
    ASSERT_TRUE(imported_file && cropped_file);
    EXPECT_FALSE(fs::exists(imported_file->path()));

    auto imported = storage.import_to_board(1, *imported_file, "image/png", 4, 4, 0, 0, 1);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->asset.original_path, imported_file->path());
    EXPECT_EQ(imported->asset.file_size, 9);
    auto relinked = storage.relink_board_item(imported->item.id, *cropped_file, "image/png", 2, 2, 1, 1);
    ASSERT_TRUE(relinked) << relinked.error();
    EXPECT_EQ(relinked->original_path, cropped_file->path());
    EXPECT_EQ(relinked->file_size, 10);

    EXPECT_EQ(names_in(storage.originals_dir),
              (std::vector<std::string> { imported_file->path().filename().string(),
                                          cropped_file->path().filename().string() }));
}

TEST(LeftoverSweep, AFailedCommitLeavesNoFinalNamedFile) {
    AssetLibrary library;
    auto const& storage = library.storage;
    auto placed = library.place("1000-0-old.png");
    struct Case {
        std::string_view name;
        bool occupy_final_name;   // the rename after the commit fails
        std::function<Result<void>(PendingOriginal&)> commit;
        std::string_view error;
    } const cases[] = {
        { "import to a missing board", false,
          [&](PendingOriginal& file) -> Result<void> {
              TRY(storage.import_to_board(77, file, "image/png", 1, 1, 0, 0, 1));
              return {};
          },
          "cannot import to missing or archived board 77" },
        { "relink of a missing placement", false,
          [&](PendingOriginal& file) -> Result<void> {
              TRY(storage.relink_board_item(9999, file, "image/png", 1, 1, 0, 0));
              return {};
          },
          "failed to relink board item 9999: no such board item" },
        { "import whose rename fails", true,
          [&](PendingOriginal& file) -> Result<void> {
              TRY(storage.import_to_board(1, file, "image/png", 1, 1, 0, 0, 1));
              return {};
          },
          "failed to move original into place: File exists" },
        { "relink whose rename fails", true,
          [&](PendingOriginal& file) -> Result<void> {
              TRY(storage.relink_board_item(placed.item.id, file, "image/png", 1, 1, 5, 6));
              return {};
          },
          "failed to move original into place: File exists" },
    };
    for (auto const& c : cases) {
        {
            auto file = storage.write_original_bytes("new", "png", bytes_of("new bytes"));
            ASSERT_TRUE(file) << file.error();
            if (c.occupy_final_name) write_aged(file->path(), 0s);
            auto committed = c.commit(*file);
            ASSERT_FALSE(committed) << c.name;
            EXPECT_EQ(committed.error(), c.error) << c.name;
            if (c.occupy_final_name) fs::remove(file->path());
        }
        EXPECT_TRUE(fs::is_empty(storage.originals_dir)) << c.name;
        // Live rows are as before: the one placement on its old asset.
        EXPECT_EQ(library.rows("SELECT b.id, a.original_path, b.x FROM board_items b JOIN assets a ON a.id = b.asset_id "
                               "WHERE b.archived = 0 AND a.archived = 0"),
                  std::vector { fmt::format("{}|{}|0.0", placed.item.id, (storage.originals_dir / "1000-0-old.png").string()) })
            << c.name;
    }
    // The relink undo deleted its asset row; the import's row is archived.
    EXPECT_EQ(library.count("assets WHERE original_path LIKE '%new.png'"), 1);
}

std::string contents(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Runs `write` in a child process that is killed (SIGKILL) once the row is
// committed, before its file is renamed; true when it died there.
bool killed_between_commit_and_rename(std::function<void()> const& write) {
    pid_t const child = fork();
    if (child == 0) {
        db::before_pending_rename = [](fs::path const&) { std::raise(SIGKILL); };
        write();
        _exit(0);   // the writer never got to its rename
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A crash between the commit and the rename used to leave the asset without
// its picture until the temporary file was an hour old.
TEST(LeftoverSweep, APictureCommittedBeforeACrashIsInPlaceAtTheNextOpen) {
    AssetLibrary library;
    auto const& storage = library.storage;
    auto placed = library.place("1000-0-old.png");
    struct Case {
        std::string_view name;
        std::function<void(PendingOriginal&)> commit;
    } const cases[] = {
        { "import", [&](PendingOriginal& file) { (void)storage.import_to_board(1, file, "image/png", 4, 4, 0, 0, 1); } },
        { "crop", [&](PendingOriginal& file) { (void)storage.relink_board_item(placed.item.id, file, "image/png", 2, 2, 1, 1); } },
    };
    for (auto const& c : cases) {
        std::string const bytes = fmt::format("bytes of the {}", c.name);
        ASSERT_TRUE(killed_between_commit_and_rename([&] {
            auto file = storage.write_original_bytes(c.name, "png", bytes_of(bytes));
            if (file) c.commit(*file);
        })) << c.name;
        // What the crash left: the row committed, the file under its temporary name.
        auto const recorded = library.rows(fmt::format("SELECT original_path FROM assets WHERE original_path LIKE '%-{}.png'", c.name));
        ASSERT_EQ(recorded.size(), 1u) << c.name;
        fs::path const final_path = recorded[0];
        EXPECT_FALSE(fs::exists(final_path)) << c.name;
        EXPECT_EQ(contents(final_path.string() + ".tmp"), bytes) << c.name;

        // A young temporary file without a row may be another writer's: it stays.
        write_aged(storage.originals_dir / "1000-9-young.png.tmp", 0s);
        auto reopened = Storage::open(library.root());
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_EQ(contents(final_path), bytes) << c.name;
        EXPECT_FALSE(fs::exists(final_path.string() + ".tmp")) << c.name;
        EXPECT_TRUE(fs::exists(storage.originals_dir / "1000-9-young.png.tmp")) << c.name;
    }
}

fs::path reopened_root;

// A writer stopped after its commit while another opening of the library
// moved its file used to fail the rename and undo a complete import.
TEST(LeftoverSweep, AWriterWhoseFileTheSweepMovedCountsItsRenameDone) {
    AssetLibrary library;
    auto const& storage = library.storage;
    reopened_root = library.root();
    db::before_pending_rename = [](fs::path const&) { (void)Storage::open(reopened_root); };
    auto file = storage.write_original_bytes("cat", "png", bytes_of("cat bytes"));
    ASSERT_TRUE(file) << file.error();
    auto imported = storage.import_to_board(1, *file, "image/png", 4, 4, 0, 0, 1);
    db::before_pending_rename = nullptr;
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_TRUE(file->finished());
    EXPECT_EQ(names_in(storage.originals_dir), std::vector { file->path().filename().string() });
    EXPECT_EQ(contents(file->path()), "cat bytes");
    EXPECT_TRUE(storage.load_asset(imported->asset.id));
}

}  // namespace
