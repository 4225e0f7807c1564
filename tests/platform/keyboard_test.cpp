/*
 * Exercises keyboard input from the lookup tables up to the events the interface receives. The
 * table tests call free functions that map scancodes, names and text, with no window or state
 * involved. The translation tests push SDL events through a test::Harness with send() and compare
 * the strings that events() returns. Reading events() also empties the queue, so each check sees
 * just what came in since the previous one. The last group adds IME state: keys pressed during a
 * composition are withheld and remembered until their release.
 */
#include "platform/platform.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>
#include <imgui.h>

using hobrel::Key;
using test::key;

TEST(KeyTables, PhysicalKeysFollowTheLayoutIndependentTable) {
    // Keypad digits share the keys of the digit row, so KP_1 and 1 cannot be told apart after this
    // lookup. KP_PLUS, on the other hand, maps to Plus while the main row's key maps to Equals.
    struct Case { SDL_Scancode scancode; Key expected; } const cases[] = {
        {SDL_SCANCODE_A, Key::A}, {SDL_SCANCODE_Z, Key::Z}, {SDL_SCANCODE_1, Key::Num1}, {SDL_SCANCODE_9, Key::Num9},
        {SDL_SCANCODE_0, Key::Num0}, {SDL_SCANCODE_KP_0, Key::Num0}, {SDL_SCANCODE_KP_1, Key::Num1},
        {SDL_SCANCODE_KP_9, Key::Num9}, {SDL_SCANCODE_F1, Key::F1}, {SDL_SCANCODE_F12, Key::F12},
        {SDL_SCANCODE_F13, Key::F13}, {SDL_SCANCODE_F24, Key::F24}, {SDL_SCANCODE_GRAVE, Key::Backtick},
        {SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket}, {SDL_SCANCODE_RIGHTBRACKET, Key::CloseBracket},
        {SDL_SCANCODE_EQUALS, Key::Equals}, {SDL_SCANCODE_APOSTROPHE, Key::Quote}, {SDL_SCANCODE_KP_PLUS, Key::Plus},
        {SDL_SCANCODE_KP_DIVIDE, Key::Slash}, {SDL_SCANCODE_KP_ENTER, Key::Enter}, {SDL_SCANCODE_KP_MINUS, Key::Minus},
        {SDL_SCANCODE_PASTE, Key::Paste}, {SDL_SCANCODE_INSERT, Key::Insert},
        // keys the table leaves without a toolkit key
        {SDL_SCANCODE_NONUSBACKSLASH, Key::None}, {SDL_SCANCODE_INTERNATIONAL1, Key::None},
        {SDL_SCANCODE_KP_MULTIPLY, Key::None}, {SDL_SCANCODE_KP_PERIOD, Key::None}, {SDL_SCANCODE_KP_EQUALS, Key::None},
        {SDL_SCANCODE_LCTRL, Key::None}, {SDL_SCANCODE_CAPSLOCK, Key::None}, {SDL_SCANCODE_PRINTSCREEN, Key::None},
        {SDL_SCANCODE_AC_BACK, Key::None}, {SDL_SCANCODE_NUMLOCKCLEAR, Key::None}, {SDL_SCANCODE_UNKNOWN, Key::None},
    };
    // Compared by name so that a failure prints readable keys. That is as strict as comparing the
    // enum values of real keys, since the round trip in LookupByNameOrCharacter shows their names
    // to be distinct.
    for (auto const& c : cases)
        EXPECT_EQ(hobrel::key_name(hobrel::key_from_physical({c.scancode})), hobrel::key_name(c.expected))
            << SDL_GetScancodeName(c.scancode);
}

TEST(KeyTables, LookupByNameOrCharacter) {
    // Single characters match in either letter case, and a shifted character such as } has a key
    // of its own. The two bytes c3 a4 are one accented letter without a key. Key::None is the
    // answer for a miss, and also for the name "None" itself.
    struct Case { char const* name; Key expected; } const cases[] = {
        {"a", Key::A}, {"A", Key::A}, {"z", Key::Z}, {"[", Key::OpenBracket}, {"}", Key::CloseCurlyBracket},
        {"+", Key::Plus}, {"=", Key::Equals}, {"'", Key::Quote}, {"`", Key::Backtick}, {"0", Key::Num0},
        {"Num7", Key::Num7}, {"ArrowUp", Key::ArrowUp}, {"F35", Key::F35}, {"BrowserBack", Key::BrowserBack},
        {"", Key::None}, {"\xc3\xa4", Key::None}, {"ab", Key::None}, {"None", Key::None},
    };
    for (auto const& c : cases) EXPECT_EQ(hobrel::key_name(hobrel::key_from_name(c.name)), hobrel::key_name(c.expected)) << c.name;
    // Every key's name finds the key again.
    for (int i = 1; i < static_cast<int>(Key::Count); ++i)
        EXPECT_EQ(static_cast<int>(hobrel::key_from_name(hobrel::key_name(static_cast<Key>(i)))), i);
}

