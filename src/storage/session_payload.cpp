// The session payload as compact JSON with a fixed key order, and its lenient
// reader: objects or arrays, missing fields take defaults, unknown keys are
// skipped, and anything malformed rejects the whole payload.
#include "storage/session_records.h"

#include "storage/original_files.h"
#include "support/nesting_depth.h"
#include "support/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

// ---- writing ----

// The shortest text that reads back as the same 32-bit value; whole numbers
// keep a ".0" so the value stays visibly a float.
void write_float(std::string& out, float value) {
    // JSON has no literal for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    float magnitude = std::fabs(value);
    // Fixed notation is kept to magnitudes from 1e-5 up to 1e16, and zero, which bounds the length
    // of the text well below the 64 bytes of the buffer. Outside that range to_chars picks the
    // shorter form, usually with an exponent.
    bool plain = magnitude == 0.0f || (magnitude >= 1e-5f && magnitude < 1e16f);
    auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                           : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, size_t(end - buffer));
    out += text;
    // 24 is written "24" and becomes "24.0", while "0.5" and "1e+16" stay as they are. The suffix
    // also keeps the sign of negative zero: "-0.0" is read back as a float, whereas "-0" would be
    // read as the integer 0.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Escapes only what JSON requires. Bytes from 0x80 up pass through unchanged, so the text must be
// valid UTF-8 before it gets here.
void write_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // The cast matters where char is signed: without it each byte of a multi-byte UTF-8
        // character would be negative and be taken for a control character. Byte 0x01 becomes a
        // backslash, u and 0001.
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    out += '"';
}

// ---- reading ----

// A parsed JSON value that keeps what the field readers need and a plain DOM
// loses: repeated keys, and the exact text of fractional numbers.
struct Node {
    // The parser reports non-negative whole numbers as Unsigned and those with a minus sign as
    // Integer; a number with a fraction or exponent, or too large for 64 bits, comes as Float.
    // Only the member that belongs to `kind` has meaning.
    enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Kind kind { Kind::Null };
    bool boolean { false };
    int64_t integer { 0 };
    uint64_t unsigned_integer { 0 };
    std::string text;  // a string, or the source text of a fractional number
    std::vector<Node> elements;
    std::vector<std::pair<std::string, Node>> members;

    static Node of(Kind kind) {
        Node node;
        node.kind = kind;
        return node;
    }
    static Node with_text(Kind kind, std::string text) {
        Node node = of(kind);
        node.text = std::move(text);
        return node;
    }
};

// Builds a Node tree from the parser's events. A scalar goes straight to add(); a container waits
// on the open_ stack until its end event, when close() hands it to its parent. Returning false
// from an event stops the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // Stays empty until the outermost value is complete, so an interrupted parse leaves no root.
    std::optional<Node> root;

    bool null() override { return add(Node {}); }
    bool boolean(bool value) override {
        Node node = Node::of(Node::Kind::Bool);
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
        Node node = Node::of(Node::Kind::Integer);
        node.integer = value;
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Node node = Node::of(Node::Kind::Unsigned);
        node.unsigned_integer = value;
        return add(std::move(node));
    }
    // The parsed double is ignored in favour of the source text; going through double first could
    // round twice on the way to a 32-bit float.
    bool number_float(number_float_t, string_t const& source) override {
        return add(Node::with_text(Node::Kind::Float, source));
    }
    bool string(string_t& value) override { return add(Node::with_text(Node::Kind::String, value)); }
    // JSON text has no binary values; the override exists because the interface demands it.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    // The name waits beside the innermost open object until add() stores the value that follows
    // it.
    bool key(string_t& name) override {
        open_.back().second = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error) override {
        error_ = error.what();
        return false;
    }

    std::string const& error() const { return error_; }

