// The plain records that storage hands to the rest of the program, and the
// small enumerations it stores as lower-case texts.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace db { class Statement; }

enum class AnnotationKind { Line, Arrow, Textbox };
enum class TextSize { S, M, L, XL };
enum class StrokeWidth { S, M, L };
enum class AnnotationColor { Default, Coral, Gold, Mint, Sky };
enum class StackItemKind { Placement, Annotation };
enum class CanvasBackground { Dots, Grid, None };
enum class PreviewTier { Overview, Working, Detail };
enum class EmbeddingStatus { Pending, Ready, Failed };

std::string_view to_text(AnnotationKind);
std::string_view to_text(TextSize);
std::string_view to_text(StrokeWidth);
std::string_view to_text(AnnotationColor);
std::string_view to_text(StackItemKind);
std::string_view to_text(CanvasBackground);
std::string_view to_text(PreviewTier);
std::string_view to_text(EmbeddingStatus);

// Strict parsers: exact lower-case text, no trimming.
Result<AnnotationKind> parse_annotation_kind(std::string_view);     // "unknown canvas annotation kind: {}"
Result<TextSize> parse_text_size(std::string_view);                 // "unknown canvas text size"
Result<StrokeWidth> parse_stroke_width(std::string_view);           // "unknown canvas stroke width"
Result<AnnotationColor> parse_annotation_color(std::string_view);   // "unknown canvas annotation color"
Result<StackItemKind> parse_stack_item_kind(std::string_view);      // "unknown canvas stack item kind: {}"
// Lenient: anything unknown reads as None.
CanvasBackground read_canvas_background(std::string_view);

struct AssetRecord {
    int64_t id { 0 };
    // The stored text as it is: a board load makes one record per placement,
    // and a path would split each into components; callers that open the file
    // make their path from it.
    std::string original_path;
    std::string filename;
    std::string mime_type;
    uint32_t width { 0 };
    uint32_t height { 0 };
    int64_t file_size { 0 };
    int64_t imported_at { 0 };
    bool operator==(AssetRecord const&) const = default;
};

struct BoardItemRecord {
    int64_t id { 0 };
    int64_t asset_id { 0 };
    float x { 0 };
    float y { 0 };
    float scale { 1 };
    float rotation { 0 };
    int32_t z_index { 0 };
    bool archived { false };
    bool operator==(BoardItemRecord const&) const = default;
};

struct BoardItemWithAsset {
    BoardItemRecord item;
    AssetRecord asset;
    bool operator==(BoardItemWithAsset const&) const = default;
};

struct BoardLayoutItem {
    int64_t item_id { 0 };
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    bool operator==(BoardLayoutItem const&) const = default;
};

struct BoardSearchInstance {
    int64_t item_id { 0 };
    int64_t asset_id { 0 };
    bool operator==(BoardSearchInstance const&) const = default;
};

struct StackEntry {
    StackItemKind kind { StackItemKind::Placement };
    int64_t item_id { 0 };
    bool operator==(StackEntry const&) const = default;
};

struct Annotation {
    int64_t id { 0 };
    AnnotationKind kind { AnnotationKind::Line };
    float start_x { 0 };
    float start_y { 0 };
    float end_x { 0 };
    float end_y { 0 };
    std::string text;
    TextSize text_size { TextSize::M };
    StrokeWidth stroke_width { StrokeWidth::M };
    AnnotationColor color { AnnotationColor::Default };
    bool background_enabled { false };
    bool archived { false };
    bool operator==(Annotation const&) const = default;
};

// A board row as the board list shows it.
struct BoardRecord {
    int64_t id { 0 };
    std::string name;
    bool archived { false };
    bool operator==(BoardRecord const&) const = default;
};

// A live board with the number of its live placements.
struct BoardSummary {
    int64_t id { 0 };
    std::string name;
    bool archived { false };
    int64_t item_count { 0 };
    bool operator==(BoardSummary const&) const = default;
};

// The camera and background kept in a board's row; the zoom is stored as
// written, callers clamp it to their own range.
struct BoardViewport {
    float camera_pan_x { 0 };
    float camera_pan_y { 0 };
    float camera_zoom { 1 };
    CanvasBackground canvas_background { CanvasBackground::None };
    bool operator==(BoardViewport const&) const = default;
};

// Row readers: one result row to one record, columns by position in the
// order the queries select them. The error is the cause only; callers wrap it.
namespace db {
Result<AssetRecord> read_asset_row(Statement const&);
// b.id, b.asset_id, b.x, b.y, b.scale, b.rotation, b.z_index, then the asset columns
Result<BoardItemWithAsset> read_board_item_row(Statement const&);
// b.id, b.x, b.y, a.width * b.scale, a.height * b.scale
Result<BoardLayoutItem> read_board_layout_row(Statement const&);
// board_items.id, board_items.asset_id
Result<BoardSearchInstance> read_search_instance_row(Statement const&);
// id, kind, start_x, start_y, end_x, end_y, text, text_size, stroke_width, color, background_enabled
Result<Annotation> read_annotation_row(Statement const&);
// item_kind, item_id
Result<StackEntry> read_stack_row(Statement const&);
// id, original_path
Result<std::pair<int64_t, std::filesystem::path>> read_asset_path_row(Statement const&);
}  // namespace db
