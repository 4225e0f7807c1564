// The board clipboard payload as text: exact writing, strict reading, bounds
// and the copied draw order.

#include "canvas/clipboard_payload.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// A payload that fills every field and mixes both float forms, a negative z_index, the largest
// 32-bit width or height and a line break in a text. Tests that change it work on their own copy.
ClipboardBoardSelection sample_payload() {
    ClipboardBoardSelection s;
    s.kind = "quorvel-board-items";
    s.source_center_x = 12;
    s.source_center_y = -0.25f;
    s.items = { { 7, 100, -50.5f, 1, 0, -3, 640, 480 }, { 9, 1e13f, 1.5e-7f, 0.5f, 3.1415927f, 2, 1, 4294967295u } };
    s.annotations = { { "textbox", 0, 0, 240, 56, "two\nlines", "xl", "m", "coral", true } };
    // Each index counts within the list of its own kind: the second item is drawn first, then the
    // only annotation, then the first item.
    s.stack_order = { { "placement", 1 }, { "annotation", 0 }, { "placement", 0 } };
    return s;
}

// The comparison is character for character, so reordering the fields, adding a space or changing
// a float's form fails here even if the reader would still accept the text.
TEST(ClipboardPayloadText, WritesOneCompactLineInFieldOrder) {
    EXPECT_EQ(sample_payload().serialize(),
              R"({"kind":"quorvel-board-items","source_center_x":12.0,"source_center_y":-0.25,)"
              R"("items":[{"asset_id":7,"x":100.0,"y":-50.5,"scale":1.0,"rotation":0.0,"z_index":-3,"width":640,"height":480},)"
              R"({"asset_id":9,"x":1e+13,"y":1.5e-7,"scale":0.5,"rotation":3.1415927,"z_index":2,"width":1,"height":4294967295}],)"
              R"("annotations":[{"kind":"textbox","start_x":0.0,"start_y":0.0,"end_x":240.0,"end_y":56.0,"text":"two\nlines",)"
              R"("text_size":"xl","stroke_width":"m","color":"coral","background_enabled":true}],)"
              R"("stack_order":[{"kind":"placement","index":1},{"kind":"annotation","index":0},{"kind":"placement","index":0}]})");
    // Empty lists and default values are still written out. The reader refuses a payload with a
    // missing field, so leaving out an empty list would make the text unreadable.
    ClipboardBoardSelection empty;
    EXPECT_EQ(empty.serialize(),
              R"({"kind":"","source_center_x":0.0,"source_center_y":0.0,"items":[],"annotations":[],"stack_order":[]})");
}

// A float is written with the fewest digits that read back as the same 32-bit value, and whole
// numbers keep a ".0". Plain notation reaches from 0.000001 up to 1000000000000.0 in these cases;
// 1e-7 and 1e13 already take an exponent, with a plus sign when it is positive. For example,
// 123456789 is stored as 123456792, the nearest float, and 123456790 is the shortest number that
// still leads back to it. JSON has no infinities or NaN, so those become null.
TEST(ClipboardPayloadText, FloatForms) {
    struct Case {
        float value;
        char const* text;
    } const cases[] = {
        { 12, "12.0" },
        { 0.5f, "0.5" },
        { 1e-6f, "0.000001" },
        { 0, "0.0" },
        { -0.0f, "-0.0" },
        { 1e13f, "1e+13" },
        { 1.5e-7f, "1.5e-7" },
        { -1.5e-7f, "-1.5e-7" },
        { 1e12f, "1000000000000.0" },
        { 123456789.0f, "123456790.0" },
        { 0.1f, "0.1" },
        { 0.000123f, "0.000123" },
        { 1.0e-7f, "1e-7" },
        { 3.4028235e38f, "3.4028235e+38" },
        { std::numeric_limits<float>::denorm_min(), "1e-45" },
        { INF, "null" },
        { -INF, "null" },
        { std::numeric_limits<float>::quiet_NaN(), "null" },
    };
    for (auto const& c : cases) EXPECT_EQ(format_payload_float(c.value), c.text) << c.value;
}

