// The key model: names, lookup by name or character, and the tables that
// turn SDL scancodes (physical keys) and keycodes (logical keys) into it.
#include "platform/platform.h"
#include "support/utf8.h"

#include <SDL.h>

#include <array>
#include <utility>

namespace hobrel {
namespace {

// Indexed by the numeric value of Key, so the order must match the enum exactly; key_from_name
// also casts an index back to a Key. The array's size comes from Key::Count: a surplus name fails
// to compile, but a missing one just leaves an empty entry at the end and shifts the names after
// the gap.
constexpr std::array<std::string_view, static_cast<size_t>(Key::Count)> KEY_NAMES = {
    "None",
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "Escape", "Tab", "Backspace", "Enter", "Space",
    "Insert", "Delete", "Home", "End", "PageUp", "PageDown",
    "Copy", "Cut", "Paste",
    "Colon", "Comma", "Backslash", "Slash", "Pipe", "Questionmark", "Exclamationmark",
    "OpenBracket", "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket",
    "Backtick", "Minus", "Period", "Plus", "Equals", "Semicolon", "Quote",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30",
    "F31", "F32", "F33", "F34", "F35",
    "BrowserBack",
};

// Relies on consecutive enumerators: offset(Key::A, 2) is Key::C. It checks no range, so callers
// must bound n first.
Key offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// Characters that name a key by what they type.
constexpr std::pair<std::string_view, Key> KEY_SYMBOLS[] = {
    {":", Key::Colon}, {",", Key::Comma}, {"\\", Key::Backslash}, {"/", Key::Slash},
    {"|", Key::Pipe}, {"?", Key::Questionmark}, {"!", Key::Exclamationmark},
    {"[", Key::OpenBracket}, {"]", Key::CloseBracket}, {"{", Key::OpenCurlyBracket},
    {"}", Key::CloseCurlyBracket}, {"`", Key::Backtick}, {"-", Key::Minus}, {".", Key::Period},
    {"+", Key::Plus}, {"=", Key::Equals}, {";", Key::Semicolon}, {"'", Key::Quote}, {" ", Key::Space},
    {"Num0", Key::Num0}, {"Num1", Key::Num1}, {"Num2", Key::Num2}, {"Num3", Key::Num3},
    {"Num4", Key::Num4}, {"Num5", Key::Num5}, {"Num6", Key::Num6}, {"Num7", Key::Num7},
    {"Num8", Key::Num8}, {"Num9", Key::Num9},
};

}  // namespace

// Values outside the table give "None"; a negative one becomes a huge index and fails the same
// test.
std::string_view key_name(Key key) {
    auto index = static_cast<size_t>(key);
    return index < KEY_NAMES.size() ? KEY_NAMES[index] : "None";
}

// Accepts a typed character as well as a key's name, trying lowercase letters, then the symbols,
// then the name table. An unknown or empty name gives None, on which translate_key_event falls
// back to the physical key.
Key key_from_name(std::string_view name) {
    if (name.empty()) return Key::None;
    // "c" is 2 past 'a' and becomes Key::C. Capitals and digits need no such step, since "C" and
    // "5" are themselves entries of KEY_NAMES.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return offset(Key::A, name[0] - 'a');
    for (auto const& [symbol, key] : KEY_SYMBOLS)
        if (symbol == name) return key;
    // Index 0 is None itself, which is also the result when nothing matches.
    for (size_t i = 1; i < KEY_NAMES.size(); ++i)
        if (KEY_NAMES[i] == name) return static_cast<Key>(i);
    return Key::None;
}

// Maps by position on the keyboard, whatever the layout types there. Keypad digits and Enter share
// the Key of their main-block twins; a scancode without a mapping gives None.
Key key_from_physical(PhysicalKey physical) {
    int const code = physical.scancode;
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return offset(Key::A, code - SDL_SCANCODE_A);
    // SDL numbers its digits 1 to 9 and then 0, while Key has Num0 before Num1. The ranges
    // therefore start at 1, and both zeros are handled in the switch.
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return offset(Key::Num1, code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) return offset(Key::Num1, code - SDL_SCANCODE_KP_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return offset(Key::F1, code - SDL_SCANCODE_F1);
    // SDL's scancodes jump between F12 and F13, so the function keys need two ranges.
    if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F24) return offset(Key::F13, code - SDL_SCANCODE_F13);
    switch (code) {
    case SDL_SCANCODE_0: case SDL_SCANCODE_KP_0: return Key::Num0;
    case SDL_SCANCODE_DOWN: return Key::ArrowDown;
    case SDL_SCANCODE_LEFT: return Key::ArrowLeft;
    case SDL_SCANCODE_RIGHT: return Key::ArrowRight;
    case SDL_SCANCODE_UP: return Key::ArrowUp;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return Key::Enter;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_INSERT: return Key::Insert;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_COPY: return Key::Copy;
    case SDL_SCANCODE_CUT: return Key::Cut;
    case SDL_SCANCODE_PASTE: return Key::Paste;
    // The ISO "#" key sits where the US backslash is and shares its code.
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return Key::Backslash;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_MINUS: case SDL_SCANCODE_KP_MINUS: return Key::Minus;
    case SDL_SCANCODE_PERIOD: return Key::Period;
    case SDL_SCANCODE_APOSTROPHE: return Key::Quote;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_SLASH: case SDL_SCANCODE_KP_DIVIDE: return Key::Slash;
    case SDL_SCANCODE_GRAVE: return Key::Backtick;
    case SDL_SCANCODE_LEFTBRACKET: return Key::OpenBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::CloseBracket;
    case SDL_SCANCODE_EQUALS: return Key::Equals;
    case SDL_SCANCODE_KP_PLUS: return Key::Plus;
    default: return Key::None;
    }
}

// Keys without a counterpart, such as Other, give None and leave the choice to the physical key.
// Keypad 5 goes this way: its keycode is named Other, and its scancode then gives Key::Num5.
Key key_from_named(NamedKey named) {
    if (named >= NamedKey::F1 && named <= NamedKey::F24)
        return offset(Key::F1, static_cast<int>(named) - static_cast<int>(NamedKey::F1));
    switch (named) {
    case NamedKey::Enter: return Key::Enter;
    case NamedKey::Tab: return Key::Tab;
    case NamedKey::Space: return Key::Space;
    case NamedKey::ArrowDown: return Key::ArrowDown;
    case NamedKey::ArrowLeft: return Key::ArrowLeft;
    case NamedKey::ArrowRight: return Key::ArrowRight;
    case NamedKey::ArrowUp: return Key::ArrowUp;
    case NamedKey::End: return Key::End;
    case NamedKey::Home: return Key::Home;
    case NamedKey::PageDown: return Key::PageDown;
    case NamedKey::PageUp: return Key::PageUp;
    case NamedKey::Backspace: return Key::Backspace;
    case NamedKey::Copy: return Key::Copy;
    case NamedKey::Cut: return Key::Cut;
    case NamedKey::Delete: return Key::Delete;
    case NamedKey::Insert: return Key::Insert;
    case NamedKey::Paste: return Key::Paste;
    case NamedKey::Escape: return Key::Escape;
    case NamedKey::BrowserBack: return Key::BrowserBack;
    default: return Key::None;
    }
}

namespace {

// Sorts a keycode into a named key or, with nullopt, one that types a character; the caller then
// turns the code into text. F1 to F12 and F13 to F24 are separate runs in SDL's keycodes too, and
// NamedKey must keep each run consecutive.
std::optional<NamedKey> named_from_keycode(SDL_Keycode code) {
    if (code >= SDLK_F1 && code <= SDLK_F12)
        return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (code - SDLK_F1));
    if (code >= SDLK_F13 && code <= SDLK_F24)
        return static_cast<NamedKey>(static_cast<int>(NamedKey::F13) + (code - SDLK_F13));
    // Must come before the mask and control-character test below. Return, Tab, Backspace and
    // Escape lie under 0x20, Delete is 0x7f and the arrows carry the scancode bit, so that test
    // would turn them all into Other.
    switch (code) {
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return NamedKey::Enter;
    case SDLK_TAB: return NamedKey::Tab;
    case SDLK_SPACE: return NamedKey::Space;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_END: return NamedKey::End;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_PAGEDOWN: return NamedKey::PageDown;
    case SDLK_PAGEUP: return NamedKey::PageUp;
    case SDLK_BACKSPACE: return NamedKey::Backspace;
    case SDLK_COPY: return NamedKey::Copy;
    case SDLK_CUT: return NamedKey::Cut;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_INSERT: return NamedKey::Insert;
    case SDLK_PASTE: return NamedKey::Paste;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_AC_BACK: return NamedKey::BrowserBack;
    default: break;
    }
    // Keycodes built from scancodes, and control characters, name keys that
    // type nothing: modifiers, keypad operators, media keys…
    if ((code & SDLK_SCANCODE_MASK) != 0 || code < 0x20 || code == 0x7f) return NamedKey::Other;
    return std::nullopt;
}

}  // namespace

