// Accelerator texts of the global hotkeys.
#include <gtest/gtest.h>

#include "base/accelerator.h"

namespace mirabeam {
namespace {

// Checks that parse_accelerator turns a hotkey text into a modifier mask and one key, and that it
// refuses a text that is anything else. Two table-driven tests share the short modifier names: one
// lists accepted texts with the mask and key they must give, the other lists texts that must give
// no result. A new spelling therefore needs a row in the first table, and a new refusal a row in
// the second.
constexpr std::uint8_t kCtrl = modifier::ctrl;
constexpr std::uint8_t kShift = modifier::shift;
constexpr std::uint8_t kAlt = modifier::alt;
constexpr std::uint8_t kSuper = modifier::super;

// The mask is a set of bits, so neither order nor repetition of modifiers matters: "Ctrl+Ctrl+X"
// gives ctrl alone. The key may even come before its modifier, as in "X+Ctrl", and "F5" shows that
// a key without modifiers is enough, with mask 0.
TEST(Accelerator, ParsesModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::uint8_t modifiers;
        Key key;
    };
    // Cmd, Command, Meta and Super all mean the super bit, but the combined names mean ctrl:
    // "Cmd+Q" gives super while "CmdOrCtrl+Z" gives ctrl.
    const Case cases[] = {
        {"Ctrl+Shift+C", kCtrl | kShift, Key::C},
        {"Ctrl+Shift+X", kCtrl | kShift, Key::X},
        {"ctrl+shift+x", kCtrl | kShift, Key::X},
        {"CONTROL+SHIFT+X", kCtrl | kShift, Key::X},
        {"Shift+Ctrl+X", kCtrl | kShift, Key::X},
        {"X+Ctrl", kCtrl, Key::X},
        {"Ctrl+Ctrl+X", kCtrl, Key::X},
        {"CommandOrControl+A", kCtrl, Key::A},
        {"CmdOrCtrl+Z", kCtrl, Key::Z},
        {"Alt+Tab", kAlt, Key::Tab},
        {"Option+Space", kAlt, Key::Space},
        {"Super+D", kSuper, Key::D},
        {"Meta+E", kSuper, Key::E},
        {"Cmd+Q", kSuper, Key::Q},
        {"Command+W", kSuper, Key::W},
        {"Ctrl+Alt+Shift+Super+K", kCtrl | kAlt | kShift | kSuper, Key::K},
        {"F5", 0, Key::F5},
        {"Alt+F1", kAlt, Key::F1},
        {"Ctrl+F10", kCtrl, Key::F10},
        {"Ctrl+f24", kCtrl, Key::F24},
        {"Ctrl+0", kCtrl, Key::Digit0},
        {"Ctrl+9", kCtrl, Key::Digit9},
        {"Ctrl+Enter", kCtrl, Key::Enter},
        {"Ctrl+Return", kCtrl, Key::Enter},
        {"Ctrl+Escape", kCtrl, Key::Escape},
        {"Ctrl+Esc", kCtrl, Key::Escape},
        {"Ctrl+Backspace", kCtrl, Key::Backspace},
        {"Ctrl+Delete", kCtrl, Key::Delete},
        {"Ctrl+Insert", kCtrl, Key::Insert},
        {"Ctrl+Home", kCtrl, Key::Home},
        {"Ctrl+End", kCtrl, Key::End},
        {"Ctrl+PageUp", kCtrl, Key::PageUp},
        {"Ctrl+PageDown", kCtrl, Key::PageDown},
        {"Ctrl+Up", kCtrl, Key::Up},
        {"Ctrl+ArrowUp", kCtrl, Key::Up},
        {"Ctrl+Down", kCtrl, Key::Down},
        {"Ctrl+ArrowDown", kCtrl, Key::Down},
        {"Ctrl+Left", kCtrl, Key::Left},
        {"Ctrl+ArrowLeft", kCtrl, Key::Left},
        {"Ctrl+Right", kCtrl, Key::Right},
        {"Ctrl+ArrowRight", kCtrl, Key::Right},
        {"Ctrl+Plus", kCtrl, Key::Plus},
        {"Ctrl+Minus", kCtrl, Key::Minus},
        {"Ctrl+-", kCtrl, Key::Minus},
        {"Ctrl+,", kCtrl, Key::Comma},
        {"Ctrl+Comma", kCtrl, Key::Comma},
        {"Ctrl+.", kCtrl, Key::Period},
        {"Ctrl+Period", kCtrl, Key::Period},
        {"Ctrl+/", kCtrl, Key::Slash},
        {"Ctrl+Slash", kCtrl, Key::Slash},
        {"Ctrl+;", kCtrl, Key::Semicolon},
        {"Ctrl+Semicolon", kCtrl, Key::Semicolon},
        {"Ctrl+'", kCtrl, Key::Quote},
        {"Ctrl+Quote", kCtrl, Key::Quote},
        {"Ctrl+[", kCtrl, Key::BracketLeft},
        {"Ctrl+BracketLeft", kCtrl, Key::BracketLeft},
        {"Ctrl+]", kCtrl, Key::BracketRight},
        {"Ctrl+BracketRight", kCtrl, Key::BracketRight},
        {"Ctrl+\\", kCtrl, Key::Backslash},
        {"Ctrl+Backslash", kCtrl, Key::Backslash},
        {"Ctrl+`", kCtrl, Key::Backquote},
        {"Ctrl+Backquote", kCtrl, Key::Backquote},
        {"Ctrl+=", kCtrl, Key::Equal},
        {"Ctrl+Equal", kCtrl, Key::Equal},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // Stops here on a failed parse, because the two checks below read through the result. The
        // streamed text tells which row broke.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
}

// A text is cut at each "+", and no part may be empty: "Ctrl++X" falls into "Ctrl", "" and "X" and
// fails on the middle one. F24 is the last function key, so "Ctrl+F25" fails.
TEST(Accelerator, RejectsWhatIsNotOneKeyWithModifiers) {
    const char* cases[] = {
        "",                 // empty
        "Ctrl+Shift",       // modifiers only
        "Ctrl",             // one modifier only
        "Ctrl+A+B",         // two keys
        "A+F1",             // two keys, no modifier
        "Ctrl+Shift+Hyper", // unknown key name
        "Ctrl+F0",          // no such function key
        "Ctrl+F25",
        "Ctrl+F1a",
        "Ctrl+AB",
        "Ctrl+",            // empty part
        "+X",
        "Ctrl++X",
        "Ctrl++",           // "+" is the separator, the key is "Plus"
        "Ctrl+Shift+ X",    // spaces belong to no name
        " Ctrl+X",
        "Ctrl+Ä",
    };
    // The quotes in the message make an empty text or a leading blank visible, and EXPECT lets the
    // remaining rows run after a failure.
    for (const char* text : cases) EXPECT_FALSE(parse_accelerator(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace mirabeam