TEST(ClipboardPayloadText, EscapesTextsAsJsonRequires) {
    ClipboardBoardSelection s;
    s.kind = std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f") + "é😀";
    std::string const text = s.serialize();
    EXPECT_NE(text.find(R"("kind":"q\"\\/\b\f\n\r\t\u0001\u001f)"
                        "\x7f"
                        "é😀\""),
              std::string::npos)
        << text;
    // Reading the text back shows that the escapes are also undone, not merely written in the
    // expected form.
    auto back = ClipboardBoardSelection::deserialize(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->kind, s.kind);
}

TEST(ClipboardPayloadText, RoundTripsEveryFieldBitForBit) {
    auto const payload = sample_payload();
    auto back = ClipboardBoardSelection::deserialize(payload.serialize());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, payload);

    // Random finite floats of every magnitude come back with the same bits.
    std::mt19937 rng(99);
    // Without arguments the distribution covers the whole 32-bit range, so any bit pattern can
    // come up, including subnormal numbers and negative zero.
    std::uniform_int_distribution<uint32_t> bits;
    ClipboardBoardSelection s = sample_payload();
    s.items.clear();
    for (int i = 0; i < 5000; ++i) {
        float v[4];
        for (float& f : v) {
            // Draws again while the pattern is an infinity or NaN. Those are written as null,
            // which the reader refuses, so a single one would fail the whole payload.
            do f = std::bit_cast<float>(bits(rng));
            while (!std::isfinite(f));
        }
        s.items.push_back({ i, v[0], v[1], v[2], v[3], 0, 1, 1 });
    }
    back = ClipboardBoardSelection::deserialize(s.serialize());
    ASSERT_TRUE(back) << back.error();
    // The sizes are compared first because the loop below indexes both lists with the same i.
    ASSERT_EQ(back->items.size(), s.items.size());
    for (size_t i = 0; i < s.items.size(); ++i) {
        auto const& a = s.items[i];
        auto const& b = back->items[i];
        // Compares bit patterns instead of values, since == treats 0.0 and -0.0 as equal and would
        // miss a lost sign.
        for (auto [x, y] : { std::pair { a.x, b.x }, { a.y, b.y }, { a.scale, b.scale }, { a.rotation, b.rotation } })
            ASSERT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y)) << format_payload_float(x);
    }
}

// A valid payload text with `items` replaced by the given JSON.
std::string with_items(std::string_view items) {
    // The text begins directly with the opening brace, and callers rely on that: insert(1, ...)
    // puts a further key just inside the object. The items are not checked here, so broken JSON
    // can be passed on purpose.
    return std::string(R"({"kind":"quorvel-board-items","source_center_x":0,"source_center_y":0,"items":)")
        + std::string(items) + R"(,"annotations":[],"stack_order":[]})";
}

// The refusal cases search for exact pieces of this text, such as "x":2 or "width":10, so a change
// to a value or to the spacing here has to be carried over to them.
std::string const ITEM = R"({"asset_id":1,"x":2,"y":3,"scale":1,"rotation":0,"z_index":0,"width":10,"height":20})";