TEST(KeyTables, TextFilter) {
    hobrel::Modifiers none, ctrl, alt;
    // Both flags are set, so this case holds whether the filter looks at ctrl or at command.
    ctrl.ctrl = ctrl.command = true;
    alt.alt = true;
    // One bad character rejects the whole text, as "a\tb" shows. The private use samples are
    // U+E000 and U+F0000, the starts of their ranges. A lone c3 is a lead byte whose continuation
    // is absent. Alt alone must not block text, because AltGr layouts type characters such as @
    // with it.
    struct Case { char const* name; std::string text; hobrel::Modifiers modifiers; bool printable; } const cases[] = {
        {"letter", "a", none, true},
        {"accented", "\xc3\xa9", none, true},
        {"emoji", "\xf0\x9f\x99\x82", none, true},
        {"AltGr text", "@", alt, true},
        {"empty", "", none, false},
        {"ctrl held", "a", ctrl, false},
        {"carriage return", "\r", none, false},
        {"escape", "\x1b", none, false},
        {"delete", "\x7f", none, false},
        {"private use (BMP)", "\xee\x80\x80", none, false},
        {"private use (plane 15)", "\xf3\xb0\x80\x80", none, false},
        {"control inside text", "a\tb", none, false},
        {"malformed utf-8", "\xff", none, false},
        {"truncated utf-8", "\xc3", none, false},
    };
    for (auto const& c : cases) EXPECT_EQ(hobrel::is_printable_text(c.text, c.modifiers), c.printable) << c.name;
}

