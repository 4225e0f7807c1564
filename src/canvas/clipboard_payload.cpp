// Writing the board clipboard payload, its bounds and its draw order.

#include "canvas/clipboard_payload.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace {

// Quotes and escapes `text` as a JSON string. Bytes from 0x80 up pass through unchanged, so UTF-8
// text stays UTF-8, and its encoding is not checked here.
void write_string(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        // The unsigned copy matters where `char` is signed: a byte such as 0xC3 would be negative
        // there and fall into the `c < 0x20` branch.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20)
                out += fmt::format("\\u{:04x}", c);
            else
                out += ch;
        }
    }
    out += '"';
}

void write_key(std::string& out, std::string_view key) {
    write_string(out, key);
    out += ':';
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
    // The longest 64-bit value takes 20 characters, sign included, so the conversion always fits
    // and its error code needs no look. It writes no terminating zero, hence the append by range.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// The comma operator runs left to right, so key, value and separator are appended in that order.
// The names and their order must match the field table in read_item, which reads the array form by
// position.
void write_item(std::string& out, ClipboardBoardItem const& item) {
    out += '{';
    write_key(out, "asset_id"), write_integer(out, item.asset_id), out += ',';
    write_key(out, "x"), out += format_payload_float(item.x), out += ',';
    write_key(out, "y"), out += format_payload_float(item.y), out += ',';
    write_key(out, "scale"), out += format_payload_float(item.scale), out += ',';
    write_key(out, "rotation"), out += format_payload_float(item.rotation), out += ',';
    write_key(out, "z_index"), write_integer(out, item.z_index), out += ',';
    write_key(out, "width"), write_integer(out, item.width), out += ',';
    write_key(out, "height"), write_integer(out, item.height);
    out += '}';
}

void write_annotation(std::string& out, ClipboardAnnotation const& a) {
    out += '{';
    write_key(out, "kind"), write_string(out, a.kind), out += ',';
    write_key(out, "start_x"), out += format_payload_float(a.start_x), out += ',';
    write_key(out, "start_y"), out += format_payload_float(a.start_y), out += ',';
    write_key(out, "end_x"), out += format_payload_float(a.end_x), out += ',';
    write_key(out, "end_y"), out += format_payload_float(a.end_y), out += ',';
    write_key(out, "text"), write_string(out, a.text), out += ',';
    write_key(out, "text_size"), write_string(out, a.text_size), out += ',';
    write_key(out, "stroke_width"), write_string(out, a.stroke_width), out += ',';
    write_key(out, "color"), write_string(out, a.color), out += ',';
    // The conditional is evaluated before the append, so exactly one of the two words is added.
    write_key(out, "background_enabled"), out += a.background_enabled ? "true" : "false";
    out += '}';
}

void write_stack_entry(std::string& out, ClipboardStackEntry const& e) {
    out += '{';
    write_key(out, "kind"), write_string(out, e.kind), out += ',';
    write_key(out, "index"), write_integer(out, e.index);
    out += '}';
}

template <class T, class Write>
void write_list(std::string& out, std::vector<T> const& list, Write write) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        // The comma goes before each element but the first, so an empty list gives [] and nothing
        // trails.
        if (i) out += ',';
        write(out, list[i]);
    }
    out += ']';
}

// Grows `box` by a rectangle; a not-a-number operand gives the other one.
void unite(std::optional<BoardRect>& box, BoardRect const& r) {
    // The first rectangle is taken whole. Starting from a zero rectangle instead would pull the
    // origin into each result.
    if (!box) {
        box = r;
        return;
    }
    box->min_x = std::fmin(box->min_x, r.min_x);
    box->min_y = std::fmin(box->min_y, r.min_y);
    box->max_x = std::fmax(box->max_x, r.max_x);
    box->max_y = std::fmax(box->max_y, r.max_y);
}

}  // namespace

