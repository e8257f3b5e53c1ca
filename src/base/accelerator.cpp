/*
 * Turns a hotkey text into modifier bits and one key. The text is cut at each "+", and every part
 * is lowered and then looked up among the modifiers first and the keys second. A part that fits
 * neither, or a second key, ends the parse without a result. Both lookups hold lower-case names
 * only, so they depend on the lowering.
 */
#include "base/accelerator.h"

#include <string>
#include <utility>

namespace mirabeam {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::uint8_t> modifier_named(const std::string& name) {
    static const std::pair<const char*, std::uint8_t> names[] = {
        {"ctrl", modifier::ctrl},          {"control", modifier::ctrl},   {"commandorcontrol", modifier::ctrl},
        {"cmdorctrl", modifier::ctrl},     {"shift", modifier::shift},    {"alt", modifier::alt},
        {"option", modifier::alt},         {"super", modifier::super},    {"meta", modifier::super},
        {"cmd", modifier::super},          {"command", modifier::super},
    };
    for (const auto& [text, bit] : names)
        if (name == text) return bit;
    return std::nullopt;
}

// Letters, digits and function keys are computed from their distance to the first of their group,
// so each group must stay contiguous and in order in Key: "c" is Key::A + 2.
std::optional<Key> key_named(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return static_cast<Key>(static_cast<int>(Key::A) + (name[0] - 'a'));
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return static_cast<Key>(static_cast<int>(Key::Digit0) + (name[0] - '0'));
    // A first digit of 1 to 9 rules out "f0" and "f05", and a lone "f" was already taken as a
    // letter. "f12" gives F1 + 11, while "f25" is refused.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && name[1] >= '1' && name[1] <= '9') {
        int number = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            number = number * 10 + (name[i] - '0');
        }
        if (number >= 1 && number <= 24) return static_cast<Key>(static_cast<int>(Key::F1) + number - 1);
        return std::nullopt;
    }
    // Plus has a word but no character here, because "+" separates the parts and cannot be one
    // itself.
    static const std::pair<const char*, Key> names[] = {
        {"space", Key::Space},
        {"enter", Key::Enter},
        {"return", Key::Enter},
        {"tab", Key::Tab},
        {"escape", Key::Escape},
        {"esc", Key::Escape},
        {"backspace", Key::Backspace},
        {"delete", Key::Delete},
        {"insert", Key::Insert},
        {"home", Key::Home},
        {"end", Key::End},
        {"pageup", Key::PageUp},
        {"pagedown", Key::PageDown},
        {"up", Key::Up},
        {"down", Key::Down},
        {"left", Key::Left},
        {"right", Key::Right},
        {"arrowup", Key::Up},
        {"arrowdown", Key::Down},
        {"arrowleft", Key::Left},
        {"arrowright", Key::Right},
        {"plus", Key::Plus},
        {"minus", Key::Minus},
        {"-", Key::Minus},
        {"comma", Key::Comma},
        {",", Key::Comma},
        {"period", Key::Period},
        {".", Key::Period},
        {"slash", Key::Slash},
        {"/", Key::Slash},
        {"semicolon", Key::Semicolon},
        {";", Key::Semicolon},
        {"quote", Key::Quote},
        {"'", Key::Quote},
        {"bracketleft", Key::BracketLeft},
        {"[", Key::BracketLeft},
        {"bracketright", Key::BracketRight},
        {"]", Key::BracketRight},
        {"backslash", Key::Backslash},
        {"\\", Key::Backslash},
        {"backquote", Key::Backquote},
        {"`", Key::Backquote},
        {"equal", Key::Equal},
        {"=", Key::Equal},
    };
    for (const auto& [text, key] : names)
        if (name == text) return key;
    return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator result;
    bool have_key = false;
    for (;;) {
        size_t plus = text.find('+');
        // Without a further "+", plus is npos and substr takes all the rest. "Ctrl+" leaves an
        // empty last part, which is refused like an empty text.
        std::string part = lower(text.substr(0, plus));
        if (part.empty()) return std::nullopt;
        if (auto bit = modifier_named(part)) {
            // A repeated modifier changes nothing: "Ctrl+Control+C" equals "Ctrl+C".
            result.modifiers |= *bit;
        } else if (auto key = key_named(part); key && !have_key) {
            result.key = *key;
            have_key = true;
        } else {
            return std::nullopt;  // unknown name or a second key
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    // Needed for texts such as "Ctrl+Shift", where result.key still holds its default, Key::A.
    if (!have_key) return std::nullopt;
    return result;
}

}  // namespace mirabeam