private:
    // With nothing open the value is the whole document. Otherwise it joins the innermost
    // container, under the waiting key for an object or at the end for an array.
    bool add(Node node) {
        if (open_.empty()) {
            root = std::move(node);
            return true;
        }
        auto& [parent, key] = open_.back();
        // Members are appended without looking for an equal key, which lets read_record notice a
        // repeated one.
        if (parent.kind == Node::Kind::Object)
            parent.members.emplace_back(key, std::move(node));
        else
            parent.elements.push_back(std::move(node));
        return true;
    }

    // The tree is freed recursively, so its depth is capped while it is read.
    bool open(Node::Kind kind) {
        // Entered before the push, so a container that is too deep never gets onto the stack and
        // the parse ends with this error.
        if (auto entered = depth_.enter(); !entered) {
            error_ = entered.error();
            return false;
        }
        open_.push_back({ Node::of(kind), {} });
        return true;
    }

    // Ends the innermost container. It must be off the stack before add() runs, or it would be
    // added to itself instead of its parent. For [[1]], the inner array joins the outer one, and
    // closing the outer one sets root.
    bool close() {
        depth_.leave();
        Node node = std::move(open_.back().first);
        open_.pop_back();
        return add(std::move(node));
    }

    // Each open container with the key its next member goes under.
    std::vector<std::pair<Node, std::string>> open_;
    // Entered in open() and left in close(), so it follows the number of containers on open_.
    support::NestingDepth depth_;
    std::string error_;
};

// Turns the whole text into a tree or an error. Truncated input, excess depth and trailing text
// all end here, before any field is read.
Result<Node> parse_tree(std::string_view json) {
    TreeBuilder builder;
    bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &builder, nlohmann::json::input_format_t::json,
        true /* nothing but white space may follow the value */);
    // The builder's own message is preferred; the general one covers a parse that stopped without
    // leaving any.
    if (!parsed || !builder.root) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return std::move(*builder.root);
}

// Words for error messages. Both integer kinds read the same, as the split between them only
// reflects how the number was written.
std::string_view kind_name(Node const& node) {
    switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "a boolean";
    case Node::Kind::Integer:
    case Node::Kind::Unsigned: return "an integer";
    case Node::Kind::Float: return "a floating point number";
    case Node::Kind::String: return "a string";
    case Node::Kind::Array: return "a sequence";
    case Node::Kind::Object: return "a map";
    }
    return "a value";
}

std::string type_error(Node const& node, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", kind_name(node), expected);
}

// The read_field overloads each take one kind of value and set the field only on success. There is
// no conversion between kinds: 1 is not accepted for true, nor "5" for 5.
Result<void> read_field(Node const& node, bool& field) {
    if (node.kind != Node::Kind::Bool) return fail(type_error(node, "a boolean"));
    field = node.boolean;
    return {};
}

Result<void> read_field(Node const& node, float& field) {
    switch (node.kind) {
    // Whole numbers are accepted for a float field and rounded to the nearest float, so 16777217
    // becomes 16777216.
    case Node::Kind::Integer: field = float(node.integer); break;
    case Node::Kind::Unsigned: field = float(node.unsigned_integer); break;
    case Node::Kind::Float: {
        // Straight from the decimal text, so the value is the nearest 32-bit float.
        float value = 0;
        // Both the error code and the end position are checked, so a number that is only partly
        // consumed is refused.
        auto [end, ec] = std::from_chars(node.text.data(), node.text.data() + node.text.size(), value);
        if (ec == std::errc::result_out_of_range) {
            // Tiny magnitudes become zero; huge ones are refused rather than
            // turned into an infinity that could never be saved again.
            double wide = std::strtod(node.text.c_str(), nullptr);
            // from_chars gives the same error for too small and too large, so the double tells
            // them apart: 1e-50 becomes 0 and -1e-50 negative zero, while 1e39 is refused.
            if (std::fabs(wide) > 1.0) return fail(fmt::format("number out of range: {}", node.text));
            value = std::signbit(wide) ? -0.0f : 0.0f;
        } else if (ec != std::errc() || end != node.text.data() + node.text.size()) {
            return fail(fmt::format("invalid number: {}", node.text));
        }
        if (!std::isfinite(value)) return fail(fmt::format("number out of range: {}", node.text));
        field = value;
        break;
    }
    default: return fail(type_error(node, "f32"));
    }
    return {};
}

// Accepts 0 to 4294967295. A float is refused even when it is whole, so 2000.0 fails with a type
// error.
Result<void> read_field(Node const& node, uint32_t& field) {
    uint64_t value;
    // The signed branch still matters for zero, as "-0" is reported as a signed integer; -5 gets
    // the error below.
    if (node.kind == Node::Kind::Unsigned) value = node.unsigned_integer;
    else if (node.kind == Node::Kind::Integer && node.integer >= 0) value = uint64_t(node.integer);
    else if (node.kind == Node::Kind::Integer) return fail(fmt::format("invalid value: integer `{}`, expected u32", node.integer));
    else return fail(type_error(node, "u32"));
    if (value > std::numeric_limits<uint32_t>::max())
        return fail(fmt::format("invalid value: integer `{}`, expected u32", value));
    field = uint32_t(value);
    return {};
}

