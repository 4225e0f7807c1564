// A stored original must be on the disk, bytes and name, before any row can
// name it: a power cut after the commit must never leave a row whose picture
// is empty or missing. The disk calls are replaced to see when each is made
// and to fail one as a full or broken disk would.
#include "asset_library_fixture.h"

#include "storage/original_files.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using storage_test::AssetLibrary;
namespace fs = std::filesystem;

// What the replaced calls saw, in order.
std::vector<std::string> calls_seen;
// Asked at every call; its answer is logged beside the call.
std::function<std::string()> state_at_call;

std::string named(int fd) {
    std::error_code ec;
    auto const target = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    return ec ? "?" : target.filename().string();
}

void log_call(std::string_view what, int fd) {
    calls_seen.push_back(fmt::format("{} {}{}", what, named(fd), state_at_call ? " " + state_at_call() : ""));
}

ssize_t logged_write(int fd, void const* bytes, size_t count) {
    log_call("write", fd);
    return ::write(fd, bytes, count);
}
int logged_flush_data(int fd) {
    log_call("flush data", fd);
    return ::fdatasync(fd);
}
int logged_flush_folder(int fd) {
    log_call("flush folder", fd);
    return ::fsync(fd);
}
int logged_close(int fd) {
    log_call("close", fd);
    return ::close(fd);
}
db::DiskCalls const LOGGED { logged_write, logged_flush_data, logged_flush_folder, logged_close };

// Puts the system's calls back whatever the test's outcome.
struct ReplacedDiskCalls {
    explicit ReplacedDiskCalls(db::DiskCalls calls) {
        calls_seen.clear();
        db::disk_calls = calls;
    }
    ~ReplacedDiskCalls() {
        db::disk_calls = db::SYSTEM_DISK_CALLS;
        state_at_call = nullptr;
    }
};

std::vector<uint8_t> bytes_of(std::string_view text) {
    return { text.begin(), text.end() };
}

