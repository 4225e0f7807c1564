/*
 * Checks which path is read for a stored original and what may be opened there. A path inside the
 * library is used as stored, while one outside it is swapped for the file of the same plain name
 * in this library's originals folder, if there is one. The second test asks for the opened file
 * itself and expects a refusal for anything that exists but is no regular file. Both use real
 * files, folders and a pipe in a temporary library.
 */
#include "asset_library_fixture.h"

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using storage_test::AssetLibrary;

// Makes the parent folders first, so a test can also fill a second library folder that the fixture
// did not create.
void write_file(fs::path const& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(OriginalToRead, OutsidePathsAreReadFromThisLibraryByPlainFileName) {
    AssetLibrary library;
    fs::path const root = library.root();
    fs::path const originals = library.storage.originals_dir;
    fs::path const old_root = library.dir.path() / "old";
    write_file(originals / "1-0-kept.png", "here");
    // The file is really here, so when the stored name with a backslash is left unchanged, the
    // cause is the character and not a missing file.
    write_file(originals / "a\\b.png", "here");
    // Here the name exists but is a folder, so mere existence must not be enough to redirect a
    // path.
    fs::create_directories(originals / "1-1-folder.png");
    // A copied library's source still holds its own files: they are never
    // the ones read.
    write_file(old_root / "originals" / "1-0-kept.png", "there");

    using namespace std::string_literals;
    // When nothing suitable is found, the stored path comes back unchanged, ".." included. The
    // sibling case adds "2" to the root's name, which a plain text prefix test would take for
    // inside. The s suffix keeps the bytes after the NUL; without it the name would end there and
    // match the kept file.
    struct Case {
        char const* name;
        fs::path stored, read;
    } const cases[] = {
        { "inside, as stored", originals / "1-0-kept.png", originals / "1-0-kept.png" },
        { "inside, missing", originals / "1-9-gone.png", originals / "1-9-gone.png" },
        { "inside, not under originals", root / "loose" / "1-0-kept.png", root / "loose" / "1-0-kept.png" },
        { "inside after folding ..", root / ".." / "library" / "1-0-kept.png",
          root / ".." / "library" / "1-0-kept.png" },
        { "outside, the file is here", old_root / "originals" / "1-0-kept.png", originals / "1-0-kept.png" },
        { "outside, old folder gone", "/nowhere/lib/originals/1-0-kept.png", originals / "1-0-kept.png" },
        { "sibling whose name starts like ours", fs::path(root.string() + "2") / "originals" / "1-0-kept.png",
          originals / "1-0-kept.png" },
        { "outside, no such file here", old_root / "originals" / "1-9-gone.png",
          old_root / "originals" / "1-9-gone.png" },
        { "outside, a folder of that name", "/nowhere/originals/1-1-folder.png",
          "/nowhere/originals/1-1-folder.png" },
        { "ends in a separator", "/nowhere/originals/", "/nowhere/originals/" },
        { "ends in ..", "/nowhere/originals/..", "/nowhere/originals/.." },
        { "ends in .", "/nowhere/originals/.", "/nowhere/originals/." },
        { "backslash in the name", "/nowhere/a\\b.png", "/nowhere/a\\b.png" },
        { "NUL byte in the name", "/nowhere/1-0-kept.png\0x"s, "/nowhere/1-0-kept.png\0x"s },
    };
    for (auto const& c : cases) EXPECT_EQ(library.storage.original_to_read(c.stored), c.read) << c.name;
}

// Whatever stands where an original should, the answer comes at once: a
// pipe's open would wait for a writer, a device's may never end.
TEST(ReadableOriginal, RefusesWhatIsNoRegularFileWithoutWaiting) {
    AssetLibrary library;
    fs::path const originals = library.storage.originals_dir;
    write_file(originals / "1-0-kept.png", "here");
    fs::create_directories(originals / "1-1-folder.png");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo((originals / "1-2-pipe.png").c_str(), 0600), 0);
    // Opened gives a path and an open file, ByPathAlone succeeds with a path and a null file, and
    // Refused is an error.
    enum class Answer { Opened, ByPathAlone, Refused };
    struct Case {
        char const* name;
        fs::path stored;
        Answer answer;
    } const cases[] = {
        { "a regular file", originals / "1-0-kept.png", Answer::Opened },
        // Its reader fails with its own reason, as it always did.
        { "missing", originals / "1-9-gone.png", Answer::ByPathAlone },
        { "a named pipe", originals / "1-2-pipe.png", Answer::Refused },
        { "a folder", originals / "1-1-folder.png", Answer::Refused },
        { "a device", "/dev/null", Answer::Refused },
    };
    for (auto const& c : cases) {
        auto const readable = library.storage.readable_original(c.stored);
        if (c.answer == Answer::Refused) {
            ASSERT_FALSE(readable) << c.name;
            EXPECT_EQ(readable.error(), ORIGINAL_NOT_REGULAR_ERROR) << c.name;
            // A refused result holds no value, so the checks below must not touch it.
            continue;
        }
        ASSERT_TRUE(readable) << c.name << ": " << readable.error();
        EXPECT_EQ(readable->path, c.stored) << c.name;
        EXPECT_EQ(readable->opened != nullptr, c.answer == Answer::Opened) << c.name;
    }
}

}  // namespace
