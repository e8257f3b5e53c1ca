// Accelerator texts of the global hotkeys: modifier names and one key name joined by "+",
// such as "Ctrl+Shift+C" or "CommandOrControl+Alt+F5".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirabeam {

namespace modifier {
inline constexpr std::uint8_t ctrl = 0x1;
inline constexpr std::uint8_t shift = 0x2;
inline constexpr std::uint8_t alt = 0x4;
inline constexpr std::uint8_t super = 0x8;  // the Windows or Meta key
}  // namespace modifier

// The keys an accelerator may name. The punctuation keys are those of a US layout;
// Plus is the key that carries "=" and "+".
enum class Key : std::uint8_t {
    // clang-format off
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    Up, Down, Left, Right,
    Plus, Minus, Comma, Period, Slash, Semicolon, Quote, BracketLeft, BracketRight,
    Backslash, Backquote, Equal,
    // clang-format on
};

struct Accelerator {
    std::uint8_t modifiers = 0;  // bits of `modifier`
    Key key = Key::A;
    bool operator==(const Accelerator&) const = default;
};

// Names are case-insensitive. Modifiers: Ctrl/Control, Shift, Alt/Option,
// Super/Meta/Cmd/Command, CommandOrControl/CmdOrCtrl (Ctrl here). Exactly one key.
// None for an empty text, an empty part ("Ctrl++"), an unknown name, modifiers
// without a key, or more than one key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace mirabeam
