// The wlroots virtual pointer and the virtual keyboard protocols, for a Wayland client
// that injects input: their interface descriptions and the requests the injector sends.
// None of their objects sends events, so no listener types are needed.
#pragma once

#include <wayland-client.h>

#include <cstdint>

namespace mirabeam::platform::wayland {

extern const wl_interface virtual_pointer_manager_interface;   // zwlr_virtual_pointer_manager_v1
extern const wl_interface virtual_pointer_interface;           // zwlr_virtual_pointer_v1
extern const wl_interface virtual_keyboard_manager_interface;  // zwp_virtual_keyboard_manager_v1
extern const wl_interface virtual_keyboard_interface;          // zwp_virtual_keyboard_v1

struct VirtualPointerManager;
struct VirtualPointer;
struct VirtualKeyboardManager;
struct VirtualKeyboard;

inline wl_proxy* proxy(auto* object) { return reinterpret_cast<wl_proxy*>(object); }

// zwlr_virtual_pointer_manager_v1
inline VirtualPointer* create_virtual_pointer(VirtualPointerManager* manager, wl_seat* seat) {
    return reinterpret_cast<VirtualPointer*>(wl_proxy_marshal_flags(
        proxy(manager), 0, &virtual_pointer_interface, wl_proxy_get_version(proxy(manager)), 0, seat, nullptr));
}
inline void destroy(VirtualPointerManager* manager) {
    wl_proxy_marshal_flags(proxy(manager), 1, nullptr, wl_proxy_get_version(proxy(manager)), WL_MARSHAL_FLAG_DESTROY);
}

// zwlr_virtual_pointer_v1
inline void motion_absolute(VirtualPointer* pointer, std::uint32_t time, std::uint32_t x, std::uint32_t y,
                            std::uint32_t x_extent, std::uint32_t y_extent) {
    wl_proxy_marshal_flags(proxy(pointer), 1, nullptr, wl_proxy_get_version(proxy(pointer)), 0, time, x, y, x_extent,
                           y_extent);
}
inline void button(VirtualPointer* pointer, std::uint32_t time, std::uint32_t button, std::uint32_t state) {
    wl_proxy_marshal_flags(proxy(pointer), 2, nullptr, wl_proxy_get_version(proxy(pointer)), 0, time, button, state);
}
inline void frame(VirtualPointer* pointer) {
    wl_proxy_marshal_flags(proxy(pointer), 4, nullptr, wl_proxy_get_version(proxy(pointer)), 0);
}
inline void axis_source(VirtualPointer* pointer, std::uint32_t source) {
    wl_proxy_marshal_flags(proxy(pointer), 5, nullptr, wl_proxy_get_version(proxy(pointer)), 0, source);
}
inline void axis_discrete(VirtualPointer* pointer, std::uint32_t time, std::uint32_t axis, wl_fixed_t value,
                          std::int32_t discrete) {
    wl_proxy_marshal_flags(proxy(pointer), 7, nullptr, wl_proxy_get_version(proxy(pointer)), 0, time, axis, value,
                           discrete);
}
inline void destroy(VirtualPointer* pointer) {
    wl_proxy_marshal_flags(proxy(pointer), 8, nullptr, wl_proxy_get_version(proxy(pointer)), WL_MARSHAL_FLAG_DESTROY);
}

// zwp_virtual_keyboard_manager_v1; it has no destructor request.
inline VirtualKeyboard* create_virtual_keyboard(VirtualKeyboardManager* manager, wl_seat* seat) {
    return reinterpret_cast<VirtualKeyboard*>(wl_proxy_marshal_flags(
        proxy(manager), 0, &virtual_keyboard_interface, wl_proxy_get_version(proxy(manager)), 0, seat, nullptr));
}
inline void destroy(VirtualKeyboardManager* manager) { wl_proxy_destroy(proxy(manager)); }

// zwp_virtual_keyboard_v1
inline void keymap(VirtualKeyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size) {
    wl_proxy_marshal_flags(proxy(keyboard), 0, nullptr, wl_proxy_get_version(proxy(keyboard)), 0, format, fd, size);
}
inline void key(VirtualKeyboard* keyboard, std::uint32_t time, std::uint32_t key, std::uint32_t state) {
    wl_proxy_marshal_flags(proxy(keyboard), 1, nullptr, wl_proxy_get_version(proxy(keyboard)), 0, time, key, state);
}
inline void modifiers(VirtualKeyboard* keyboard, std::uint32_t depressed, std::uint32_t latched,
                      std::uint32_t locked, std::uint32_t group) {
    wl_proxy_marshal_flags(proxy(keyboard), 2, nullptr, wl_proxy_get_version(proxy(keyboard)), 0, depressed, latched,
                           locked, group);
}
inline void destroy(VirtualKeyboard* keyboard) {
    wl_proxy_marshal_flags(proxy(keyboard), 3, nullptr, wl_proxy_get_version(proxy(keyboard)), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace mirabeam::platform::wayland
