/*
 * Pins down the JSON text that session settings are stored as, from both directions. Writing is
 * checked against exact text, for a default snapshot, for floats and for escaped strings, while
 * reading is checked with tables of accepted and refused documents. Round trips tie the two
 * together by comparing the payload read back with the one written. The nested settings and
 * sidebar types have readers of their own, which follow the same rules when used alone.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// The exact comparison covers key order, the absence of whitespace and number style as well as the
// values: the float import_gap appears as 24.0, the integer canvas_image_max_side as 2000.
TEST(SessionPayload, DefaultSnapshotWritesTheFixedText) {
    auto text = session_payload(SessionSnapshot {}).serialize();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
        R"({"version":1,"workspace_settings":{"auto_image_scaling":true,"import_gap":24.0,)"
        R"("import_target_canvas_area":90000.0,"canvas_image_max_side":2000,"semantic_search_enabled":true,)"
        R"("rotation_snap_degrees":15.0,"default_textbox_background":false},"sidebar":{"open":false,"tab":"settings"},)"
        R"("recent_searches":[]})");
}

TEST(SessionPayload, FloatsAreTheShortestTextThatReadsBackExactly) {
    float const inf = std::numeric_limits<float>::infinity();
    // Whole values keep a ".0" so that they still look like floats, and very large or small ones
    // switch to an exponent of at least two digits. The smallest denormal is about 1.4e-45, yet
    // "1e-45" is enough because no other float is nearer to it.
    struct Case {
        float value;
        char const* text;
    } const cases[] = {
        { 24.0f, "24.0" },
        { 90000.0f, "90000.0" },
        { 1000000.0f, "1000000.0" },
        { 16777216.0f, "16777216.0" },
        { 0.1f, "0.1" },
        { 1.5f, "1.5" },
        { 12.345f, "12.345" },
        { -0.0f, "-0.0" },
        { 0.0f, "0.0" },
        { -7.0f, "-7.0" },
        { 1e-7f, "1e-07" },
        { 1e20f, "1e+20" },
        { std::numeric_limits<float>::max(), "3.4028235e+38" },
        { std::numeric_limits<float>::denorm_min(), "1e-45" },
        { std::nanf(""), "null" },
        { inf, "null" },
        { -inf, "null" },
    };
    for (auto const& c : cases) {
        WorkspaceSettings settings;
        settings.import_gap = c.value;
        std::string text = settings.serialize();
        // The trailing comma marks the end of the number, so an expected 0.1 cannot match the
        // start of 0.12. It relies on import_gap not being the last key of the object.
        std::string expected = std::string("\"import_gap\":") + c.text + ",";
        EXPECT_NE(text.find(expected), std::string::npos) << c.text << " in " << text;
        // NaN and the infinities are written as null, which the reader refuses for a float, so
        // they have no round trip to check.
        if (!std::isfinite(c.value)) continue;
        auto back = WorkspaceSettings::deserialize(text);
        ASSERT_TRUE(back) << c.text << ": " << back.error();
        // Comparing bits catches a lost sign: -0.0f == 0.0f is true, but their bit patterns
        // differ.
        EXPECT_EQ(std::bit_cast<uint32_t>(back->import_gap), std::bit_cast<uint32_t>(c.value)) << c.text;
    }
}

TEST(SessionPayload, TextsAreEscapedAndReadBack) {
    StoredUserSessionPayload payload;
    payload.sidebar.tab = "boards";
    payload.recent_searches = { "say \"hi\"", "back\\slash", "line\nbreak\ttab\x01", "café 東京 🎨", "" };
    auto text = payload.serialize();
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find(R"("recent_searches":["say \"hi\"","back\\slash","line\nbreak\ttab\u0001","café 東京 🎨",""])"),
        std::string::npos)
        << *text;
    auto back = StoredUserSessionPayload::deserialize(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, payload);
}

TEST(SessionPayload, TextsThatAreNotUtf8AreRefused) {
    StoredUserSessionPayload payload;
    // The byte 0xff never occurs in UTF-8. One bad entry refuses the whole payload, although "ok"
    // is valid.
    payload.recent_searches = { "ok", "bad\xff" };
    EXPECT_FALSE(payload.serialize());
    // Emptying the searches leaves the sidebar tab as the only possible cause of the second
    // refusal.
    payload.recent_searches = {};
    payload.sidebar.tab = "\xc0\xaf";
    EXPECT_FALSE(payload.serialize());
}

TEST(SessionPayload, RoundTripKeepsEveryField) {
    StoredUserSessionPayload payload;
    // Values are assigned by member position, so reordering the struct changes their meaning. Each
    // one differs from its default, because a field dropped by the writer or reader would come
    // back as the default and otherwise go unnoticed.
    payload.workspace_settings = { false, 7.25f, 123.5f, 4096, false, 0.0f, true };
    payload.sidebar = { true, "boards" };
    payload.recent_searches = { "red car", "sunset" };
    auto text = payload.serialize();
    ASSERT_TRUE(text) << text.error();
    auto back = StoredUserSessionPayload::deserialize(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, payload);
}

// Fields not named by a case keep their defaults.
struct Expected {
    // An optional separates a field the case leaves out from one it sets to zero or false, as with
    // canvas_image_max_side = 0. Designated initializers must follow this declaration order.
    std::optional<uint32_t> version {};
    std::optional<bool> auto_image_scaling {};
    std::optional<float> import_gap {};
    std::optional<uint32_t> canvas_image_max_side {};
    std::optional<bool> open {};
    std::optional<char const*> tab {};
    std::optional<std::vector<std::string>> recent_searches {};
};

StoredUserSessionPayload expected_payload(Expected const& e) {
    StoredUserSessionPayload payload;
    // The conditions test whether a value is present, not what it is, so an engaged false or 0 is
    // still copied over the default.
    if (e.version) payload.version = *e.version;
    if (e.auto_image_scaling) payload.workspace_settings.auto_image_scaling = *e.auto_image_scaling;
    if (e.import_gap) payload.workspace_settings.import_gap = *e.import_gap;
    if (e.canvas_image_max_side) payload.workspace_settings.canvas_image_max_side = *e.canvas_image_max_side;
    if (e.open) payload.sidebar.open = *e.open;
    if (e.tab) payload.sidebar.tab = *e.tab;
    if (e.recent_searches) payload.recent_searches = *e.recent_searches;
    return payload;
}

TEST(SessionPayload, ReaderTakesObjectsOrArraysWithDefaults) {
    struct Case {
        char const* json;
        // Arrays fill fields by position and may stop early: [1,[false,10]] sets the version and
        // the first two settings. In [7,{},[],["open"]] the fourth entry is the search list, so
        // "open" is a search text. Keys are case-sensitive, which makes "Version" an unknown key,
        // and a key repeated inside a skipped value is accepted. 1e-60 is too small for a float
        // and reads as 0.
        Expected expected;
    } const cases[] = {
        { "{}", {} },
        { " \r\n\t{} \n", {} },
        { "[]", {} },
        { R"({"workspace_settings":{"import_gap":40}})", { .import_gap = 40.0f } },
        { R"({"workspace_settings":{"import_gap":12}})", { .import_gap = 12.0f } },
        { R"({"workspace_settings":{"import_gap":1.5e1}})", { .import_gap = 15.0f } },
        { R"({"workspace_settings":{"import_gap":-2.5E-1}})", { .import_gap = -0.25f } },
        { R"({"workspace_settings":{"import_gap":1e-60}})", { .import_gap = 0.0f } },
        { "[1,[false,10]]", { .auto_image_scaling = false, .import_gap = 10.0f } },
        { R"([7,{},[],["open"]])", { .version = 7, .recent_searches = std::vector<std::string> { "open" } } },
        { R"({"version":7})", { .version = 7 } },
        { R"({"workspace_settings":{"canvas_image_max_side":4294967295}})", { .canvas_image_max_side = 4294967295u } },
        { R"({"workspace_settings":{"canvas_image_max_side":0}})", { .canvas_image_max_side = 0 } },
        { R"({"sidebar":{"tab":"boards"},"extra":{"a":[1,{"b":null}],"a":2}})", { .tab = "boards" } },
        { R"({"Version":5,"SIDEBAR":{"open":true}})", {} },
        { R"({"sidebar":[true]})", { .open = true } },
        { R"({"sidebar":{"tab":"anything at all"}})", { .tab = "anything at all" } },
        { R"({"recent_searches":["a","\u00e9\ud83c\udfa8"]})", { .recent_searches = std::vector<std::string> { "a", "é🎨" } } },
    };
    for (auto const& c : cases) {
        auto payload = StoredUserSessionPayload::deserialize(c.json);
        ASSERT_TRUE(payload) << c.json << ": " << payload.error();
        EXPECT_EQ(*payload, expected_payload(c.expected)) << c.json;
    }
}

TEST(SessionPayload, ReaderRejectsTheWholePayloadOnAnyFault) {
    // Integers must be written without a fraction or exponent, so 2000.0 and 1e0 fail, and
    // 4294967296 is one more than 32 bits hold. 1e39 exceeds the largest float, about 3.4e38.
    // Arrays may be short but not long: five entries for the four payload fields are refused.
    char const* const cases[] = {
        "",
        "   ",
        "null",
        "42",
        "\"text\"",
        "{} x",
        "{}{}",
        "{,}",
        R"({"version":1,"version":1})",
        R"({"workspace_settings":{"import_gap":1,"import_gap":2}})",
        R"({"sidebar":{"tab":"a","tab":"b"}})",
        R"({"recent_searches":null})",
        R"({"version":null})",
        R"({"workspace_settings":null})",
        R"({"workspace_settings":{"import_gap":null}})",
        R"({"workspace_settings":{"import_gap":"24"}})",
        R"({"workspace_settings":{"import_gap":1e39}})",
        R"({"workspace_settings":{"canvas_image_max_side":2000.5}})",
        R"({"workspace_settings":{"canvas_image_max_side":2000.0}})",
        R"({"workspace_settings":{"canvas_image_max_side":4294967296}})",
        R"({"workspace_settings":{"canvas_image_max_side":-1}})",
        R"({"workspace_settings":{"auto_image_scaling":1}})",
        R"({"version":-1})",
        R"({"version":1e0})",
        R"({"sidebar":{"open":"true"}})",
        R"({"sidebar":{"tab":5}})",
        R"({"sidebar":"closed"})",
        R"({"recent_searches":["a",1]})",
        R"({"recent_searches":"a"})",
        "[1,[],{},[],5]",
        "[1,[true,1,1,1,true,1,true,8]]",
        R"([1,{},[false,"t",3]])",
        "[\"1\"]",
        R"({"workspace_settings":{"import_gap":NaN}})",
        R"({"recent_searches":["bad \x"]})",
        "{\"recent_searches\":[\"raw\nline\"]}",
        "{\"recent_searches\":[\"\xff\"]}",
        "{/* note */}",
    };
    for (char const* json : cases) {
        auto payload = StoredUserSessionPayload::deserialize(json);
        EXPECT_FALSE(payload) << json;
    }
}

