/*
 * Turns storage values into program records and back: enumerations to and from the texts kept in
 * the database, and result rows into plain structs. One constexpr table per enumeration serves
 * both directions through a pair of small search templates. The row readers take columns strictly
 * by position, so a query and its reader must agree on the column order. A failed column read or
 * an unknown enumeration text leaves the reader at once through TRY with the cause, and no partly
 * filled record comes out.
 */
#include "storage/records.h"

#include "storage/db.h"
#include "storage/placement_rows.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace {

// A flat array of pairs, so one table can be searched by value or by text. N is spelled out at
// each table and has to grow with it.
template <class E, size_t N>
using Texts = std::array<std::pair<E, std::string_view>, N>;

// These texts are what rows hold on disk. Changing one here makes rows already written with the
// old text fail in parse_annotation_kind.
constexpr Texts<AnnotationKind, 3> ANNOTATION_KINDS { { { AnnotationKind::Line, "line" },
    { AnnotationKind::Arrow, "arrow" }, { AnnotationKind::Textbox, "textbox" } } };
// "m" is also the column default in the schema for text_size and stroke_width, so it must stay a
// known text in both tables.
constexpr Texts<TextSize, 4> TEXT_SIZES { { { TextSize::S, "s" }, { TextSize::M, "m" }, { TextSize::L, "l" },
    { TextSize::XL, "xl" } } };
constexpr Texts<StrokeWidth, 3> STROKE_WIDTHS { { { StrokeWidth::S, "s" }, { StrokeWidth::M, "m" },
    { StrokeWidth::L, "l" } } };
// "default" is the schema's default for the color column.
constexpr Texts<AnnotationColor, 5> ANNOTATION_COLORS { { { AnnotationColor::Default, "default" },
    { AnnotationColor::Coral, "coral" }, { AnnotationColor::Gold, "gold" }, { AnnotationColor::Mint, "mint" },
    { AnnotationColor::Sky, "sky" } } };
constexpr Texts<StackItemKind, 2> STACK_ITEM_KINDS { { { StackItemKind::Placement, "placement" },
    { StackItemKind::Annotation, "annotation" } } };
constexpr Texts<CanvasBackground, 3> CANVAS_BACKGROUNDS { { { CanvasBackground::Dots, "dots" },
    { CanvasBackground::Grid, "grid" }, { CanvasBackground::None, "none" } } };
constexpr Texts<PreviewTier, 3> PREVIEW_TIERS { { { PreviewTier::Overview, "overview" },
    { PreviewTier::Working, "working" }, { PreviewTier::Detail, "detail" } } };
// The same three texts stand in the CHECK on asset_embeddings.status; a new status needs both
// places, or the insert is refused.
constexpr Texts<EmbeddingStatus, 3> EMBEDDING_STATUSES { { { EmbeddingStatus::Pending, "pending" },
    { EmbeddingStatus::Ready, "ready" }, { EmbeddingStatus::Failed, "failed" } } };

// The result points at a string literal in the table, so it stays valid for the whole run.
template <class E, size_t N>
std::string_view text_of(Texts<E, N> const& texts, E value) {
    for (auto const& [e, text] : texts)
        if (e == value) return text;
    // Reached only when the value has no entry. The first text is then returned, so a new
    // enumerator must get its table entry in the same change.
    return texts[0].second;
}

// Compares whole texts byte for byte: "line" finds Line, while "Line" or "line " gives nullopt and
// leaves the caller to choose between an error and a fallback.
template <class E, size_t N>
std::optional<E> value_of(Texts<E, N> const& texts, std::string_view text) {
    for (auto const& [e, t] : texts)
        if (t == text) return e;
    return std::nullopt;
}

}  // namespace

std::string_view to_text(AnnotationKind v) { return text_of(ANNOTATION_KINDS, v); }
std::string_view to_text(TextSize v) { return text_of(TEXT_SIZES, v); }
std::string_view to_text(StrokeWidth v) { return text_of(STROKE_WIDTHS, v); }
std::string_view to_text(AnnotationColor v) { return text_of(ANNOTATION_COLORS, v); }
std::string_view to_text(StackItemKind v) { return text_of(STACK_ITEM_KINDS, v); }
std::string_view to_text(CanvasBackground v) { return text_of(CANVAS_BACKGROUNDS, v); }
std::string_view to_text(PreviewTier v) { return text_of(PREVIEW_TIERS, v); }
std::string_view to_text(EmbeddingStatus v) { return text_of(EMBEDDING_STATUSES, v); }

// The two kind parsers quote the offending text in their error; the size, width and color parsers
// give a fixed message.
Result<AnnotationKind> parse_annotation_kind(std::string_view text) {
    if (auto v = value_of(ANNOTATION_KINDS, text)) return *v;
    return fail(fmt::format("unknown canvas annotation kind: {}", text));
}

Result<TextSize> parse_text_size(std::string_view text) {
    if (auto v = value_of(TEXT_SIZES, text)) return *v;
    return fail("unknown canvas text size");
}

Result<StrokeWidth> parse_stroke_width(std::string_view text) {
    if (auto v = value_of(STROKE_WIDTHS, text)) return *v;
    return fail("unknown canvas stroke width");
}

Result<AnnotationColor> parse_annotation_color(std::string_view text) {
    if (auto v = value_of(ANNOTATION_COLORS, text)) return *v;
    return fail("unknown canvas annotation color");
}