// A depth of 2 gives [[]]. The depth counts the arrays only; the payload object around them adds
// one more level.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ClipboardPayloadReader, AcceptsBothFormsAndLenientSpacing) {
    struct Case {
        char const* name;
        std::string text;
    };
    // What the reader tolerates: arrays in place of objects, with the fields taken by position;
    // unknown keys, skipped even when repeated; and keys that match only once their escapes are
    // decoded. Keys are case-sensitive, so "Kind" counts as unknown and does not clash with
    // "kind". For the depth limit, 126 arrays inside the payload object make 127 levels, the
    // deepest nesting accepted. Numbers too small for a float become zero and are not an error,
    // unlike numbers that are too large.
    Case const cases[] = {
        { "object form", with_items("[" + ITEM + "]") },
        { "line breaks around", "\r\n\t " + with_items("[" + ITEM + "]") + "\n\n" },
        { "spaces between tokens", R"( { "kind" : "quorvel-board-items" , "source_center_x" : 0 , "source_center_y" : 0 ,
           "items" : [ ] , "annotations" : [ ] , "stack_order" : [ ] } )" },
        { "array payload with array items",
          R"(["quorvel-board-items",0,0,[[1,2,3,1,0,0,10,20]],[["line",0,0,1,1,"","m","m","sky",false]],[["placement",0]]])" },
        { "unknown keys with any value",
          R"({"extra":{"a":[1,{"b":null}]},"kind":"quorvel-board-items","source_center_x":0,"source_center_y":0,"items":[],)"
          R"("annotations":[],"stack_order":[],"Kind":"other","zzz":-1.5e3,"t":true,"n":null})" },
        { "unknown key twice", R"({"x1":1,"x1":2,"kind":"k","source_center_x":0,"source_center_y":0,"items":[],"annotations":[],"stack_order":[]})" },
        { "escaped key", R"({"k\u0069nd":"k","source_center_x":0,"source_center_y":0,"items":[],"annotations":[],"stack_order":[]})" },
        { "fields in any order", R"({"stack_order":[],"annotations":[],"items":[],"source_center_y":0,"source_center_x":0,"kind":"k"})" },
        { "integers as floats", with_items(R"([{"asset_id":1,"x":-0,"y":1E2,"scale":2.5e-1,"rotation":-1.0,"z_index":-2147483648,"width":0,"height":4294967295}])") },
        { "nesting of 127 levels", with_items("[]").insert(1, R"("deep":)" + nested_arrays(126) + ",") },
        { "tiny float rounds to zero", with_items(R"([{"asset_id":1,"x":1e-60,"y":-1e-400,"scale":0.0000e-99999999999999999999,"rotation":0.0001e-45,"z_index":0,"width":1,"height":1}])") },
    };
    for (auto const& c : cases) {
        auto read = ClipboardBoardSelection::deserialize(c.text);
        // The error is fetched only after a failed read, because a successful result holds no
        // error to return.
        EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
    }

    // Finds a case by its name, so cases can be added or moved in the table without touching the
    // checks below. The name passed in has to match the table exactly.
    auto text_of = [&](std::string_view name) {
        for (auto const& c : cases)
            if (c.name == name) return c.text;
        return std::string();
    };
    auto read = ClipboardBoardSelection::deserialize(text_of("array payload with array items"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->annotations.size(), 1u);
    EXPECT_EQ(read->items, (std::vector<ClipboardBoardItem> { { 1, 2, 3, 1, 0, 0, 10, 20 } }));
    EXPECT_EQ(read->annotations[0].color, "sky");
    EXPECT_EQ(read->stack_order, (std::vector<ClipboardStackEntry> { { "placement", 0 } }));

    read = ClipboardBoardSelection::deserialize(text_of("integers as floats"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->items.size(), 1u);
    // The integer field takes the lowest 32-bit value, while the float fields beside it accept
    // integer notation: 1E2 is read as 100, and -0 keeps its sign although it is written without a
    // fraction.
    EXPECT_EQ(read->items[0].z_index, INT32_MIN);
    EXPECT_EQ(read->items[0].y, 100.0f);
    EXPECT_TRUE(std::signbit(read->items[0].x));
}

TEST(ClipboardPayloadReader, RefusesEveryBrokenRule) {
    std::string const valid = with_items("[" + ITEM + "]");
    // Works on a fresh copy of the valid text and changes the first match only. The searched piece
    // must occur in it: if it is not found, std::string::replace throws out_of_range and the test
    // ends there.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string s = valid;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        char const* name;
        std::string text;
        std::string error;   // a part of the error
    };
    Case const cases[] = {
        { "empty", "", "EOF" },
        { "plain word", "hello", "expected struct" },
        { "a string", R"("quorvel-board-items")", "expected struct" },
        { "trailing character", valid + "x", "trailing characters" },
        { "two values", valid + valid, "trailing characters" },
        { "kind twice", replace(R"("kind":"quorvel-board-items")", R"("kind":"a","kind":"quorvel-board-items")"),
          "duplicate field `kind`" },
        { "kind twice, once escaped", replace(R"("kind":"quorvel-board-items")", R"("kind":"a","\u006bind":"b")"),
          "duplicate field `kind`" },
        { "missing stack order", replace(R"(,"stack_order":[])", ""), "missing field `stack_order`" },
        { "item field missing", replace(R"(,"height":20)", ""), "missing field `height`" },
        { "item array of seven", with_items("[[1,2,3,1,0,0,10]]"), "invalid length" },
        { "item array of nine", with_items("[[1,2,3,1,0,0,10,20,30]]"), "invalid length" },
        { "payload array of five", R"(["quorvel-board-items",0,0,[],[]])", "invalid length" },
        { "z_index as 2.0", replace(R"("z_index":0)", R"("z_index":2.0)"), "floating point" },
        { "z_index as 1e2", replace(R"("z_index":0)", R"("z_index":1e2)"), "floating point" },
        { "z_index too large", replace(R"("z_index":0)", R"("z_index":2147483648)"), "out of range" },
        { "width -1", replace(R"("width":10)", R"("width":-1)"), "out of range" },
        { "width too large", replace(R"("width":10)", R"("width":4294967296)"), "out of range" },
        { "asset id beyond 64 bits", replace(R"("asset_id":1)", R"("asset_id":9223372036854775808)"), "out of range" },
        { "x null", replace(R"("x":2)", R"("x":null)"), "null" },
        { "x as text", replace(R"("x":2)", R"("x":"2")"), "expected a number" },
        { "kind as number", replace(R"("kind":"quorvel-board-items")", R"("kind":5)"), "expected a string" },
        { "items as object", with_items("{}"), "expected a sequence" },
        { "flag as number", R"({"kind":"k","source_center_x":0,"source_center_y":0,"items":[],"annotations":[["line",0,0,1,1,"","m","m","sky",1]],"stack_order":[]})",
          "expected a boolean" },
        { "leading zero", replace(R"("x":2)", R"("x":02)"), "" },
        { "bare fraction", replace(R"("x":2)", R"("x":.5)"), "" },
        { "plus sign", replace(R"("x":2)", R"("x":+2)"), "" },
        { "trailing comma", with_items("[" + ITEM + ",]"), "" },
        { "nesting of 128 levels", with_items("[]").insert(1, R"("deep":)" + nested_arrays(127) + ","),
          "recursion limit exceeded" },
        { "raw line break in text", replace(R"("kind":"quorvel-board-items")", "\"kind\":\"a\nb\""), "control character" },
        { "invalid UTF-8", replace(R"("kind":"quorvel-board-items")", "\"kind\":\"a\xC3(\""), "invalid UTF-8" },
        { "encoded surrogate", replace(R"("kind":"quorvel-board-items")", "\"kind\":\"\xED\xA0\x80\""), "invalid UTF-8" },
        { "lone surrogate escape", replace(R"("kind":"quorvel-board-items")", R"("kind":"\ud800")"), "surrogate" },
        { "bad escape", replace(R"("kind":"quorvel-board-items")", R"("kind":"\x")"), "invalid escape" },
        // Outside data must not put infinities on the board.
        { "float beyond 32 bits", replace(R"("x":2)", R"("x":3.5e38)"), "number out of range" },
        { "float beyond 64 bits", replace(R"("x":2)", R"("x":1e400)"), "number out of range" },
        { "small digits, huge exponent", replace(R"("x":2)", R"("x":0.001e42)"), "number out of range" },
        { "exponent of twenty digits", replace(R"("x":2)", R"("x":1e99999999999999999999)"), "number out of range" },
        { "negative float beyond 32 bits", replace(R"("y":3)", R"("y":-1e39)"), "number out of range" },
        { "source centre beyond 32 bits", replace(R"("source_center_x":0)", R"("source_center_x":4e38)"),
          "number out of range" },
    };
    for (auto const& c : cases) {
        auto read = ClipboardBoardSelection::deserialize(c.text);
        // Stops at the first text that is wrongly accepted, because the next line needs a failed
        // result to read the error from.
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
}

TEST(ClipboardPayloadReader, NonFiniteFloatsWrittenAsNullAreRefused) {
    auto payload = sample_payload();
    // Writing does not fail on a non-finite value; the loss shows only on reading, where null is
    // no valid float. One such field makes the whole payload unreadable.
    payload.items[0].rotation = INF;
    auto text = payload.serialize();
    EXPECT_NE(text.find(R"("rotation":null)"), std::string::npos);
    EXPECT_FALSE(ClipboardBoardSelection::deserialize(text));
}

TEST(ClipboardPayloadBounds, SpansItemsAndAnnotations) {
    ClipboardBoardSelection s;
    // With nothing to span there is no rectangle at all, so callers must handle the empty result
    // and not expect a zero-sized one.
    EXPECT_EQ(s.bounds(), std::nullopt);

    // An item's x and y are its centre. 200 x 100 at scale 0.01 is 2 x 1, which around 0, 0
    // reaches from -1 to 1 and from -0.5 to 0.5.
    s.items = { { 1, 0, 0, 0, 0, 0, 200, 100 } };   // scale 0 counts as 0.01
    EXPECT_EQ(s.bounds(), (BoardRect { -1, -0.5f, 1, 0.5f }));

    // At scale 0.5 the item is 100 x 50, so it covers 50 to 150 across and 75 to 125 down. The
    // rotation of 1.0 does not widen this.
    s.items = { { 1, 100, 100, 0.5f, 1.0f, 0, 200, 100 } };
    // The line runs from right to left, so its ends must be sorted before they are joined with the
    // rest: it gives the outer -20 and 300. The textbox gives the top at 10, and the item above
    // gives the bottom at 125.
    s.annotations = { { "line", 300, 90, -20, 95, "", "m", "m", "default", false },
                      { "textbox", 10, 10, 20, 20, "", "m", "m", "default", false } };
    // The textbox keeps its own small span here.
    EXPECT_EQ(s.bounds(), (BoardRect { -20, 10, 300, 125 }));
}

TEST(ClipboardStackEntries, FollowTheDrawOrderAndSkipTheUncopied) {
    using K = StackItemKind;
    // Placement 99 and annotation 5 are not in the lists below and leave no gap behind. Placement
    // 20 is at position 1 of its list, 30 at position 2 and 10 at position 0, while annotation 6
    // is at position 0 of its own.
    std::vector<StackEntry> const order { { K::Placement, 20 }, { K::Annotation, 5 }, { K::Placement, 99 },
                                          { K::Placement, 30 }, { K::Annotation, 6 }, { K::Placement, 10 } };
    std::vector<int64_t> const placements { 10, 20, 30 };
    std::vector<int64_t> const annotations { 6 };
    EXPECT_EQ(clipboard_stack_entries(order, placements, annotations),
              (std::vector<ClipboardStackEntry> { { "placement", 1 }, { "placement", 2 }, { "annotation", 0 },
                                                  { "placement", 0 } }));
    // Same id as placement and annotation: each kind looks in its own list.
    std::vector<StackEntry> const same_id { { K::Annotation, 10 } };
    EXPECT_TRUE(clipboard_stack_entries(same_id, placements, {}).empty());
}

}  // namespace