Result<void> read_field(Node const& node, std::string& field) {
    if (node.kind != Node::Kind::String) return fail(type_error(node, "a string"));
    field = node.text;
    return {};
}

Result<void> read_field(Node const& node, std::vector<std::string>& field) {
    if (node.kind != Node::Kind::Array) return fail(type_error(node, "a sequence"));
    // Collected apart and moved in at the end, so a bad element leaves the field as it was.
    std::vector<std::string> values;
    for (auto const& element : node.elements) {
        std::string value;
        TRY(read_field(element, value));
        values.push_back(std::move(value));
    }
    field = std::move(values);
    return {};
}

// One named field of a record and how to read it into the record.
template <class Record>
struct Field {
    // Compared with the JSON key exactly; `read` is a plain function pointer, so the field tables
    // need no allocation.
    std::string_view name;
    Result<void> (*read)(Node const&, Record&);
};

// Reads a record given as an object (keys matched exactly, unknown keys
// skipped, repeated keys refused) or as an array of its fields in order
// (missing trailing fields default, extra elements refused).
template <class Record, size_t N>
Result<Record> read_record(Node const& node, std::string_view record_name, Field<Record> const (&fields)[N]) {
    // Starts from the record's defaults, which is how absent fields get their values.
    Record record {};
    if (node.kind == Node::Kind::Array) {
        if (node.elements.size() > N)
            return fail(fmt::format("invalid length {}, expected {} with {} elements", node.elements.size(),
                record_name, N));
        // Position decides the field here: for the sidebar, [true] sets open and leaves tab at its
        // default, and [] gives a record of defaults.
        for (size_t i = 0; i < node.elements.size(); ++i) TRY(fields[i].read(node.elements[i], record));
        return record;
    }
    if (node.kind != Node::Kind::Object) return fail(type_error(node, record_name));
    // One mark per known field. A second "open" in the same object is refused as a duplicate,
    // while a repeated unknown key is skipped like any other.
    bool seen[N] = {};
    for (auto const& [key, value] : node.members) {
        for (size_t i = 0; i < N; ++i) {
            if (fields[i].name != key) continue;
            if (seen[i]) return fail(fmt::format("duplicate field `{}`", key));
            seen[i] = true;
            TRY(fields[i].read(value, record));
            break;
        }
    }
    return record;
}

// The member's name doubles as its JSON key, and its type selects the read_field overload.
// Renaming a member therefore changes the key that is read, while serialize() spells the keys out
// by hand.
#define QUORVEL_FIELD(Record, member)                                                                          \
    Field<Record> {                                                                                            \
        #member, [](Node const& node, Record& record) -> Result<void> { return read_field(node, record.member); } \
    }

// The order is part of the format, because the array form is read by position. It matches the
// order in WorkspaceSettings::serialize; new fields belong at the end so that older arrays keep
// their meaning.
Field<WorkspaceSettings> const SETTINGS_FIELDS[] = {
    QUORVEL_FIELD(WorkspaceSettings, auto_image_scaling),
    QUORVEL_FIELD(WorkspaceSettings, import_gap),
    QUORVEL_FIELD(WorkspaceSettings, import_target_canvas_area),
    QUORVEL_FIELD(WorkspaceSettings, canvas_image_max_side),
    QUORVEL_FIELD(WorkspaceSettings, semantic_search_enabled),
    QUORVEL_FIELD(WorkspaceSettings, rotation_snap_degrees),
    QUORVEL_FIELD(WorkspaceSettings, default_textbox_background),
};

Field<StoredSidebarState> const SIDEBAR_FIELDS[] = {
    QUORVEL_FIELD(StoredSidebarState, open),
    QUORVEL_FIELD(StoredSidebarState, tab),
};

Result<WorkspaceSettings> read_settings(Node const& node) {
    return read_record(node, "struct WorkspaceSettings", SETTINGS_FIELDS);
}

