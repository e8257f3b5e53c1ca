#include "platform/linux/evdev_keys.h"

#include <linux/input-event-codes.h>

#include <cstdio>

namespace mirabeam::platform {

std::uint16_t prefixed_scan_code(const KeyRecord& record) {
    std::uint16_t scan = record.scan_code;
    if ((record.flags & key_flag::extended) && scan <= 0xFF) scan = static_cast<std::uint16_t>(0xE000 | scan);
    return scan;
}

int evdev_code(std::uint16_t scan) {
    // Below 0x54 the evdev codes are the set-1 codes themselves (Esc 0x01 .. keypad . 0x53).
    if (scan >= 0x01 && scan <= 0x53) return scan;
    switch (scan) {
        case 0x56: return KEY_102ND;
        case 0x57: return KEY_F11;
        case 0x58: return KEY_F12;
        case 0x64: return KEY_F13;
        case 0x65: return KEY_F14;
        case 0x66: return KEY_F15;
        case 0x67: return KEY_F16;
        case 0x68: return KEY_F17;
        case 0x69: return KEY_F18;
        case 0x6A: return KEY_F19;
        case 0x6B: return KEY_F20;
        case 0x6C: return KEY_F21;
        case 0x6D: return KEY_F22;
        case 0x6E: return KEY_F23;
        case 0x76: return KEY_F24;
        case 0x70: return KEY_KATAKANAHIRAGANA;
        case 0x73: return KEY_RO;
        case 0x79: return KEY_HENKAN;
        case 0x7B: return KEY_MUHENKAN;
        case 0x7D: return KEY_YEN;

        case 0xE01C: return KEY_KPENTER;
        case 0xE01D: return KEY_RIGHTCTRL;
        case 0xE035: return KEY_KPSLASH;
        case 0xE037: return KEY_SYSRQ;  // Print Screen
        case 0xE038: return KEY_RIGHTALT;
        case 0xE047: return KEY_HOME;
        case 0xE048: return KEY_UP;
        case 0xE049: return KEY_PAGEUP;
        case 0xE04B: return KEY_LEFT;
        case 0xE04D: return KEY_RIGHT;
        case 0xE04F: return KEY_END;
        case 0xE050: return KEY_DOWN;
        case 0xE051: return KEY_PAGEDOWN;
        case 0xE052: return KEY_INSERT;
        case 0xE053: return KEY_DELETE;
        case 0xE05B: return KEY_LEFTMETA;  // left Windows key
        case 0xE05C: return KEY_RIGHTMETA;
        case 0xE05D: return KEY_COMPOSE;  // context menu key
        default: return 0;
    }
}

std::string scan_code_text(std::uint16_t scan) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", scan);
    return text;
}

}  // namespace mirabeam::platform