// Unknown keys are skipped whatever they hold, but only up to 127 levels of
// nesting: a payload nested hundreds of thousands of levels deep is refused
// while it is read instead of overflowing the stack when it is freed.
TEST(SessionPayload, ReaderCapsTheNestingDepth) {
    // The outer object is itself one level, hence levels - 1 brackets: 127 levels are the object
    // and 126 arrays. The count must be at least 1, since 0 would wrap around.
    auto nested = [](size_t levels) {
        return R"({"version":1,"extra":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    struct Case {
        size_t levels;
        bool accepted;
    } const cases[] = { { 127, true }, { 128, false }, { 300000, false } };
    for (auto const& c : cases) {
        auto payload = StoredUserSessionPayload::deserialize(nested(c.levels));
        EXPECT_EQ(payload.has_value(), c.accepted) << c.levels;
        // The expectation above does not stop the test, so error() is read only when there really
        // is an error.
        if (!c.accepted && !payload) {
            EXPECT_EQ(payload.error(), "recursion limit exceeded") << c.levels;
        }
    }
}

TEST(SessionPayload, NestedReadersStandAlone) {
    auto settings = WorkspaceSettings::deserialize(R"({"rotation_snap_degrees":-5,"semantic_search_enabled":false})");
    ASSERT_TRUE(settings) << settings.error();
    WorkspaceSettings expected;
    expected.rotation_snap_degrees = -5.0f;
    expected.semantic_search_enabled = false;
    EXPECT_EQ(*settings, expected);

    auto sidebar = StoredSidebarState::deserialize(R"([true,"boards"])");
    ASSERT_TRUE(sidebar) << sidebar.error();
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(*sidebar, (StoredSidebarState { true, "boards" }));
    EXPECT_EQ(sidebar->serialize(), R"({"open":true,"tab":"boards"})");
    // Two fields take at most two entries, also when the sidebar is the outermost value.
    EXPECT_FALSE(StoredSidebarState::deserialize(R"([true,"boards",1])"));
}

}  // namespace