// Takes the digits and the exponent from std::to_chars and places the decimal point itself, so the
// notation does not depend on the one the library would choose.
std::string format_payload_float(float value) {
    if (!std::isfinite(value)) return "null";
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char buffer[48];
    // The value must stay a float here: as a double, 0.1f would come out with the many digits that
    // tell it from the double 0.1.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    size_t const e = sci.find('e');
    std::string digits;
    // 12.5 arrives as 1.25e+01 and leaves here as digits "125" with exponent 1.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // std::from_chars accepts a leading minus but no plus.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    if (exponent >= -6 && exponent <= 12) {
        if (exponent >= 0) {
            auto const int_len = static_cast<size_t>(exponent) + 1;
            // All digits lie before the point, so zeros fill the gap: 1200 has digits "12" and
            // exponent 3, needs four places and becomes 1200.0. Zero takes this path too and gives
            // 0.0, or -0.0 with its sign kept.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                // The point falls inside the digits: "125" with exponent 1 splits after two of
                // them into 12.5.
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        } else {
            out += "0.";
            // Exponent -3 puts two zeros after the point, so digits "125" become 0.00125.
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits.front();
    // A single digit gets no point, so 1e+13 stays without a fraction while digits "15" give
    // 1.5e-7.
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    // The sign is already written, and going through an integer drops the zero padding of the
    // library's exponent: -07 becomes 7.
    out += std::to_string(std::abs(exponent));
    return out;
}

// Writes the fields as they stand, `kind` included, so the caller has to set the marker first. Key
// names and order must agree with the table in deserialize.
std::string ClipboardBoardSelection::serialize() const {
    std::string out;
    out += '{';
    write_key(out, "kind"), write_string(out, kind), out += ',';
    write_key(out, "source_center_x"), out += format_payload_float(source_center_x), out += ',';
    write_key(out, "source_center_y"), out += format_payload_float(source_center_y), out += ',';
    write_key(out, "items"), write_list(out, items, write_item), out += ',';
    write_key(out, "annotations"), write_list(out, annotations, write_annotation), out += ',';
    write_key(out, "stack_order"), write_list(out, stack_order, write_stack_entry);
    out += '}';
    return out;
}

std::optional<BoardRect> ClipboardBoardSelection::bounds() const {
    std::optional<BoardRect> box;
    for (auto const& item : items) {
        // std::fmax lifts zero and negative scales to 0.01 and also replaces a not-a-number scale
        // by it.
        float s = std::fmax(item.scale, 0.01f);
        // x and y are the item's centre: width 200 at scale 0.5 and x 100 gives a half width of
        // 50, so the item spans 50 to 150.
        float hw = static_cast<float>(item.width) * s / 2;
        float hh = static_cast<float>(item.height) * s / 2;
        unite(box, { item.x - hw, item.y - hh, item.x + hw, item.y + hh });
    }
    // An annotation may end at smaller coordinates than it starts, so each axis is sorted first.
    // Stroke width and text size do not widen the span.
    for (auto const& a : annotations)
        unite(box, { std::fmin(a.start_x, a.end_x), std::fmin(a.start_y, a.end_y), std::fmax(a.start_x, a.end_x),
                     std::fmax(a.start_y, a.end_y) });
    return box;
}

std::vector<ClipboardStackEntry> clipboard_stack_entries(std::span<StackEntry const> draw_order,
                                                         std::span<int64_t const> placement_ids,
                                                         std::span<int64_t const> annotation_ids) {
    std::vector<ClipboardStackEntry> out;
    for (auto const& entry : draw_order) {
        // Each kind is looked up in its own id list, so a placement and an annotation with equal
        // ids are not confused.
        auto const ids = entry.kind == StackItemKind::Placement ? placement_ids : annotation_ids;
        auto found = std::find(ids.begin(), ids.end(), entry.item_id);
        if (found == ids.end()) continue;
        // With placements {5, 7} and annotation {3} copied, and a draw order of placement 7,
        // annotation 3, placement 5, the result is placement 1, annotation 0, placement 0.
        out.push_back({ std::string(to_text(entry.kind)), static_cast<uint64_t>(found - ids.begin()) });
    }
    return out;
}
