// Gesture state that the canvas editing keeps in the document between frames.
// The document only stores these values, starts them empty and resets them;
// the canvas editing gives them their meaning.
#pragma once

#include "canvas/geometry.h"
#include "canvas/layout_spot_proposals.h"
#include "storage/storage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The drawing tool; values follow `AnnotationKind`.
enum class CanvasTool : uint8_t { Line = 0, Arrow = 1, Textbox = 2, None = 3 };

enum class TextboxHandle : uint8_t {
    TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3,
    Top = 4, Right = 5, Bottom = 6, Left = 7, None = 8,
};

// Id and corner points of a line, arrow or textbox, board units.
struct AnnotationEndpoints {
    int64_t id { 0 };
    Point start;
    Point end;
    bool operator==(AnnotationEndpoints const&) const = default;
};

// Footprint of a placement: centre and size scaled by max(scale, 0.01).
using PlacementRect = BoardLayoutItem;

struct DragState {
    struct None {};
    struct ResizeTextbox {
        int64_t textbox_id { 0 };
        Point anchor;
        Point start_min;
        Point start_max;
        TextboxHandle handle { TextboxHandle::None };
    };
    struct PendingTextboxMove {
        std::vector<int64_t> textbox_ids;
        std::vector<AnnotationEndpoints> start_geometry;
        Point press_board;
        Point press_screen;
    };
    struct TextboxMove {
        std::vector<int64_t> textbox_ids;
        std::vector<AnnotationEndpoints> start_geometry;
        Point press_board;
    };
    std::variant<None, ResizeTextbox, PendingTextboxMove, TextboxMove> state;

    bool is_none() const { return std::holds_alternative<None>(state); }
};

struct TransformDrag {
    struct ResizeImage {
        float start_scale { 1 };
        float start_distance { 0 };   // screen points
        int64_t placement_id { 0 };
        Point centre;                 // screen point
    };
    struct RotateImage {
        float start_rotation { 0 };
        int64_t placement_id { 0 };
        Point centre;                 // screen point
    };
    struct None {};
    std::variant<ResizeImage, RotateImage, None> state { None {} };

    bool is_none() const { return std::holds_alternative<None>(state); }
};

struct ImageMove {
    std::vector<PlacementRect> start_rects;
    Point press_board;
    double press_time { 0 };
    std::optional<double> press_stamp;   // the window system's, see CanvasInput
    std::optional<BoardRect> snap_target;
    bool moved { false };
    // Kept from frame to frame of the drag and checked against the document
    // each frame: the placement ids in list order when it was taken, which
    // places of the list move, where each start rectangle's placement sits,
    // the rectangles to snap to and the search's candidates among them.
    struct Cache {
        std::vector<int64_t> ids;
        std::vector<uint8_t> moving_at;
        std::vector<std::size_t> places;
        std::vector<BoardRect> neighbours;
        std::vector<BoardRect> scratch;
        canvas::SpotProposals proposals;   // of `neighbours`
    } cache;
};

// A move of lines, arrows or textboxes with their geometry at the press.
struct LineMove {
    std::vector<int64_t> ids;
    std::vector<AnnotationEndpoints> start_endpoints;
    Point press_board;
    Point press_screen;
};

struct Marquee {
    Point start;     // screen points
    Point current;
};

struct CropDrag {
    int64_t placement_id { 0 };
    Point start;     // screen points
    Point current;
};

// The line, arrow or textbox being drawn, board units.
struct Draft {
    Point start;
    Point end;
    CanvasTool tool { CanvasTool::None };
};

// A finished draft for the application to store.
struct NewAnnotation {
    std::string text;
    Point start;
    Point end;
    AnnotationKind kind { AnnotationKind::Line };
    TextSize text_size { TextSize::M };
};
