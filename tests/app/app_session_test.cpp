/*
 * Checks how a stored session is brought back into an App. Each session test fills a
 * SessionSnapshot, applies it to a fresh App and compares the fields it reached, so no case
 * depends on an earlier one. Search entries are also tested alone, through the function that
 * cleans the stored list. The tables cover values that must be changed on the way in, such as a
 * zoom out of range, an unknown tab or a camera too far out, beside values that must pass
 * unchanged.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using app::App;
using app::SidebarTab;

TEST(RecentSearches, RestoresTrimmedDistinctEntries) {
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back("query " + std::to_string(i));
    // Entries are trimmed before they are compared, so "  cat\t" and "cat" are one, while "Cat"
    // differs by case and stays. The limit of eight counts only entries that are kept: in the
    // third case the blank and the second "a" use no place, and "i" is the ninth and is dropped.
    struct Case {
        char const* name;
        std::vector<std::string> stored;
        std::vector<std::string> expected;
    } const cases[] = {
        { "blanks, empties and repeats", { "  cat\t", "cat", "", "dog", "Cat" }, { "cat", "dog", "Cat" } },
        { "first eight of many", twenty,
          { "query 0", "query 1", "query 2", "query 3", "query 4", "query 5", "query 6", "query 7" } },
        { "skipped entries do not count", { " ", "a", "a", "b", "c", "d", "e", "f", "g", "h", "i" },
          { "a", "b", "c", "d", "e", "f", "g", "h" } },
        { "unicode white space", { "\u3000tree\u00A0", "\u2003" }, { "tree" } },
        { "inner blanks stay", { " red  car " }, { "red  car" } },
    };
    for (auto const& c : cases) EXPECT_EQ(app::restore_recent_searches(c.stored), c.expected) << c.name;
}

TEST(ApplySession, TakesOverTheStoredSession) {
    SessionSnapshot stored;
    stored.camera_pan_x = 12.5f;
    stored.camera_pan_y = -3.0f;
    stored.camera_zoom = 2.0f;
    stored.canvas_background = CanvasBackground::Grid;
    stored.active_board_id = 7;
    stored.sidebar_open = true;
    stored.sidebar_tab = "boards";
    stored.recent_searches = { " cat ", "cat", "dog" };
    // Stored as false on purpose: the value expected below is true, so the test shows that the
    // stored one is overridden.
    stored.workspace_settings.semantic_search_enabled = false;
    stored.workspace_settings.import_gap = 40.0f;
    stored.workspace_settings.rotation_snap_degrees = 5.0f;

    App app;
    app.apply_session(stored);
    EXPECT_EQ(app.canvas_document.pan, (Point { 12.5f, -3.0f }));
    EXPECT_EQ(app.canvas_document.zoom, 2.0f);
    EXPECT_EQ(app.canvas_document.canvas_background, CanvasBackground::Grid);
    EXPECT_EQ(app.active_board_id, 7);
    EXPECT_TRUE(app.sidebar_open);
    EXPECT_EQ(app.sidebar_tab, SidebarTab::Boards);
    EXPECT_EQ(app.search_state.recent_searches, (std::vector<std::string> { "cat", "dog" }));
    EXPECT_TRUE(app.workspace_settings.semantic_search_enabled) << "semantic search starts on whatever was stored";
    EXPECT_EQ(app.canvas_document.image_gap, 40.0f);
    EXPECT_EQ(app.canvas_document.rotation_snap_degrees, 5.0f);

    // What counts as saved is the restored state, not the stored text.
    ASSERT_TRUE(app.last_saved_session);
    // The restored state differs from `stored` in its searches and its semantic search flag, so
    // comparing with a new snapshot tells the two apart.
    EXPECT_EQ(*app.last_saved_session, app.session_snapshot());
    EXPECT_EQ(app.last_saved_session->recent_searches, (std::vector<std::string> { "cat", "dog" }));
    EXPECT_TRUE(app.last_saved_session->workspace_settings.semantic_search_enabled);
}

TEST(ApplySession, BoundsZoomTabAndDocumentCopies) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Zoom is held between 0.01 and 64. A tab name that does not match exactly falls back to
    // Settings, even "Boards" with a capital. A negative or NaN gap or snap becomes 0 in the
    // document.
    struct Case {
        char const* name;
        float zoom;
        char const* tab;
        float gap;
        float snap;
        float expected_zoom;
        SidebarTab expected_tab;
        float expected_gap;
        float expected_snap;
    } const cases[] = {
        { "zoom above the range", 100.0f, "boards", 24.0f, 15.0f, 64.0f, SidebarTab::Boards, 24.0f, 15.0f },
        { "zoom of zero", 0.0f, "settings", 24.0f, 15.0f, 0.01f, SidebarTab::Settings, 24.0f, 15.0f },
        { "tab compares exactly", 1.0f, "Boards", 24.0f, 15.0f, 1.0f, SidebarTab::Settings, 24.0f, 15.0f },
        { "unknown tab", 1.0f, "", 24.0f, 15.0f, 1.0f, SidebarTab::Settings, 24.0f, 15.0f },
        { "negative gap and snap", 1.0f, "boards", -5.0f, -1.0f, 1.0f, SidebarTab::Boards, 0.0f, 0.0f },
        { "NaN gap and snap", 1.0f, "boards", nan, nan, 1.0f, SidebarTab::Boards, 0.0f, 0.0f },
    };
    for (auto const& c : cases) {
        SessionSnapshot stored;
        stored.camera_zoom = c.zoom;
        stored.sidebar_tab = c.tab;
        stored.workspace_settings.import_gap = c.gap;
        stored.workspace_settings.rotation_snap_degrees = c.snap;
        App app;
        app.apply_session(stored);
        EXPECT_EQ(app.canvas_document.zoom, c.expected_zoom) << c.name;
        EXPECT_EQ(app.sidebar_tab, c.expected_tab) << c.name;
        EXPECT_EQ(app.canvas_document.image_gap, c.expected_gap) << c.name;
        EXPECT_EQ(app.canvas_document.rotation_snap_degrees, c.expected_snap) << c.name;
        // the settings keep what was stored; only the document's copies are bounded
        if (!std::isnan(c.gap)) {
            EXPECT_EQ(app.workspace_settings.import_gap, c.gap) << c.name;
        }
    }
}

// A stored camera far out once made the background's float steps stand
// still: the window hung. The pan is brought within the board's range at its
// zoom (ten million units from the origin at the view's middle) and the
// status says so; a camera in range is taken as it is.
TEST(ApplySession, BringsAFarCameraBackToTheBoardsEdge) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    char const* const moved_back = "the saved view lay beyond the board's range and was moved back";
    // The pan is in units scaled by the zoom, so its limit is ten million times the zoom: 1.0e5 at
    // zoom 0.01 and 6.4e8 at zoom 64. That is why -2.0e5 is moved back in the second case while
    // -6.4e8 stays in the fourth. An infinite pan goes to the edge on its own side, a NaN pan to 0
    // and a NaN zoom to 1. The last case puts both coordinates exactly on the limit, which still
    // counts as in range.
    struct Case {
        char const* name;
        Point pan;
        float zoom;
        Point expected_pan;
        float expected_zoom;
        char const* status;
    } const cases[] = {
        { "three billion out", { 3.0e9f, 0 }, 1.0f, { 1.0e7f, 0 }, 1.0f, moved_back },
        { "far out at the smallest zoom", { 0, -2.0e5f }, 0.01f, { 0, -1.0e5f }, 0.01f, moved_back },
        { "not finite", { -inf, nan }, nan, { -1.0e7f, 0 }, 1.0f, moved_back },
        { "far but in range at the largest zoom", { 5.0e8f, -6.4e8f }, 64.0f, { 5.0e8f, -6.4e8f }, 64.0f, "" },
        { "the edge itself", { -1.0e7f, 1.0e7f }, 1.0f, { -1.0e7f, 1.0e7f }, 1.0f, "" },
    };
    for (auto const& c : cases) {
        SessionSnapshot stored;
        stored.camera_pan_x = c.pan.x;
        stored.camera_pan_y = c.pan.y;
        stored.camera_zoom = c.zoom;
        App app;
        app.apply_session(stored);
        EXPECT_EQ(app.canvas_document.pan, c.expected_pan) << c.name;
        EXPECT_EQ(app.canvas_document.zoom, c.expected_zoom) << c.name;
        // The empty text expected for a camera in range matters as much as the message: it shows
        // that nothing is reported when nothing was moved.
        EXPECT_EQ(app.status, c.status) << c.name;
    }
}

}  // namespace