std::vector<std::string> names_in(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// The four writers, each with the rows it commits the original into.
struct Writer {
    std::string_view name;
    std::function<Result<PendingOriginal>(AssetLibrary const&)> write;
    std::string_view write_error;   // the writer's text in front of a failed write
};

std::vector<uint8_t> const PIXELS(2 * 2 * 4, 200);

std::vector<Writer> writers() {
    return {
        { "file copy",
          [](AssetLibrary const& library) {
              auto const source = library.write("photo.jpg", bytes_of("jpeg bytes"));
              return library.storage.copy_original(source);
          },
          "failed to copy original" },
        { "download",
          [](AssetLibrary const& library) {
              return library.storage.write_original_bytes("cat", "gif", bytes_of("GIF89a"));
          },
          "failed to write original bytes" },
        { "clipboard image",
          [](AssetLibrary const& library) { return library.storage.write_clipboard_image(PIXELS, 2, 2); },
          "failed to write clipboard image" },
        { "crop",
          [](AssetLibrary const& library) { return library.storage.write_cropped_image("crop", PIXELS, 2, 2); },
          "failed to write cropped image" },
    };
}

// Commits the original the way its writer's callers do: a crop relinks an
// existing placement, everything else is a new import.
Result<void> commit(AssetLibrary const& library, std::string_view writer, PendingOriginal& original) {
    if (writer == "crop") {
        auto const placed = library.place("1000-0-uncropped.png");
        TRY(library.storage.relink_board_item(placed.item.id, original, "image/png", 2, 2, 0, 0));
    } else {
        TRY(library.storage.import_to_board(1, original, "image/png", 2, 2, 0, 0, 1));
    }
    return {};
}

TEST(OriginalDurability, BytesAndNameAreOnTheDiskBeforeTheRowCommits) {
    for (auto const& writer : writers()) {
        AssetLibrary library;
        ReplacedDiskCalls replaced(LOGGED);
        // Read on a connection of the test's own: only committed rows count.
        state_at_call = [&] { return fmt::format("rows {}", library.count("assets")); };
        auto original = writer.write(library);
        ASSERT_TRUE(original) << writer.name << ": " << original.error();
        std::string const temporary = original->temporary_path().filename().string();
        auto const flushed = calls_seen;
        auto committed = commit(library, writer.name, *original);
        ASSERT_TRUE(committed) << writer.name << ": " << committed.error();

        // The bytes are all written before their flush, the descriptor they
        // went through is closed after it, and the folder holding the
        // temporary name comes last; all before any row names the file.
        ASSERT_GE(flushed.size(), 4u) << writer.name << ": " << testing::PrintToString(flushed);
        std::vector<std::string> expected(flushed.size() - 3, fmt::format("write {} rows 0", temporary));
        expected.push_back(fmt::format("flush data {} rows 0", temporary));
        expected.push_back(fmt::format("close {} rows 0", temporary));
        expected.push_back("flush folder originals rows 0");
        EXPECT_EQ(flushed, expected) << writer.name;
        // Nothing more is written or flushed once the row names the file.
        EXPECT_EQ(calls_seen, flushed) << writer.name;
        EXPECT_EQ(names_in(library.storage.originals_dir),
                  std::vector<std::string> { original->path().filename().string() })
            << writer.name;
        EXPECT_EQ(library.count("assets WHERE original_path = '" + original->path().string() + "'"), 1)
            << writer.name;
    }
}

// Stand-ins that fail as a full or a broken disk does.
ssize_t full_disk_write(int, void const*, size_t) {
    errno = ENOSPC;
    return -1;
}
int broken_flush(int) {
    errno = EIO;
    return -1;
}
int broken_close(int fd) {
    ::close(fd);   // the descriptor goes even when the close fails
    errno = EIO;
    return -1;
}
int unsupported_flush(int) {
    errno = EINVAL;
    return -1;
}

TEST(OriginalDurability, AFailedWriteFlushOrCloseRefusesTheOriginalWithItsReasonAndLeavesNothing) {
    struct Case {
        std::string_view step;
        db::DiskCalls calls;
        std::string_view error;   // empty: the writer's own text is put in front
    };
    auto with = [](auto change) {
        db::DiskCalls calls = db::SYSTEM_DISK_CALLS;
        change(calls);
        return calls;
    };
    Case const cases[] = {
        { "write", with([](db::DiskCalls& c) { c.write = full_disk_write; }), "" },
        { "flush of the data", with([](db::DiskCalls& c) { c.flush_data = broken_flush; }),
          "failed to flush original to disk: Input/output error" },
        { "close", with([](db::DiskCalls& c) { c.close = broken_close; }),
          "failed to close original: Input/output error" },
        { "flush of the folder", with([](db::DiskCalls& c) { c.flush_folder = broken_flush; }),
          "failed to flush originals folder to disk: Input/output error" },
    };
    for (auto const& writer : writers()) {
        for (auto const& c : cases) {
            AssetLibrary library;
            auto original = [&] {
                ReplacedDiskCalls replaced(c.calls);
                return writer.write(library);
            }();
            std::string const label = fmt::format("{}, failed {}", writer.name, c.step);
            ASSERT_FALSE(original) << label;
            EXPECT_EQ(original.error(), c.error.empty()
                                            ? fmt::format("{}: No space left on device", writer.write_error)
                                            : std::string(c.error))
                << label;
            // No original is handed out, so no row can name one; neither
            // name is left behind.
            EXPECT_EQ(names_in(library.storage.originals_dir), std::vector<std::string> {}) << label;
            EXPECT_EQ(library.count("assets"), 0) << label;
        }
    }
}

// Some file systems cannot flush a folder and say so with EINVAL; they keep
// their names by their own means, and an import there still works.
TEST(OriginalDurability, AFolderFlushTheFileSystemDoesNotSupportIsNoFailure) {
    AssetLibrary library;
    db::DiskCalls calls = db::SYSTEM_DISK_CALLS;
    calls.flush_folder = unsupported_flush;
    ReplacedDiskCalls replaced(calls);
    auto original = library.storage.write_original_bytes("cat", "png", bytes_of("cat"));
    ASSERT_TRUE(original) << original.error();
    auto committed = commit(library, "download", *original);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(library.count("assets"), 1);
}

// The originals folder's own name must survive a power cut as well, and the
// library folder's when the open makes it.
TEST(OriginalDurability, OpeningALibraryPutsTheFoldersItMadeOnTheDisk) {
    test_support::TempDir temp;
    fs::path const parent = temp.path() / "parent";
    fs::path const root = parent / "library";
    struct Case {
        std::string_view name;
        std::vector<fs::path> existing;
        std::vector<std::string> flushed;   // folder names, in order
    } const cases[] = {
        { "new library in a new folder", {}, { temp.path().filename().string(), "parent", "library" } },
        { "new library in an existing folder", { parent }, { "parent", "library" } },
        { "empty library folder", { root }, { "library" } },
        { "existing library", { root / "originals" }, {} },
    };
    for (auto const& c : cases) {
        fs::remove_all(parent);
        for (auto const& folder : c.existing) fs::create_directories(folder);
        ReplacedDiskCalls replaced(LOGGED);
        auto opened = Storage::open(root);
        ASSERT_TRUE(opened) << c.name << ": " << opened.error();
        std::vector<std::string> flushed;
        for (auto const& call : calls_seen)
            if (call.starts_with("flush folder ")) flushed.push_back(call.substr(std::string_view("flush folder ").size()));
        EXPECT_EQ(flushed, c.flushed) << c.name;
    }

    fs::remove_all(parent);
    db::DiskCalls broken = db::SYSTEM_DISK_CALLS;
    broken.flush_folder = broken_flush;
    ReplacedDiskCalls replaced(broken);
    auto opened = Storage::open(root);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to create originals dir: Input/output error");
}

}  // namespace