Result<StoredSidebarState> read_sidebar(Node const& node) {
    return read_record(node, "struct StoredSidebarState", SIDEBAR_FIELDS);
}

// The two nested records have no read_field overload and go through their own readers, so each may
// be an object or an array regardless of the outer form. An error inside one rejects the whole
// payload.
Field<StoredUserSessionPayload> const PAYLOAD_FIELDS[] = {
    QUORVEL_FIELD(StoredUserSessionPayload, version),
    { "workspace_settings",
        [](Node const& node, StoredUserSessionPayload& payload) -> Result<void> {
            payload.workspace_settings = TRY(read_settings(node));
            return {};
        } },
    { "sidebar",
        [](Node const& node, StoredUserSessionPayload& payload) -> Result<void> {
            payload.sidebar = TRY(read_sidebar(node));
            return {};
        } },
    QUORVEL_FIELD(StoredUserSessionPayload, recent_searches),
};

#undef QUORVEL_FIELD

}  // namespace

// Writes each field, including those at their default, with the keys that SETTINGS_FIELDS reads.
// There is no text among them, so this cannot fail.
std::string WorkspaceSettings::serialize() const {
    std::string out = "{\"auto_image_scaling\":";
    write_bool(out, auto_image_scaling);
    out += ",\"import_gap\":";
    write_float(out, import_gap);
    out += ",\"import_target_canvas_area\":";
    write_float(out, import_target_canvas_area);
    out += fmt::format(",\"canvas_image_max_side\":{}", canvas_image_max_side);
    out += ",\"semantic_search_enabled\":";
    write_bool(out, semantic_search_enabled);
    out += ",\"rotation_snap_degrees\":";
    write_float(out, rotation_snap_degrees);
    out += ",\"default_textbox_background\":";
    write_bool(out, default_textbox_background);
    out += '}';
    return out;
}

// Returns a plain string and does not check `tab`; the payload's serialize() does that before
// calling this.
std::string StoredSidebarState::serialize() const {
    std::string out = "{\"open\":";
    write_bool(out, open);
    out += ",\"tab\":";
    write_string(out, tab);
    out += '}';
    return out;
}

Result<std::string> StoredUserSessionPayload::serialize() const {
    // Each text is checked before anything is written, because write_string copies high bytes as
    // they are. One invalid search fails the whole payload, and no partial JSON is returned.
    if (!support::utf8::is_valid(sidebar.tab)) return fail("sidebar tab is not valid UTF-8");
    for (auto const& search : recent_searches)
        if (!support::utf8::is_valid(search)) return fail("recent search is not valid UTF-8");
    // The doubled brace is fmt's escape for a single one; the matching close is in the final "]}".
    std::string out = fmt::format("{{\"version\":{},\"workspace_settings\":", version);
    out += workspace_settings.serialize();
    out += ",\"sidebar\":";
    out += sidebar.serialize();
    out += ",\"recent_searches\":[";
    for (size_t i = 0; i < recent_searches.size(); ++i) {
        if (i > 0) out += ',';
        write_string(out, recent_searches[i]);
    }
    out += "]}";
    return out;
}

// The settings may stand alone as a document, with the same rules as inside a payload.
Result<WorkspaceSettings> WorkspaceSettings::deserialize(std::string_view json) {
    return read_settings(TRY(parse_tree(json)));
}

Result<StoredSidebarState> StoredSidebarState::deserialize(std::string_view json) {
    return read_sidebar(TRY(parse_tree(json)));
}

// An empty object is a valid payload made of defaults, while empty text fails in parse_tree.
Result<StoredUserSessionPayload> StoredUserSessionPayload::deserialize(std::string_view json) {
    return read_record(TRY(parse_tree(json)), "struct StoredUserSessionPayload", PAYLOAD_FIELDS);
}

// Takes only the settings, the sidebar and the recent searches. The snapshot's camera, canvas
// background and active board are not carried over, so a caller has to store those separately.
StoredUserSessionPayload session_payload(SessionSnapshot const& snapshot) {
    return StoredUserSessionPayload {
        .version = 1,
        .workspace_settings = snapshot.workspace_settings,
        .sidebar = StoredSidebarState { .open = snapshot.sidebar_open, .tab = snapshot.sidebar_tab },
        .recent_searches = snapshot.recent_searches,
    };
}