Result<StackItemKind> parse_stack_item_kind(std::string_view text) {
    if (auto v = value_of(STACK_ITEM_KINDS, text)) return *v;
    return fail(fmt::format("unknown canvas stack item kind: {}", text));
}

// Returns a plain value instead of a Result, so a row with an unknown background can still be
// read.
CanvasBackground read_canvas_background(std::string_view text) {
    return value_of(CANVAS_BACKGROUNDS, text).value_or(CanvasBackground::None);
}

namespace db {
namespace {

// The asset columns start at `first`: id, original_path, filename, mime_type,
// width, height, file_size, imported_at. The texts are left in `texts`.
Result<AssetRecord> read_asset_fields(Statement const& row, int first, std::string_view (&texts)[3]) {
    AssetRecord asset;
    asset.id = TRY(row.int64(first));
    // Reads the columns first + 1 to first + 3. With first = 7 these are 8, 9 and 10, and the
    // numbers follow from column 11.
    for (int k = 0; k < 3; ++k) texts[k] = TRY(row.text_view(first + 1 + k));
    asset.width = TRY(row.uint32(first + 4));
    asset.height = TRY(row.uint32(first + 5));
    asset.file_size = TRY(row.int64(first + 6));
    asset.imported_at = TRY(row.int64(first + 7));
    return asset;
}

// The copies into strings let the record outlive the row, since the views own no characters
// themselves.
Result<AssetRecord> read_asset_columns(Statement const& row, int first) {
    std::string_view texts[3];
    AssetRecord asset = TRY(read_asset_fields(row, first, texts));
    asset.original_path = texts[0];
    asset.filename = texts[1];
    asset.mime_type = texts[2];
    return asset;
}

}  // namespace

Result<AssetRecord> read_asset_row(Statement const& row) { return read_asset_columns(row, 0); }

// Columns 0 to 6 are the placement and 7 to 14 its asset. The asset's three text members stay
// empty and the texts travel beside it as views, so a caller that needs no owned strings makes
// none; the views must not be used after the memory behind them is gone.
Result<BoardItemRowView> read_board_item_view(Statement const& row) {
    BoardItemRecord item {
        .id = TRY(row.int64(0)),
        .asset_id = TRY(row.int64(1)),
        .x = TRY(row.real32(2)),
        .y = TRY(row.real32(3)),
        .scale = TRY(row.real32(4)),
        .rotation = TRY(row.real32(5)),
        .z_index = TRY(row.int32(6)),
        .archived = false,
    };
    std::string_view texts[3];
    AssetRecord asset = TRY(read_asset_fields(row, 7, texts));
    return BoardItemRowView { item, std::move(asset), texts[0], texts[1], texts[2] };
}

// The owning form of read_board_item_view: copies the three views into the asset before the view
// struct goes out of scope.
Result<BoardItemWithAsset> read_board_item_row(Statement const& row) {
    auto view = TRY(read_board_item_view(row));
    view.asset.original_path = view.original_path;
    view.asset.filename = view.filename;
    view.asset.mime_type = view.mime_type;
    return BoardItemWithAsset { .item = view.item, .asset = std::move(view.asset) };
}

// Width and height arrive already multiplied by the placement's scale, so an image 200 wide at
// scale 0.5 reads as 100 and must not be scaled again.
Result<BoardLayoutItem> read_board_layout_row(Statement const& row) {
    return BoardLayoutItem {
        .item_id = TRY(row.int64(0)),
        .x = TRY(row.real32(1)),
        .y = TRY(row.real32(2)),
        .width = TRY(row.real32(3)),
        .height = TRY(row.real32(4)),
    };
}

Result<BoardSearchInstance> read_search_instance_row(Statement const& row) {
    return BoardSearchInstance { .item_id = TRY(row.int64(0)), .asset_id = TRY(row.int64(1)) };
}

// The archived member is not among the columns read and keeps its default of false, so the query
// has to decide which rows are live.
Result<Annotation> read_annotation_row(Statement const& row) {
    Annotation annotation;
    annotation.id = TRY(row.int64(0));
    // The inner TRY reports a column that cannot be read, the outer one a text that names no kind.
    annotation.kind = TRY(parse_annotation_kind(TRY(row.text(1))));
    annotation.start_x = TRY(row.real32(2));
    annotation.start_y = TRY(row.real32(3));
    annotation.end_x = TRY(row.real32(4));
    annotation.end_y = TRY(row.real32(5));
    annotation.text = TRY(row.text(6));
    annotation.text_size = TRY(parse_text_size(TRY(row.text(7))));
    annotation.stroke_width = TRY(parse_stroke_width(TRY(row.text(8))));
    annotation.color = TRY(parse_annotation_color(TRY(row.text(9))));
    annotation.background_enabled = row.flag(10);
    return annotation;
}

Result<StackEntry> read_stack_row(Statement const& row) {
    // A view is enough here, as the text is only compared while the parser runs.
    return StackEntry { .kind = TRY(parse_stack_item_kind(TRY(row.text_view(0)))), .item_id = TRY(row.int64(1)) };
}

Result<std::pair<int64_t, std::filesystem::path>> read_asset_path_row(Statement const& row) {
    int64_t id = TRY(row.int64(0));
    // Unlike AssetRecord, which keeps the path as text, this builds a real path.
    return std::pair { id, std::filesystem::path(TRY(row.text(1))) };
}

}  // namespace db
