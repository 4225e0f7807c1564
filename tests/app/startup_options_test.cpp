/*
 * Checks how the program's start settings are worked out, in two separate steps. The command line
 * tests hand over a library root that is already resolved, or its error, and look at what the
 * switches set beside it. The library root test then covers the resolving itself, from the
 * executable's path and an optional environment value. Errors travel as values inside the results,
 * so the tests compare them like any other outcome.
 */
#include "app/startup_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::parse_command_line;
using app::resolve_library_root;
using app::StartupOptions;
using std::filesystem::path;

// The options a row expects, without the library root, which is the same for the whole table.
// Everything defaults to absent or off, so a row names only what its arguments switch on and still
// checks that the rest stayed untouched.
struct Expected {
    std::optional<path> screenshot {};
    std::optional<path> perf_decode {};
    std::optional<path> perf_import {};
    bool perf_log { false };
    bool perf_report { false };
    bool startup_trace { false };
};

// A path switch takes its value after an equals sign or from the next argument, whatever that
// argument looks like. In { "--screenshot", "--perf-log" } the second text is used up as the path,
// so perf_log stays off.
TEST(CommandLine, ReadsSwitchesExactly) {
    struct Case {
        char const* name;
        std::vector<std::string> args;
        Expected expected;
    };
    // An absent path and an empty one are different results: "--screenshot=" gives an empty path,
    // while a bare "--screenshot" at the end gives none and also drops an earlier one.
    Case const cases[] = {
        { "nothing", {}, {} },
        { "screenshot with next argument", { "--screenshot", "a.png" }, { .screenshot = path("a.png") } },
        { "screenshot with equals", { "--screenshot=shots/a.png" }, { .screenshot = path("shots/a.png") } },
        { "empty text after equals", { "--screenshot=" }, { .screenshot = path("") } },
        { "equals as the next argument", { "--screenshot", "=", "a.png" }, { .screenshot = path("=") } },
        { "later bare switch clears the path", { "--screenshot", "a.png", "--screenshot" }, {} },
        { "a switch after --screenshot is its path", { "--screenshot", "--perf-log" },
          { .screenshot = path("--perf-log") } },
        { "later occurrence wins", { "--screenshot=a.png", "--screenshot", "b.png" }, { .screenshot = path("b.png") } },
        { "flags", { "--perf-log", "--perf-report", "--startup-trace" },
          { .perf_log = true, .perf_report = true, .startup_trace = true } },
        { "decode and import paths", { "--perf-decode", "a", "--perf-import=b" },
          { .perf_decode = path("a"), .perf_import = path("b") } },
        { "import without a next argument", { "--perf-import" }, {} },
        { "case, dashes and values must match exactly", { "--PERF-LOG", "-perf-log", "--perf-log=1", "--perf-report=" },
          {} },
        { "bare paths and unknown switches are ignored", { "a.png", "--verbose", "--perf-log" }, { .perf_log = true } },
        { "prefix of a path switch is no switch", { "--screenshotx=a.png", "--screenshot-a.png" }, {} },
    };
    for (auto const& c : cases) {
        StartupOptions options = parse_command_line(c.args, path("root"));
        EXPECT_EQ(options.screenshot, c.expected.screenshot) << c.name;
        EXPECT_EQ(options.perf_decode, c.expected.perf_decode) << c.name;
        EXPECT_EQ(options.perf_import, c.expected.perf_import) << c.name;
        EXPECT_EQ(options.perf_log, c.expected.perf_log) << c.name;
        EXPECT_EQ(options.perf_report, c.expected.perf_report) << c.name;
        EXPECT_EQ(options.startup_trace, c.expected.startup_trace) << c.name;
        // The root given to the parser must come back unchanged, whatever the switches were.
        EXPECT_EQ(options.library_root, Result<path>(path("root"))) << c.name;
    }
}

// A root that could not be resolved does not stop the parsing: the error is kept in library_root
// and the switches beside it are still read.
TEST(CommandLine, CarriesTheLibraryRootError) {
    std::vector<std::string> args { "--screenshot", "a.png" };
    StartupOptions options = parse_command_line(args, fail("Executable path has no parent: quorvel"));
    // Must stop here on a value, because the next line reads the error.
    ASSERT_FALSE(options.library_root);
    EXPECT_EQ(options.library_root.error(), "Executable path has no parent: quorvel");
    EXPECT_EQ(options.screenshot, path("a.png"));
}

// The order of the checks shows in the last rows: a bad executable path is an error even when the
// environment names a root. After that a set environment value wins, even an empty one, and only
// without it is the folder derived from the executable.
TEST(LibraryRoot, ResolvesFromExecutableAndEnvironment) {
    struct Case {
        char const* name;
        Result<path> executable;
        std::optional<std::string> env_root;
        Result<path> expected;
    };
    // Inside a bundle the library lies beside the bundle: /Apps/Q.app/Contents/MacOS/quorvel gives
    // /Apps/library. All three folder names must match exactly and the bundle needs a parent
    // folder, otherwise the library is looked for beside the executable.
    Case const cases[] = {
        { "beside the executable", path("/opt/q/quorvel"), std::nullopt, path("/opt/q/library") },
        { "environment wins", path("/opt/q/quorvel"), std::string("/data/lib"), path("/data/lib") },
        { "empty environment value is an empty root", path("/opt/q/quorvel"), std::string(""), path("") },
        { "relative environment value stays relative", path("/opt/q/quorvel"), std::string("rel/lib"),
          path("rel/lib") },
        { "blanks are kept", path("/opt/q/quorvel"), std::string(" lib "), path(" lib ") },
        { "inside an application bundle", path("/Apps/Q.app/Contents/MacOS/quorvel"), std::nullopt,
          path("/Apps/library") },
        { "bundle extension is case sensitive", path("/Apps/Q.App/Contents/MacOS/quorvel"), std::nullopt,
          path("/Apps/Q.App/Contents/MacOS/library") },
        { "middle folder is case sensitive", path("/Apps/Q.app/contents/MacOS/quorvel"), std::nullopt,
          path("/Apps/Q.app/contents/MacOS/library") },
        { "executable folder is case sensitive", path("/Apps/Q.app/Contents/macos/quorvel"), std::nullopt,
          path("/Apps/Q.app/Contents/macos/library") },
        { "bundle without parent", path("Q.app/Contents/MacOS/quorvel"), std::nullopt,
          path("Q.app/Contents/MacOS/library") },
        { "no bundle above Contents", path("Contents/MacOS/quorvel"), std::nullopt, path("Contents/MacOS/library") },
        { "executable without parent", path("quorvel"), std::string("/data/lib"),
          fail("Executable path has no parent: quorvel") },
        { "executable path unknown", fail("Failed to resolve current executable path: gone"), std::string("/x"),
          fail("Failed to resolve current executable path: gone") },
    };
    for (auto const& c : cases) EXPECT_EQ(resolve_library_root(c.executable, c.env_root), c.expected) << c.name;
}

}  // namespace
