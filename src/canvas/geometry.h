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
