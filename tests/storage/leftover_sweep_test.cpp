#include "asset_library_fixture.h"

#include "storage/original_files.h"
#include "support/file_descriptor.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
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

// A live writer's hold on a temporary file, as another process would have it.
struct HeldLock {
    explicit HeldLock(fs::path const& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << path;
    }
    support::FileDescriptor fd;
};

TEST(LeftoverSweep, OpeningTheLibrarySweepsOnlyUnlockedTemporaryFiles) {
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
        { storage.thumbs_dir, "asset-1-canvas-v3-downscale-working-2000.jpg.tmp-12-0", 0s },   // swept
        { storage.thumbs_dir, "asset-2-canvas-v3-downscale-working-2000.webp.tmp-99-3", 2h },  // locked
        { storage.thumbs_dir, "asset-1-canvas-v3-downscale-working-2000.jpg", 30 * 24h },
        { storage.originals_dir, "1000-0-cat.png.tmp", 0s },     // never committed: swept
        { storage.originals_dir, "1000-1-dog.png.tmp", 2h },     // locked: another process may commit it
        { storage.originals_dir, "1000-2-bird.png.tmp", 2h },    // committed: takes its final name
        { storage.originals_dir, "1000-3-fish.png", 30 * 24h },  // no row, but a final name
        { storage.originals_dir, "1000-4-x.tmp", 30 * 24h },     // the final name of an import of "x.tmp"
        { storage.originals_dir, "notes.png.tmp", 30 * 24h },    // not a name this library makes
        { storage.originals_dir, "1000-5-owl.png", 30 * 24h },
        { storage.originals_dir, "1000-5-owl.png.tmp", 0s },     // its final file exists: swept
    };
    for (auto const& entry : entries) write_aged(entry.folder / entry.name, entry.age);
    fs::create_symlink(storage.originals_dir / "1000-3-fish.png", storage.originals_dir / "1000-6-link.png.tmp");
    fs::last_write_time(storage.originals_dir / "1000-3-fish.png", fs::file_time_type::clock::now() - 48h);
    auto held_preview = std::make_optional<HeldLock>(storage.thumbs_dir / "asset-2-canvas-v3-downscale-working-2000.webp.tmp-99-3");
    auto held_original = std::make_optional<HeldLock>(storage.originals_dir / "1000-1-dog.png.tmp");

    auto reopened = Storage::open(library.root());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(names_in(storage.thumbs_dir),
              (std::vector<std::string> { "asset-1-canvas-v3-downscale-working-2000.jpg",
                                          "asset-2-canvas-v3-downscale-working-2000.webp.tmp-99-3" }));
    EXPECT_EQ(names_in(storage.originals_dir),
              (std::vector<std::string> { "1000-1-dog.png.tmp", "1000-2-bird.png", "1000-3-fish.png", "1000-4-x.tmp",
                                          "1000-5-owl.png", "1000-6-link.png.tmp", "notes.png.tmp" }));

    // Once their writers let go, the next sweep takes them.
    held_preview.reset();
    held_original.reset();
    auto sweep = reopened->sweep_leftovers();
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

