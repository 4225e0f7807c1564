// One native key event becomes the interface's clipboard command, Key event
// and Text event. A paste combination always becomes one Paste event, once
// the clipboard's text has been read off this thread, with the empty text
// when the clipboard holds none: the application then looks for an image
// itself.
#include "platform/platform.h"

#include "platform/log.h"

namespace hobrel {
namespace {

std::string logical_key_text(LogicalKey const& key) {
    switch (key.kind) {
    case LogicalKey::Kind::Character:
        return key.characters;
    case LogicalKey::Kind::Named:
        switch (key.named) {
        case NamedKey::Enter: return "\r";
        case NamedKey::Backspace: return "\b";
        case NamedKey::Tab: return "\t";
        case NamedKey::Space: return " ";
        case NamedKey::Escape: return "\x1b";
        default: return {};
        }
    default:
        return {};
    }
}

std::string describe(LogicalKey const& key) {
    switch (key.kind) {
    case LogicalKey::Kind::Character: return fmt::format("Character(\"{}\")", key.characters);
    case LogicalKey::Kind::Named: return fmt::format("Named({})", key.name);
    case LogicalKey::Kind::Dead: return "Dead";
    default: return "Unidentified";
    }
}

}  // namespace

void WindowInputState::translate_key_event(NativeKeyEvent const& event) {
    Key const physical = key_from_physical(event.physical);
    Key logical = Key::None;
    switch (event.logical.kind) {
    case LogicalKey::Kind::Named:
        logical = key_from_named(event.logical.named);
        if (logical == Key::None) log(LogLevel::Trace, LOG_TARGET, "Unknown key: {}", event.logical.name);
        break;
    case LogicalKey::Kind::Character:
        logical = key_from_name(event.logical.characters);
        break;
    default:
        break;
    }
    log(LogLevel::Trace, LOG_TARGET, "logical {} -> {},  physical {} -> {}", describe(event.logical),
        key_name(logical), event.physical.scancode, key_name(physical));

    // The logical key wins so that shortcuts follow the layout; the physical one steps in when the
    // layout's character names no Key. On a Cyrillic layout the key at C types "с", key_from_name
    // gives None, and the scancode's Key::C still makes the copy combination work.
    Key const active = logical != Key::None ? logical : physical;
    Modifiers const m = raw_input_.modifiers;
    // A clipboard press returns early and so yields neither a Key nor a Text event. Its release
    // skips this block and goes out below as an ordinary Key event.
    if (active != Key::None && event.pressed) {
        if (active == Key::Cut || (m.command && active == Key::X) || (m.shift && active == Key::Delete)) {
            push_event(CutEvent{});
            return;
        }
        if (active == Key::Copy || (m.command && active == Key::C) || (m.ctrl && active == Key::Insert)) {
            push_event(CopyEvent{});
            return;
        }
        if (active == Key::Paste || (m.command && active == Key::V) || (m.shift && active == Key::Insert)) {
            request_paste();
            return;
        }
    }
    if (active != Key::None) push_event(KeyEvent{active, physical, event.pressed, false, m, event.stamp});

    // An engaged but empty text counts as an answer and stops the fallback. SDL events arrive that
    // way, so their characters are not typed a second time here.
    std::string const text = event.text ? *event.text : logical_key_text(event.logical);
    if (event.pressed && is_printable_text(text, m)) push_event(TextEvent{text});
}

}  // namespace hobrel
