// Points and axis-aligned rectangles shared by the document, the layout code
// and the canvas view. Board rectangles are in board units, screen rectangles
// in screen points; both use the same minimum/maximum form. The layout code,
// the document and the canvas view all use these, so they live in one place.
#pragma once

struct Point {
    float x { 0 };
    float y { 0 };
    bool operator==(Point const&) const = default;
};

// A point in board units (the layout code's name for it).
using BoardPoint = Point;

// Minimum and maximum corner, 32-bit floats.
struct BoardRect {
    float min_x { 0 };
    float min_y { 0 };
    float max_x { 0 };
    float max_y { 0 };
    bool operator==(BoardRect const&) const = default;

    float width() const { return max_x - min_x; }
    float height() const { return max_y - min_y; }
    Point centre() const { return { (min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f }; }
};

// The same form on screen.
using ScreenRect = BoardRect;

// Centre and size, board units.
struct CentredRect {
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    bool operator==(CentredRect const&) const = default;
};

// A textbox's rectangle from two corners in any order, raised to the least
// textbox size 240 × 56 board units from its top-left corner.
inline BoardRect textbox_board_rect(Point a, Point b) {
    BoardRect r { a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y };
    if (r.max_x - r.min_x < 240.0f) r.max_x = r.min_x + 240.0f;
    if (r.max_y - r.min_y < 56.0f) r.max_y = r.min_y + 56.0f;
    return r;
}