// Expects a keyboard event, since it reads event.key without checking the type. The physical key
// and the pressed state are filled in before the first early return, so each outcome carries them.
NativeKeyEvent native_key_event_from_sdl(SDL_Event const& event, bool ime_composing) {
    SDL_Keysym const& sym = event.key.keysym;
    NativeKeyEvent out;
    out.physical = PhysicalKey{static_cast<int>(sym.scancode)};
    out.pressed = event.type == SDL_KEYDOWN;
    // SDL delivers typed text separately (SDL_TEXTINPUT, already shifted and
    // composed), so the key event itself carries none.
    out.text = std::string();
    // SDL may reuse the returned buffer for the next key's name, hence the copy into a string at
    // once.
    char const* sdl_name = SDL_GetKeyName(sym.sym);
    out.logical.name = sdl_name ? sdl_name : "";
    // While an input method composes, the keycode is set aside and the key reported as Process,
    // for which key_from_named has no case and gives None. This check comes first so that it
    // overrides what the code would otherwise mean.
    if (ime_composing) {
        out.logical.kind = LogicalKey::Kind::Named;
        out.logical.named = NamedKey::Process;
        out.logical.name = "Process";
        return out;
    }
    // SDLK_UNKNOWN is 0, so it has to be caught before named_from_keycode, whose test for codes
    // under 0x20 would make it Other.
    if (sym.sym == SDLK_UNKNOWN) {
        out.logical.kind = LogicalKey::Kind::Unidentified;
        return out;
    }
    if (auto named = named_from_keycode(sym.sym)) {
        out.logical.kind = LogicalKey::Kind::Named;
        out.logical.named = *named;
        return out;
    }
    // What remains is a Unicode code point for the key without Shift: 0x63 becomes "c" and later
    // Key::C. Shift+1 on a US layout thus gives "1" here, while the "!" arrives as SDL_TEXTINPUT.
    out.logical.kind = LogicalKey::Kind::Character;
    support::utf8::append(out.logical.characters, static_cast<char32_t>(sym.sym));
    return out;
}