// Runs `body` in a child process; true when the child died by SIGKILL.
bool killed_in_child(std::function<void()> const& body) {
    pid_t const child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void kill_self(fs::path const&) {
    std::raise(SIGKILL);
}

// Runs `write` in a child process that is killed (SIGKILL) once the row is
// committed, before its file is renamed; true when it died there.
bool killed_between_commit_and_rename(std::function<void()> const& write) {
    return killed_in_child([&] {
        db::before_pending_rename = kill_self;
        write();
    });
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

        // A temporary file without a row that a writer holds is that writer's: it stays.
        write_aged(storage.originals_dir / "1000-9-young.png.tmp", 0s);
        HeldLock const held(storage.originals_dir / "1000-9-young.png.tmp");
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

// Names in the library's folders that are temporary, by folder.
std::vector<std::string> temporaries_in(Storage const& storage) {
    std::vector<std::string> found;
    for (auto const& folder : { storage.originals_dir, storage.thumbs_dir })
        for (auto const& name : names_in(folder))
            if (name.find(".tmp") != std::string::npos) found.push_back(name);
    return found;
}

// The pipes a writer in a child process stops on: it tells the parent it has
// created and locked its temporary file, then waits to be let go on.
int writer_ready[2];
int writer_go[2];

void hold_writer(fs::path const&) {
    char byte = 1;
    (void)!::write(writer_ready[1], &byte, 1);
    (void)!::read(writer_go[0], &byte, 1);
}

// Runs `write` in a child process stopped right after it created and locked
// its temporary file, calls `while_held` there, lets the writer go on and
// answers whether it succeeded.
bool held_writer_succeeds(std::function<bool()> const& write, std::function<void()> const& while_held) {
    if (::pipe(writer_ready) != 0 || ::pipe(writer_go) != 0) return false;
    pid_t const child = fork();
    if (child == 0) {
        db::after_temporary_locked = hold_writer;
        _exit(write() ? 0 : 1);
    }
    char byte = 0;
    bool const stopped = child > 0 && ::read(writer_ready[0], &byte, 1) == 1;
    if (stopped) while_held();
    (void)!::write(writer_go[1], &byte, 1);
    int status = 0;
    bool const succeeded = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
                           && WEXITSTATUS(status) == 0;
    for (int fd : { writer_ready[0], writer_ready[1], writer_go[0], writer_go[1] }) ::close(fd);
    return stopped && succeeded;
}

// True when `write` ran in a child process killed (SIGKILL) right after it
// created and locked its temporary file.
bool killed_while_writing(std::function<bool()> const& write) {
    return killed_in_child([&] {
        db::after_temporary_locked = kill_self;
        write();
    });
}

// Every writer of a temporary file, each through to its file's final name.
struct Writer {
    std::string_view name;
    std::function<bool(AssetLibrary const&)> write;
};

bool imported(Storage const& storage, Result<PendingOriginal> file) {
    return file && storage.import_to_board(1, *file, "image/png", 1, 1, 0, 0, 1);
}

std::vector<Writer> every_writer() {
    static std::vector<uint8_t> const pixel { 10, 20, 30, 255 };
    return {
        { "copy of a file", [](AssetLibrary const& library) {
              fs::path const source = library.root() / "source.png";
              std::ofstream(source, std::ios::binary) << "png bytes";
              return imported(library.storage, library.storage.copy_original(source));
          } },
        { "downloaded bytes", [](AssetLibrary const& library) {
              return imported(library.storage, library.storage.write_original_bytes("web", "png", bytes_of("web")));
          } },
        { "clipboard pixels", [](AssetLibrary const& library) {
              return imported(library.storage, library.storage.write_clipboard_image(pixel, 1, 1));
          } },
        { "cropped pixels", [](AssetLibrary const& library) {
              auto const placed = library.place("1000-0-whole.png");
              auto file = library.storage.write_cropped_image("crop", pixel, 1, 1);
              return file && library.storage.relink_board_item(placed.item.id, *file, "image/png", 1, 1, 0, 0);
          } },
        { "preview", [](AssetLibrary const& library) {
              return bool(library.storage.write_asset_preview(1, 64, PreviewTier::Overview, pixel, 1, 1));
          } },
    };
}

// A hard kill used to leave its temporary file for an hour of later opens.
TEST(LeftoverSweep, ADeadWritersFileGoesAtTheNextOpenAndALiveWritersStays) {
    for (auto const& writer : every_writer()) {
        {
            AssetLibrary library;
            ASSERT_TRUE(killed_while_writing([&] { return writer.write(library); })) << writer.name;
            EXPECT_EQ(temporaries_in(library.storage).size(), 1u) << writer.name;
            ASSERT_TRUE(Storage::open(library.root())) << writer.name;
            EXPECT_EQ(temporaries_in(library.storage), std::vector<std::string> {}) << writer.name;
        }
        {
            AssetLibrary library;
            bool const finished = held_writer_succeeds([&] { return writer.write(library); }, [&] {
                ASSERT_TRUE(Storage::open(library.root())) << writer.name;
                EXPECT_EQ(temporaries_in(library.storage).size(), 1u) << writer.name;
            });
            EXPECT_TRUE(finished) << writer.name;
            EXPECT_EQ(temporaries_in(library.storage), std::vector<std::string> {}) << writer.name;
            EXPECT_EQ(library.count("assets WHERE original_path NOT LIKE '%whole.png'"),
                      writer.name == "preview" ? 0 : 1) << writer.name;
            for (auto const& original : library.rows("SELECT original_path FROM assets WHERE original_path NOT LIKE '%whole.png'"))
                EXPECT_TRUE(fs::is_regular_file(original)) << writer.name;
            if (writer.name == "preview") {
                EXPECT_TRUE(library.storage.find_existing_preview(1, 64, PreviewTier::Overview)) << writer.name;
            }
        }
    }
}

// Between its bytes and its row, an original stays its writer's: another
// opening keeps it and the import goes through; a writer killed there
// leaves nothing the next open keeps.
TEST(LeftoverSweep, AWrittenOriginalAwaitingItsRowIsKeptOnlyWhileItsWriterLives) {
    AssetLibrary library;
    auto const& storage = library.storage;
    auto file = storage.write_original_bytes("cat", "png", bytes_of("cat bytes"));
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(Storage::open(library.root()));
    EXPECT_TRUE(fs::exists(file->temporary_path()));
    auto placed = storage.import_to_board(1, *file, "image/png", 4, 4, 0, 0, 1);
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(contents(file->path()), "cat bytes");

    ASSERT_TRUE(killed_in_child([&] {
        auto written = storage.write_original_bytes("dog", "png", bytes_of("dog bytes"));
        if (written) std::raise(SIGKILL);
    }));
    EXPECT_EQ(temporaries_in(storage).size(), 1u);
    ASSERT_TRUE(Storage::open(library.root()));
    EXPECT_EQ(temporaries_in(storage), std::vector<std::string> {});
    EXPECT_EQ(names_in(storage.originals_dir), std::vector { file->path().filename().string() });
}

}  // namespace