TEST(KeyboardTranslation, KeySequencesBecomeInterfaceEvents) {
    constexpr uint16_t CTRL = KMOD_LCTRL, SHIFT = KMOD_LSHIFT;
    // The expected list is complete: a shortcut that becomes a command must not also leave a Key
    // event, so ctrl+X gives Cut and nothing else. An absent clipboard means the case never sets
    // one, and pasting then still yields an empty Paste. Of "a\r\nb\rc" only the CR LF pair is
    // changed; the lone CR stays.
    struct Case {
        char const* name;
        std::optional<std::string> clipboard;
        std::vector<SDL_Event> sdl;
        std::vector<std::string> expected;
    } const cases[] = {
        {"ctrl+V with no text on the clipboard still pastes", std::nullopt,
         {key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, CTRL), key(true, SDL_SCANCODE_V, SDLK_v, CTRL)},
         {"PastePressed", "Paste()"}},
        {"CR LF pairs become LF", std::string("a\r\nb\rc"), {key(true, SDL_SCANCODE_V, SDLK_v, CTRL)},
         {"PastePressed", "Paste(a\nb\rc)"}},
        {"shift+Insert pastes", std::string("x"), {key(true, SDL_SCANCODE_INSERT, SDLK_INSERT, SHIFT)},
         {"PastePressed", "Paste(x)"}},
        {"the Paste key pastes", std::string("x"), {key(true, SDL_SCANCODE_PASTE, SDLK_PASTE)}, {"PastePressed", "Paste(x)"}},
        {"ctrl+Insert copies", std::nullopt, {key(true, SDL_SCANCODE_INSERT, SDLK_INSERT, CTRL)}, {"Copy"}},
        {"ctrl+shift+Insert copies (copy wins)", std::nullopt,
         {key(true, SDL_SCANCODE_INSERT, SDLK_INSERT, CTRL | SHIFT)}, {"Copy"}},
        {"shift+Delete cuts", std::nullopt, {key(true, SDL_SCANCODE_DELETE, SDLK_DELETE, SHIFT)}, {"Cut"}},
        {"ctrl+X cuts", std::nullopt, {key(true, SDL_SCANCODE_X, SDLK_x, CTRL)}, {"Cut"}},
        {"commands come from presses only", std::nullopt, {key(false, SDL_SCANCODE_V, SDLK_v, CTRL)},
         {"Key(V, released ctrl)"}},
        {"a letter with its text", std::nullopt, {key(true, SDL_SCANCODE_A, SDLK_a), test::text_input("a")},
         {"Key(A, pressed)", "Text(a)"}},
        {"shifted letter takes SDL's text", std::nullopt,
         {key(true, SDL_SCANCODE_A, SDLK_a, SHIFT), test::text_input("A")}, {"Key(A, pressed shift)", "Text(A)"}},
        {"ctrl+A types nothing", std::nullopt, {key(true, SDL_SCANCODE_A, SDLK_a, CTRL), test::text_input("a")},
         {"Key(A, pressed ctrl)"}},
        {"Enter has no text", std::nullopt, {key(true, SDL_SCANCODE_RETURN, SDLK_RETURN)}, {"Key(Enter, pressed)"}},
        {"Space and its blank", std::nullopt, {key(true, SDL_SCANCODE_SPACE, SDLK_SPACE), test::text_input(" ")},
         {"Key(Space, pressed)", "Text( )"}},
        {"a letter the lookup does not know falls back to the physical key", std::nullopt,
         {key(true, SDL_SCANCODE_C, 0x441 /* Cyrillic es */, CTRL)}, {"Copy"}},
        {"keypad digits come from the physical key", std::nullopt, {key(true, SDL_SCANCODE_KP_1, SDLK_KP_1)},
         {"Key(1, pressed)"}},
        {"the logical BrowserBack key", std::nullopt, {key(true, SDL_SCANCODE_AC_BACK, SDLK_AC_BACK)},
         {"Key(BrowserBack, pressed)"}},
        {"modifier keys alone give nothing", std::nullopt,
         {key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, SHIFT), key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT)}, {}},
    };
    for (auto const& c : cases) {
        // A fresh harness for each case keeps held modifiers, clipboard and queued events from
        // leaking into the next one.
        test::Harness h;
        // Must come before the events, since the paste text is read while the key press is
        // translated.
        if (c.clipboard) h.state.clipboard().set_text(*c.clipboard);
        for (auto const& e : c.sdl) h.send(e);
        EXPECT_EQ(h.events(), c.expected) << c.name;
    }
}

TEST(KeyboardTranslation, TextOfKeyEventsWithoutOwnText) {
    // Key events that bring no text of their own type their logical key's.
    struct Case { hobrel::LogicalKey logical; int scancode; std::vector<std::string> expected; } const cases[] = {
        {{hobrel::LogicalKey::Kind::Named, hobrel::NamedKey::Space, "", "Space"}, SDL_SCANCODE_SPACE,
         {"Key(Space, pressed)", "Text( )"}},
        {{hobrel::LogicalKey::Kind::Named, hobrel::NamedKey::Enter, "", "Return"}, SDL_SCANCODE_RETURN,
         {"Key(Enter, pressed)"}},
        {{hobrel::LogicalKey::Kind::Character, hobrel::NamedKey::Other, "q", "Q"}, SDL_SCANCODE_Q,
         {"Key(Q, pressed)", "Text(q)"}},
        {{hobrel::LogicalKey::Kind::Dead, hobrel::NamedKey::Other, "", "Dead"}, SDL_SCANCODE_APOSTROPHE,
         {"Key(Quote, pressed)"}},
    };
    for (auto const& c : cases) {
        test::Harness h;
        hobrel::NativeKeyEvent event{{c.scancode}, c.logical, std::nullopt, true, false};
        // Calls the translation directly instead of using send(), because the logical key is built
        // by hand here and no SDL event is involved.
        h.state.translate_key_event(event);
        EXPECT_EQ(h.events(), c.expected) << c.logical.name;
    }
}