// Decides whether text may become a Text event. Ctrl or a command key makes it a shortcut, so
// Ctrl+B does not also type "b"; Shift does not count against it. A single unfit character rejects
// the whole string, and so does malformed UTF-8.
bool is_printable_text(std::string_view text, Modifiers modifiers) {
    if (text.empty() || modifiers.ctrl || modifiers.command || modifiers.mac_cmd) return false;
    for (size_t i = 0; i < text.size();) {
        auto const [c, length, valid] = support::utf8::decode(text, i);
        if (!valid) return false;
        // Private-use characters can stand for keys rather than text: macOS reports the up arrow
        // as U+F700.
        bool const private_use = (c >= 0xe000 && c <= 0xf8ff) || (c >= 0xf0000 && c <= 0xffffd) ||
                                 (c >= 0x100000 && c <= 0x10fffd);
        if (private_use || c < 0x20 || c == 0x7f) return false;
        // Steps by the bytes of the decoded character, so "é" advances i by 2 and the next decode
        // starts on a character boundary.
        i += length;
    }
    return true;
}

// The names must stay in the order of CursorIcon: value 4 gives "pointer". The array takes its
// length from the list, so the compiler does not notice a mismatch; a value past the end gives
// "default".
std::string_view css_cursor_name(CursorIcon icon) {
    static constexpr std::string_view NAMES[] = {
        "default", "none", "context-menu", "help", "pointer", "progress", "wait", "cell", "crosshair", "text",
        "vertical-text", "alias", "copy", "move", "no-drop", "not-allowed", "grab", "grabbing", "all-scroll",
        "ew-resize", "nesw-resize", "nwse-resize", "ns-resize", "e-resize", "se-resize", "s-resize", "sw-resize",
        "w-resize", "nw-resize", "n-resize", "ne-resize", "col-resize", "row-resize", "zoom-in", "zoom-out",
    };
    auto index = static_cast<size_t>(icon);
    return index < std::size(NAMES) ? NAMES[index] : "default";
}

}  // namespace hobrel
