/*
 * Checks that the whole-file readers return a file's exact bytes or a plain message saying why
 * they could not. The text and byte readers are run on the same paths and must agree. Files are
 * made in a temporary folder, while /proc provides one whose reported size is wrong. Permission
 * checks need a reader without root's rights, so under root that read moves to a forked child and
 * its answer comes back as text.
 */
#include "support/whole_file.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// test reads it. Opening it this way also empties an existing file, which lets cases reuse a path.
void write_file(fs::path const& path, std::string const& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The reader's answer as the user "nobody" would get it. Root reads any
// file whatever its mode, so for root the read runs in a child process that
// gave up its rights; absent when it cannot give them up.
std::optional<Result<std::string>> read_without_rights(fs::path const& path) {
    if (::geteuid() != 0) return support::read_whole_text_file(path);
    auto const answer = test_support::run_in_child([&] {
        // The group goes first, because once the user is no longer root the group can no longer be
        // changed. The nonzero exit makes run_in_child return nothing, which the caller sees as
        // absent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        auto read = support::read_whole_text_file(path);
        // Only text crosses the pipe, so a prefix tells success from failure. It is put before the
        // content as well, so a file that itself starts with "error:" is still read as a success.
        return read ? "ok:" + *read : "error:" + read.error();
    });
    if (!answer) return std::nullopt;
    if (answer->starts_with("ok:")) return answer->substr(3);
    // Drops the six characters of "error:", as the line above drops the three of "ok:".
    return fail(answer->substr(6));
}

// The expected texts are the system's own messages for ENOENT, EISDIR and ENOTDIR, without the
// path.
TEST(WholeFile, ErrorsNameTheSystemsReason) {
    test_support::TempDir temp;
    fs::path const file = temp.path() / "plain.txt";
    write_file(file, "text");
    struct Case {
        char const* name;
        fs::path path;
        char const* error;
    } const cases[] = {
        { "missing file", temp.path() / "absent.png", "No such file or directory" },
        { "missing folder on the way", temp.path() / "absent" / "a.png", "No such file or directory" },
        { "empty name", fs::path(), "No such file or directory" },
        { "folder", temp.path(), "Is a directory" },
        { "file used as a folder", file / "a.png", "Not a directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = support::read_whole_text_file(c.path);
        ASSERT_FALSE(text) << "read " << text->size() << " bytes";
        EXPECT_EQ(text.error(), c.error);
        auto bytes = support::read_whole_file(c.path);
        ASSERT_FALSE(bytes) << "read " << bytes->size() << " bytes";
        EXPECT_EQ(bytes.error(), c.error);
    }
}

TEST(WholeFile, PermissionErrorsSaySo) {
    test_support::TempDir temp;
    fs::path const locked_file = temp.path() / "locked.txt";
    write_file(locked_file, "text");
    fs::path const locked_folder = temp.path() / "locked";
    fs::create_directory(locked_folder);
    write_file(locked_folder / "inside.txt", "text");
    // The temporary folder itself is private to its owner.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The locks come after everything is written, since inside.txt could not be created in a
    // locked folder without root's rights.
    fs::permissions(locked_file, fs::perms::none);
    fs::permissions(locked_folder, fs::perms::none);
    // Gives the owner access again however the test ends, a skip or failed assertion included. It
    // is declared after `temp` and so is destroyed first, while the folder still exists.
    struct Unlock {
        fs::path folder;
        ~Unlock() { fs::permissions(folder, fs::perms::owner_all); }
    } const unlock { locked_folder };

    struct Case {
        char const* name;
        fs::path path;
    } const cases[] = {
        { "file without read permission", locked_file },
        { "folder without search permission", locked_folder / "inside.txt" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_without_rights(c.path);
        if (!read) GTEST_SKIP() << "cannot give up the rights of root here";
        // Two layers: the optional says whether the read could be tried, and the result inside
        // says how it went.
        ASSERT_FALSE(*read) << "read " << (*read)->size() << " bytes";
        EXPECT_EQ(read->error(), "Permission denied");
    }
}

TEST(WholeFile, ReadsEveryByte) {
    test_support::TempDir temp;
    std::string large(300'000, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so a block of such a
    // size that was lost or read twice would shift it and show.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 131 % 251);
    // The length is given because the string would otherwise stop at the NUL: a, NUL, b, CR, LF
    // and FF make 6.
    std::string const with_nul("a\0b\r\n\xff", 6);
    struct Case {
        char const* name;
        std::string content;
    } const cases[] = {
        { "empty file", "" },
        { "one byte", "x" },
        { "zero bytes and line ends", with_nul },
        { "larger than one read", large },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path const path = temp.path() / "file.bin";
        write_file(path, c.content);
        auto text = support::read_whole_text_file(path);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.content);
        auto bytes = support::read_whole_file(path);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content);
    }
}

// Files under /proc report a size of zero but have content.
TEST(WholeFile, ReadsPastASizeOfZero) {
    struct stat info {};
    if (::stat("/proc/self/status", &info) != 0) GTEST_SKIP() << "no /proc";
    // The test means something only if the reported size really is zero.
    ASSERT_EQ(info.st_size, 0);
    auto text = support::read_whole_text_file("/proc/self/status");
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("Name:")) << *text;
}

// A file is refused for its size before it is read when its size is known,
// and as soon as its bytes pass the limit when it is not (a pipe, /proc).
TEST(WholeFile, RefusesFilesPastTheLimit) {
    test_support::TempDir temp;
    fs::path const ten = temp.path() / "ten.bin";
    write_file(ten, "0123456789");
    struct stat info {};
    bool const has_proc = ::stat("/proc/self/status", &info) == 0;
    struct Case {
        char const* name;
        fs::path path;
        // The limit is inclusive: ten bytes pass with 10 and are refused with 9.
        uint64_t limit;
        // In the /proc row the message says 6 bytes, not the file's full length, because reading
        // ends one byte past the limit of 5.
        char const* expected;   // the bytes read, or the error
    } const cases[] = {
        { "exactly the limit", ten, 10, "0123456789" },
        { "one byte past it", ten, 9, "file is too large (10 bytes > 9 byte limit)" },
        { "nothing allowed", ten, 0, "file is too large (10 bytes > 0 byte limit)" },
        { "size unknown until read", "/proc/self/status", 5, "file is too large (6 bytes > 5 byte limit)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!has_proc && c.path.string().starts_with("/proc")) continue;
        auto bytes = support::read_whole_file(c.path, c.limit);
        EXPECT_EQ(bytes ? std::string(bytes->begin(), bytes->end()) : bytes.error(), c.expected);
        auto unfilled = support::read_whole_file_unfilled(c.path, c.limit);
        EXPECT_EQ(unfilled ? std::string(unfilled->begin(), unfilled->end()) : unfilled.error(), c.expected);
        auto checked = support::check_file_size(c.path, c.limit);
        // check_file_size goes by the reported size alone. The /proc file reports zero and so fits
        // a limit of 5, although reading it is refused; only the ten-byte file can be turned away
        // here.
        bool const refused_unread = c.path == ten && c.limit < 10;
        EXPECT_EQ(checked ? "fits" : checked.error(), refused_unread ? c.expected : "fits");
    }
    EXPECT_EQ(support::check_file_size(temp.path() / "absent", 10).error(), "No such file or directory");
}

}  // namespace