TEST(KeyboardTranslation, ResponsesFollowTheInterfaceKeyboardWish) {
    ImGuiContext* ctx = ImGui::CreateContext();
    hobrel::UiContext ui{ctx, 1.0f};
    test::Harness h(1.0f, &ui);
    // CreateContext makes the new context current when there was none, so previous may equal ctx.
    // DestroyContext leaves no current context in that case.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    // The flag is set by hand because no ImGui frame runs here that would compute it.
    ImGui::GetIO().WantCaptureKeyboard = false;
    auto a = h.send(key(true, SDL_SCANCODE_A, SDLK_a));
    EXPECT_FALSE(a.consumed);
    // A key the interface does not claim still reaches it as an event, so a repaint is due even
    // though consumed is false.
    EXPECT_TRUE(a.repaint);
    // Tab counts as used even when no widget has keyboard focus.
    EXPECT_TRUE(h.send(key(true, SDL_SCANCODE_TAB, SDLK_TAB)).consumed);
    ImGui::GetIO().WantCaptureKeyboard = true;
    EXPECT_TRUE(h.send(key(true, SDL_SCANCODE_A, SDLK_a)).consumed);
    ImGui::SetCurrentContext(previous);
    ImGui::DestroyContext(ctx);
}

TEST(ImeWithholding, ComposingKeysNeverReachTheInterface) {
    test::Harness h;
    h.allow_ime(true);
    // The first preedit text opens the composition, which is why ImeEnabled comes before
    // ImePreedit.
    h.send(test::text_editing("k"));
    EXPECT_EQ(h.events(), (std::vector<std::string>{"ImeEnabled", "ImePreedit(k)"}));

    auto press = h.send(key(true, SDL_SCANCODE_K, SDLK_k));
    EXPECT_FALSE(press.repaint);
    auto release = h.send(key(false, SDL_SCANCODE_K, SDLK_k));
    EXPECT_FALSE(release.repaint);
    EXPECT_EQ(h.events(), std::vector<std::string>{});
    // The release was withheld but did not take K out of the set; while the composition is open,
    // the key stays recorded.
    EXPECT_EQ(h.state.ime_swallowed_keys().size(), 1u);

    h.send(key(true, SDL_SCANCODE_K, SDLK_k));
    // The commit closes the composition: the text arrives as ImeCommit, not as a Text event, and
    // ImeDisabled follows it. K was pressed twice by now but is held once, so one release after
    // the commit clears it.
    h.send(test::text_input("\xe3\x81\x8b"));
    EXPECT_EQ(h.events(), (std::vector<std::string>{"ImeCommit(\xe3\x81\x8b)", "ImeDisabled"}));
    // The release after the commit is still the composing key's: withheld.
    EXPECT_FALSE(h.send(key(false, SDL_SCANCODE_K, SDLK_k)).repaint);
    EXPECT_EQ(h.events(), std::vector<std::string>{});
    // A second release, once the key left the set, reaches the interface.
    EXPECT_TRUE(h.send(key(false, SDL_SCANCODE_K, SDLK_k)).repaint);
    EXPECT_EQ(h.events(), std::vector<std::string>{"Key(K, released)"});

    // A new composition announces itself again.
    h.send(test::text_editing("a"));
    EXPECT_EQ(h.events(), (std::vector<std::string>{"ImeEnabled", "ImePreedit(a)"}));
}

TEST(ImeWithholding, TurningImeOffEmptiesTheWithheldKeys) {
    test::Harness h;
    h.allow_ime(true);
    h.send(test::text_editing("n"));
    // Pressed in the middle of a composition, so N is withheld and its release is still
    // outstanding when IME is turned off.
    h.send(key(true, SDL_SCANCODE_N, SDLK_n));
    ASSERT_EQ(h.state.ime_swallowed_keys().size(), 1u);
    h.allow_ime(false);
    // A key left in the set would have its later events swallowed although no composition exists
    // any more.
    EXPECT_TRUE(h.state.ime_swallowed_keys().empty());
    // Throws away the IME events queued so far, so the last check sees the key press alone.
    h.events();
    h.send(key(true, SDL_SCANCODE_N, SDLK_n));
    EXPECT_EQ(h.events(), std::vector<std::string>{"Key(N, pressed)"});
}

TEST(ImeWithholding, KeysReachTheInterfaceWhenNoTextFieldAsksForIme) {
    test::Harness h;
    // A stray preedit without IME allowed changes nothing for the keys.
    h.send(test::text_editing("x"));
    // Drops whatever the stray preedit queued; this test is about the withheld set.
    h.events();
    h.send(key(true, SDL_SCANCODE_X, SDLK_x));
    EXPECT_EQ(h.state.ime_swallowed_keys().size(), 0u);
}
